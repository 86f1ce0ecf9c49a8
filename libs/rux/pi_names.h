// The sorted table of PDF key names; names are compared by their position in it.
#ifndef KIV_PI_NAMES_H
#define KIV_PI_NAMES_H

// Ids the reader compares itself.
enum rux_nameid : int {
    rux_n_A85 = 1,
    rux_n_AHx = 6,
    rux_n_ASCII85Decode = 8,
    rux_n_ASCIIHexDecode = 9,
    rux_n_CCF = 39,
    rux_n_CCITTFaxDecode = 40,
    rux_n_Crypt = 69,
    rux_n_DCT = 72,
    rux_n_DCTDecode = 73,
    rux_n_Fl = 127,
    rux_n_FlateDecode = 129,
    rux_n_Identity = 163,
    rux_n_JBIG2Decode = 177,
    rux_n_JPXDecode = 178,
    rux_n_LZW = 187,
    rux_n_LZWDecode = 188,
    rux_n_Prev = 254,
    rux_n_RL = 264,
    rux_n_RunLengthDecode = 275,
    rux_n_Size = 283,
    rux_n_StdCF = 293,
    rux_n_XRef = 347,
};

extern const char *const kiv_rux_pdf_names[];
extern const int kiv_rux_pdf_names_count;

// Position of text in the table, -1 when it is not there.
int kiv_rux_str2nameid(const char *text);

#endif
