// Standard security handler for reading: password authentication (revisions 2 to 6), the file
// key, and per-object decryption of strings and streams with RC4, AES-128 and AES-256.
//
// Everything takes plain values so that the reader's units can share it. Passwords and keys are
// never logged or put into messages.
#ifndef KIV_PC_CRYPT_H
#define KIV_PC_CRYPT_H

#include "pc_core.h"

constexpr int PDC_CRYPT_MAX_KEY = 32;   // file key bytes (revisions 5 and 6)
constexpr int PDC_CRYPT_MAX_PW = 48;    // /O and /U bytes (revisions 5 and 6)
constexpr int PDC_CRYPT_UOE_LEN = 32;   // /OE and /UE bytes
constexpr int PDC_CRYPT_PERMS_LEN = 16; // /Perms bytes

// The crypt input record of an authenticated password. Returned by kiv_pdc_init_decrypt on the
// core's heap (tag "pdc_init_crypt_input"); the caller frees it with kiv_pdc_free.
struct pdc_crypt_input {
    int aes; // 1 for AES (algorithms 4, 9, 11), 0 for RC4
    int R;
    int n; // key length in bytes (revisions 2 to 4: at most 16, see kiv_pdc_init_decrypt)
    unsigned char key[PDC_CRYPT_MAX_KEY];
    unsigned char U[PDC_CRYPT_MAX_PW];
    unsigned char O[PDC_CRYPT_MAX_PW];
    int P;
    int plain_metadata; // /EncryptMetadata false
    int embedded_files; // /EFF names the standard crypt filter
    int master;         // 1: owner password, 0: user password
    // 1 when the password matched only with the 0xFFFFFFFF suffix of the key derivation taken
    // the other way than /EncryptMetadata asks (revision 4 and later; some writers do so)
    int other_suffix;
};

// The byte arrays below have fixed sizes: U and O 48 bytes (32 are read for R up to 4; pad a
// shorter string with zero bytes), UE and OE 32 bytes; null where the dictionary has none. The ID
// is the first string of the trailer's /ID (null or length 0 when absent).

// 1 when the empty password is the owner password, else 0.
int kiv_pdc_empty_owner(pdc_core *core, int R, int n, const unsigned char *U,
                        const unsigned char *UE, const unsigned char *O, const unsigned char *OE,
                        int P, const unsigned char *id, int idlen, int plain_metadata);
// 1 when the empty password is the user password, else 0.
int kiv_pdc_empty_user(pdc_core *core, int R, int n, const unsigned char *U,
                       const unsigned char *UE, const unsigned char *O, int P,
                       const unsigned char *id, int idlen, int plain_metadata);

// Tries the password (null means none) as owner and as user password, first as given and then
// in the host encodings. Returns a new record, or null when nothing authenticated (a wrong
// password is no error). For revisions 2 to 4 a key length above 16 bytes is served as 16, the
// most the MD5-based derivation yields.
pdc_crypt_input *kiv_pdc_init_decrypt(pdc_core *core, const char *password, int R, int n,
                                      const unsigned char *U, const unsigned char *UE,
                                      const unsigned char *O, const unsigned char *OE,
                                      const unsigned char *perms, int permslen, int P,
                                      const unsigned char *id, int idlen, int plain_metadata,
                                      int embedded_files, int aes);

int kiv_pdc_master_access(const pdc_crypt_input *input);

// Crypt context of one decrypting activity, reused object after object. Allocated from the core
// (tag "pdc_cryptctx_new"); raises on out-of-memory.
struct pdc_cryptctx;
pdc_cryptctx *kiv_pdc_cryptctx_new(pdc_core *core);
void kiv_pdc_cryptctx_delete(pdc_cryptctx *ctx);

// Starts an object: derives its key and, for AES, takes the initialisation vector from the first
// 16 bytes of data. Returns the number of leading bytes used up (16 for AES, 0 for RC4). Raises
// 1324 when AES data is shorter than 16 bytes. The record must outlive the object's decryption.
int kiv_pdc_begin_decrypt(pdc_cryptctx *ctx, const pdc_crypt_input *input, long objnum, int gen,
                          const unsigned char *data, long length);

// Decrypts the next piece of the object into output (room for length bytes) and returns the
// number of bytes written. AES pieces must be multiples of 16 bytes; with last set the padding
// of the final block is removed. Raises 1324 on bad AES data.
long kiv_pdc_decrypt(pdc_cryptctx *ctx, long length, const unsigned char *input,
                     unsigned char *output, int last);

// Password conversions; results are NUL-terminated in temporary memory. Raise on failure.
char *kiv_pdc_convert_password_pdfdoc(pdc_core *core, const char *password, int encoding,
                                      int strict);
// The SASLprep-prepared password in UTF-8, at most 127 bytes.
char *kiv_pdc_convert_password_uc(pdc_core *core, const char *password, int encoding, int bidi);

#endif
