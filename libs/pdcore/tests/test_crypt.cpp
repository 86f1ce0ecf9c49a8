#include "core_fixture.h"
#include "pc_crypt.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

bytes unhex(const std::string &h)
{
    bytes out;
    if (h == "-")
        return out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const unsigned char *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// One encrypted file made by qpdf, with the values its Encrypt dictionary holds.
struct crypt_case {
    std::map<std::string, std::string> f;
    std::string name() const { return f.at("name"); }
    int num(const char *k) const { return std::stoi(f.at(k)); }
    bytes bin(const char *k) const { return unhex(f.at(k)); }
    std::string text(const char *k) const
    {
        bytes b = bin(k);
        return std::string(b.begin(), b.end());
    }
    // /U and /O padded to 48 bytes, as the reader hands them over.
    bytes padded(const char *k) const
    {
        bytes b = bin(k);
        b.resize(48, 0);
        return b;
    }
};

std::vector<crypt_case> load_cases()
{
    std::vector<crypt_case> cases;
    std::ifstream in(std::string(KIV_FIXTURE_DIR) + "/crypt/cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        crypt_case c;
        std::istringstream fields(line);
        std::string kv;
        while (fields >> kv) {
            size_t eq = kv.find('=');
            c.f[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        cases.push_back(c);
    }
    return cases;
}

class CryptTest : public kivtest::CoreTest
{
  protected:
    struct record_ptr {
        pdc_core *core = nullptr;
        pdc_crypt_input *rec = nullptr;
        ~record_ptr()
        {
            if (rec != nullptr)
                kiv_pdc_free(core, rec);
        }
    };

    // Authenticates the password (null: none) against the case's values.
    std::unique_ptr<record_ptr> open(const crypt_case &c, const char *pw, int n_override = 0,
                                     const bytes *perms_override = nullptr, int plainmeta = -1)
    {
        bytes U = c.padded("U"), O = c.padded("O"), UE = c.bin("UE"), OE = c.bin("OE");
        bytes perms = perms_override ? *perms_override : c.bin("Perms");
        bytes id = c.bin("ID");
        pdc_crypt_input *rec = nullptr;
        int err = raised([&] {
            rec = kiv_pdc_init_decrypt(
                core, pw, c.num("R"), n_override ? n_override : c.num("n"), U.data(),
                UE.empty() ? nullptr : UE.data(), O.data(), OE.empty() ? nullptr : OE.data(),
                perms.empty() ? nullptr : perms.data(), static_cast<int>(perms.size()), c.num("P"),
                id.data(), static_cast<int>(id.size()),
                plainmeta >= 0 ? plainmeta : c.num("plainmeta"), 0, c.num("aes"));
        });
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        auto owner = std::make_unique<record_ptr>();
        owner->core = core;
        owner->rec = rec;
        return owner;
    }

    // Decrypts the case's content stream with the record, in pieces of the given size.
    std::string decrypt_stream(const crypt_case &c, const pdc_crypt_input *rec, long piece)
    {
        bytes data = c.bin("stream");
        pdc_cryptctx *ctx = kiv_pdc_cryptctx_new(core);
        std::string out;
        int err = raised([&] {
            long used = kiv_pdc_begin_decrypt(ctx, rec, c.num("obj"), c.num("gen"), data.data(),
                                              static_cast<long>(data.size()));
            bytes buf(data.size());
            for (long pos = used; pos < long(data.size());) {
                long len = std::min<long>(piece, long(data.size()) - pos);
                bool last = pos + len == long(data.size());
                long got = kiv_pdc_decrypt(ctx, len, data.data() + pos, buf.data(), last);
                out.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(got));
                pos += len;
            }
        });
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        kiv_pdc_cryptctx_delete(ctx);
        return out;
    }

    std::vector<crypt_case> cases = load_cases();
};

TEST_F(CryptTest, QpdfFilesOpenWithUserAndOwnerPasswords)
{
    ASSERT_GE(cases.size(), 10u) << "run tests/fixtures/make_crypt_fixtures.py";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name());
        const std::string user = c.text("user"), owner = c.text("owner");
        const std::string key = c.f.at("key");
        const bool same = user == owner;

        auto u = open(c, user.c_str());
        ASSERT_NE(u->rec, nullptr);
        EXPECT_EQ(kiv_pdc_master_access(u->rec), same ? 1 : 0);
        EXPECT_EQ(hex(u->rec->key, key.size() / 2), key);
        EXPECT_EQ(decrypt_stream(c, u->rec, 32), c.text("plain"));

        auto o = open(c, owner.c_str());
        ASSERT_NE(o->rec, nullptr);
        EXPECT_EQ(kiv_pdc_master_access(o->rec), 1);
        EXPECT_EQ(hex(o->rec->key, key.size() / 2), key);
        // pieces of one AES block and of the whole stream
        EXPECT_EQ(decrypt_stream(c, o->rec, 16), c.text("plain"));
        EXPECT_EQ(decrypt_stream(c, o->rec, 1 << 20), c.text("plain"));

        EXPECT_EQ(open(c, "wrong")->rec, nullptr);
    }
}

