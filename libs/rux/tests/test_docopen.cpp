// Document open over core files: header, encryption decisions, passwords, catalog facts and the
// standards a document claims. Fixtures: tests/fixtures/make_docopen_fixtures.py and
// make_crypt_fixtures.py (encrypted by qpdf).
#include "../../pdcore/tests/core_fixture.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_standards.h"
#include "rux_fixture.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// The fixture holds one reader at a time. open() replaces it, and props() and string_at() work on
// whichever document was opened last, so a test can go through a table of files with a single
// member.
class DocOpen : public kivtest::CoreTest
{
  protected:
    void TearDown() override
    {
        // The reader goes before the base class's tear-down, because it was made on core and must
        // not outlive it.
        kiv_rux_delete(rux);
        CoreTest::TearDown();
    }

    static std::string path(const std::string &name)
    {
        return std::string(KIV_FIXTURE_DIR) + "/" + name;
    }

    // Opens tests/fixtures/<name>; returns the error number raised, 0 when it opened.
    int open(const std::string &name, const char *password = nullptr, int repair = rux_repair_auto)
    {
        // Drops the reader of the previous open, so a test may call open() in a loop; on the first
        // call of a test rux is still null.
        kiv_rux_delete(rux);
        rux = kiv_rux_new(core);
        // Clears the error number an earlier open left in core. Tests that read
        // kiv_pdc_get_errnum() after an open that raised nothing depend on this, or they would see
        // the error of the file before.
        kiv_pdc_init_errnum(core);
        // An ASSERT in the lambda returns from the lambda alone. A file that could not be opened
        // is recorded as a test failure and kiv_rux_src_make is skipped, but the calling test runs
        // on.
        return raised([&] {
            pdc_file *f = kiv_pdc_fopen(core, path(name).c_str(), "PDF ", nullptr, 0,
                                        PDC_FILE_READ | PDC_FILE_BINARY);
            ASSERT_NE(f, nullptr) << name;
            kiv_rux_src_make(rux, f, password, repair);
        });
    }

    // The reference belongs to the current reader, so fetch it again after each open(); one kept
    // from before would point into a deleted reader.
    const rux_props &props() { return *kiv_rux_src_get_props(rux); }

