// The open sequence: header, cross-reference, encryption, catalog and page count.
#include "pi_open.h"

#include "pc_ctype.h"
#include "pc_damage.h"
#include "pc_logging.h"
#include "pc_output.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_rebuild.h"
#include "pi_security.h"
#include "pi_source_impl.h"
#include "pi_xref.h"
#include "pi_zpool.h"

#include <algorithm>
#include <cstring>

namespace
{

// The object number of the reference the source stands on after a key; 0 when the key is
// absent, raising 4348 when its value is no reference.
int ref_value(rux_context *rux, const char *key)
{
    // The raw search is used because the number of the reference itself is wanted, not the object
    // it leads to.
    if (!kiv_rux_src_search_dict_raw(rux, key))
        return 0;
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    return kiv_rux_src_ival(rux);
}

// Leaves the source on the opening of the catalog's dictionary, ready for a key search.
// props.catalog must be set first. A search moves the source to the value it finds, so callers
// come back here before they look for each further key.
void goto_catalog(rux_context *rux)
{
    kiv_rux_src_goto_obj(rux, rux->src->props.catalog);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
}

// A /Pages that is itself a page, without /Count or /Kids: read as a tree of that one page,
// as other readers mend it (repair modes only, with a warning).
bool pages_root_is_page(rux_context *rux)
{
    if (!rux_src_repairs(rux))
        return false;
    if (!kiv_rux_src_goto_path(rux, "/Root/Pages") || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return false;
    rux_fileloc node;
    // Each key search below moves the source away from the start of the node, so its place is kept
    // and restored before the next search.
    kiv_rux_src_get_loc(rux, &node);
    if (kiv_rux_src_search_dict(rux, "Count"))
        return false;
    kiv_rux_src_set_loc(rux, &node);
    if (kiv_rux_src_search_dict(rux, "Kids"))
        return false;
    kiv_rux_src_set_loc(rux, &node);
    if (!kiv_rux_src_search_dict(rux, "Type") || kiv_rux_src_ctok(rux) != rux_tok_name ||
        strcmp(kiv_rux_src_sval(rux), "Page") != 0)
        return false;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tcatalog: /Pages is a page, read as a page tree of that one page\n");
    return true;
}

// Catalog, version with extension level, metadata, page count and tagged flag.
void open_catalog(rux_context *rux)
{
    rux_props &pr = rux->src->props;
    kiv_rux_src_go_trailer(rux);
    if (!kiv_rux_src_search_dict_raw(rux, "Root"))
        rux_fail(rux, 4366, "Root", "trailer");
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    // Stored before anything else is read from the catalog, since goto_catalog goes by this
    // number.
    pr.catalog = kiv_rux_src_ival(rux);

    // the level is one decimal digit of the full version
    if (kiv_rux_src_goto_path(rux, "/Root/Extensions/ADBE/ExtensionLevel") &&
        kiv_rux_src_ctok(rux) == rux_tok_int && rux_in_range(kiv_rux_src_off_t_val(rux), 0, 9)) {
        // Kept in a local because the lookup of BaseVersion moves the source to another token.
        // With /BaseVersion /1.7 and level 3 the version is made from "1.7" and 3; without a
        // usable BaseVersion the version from the file header stays.
        int level = kiv_rux_src_ival(rux);
        if (kiv_rux_src_goto_path(rux, "/Root/Extensions/ADBE/BaseVersion") &&
            kiv_rux_src_ctok(rux) == rux_tok_name) {
            const char *v = kiv_rux_src_sval(rux);
            // The tests run left to right and stop at the first mismatch, so a name shorter than
            // three characters is not read past its terminating zero.
            if (kiv_pdc_isdigit(v[0]) && v[1] == '.' && kiv_pdc_isdigit(v[2]))
                pr.version = kiv_pdc_set_fullversion(v, level);
        }
    }

    // Without access the page tree is not opened: page_count and tagged keep the values they had.
    // Only the metadata stream is still looked up, and only when it is left unencrypted. Type 1
    // is, in a PDF cross-reference, an object at its own offset in the file, not one packed into
    // an object stream that would need decoding first.
    if (pr.access == rux_access_none) {
        if (pr.plain_metadata && kiv_rux_xref_get_type(rux, pr.catalog, -1) == 1) {
            goto_catalog(rux);
            int meta = ref_value(rux, "Metadata");
            if (meta > 0 && kiv_rux_xref_get_type(rux, meta, -1) == 1)
                pr.metadata = meta;
        }
        return;
    }
    goto_catalog(rux);
    if (!kiv_rux_src_search_dict_raw(rux, "Pages"))
        rux_fail(rux, 4366, "Pages", "/Root");
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    // The search for /Pages has moved the source, so the catalog is entered anew. A missing
    // /Metadata then gives 0, while one that is no reference raises.
    goto_catalog(rux);
    pr.metadata = ref_value(rux, "Metadata");
    int64_t count = 0;
    // A missing or unreadable /Count ends the open with an error unless /Pages turns out to be a
    // single page and a repair mode is on.
    if (!kiv_rux_src_goto_path(rux, "/Root/Pages/Count") || !rux_src_get_count(rux, &count)) {
        if (pages_root_is_page(rux))
            count = 1;
        else
            rux_fail_tokexp(rux, rux_tok_int);
    }
    // The count is brought into 1 to INT32_MAX before it is narrowed: 0 and negative counts become
    // 1, and 5000000000 becomes 2147483647.
    pr.page_count = count > 0 ? static_cast<int>(std::min<int64_t>(count, INT32_MAX)) : 1;
    // every page is an object of its own: a count the objects cannot hold is a claim (a lying
    // /Count, or nodes that list a kid twice), and the pages are those the tree reaches, each
    // node read once. The objects are those the table holds, not the numbers its /Size claims.
    const int64_t held = pr.page_count > 1 ? kiv_rux_xref_objects_held(rux) : pr.n_objects;
    // Equality is refused too, since the catalog is an object besides the pages: 12 pages cannot
    // stand in 12 objects. A count of 1 is never checked, which spares small documents the
    // counting of objects and the walk.
    if (pr.page_count > 1 && pr.page_count >= held) {
        int found = 0;
        kiv_rux_pg_each_page(rux, [&](int, int) { ++found; });
        kiv_pdc_logg_cond(
            rux->core, 1, trc_rux,
            "\tpage tree claims %d pages, the file holds %lld objects: %d pages found\n",
            pr.page_count, static_cast<long long>(held), found);
        // The claim is saved before page_count is overwritten, as kiv_rux_src_repairs reports
        // both. With /Count 1000, 12 objects held and 3 pages reached, claimed_pages is 1000,
        // objects_held 12 and page_count 3. A walk that reaches no page still leaves a page_count
        // of 1.
        rux->src->claimed_pages = pr.page_count;
        rux->src->objects_held = held;
        pr.page_count = std::max(found, 1);
    }
    if (kiv_rux_src_goto_path(rux, "/Root/MarkInfo/Marked") &&
        kiv_rux_src_ctok(rux) == rux_tok_true)
        pr.tagged = 1;
}

// The object number of a valid linearization dictionary in the first object, else 0.
int probe_linearized(rux_context *rux)
{
    // The first object is read straight from the bytes after the header, token by token (number,
    // generation, obj, dictionary), because its number is not known until then. Any mismatch
    // leaves found at 0.
    rux_source *s = rux->src;
    int found = 0;
    if (kiv_pdc_try(rux->core, [&] {
            kiv_rux_src_seek_raw(rux, s->header_offset);
            rux_src_set_curr_id(rux, 0);
            if (kiv_rux_src_ntok(rux) != rux_tok_int)
                return;
            int64_t n = kiv_rux_src_off_t_val(rux);
            // The 64-bit number is checked against the table's range before it is cast to int
            // below.
            if (n <= 0 || n >= s->props.n_objects)
                return;
            if (kiv_rux_src_ntok(rux) != rux_tok_int || kiv_rux_src_ntok(rux) != rux_tok_obj ||
                kiv_rux_src_ntok(rux) != rux_tok_dict_open)
                return;
            rux_src_set_curr_id(rux, static_cast<int>(n));
            if (!kiv_rux_src_search_dict(rux, "Linearized"))
                return;
            // The search for /Linearized has moved the source, so the object is entered again,
            // this time through the cross-reference, before /L is looked for.
            kiv_rux_src_goto_obj(rux, static_cast<int>(n));
            if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "L") ||
                kiv_rux_src_ctok(rux) != rux_tok_int)
                return;
            // /L holds the file length at the time of linearization. A file of 50000 bytes with /L
            // 50000 qualifies; once an update appends 2000 bytes the sizes differ and the result
            // is 0.
            if (kiv_rux_src_off_t_val(rux) == s->props.filesize)
                found = static_cast<int>(n);
        })) {
        // a broken first object only means "not linearized"; running out of memory goes on
        kiv_pdc_pass_no_damage(rux->core);
        kiv_pdc_init_errnum(rux->core);
    }
    return found;
}

