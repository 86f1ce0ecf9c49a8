// CCITT fax decoder (ITU-T T.4 Group 3 and T.6 Group 4), one row of pixels per call.
//
// The coded data arrives in pieces of up to 512 bytes through the caller's refill procedure.
// Damaged data never raises an error: bad codes and wrong row lengths are logged (class warning,
// level 1) and the row is repaired; a row the data does not hold repeats the last good one, so
// an image always yields exactly Rows rows. Only misuse raises (internal error 1926).
#ifndef KIV_PI_CCITT_H
#define KIV_PI_CCITT_H

#include "pc_core.h"

// The CCITTFaxDecode parameters, with the defaults of kiv_pdc_fax_filter_defaults.
struct pdc_fax_params {
    int K;                      // < 0 Group 4; 0 Group 3 one-dimensional; > 0 mixed 1-D/2-D
    int EndOfLine;              // read, no effect: the data decides
    int EncodedByteAlign;       // rows begin on a byte boundary
    int Columns;                // pixels per row
    int Rows;                   // 0: the image height given to kiv_pdc_fax_init
    int EndOfBlock;             // read, no effect
    int BlackIs1;               // 0: black delivered as 0 bits
    int DamagedRowsBeforeError; // read, no effect: damaged rows never raise
};

struct pdc_fax;

// Puts up to size bytes of coded data into area and returns how many; 0 at the end of the data.
// May raise; the decoder is then left for kiv_pdc_fax_delete.
typedef int (*pdc_fax_refill)(void *arg, unsigned char *area, int size);

void kiv_pdc_fax_filter_defaults(pdc_fax_params *params);

// A decoder without state; raises when memory runs out. The caller deletes it.
pdc_fax *kiv_pdc_fax_new(pdc_core *core);

// Copies the parameters, reads the first piece of data and chooses the decoding. Columns must
// lie in 1..rux_limit::fax_columns and the row count (Rows, else height) must not be negative;
// the caller checks values from a file first. May raise (memory, refill).
void kiv_pdc_fax_init(pdc_fax *fax, const pdc_fax_params *params, int height, pdc_fax_refill refill,
                      void *arg);

// The bytes of one row: ceil(Columns / 8).
int kiv_pdc_fax_rowbytes(const pdc_fax *fax);

// Decodes the next row into row (rowsize must be kiv_pdc_fax_rowbytes); 1 with a row, 0 when
// all rows have been delivered. Raises 1926 for a wrong row size or a row count below 1.
int kiv_pdc_fax_decode_row(pdc_fax *fax, unsigned char *row, int rowsize);

// Frees the decoder and everything it owns; null is allowed. Never raises.
void kiv_pdc_fax_delete(pdc_fax *fax);

#endif