    // Follows a path such as "/Info/Title" from the document's top and returns the string found
    // there. A missing path or another kind of token fails the test and gives an empty string.
    std::string string_at(const char *p)
    {
        std::string s;
        EXPECT_EQ(raised([&] {
                      ASSERT_TRUE(kiv_rux_src_goto_path(rux, p)) << p;
                      ASSERT_EQ(kiv_rux_src_ctok(rux), rux_tok_string) << p;
                      // Copied with the token's own length and not as a C string, since a PDF
                      // string may hold zero bytes.
                      s.assign(kiv_rux_src_sval(rux),
                               static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
                  }),
                  0);
        return s;
    }

    rux_context *rux = nullptr;
};

TEST_F(DocOpen, PlainDocumentFacts)
{
    ASSERT_EQ(open("docopen/plain.pdf"), 0);
    const rux_props &p = props();
    EXPECT_EQ(p.access, rux_access_plain);
    EXPECT_EQ(p.algorithm, 0);
    EXPECT_EQ(p.keylength, 0);
    // As 32 bits, -4 is 0xFFFFFFFC: all permission bits set but the lowest two.
    EXPECT_EQ(p.permissions, -4);
    // Without encryption both password flags read 1, as if each password were empty.
    EXPECT_EQ(p.empty_owner, 1);
    EXPECT_EQ(p.empty_user, 1);
    EXPECT_EQ(p.plain_metadata, 1);
    EXPECT_EQ(p.page_count, 1);
    EXPECT_EQ(p.catalog, 1);
    EXPECT_EQ(p.info, 5);
    EXPECT_EQ(p.tagged, 1);
    EXPECT_EQ(p.linearized, 0);
    // An upper bound for loops over objects and not itself an object number: CorpusWalk visits 1
    // to n_objects - 1, here 1 to 5, and the last of these is /Info.
    EXPECT_EQ(p.n_objects, 6);
    EXPECT_EQ(std::string(p.filename), path("docopen/plain.pdf")); // the core file's name
    EXPECT_EQ(string_at("/Info/Title"), "Plain");
}

TEST_F(DocOpen, HeaderVersionAndCatalog)
{
    struct row {
        const char *file;
        // The version is the PDF version times 100 with an extension level added: 2.0 gives 200,
        // and 1.7 with level 3 gives 173. Version and pages are compared only after a successful
        // open, so rows that expect an error leave them 0.
        int err, version, pages;
    } rows[] = {
        {"junk_header.pdf", 0, 140, 1}, // offsets count from the header
        {"v20.pdf", 0, 200, 1},
        {"ext3.pdf", 0, 173, 1},
        {"ext_badbase.pdf", 0, 160, 1}, // a base version that is no "d.d" is ignored
        {"count0.pdf", 0, 140, 1},
        {"count_real.pdf", 0, 140, 1}, // /Count 1.0, its integer part taken
        {"no_root.pdf", 4366, 0, 0},
        {"no_pages.pdf", 4366, 0, 0},
        {"root_direct.pdf", 4348, 0, 0},
        // a direct Encrypt dictionary is legal; this one lacks /R, /O, /U and /P
        {"enc_not_ref.pdf", 4302, 0, 0},
    };
    for (const row &r : rows) {
        int err = open(std::string("docopen/") + r.file);
        EXPECT_EQ(err, r.err) << r.file << ": " << kiv_pdc_get_errmsg(core);
        // Without an open document there are no facts to compare. A wrong error number has been
        // reported just above, and the loop goes on so that one bad row does not hide the others.
        if (err != 0 || r.err != 0)
            continue;
        EXPECT_EQ(props().version, r.version) << r.file;
        EXPECT_EQ(props().page_count, r.pages) << r.file;
    }
    ASSERT_EQ(open("docopen/junk_header.pdf"), 0);
    // The table shows only that the file opens; fetching page 1 also has the reader find and parse
    // the page in a file whose offsets do not count from its first byte.
    EXPECT_EQ(raised([&] { ASSERT_NE(kiv_rux_get_page(rux, 1), nullptr); }), 0);
    // a real /Count is an error where damage is not repaired
    EXPECT_EQ(open("docopen/count_real.pdf", nullptr, rux_repair_none), 4338);
}

TEST_F(DocOpen, MessagesNameTheFile)
{
    // The message must hold the whole path as it was given to kiv_pdc_fopen, not just the file's
    // base name.
    ASSERT_EQ(open("docopen/no_root.pdf"), 4366);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find(path("docopen/no_root.pdf")),
              std::string::npos);
}

TEST_F(DocOpen, EmptyFileAndMissingHeader)
{
    struct row {
        std::string data;
        int err;
    } rows[] = {
        {"", 4200},
        {std::string(20000, ' ') + "%PDF-1.4\n", 1054}, // beyond the 16,384 bytes searched
        {"%PDF-x.4 no version digits", 1054},
        {"%PDF-1.", 1054},
    };
    for (const row &r : rows) {
        // Repeats by hand what open() does, because open() takes the name of a fixture on disk
        // while these bytes come from memory.
        kiv_rux_delete(rux);
        rux = kiv_rux_new(core);
        int err = raised([&] {
            // The name serves only for messages here, as the bytes and their count are passed
            // along. In the empty row data() is still a non-null pointer and the size is 0, so the
            // row tests an empty file and not a missing one.
            pdc_file *f = kiv_pdc_fopen(core, "memory.pdf", "PDF ",
                                        reinterpret_cast<const unsigned char *>(r.data.data()),
                                        r.data.size(), PDC_FILE_READ | PDC_FILE_BINARY);
            ASSERT_NE(f, nullptr);
            kiv_rux_src_make(rux, f, nullptr, rux_repair_auto);
        });
        // The rows have no names, so the size tells them apart: 0, 20009, 26 and 7 bytes.
        EXPECT_EQ(err, r.err) << r.data.size();
        EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("memory.pdf"), std::string::npos)
            << kiv_pdc_get_errmsg(core);
    }
}

