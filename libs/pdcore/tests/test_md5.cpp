/*
 * Checks an MD5 implementation against known digests, at message lengths around the padding limit,
 * and for independence from how the input is cut up. The digests come from one call order on a
 * context owned by the caller: init, any number of updates, then final, which writes 16 raw bytes.
 * Those bytes are compared as hex text, so a mismatch prints readably. A context is used again
 * after final by going through init once more.
 */
#include "pc_md5.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Writes the high half of each byte first and keeps leading zeros, so 0x0f becomes "0f" and n
// bytes give 2n characters.
std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string md5_of(const std::string &msg)
{
    pdc_MD5_CTX ctx;
    kiv_pdc_MD5_Init(&ctx);
    kiv_pdc_MD5_Update(&ctx, reinterpret_cast<const unsigned char *>(msg.data()), msg.size());
    unsigned char digest[16];
    kiv_pdc_MD5_Final(digest, &ctx);
    return hex(digest, 16);
}

// RFC 1321, appendix A.5.
TEST(Md5, ReferenceVectors)
{
    struct {
        const char *msg;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890"
         "123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_of(c.msg), c.digest) << '"' << c.msg << '"';
}

// Padding boundaries: 55 bytes fit one block with the length, 56 need a second block.
TEST(Md5, PaddingBoundaries)
{
    // Digests from Python's hashlib.md5(b'a' * n).
    struct {
        size_t n;
        const char *digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5_of(std::string(c.n, 'a')), c.digest) << c.n;
}

TEST(Md5, PiecewiseEqualsWhole)
{
    // The values wrap at 256 (index 37 gives 262, stored as 6), and neighbouring 64-byte blocks
    // differ, so a block lost or swapped by the buffering changes the digest.
    std::vector<unsigned char> msg(1000);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<unsigned char>(i * 7 + 3);

    unsigned char whole[16], pieces[16], bytes[16];
    pdc_MD5_CTX ctx;
    kiv_pdc_MD5_Init(&ctx);
    kiv_pdc_MD5_Update(&ctx, msg.data(), msg.size());
    kiv_pdc_MD5_Final(whole, &ctx);

    kiv_pdc_MD5_Init(&ctx);
    // The sizes aim at the 64-byte block: 1 and 63 fill one exactly, 64 is a whole block, 65
    // spills over, 0 must change nothing. One round covers 520 bytes, and the second ends with the
    // 200 cut to the 160 left.
    size_t sizes[] = {1, 63, 64, 65, 0, 127, 200};
    size_t pos = 0;
    for (size_t i = 0; pos < msg.size(); ++i) {
        size_t n = std::min(sizes[i % std::size(sizes)], msg.size() - pos);
        kiv_pdc_MD5_Update(&ctx, msg.data() + pos, n);
        pos += n;
    }
    kiv_pdc_MD5_Final(pieces, &ctx);

    kiv_pdc_MD5_Init(&ctx);
    for (unsigned char b : msg)
        kiv_pdc_MD5_Update(&ctx, &b, 1);
    kiv_pdc_MD5_Final(bytes, &ctx);

    EXPECT_EQ(hex(pieces, 16), hex(whole, 16));
    EXPECT_EQ(hex(bytes, 16), hex(whole, 16));
}

TEST(Md5, FinalClearsContext)
{
    pdc_MD5_CTX ctx;
    kiv_pdc_MD5_Init(&ctx);
    kiv_pdc_MD5_Update(&ctx, reinterpret_cast<const unsigned char *>("abc"), 3);
    unsigned char digest[16];
    kiv_pdc_MD5_Final(digest, &ctx);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(p[i], 0) << "byte " << i;
}

} // namespace