TEST_F(CryptTest, EmptyPassword)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name());
        const bool empty_user = c.text("user").empty();
        bytes U = c.padded("U"), O = c.padded("O"), UE = c.bin("UE"), OE = c.bin("OE");
        bytes id = c.bin("ID");
        int R = c.num("R"), n = c.num("n"), P = c.num("P"), pm = c.num("plainmeta");
        const unsigned char *ue = UE.empty() ? nullptr : UE.data();
        const unsigned char *oe = OE.empty() ? nullptr : OE.data();
        EXPECT_EQ(kiv_pdc_empty_user(core, R, n, U.data(), ue, O.data(), P, id.data(),
                                     int(id.size()), pm),
                  empty_user ? 1 : 0);
        EXPECT_EQ(kiv_pdc_empty_owner(core, R, n, U.data(), ue, O.data(), oe, P, id.data(),
                                      int(id.size()), pm),
                  0);
        // no password and the empty password behave alike
        for (const char *pw : {static_cast<const char *>(nullptr), ""}) {
            auto r = open(c, pw);
            EXPECT_EQ(r->rec != nullptr, empty_user);
            if (r->rec != nullptr) {
                EXPECT_EQ(kiv_pdc_master_access(r->rec), 0);
                EXPECT_EQ(hex(r->rec->key, c.f.at("key").size() / 2), c.f.at("key"));
            }
        }
    }
}

const crypt_case *find_case(const std::vector<crypt_case> &cases, const std::string &name)
{
    for (const auto &c : cases)
        if (c.name() == name)
            return &c;
    return nullptr;
}

// qpdf stores "café" in PDFDocEncoding for revision 3: the UTF-8 form is found by the unicode
// conversion, the Latin-1 form is right in its own bytes.
TEST_F(CryptTest, HostEncodingsOfPasswords)
{
    const crypt_case *c = find_case(cases, "rc4_128_latin");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(open(*c, "caf\xC3\xA9")->rec, nullptr);
    EXPECT_NE(open(*c, "caf\xE9")->rec, nullptr);
    EXPECT_NE(open(*c, "\xEF\xBB\xBF"
                       "caf\xC3\xA9")
                  ->rec,
              nullptr);
    EXPECT_EQ(open(*c, "cafe")->rec, nullptr);
    // a password that goes on past 32 bytes counts with its first 32
    const crypt_case *r3 = find_case(cases, "rc4_128");
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(open(*r3, "userx")->rec, nullptr);

    // Revision 6: UTF-8 passwords, also with a byte-order mark; NFKC makes the decomposed form
    // equal.
    const crypt_case *r6 = find_case(cases, "aes_256_utf8");
    ASSERT_NE(r6, nullptr);
    EXPECT_NE(open(*r6, "p\xC3\xA4ssw\xC3\xB6rd")->rec, nullptr);
    EXPECT_NE(open(*r6, "\xEF\xBB\xBFp\xC3\xA4ssw\xC3\xB6rd")->rec, nullptr);
    EXPECT_NE(open(*r6, "pa\xCC\x88ssw\xC3\xB6rd")->rec, nullptr);
    EXPECT_EQ(open(*r6, "passwxrd")->rec, nullptr);
    auto o = open(*r6, "\xC3\x96WNER\xE2\x82\xAC");
    ASSERT_NE(o->rec, nullptr);
    EXPECT_EQ(kiv_pdc_master_access(o->rec), 1);
}