// The element size is 1, so the result is a number of bytes and a short read shows as a smaller
// count.
size_t pdcfile_read(void *handle, void *buffer, size_t count)
{
    return kiv_pdc_fread(buffer, 1, count, static_cast<pdc_file *>(handle));
}

int pdcfile_seek(void *handle, int64_t offset)
{
    return kiv_pdc_fseek(static_cast<pdc_file *>(handle), offset, SEEK_SET) == 0 ? 0 : -1;
}

void pdcfile_close(void *handle) { kiv_pdc_fclose(static_cast<pdc_file *>(handle)); }

} // namespace

// Opens the document behind a source whose access functions are already set. The order matters:
// the header gives the base of the offsets, the cross-reference makes the trailer and objects
// reachable, and encryption has to be settled before the catalog is read. Some returns come early
// without raising, so a normal return does not mean that the page count was read.
void rux_init_source(rux_context *rux, const char *password, int repair)
{
    rux_source *s = rux->src;
    pdc_core *core = rux->core;
    const bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_rux);
    s->props.repair = repair;
    rux_zpool_init(rux, &s->zs);
    s->zs_init = true;

    std::string head(
        static_cast<size_t>(std::min<int64_t>(s->props.filesize, rux_limit::header_window)), 0);
    kiv_rux_src_seek_raw(rux, 0);
    // An empty file counts as a failed read and ends in the same error 4200.
    int64_t n = head.empty()
                    ? 0
                    : kiv_rux_src_read_raw(rux, head.data(), static_cast<int64_t>(head.size()));
    if (n <= 0)
        rux_fail_core(rux, 4200, s->fname.c_str(), nullptr);
    int64_t found = -1;
    // The pattern covers the eight bytes p to p + 7, as in %PDF-1.7, and the bound asks for one
    // byte more, so a header at 0 needs n to be at least 9. The first match wins; bytes before it
    // are allowed.
    for (int64_t p = 0; p + 8 < n; ++p) {
        if (memcmp(head.data() + p, "%PDF-", 5) == 0 && kiv_pdc_isdigit(head[p + 5]) &&
            head[p + 6] == '.' && kiv_pdc_isdigit(head[p + 7])) {
            found = p;
            break;
        }
    }
    if (found < 0 && repair != rux_repair_force && repair != rux_repair_auto)
        rux_fail_core(rux, 1054, s->fname.c_str(), "PDF");
    // A repair value outside the known modes stops after the header check: no version, table or
    // trailer is read.
    if (repair < rux_repair_force || repair > rux_repair_none)
        return;
    if (found >= 0) {
        // With 10 stray bytes in front, found is 10: that becomes the base handed to the
        // cross-reference reader, and the version text starts at byte 15, after "%PDF-".
        s->header_offset = found;
        s->props.version = kiv_pdc_set_fullversion(head.data() + found + 5, 0);
        rux_xref_open(rux, found, repair);
    } else {
        // Other readers take a file without header when its cross-reference is found or
        // rebuilt: offsets count from the start of the file and the version is not known. A
        // file whose cross-reference cannot be had that way is no PDF file.
        kiv_pdc_logg_cond(core, 1, trc_warning,
                          "\tno '%%PDF-' header in the first %lld bytes: offsets taken from the "
                          "start of the file\n",
                          static_cast<long long>(n));
        s->header_offset = 0;
        s->props.version = 0;
        if (kiv_pdc_try(core, [&] { rux_xref_open(rux, 0, repair); })) {
            kiv_pdc_pass_no_damage(core); // out of memory is no sign of another format
            // The cross-reference error is cleared so that 1054 takes its place. With a header
            // present, the same failure is raised as it is.
            kiv_pdc_init_errnum(core);
            rux_fail_core(rux, 1054, s->fname.c_str(), "PDF");
        }
    }

    rux_props &pr = s->props;
    // a direct Encrypt dictionary in the trailer is legal; it has no object number (0)
    int encrypt_id = 0;
    // Kept apart from encrypt_id, where 0 stands both for a direct dictionary and for no
    // encryption.
    bool encrypted = false;
    kiv_rux_src_go_trailer(rux);
    if (kiv_rux_src_search_dict_raw(rux, "Encrypt")) {
        if (kiv_rux_src_ctok(rux) == rux_tok_ref)
            encrypt_id = kiv_rux_src_ival(rux);
        else if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
            rux_fail_tokexp(rux, rux_tok_ref);
        encrypted = true;
    } else if (rux->xref != nullptr && rux->xref->found_encrypt > 0) {
        encrypt_id = rux->xref->found_encrypt; // the rebuild found it for a lost trailer
        encrypted = true;
    }
    s->encrypt_id = encrypt_id;
    kiv_rux_src_go_trailer(rux);
    if (kiv_rux_src_search_dict_raw(rux, "Info") && kiv_rux_src_ctok(rux) == rux_tok_ref)
        pr.info = kiv_rux_src_ival(rux);
    if (kiv_rux_src_goto_path(rux, "/ID") && kiv_rux_src_ctok(rux) == rux_tok_arr_open &&
        kiv_rux_src_search_arr(rux, 0)) {
        // The element may be a reference, so it is resolved before its type is tested. The string
        // is copied by length because an ID is binary and may contain zero bytes. The PDF
        // standard's password handler uses this first string in deriving the key up to revision 4,
        // hence its place before rux_sec_open.
        kiv_rux_src_deref(rux, nullptr);
        if (kiv_rux_src_ctok(rux) == rux_tok_string)
            s->doc_id.assign(kiv_rux_src_sval(rux),
                             static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
    }
    // Has to follow the opening of the cross-reference, since the probe compares with n_objects
    // and enters the object through the table.
    pr.linearized = probe_linearized(rux);

    pr.unsupported = 0;
    pr.embedded_files = 0;
    if (!encrypted) {
        pr.access = rux_access_plain;
        pr.algorithm = rux_algo_none;
        pr.keylength = 0;
        pr.permissions = -4;
        pr.empty_owner = pr.empty_user = pr.plain_metadata = 1;
    } else if (!rux_sec_open(rux, encrypt_id, password)) {
        if (logg)
            kiv_pdc_logg(core, "\tunsupported encryption (algorithm %d)\n", pr.algorithm);
        // Unsupported encryption does not raise here: the source stays with the properties set so
        // far, and neither the catalog nor the page tree is read.
        return;
    }
    rux_rebuild_take_deferred(rux);
    open_catalog(rux);
    if (logg)
        kiv_pdc_logg(core,
                     "\tdocument opened: access %d, version %d, objects %d, pages %d, "
                     "algorithm %d, key length %d, linearized %d, tagged %d\n",
                     pr.access, pr.version, pr.n_objects, pr.page_count, pr.algorithm, pr.keylength,
                     pr.linearized, pr.tagged);
}

