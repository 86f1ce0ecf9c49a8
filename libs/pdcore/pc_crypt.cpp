// Standard security handler for reading PDF: revisions 2 to 4 (MD5 and RC4), revisions 5 and 6
// (SHA-2 and AES-256), object keys and decryption of strings and streams.
#include "pc_crypt.h"

#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_logging.h"
#include "pc_md5.h"
#include "pc_unicode.h"
#include "pc_utf16.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
// The block and hash functions, not EVP: EVP's provider tables would bring most of libcrypto
// into the program, 340 KB of pointers that the loader relocates in every process.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <vector>

namespace
{

// Finds the file key of an encrypted PDF from a password and decrypts strings and streams with it.
// kiv_pdc_init_decrypt fills a local record, runs candidate passwords through the owner and user
// tests and returns an allocated copy that holds the key. kiv_pdc_begin_decrypt turns that record
// into cipher state for one object, and kiv_pdc_decrypt then works through the data in pieces,
// carrying that state from call to call. Revisions up to 4 and from 5 on differ in key derivation
// and password conversion. A raise can return while an error is pending, so a failure result
// follows it.
constexpr const char *UNIT = "pc_crypt";
// Also sizes the buffers of the revision 5 and 6 hashes, so raising it enlarges both the stack
// input and HASH_BUF.
constexpr int MAX_PREPARED_PW = 127; // bytes of a prepared password (revisions 5 and 6)

// Serves four purposes: it fills up short passwords, is the plaintext of U in revision 2, is
// hashed into U from revision 3 on, and fills the last 16 bytes of the computed U there.
const unsigned char pdc_key_padding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

// Returns to its caller when another error is already pending, so each call is followed by a
// return with a failure value.
void internal_error(pdc_core *core, int line)
{
    kiv_pdc_error(core, 1926, UNIT, kiv_pdc_errprintf(core, "%d", line), nullptr, nullptr);
}

// Wipes secrets from a buffer when it goes out of scope.
struct wipe_on_exit {
    // The memory must still exist when the wiper is destroyed. Locals are destroyed in reverse
    // order, so the wiper is declared after the buffer it covers.
    void *p;
    size_t n;
    ~wipe_on_exit() { OPENSSL_cleanse(p, n); }
};

// From revision 5 on, U and O are a 32-byte hash followed by two 8-byte salts, at offsets 32 and
// 40; before that they are 32 bytes without salts.
int pdc_encpw_len(int R) { return R > 4 ? 48 : 32; }

// ---- RC4 ------------------------------------------------------------------------------------

struct rc4_state {
    // S is a permutation of 0 to 255 that the cipher keeps shuffling; together with i and j it is
    // the whole position in the key stream, so one state serves one stream.
    unsigned char S[256];
    unsigned char i, j;
};

// Starts a new key stream. len must be at least 1, since the key is repeated through a modulo by
// it.
void rc4_set_key(rc4_state *st, const unsigned char *key, int len)
{
    for (int k = 0; k < 256; ++k)
        st->S[k] = static_cast<unsigned char>(k);
    unsigned char j = 0;
    for (int k = 0; k < 256; ++k) {
        // The cast keeps the sum within 0 to 255, so j stays a valid index of S.
        j = static_cast<unsigned char>(j + st->S[k] + key[k % len]);
        std::swap(st->S[k], st->S[j]);
    }
    st->i = st->j = 0;
}

// The stream continues from call to call; input and output may be the same buffer.
void rc4_crypt(rc4_state *st, size_t len, const unsigned char *in, unsigned char *out)
{
    // Works on local copies of the indices and stores them back at the end; without that, the next
    // piece of a stream would be decrypted with the wrong key stream bytes.
    unsigned char i = st->i, j = st->j;
    for (size_t k = 0; k < len; ++k) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + st->S[i]);
        std::swap(st->S[i], st->S[j]);
        // Each byte is read before its place in the output is written, which is what permits in
        // and out to be the same buffer.
        out[k] = in[k] ^ st->S[static_cast<unsigned char>(st->S[i] + st->S[j])];
    }
    st->i = i;
    st->j = j;
}

// One complete message with a fresh key stream; the state is wiped afterwards because the key
// stream can be continued from it.
void rc4_once(const unsigned char *key, int keylen, size_t len, const unsigned char *in,
              unsigned char *out)
{
    rc4_state st;
    rc4_set_key(&st, key, keylen);
    rc4_crypt(&st, len, in, out);
    OPENSSL_cleanse(&st, sizeof st);
}

// ---- AES and SHA-2 --------------------------------------------------------------------------

// AES-CBC without padding over len bytes (a multiple of 16); iv is the chaining value, updated.
bool aes_cbc(bool encrypt, const unsigned char *key, int keybits, unsigned char iv[16],
             const unsigned char *in, size_t len, unsigned char *out)
{
    // The expanded key is as secret as the key itself, hence the wiper, which also covers the
    // early return.
    AES_KEY ks;
    wipe_on_exit w{&ks, sizeof ks};
    // CBC decryption needs a different key schedule from encryption, so the direction has to be
    // known here and not just in the call below.
    int rc =
        encrypt ? AES_set_encrypt_key(key, keybits, &ks) : AES_set_decrypt_key(key, keybits, &ks);
    if (rc != 0)
        return false;
    AES_cbc_encrypt(in, out, len, &ks, iv, encrypt ? AES_ENCRYPT : AES_DECRYPT);
    return true;
}

// SHA-256, SHA-384 or SHA-512 (bits) of in; writes bits / 8 bytes.
bool sha2(int bits, const unsigned char *in, size_t len, unsigned char *out)
{
    // SHA-256 has its own context type; SHA-384 and SHA-512 share the other one and differ in
    // their start values and output length. Any bits value other than 256 and 384 ends up as
    // SHA-512.
    if (bits == 256) {
        SHA256_CTX c;
        wipe_on_exit w{&c, sizeof c};
        return SHA256_Init(&c) == 1 && SHA256_Update(&c, in, len) == 1 &&
               SHA256_Final(out, &c) == 1;
    }
    SHA512_CTX c;
    wipe_on_exit w{&c, sizeof c};
    if (bits == 384)
        return SHA384_Init(&c) == 1 && SHA384_Update(&c, in, len) == 1 &&
               SHA384_Final(out, &c) == 1;
    return SHA512_Init(&c) == 1 && SHA512_Update(&c, in, len) == 1 && SHA512_Final(out, &c) == 1;
}

// ---- revisions 2 to 4 -----------------------------------------------------------------------

// The first min(len, 32) bytes of the password (len -1: up to its NUL), then the padding.
void pdc_pad_string(const char *pw, unsigned char out[32], int len)
{
    // With "abc" and len -1, n becomes 3 and the first 29 padding bytes follow. A null password
    // gives the whole padding, and one of 32 bytes or more leaves no room for it.
    int n = 0;
    if (pw != nullptr) {
        if (len < 0)
            len = static_cast<int>(strnlen(pw, 32));
        n = std::min(len, 32);
        memcpy(out, pw, static_cast<size_t>(n));
    }
    memcpy(out + n, pdc_key_padding, static_cast<size_t>(32 - n));
}