TEST_F(CryptTest, InvalidPermsOnlyWarns)
{
    const crypt_case *c = find_case(cases, "aes_256");
    ASSERT_NE(c, nullptr);
    bytes short_perms = c->bin("Perms");
    short_perms.pop_back();
    bytes altered = c->bin("Perms");
    altered[3] ^= 1;
    EXPECT_NE(open(*c, "user", 0, &short_perms)->rec, nullptr);
    EXPECT_NE(open(*c, "user", 0, &altered)->rec, nullptr);
    // /EncryptMetadata false while /Perms says T
    auto r = open(*c, "user", 0, nullptr, 1);
    ASSERT_NE(r->rec, nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
}

// From revision 4 on, /EncryptMetadata false adds four 0xFF bytes to the key derivation. A /U
// made the other way round (qpdf's two files: one made with them, one without) still
// authenticates when the flag is turned over, with the key the file was made with; a wrong
// password does not, nor does the flag touch revision 3.
TEST_F(CryptTest, MetadataSuffixTakenEitherWay)
{
    int tried = 0;
    for (const auto &c : cases) {
        if (c.num("R") != 4)
            continue;
        SCOPED_TRACE(c.name());
        ++tried;
        const int said = c.num("plainmeta"), other = !said;
        const std::string key = c.f.at("key");
        for (const std::string &pw : {c.text("user"), c.text("owner")}) {
            auto as_said = open(c, pw.c_str());
            ASSERT_NE(as_said->rec, nullptr);
            EXPECT_EQ(as_said->rec->other_suffix, 0);
            auto turned = open(c, pw.c_str(), 0, nullptr, other);
            ASSERT_NE(turned->rec, nullptr);
            EXPECT_EQ(turned->rec->other_suffix, 1);
            EXPECT_EQ(turned->rec->plain_metadata, other); // the dictionary's flag is kept
            EXPECT_EQ(turned->rec->master, as_said->rec->master);
            EXPECT_EQ(hex(turned->rec->key, key.size() / 2), key);
            EXPECT_EQ(decrypt_stream(c, turned->rec, 16), c.text("plain"));
        }
        EXPECT_EQ(open(c, "wrong", 0, nullptr, other)->rec, nullptr);
        EXPECT_EQ(open(c, "", 0, nullptr, other)->rec, nullptr);
    }
    EXPECT_GE(tried, 2);
    const crypt_case *r3 = find_case(cases, "rc4_128");
    ASSERT_NE(r3, nullptr);
    auto r = open(*r3, "user", 0, nullptr, 1);
    ASSERT_NE(r->rec, nullptr);
    EXPECT_EQ(r->rec->other_suffix, 0);
    EXPECT_EQ(hex(r->rec->key, r3->f.at("key").size() / 2), r3->f.at("key"));
}

// Key lengths above the 16 bytes that MD5 yields are served as 16.
TEST_F(CryptTest, LongKeyLengthForRc4)
{
    const crypt_case *c = find_case(cases, "rc4_128");
    ASSERT_NE(c, nullptr);
    auto r = open(*c, "user", 32);
    ASSERT_NE(r->rec, nullptr);
    EXPECT_EQ(r->rec->n, 16);
    EXPECT_EQ(decrypt_stream(*c, r->rec, 64), c->text("plain"));
}

// AES data made here with OpenSSL under a known key.
class AesTest : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        memset(&rec, 0, sizeof rec);
        rec.aes = 1;
        rec.R = 6;
        rec.n = 32;
        for (int i = 0; i < 32; ++i)
            rec.key[i] = static_cast<unsigned char>(i * 13 + 1);
        ctx = kiv_pdc_cryptctx_new(core);
    }
    void TearDown() override
    {
        kiv_pdc_cryptctx_delete(ctx);
        CoreTest::TearDown();
    }

    // IV followed by the CBC encryption of plain with the given final padding byte repeated.
    bytes encrypt(const std::string &plain, int pad)
    {
        bytes in(plain.begin(), plain.end());
        for (int i = 0; i < (pad ? pad : 16); ++i)
            in.push_back(static_cast<unsigned char>(pad));
        in.resize((in.size() + 15) / 16 * 16, static_cast<unsigned char>(pad));
        bytes out(16 + in.size());
        for (int i = 0; i < 16; ++i)
            out[i] = static_cast<unsigned char>(0xA0 + i);
        EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
        int outl = 0;
        EVP_EncryptInit_ex(e, EVP_aes_256_cbc(), nullptr, rec.key, out.data());
        EVP_CIPHER_CTX_set_padding(e, 0);
        EVP_EncryptUpdate(e, out.data() + 16, &outl, in.data(), int(in.size()));
        EVP_CIPHER_CTX_free(e);
        return out;
    }

    // Decrypts data as one object; sets err to the raised number.
    std::string decrypt(const bytes &data, int *err)
    {
        std::string out;
        *err = raised([&] {
            long used = kiv_pdc_begin_decrypt(ctx, &rec, 7, 0, data.data(), long(data.size()));
            bytes buf(data.size());
            long got =
                kiv_pdc_decrypt(ctx, long(data.size()) - used, data.data() + used, buf.data(), 1);
            out.assign(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(got));
        });
        return out;
    }

    pdc_crypt_input rec;
    pdc_cryptctx *ctx = nullptr;
};