// Takes over the file. Until rux_src_set_access has handed pdcfile_close to the source, nothing
// else would close it, so a failure to make the source closes it here and raises on.
void kiv_rux_src_make(rux_context *rux, pdc_file *file, const char *password, int repair)
{
    try {
        rux_new_source(rux, kiv_pdc_file_name(file));
    } catch (...) {
        kiv_pdc_fclose(file);
        throw;
    }
    rux_src_set_access(rux, file, kiv_pdc_file_size(file), pdcfile_read, pdcfile_seek,
                       pdcfile_close);
    rux_init_source(rux, password, repair);
}

// The handle and its close function reach the source only after rux_new_source has returned; if
// that raises, close has not been called and the handle is still the caller's.
void kiv_rux_src_make_callback(rux_context *rux, void *handle, int64_t filesize, rux_read_fp read,
                               rux_seek_fp seek, rux_close_fp close, const char *password,
                               int repair)
{
    rux_new_source(rux, "-- callback --");
    rux_src_set_access(rux, handle, filesize, read, seek, close);
    rux_init_source(rux, password, repair);
}

int kiv_rux_src_claimed_pages(rux_context *rux)
{
    return rux->src != nullptr ? rux->src->claimed_pages : 0;
}

int64_t kiv_rux_src_objects_held(rux_context *rux)
{
    return rux->src != nullptr ? rux->src->objects_held : 0;
}