// Replaces the digest by the MD5 of its own first n bytes, times over. n must not exceed 16; the
// result is a full 16 bytes whatever n is.
void md5_rehash(unsigned char digest16[16], int n, int times)
{
    for (int k = 0; k < times; ++k) {
        pdc_MD5_CTX md5;
        kiv_pdc_MD5_Init(&md5);
        kiv_pdc_MD5_Update(&md5, digest16, static_cast<size_t>(n));
        kiv_pdc_MD5_Final(digest16, &md5);
    }
}

struct crypt_doc {
    // Borrowed from the caller. A null pointer or a length below 1 leaves the identifier out of
    // the hashes.
    const unsigned char *id;
    int idlen;
};

// Algorithm 2: the file key from a user password.
void pdc_compute_key_r1234(pdc_crypt_input *rec, const char *pw, int pwlen, const crypt_doc &doc)
{
    // The hash input is, in this order, the padded password, O, P, the document identifier and the
    // optional metadata suffix. The order is part of the algorithm: another one gives another key.
    // Needs O, P, R, n and plain_metadata set in rec and writes the first n bytes of rec->key.
    unsigned char padded[32];
    wipe_on_exit w1{padded, sizeof padded};
    pdc_pad_string(pw, padded, pwlen);

    unsigned char p[4];
    // P goes in with its low byte first, on any host. For example -44 is 0xFFFFFFD4 and gives D4
    // FF FF FF. The conversion to unsigned makes the shift of a negative value well defined.
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(static_cast<uint32_t>(rec->P) >> (8 * k));

    pdc_MD5_CTX md5;
    kiv_pdc_MD5_Init(&md5);
    kiv_pdc_MD5_Update(&md5, padded, 32);
    kiv_pdc_MD5_Update(&md5, rec->O, 32);
    kiv_pdc_MD5_Update(&md5, p, 4);
    if (doc.id != nullptr && doc.idlen > 0)
        kiv_pdc_MD5_Update(&md5, doc.id, static_cast<size_t>(doc.idlen));
    // plain_metadata set means that /EncryptMetadata is false; the four bytes then make the key
    // differ from that of a document with encrypted metadata.
    if (rec->R >= 4 && rec->plain_metadata) {
        static const unsigned char ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        kiv_pdc_MD5_Update(&md5, ff, 4);
    }
    unsigned char d[16];
    wipe_on_exit w2{d, sizeof d};
    kiv_pdc_MD5_Final(d, &md5);
    // Just the first n bytes are rehashed here, whereas the owner path rehashes all 16.
    if (rec->R >= 3)
        md5_rehash(d, rec->n, 50);
    memcpy(rec->key, d, static_cast<size_t>(rec->n));
}

// Algorithms 4 and 5: the U value of the file key in rec; returns the bytes to compare.
int pdc_compute_user(const pdc_crypt_input *rec, const crypt_doc &doc, unsigned char out[32])
{
    // In revision 2 the whole U is the encrypted padding, so all 32 bytes can be compared.
    if (rec->R == 2) {
        rc4_once(rec->key, rec->n, 32, pdc_key_padding, out);
        return 32;
    }
    pdc_MD5_CTX md5;
    kiv_pdc_MD5_Init(&md5);
    kiv_pdc_MD5_Update(&md5, pdc_key_padding, 32);
    if (doc.id != nullptr && doc.idlen > 0)
        kiv_pdc_MD5_Update(&md5, doc.id, static_cast<size_t>(doc.idlen));
    kiv_pdc_MD5_Final(out, &md5);

    unsigned char key[16];
    wipe_on_exit w{key, sizeof key};
    // Twenty RC4 passes over the digest in place, each with the file key XORed with the pass
    // number 0 to 19; pass 0 therefore uses the file key unchanged.
    for (int pass = 0; pass < 20; ++pass) {
        for (int k = 0; k < rec->n; ++k)
            key[k] = rec->key[k] ^ static_cast<unsigned char>(pass);
        rc4_once(key, rec->n, 16, out, out);
    }
    // The second half of U carries no information from revision 3 on. It is filled so that out is
    // defined, and the return value of 16 keeps it out of the comparison.
    memcpy(out + 16, pdc_key_padding, 16);
    return 16;
}

// The key of the password in rec; true when its U value matches the stored one.
bool user_key_matches(pdc_crypt_input *rec, const char *pw, int pwlen, const crypt_doc &doc,
                      const unsigned char stored[32])
{
    // Overwrites both rec->key and rec->U, even when the password is wrong. That is why the stored
    // value comes in as a separate argument and must not point to rec->U.
    pdc_compute_key_r1234(rec, pw, pwlen, doc);
    unsigned char computed[32];
    int cmp = pdc_compute_user(rec, doc, computed);
    memcpy(rec->U, computed, 32);
    return memcmp(computed, stored, static_cast<size_t>(cmp)) == 0;
}

// From revision 4 on, some writers derive the key without the metadata suffix although
// /EncryptMetadata is false, or with it although it is true: when the derivation as the
// dictionary says fails, the other one is tried. Its match of U proves the key all the same.
bool pdc_authenticate_user_r1234(pdc_crypt_input *rec, const char *pw, int pwlen,
                                 const crypt_doc &doc)
{
    unsigned char stored[32];
    // The first attempt replaces rec->U by its computed value, so the second attempt needs this
    // copy of the document's value.
    memcpy(stored, rec->U, 32);
    rec->other_suffix = 0;
    if (user_key_matches(rec, pw, pwlen, doc, stored))
        return true;
    if (rec->R >= 4) {
        // The flag is flipped just for the derivation and restored at once, whatever the outcome:
        // it still has to say what the dictionary says. other_suffix records that the key came
        // from the opposite setting.
        rec->plain_metadata = !rec->plain_metadata;
        const bool other = user_key_matches(rec, pw, pwlen, doc, stored);
        rec->plain_metadata = !rec->plain_metadata;
        if (other) {
            rec->other_suffix = 1;
            return true;
        }
    }
    // A failed test leaves no candidate key behind in the record.
    OPENSSL_cleanse(rec->key, sizeof rec->key);
    return false;
}