// Decisions taken from the Encrypt dictionary before any password is tried.
TEST_F(DocOpen, EncryptDictionaryDecisions)
{
    struct row {
        const char *file;
        // There are two kinds of error: err is raised by the open, while pending is left in core
        // by an open that raised nothing. Encryption the reader cannot handle is of the second
        // kind: in these rows 4388 goes with algorithm -1 or with unsupported 1. A malformed
        // dictionary is of the first kind. The key length is in bits.
        int err, pending, algorithm, unsupported, keylength, stm, str;
    } rows[] = {
        {"enc_pubsec.pdf", 0, 4388, 10, 1, 256, 1, 1},
        {"enc_ppklite_v4.pdf", 0, 4388, 6, 1, 40, 1, 1},
        {"enc_unknown_handler.pdf", 0, 4388, -1, 0, 40, 1, 1},
        {"enc_v4_nocf.pdf", 0, 0, 3, 0, 128, 2, 2},
        {"enc_v4_aes_strid.pdf", 0, 0, 4, 0, 128, 2, 1},
        {"enc_v4_badcfm.pdf", 0, 4388, -1, 0, 128, 2, 2},
        {"enc_v4_badstmf.pdf", 0, 4388, -1, 0, 128, 1, 2},
        {"enc_r6_nolength.pdf", 0, 0, 11, 0, 256, 2, 2},
        {"enc_r6_short_ue.pdf", 0, 4388, -1, 0, 256, 1, 1},
        {"enc_rc4_length300.pdf", 0, 4388, -1, 0, 264, 1, 1},
        {"enc_length_odd.pdf", 4302, 0, 0, 0, 0, 0, 0},
        {"enc_no_r.pdf", 4302, 0, 0, 0, 0, 0, 0},
        {"enc_meta_bad.pdf", 4302, 0, 0, 0, 0, 0, 0},
        {"enc_v_ref.pdf", 4338, 0, 0, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        int err = open(std::string("docopen/") + r.file);
        // ASSERT and not EXPECT: after an unexpected result the properties below would describe
        // nothing useful.
        ASSERT_EQ(err, r.err) << r.file << ": " << kiv_pdc_get_errmsg(core);
        if (err != 0)
            continue;
        const rux_props &p = props();
        EXPECT_EQ(kiv_pdc_get_errnum(core), r.pending) << r.file;
        // No row passes a password, so access stays 0 even where the algorithm is supported and no
        // error is pending.
        EXPECT_EQ(p.access, 0) << r.file;
        EXPECT_EQ(p.algorithm, r.algorithm) << r.file;
        EXPECT_EQ(p.unsupported, r.unsupported) << r.file;
        EXPECT_EQ(p.keylength, r.keylength) << r.file;
        EXPECT_EQ(p.stream_method, r.stm) << r.file;
        EXPECT_EQ(p.string_method, r.str) << r.file;
        EXPECT_EQ(p.page_count, 0) << r.file; // not decrypted: no page tree read
    }
    ASSERT_EQ(open("docopen/enc_pubsec.pdf"), 0);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("(/V 5, /R 5)"), std::string::npos);
    // So -1 means the catalog was not reached. A refused password differs: there the catalog's
    // number is known, as PasswordsDecideTheAccessState checks.
    EXPECT_EQ(props().catalog, -1); // the sequence ended at the Encrypt dictionary
    ASSERT_EQ(open("docopen/enc_r6_nolength.pdf"), 0);
    // The same 32 bits read as signed: 4294967292 - 4294967296 = -4.
    EXPECT_EQ(props().permissions, -4); // written unsigned as 4294967292
}

