// sfnt font programs: the signature test of font files, the reader state of one reading
// (tt_file) with its bounds-checked big-endian readers, the table directory and the tables maxp,
// head (units per em only), SING, cmap, post, OS/2 and name.
//
// Ownership. A tt_file is made by kiv_fnt_new_tt() (ft_fontfile.h) and freed with every table it
// read by kiv_fnt_delete_tt(). The reader reads the font record's image in place: the image must
// outlive the reader. Table records belong to the reader; glyph names handed to the font record
// are taken out of the reader (its slot is nulled), so no name is ever owned twice.
//
// Failures. Every read outside the image raises the corrupt-font error (7073 with the file name,
// else 7071) through kiv_tt_error(); memory errors raise too. The directory reader returns 0 with
// the message set for a file that is no sfnt font (7062, 7063) or a bitmap font (7060).
#ifndef KIV_FT_SFNT_H
#define KIV_FT_SFNT_H

#include "ft_font.h"

#include <cstdint>
#include <memory>
#include <vector>

struct pdc_file;
struct fnt_cmapstack;
struct tt_tab_CFF_; // ft_cff.h

// Kind codes of the signature test.
constexpr int TT_KIND_TRUETYPE = 7;
constexpr int TT_KIND_OPENTYPE = 8;
constexpr int TT_KIND_COLLECTION = 9;
constexpr int TT_KIND_WOFF = 10;

struct tt_dirent {
    char tag[5];
    uint32_t checksum;
    uint32_t offset;
    uint32_t length;
};

struct tt_tab_maxp {
    uint32_t version;
    uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones,
        maxTwilightPoints, maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements,
        maxSizeOfInstructions, maxComponentElements, maxComponentDepth;
};

struct tt_tab_SING {
    uint16_t tableVersionMajor, tableVersionMinor, glyphletVersion, embeddingInfo, mainGID,
        unitsPerEm;
    int16_t vertAdvance, vertOrigin;
    uint8_t uniqueName[28];
    uint8_t METAMD5[16];
    uint8_t nameLength;
    char baseGlyphName[128];
};

struct tt_cmap0_6 {
    uint16_t firstCode;
    uint16_t numEntries;
    std::vector<uint16_t> glyphIdArray; // max(256, firstCode + numEntries) entries
};

struct tt_subheader {
    uint16_t firstCode;
    uint16_t entryCount;
    int16_t idDelta;
    int32_t idindex; // index into glyphIdArray; may be negative in a broken font (no glyph then)
};

struct tt_cmap2 {
    uint16_t subHeaderKeys[256]; // divided by 8
    std::vector<tt_subheader> subHeaders;
    std::vector<uint16_t> glyphIdArray;
};

struct tt_cmap4 {
    uint16_t segCountX2, searchRange, entrySelector, rangeShift;
    std::vector<uint16_t> endCount, startCount, idRangeOffs;
    std::vector<int16_t> idDelta;
    std::vector<uint16_t> glyphIdArray;
};

struct tt_cmap_group {
    uint32_t startCharCode, endCharCode, startGlyphID;
};

struct tt_cmap12 {
    std::vector<tt_cmap_group> grouptab;
};

struct tt_tab_cmap {
    uint32_t offset = 0; // of the cmap table in the image
    std::unique_ptr<tt_cmap2> cmap2;
    std::unique_ptr<tt_cmap4> cmap4;
    std::unique_ptr<tt_cmap0_6> cmap0_6;
    std::unique_ptr<tt_cmap12> cmap12;
    uint16_t platform = 0, encoding = 0, format = 0;
    uint32_t language = 0;
    uint32_t offsetEncTab = 0;
    uint32_t length = 0;
};

struct tt_tab_post {
    uint32_t formatType;
    double italicAngle;
    int16_t underlinePosition, underlineThickness;
    uint32_t isFixedPitch, minMemType42, maxMemType42, minMemType1, maxMemType1;
    int numberOfGlyphs;
};

struct tt_tab_OS_2 {
    uint16_t version;
    int16_t xAvgCharWidth;
    uint16_t usWeightClass, usWidthClass, fsType;
    int16_t ySubscriptXSize, ySubscriptYSize, ySubscriptXOffset, ySubscriptYOffset,
        ySuperscriptXSize, ySuperscriptYSize, ySuperscriptXOffset, ySuperscriptYOffset,
        yStrikeoutSize, yStrikeoutPosition, sFamilyClass;
    uint8_t panose[10];
    uint32_t ulUnicodeRange1, ulUnicodeRange2, ulUnicodeRange3, ulUnicodeRange4;
    char achVendID[4];
    uint16_t fsSelection, usFirstCharIndex, usLastCharIndex;
    int16_t sTypoAscender, sTypoDescender, sTypoLineGap;
    uint16_t usWinAscent, usWinDescent;
    uint32_t ulCodePageRange1, ulCodePageRange2;
    int16_t sxHeight, sCapHeight;
    uint16_t usDefaultChar, usBreakChar, usMaxContext;
    int charcolls[4]; // collections of the code-page bits 17 to 20, 0 where not supported
};