// Algorithms 3 and 7: recover the user password from O and test it.
bool pdc_authenticate_owner_r1234(pdc_crypt_input *rec, const char *pw, const crypt_doc &doc)
{
    // The digest of the owner password is the RC4 key under which the padded user password is
    // stored in O. Whoever knows the owner password thus obtains the user password, and the user
    // test then proves it and sets the file key.
    unsigned char d[16];
    wipe_on_exit w1{d, sizeof d};
    {
        unsigned char padded[32];
        wipe_on_exit w{padded, sizeof padded};
        pdc_pad_string(pw, padded, -1);
        pdc_MD5_CTX md5;
        kiv_pdc_MD5_Init(&md5);
        kiv_pdc_MD5_Update(&md5, padded, 32);
        kiv_pdc_MD5_Final(d, &md5);
    }
    // Revision 2 uses the plain digest; later ones add 50 rounds over all 16 bytes.
    if (rec->R >= 3)
        md5_rehash(d, 16, 50);

    unsigned char user[32];
    wipe_on_exit w2{user, sizeof user};
    if (rec->R == 2) {
        rc4_once(d, rec->n, 32, rec->O, user);
    } else {
        unsigned char key[16];
        wipe_on_exit w3{key, sizeof key};
        memcpy(user, rec->O, 32);
        // Strips the twenty RC4 layers with the digest XORed with 19 down to 0. RC4 key streams do
        // not depend on the data, so the layers could come off in any order.
        for (int pass = 19; pass >= 0; --pass) {
            for (int k = 0; k < rec->n; ++k)
                key[k] = d[k] ^ static_cast<unsigned char>(pass);
            rc4_once(key, rec->n, 32, user, user);
        }
    }
    // The length is passed as 32 because the recovered bytes are already padded and may contain
    // zero bytes, at which a string length would stop.
    return pdc_authenticate_user_r1234(rec, reinterpret_cast<const char *>(user), 32, doc);
}

// ---- revisions 5 and 6 ----------------------------------------------------------------------

// K1 and E of Algorithm 2.B: 64 repetitions of password, the largest digest and U.
constexpr size_t HASH_BUF = 64 * (MAX_PREPARED_PW + 64 + 48);

// Algorithm 2.B of ISO 32000-2; writes 32 bytes.
bool pdc_algo_2b_hash(pdc_core *core, unsigned char out[32], const unsigned char *input,
                      size_t inlen, const unsigned char *pw, size_t pwlen, const unsigned char *U)
{
    // Guards the fixed size of the buffers. Passwords from kiv_pdc_convert_password_uc are cut to
    // 127 bytes and so pass.
    if (pwlen > MAX_PREPARED_PW) {
        internal_error(core, __LINE__);
        return false;
    }
    // At 64 * 239 = 15296 bytes each, the two buffers are on the heap and not on the stack.
    std::unique_ptr<unsigned char[]> k1(new unsigned char[HASH_BUF]);
    std::unique_ptr<unsigned char[]> e(new unsigned char[HASH_BUF]);
    // Declared after the two owners, so the wipe happens before the memory is released, on an
    // exception as well.
    wipe_on_exit w1{k1.get(), HASH_BUF}, w2{e.get(), HASH_BUF};
    unsigned char K[64];
    wipe_on_exit w3{K, sizeof K};
    size_t klen = 32;

    // The start value K is the SHA-256 of the input; its 32 bytes serve the first round as AES key
    // and chaining value.
    if (!sha2(256, input, inlen, K))
        return false;

    // The 48 bytes of U take part just for owner passwords; the user tests pass null.
    size_t ulen = U != nullptr ? 48 : 0;
    int last = 0; // the last byte of E
    // Runs at least 64 rounds, then goes on while the last byte of E exceeds the round count minus
    // 32. After 64 rounds a last byte of 40 is above 32 and asks for another round; if that one
    // ends in 30, which is not above 33, the loop stops. A byte is at most 255, so it ends after
    // 287 rounds at the latest.
    for (int round = 0; round <= 63 || last > round - 32;) {
        // The length of one repetition changes from round to round with klen. Its maximum is 127 +
        // 64 + 48 = 239, the figure behind HASH_BUF.
        size_t seq = pwlen + klen + ulen;
        unsigned char *p = k1.get();
        memcpy(p, pw, pwlen);
        memcpy(p + pwlen, K, klen);
        if (ulen)
            memcpy(p + pwlen + klen, U, ulen);
        // The sequence is built once at the start of the buffer and copied 63 times behind itself.
        for (int r = 1; r < 64; ++r)
            memcpy(p + r * seq, p, seq);
        size_t k1len = 64 * seq; // a multiple of 16, since 64 is

        unsigned char iv[16];
        memcpy(iv, K + 16, 16);
        if (!aes_cbc(true, K, 128, iv, k1.get(), k1len, e.get())) {
            internal_error(core, __LINE__);
            return false;
        }
        // The first 16 bytes as a big-endian number modulo 3: 256 is 1 modulo 3.
        unsigned sum = 0;
        // Because 256 leaves the remainder 1, the sum of the bytes has the same remainder as the
        // 128-bit number, which avoids big-number arithmetic.
        for (int b = 0; b < 16; ++b)
            sum += e[b];
        // The remainder selects the next hash and thereby the length of the next K: 0 gives
        // SHA-256, 1 SHA-384, 2 SHA-512. A byte sum of 1000, with remainder 1, gives 48 bytes.
        klen = sum % 3 == 0 ? 32 : sum % 3 == 1 ? 48 : 64;
        if (!sha2(static_cast<int>(klen) * 8, e.get(), k1len, K)) {
            internal_error(core, __LINE__);
            return false;
        }
        // The count has to go up before the loop condition is tested, because the condition
        // compares with the number of rounds completed.
        ++round;
        last = e[k1len - 1];
    }
    // K may hold 48 or 64 bytes by now; the result is its first 32.
    memcpy(out, K, 32);
    return true;
}

// Hashes password, 8-byte salt and, for owner passwords, the 48 bytes of U. Revision 5 stops at
// that one SHA-256; revision 6 takes the same input through the hardened hash. Which salt is
// passed decides whether the result checks the password or unwraps the key.
bool pdc_pwhash_r56(pdc_core *core, int R, unsigned char out[32], const unsigned char *pw,
                    size_t pwlen, const unsigned char *salt, const unsigned char *U)
{
    if (R != 5 && R != 6) {
        internal_error(core, __LINE__);
        return false;
    }
    if (pwlen > MAX_PREPARED_PW) {
        internal_error(core, __LINE__);
        return false;
    }
    // Room for the longest case: 127 + 8 + 48 = 183 bytes. The length check above keeps the copies
    // inside it.
    unsigned char input[MAX_PREPARED_PW + 8 + 48];
    wipe_on_exit w{input, sizeof input};
    memcpy(input, pw, pwlen);
    memcpy(input + pwlen, salt, 8);
    size_t inlen = pwlen + 8;
    if (U != nullptr) {
        memcpy(input + inlen, U, 48);
        inlen += 48;
    }
    if (R == 5) {
        if (!sha2(256, input, inlen, out)) {
            internal_error(core, __LINE__);
            return false;
        }
        return true;
    }
    return pdc_algo_2b_hash(core, out, input, inlen, pw, pwlen, U);
}

// Decrypts a 32-byte /UE or /OE with the intermediate key into the file key.
bool unwrap_file_key(pdc_core *core, const unsigned char key[32], const unsigned char *wrapped,
                     unsigned char out[32])
{
    // The wrapped key is two AES blocks without padding, encrypted with a zero chaining value. The
    // array is a fresh local because the cipher call overwrites it.
    unsigned char iv[16] = {};
    if (!aes_cbc(false, key, 256, iv, wrapped, 32, out)) {
        internal_error(core, __LINE__);
        return false;
    }
    return true;
}