std::vector<pdc_damage> kiv_rux_src_repairs(rux_context *rux)
{
    std::vector<pdc_damage> said;
    // Adds one sentence to the list. objnum and offset stay -1 when the repair concerns no single
    // object or place.
    auto say = [&said](std::string message, int objnum = -1, int64_t offset = -1) {
        pdc_damage d;
        d.message = std::move(message);
        d.objnum = objnum;
        d.offset = offset;
        d.done = pdc_done::repaired;
        said.push_back(std::move(d));
    };
    const rux_xref *x = rux->xref;
    // A forced rebuild has no error behind it, so the error number and text are given only when
    // the table's own reading failed.
    if (x != nullptr && x->state == rux_table_state::rebuilt) {
        if (x->rebuilt_forced)
            say("the cross-reference table was rebuilt from a scan of the file "
                "(repair=force)");
        else
            say("the cross-reference table was rebuilt from a scan of the file: its "
                "own could not be read (error " +
                std::to_string(x->rebuilt_errnum) + ": " + x->rebuilt_errmsg + ")");
    }
    int taken = 0;
    switch (kiv_rux_xref_trailer_taken(rux, &taken)) {
    case rux_trailer_xref_stream:
        say("no usable trailer: the dictionary of cross-reference stream " + std::to_string(taken) +
                " taken as the trailer",
            taken);
        break;
    case rux_trailer_catalog:
        say("no usable trailer: object " + std::to_string(taken) +
                ", a catalog, read as the document's",
            taken);
        break;
    default:
        break;
    }
    if (x != nullptr && x->found_encrypt > 0)
        say("the trailer is lost or cut before its /Encrypt: object " +
                std::to_string(x->found_encrypt) +
                ", an Encrypt dictionary, read as the document's",
            x->found_encrypt);
    if (const rux_renumbered r = kiv_rux_xref_renumbered(rux); r.section >= 0) {
        const std::string at = "the cross-reference section at offset " + std::to_string(r.section);
        // A negative section means that none was renumbered. The first branch words the common
        // case of a table numbered one too high. Otherwise, with first 10, count 4 and shift 2,
        // the sentence says that objects 10 to 13 are claimed and 12 to 15 are held.
        if (r.first == 1 && r.shift == -1)
            say(at + " says its objects start at 1, its offsets hold them from 0: read "
                     "as starting at 0",
                -1, r.section);
        else
            say(at + " says its objects are " + std::to_string(r.first) + " to " +
                    std::to_string(r.first + r.count - 1) + ", its offsets hold " +
                    std::to_string(r.first + r.shift) + " to " +
                    std::to_string(r.first + r.count - 1 + r.shift) + ": read so",
                -1, r.section);
    }
    // One recorded object speaks for all that were misplaced; the general sentence is used only
    // when the table is marked as a mismatch and no object was recorded.
    if (x != nullptr && x->first_mended.num >= 0)
        say("the cross-reference table gives object " + std::to_string(x->first_mended.num) +
                " the offset " + std::to_string(x->first_mended.from) +
                ", where no header of it stands: "
                "read at " +
                std::to_string(x->first_mended.to) +
                ", where a scan of the file found it, as every object the table misplaces",
            x->first_mended.num, x->first_mended.to);
    else if (x != nullptr && x->state == rux_table_state::mismatch)
        say("the cross-reference table does not match the file: objects it does "
            "not place are read where a scan of the file found them");
    // Above 0 only when open_catalog replaced the count, so page_count is by now the number of
    // pages reached, not the claim.
    if (const int claimed = kiv_rux_src_claimed_pages(rux); claimed > 0) {
        const int count = kiv_rux_src_get_props(rux)->page_count;
        say("the page tree claims " + std::to_string(claimed) + " pages, the file holds " +
            std::to_string(kiv_rux_src_objects_held(rux)) + " objects: " + std::to_string(count) +
            " page" + (count == 1 ? "" : "s") + " read");
    }
    return said;
}