TEST_F(DocOpen, PasswordsDecideTheAccessState)
{
    struct row {
        const char *file;
        // Passwords are given as UTF-8, for the RC4 files too. A hex escape in C++ takes in every
        // hex digit that follows, so a new password with a letter from a to f right after an
        // escape needs its literal split in two.
        const char *password;
        // 0 when no password fits, 1 for the user password, 2 for the owner password.
        int access;
    } rows[] = {
        {"rc4_40.pdf", nullptr, 0},
        {"rc4_40.pdf", "user", 1},
        {"rc4_40.pdf", "owner", 2},
        {"rc4_40.pdf", "wrong", 0},
        {"rc4_128.pdf", "user", 1},
        {"rc4_128.pdf", "owner", 2},
        {"rc4_128_empty_user.pdf", nullptr, 1},
        {"rc4_128_empty_user.pdf", "", 1},
        {"rc4_128_empty_user.pdf", "owner", 2},
        {"rc4_128_same.pdf", "same", 2}, // the owner test comes first
        {"rc4_128_latin.pdf", "caf\xc3\xa9", 1},
        {"aes_128.pdf", "user", 1},
        {"aes_128.pdf", "owner", 2},
        {"aes_128.pdf", "User", 0},
        {"aes_256.pdf", "user", 1},
        {"aes_256.pdf", "owner", 2},
        {"aes_256_r5.pdf", "user", 1},
        {"aes_256_r5.pdf", "owner", 2},
        {"aes_256_empty_user.pdf", nullptr, 1},
        {"aes_256_utf8.pdf", "p\xc3\xa4ssw\xc3\xb6rd", 1},
        {"aes_256_utf8.pdf", "\xc3\x96WNER\xe2\x82\xac", 2},
        {"aes_256_utf8.pdf", "passwort", 0},
    };
    for (const row &r : rows) {
        // A null password cannot be appended to a std::string, and the message should tell it from
        // an empty one.
        std::string what = std::string(r.file) + " / " + (r.password ? r.password : "(none)");
        ASSERT_EQ(open(std::string("crypt/") + r.file, r.password), 0) << what;
        EXPECT_EQ(kiv_pdc_get_errnum(core), 0) << what; // a wrong password is no error
        const rux_props &p = props();
        EXPECT_EQ(p.access, r.access) << what;
        // The page tree is read only once a password has matched, so a refused file counts 0 pages
        // although it opened without error.
        EXPECT_EQ(p.page_count, r.access ? 1 : 0) << what;
        EXPECT_EQ(p.catalog, 1) << what;
    }
    ASSERT_EQ(open("crypt/rc4_128_empty_user.pdf"), 0);
    // The two flags are independent: this file opens without a password as user, yet its owner
    // password is not empty.
    EXPECT_EQ(props().empty_user, 1);
    EXPECT_EQ(props().empty_owner, 0);
    ASSERT_EQ(open("crypt/aes_256.pdf"), 0);
    EXPECT_EQ(props().empty_user, 0);
    EXPECT_EQ(props().algorithm, rux_algo_aes_256_r6);
}