// Two hashes with different salts: the one at U + 32 is compared with the first 32 bytes of U, the
// one at U + 40 yields the key that unwraps UE. A correct password still fails when UE is missing,
// since there is no file key without it.
bool pdc_authenticate_user_r56(pdc_core *core, pdc_crypt_input *rec, const char *pw, size_t pwlen,
                               const unsigned char *UE)
{
    const unsigned char *pwb = reinterpret_cast<const unsigned char *>(pw);
    unsigned char hash[32];
    wipe_on_exit w{hash, sizeof hash};
    if (!pdc_pwhash_r56(core, rec->R, hash, pwb, pwlen, rec->U + 32, nullptr) ||
        memcmp(hash, rec->U, 32) != 0)
        return false;
    if (UE == nullptr || !pdc_pwhash_r56(core, rec->R, hash, pwb, pwlen, rec->U + 40, nullptr))
        return false;
    return unwrap_file_key(core, hash, UE, rec->key);
}

// Mirrors the user test with O and OE, but both hashes also take in U, so rec->U must hold the
// document's value at this point.
bool pdc_authenticate_owner_r56(pdc_core *core, pdc_crypt_input *rec, const char *pw, size_t pwlen,
                                const unsigned char *OE)
{
    const unsigned char *pwb = reinterpret_cast<const unsigned char *>(pw);
    unsigned char hash[32];
    wipe_on_exit w{hash, sizeof hash};
    if (!pdc_pwhash_r56(core, rec->R, hash, pwb, pwlen, rec->O + 32, rec->U) ||
        memcmp(hash, rec->O, 32) != 0)
        return false;
    if (OE == nullptr || !pdc_pwhash_r56(core, rec->R, hash, pwb, pwlen, rec->O + 40, rec->U))
        return false;
    return unwrap_file_key(core, hash, OE, rec->key);
}

// Algorithm 13.
bool pdc_validate_perms_r56(const pdc_crypt_input *rec, const unsigned char *perms, int permslen)
{
    // Decrypts the block with the file key and compares it with the plain dictionary entries, so
    // rec->key must already be set.
    if (perms == nullptr || permslen != PDC_CRYPT_PERMS_LEN)
        return false;
    // One block: ECB is CBC with a zero chaining value.
    unsigned char plain[16];
    unsigned char iv[16] = {};
    if (!aes_cbc(false, rec->key, 256, iv, perms, 16, plain))
        return false;
    // P is stored with its low byte first: FC FF FF FF is 0xFFFFFFFC, which equals a P of -4 seen
    // as unsigned. Bytes 4 to 7 and 12 to 15 are not compared.
    uint32_t p = uint32_t(plain[0]) | uint32_t(plain[1]) << 8 | uint32_t(plain[2]) << 16 |
                 uint32_t(plain[3]) << 24;
    return plain[8] == (rec->plain_metadata ? 'F' : 'T') && plain[9] == 'a' && plain[10] == 'd' &&
           plain[11] == 'b' && p == static_cast<uint32_t>(rec->P);
}

// ---- authentication -------------------------------------------------------------------------

struct crypt_values {
    // Borrowed pointers to the caller's dictionary strings, null for absent entries. U and O must
    // have at least 32 bytes, or 48 from revision 5 on, and UE and OE 32, because their lengths
    // are not passed along.
    const unsigned char *U, *UE, *O, *OE, *perms;
    int permslen;
    crypt_doc doc;
};

// Puts the document's U and O into the record. The buffers are cleared first, so an absent entry
// gives zeros and not the value of an earlier attempt.
void load_uo(pdc_crypt_input *rec, const crypt_values &v)
{
    size_t len = static_cast<size_t>(pdc_encpw_len(rec->R));
    memset(rec->U, 0, sizeof rec->U);
    memset(rec->O, 0, sizeof rec->O);
    if (v.U != nullptr)
        memcpy(rec->U, v.U, len);
    if (v.O != nullptr)
        memcpy(rec->O, v.O, len);
}

// Chooses the algorithm by revision. On success rec->key is the file key; for revisions up to 4
// the call may have changed rec->U, whatever the outcome.
bool owner_test(pdc_core *core, pdc_crypt_input *rec, const char *pw, const crypt_values &v)
{
    if (rec->R >= 5)
        return pdc_authenticate_owner_r56(core, rec, pw, strlen(pw), v.OE);
    return pdc_authenticate_owner_r1234(rec, pw, v.doc);
}

bool user_test(pdc_core *core, pdc_crypt_input *rec, const char *pw, const crypt_values &v)
{
    if (rec->R >= 5)
        return pdc_authenticate_user_r56(core, rec, pw, strlen(pw), v.UE);
    return pdc_authenticate_user_r1234(rec, pw, static_cast<int>(strlen(pw)), v.doc);
}

// One candidate password: the owner test, then the user test.
bool pdc_init_crypt_input2(pdc_core *core, pdc_crypt_input *rec, const char *pw,
                           const crypt_values &v)
{
    load_uo(rec, v);
    if (owner_test(core, rec, pw, v)) {
        rec->master = 1;
    } else {
        // The owner test of revisions up to 4 ends in a user test, which overwrites rec->U with a
        // computed value. Without this reload the user password would be compared with that value
        // and not with the document's.
        load_uo(rec, v);
        if (!user_test(core, rec, pw, v))
            return false;
        rec->master = 0;
    }
    // A mismatch here does not reject the password: its key has already been proved by the hash or
    // U comparison, so the call warns and still succeeds.
    if (rec->R >= 5 && !pdc_validate_perms_r56(rec, v.perms, v.permslen))
        kiv_pdc_warning(core, 1312, nullptr, nullptr, nullptr, nullptr);
    return true;
}

// Key length in bytes that the revision can serve: the MD5-based steps yield at most 16 bytes.
int served_key_length(int R, int n)
{
    // The key length given by the document does not matter from revision 5 on, where the file key
    // has a fixed size.
    if (R >= 5)
        return PDC_CRYPT_MAX_KEY;
    // A length of 0 becomes 5 and one of 32 becomes 16. This keeps the loops and copies over n
    // bytes inside the 16-byte digests and makes sure that RC4 gets a key that is not empty.
    return std::clamp(n, 5, 16);
}

void init_record(pdc_crypt_input *rec, int R, int n, int P, int plain_metadata)
{
    // Clears the key, the master flag and other_suffix too; the latter is otherwise set just by
    // the tests of revisions up to 4.
    memset(rec, 0, sizeof *rec);
    rec->R = R;
    rec->n = served_key_length(R, n);
    rec->P = P;
    rec->plain_metadata = plain_metadata ? 1 : 0;
}

} // namespace

// Tells whether the empty string is accepted as owner password. The file key found on the way is
// wiped with the local record. UE plays no part, since the owner test unwraps OE.
int kiv_pdc_empty_owner(pdc_core *core, int R, int n, const unsigned char *U,
                        const unsigned char *UE, const unsigned char *O, const unsigned char *OE,
                        int P, const unsigned char *id, int idlen, int plain_metadata)
{
    (void)UE;
    pdc_crypt_input rec;
    wipe_on_exit w{&rec, sizeof rec};
    init_record(&rec, R, n, P, plain_metadata);
    crypt_values v{U, nullptr, O, OE, nullptr, 0, {id, idlen}};
    load_uo(&rec, v);
    return owner_test(core, &rec, "", v) ? 1 : 0;
}