// The state of one reading of a font program.
struct tt_file {
    explicit tt_file(pdc_core *c, fnt_font *f) : core(c), font(f) {}
    ~tt_file();
    tt_file(const tt_file &) = delete;
    tt_file &operator=(const tt_file &) = delete;

    pdc_core *core;
    fnt_font *font;
    const char *filename = nullptr; // borrowed, for messages
    const char *fontname = nullptr; // borrowed
    fnt_cmapstack *cmapstack = nullptr; // borrowed
    int embedded = 1;
    int searching = 0;
    const uint8_t *img_start = nullptr;
    const uint8_t *img_end = nullptr;
    const uint8_t *img_pos = nullptr;
    int numtables = 0;
    uint32_t offset = 0;
    std::vector<tt_dirent> tabdir;
    std::unique_ptr<tt_tab_cmap> cmap;
    std::unique_ptr<tt_tab_maxp> maxp;
    std::unique_ptr<tt_tab_post> post;
    tt_tab_CFF_ *cff = nullptr; // owned; freed by kiv_tt_delete_CFF_
    std::unique_ptr<tt_tab_OS_2> os2;
    std::unique_ptr<tt_tab_SING> sing;
    // Custom glyph names of post (version 2.0), core memory; a slot is nulled when its name is
    // handed to a glyph.
    std::vector<char *> postnames;
    uint16_t uvoffset = 0xF000;
    int numglyphs = 0;
    int encoding = -9;
    int charcoll = 0;
    int symbolic = 0;
    int macfmt0 = 0, macfmt6 = 0, macsinglebyte = 0;
    // Scale of the font values: head.unitsPerEm (or SING's), 1000 when neither is there.
    int unitsperem = 1000;
    char *fullname = nullptr; // core memory
    std::vector<uint8_t> searchname; // UTF-16BE
};

// ---- byte-level readers (raise the corrupt-font error past the image) ----------------------
[[noreturn]] void kiv_tt_error(tt_file *tt);
void kiv_tt_seek(tt_file *tt, uint64_t offset);
void kiv_tt_read(tt_file *tt, void *buffer, size_t count);
void kiv_tt_skip(tt_file *tt, size_t count);
uint32_t kiv_tt_tell(const tt_file *tt);
size_t kiv_tt_remaining(const tt_file *tt);
uint16_t kiv_tt_get_ushort(tt_file *tt);
int16_t kiv_tt_get_short(tt_file *tt);
uint32_t kiv_tt_get_ulong3(tt_file *tt);
uint32_t kiv_tt_get_ulong(tt_file *tt);
int32_t kiv_tt_get_long(tt_file *tt);
uint8_t kiv_tt_get_byte(tt_file *tt);
// An unsigned value of size 1 to 4 bytes; 0 for other sizes.
uint32_t kiv_tt_get_offset(tt_file *tt, int size);

// ---- signature and directory ---------------------------------------------------------------
// Kind code (7, 8, 9, 10) of header (12 bytes, or 44 for WOFF: with a file the 32 more bytes
// are read from it; without, the caller must have put them there and pass headerlen 44).
// 0 with 7063 set for a bad table count; for an unknown signature 0 when required, else -1.
// fontcount receives the number of fonts of a collection. Never raises.
int kiv_fnt_test_tt_font(pdc_core *core, pdc_file *file, uint8_t *header, size_t headerlen,
                         uint32_t *fontcount, int required);
// Reads the offset table at tt->offset and the directory: 1, or 0 with the message set.
int kiv_fnt_read_offset_tab(tt_file *tt);
int kiv_tt_tag2idx(const tt_file *tt, const char *tag);
// Positions the reader at the table and returns its directory entry, or NULL when absent.
// A table that does not lie within the image raises the corrupt-font error.
const tt_dirent *kiv_tt_get_tab(tt_file *tt, const char *tag);

// ---- tables (each reads its table once; absent tables leave the record NULL) ---------------
void kiv_tt_get_tab_maxp(tt_file *tt);
void kiv_tt_get_tab_head(tt_file *tt);
void kiv_tt_get_tab_SING(tt_file *tt);
void kiv_tt_get_tab_cmap(tt_file *tt);
void kiv_tt_get_tab_post(tt_file *tt);
void kiv_tt_get_tab_OS_2(tt_file *tt);
// 1 when a Windows name record of nameID 1, 2, 4 or 6 equals tt->searchname, else 0.
int kiv_tt_get_tab_name(tt_file *tt);

// "cp%d " for every code page of the font's code-page ranges into buffer (room for 33 entries);
// returns how many.
int kiv_fnt_get_font_codepages(const fnt_font *font, char *buffer, size_t size);

extern const uint16_t tt_cpflag2cp[64];

#endif