TEST_F(DocOpen, StringsDecryptedExceptInTheCrossReferenceDictionary)
{
    for (const char *file : {"docopen/aes_objstm.pdf", "docopen/aes256_plain_xref.pdf"}) {
        ASSERT_EQ(open(file, "user"), 0) << file;
        EXPECT_EQ(props().access, 1) << file;
        // Shows that the key works for strings of objects, so that the unchanged /ID below is not
        // merely the result of decryption being off.
        EXPECT_EQ(string_at("/Info/Title"), "Secret title") << file;
        // /ID stands in the trailer or the cross-reference stream's dictionary: never encrypted
        const std::string id = rux_src_doc_id(rux);
        EXPECT_EQ(id.size(), 16u) << file;
        // Reads /ID a second time by way of the general path lookup, which could decrypt the
        // string like any other. Had it done so, the bytes would differ from those
        // rux_src_doc_id() returned.
        std::string again;
        ASSERT_EQ(raised([&] {
                      ASSERT_TRUE(kiv_rux_src_goto_path(rux, "/ID"));
                      // /ID is an array of two strings; element 0 is the one compared.
                      ASSERT_TRUE(kiv_rux_src_search_arr(rux, 0));
                      again.assign(kiv_rux_src_sval(rux),
                                   static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
                  }),
                  0);
        EXPECT_EQ(again, id) << file;
    }
    ASSERT_EQ(open("docopen/aes_objstm.pdf", "user"), 0);
    EXPECT_GE(props().xref_stream, 1);
    EXPECT_EQ(props().tagged, 1); // /MarkInfo read from an object stream
}

TEST_F(DocOpen, StandardsClaims)
{
    struct row {
        const char *file;
        const char *password;
        // pdfa, pdfe, pdfua and pdfvt are codes with 0 for no claim; pdfx is the claimed name
        // itself, or "none".
        int pdfa;
        const char *pdfx;
        int pdfe, pdfua, pdfvt;
    } rows[] = {
        {"xmp_pdfa2b.pdf", nullptr, 4, "none", 0, 0, 0},
        {"xmp_all.pdf", nullptr, 8, "PDF/X-4", 1, 1, 2},
        {"xmp_unknown.pdf", nullptr, 0, "none", 0, 0, 1},
        {"xmp_broken.pdf", nullptr, 0, "none", 0, 0, 0},
        {"plain.pdf", nullptr, 0, "none", 0, 0, 0},
        {"info_pdfx3.pdf", nullptr, 0, "PDF/X-3:2002", 0, 0, 0},
        {"info_pdfx1a.pdf", nullptr, 0, "PDF/X-1a:2001", 0, 0, 0}, // UTF-16 text, conformance first
        {"rc4_xmp.pdf", "user", 8, "PDF/X-4", 1, 1, 2},
        {"rc4_xmp.pdf", nullptr, 0, "none", 0, 0, 0},              // encrypted metadata unreadable
        {"aes_xmp_clearmeta.pdf", nullptr, 8, "PDF/X-4", 1, 1, 2}, // metadata in the clear
        {"aes_xmp_clearmeta.pdf", "owner", 8, "PDF/X-4", 1, 1, 2},
    };
    for (const row &r : rows) {
        ASSERT_EQ(open(std::string("docopen/") + r.file, r.password), 0) << r.file;
        // The start values -1 and null are expected by no row, so a call that leaves its result
        // unset fails the comparison.
        int pdfa = -1, pdfe = -1, pdfua = -1, pdfvt = -1;
        const char *pdfx = nullptr;
        EXPECT_EQ(raised([&] {
                      kiv_rux_src_get_pdfa(rux, &pdfa, 1);
                      kiv_rux_src_get_pdfx(rux, &pdfx, 1);
                      kiv_rux_src_get_pdfe(rux, &pdfe, 1);
                      kiv_rux_src_get_pdfua(rux, &pdfua, 1);
                      kiv_rux_src_get_pdfvt(rux, &pdfvt, 1);
                  }),
                  0)
            << r.file;
        EXPECT_EQ(pdfa, r.pdfa) << r.file;
        EXPECT_STREQ(pdfx, r.pdfx) << r.file;
        EXPECT_EQ(pdfe, r.pdfe) << r.file;
        EXPECT_EQ(pdfua, r.pdfua) << r.file;
        EXPECT_EQ(pdfvt, r.pdfvt) << r.file;
    }
    // without a password the clear metadata is found through the catalog alone
    ASSERT_EQ(open("docopen/aes_xmp_clearmeta.pdf"), 0);
    EXPECT_EQ(props().access, 0);
    EXPECT_GT(props().metadata, 0);
}

TEST_F(DocOpen, PdfaAnswerIsCached)
{
    ASSERT_EQ(open("docopen/xmp_pdfa2b.pdf"), 0);
    int code = -1;
    kiv_rux_src_get_pdfa(rux, &code, 1);
    EXPECT_EQ(code, 4);
    // Looks at the stored value directly instead of asking again, since a second call would give 4
    // whether or not the first answer was kept.
    EXPECT_EQ(rux_src_pdfa_cache(rux), 4);
}

TEST_F(DocOpen, Linearization)
{
    struct row {
        const char *file;
        const char *password;
        bool linearized;
    } rows[] = {
        {"linearized.pdf", nullptr, true},
        {"linearized_aes.pdf", nullptr, true},
        {"linearized_grown.pdf", nullptr, false}, // /L no longer the file size
        {"plain.pdf", nullptr, false},
    };
    for (const row &r : rows) {
        ASSERT_EQ(open(std::string("docopen/") + r.file, r.password), 0) << r.file;
        // The property holds an object number, not a flag, so any value above 0 means linearized.
        EXPECT_EQ(props().linearized > 0, r.linearized) << r.file;
        EXPECT_EQ(kiv_pdc_get_errnum(core), 0) << r.file; // a failed probe leaves no error
    }
    ASSERT_EQ(open("docopen/linearized.pdf"), 0);
    int n = props().linearized;
    ASSERT_EQ(raised([&] {
                  // Goes to the object with that number and looks for its /Linearized key, which
                  // proves that the number names the linearization dictionary and not just some
                  // object.
                  kiv_rux_src_goto_obj(rux, n);
                  ASSERT_TRUE(kiv_rux_src_search_dict(rux, "Linearized"));
              }),
              0);
}

TEST(RuxCheckValue, ExactBytewise)
{
    // The shorter name comes first and is a prefix of the second. A comparison by prefix would
    // return 0 for "PDF/X-4p" instead of its index 1. The null entry ends the list.
    const char *const list[] = {"PDF/X-4", "PDF/X-4p", nullptr};
    EXPECT_EQ(rux_check_value("PDF/X-4p", list), 1);
    EXPECT_EQ(rux_check_value("PDF/X-4", list), 0);
    EXPECT_EQ(rux_check_value("pdf/x-4", list), -1);
    // A trailing space is not trimmed, so the value matches nothing and the result is -1, as for a
    // null value.
    EXPECT_EQ(rux_check_value("PDF/X-4 ", list), -1);
    EXPECT_EQ(rux_check_value(nullptr, list), -1);
}

} // namespace