// Tells whether the document opens with an empty user password. OE is passed as null because the
// user test does not read it.
int kiv_pdc_empty_user(pdc_core *core, int R, int n, const unsigned char *U,
                       const unsigned char *UE, const unsigned char *O, int P,
                       const unsigned char *id, int idlen, int plain_metadata)
{
    pdc_crypt_input rec;
    wipe_on_exit w{&rec, sizeof rec};
    init_record(&rec, R, n, P, plain_metadata);
    crypt_values v{U, UE, O, nullptr, nullptr, 0, {id, idlen}};
    load_uo(&rec, v);
    return user_test(core, &rec, "", v) ? 1 : 0;
}

pdc_crypt_input *kiv_pdc_init_decrypt(pdc_core *core, const char *password, int R, int n,
                                      const unsigned char *U, const unsigned char *UE,
                                      const unsigned char *O, const unsigned char *OE,
                                      const unsigned char *perms, int permslen, int P,
                                      const unsigned char *id, int idlen, int plain_metadata,
                                      int embedded_files, int aes)
{
    const bool logg = kiv_pdc_logg_is_enabled(core, 5, trc_text);
    pdc_crypt_input rec;
    // Every return and every exception wipes this local record; the key lives on just in the copy
    // made at the end.
    wipe_on_exit w{&rec, sizeof rec};
    init_record(&rec, R, n, P, plain_metadata);
    rec.aes = aes ? 1 : 0;
    rec.embedded_files = embedded_files ? 1 : 0;
    crypt_values v{U, UE, O, OE, perms, permslen, {id, idlen}};

    const bool empty = password == nullptr || *password == 0;
    bool ok = false;
    // Up to revision 4 the password's bytes are first tried as they stand. Later revisions work on
    // prepared UTF-8, so a password that is not empty goes straight to the conversions below.
    if (R <= 4)
        ok = pdc_init_crypt_input2(core, &rec, empty ? "" : password, v);
    else if (empty)
        ok = pdc_init_crypt_input2(core, &rec, "", v);

    // Tried in this order until one matches. A password with a UTF-8 byte-order mark is read as
    // UTF-8 by both converters whatever the entry says.
    static const int host_encodings[] = {pdc_winansi,   pdc_macroman_apple, pdc_ebcdic,
                                         pdc_ebcdic_37, pdc_ebcdic_winansi, pdc_unicode};
    // An empty password needs no conversion, so it skips the loop.
    for (int i = 0; !ok && !empty && i < static_cast<int>(std::size(host_encodings)); ++i) {
        const int enc = host_encodings[i];
        bool matched = false;
        // The try level confines a failed conversion to this attempt. The result leaves the lambda
        // through matched, which stays false when an error cuts the attempt short.
        int failed = kiv_pdc_try(core, [&] {
            char *conv = R <= 4 ? kiv_pdc_convert_password_pdfdoc(core, password, enc, 0)
                                : kiv_pdc_convert_password_uc(core, password, enc, 0);
            // Null without an exception means that a raise returned; the attempt then counts as
            // not matched.
            if (conv == nullptr)
                return;
            // Reloads U and O by itself, so leftovers of earlier attempts in rec do no harm.
            matched = pdc_init_crypt_input2(core, &rec, conv, v);
            OPENSSL_cleanse(conv, strlen(conv));
            kiv_pdc_free_tmp(core, conv);
        });
        if (failed) {
            // a password that cannot be written in this encoding only fails this attempt;
            // running out of memory ends the authentication
            if (kiv_pdc_no_damage(core)) {
                kiv_pdc_rethrow(core);
                return nullptr;
            }
            if (logg)
                kiv_pdc_logg(core, "\tPassword conversion failed with encoding %d\n", enc);
            continue;
        }
        if (logg)
            kiv_pdc_logg(core, "\tPassword was%s verified with encoding %s\n",
                         matched ? "" : " not", kiv_pdc_get_user_encoding(core, enc, 0));
        ok = matched;
    }
    // Null without a raised error means that no form of the password was accepted.
    if (!ok)
        return nullptr;
    if (rec.other_suffix)
        kiv_pdc_logg_cond(core, 1, trc_warning,
                          "\tpassword matched with the key derived %s the 0xFFFFFFFF suffix, "
                          "against /EncryptMetadata %s\n",
                          rec.plain_metadata ? "without" : "with",
                          rec.plain_metadata ? "false" : "true");

    // The copy contains the file key and belongs to the caller, who releases it with kiv_pdc_free.
    // Null here means that the allocation's raise returned.
    auto *out = static_cast<pdc_crypt_input *>(
        kiv_pdc_malloc(core, sizeof(pdc_crypt_input), "pdc_init_crypt_input"));
    if (out != nullptr)
        *out = rec;
    return out;
}

// 1 when the owner test accepted the password, 0 when the user test did. The input must not be
// null.
int kiv_pdc_master_access(const pdc_crypt_input *input) { return input->master; }

// ---- object decryption ----------------------------------------------------------------------

struct pdc_cryptctx {
    // Cipher state for one string or stream at a time. aes, set by kiv_pdc_begin_decrypt, tells
    // which part counts: rc4, or aes_key with iv. core is kept for raising errors and for
    // releasing the context.
    pdc_core *core;
    int aes;
    rc4_state rc4;
    AES_KEY aes_key;        // decryption key schedule
    unsigned char iv[16];   // CBC chaining value
    bool aes_ready = false; // aes_key and iv are set
};

pdc_cryptctx *kiv_pdc_cryptctx_new(pdc_core *core)
{
    void *mem = kiv_pdc_malloc(core, sizeof(pdc_cryptctx), "pdc_cryptctx_new");
    if (mem == nullptr)
        return nullptr;
    // The memory comes from the core's allocator, so the object is constructed in place; the
    // matching release is an explicit destructor call plus kiv_pdc_free, not delete.
    auto *ctx = new (mem) pdc_cryptctx{};
    ctx->core = core;
    return ctx;
}

void kiv_pdc_cryptctx_delete(pdc_cryptctx *ctx)
{
    if (ctx == nullptr)
        return;
    // Read before the object is destroyed, because the release below still needs the core.
    pdc_core *core = ctx->core;
    OPENSSL_cleanse(&ctx->rc4, sizeof ctx->rc4);
    OPENSSL_cleanse(&ctx->aes_key, sizeof ctx->aes_key);
    ctx->~pdc_cryptctx();
    kiv_pdc_free(core, ctx);
}

