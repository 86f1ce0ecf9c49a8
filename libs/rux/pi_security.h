// The standard security handler of the reader: reads the Encrypt dictionary, authenticates the
// password and installs the decryption of strings and streams into the source.
#ifndef KIV_PI_SECURITY_H
#define KIV_PI_SECURITY_H

#include "pi_source.h"

// The Encrypt dictionary encrypt_id of the open sequence (0: the trailer's direct dictionary): sets
// the access state and algorithm of the source's properties. Returns false when the encryption is
// unsupported (4388 is then pending); raises 4536/4542 for a wrong password. The password is never
// stored or logged.
bool rux_sec_open(rux_context *rux, int encrypt_id, const char *password);
// Block-wise stream decryption with a state from kiv_rux_src_begin_decrypt.
int64_t rux_sec_decrypt_block(rux_context *rux, void *state, unsigned char *data, int64_t len,
                              int last);
// Of len bytes of a stream's data after its initialisation vector, the whole cipher blocks: where
// damage is repaired, bytes after the last whole AES block (a /Length that counts the line end
// before endstream, stray bytes) are dropped with a warning; otherwise len.
int64_t rux_sec_whole_blocks(rux_context *rux, void *state, int64_t len);
void rux_sec_end_decrypt(rux_context *rux, void *state);
// Whether strings of the current object are decrypted.
bool rux_sec_strings_decrypted(rux_context *rux);
// Decrypts the current string token in place.
void rux_sec_decrypt_string_token(rux_context *rux);

#endif
