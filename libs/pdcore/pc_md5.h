// MD5 message digest (RFC 1321) with the reference implementation's interface.
// Contexts live in caller storage; nothing here allocates or raises.
#ifndef KIV_PC_MD5_H
#define KIV_PC_MD5_H

#include <cstddef>
#include <cstdint>

constexpr int PDC_MD5_DIGEST_LENGTH = 16;

struct pdc_MD5_CTX {
    uint32_t state[4]; // chaining values A, B, C, D
    uint32_t count[2]; // bits processed, low word first
    unsigned char buffer[64];
};

void kiv_pdc_MD5_Init(pdc_MD5_CTX *context);
void kiv_pdc_MD5_Update(pdc_MD5_CTX *context, const unsigned char *input, size_t length);
// Writes the 16-byte digest and clears the whole context to zero.
void kiv_pdc_MD5_Final(unsigned char digest[PDC_MD5_DIGEST_LENGTH], pdc_MD5_CTX *context);

#endif