TEST_F(AesTest, PaddingAndLengths)
{
    int err = 0;
    EXPECT_EQ(decrypt(encrypt("", 16), &err), "");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(decrypt(encrypt("twenty bytes of tex", 13), &err), "twenty bytes of tex");
    EXPECT_EQ(err, 0);
    // only the IV: the empty string
    bytes iv_only(16, 0x42);
    EXPECT_EQ(decrypt(iv_only, &err), "");
    EXPECT_EQ(err, 0);

    struct {
        bytes data;
        const char *message;
    } bad[] = {
        {bytes(15, 1), "Invalid AES-encrypted data (not enough data for initialization vector)"},
        {bytes(40, 1), "Invalid AES-encrypted data (length of data is not a multiple of the AES "
                       "block size)"},
        {encrypt("0123456789abcdef", 0), "Invalid AES-encrypted data (illegal value for padding)"},
        {encrypt("0123456789abcde", 17), "Invalid AES-encrypted data (illegal value for padding)"},
    };
    for (const auto &b : bad) {
        decrypt(b.data, &err);
        EXPECT_EQ(err, 1324);
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), b.message);
    }
}

TEST_F(AesTest, ChainingAcrossPieces)
{
    std::string plain(100, 'x');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>('a' + i % 26);
    bytes data = encrypt(plain, 12);
    std::string out;
    int err = raised([&] {
        long used = kiv_pdc_begin_decrypt(ctx, &rec, 1, 0, data.data(), long(data.size()));
        EXPECT_EQ(used, 16);
        bytes buf(16);
        for (size_t pos = 16; pos < data.size(); pos += 16) {
            long got =
                kiv_pdc_decrypt(ctx, 16, data.data() + pos, buf.data(), pos + 16 == data.size());
            out.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(got));
        }
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(out, plain);
}

// Streams are decrypted in their own buffer, piece by piece: the chaining value carried from one
// piece to the next must be the ciphertext from before the piece was overwritten.
TEST_F(AesTest, InPlaceAcrossPieces)
{
    std::string plain(16 * 37 + 5, 'x');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>((i * 7919) >> 3);
    const bytes enc = encrypt(plain, 11);
    for (long piece : {16L, 48L, 160L, 1L << 20}) {
        SCOPED_TRACE(piece);
        bytes data = enc;
        std::string out;
        int err = raised([&] {
            long used = kiv_pdc_begin_decrypt(ctx, &rec, 3, 0, data.data(), long(data.size()));
            for (long pos = used; pos < long(data.size());) {
                long len = std::min<long>(piece, long(data.size()) - pos);
                bool last = pos + len == long(data.size());
                long got = kiv_pdc_decrypt(ctx, len, data.data() + pos, data.data() + pos, last);
                out.append(reinterpret_cast<char *>(data.data() + pos), static_cast<size_t>(got));
                pos += len;
            }
        });
        EXPECT_EQ(err, 0);
        EXPECT_EQ(out, plain);
    }
}

// With the embedded-files flag every object uses the file key itself.
TEST_F(CryptTest, EmbeddedFilesKeyIgnoresObject)
{
    pdc_crypt_input rec{};
    rec.R = 4;
    rec.n = 16;
    for (int i = 0; i < 16; ++i)
        rec.key[i] = static_cast<unsigned char>(i + 1);
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto run = [&](long obj) {
        pdc_cryptctx *ctx = kiv_pdc_cryptctx_new(core);
        unsigned char out[8];
        kiv_pdc_begin_decrypt(ctx, &rec, obj, 0, data, 8);
        kiv_pdc_decrypt(ctx, 8, data, out, 1);
        kiv_pdc_cryptctx_delete(ctx);
        return hex(out, 8);
    };
    EXPECT_NE(run(1), run(2));
    rec.embedded_files = 1;
    EXPECT_EQ(run(1), run(2));
}

// Password conversion to PDFDocEncoding.
TEST_F(CryptTest, ConvertPasswordPdfdoc)
{
    struct {
        const char *pw;
        int enc;
        const char *expected;
    } cases[] = {
        {"abc", 0, "abc"},
        {"\x80\xE4", 0, "\xA0\xE4"}, // winansi Euro, a-umlaut
        {"a\x01"
         "b",
         0, "a b"},                  // control byte
        {"\x81", 0, "\x20"},         // no value in winansi
        {"\xDB\x8A", 2, "\xA0\xE4"}, // macroman_apple Euro, a-umlaut
        {"\xC1\x81", 3, "Aa"},       // EBCDIC
        {"\xC1\x81", 4, "Aa"},
        {"\x20\xC1", 5, " A"},                    // below 64
        {"\xE2\x82\xAC\xC3\xA4", -3, "\xA0\xE4"}, // UTF-8
        {"\xE2\x80\x94", -3, "\x84"},             // em dash
        {"\xE4\xB8\xAD", -3, " "},                // not in PDFDocEncoding
        {"\xEF\xBB\xBF\xC3\xA4", 0, "\xE4"},      // byte-order mark wins over the encoding
        {"x", -9, "x"},                           // invalid counts as winansi
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        EXPECT_EQ(raised([&] { out = kiv_pdc_convert_password_pdfdoc(core, c.pw, c.enc, 0); }), 0)
            << c.pw;
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected) << "encoding " << c.enc;
    }

    EXPECT_EQ(raised([&] { kiv_pdc_convert_password_pdfdoc(core, "a\x01", 0, 1); }), 1310);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Invalid password (contains character with code x01 outside winansi encoding)");
    EXPECT_EQ(raised([&] { kiv_pdc_convert_password_pdfdoc(core, "abc", 1, 0); }), 1920);
    EXPECT_EQ(raised([&] { kiv_pdc_convert_password_pdfdoc(core, "\xC3", -3, 0); }), 1507);
    EXPECT_EQ(strncmp(kiv_pdc_get_errmsg(core), "Password: ", 10), 0) << kiv_pdc_get_errmsg(core);
}