namespace
{

// Repairs and seldom-seen legal constructs the peers read (fixtures:
// tests/fixtures/make_repair_fixtures.py; their pages, boxes and streams are checked against
// qpdf and pdfinfo by tools/compare/compare_open.py).
TEST_F(DocOpen, DirectEncryptDictionaryIsReadFromTheTrailer)
{
    ASSERT_EQ(open("repairs/encrypt_direct_dict.pdf"), 0) << kiv_pdc_get_errmsg(core);
    // No password was given, so the empty user password is the one that opened the file.
    EXPECT_EQ(props().access, rux_access_user);
    EXPECT_EQ(props().algorithm, rux_algo_aes_128);
    EXPECT_EQ(props().page_count, 2);
    // strings of objects are decrypted with the key the trailer's dictionary gave
    EXPECT_EQ(string_at("/Info/Producer"), "fixture");
    ASSERT_EQ(open("repairs/encrypt_direct_dict.pdf", "owner"), 0);
    EXPECT_EQ(props().access, rux_access_master);
    // a wrong password is no error: only the unencrypted parts can be read
    EXPECT_EQ(open("repairs/encrypt_direct_dict.pdf", "wrong"), 0);
    EXPECT_EQ(props().access, rux_access_none);
}

// What the warning log class writes while a fixture is opened.
class RepairLog : public DocOpen
{
  protected:
    // Logs one open into a file in a new temporary folder and returns the text. The reader stays
    // open afterwards, so tests check props() and string_at() right after the call. An empty
    // result means that the open gave no warning.
    std::string opened_with_log(const std::string &name, const char *password = nullptr)
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/kiv_repair_XXXXXX";
        // An ASSERT cannot stand in a function that returns a value. This text matches neither an
        // empty log nor any expected warning, so the caller's comparison fails instead.
        if (mkdtemp(tmpl) == nullptr)
            return "no temporary folder";
        const std::string log = std::string(tmpl) + "/log.txt";
        EXPECT_EQ(raised([&] {
                      // With header=false and warning as the one class asked for, an open without
                      // repairs leaves no text at all, which the comparisons with "" rely on.
                      kiv_pdc_set_logg_options(
                          core,
                          ("header=false filename={" + log + "} classes {warning=1}").c_str());
                  }),
                  0);
        EXPECT_EQ(open(name, password), 0) << name << ": " << kiv_pdc_get_errmsg(core);
        // Logging ends before the file is read and removed, so what the test does next with the
        // open document adds nothing to it.
        kiv_pdc_set_logg_options(core, "disable");
        std::string text = kivtest::read_file(log);
        unlink(log.c_str());
        // rmdir removes only an empty folder, hence the unlink first.
        rmdir(tmpl);
        return text;
    }
};

// Revision 4 with /EncryptMetadata false whose key was made without the four 0xFF bytes that
// the flag asks for: /U proves the key made without them, which opens the file, with a warning.
// (qpdf, pdfinfo and mutool refuse this file.)
TEST_F(RepairLog, KeyMadeWithoutTheMetadataSuffixOpens)
{
    const std::string file = "repairs/encrypt_metadata_key_without_suffix.pdf";
    const std::string log = opened_with_log(file);
    EXPECT_EQ(props().access, rux_access_user);
    EXPECT_EQ(props().empty_user, 1);
    EXPECT_EQ(props().empty_owner, 0);
    EXPECT_EQ(props().plain_metadata, 1);
    EXPECT_EQ(props().page_count, 2);
    EXPECT_EQ(string_at("/Info/Producer"), "fixture"); // decrypted with that key
    EXPECT_NE(log.find("password matched with the key derived without the 0xFFFFFFFF suffix, "
                       "against /EncryptMetadata false\n"),
              std::string::npos)
        << log;
    // The owner password leads to the same key, made without the suffix, and must give the very
    // same log text; the warning therefore may not say which password matched.
    EXPECT_EQ(opened_with_log(file, "owner"), log);
    EXPECT_EQ(props().access, rux_access_master);
    // A wrong password fits neither way of making the key, so no repair took place and none may be
    // logged.
    EXPECT_EQ(opened_with_log(file, "wrong"), "");
    EXPECT_EQ(props().access, rux_access_none);
    // a file made as the standard says opens without the warning
    EXPECT_EQ(opened_with_log("repairs/encrypt_direct_dict.pdf"), "");
    EXPECT_EQ(props().access, rux_access_user);
}

