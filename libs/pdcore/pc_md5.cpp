// MD5 as RFC 1321 defines it; message words and the digest are little-endian.
#include "pc_md5.h"

#include <cstring>

namespace
{

// Computes MD5 digests over input that may arrive in pieces. Init sets the start state, any number
// of Update calls follow, and Final pads, writes the digest and wipes the context. The context is
// the only state: Update collects bytes in its buffer until a 64-byte block is full, and
// MD5_Transform folds each block into the four chaining words. The bit count also tells how full
// the buffer is.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t load_le32(const unsigned char *p)
{
    // Built byte by byte, so neither the host's byte order nor alignment matters: 01 02 03 04
    // gives 0x04030201.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Per-step shift amounts and additive constants (floor(abs(sin(i + 1)) * 2^32)).
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

void MD5_Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            // Each round visits all 16 words in its own order; here i = 16, 17, 18 picks words 1,
            // 6, 11.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + sines[i] + x[g], shifts[i / 16][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void kiv_pdc_MD5_Init(pdc_MD5_CTX *context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void kiv_pdc_MD5_Update(pdc_MD5_CTX *context, const unsigned char *input, size_t length)
{
    if (length == 0)
        return;
    // Bytes waiting in the buffer: the bit count divided by 8, modulo 64.
    size_t index = (context->count[0] >> 3) & 0x3F;

    // The bit count is kept modulo 2^64, as the padding records it.
    uint64_t bits =
        (uint64_t(context->count[1]) << 32 | context->count[0]) + (uint64_t(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    // With 10 bytes waiting and 100 coming in, room is 54: those complete the buffered block, no
    // further full block fits, and the last 46 bytes are kept at index 0.
    size_t room = 64 - index;
    size_t i = 0;
    if (length >= room) {
        memcpy(context->buffer + index, input, room);
        MD5_Transform(context->state, context->buffer);
        for (i = room; i + 63 < length; i += 64)
            MD5_Transform(context->state, input + i);
        index = 0;
    }
    memcpy(context->buffer + index, input + i, length - i);
}

void kiv_pdc_MD5_Final(unsigned char digest[PDC_MD5_DIGEST_LENGTH], pdc_MD5_CTX *context)
{
    unsigned char bits[8];
    // The length must be stored before padding, because the padding goes through Update and raises
    // the count.
    store_le32(bits, context->count[0]);
    store_le32(bits + 4, context->count[1]);

    static const unsigned char padding[64] = {0x80};
    size_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. At least one byte is always added:
    // index 55 gives 1, index 56 gives 64, the size of the padding array.
    size_t padlen = index < 56 ? 56 - index : 120 - index;
    kiv_pdc_MD5_Update(context, padding, padlen);
    kiv_pdc_MD5_Update(context, bits, 8);

    for (int i = 0; i < 4; ++i)
        store_le32(digest + 4 * i, context->state[i]);
    memset(context, 0, sizeof(*context));
}