namespace
{

void raise_aes(pdc_core *core, const char *why)
{
    kiv_pdc_error(core, 1324, why, nullptr, nullptr, nullptr);
}

// Algorithm 1 (revisions 2 to 4); returns the object key's length.
int pdc_begin_crypt(const pdc_crypt_input *in, long objnum, int gen, unsigned char key[16])
{
    // The file key is taken unchanged here; object and generation number have no influence.
    if (in->embedded_files) {
        memcpy(key, in->key, static_cast<size_t>(in->n));
        return in->n;
    }
    unsigned char suffix[9];
    // Three bytes of the object number and two of the generation, low byte first: object 300
    // (0x12C), generation 0, gives 2C 01 00 00 00.
    for (int k = 0; k < 3; ++k)
        suffix[k] = static_cast<unsigned char>(static_cast<unsigned long>(objnum) >> (8 * k));
    suffix[3] = static_cast<unsigned char>(gen);
    suffix[4] = static_cast<unsigned char>(gen >> 8);
    size_t len = 5;
    // The four extra bytes make the AES key of an object differ from the RC4 key it would have.
    if (in->aes) {
        memcpy(suffix + 5, "sAlT", 4);
        len = 9;
    }
    pdc_MD5_CTX md5;
    kiv_pdc_MD5_Init(&md5);
    kiv_pdc_MD5_Update(&md5, in->key, static_cast<size_t>(in->n));
    kiv_pdc_MD5_Update(&md5, suffix, len);
    kiv_pdc_MD5_Final(key, &md5);
    // Five bytes longer than the file key, up to the digest's 16: n = 5 gives 10, n = 16 gives 16.
    // All 16 bytes of key are written in any case, which the AES branch of the caller relies on.
    return std::min(in->n + 5, 16);
}

} // namespace

// Must run before kiv_pdc_decrypt for each string or stream. Returns how many bytes at the start
// of data were used up: 16 for the AES chaining value, 0 for RC4. It also returns 0 when a raise
// returned because an error was already pending.
int kiv_pdc_begin_decrypt(pdc_cryptctx *ctx, const pdc_crypt_input *input, long objnum, int gen,
                          const unsigned char *data, long length)
{
    pdc_core *core = ctx->core;
    ctx->aes = input->aes;

    // Starts zeroed, so every byte handed to a cipher is defined even if fewer than 32 are filled
    // in below.
    unsigned char objkey[PDC_CRYPT_MAX_KEY] = {};
    wipe_on_exit w{objkey, sizeof objkey};
    int keylen;
    // From revision 5 on there is no key per object; the file key is used directly.
    if (input->R >= 5) {
        memcpy(objkey, input->key, PDC_CRYPT_MAX_KEY);
        keylen = input->aes ? PDC_CRYPT_MAX_KEY : 16;
    } else {
        keylen = pdc_begin_crypt(input, objnum, gen, objkey);
    }

    if (!ctx->aes) {
        rc4_set_key(&ctx->rc4, objkey, keylen);
        return 0;
    }

    if (length < 16) {
        raise_aes(core, "not enough data for initialization vector");
        return 0;
    }
    // Revisions 2 to 4 use the 16-byte object key, 5 and 6 the 32-byte file key.
    ctx->aes_ready = false;
    if (AES_set_decrypt_key(objkey, input->R >= 5 ? 256 : 128, &ctx->aes_key) != 0) {
        internal_error(core, __LINE__);
        return 0;
    }
    // Data starts with its chaining value, which is not part of the content. It is copied because
    // decryption updates it from piece to piece.
    memcpy(ctx->iv, data, 16);
    // Set last, so that the flag is true just when both key schedule and chaining value are in
    // place.
    ctx->aes_ready = true;
    return 16;
}

// Returns the number of valid bytes in output, which needs room for length bytes even if padding
// is removed afterwards. Pieces must come in order, with last set on the final one so that its
// padding is cut off. A length of 0 or less returns 0 without looking at padding.
long kiv_pdc_decrypt(pdc_cryptctx *ctx, long length, const unsigned char *input,
                     unsigned char *output, int last)
{
    pdc_core *core = ctx->core;
    if (length <= 0)
        return 0;
    if (!ctx->aes) {
        rc4_crypt(&ctx->rc4, static_cast<size_t>(length), input, output);
        return length;
    }

    if (length % 16 != 0) {
        raise_aes(core, "length of data is not a multiple of the AES block size");
        return 0;
    }
    if (!ctx->aes_ready) {
        internal_error(core, __LINE__);
        return 0;
    }
    // Leaves the last ciphertext block in ctx->iv, which is what the first block of the next piece
    // is chained to.
    AES_cbc_encrypt(input, output, static_cast<size_t>(length), &ctx->aes_key, ctx->iv,
                    AES_DECRYPT);
    if (!last)
        return length;

    // The last byte says how many bytes to drop, itself included: 32 bytes ending in 5 leave 27,
    // and 16 ending in 16 leave none. Values outside 1 to 16 cannot be padding of a 16-byte block.
    // The other padding bytes are not compared.
    int pad = output[length - 1];
    if (pad < 1 || pad > 16) {
        raise_aes(core, "illegal value for padding");
        return 0;
    }
    return length - pad;
}

// ---- password conversion --------------------------------------------------------------------

namespace
{

bool has_utf8_bom(const char *pw)
{
    // The comparison stops at the first byte that differs, so a string shorter than three bytes is
    // not read beyond its NUL.
    return static_cast<unsigned char>(pw[0]) == 0xEF && static_cast<unsigned char>(pw[1]) == 0xBB &&
           static_cast<unsigned char>(pw[2]) == 0xBF;
}

void raise_not_representable(pdc_core *core, const char *code, int enc)
{
    kiv_pdc_error(core, 1310, code, kiv_pdc_get_user_encoding(core, enc, 0), nullptr, nullptr);
}

int password_convflags(pdc_core *core)
{
    return PDC_CONV_NOBOM | PDC_CONV_TMPALLOC |
           (kiv_pdc_logg_is_enabled(core, 3, trc_text) ? PDC_CONV_LOGGING : 0);
}

// A converted password in temporary memory, wiped and released when the scope ends.
struct secret_tmp {
    // The destructor also runs while an exception passes through, so a failed conversion leaves no
    // clear text behind. text and len are filled in through their addresses by the conversion.
    pdc_core *core;
    char *text = nullptr;
    int len = 0;
    ~secret_tmp()
    {
        if (text != nullptr) {
            OPENSSL_cleanse(text, static_cast<size_t>(len));
            kiv_pdc_free_tmp(core, text);
        }
    }
};

} // namespace