// An update's trailer with /Encrypt but no /ID, in a file whose table is rebuilt: the /ID comes
// from the first trailer, as the peers take it, and the password check passes.
TEST_F(RepairLog, RebuiltTrailerWithoutIdTakesTheEarlierOne)
{
    const std::string log = opened_with_log("repairs/rebuild_update_trailer_without_id.pdf");
    EXPECT_EQ(props().access, rux_access_user);
    EXPECT_EQ(props().page_count, 2);
    // The value shows which trailer the /ID was taken from, since the rebuilt trailer has none of
    // its own.
    EXPECT_EQ(rux_src_doc_id(rux), std::string("\x31\x41\x59\x26\x53\x58\x97\x93\x23\x84"
                                               "\x62\x64\x33\x83\x27\x95",
                                               16));
    EXPECT_EQ(string_at("/Info/Producer"), "fixture");
    // The text is matched only up to "0x", so that the offset may change when the fixture is made
    // anew.
    EXPECT_NE(log.find("\trebuilt trailer has no /ID: the /ID of the trailer at offset 0x"),
              std::string::npos)
        << log;
    // a wrong password fails with either /ID, and the trailer's own (none) stays
    EXPECT_EQ(opened_with_log("repairs/rebuild_update_trailer_without_id.pdf", "wrong"), "");
    EXPECT_EQ(props().access, rux_access_none);
    // The same file opened above without a password, yet the flag is 0 here: the password check
    // depends on /ID, and after the failed attempt the reader is left with the empty one.
    EXPECT_EQ(props().empty_user, 0);
    EXPECT_EQ(rux_src_doc_id(rux), "");
}

TEST_F(DocOpen, ZeroMediaBoxTakesTheDefaultBoxWithAWarning)
{
    char tmpl[] = "/tmp/kiv_repair_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/log.txt";
    ASSERT_EQ(open("repairs/mediabox_zero.pdf"), 0);
    // Logging starts after the open, unlike in RepairLog, so the log holds only what fetching the
    // pages and their boxes writes.
    ASSERT_EQ(raised([&] {
                  kiv_pdc_set_logg_options(
                      core, ("header=false filename={" + log + "} classes {rux=1}").c_str());
              }),
              0);
    struct row {
        int page;
        rux_box media;
    } rows[] = {{1, {0, 0, 612, 792}}, {2, {0, 0, 500, 600}}};
    // Page 1 has the zero box and gets the default of 612 by 792; page 2 keeps its own 500 by 600,
    // which shows that a usable box is not replaced.
    for (const row &r : rows) {
        rux_box box{};
        EXPECT_EQ(raised([&] {
                      const rux_page *page = kiv_rux_get_page(rux, r.page);
                      ASSERT_NE(page, nullptr);
                      kiv_rux_pg_getbox(rux, &box, page, rux_box_media);
                  }),
                  0);
        // Only the upper right corner is compared, as it is what tells the default box from [0 0 0
        // 0]; the lower left is 0 0 in both.
        EXPECT_EQ(box.urx, r.media.urx) << r.page;
        EXPECT_EQ(box.ury, r.media.ury) << r.page;
    }
    kiv_pdc_set_logg_options(core, "disable");
    const std::string text = kivtest::read_file(log);
    unlink(log.c_str());
    rmdir(tmpl);
    EXPECT_NE(
        text.find("\twarning: page object 3: MediaBox [0 0 0 0] replaced by the default box\n"),
        std::string::npos)
        << text;
    // The check above would also pass if every page were warned about, so the log must not name
    // the other page object.
    EXPECT_EQ(text.find("page object 4"), std::string::npos) << text;
}

} // namespace