// Preparation for revisions 5 and 6, checked against ICU's own SASLprep profile where the two
// must agree (no right-to-left characters).
TEST_F(CryptTest, ConvertPasswordSaslprep)
{
    struct {
        const char *pw;
        const char *expected; // null: an error is expected
        int err;
    } cases[] = {
        {"user", "user", 0},
        {"I\xC2\xAD"
         "X",
         "IX", 0},                 // soft hyphen maps to nothing
        {"\xC2\xAA", "a", 0},      // NFKC
        {"\xE2\x85\xA8", "IX", 0}, // Roman numeral nine
        {"a\xC2\xA0"
         "b",
         "a b", 0}, // non-ASCII space
        {"\xEF\xBB\xBF"
         "A\xCC\x8A",
         "\xC3\x85", 0},                 // byte-order mark, composition
        {"a\x07", nullptr, 1314},        // control character
        {"\xEE\x80\x80", nullptr, 1314}, // private use
        {"\xC8\xA1", nullptr, 1316},     // assigned only after Unicode 3.2
    };
    for (const auto &c : cases) {
        for (int bidi : {0, 1}) {
            char *out = nullptr;
            int err = raised([&] { out = kiv_pdc_convert_password_uc(core, c.pw, -3, bidi); });
            EXPECT_EQ(err, c.err) << c.pw << " bidi " << bidi;
            if (c.expected != nullptr && err == 0) {
                ASSERT_NE(out, nullptr);
                EXPECT_STREQ(out, c.expected) << c.pw;
            }
        }
    }

    // Arabic letter then a digit: only the bidirectional check refuses it.
    char *out = nullptr;
    EXPECT_EQ(raised([&] {
                  out = kiv_pdc_convert_password_uc(core,
                                                    "\xD8\xA7"
                                                    "1",
                                                    -3, 0);
              }),
              0);
    EXPECT_STREQ(out, "\xD8\xA7"
                      "1");
    EXPECT_EQ(raised([&] {
                  kiv_pdc_convert_password_uc(core,
                                              "\xD8\xA7"
                                              "1",
                                              -3, 1);
              }),
              1318);

    // host bytes: winansi Euro
    EXPECT_EQ(raised([&] { out = kiv_pdc_convert_password_uc(core, "\x80", 0, 0); }), 0);
    EXPECT_STREQ(out, "\xE2\x82\xAC");

    // cut to 127 bytes, also inside a multi-byte sequence
    std::string longpw = std::string(126, 'a') + "\xC3\xA4" + "bbb";
    EXPECT_EQ(raised([&] { out = kiv_pdc_convert_password_uc(core, longpw.c_str(), -3, 0); }), 0);
    EXPECT_EQ(strlen(out), 127u);
    EXPECT_EQ(std::string(out), longpw.substr(0, 127));
}

} // namespace