// Converts a password for revisions up to 4 into PDFDocEncoding. The result is NUL-terminated
// temporary memory that the caller wipes and frees. Characters without a counterpart become
// spaces, or raise an error when strict is set. Returns null just after a raise that returned.
char *kiv_pdc_convert_password_pdfdoc(pdc_core *core, const char *password, int encoding,
                                      int strict)
{
    if (encoding == pdc_invalidenc)
        encoding = pdc_winansi;
    pdc_encodingvector *pdfdoc = kiv_pdc_get_encoding_vector(core, pdc_pdfdoc);

    // the password's bytes in the source encoding
    secret_tmp utf8conv{core};
    const char *text = password;
    size_t len = strlen(password);
    if (has_utf8_bom(password) || encoding == pdc_unicode) {
        const char *u = has_utf8_bom(password) ? password + 3 : password;
        pdc_char_callback cb{};
        cb.policy = strict ? PDC_POLICY_ERROR : PDC_POLICY_REPLACE;
        cb.replchar = ' ';
        int outformat = pdc_bytes;
        // The pushed message has to come off again on success and on failure, which is why the
        // conversion runs in its own try level and the error is raised again after the pop.
        kiv_pdc_push_errmsg(core, 1309, nullptr, nullptr, nullptr, nullptr);
        int failed = kiv_pdc_try(core, [&] {
            kiv_pdc_convert_string(core, pdc_utf8, 0, nullptr, &cb, u, static_cast<int>(strlen(u)),
                                   &outformat, pdfdoc, &utf8conv.text, &utf8conv.len,
                                   password_convflags(core), true);
        });
        kiv_pdc_pop_errmsg(core);
        if (failed) {
            kiv_pdc_rethrow(core);
            return nullptr;
        }
        text = utf8conv.text;
        len = static_cast<size_t>(utf8conv.len);
        // The text is now in the target encoding, so the loop below copies it without a second
        // conversion.
        encoding = pdc_pdfdoc;
    }

    // Stays null for PDFDocEncoding, which the loop takes as the sign that bytes need no mapping.
    // pdc_unicode cannot reach the switch, as it was converted above.
    pdc_encodingvector *source = nullptr;
    switch (encoding) {
    case pdc_winansi:
    case pdc_macroman_apple:
    case pdc_ebcdic:
    case pdc_ebcdic_37:
    case pdc_ebcdic_winansi:
        source = kiv_pdc_get_encoding_vector(core, encoding);
        break;
    case pdc_pdfdoc:
        break;
    default:
        kiv_pdc_error(core, 1920, kiv_pdc_errprintf(core, "%d", encoding),
                      "pdc_convert_password_pdfdoc", nullptr, nullptr);
        return nullptr;
    }
    // Bytes below this bound count as control codes and are not mapped. In WinAnsi, 0x1F is below
    // 32 and becomes a space, or an error when strict; in PDFDocEncoding it is above 24 and is
    // kept.
    const unsigned floor = encoding == pdc_pdfdoc                                        ? 24
                           : (encoding == pdc_winansi || encoding == pdc_macroman_apple) ? 32
                                                                                         : 64;

    char *out = static_cast<char *>(kiv_pdc_malloc_tmp(
        core, static_cast<long>(len + 1), "pdc_convert_password_pdfdoc", nullptr, nullptr));
    if (out == nullptr)
        return nullptr;
    for (size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        int code = 0;
        if (b >= floor)
            code = source == nullptr ? b : kiv_pdc_transform_bytecode(core, pdfdoc, source, b);
        // Code 0 stands for both a control code and a byte without a mapping. Stored as it is, it
        // would end the password early.
        if (code == 0) {
            if (strict) {
                OPENSSL_cleanse(out, len);
                kiv_pdc_free_tmp(core, out);
                raise_not_representable(core, kiv_pdc_errprintf(core, "x%02X", b), encoding);
                return nullptr;
            }
            code = ' ';
        }
        out[i] = static_cast<char>(code);
    }
    out[len] = 0;
    return out;
}

namespace
{

// Both ends of a range are included. The lists are short, so a linear search is enough.
bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges)
{
    for (const auto &r : ranges)
        if (c >= r.first && c <= r.second)
            return true;
    return false;
}

// Tables of RFC 3454 that SASLprep (RFC 4013) uses.
bool commonly_mapped_to_nothing(char32_t c) // B.1
{
    return in_ranges(c, {{0x00AD, 0x00AD},
                         {0x034F, 0x034F},
                         {0x1806, 0x1806},
                         {0x180B, 0x180D},
                         {0x200B, 0x200D},
                         {0x2060, 0x2060},
                         {0xFE00, 0xFE0F},
                         {0xFEFF, 0xFEFF}});
}

bool non_ascii_space(char32_t c) // C.1.2
{
    return in_ranges(c, {{0x00A0, 0x00A0},
                         {0x1680, 0x1680},
                         {0x2000, 0x200B},
                         {0x202F, 0x202F},
                         {0x205F, 0x205F},
                         {0x3000, 0x3000}});
}

// The mask finds the last two code points of each plane: 0x1FFFF & 0xFFFE is 0xFFFE, and the same
// holds for 0x1FFFE.
bool noncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// C.1.2, C.2.1, C.2.2, C.3, C.4, C.5, C.6, C.7, C.8, C.9.
bool prohibited(char32_t c)
{
    return non_ascii_space(c) || noncharacter(c) ||
           in_ranges(c, {{0x0000, 0x001F},
                         {0x007F, 0x009F},
                         {0x0340, 0x0341},
                         {0x06DD, 0x06DD},
                         {0x070F, 0x070F},
                         {0x180E, 0x180E},
                         {0x200C, 0x200F},
                         {0x2028, 0x202E},
                         {0x2060, 0x2063},
                         {0x206A, 0x206F},
                         {0x2FF0, 0x2FFB},
                         {0xD800, 0xDFFF},
                         {0xE000, 0xF8FF},
                         {0xFFF9, 0xFFFD},
                         {0x1D173, 0x1D17A},
                         {0xE0001, 0xE0001},
                         {0xE0020, 0xE007F},
                         {0xF0000, 0xFFFFD},
                         {0x100000, 0x10FFFD}});
}

// A.1: not assigned in Unicode 3.2 (noncharacters are prohibited instead).
bool unassigned_32(char32_t c)
{
    // ICU classes noncharacters as unassigned as well, so this has to come first for them to reach
    // the prohibited check and its own error.
    if (noncharacter(c))
        return false;
    // Code points without a character have the age 0.0, which the version comparison below would
    // take for an old character.
    if (u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED)
        return true;
    UVersionInfo age;
    u_charAge(static_cast<UChar32>(c), age);
    // Version 3.2 itself passes, since 2 is not above 2; a character added in 4.0 is refused.
    return age[0] > 3 || (age[0] == 3 && age[1] > 2);
}

void append_utf16(std::u16string &out, char32_t c)
{
    char16_t units[2];
    out.append(units, static_cast<size_t>(pdc_utf16_encode(c, units)));
}

// Translates ICU's status into the engine's error numbers. Both profile functions report through
// it, so callers see the same numbers whichever one ran. Statuses without a number of their own go
// out as 1320 with ICU's name for them.
void raise_stringprep(pdc_core *core, UErrorCode status)
{
    switch (status) {
    case U_STRINGPREP_PROHIBITED_ERROR:
        kiv_pdc_error(core, 1314, nullptr, nullptr, nullptr, nullptr);
        break;
    case U_STRINGPREP_UNASSIGNED_ERROR:
        kiv_pdc_error(core, 1316, nullptr, nullptr, nullptr, nullptr);
        break;
    case U_STRINGPREP_CHECK_BIDI_ERROR:
        kiv_pdc_error(core, 1318, nullptr, nullptr, nullptr, nullptr);
        break;
    default:
        kiv_pdc_error(core, 1320, u_errorName(status), nullptr, nullptr, nullptr);
        break;
    }
}

// SASLprep without the bidirectional check: mapping, NFKC, prohibited output; unassigned code
// points are refused. ICU has no such profile, so it is built from ICU's character properties
// and normaliser.
std::u16string saslprep_nobidi(pdc_core *core, const std::u32string &text)
{
    std::u16string mapped;
    for (char32_t c : text) {
        // Tested on the input, before mapping and normalisation can change the text.
        if (unassigned_32(c)) {
            raise_stringprep(core, U_STRINGPREP_UNASSIGNED_ERROR);
            return {};
        }
        // Comes before the space mapping on purpose: U+200B is in both tables and is dropped here,
        // not turned into a space.
        if (commonly_mapped_to_nothing(c))
            continue;
        append_utf16(mapped, non_ascii_space(c) ? U' ' : c);
    }

    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&status);
    // A first guess that suits most text. U+FDFA alone normalises to 18 units and fits into 1 * 4
    // + 16 = 20, but two of them need 36 and have only 24, which leads to the second call.
    std::u16string norm(mapped.size() * 4 + 16, u'\0');
    int32_t n = 0;
    if (U_SUCCESS(status)) {
        n = unorm2_normalize(nfkc, mapped.data(), static_cast<int32_t>(mapped.size()), norm.data(),
                             static_cast<int32_t>(norm.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU still returns the full length in n, so the second call has exactly
            // the room it needs plus a terminator.
            norm.assign(static_cast<size_t>(n) + 1, u'\0');
            status = U_ZERO_ERROR;
            n = unorm2_normalize(nfkc, mapped.data(), static_cast<int32_t>(mapped.size()),
                                 norm.data(), static_cast<int32_t>(norm.size()), &status);
        }
    }
    OPENSSL_cleanse(mapped.data(), mapped.size() * sizeof(char16_t));
    if (U_FAILURE(status)) {
        raise_stringprep(core, status);
        return {};
    }
    norm.resize(static_cast<size_t>(n));

    // i is advanced by U16_NEXT, by two for a surrogate pair. An unpaired surrogate comes out as
    // its own value and is caught by the range D800 to DFFF. The check runs on the normalised
    // text, since normalisation can produce characters that were not in the input.
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(norm.data(), i, n, c);
        if (prohibited(static_cast<char32_t>(c))) {
            OPENSSL_cleanse(norm.data(), norm.size() * sizeof(char16_t));
            raise_stringprep(core, U_STRINGPREP_PROHIBITED_ERROR);
            return {};
        }
    }
    return norm;
}

struct usprep_closer {
    void operator()(UStringPrepProfile *p) const { usprep_close(p); }
};

// Full SASLprep with the bidirectional check, through ICU's profile.
std::u16string saslprep_bidi(pdc_core *core, const std::u32string &text)
{
    std::u16string in;
    for (char32_t c : text)
        append_utf16(in, c);
    UErrorCode status = U_ZERO_ERROR;
    // The closer releases the profile on each way out, including a raise that throws.
    std::unique_ptr<UStringPrepProfile, usprep_closer> prep(
        usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
    if (U_FAILURE(status)) {
        kiv_pdc_error(core, 1954, nullptr, nullptr, nullptr, nullptr);
        return {};
    }
    // A first call without a buffer just measures. Text that prepares to nothing succeeds at once
    // and leaves out empty; other valid text reports an overflow and is prepared by the second
    // call.
    int32_t n = usprep_prepare(prep.get(), in.data(), static_cast<int32_t>(in.size()), nullptr, 0,
                               USPREP_DEFAULT, nullptr, &status);
    std::u16string out;
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        status = U_ZERO_ERROR;
        n = usprep_prepare(prep.get(), in.data(), static_cast<int32_t>(in.size()), out.data(),
                           static_cast<int32_t>(out.size()), USPREP_DEFAULT, nullptr, &status);
    }
    OPENSSL_cleanse(in.data(), in.size() * sizeof(char16_t));
    if (U_FAILURE(status)) {
        raise_stringprep(core, status);
        return {};
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

// Converts a password for revisions 5 and 6: to UTF-32, through SASLprep, then to UTF-8 of at most
// 127 bytes. The result is temporary memory for the caller to wipe and free. Unlike the PDFDoc
// conversion it raises an error for characters it cannot accept and does not replace them.
char *kiv_pdc_convert_password_uc(pdc_core *core, const char *password, int encoding, int bidi)
{
    if (encoding == pdc_invalidenc)
        encoding = pdc_winansi;
    // The password as Unicode values: UTF-8 (with a byte-order mark or for unicode), else the
    // bytes of the encoding.
    secret_tmp conv{core};
    bool utf8 = has_utf8_bom(password) || encoding == pdc_unicode;
    int outformat = pdc_utf32;
    kiv_pdc_convert_string(core, utf8 ? pdc_utf8 : pdc_bytes, 0,
                           utf8 ? nullptr : kiv_pdc_get_encoding_vector(core, encoding), nullptr,
                           password, static_cast<int>(strlen(password)), &outformat, nullptr,
                           &conv.text, &conv.len, password_convflags(core), true);
    // conv.len counts bytes, four for each code point.
    std::u32string text(reinterpret_cast<const char32_t *>(conv.text),
                        static_cast<size_t>(conv.len) / 4);
    // Must precede the preparation, which relies on ICU's character data and normaliser.
    kiv_pdc_init_icu(core);
    std::u16string prepared = bidi ? saslprep_bidi(core, text) : saslprep_nobidi(core, text);
    OPENSSL_cleanse(text.data(), text.size() * sizeof(char32_t));

    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    // Measures the UTF-8 length. A non-empty text reports an overflow and an empty one succeeds,
    // so both count as good below.
    u_strToUTF8(nullptr, 0, &n, prepared.data(), static_cast<int32_t>(prepared.size()), &status);
    char *out = nullptr;
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
        out = static_cast<char *>(
            kiv_pdc_malloc_tmp(core, n + 1, "pdc_convert_password_uc", nullptr, nullptr));
        status = U_ZERO_ERROR;
        if (out != nullptr)
            u_strToUTF8(out, n + 1, nullptr, prepared.data(), static_cast<int32_t>(prepared.size()),
                        &status);
    }
    OPENSSL_cleanse(prepared.data(), prepared.size() * sizeof(char16_t));
    if (out == nullptr || U_FAILURE(status)) {
        if (out != nullptr)
            kiv_pdc_free_tmp(core, out);
        // Reached after a failed conversion, and also when the allocation's raise returned; in
        // that case an error is pending and this raise returns too.
        raise_stringprep(core, status);
        return nullptr;
    }
    // Longer passwords count with their first bytes only, even inside a multi-byte sequence.
    if (n > MAX_PREPARED_PW)
        out[MAX_PREPARED_PW] = 0;
    return out;
}
