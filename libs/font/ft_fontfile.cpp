// Font files (search path, collections, WOFF), the readers of sfnt and bare CFF programs, the
// mapping builder, font values and built-in encodings.
#include "ft_fontfile.h"

#include "ft_cff.h"
#include "ft_cid.h"
#include "ft_limits.h"
#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_resource.h"
#include "pc_unicode.h"
#include "pc_util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <zlib.h>

namespace
{

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p)
{
    // The casts come before the shifts: a byte of 0x80 or more would otherwise be shifted into the
    // sign bit of an int. The bytes 00 01 00 00 give 0x00010000.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void set_be16(uint8_t *p, uint32_t v)
{
    // Keeps the low 16 bits only, so the caller must pass a value that fits: 0x0123 is stored as
    // 01 23.
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void set_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

const char *msgname(const fnt_font *font, const char *filename)
{
    // The caller's name comes first, then the one kept in the font record, then an empty string,
    // so messages get a usable pointer in each case. The result is borrowed and lives no longer
    // than its source.
    if (filename != nullptr)
        return filename;
    return font->filename != nullptr ? font->filename : "";
}

void corrupt(pdc_core *core, const char *filename)
{
    kiv_pdc_set_errmsg(core, 7073, filename, nullptr, nullptr, nullptr);
}

// Installs an owned image in the record in place of the current one.
void replace_image(fnt_font *font, uint8_t *image, size_t len)
{
    // The old image is given up while the record still points to it, and the ownership bit is set
    // afterwards for the new one. A caller that still reads from the old image must finish before
    // coming here. The length is stored as an int, so it must not exceed INT_MAX.
    kiv_fnt_cleanup_fontimg(font);
    font->image = image;
    font->imagelen = int(len);
    font->allocmask |= FNT_OWN_IMAGE;
}

// Member number after the last ':' (nothing after it: 0); false when it is no number.
bool member_number(const char *fontname, uint32_t *index)
{
    // The name must contain a colon, since the pointer is used without a test; the caller looks
    // for one first. The last colon counts: "Name:2" gives 2, "Name:" gives 0, and "Name:x" fails.
    const char *colon = std::strrchr(fontname, ':');
    if (colon[1] == 0) {
        *index = 0;
        return true;
    }
    unsigned int n = 0;
    if (!kiv_pdc_str2integer(colon + 1, PDC_INT_UNSIGNED, &n))
        return false;
    *index = n;
    return true;
}

int wdpercentage_width(int widthclass)
{
    // Percentages indexed by width class. Entry 0 stands for an unset class and equals class 5,
    // the normal width; values outside 0 to 9 are clamped. 100 percent corresponds to a width of
    // 250, so class 3 gives 187.5, rounded to 188, and class 9 gives 500.
    static const double wdpercentage[10] = {100, 50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200};
    widthclass = std::clamp(widthclass, 0, 9);
    return int(std::floor(250 * wdpercentage[widthclass] / 100 + 0.5));
}

// Closes a file on every way out until the font record takes it over.
struct file_guard {
    pdc_file *fp;
    ~file_guard() { kiv_pdc_fclose(fp); }
    // Hands the file to the caller and clears the pointer, so the destructor no longer closes it.
    pdc_file *release()
    {
        pdc_file *f = fp;
        fp = nullptr;
        return f;
    }
};

// Deletes a reader on every way out.
struct tt_guard {
    tt_file *tt;
    ~tt_guard() { kiv_fnt_delete_tt(tt); }
};

// Converts font units to thousandths of the em, with halves rounded away from zero. At 2048 units
// per em, -150 becomes -73.24 and then -73. The units per em must be set and nonzero before this
// is used.
int scaled(const tt_file *tt, double v)
{
    double x = v * 1000.0 / tt->unitsperem;
    return x >= 0 ? int(std::floor(x + 0.5)) : int(std::ceil(x - 0.5));
}

} // namespace

// ---- loading ----------------------------------------------------------------------------------

int kiv_fnt_check_tt_font(pdc_core *core, const char *filename, const char *fontname,
                          fnt_font *font, int required, int flags)
{
    // Returns 1 on success; 0 and -1 both mean the font was not loaded. With required set, a file
    // that cannot be opened or is too short gives 0. Without it, a short file or error number 1016
    // at opening gives -1, which lets the caller tell these cases from other failures.
    char fullname[PDC_FILENAMELEN] = {};
    pdc_file *fp =
        kiv_pdc_fsearch_fopen(core, filename, fullname, "font ", PDC_FILE_BINARY | flags);
    if (fp == nullptr) {
        if (required)
            return 0;
        return kiv_pdc_get_errnum(core) == 1016 ? -1 : 0;
    }
    file_guard guard{fp};
    // There is room for 44 bytes, but only the first 12 are read here; the rest starts as zeros.
    // Buffer and size both go to kiv_fnt_test_tt_font, which decides the kind of file.
    uint8_t header[44] = {};
    if (kiv_pdc_fread(header, 1, 12, fp) != 12) {
        kiv_pdc_set_errmsg(core, 7062, fullname, nullptr, nullptr, nullptr);
        return required ? 0 : -1;
    }
    kiv_pdc_logg_cond(core, 1, trc_font, "\tLoading TrueType fontfile \"%s\":\n", fullname);
    uint32_t fontcount = 0;
    int kind = kiv_fnt_test_tt_font(core, fp, header, sizeof header, &fontcount, required);
    // A kind of 0 gets the general message 7062 unless the test has already left the more specific
    // 7063. Negative kinds pass through without a new message.
    if (kind < 1) {
        if (kind == 0 && kiv_pdc_get_errnum(core) != 7063)
            kiv_pdc_set_errmsg(core, 7062, fullname, nullptr, nullptr, nullptr);
        return kind;
    }
    // Without a font name this is only a probe: the full path is recorded, no image is loaded, and
    // the guard closes the file on return.
    if (fontname == nullptr) {
        font->filename = kiv_pdc_strdup(core, fullname);
        return 1;
    }

    size_t len = 0;
    const unsigned char *data = kiv_pdc_freadall(fp, &len);
    // The record keeps the length as an int, so a larger file is refused before the cast below
    // could change its value.
    if (data == nullptr || len == 0 || len > size_t(INT_MAX)) {
        kiv_pdc_set_errmsg(core, 1056, fullname, nullptr, nullptr, nullptr);
        return 0;
    }
    // From here on the record owns both the image and the open file. The guard must release the
    // file at this point, or it would be closed on return while the record still refers to it.
    kiv_fnt_cleanup_fontimg(font);
    font->image = const_cast<uint8_t *>(data);
    font->imagelen = int(len);
    font->fontfile = guard.release();
    font->allocmask |= FNT_OWN_IMAGE;

    int result = 1;
    if (kind == TT_KIND_COLLECTION) {
        uint32_t index = 0;
        bool have = true;
        // A colon in the name selects a member by number, as in "Name:1" for the second one.
        // Otherwise a collection of several members is searched by name, and a collection with one
        // member simply uses index 0.
        if (std::strchr(fontname, ':') != nullptr) {
            have = member_number(fontname, &index);
        } else if (fontcount > 1) {
            have = false;
            // The lookup name in the record takes precedence over the name passed in. If it is
            // empty or cannot be converted, searchname stays empty, the loop below is skipped and
            // the load ends with message 7074.
            const char *look = font->lookupname != nullptr ? font->lookupname : fontname;
            tt_guard owner{kiv_fnt_new_tt(core, font)};
            tt_file *tt = owner.tt;
            tt->filename = fullname;
            // Marks the reader as one that compares names. The same reader serves the whole
            // search, and only its offset and table directory change from member to member.
            tt->searching = 1;
            int size = 0;
            char *u16 = nullptr;
            bool converted = false;
            if (*look != 0) {
                // a name that does not convert is searched for by nobody; memory errors pass on
                converted = !kiv_pdc_try(
                    core, [&] { u16 = kiv_pdc_utf8_to_utf16(core, look, "utf16be", 0, &size); });
                if (!converted)
                    kiv_pdc_pass_no_damage(core);
            }
            if (converted) {
                // The name is copied byte by byte as big-endian UTF-16, so the converted buffer
                // can be freed straight after. The size is in bytes, not in characters.
                tt->searchname.assign(reinterpret_cast<uint8_t *>(u16),
                                      reinterpret_cast<uint8_t *>(u16) + size);
                // a byte-order mark is not part of the name
                if (size >= 2 && tt->searchname[0] == 0xFE && tt->searchname[1] == 0xFF)
                    tt->searchname.erase(tt->searchname.begin(), tt->searchname.begin() + 2);
                kiv_pdc_free(core, u16);
            }
            if (fontcount > fnt_limit::ttc_search_members)
                kiv_pdc_logg_cond(core, 1, trc_font,
                                  "\tonly the first %u members are searched "
                                  "(limit ttc_search_members)\n",
                                  fnt_limit::ttc_search_members);
            const uint32_t searched = std::min(fontcount, fnt_limit::ttc_search_members);
            if (!tt->searchname.empty()) {
                for (uint32_t i = 0; i < searched && !have; ++i) {
                    kiv_pdc_logg_cond(core, 1, trc_font, "\tChecking TTC font #%u\n", i);
                    // The member offsets start at byte 12 and take 4 bytes each, so member 5 needs
                    // 36 bytes of file. The sum is made in 64 bits so that it cannot wrap, and a
                    // list cut short by the end of the file ends the search.
                    if (uint64_t(12) + 4 * uint64_t(i) + 4 > len)
                        break;
                    tt->offset = be32(data + 12 + 4 * i);
                    // The entries of the member checked before must go, or the reader would look
                    // up the name table in the wrong directory.
                    tt->tabdir.clear();
                    int found = 0;
                    // An error raised inside one member leaves found at 0, so a damaged member
                    // does not end the search for the others.
                    kiv_pdc_try(core, [&] {
                        if (kiv_fnt_read_offset_tab(tt))
                            found = kiv_tt_get_tab_name(tt);
                    });
                    if (found) {
                        have = true;
                        index = i;
                    }
                }
            }
        }
        // This also catches a number given after the colon that is not below the member count:
        // with 3 members, "Name:3" ends here because the valid indexes are 0 to 2.
        if (!have || index >= fontcount) {
            kiv_pdc_set_errmsg(core, 7074, fullname, nullptr, nullptr, nullptr);
            result = 0;
        } else {
            result = kiv_fnt_read_ttc_font(font, fullname, index);
        }
    } else if (kind == TT_KIND_WOFF) {
        result = kiv_fnt_uncompress_woff(core, fullname, font);
    }
    // A failed extraction must not leave the raw collection or WOFF bytes in the record, where
    // later readers would take them for a plain font.
    if (result != 1) {
        kiv_fnt_cleanup_fontimg(font);
        return result;
    }
    if (font->imagelen == 0) {
        kiv_pdc_set_errmsg(core, 1056, fullname, nullptr, nullptr, nullptr);
        return 0;
    }
    if (font->filename != nullptr)
        kiv_pdc_free(core, font->filename);
    font->filename = kiv_pdc_strdup(core, fullname);
    return 1;
}

int kiv_fnt_read_ttc_font(fnt_font *font, const char *filename, uint32_t index)
{
    pdc_core *core = font->core;
    const uint8_t *data = font->image;
    const size_t len = size_t(font->imagelen);
    kiv_pdc_logg_cond(core, 1, trc_font, "\tLoading TTC font #%u\n", index);
    // The length test comes first because the member count is read from bytes 8 to 11. Only then
    // can the index be compared with it and the place of its offset entry be checked.
    if (len < 12 || index >= be32(data + 8) || uint64_t(12) + 4 * uint64_t(index) + 4 > len) {
        kiv_pdc_set_errmsg(core, 7074, msgname(font, filename), nullptr, nullptr, nullptr);
        return 0;
    }
    // The reader works on the whole collection image, which stays in the record until the new
    // image is complete.
    tt_guard owner{kiv_fnt_new_tt(core, font)};
    tt_file *tt = owner.tt;
    tt->filename = msgname(font, filename);
    tt->offset = be32(data + 12 + 4 * size_t(index));
    int ok = 0;
    if (kiv_pdc_try(core, [&] { ok = kiv_fnt_read_offset_tab(tt); }) || !ok) {
        return 0;
    }
    // checked sums in size_t: the image length must not wrap
    size_t total = 12 + 16 * size_t(tt->numtables);
    for (const tt_dirent &e : tt->tabdir) {
        bool over = !kiv_pdc_add_overflow(total, size_t(e.length), &total) &&
                    total > size_t(fnt_limit::sfnt_image_bytes);
        if (over)
            kiv_pdc_logg_cond(core, 1, trc_font,
                              "\tcollection member too large (limit sfnt_image_bytes)\n");
        // Table offsets count from the start of the collection file, not from the member's
        // directory. The sum has to be bounded as well as the single tables: entries may point to
        // the same bytes, yet each is copied separately, so the result can grow larger than the
        // file.
        if (uint64_t(e.offset) + e.length > len || total > size_t(fnt_limit::sfnt_image_bytes)) {
            corrupt(core, tt->filename);
            return 0;
        }
    }
    uint8_t *image =
        static_cast<uint8_t *>(kiv_pdc_malloc(core, long(total), "kiv_fnt_read_ttc_font"));
    size_t head = 12 + 16 * size_t(tt->numtables);
    std::memcpy(image, data + tt->offset, head);
    // The tables follow the directory without gaps, in directory order. With 10 tables the head
    // takes 12 + 160 = 172 bytes, so the first table lands at 172.
    size_t place = head;
    for (size_t i = 0; i < tt->tabdir.size(); ++i) {
        const tt_dirent &e = tt->tabdir[i];
        std::memcpy(image + place, data + e.offset, e.length);
        // Only the offset field of the entry is rewritten, 8 bytes into its 16: byte 20 for the
        // first entry, byte 36 for the second. Tag, checksum and length are kept as copied, since
        // the table bytes do not change.
        set_be32(image + 12 + 16 * i + 8, uint32_t(place));
        place += e.length;
    }
    // This has to come last, because both the directory and the tables were copied out of the
    // image that is replaced here.
    replace_image(font, image, total);
    return 1;
}

int kiv_fnt_uncompress_woff(pdc_core *core, const char *filename, fnt_font *font)
{
    const uint8_t *data = font->image;
    const size_t len = size_t(std::max(font->imagelen, 0));
    const char *fname = msgname(font, filename);
    // A WOFF header is 44 bytes long, so the fixed fields read below are inside the image once
    // this test has passed.
    if (len < 44 || std::memcmp(data, "wOFF", 4) != 0) {
        corrupt(core, fname);
        return 0;
    }
    const uint32_t flavor = be32(data + 4);
    const int numtables = be16(data + 12);
    const uint32_t totalsize = be32(data + 16);
    kiv_pdc_logg_cond(core, 1, trc_font, "\t%s font of original length %u detected\n",
                      flavor == 0x00010000   ? "TrueType"
                      : flavor == 0x4F54544F ? "OpenType"
                                             : "unknown",
                      totalsize);
    kiv_pdc_logg_cond(core, 1, trc_font, "\tRead table directory ...\n");
    const size_t head = 12 + 16 * size_t(numtables);
    // The compressed directory has 20 bytes for each table, the sfnt directory written later has
    // 16. A total size below head would leave no room for the header and directory, which are
    // written without further tests.
    if (numtables < 1 || numtables > 64 || 44 + 20 * size_t(numtables) > len || totalsize < head) {
        corrupt(core, fname);
        return 0;
    }
    struct wentry {
        char tag[5];
        uint32_t offset, complen, origlen, checksum;
    };
    std::vector<wentry> dir(static_cast<size_t>(numtables));
    // what the tables can fill: a totalSfntSize beyond it is not believed
    uint64_t needed = head;
    for (int i = 0; i < numtables; ++i) {
        const uint8_t *p = data + 44 + 20 * size_t(i);
        wentry &e = dir[size_t(i)];
        std::memcpy(e.tag, p, 4);
        e.tag[4] = 0;
        e.offset = be32(p + 4);
        e.complen = be32(p + 8);
        e.origlen = be32(p + 12);
        e.checksum = be32(p + 16);
        kiv_pdc_logg_cond(core, 3, trc_font,
                          "\t\ttable %2d: \"%s\", offset: 0x%06X, compLength:%6u,  "
                          "origLength:%6u,\n",
                          i + 1, e.tag, e.offset, e.complen, e.origlen);
        // zlib cannot expand by more than about 1032:1
        if (uint64_t(e.offset) + e.complen > len || e.complen > e.origlen ||
            uint64_t(e.origlen) > uint64_t(e.complen) * 1040 + 64) {
            corrupt(core, fname);
            return 0;
        }
        // Each table takes a multiple of 4 bytes in the result. Two tables of 13 and 20 bytes need
        // 44 for the head, 16 and 20, together 80; a header that claims more than 80 is refused.
        needed += (uint64_t(e.origlen) + 3) & ~uint64_t(3);
    }
    if (totalsize > needed) {
        corrupt(core, fname);
        return 0;
    }
    if (totalsize > uint64_t(fnt_limit::sfnt_image_bytes)) {
        kiv_pdc_logg_cond(core, 1, trc_font,
                          "\tWOFF image of %u bytes refused (limit "
                          "sfnt_image_bytes)\n",
                          totalsize);
        corrupt(core, fname);
        return 0;
    }
    // The memory is zeroed, so the padding between tables needs no writing. Until replace_image
    // the block belongs to this function, and the failure returns below must free it.
    uint8_t *image =
        static_cast<uint8_t *>(kiv_pdc_calloc(core, long(totalsize), "kiv_fnt_uncompress_woff"));
    set_be32(image, flavor);
    set_be16(image + 4, uint32_t(numtables));
    int sel = 0;
    // Finds the largest power of two not above the table count, for the search fields of the sfnt
    // header. With 10 tables sel becomes 3, range 16 * 8 = 128, and the last field 160 - 128 = 32.
    while ((2 << sel) <= numtables && sel < 6)
        ++sel;
    const int range = 16 * (1 << sel);
    set_be16(image + 6, uint32_t(range));
    set_be16(image + 8, uint32_t(sel));
    set_be16(image + 10, uint32_t(16 * numtables - range));
    uint64_t place = head;
    for (int i = 0; i < numtables; ++i) {
        const wentry &e = dir[size_t(i)];
        // every placement is checked against the image
        if (place + e.origlen > totalsize) {
            kiv_pdc_free(core, image);
            corrupt(core, fname);
            return 0;
        }
        // Equal lengths mean that the table is stored as it is; a shorter compressed length means
        // zlib data. The case of a longer one was refused while the directory was read.
        if (e.complen < e.origlen) {
            uLongf destlen = e.origlen;
            int zr = uncompress(image + place, &destlen, data + e.offset, e.complen);
            // Success from zlib is not enough: a stream that ends early would leave part of the
            // table zero. Such a stream is reported as Z_DATA_ERROR, because zr itself holds Z_OK
            // then.
            if (zr != Z_OK || destlen != e.origlen) {
                kiv_pdc_free(core, image);
                kiv_pdc_set_errmsg(core, 7094, e.tag,
                                   kiv_pdc_errprintf(core, "%d", zr != Z_OK ? zr : Z_DATA_ERROR),
                                   nullptr, nullptr);
                return 0;
            }
        } else {
            std::memcpy(image + place, data + e.offset, e.origlen);
        }
        const uint32_t padded = uint32_t((uint64_t(e.origlen) + 3) & ~uint64_t(3));
        uint8_t *d = image + 12 + 16 * size_t(i);
        std::memcpy(d, e.tag, 4);
        set_be32(d + 4, e.checksum);
        set_be32(d + 8, uint32_t(place));
        set_be32(d + 12, padded);
        place += padded;
    }
    replace_image(font, image, totalsize);
    return 1;
}

// ---- readers ----------------------------------------------------------------------------------

tt_file *kiv_fnt_new_tt(pdc_core *core, fnt_font *font)
{
    // The reader borrows the image and the names from the font record. It must be deleted, or no
    // longer used, before the image is replaced. A negative image length gives an empty range.
    tt_file *tt = new tt_file(core, font);
    tt->img_start = font->image;
    tt->img_end = font->image + std::max(font->imagelen, 0);
    tt->img_pos = tt->img_start;
    tt->filename = font->filename;
    tt->fontname = font->name;
    return tt;
}

void kiv_fnt_delete_tt(tt_file *tt) { delete tt; }

// Returns 1 only if the steps run to the end; an error raised in any of them is caught and becomes
// 0. The directory is read first because it tells where the tables are, and the mappings come last
// because they draw on the cmap, OS/2, SING and CFF data read before.
int kiv_fnt_read_tt(tt_file *tt)
{
    int ok = 0;
    if (kiv_pdc_try(tt->core, [&] {
            if (!kiv_fnt_read_offset_tab(tt))
                return;
            kiv_tt_get_tab_maxp(tt);
            kiv_tt_get_tab_head(tt);
            kiv_tt_get_tab_SING(tt);
            if (!kiv_tt_get_tab_CFF_(tt))
                return;
            kiv_tt_get_tab_cmap(tt);
            kiv_tt_get_tab_post(tt);
            kiv_tt_get_tab_OS_2(tt);
            tt_prepare_font_mappings(tt);
            ok = 1;
        }))
        return 0;
    return ok;
}

// Treats the rest of the image as one CFF table at offset 0, without an sfnt directory around it.
// The length is passed on as 32 bits, hence the test before the cast. The result is that of the
// mapping builder.
int kiv_fnt_read_CFF(tt_file *tt)
{
    int ok = 0;
    if (kiv_pdc_try(tt->core, [&] {
            size_t len = kiv_tt_remaining(tt);
            if (len > UINT32_MAX)
                kiv_tt_error(tt);
            if (kiv_tt_read_CFF_(tt, 0, uint32_t(len)))
                ok = tt_prepare_font_mappings(tt);
        }))
        return 0;
    return ok;
}

// ---- mapping builder --------------------------------------------------------------------------

void tt_set_mapping(fnt_font *font, int gid, int uv, int *count)
{
    // The first value a glyph gets is kept, and 0 means none yet. A control code is the exception
    // and gives way to a later value outside the private-use ranges: a glyph reached from U+0009
    // and then U+0020 ends with U+0020. The count rises only for the first value. The glyph id
    // must be inside gid2uni.
    const int cur = font->gid2uni[gid];
    if (cur == 0) {
        kiv_fnt_map_gid(font, gid, uv);
        ++*count;
    } else {
        bool control = cur < 0x20 || (cur >= 0x7F && cur <= 0x9F);
        if (control && uv < FNT_PUA_PLANE15 && !(uv >= FNT_PUA_FIRST && uv <= FNT_PUA_LAST))
            kiv_fnt_map_gid(font, gid, uv);
    }
    kiv_fnt_set_puabit(font, uv);
}

namespace
{

// Glyph id of u through a format 4 subtable; badindex counts values whose index misses the array.
// The glyph id of u in segment lo, the first whose end is not below u.
int cmap4_seg_gid(const tt_cmap4 &c, size_t lo, int u, int *badindex, int *firstbad)
{
    const size_t segs = c.endCount.size();
    // There may be no such segment, or the value may fall in the gap before it; both give glyph 0.
    if (lo >= segs || c.startCount[lo] > u)
        return 0;
    // Without a range offset the glyph is the value plus the delta, modulo 65536. A delta of -29
    // takes 0x41, which is 65, to glyph 36.
    if (c.idRangeOffs[lo] == 0)
        return (u + c.idDelta[lo]) & 0xFFFF;
    // The range offset counts bytes from its own place in the offset array, so the entries from
    // there to the array's end are subtracted. With 4 segments, segment 1, offset 8, start 0x41
    // and u 0x43, the index is 4 + 2 - 3 = 3. Signed 64-bit arithmetic lets a negative result be
    // noticed.
    int64_t index = c.idRangeOffs[lo] / 2 + (u - c.startCount[lo]) - int64_t(segs - lo);
    if (index < 0 || size_t(index) >= c.glyphIdArray.size()) {
        if ((*badindex)++ == 0)
            *firstbad = u;
        return 0;
    }
    int g = c.glyphIdArray[size_t(index)];
    // A stored 0 means no glyph and must not have the delta added, which would turn it into some
    // other glyph.
    return g == 0 ? 0 : (g + c.idDelta[lo]) & 0xFFFF;
}

int cmap4_gid(const tt_cmap4 &c, int u, int *badindex, int *firstbad)
{
    // Halves the range until lo equals hi. If the search runs off the end, lo equals the segment
    // count, which cmap4_seg_gid answers with 0.
    size_t lo = 0, hi = c.endCount.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c.endCount[mid] < u)
            lo = mid + 1;
        else
            hi = mid;
    }
    return cmap4_seg_gid(c, lo, u, badindex, firstbad);
}

// Unicode values already entered in the Unicode-to-GID maps: a value the cmap gave a glyph is
// not entered again for another glyph by its name (the range merge would drop the cmap's range).
struct entered_set {
    std::vector<bool> bits = std::vector<bool>(0x110000);
    void add(fnt_font *font, int uv, int gid, int merge)
    {
        // The range test protects the bit array, which has one bit for each code point from 0 to
        // 0x10FFFF. For a value offered twice, the first glyph stays.
        if (uv <= 0 || uv > 0x10FFFF || bits[size_t(uv)])
            return;
        bits[size_t(uv)] = true;
        kiv_fnt_insert_unicode(font, uv, gid, merge);
    }
};

void map_format12(tt_file *tt, int *mapped, entered_set &entered)
{
    fnt_font *font = tt->font;
    std::vector<tt_cmap_group> groups = tt->cmap->cmap12->grouptab;
    // Works on a copy, so the order in the cmap itself is kept. The sort is stable: of two groups
    // with the same start, the one listed first in the font is handled first.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const tt_cmap_group &a, const tt_cmap_group &b) {
                         return a.startCharCode < b.startCharCode;
                     });
    // Overlapping groups are cut to what no earlier group covers, so no code is visited twice.
    int64_t nextfree = 0;
    for (const tt_cmap_group &gr : groups) {
        int64_t first = gr.startCharCode, last = std::min<int64_t>(gr.endCharCode, 0x10FFFF);
        if (last < first)
            continue;
        // Taken from the group's original start, so that cutting the start later does not shift
        // the glyphs. A group starting at 0x41 with glyph 36 has gid0 = -29, and code 0x50 gives
        // glyph 51 wherever the loop begins. The value may be negative.
        int64_t gid0 = int64_t(gr.startGlyphID) - first; // glyph of code c is gid0 + c
        first = std::max(first, nextfree);
        if (gid0 + first >= font->numglyphs || gid0 + last < 0)
            continue;
        // Solves 0 <= gid0 + c < numglyphs for c, which keeps the index into gid2uni valid without
        // a test inside the loop.
        first = std::max(first, -gid0);
        last = std::min<int64_t>(last, font->numglyphs - 1 - gid0);
        for (int64_t c = first; c <= last; ++c) {
            int g = int(gid0 + c);
            if (font->gid2uni[g] == 0)
                ++*mapped;
            kiv_fnt_map_gid(font, g, int(c));
            kiv_fnt_set_puabit(font, int(c));
            entered.add(font, int(c), g, 1);
        }
        nextfree = last + 1;
    }
}

void map_bmp(tt_file *tt, int *mapped, entered_set &entered)
{
    pdc_core *core = tt->core;
    fnt_font *font = tt->font;
    const tt_cmap4 *c4 = tt->cmap->cmap4.get();
    const tt_cmap0_6 *c06 = tt->cmap->cmap0_6.get();
    // Format 0 and 6 tables are taken as Mac Roman here: each Unicode value is turned into its
    // byte code and that code is looked up. A format 4 table is addressed by Unicode value
    // directly and needs no vector.
    pdc_encodingvector *mac =
        c4 == nullptr ? kiv_pdc_get_encoding_vector(core, pdc_macroman) : nullptr;
    int badindex = 0, firstbad = 0;
    // With the segment ends in order (as fonts write them) the segment of each value follows
    // from the last one's, and the values outside every segment are passed over.
    const bool walk = c4 != nullptr && std::is_sorted(c4->endCount.begin(), c4->endCount.end());
    const size_t segs = c4 != nullptr ? c4->endCount.size() : 0;
    size_t seg = 0;
    // Value 0 is left out because 0 stands for "not mapped" in gid2uni, and 0xFFFF because format
    // 4 uses it to close its segment list.
    for (int u = 1; u <= 0xFFFE; ++u) {
        int gid = 0;
        if (walk) {
            // The segment index only moves forward, which is enough because u rises and the ends
            // are in order. Once it passes the last segment, no later value can have a glyph.
            while (seg < segs && c4->endCount[seg] < u)
                ++seg;
            if (seg >= segs)
                break;
            if (c4->startCount[seg] > u) {
                // Jumps to one before the next value worth testing, as the loop adds 1. From 0x7F
                // with a segment starting at 0xA0, u becomes 0x9F and then 0xA0. The minimum
                // handles a segment whose start lies above its end: u moves just past that end,
                // and the segment is dropped.
                u = std::min<int>(c4->startCount[seg], c4->endCount[seg] + 1) - 1;
                continue;
            }
            gid = cmap4_seg_gid(*c4, seg, u, &badindex, &firstbad);
            if (gid >= tt->numglyphs)
                gid = 0;
        } else if (c4 != nullptr) {
            gid = cmap4_gid(*c4, u, &badindex, &firstbad);
            if (gid >= tt->numglyphs)
                gid = 0;
        } else if (mac != nullptr) {
            int code = kiv_pdc_get_encoding_bytecode(core, mac, uint16_t(u));
            // The array is indexed by the byte code itself, not by its distance from firstCode.
            // Codes beyond the table or the array leave the glyph at 0.
            if (code >= 0 && code < c06->firstCode + c06->numEntries &&
                size_t(code) < c06->glyphIdArray.size())
                gid = c06->glyphIdArray[size_t(code)];
        }
        if (gid != 0 && gid < font->numglyphs) {
            // The two calls fill opposite directions: the first gives the glyph its Unicode value,
            // the second gives the value its glyph. Several values may lead to one glyph, so the
            // second is needed even when the first changes nothing.
            tt_set_mapping(font, gid, u, mapped);
            entered.add(font, u, gid, 1);
        }
    }
    if (badindex > 0) {
        // one warning per font, with the count in the log
        kiv_pdc_logg_cond(core, 3, trc_font,
                          "\t\t\t%d Unicode values without glyph id (index outside the glyph "
                          "id array)\n",
                          badindex);
        kiv_pdc_warning(core, 7077, kiv_pdc_errprintf(core, "%04X", firstbad), nullptr, nullptr,
                        nullptr);
    }
}

// Format 2 codes are in an East Asian code page, not Unicode. Each code leads to a glyph through
// the subheaders, and separately to a CID and then a Unicode value through the code page's CMap;
// the glyph and the value are then joined. Returns false if the CMap cannot be had.
bool map_format2(tt_file *tt, int *mapped, entered_set &entered)
{
    pdc_core *core = tt->core;
    fnt_font *font = tt->font;
    const tt_cmap2 &c = *tt->cmap->cmap2;
    static const char *const cps[] = {"cp932", "cp936", "cp950", "cp949"};
    int enc = tt->cmap->encoding;
    // The encoding number picks the code page: 2 gives cp932, 3 cp936, 4 cp950 and 5 cp949. The
    // test also keeps the index below within the array.
    if (tt->cmapstack == nullptr || enc < 2 || enc > 5)
        return false;
    const char *name = kiv_fnt_codepage_to_cmapname(cps[enc - 2], 0);
    int h = kiv_fnt_load_cmap(tt->cmapstack, name, cmap_code2cid);
    if (h < 0)
        return false;
    const fnt_cmap *cmap = kiv_fnt_get_cmap(tt->cmapstack, h);
    auto one = [&](int code, int nbytes, int k, int j) {
        const tt_subheader &s = c.subHeaders[size_t(k)];
        int64_t index = int64_t(s.idindex) + j;
        if (index < 0 || size_t(index) >= c.glyphIdArray.size())
            return;
        int g = c.glyphIdArray[size_t(index)];
        if (g == 0)
            return;
        g = (g + s.idDelta) & 0xFFFF;
        if (g >= font->numglyphs)
            return;
        // The code is laid out high byte first, so 0x889F becomes 88 9F. A one-byte code sits in
        // the second byte, which is why the lookup starts at bytes + 1 for it.
        uint8_t bytes[2] = {uint8_t(code >> 8), uint8_t(code)};
        int pos = 0;
        int cid = kiv_fnt_get_cmap_cid(tt->cmapstack, cmap, nbytes == 1 ? bytes + 1 : bytes, &pos,
                                       nbytes);
        if (cid < 0)
            return;
        int u = kiv_fnt_get_cmap_utf32(core, cmap, cid);
        if (u > 0) {
            tt_set_mapping(font, g, u, mapped);
            entered.add(font, u, g, 0);
        }
    };
    for (int b = 0; b < 256; ++b) {
        int k = c.subHeaderKeys[b];
        // Key 0 marks a byte that is a complete code by itself and is looked up through subheader
        // 0. Any other key makes the byte the first of two, and the subheader gives the range of
        // second bytes, cut at 255.
        if (k == 0) {
            one(b, 1, 0, b);
        } else {
            const tt_subheader &s = c.subHeaders[size_t(k)];
            for (int j = 0; j < s.entryCount && s.firstCode + j < 256; ++j)
                one(b * 256 + s.firstCode + j, 2, k, j);
        }
    }
    return true;
}

} // namespace

int tt_prepare_font_mappings(tt_file *tt)
{
    pdc_core *core = tt->core;
    fnt_font *font = tt->font;
    // A count already in the record is kept. It bounds the glyph indexes used below, and the clamp
    // keeps glyph ids within 16 bits.
    if (font->numglyphs == 0)
        font->numglyphs = tt->numglyphs;
    font->numglyphs = std::clamp(font->numglyphs, 0, 65536);
    kiv_pdc_logg_cond(core, 3, trc_font, "\n\t\tNumber of GIDs: %3d\n", font->numglyphs);
    font->isglyphlet = tt->sing != nullptr;
    font->issymbolic = tt->symbolic;
    kiv_fnt_alloc_arrays(font, FNT_GID2UNI | FNT_UNI2GID | FNT_UNIRANGE);
    bool newcid2gid = false;
    if (font->hascidmap) {
        kiv_fnt_alloc_arrays(font, FNT_GID2CID);
        // Remembers that the CID table is new and has to be filled from the CFF glyph table
        // further down. If the record already had a CID count, its existing cid2gid table is used
        // instead.
        if (font->numcids == 0 && tt->cff != nullptr) {
            font->numcids = tt->cff->glyphtab_size;
            kiv_fnt_alloc_arrays(font, FNT_CID2GID);
            newcid2gid = true;
            kiv_pdc_logg_cond(core, 3, trc_font, "\t\tNumber of CIDs: %3d\n", font->numcids);
        }
    }
    if (font->isglyphlet && font->gid2name == nullptr) {
        kiv_fnt_alloc_arrays(font, FNT_GID2NAME);
        font->allocmask |= FNT_OWN_GIDNAMES;
    }
    if (font->gid2name != nullptr)
        kiv_fnt_set__notdef(font);
    if (font->isglyphlet) {
        int main = tt->sing->mainGID;
        const char *base = tt->sing->baseGlyphName;
        // a byte string from the file, copied by its length (it may begin like a UTF-16
        // byte-order mark)
        if (main < font->numglyphs && font->gid2name[main] == nullptr && base[0] != 0 &&
            (font->allocmask & FNT_OWN_GIDNAMES))
            font->gid2name[main] = kiv_pdc_strdup2(core, base, std::strlen(base));
        font->maingid = tt->sing->mainGID;
    }
    if (tt->symbolic && tt->os2 != nullptr) {
        // Symbol fonts often place their characters in a private-use block, and the high byte of
        // the first character tells which. A first index of 0xF020 gives 0xF000, so the built-in
        // encoding later looks up code 0x41 as U+F041.
        tt->uvoffset = uint16_t(tt->os2->usFirstCharIndex & 0xFF00);
        kiv_pdc_logg_cond(core, 3, trc_font, "\t\t\tuvoffset: U+%04X\n", tt->uvoffset);
    }

    int mapped = 0;
    // Shared by the cmap pass and the name pass, so a value that the cmap has given to a glyph is
    // not handed to another glyph by its name.
    entered_set entered;
    if (tt->cmap != nullptr) {
        kiv_pdc_logg_cond(core, 3, trc_font,
                          "\t\tGID <-> Unicode mapping by means of current cmap:\n");
        // One subtable is used, in the order format 12, then 4 or 0/6, then 2. Format 12 goes
        // first since it can also hold values above U+FFFF.
        if (tt->cmap->cmap12 != nullptr) {
            map_format12(tt, &mapped, entered);
        } else if (tt->cmap->cmap4 != nullptr || tt->cmap->cmap0_6 != nullptr) {
            map_bmp(tt, &mapped, entered);
        } else if (tt->cmap->cmap2 != nullptr) {
            if (!map_format2(tt, &mapped, entered))
                return 0;
        }
        kiv_pdc_logg_cond(core, 3, trc_font,
                          "\t\t\t%d of %d glyphs mapped to Unicode by means of cmap\n", mapped,
                          font->numglyphs);
    }

    kiv_pdc_logg_cond(core, 3, trc_font,
                      "\n\t\tGID <-> Unicode mapping by means of glyph names and free PUA "
                      "values:\n");
    // This points to the live array, so the tests after kiv_fnt_map_gid see the new value, while
    // cur keeps the old one.
    int *gid2uni = kiv_fnt_mutable_gid2uni(font);
    // Starts at 1 because glyph 0 is .notdef. A name gives a value to a glyph without one, or a
    // real value to a glyph that has only a private-use one: U+F041 from the cmap gives way to
    // U+0041 from the name.
    for (int g = 1; g < font->numglyphs; ++g) {
        const int cur = gid2uni[g];
        const char *name = font->gid2name != nullptr ? font->gid2name[g] : nullptr;
        if (name != nullptr && *name != 0) {
            int v = kiv_fnt_analyze_font_glyphname(font, name, 0x107, font->glyphmappings,
                                                   font->nglyphmappings);
            bool take = false;
            if (v >= 1 && cur == 0)
                take = true;
            else if (v != 0 && v <= 0xEFFFF && !(v >= FNT_PUA_FIRST && v <= FNT_PUA_LAST) &&
                     cur != 0 && kiv_fnt_is_pua(cur))
                take = true; // a real value from the name replaces a private-use one
            if (take && v != cur) {
                if (cur == 0)
                    ++mapped;
                kiv_fnt_map_gid(font, g, v);
                entered.add(font, v, g, 1);
            }
        }
        // Glyphs without a value get a free private-use one so that they can still be addressed by
        // Unicode. CID fonts are left to the loop further down, which does this only for glyphs
        // that have a CID. A result of 0 means that no value was available.
        if (gid2uni[g] == 0 && !font->hascidmap) {
            int pua = kiv_fnt_get_nextpua(font);
            if (pua != 0) {
                kiv_fnt_map_gid(font, g, pua);
                entered.add(font, pua, g, 1);
            }
        }
        kiv_fnt_set_puabit(font, gid2uni[g]);
    }

    kiv_fnt_prepare_unicodetab(font);

    if (font->hascidmap && font->numcids >= 1) {
        const tt_tab_CFF_ *cff = tt->cff;
        for (int c = 0; c < font->numcids; ++c) {
            int g;
            if (newcid2gid) {
                // A CID beyond the glyph table gets glyph 0, which counts as "no glyph" and is
                // skipped below.
                g = size_t(c) < cff->glyphtab.size() ? cff->glyphtab[size_t(c)] : 0;
                font->cid2gid[c] = uint16_t(g);
            } else {
                g = font->cid2gid[c];
            }
            if (g == 0)
                continue;
            // An entry pointing past the last glyph is reset to 0, so later users of cid2gid do
            // not get an invalid glyph id.
            if (g >= font->numglyphs) {
                font->cid2gid[c] = 0;
                continue;
            }
            // If several CIDs share a glyph, the highest one remains, because the loop runs upward
            // and overwrites.
            font->gid2cid[g] = uint16_t(c);
            if (gid2uni[g] == 0) {
                int pua = kiv_fnt_get_nextpua(font);
                if (pua != 0) {
                    kiv_fnt_map_gid(font, g, pua);
                    ++mapped;
                }
            }
        }
    } else if (!font->hascidmap) {
        // Without a CID map the glyph count serves as the CID count.
        font->numcids = font->numglyphs;
    }
    kiv_pdc_logg_cond(core, 3, trc_font,
                      "\t\t\t%d of %d glyphs mapped to Unicode\n\t\t\t%d glyphs mapped to "
                      "non-PUA value\n",
                      mapped, font->numglyphs, font->numrealuni);
    return 1;
}

// ---- font values ------------------------------------------------------------------------------

void kiv_fnt_set_tt_fontvalues(tt_file *tt)
{
    // Fills the metrics in thousandths of the em from the tables that were found; values whose
    // table is absent stay as they were. The bounding box comes from CFF data. For the angle,
    // pitch and underline the post table takes precedence, and CFF is used only without it.
    fnt_font *font = tt->font;
    fnt_metrics &m = font->metrics;
    kiv_pdc_logg_cond(tt->core, 3, trc_font, "\tUnits per EM: %d\n", tt->unitsperem);
    if (tt->cff != nullptr) {
        m.llx = scaled(tt, tt->cff->fontbbox[0]);
        m.lly = scaled(tt, tt->cff->fontbbox[1]);
        m.urx = scaled(tt, tt->cff->fontbbox[2]);
        m.ury = scaled(tt, tt->cff->fontbbox[3]);
    }
    if (tt->post != nullptr) {
        m.italicangle = tt->post->italicAngle;
        m.isfixedpitch = tt->post->isFixedPitch != 0;
        m.underlinepos = scaled(tt, tt->post->underlinePosition);
        m.underlinethick = scaled(tt, tt->post->underlineThickness);
    } else if (tt->cff != nullptr) {
        m.italicangle = tt->cff->italicangle;
        m.isfixedpitch = tt->cff->isfixedpitch;
        m.underlinepos = scaled(tt, tt->cff->underlinepos);
        m.underlinethick = scaled(tt, tt->cff->underlinethick);
    }
    if (tt->os2 != nullptr) {
        const tt_tab_OS_2 &o = *tt->os2;
        m.defwidth = wdpercentage_width(o.usWidthClass);
        font->weight = kiv_fnt_check_weight(o.usWeightClass);
        m.ascender = scaled(tt, o.sTypoAscender);
        m.descender = scaled(tt, o.sTypoDescender);
        // -32768 marks a height the OS/2 table does not supply; the metric then keeps its earlier
        // value instead of a scaled marker.
        if (o.sCapHeight != -32768)
            m.capheight = scaled(tt, o.sCapHeight);
        if (o.sxHeight != -32768)
            m.xheight = scaled(tt, o.sxHeight);
        font->linegap = scaled(tt, o.sTypoLineGap);
    }
}

// ---- built-in encoding ------------------------------------------------------------------------

int kiv_fnt_create_builtin_encoding(tt_file *tt)
{
    fnt_font *font = tt->font;
    // Returns the number of codes that got a glyph, or 0 at once for an invalid encoding. An
    // encoding other than the built-in one is handed to kiv_fnt_create_encoding, whose result is
    // returned.
    if (tt->encoding == pdc_invalidenc)
        return 0;
    kiv_fnt_alloc_arrays(font, FNT_CODE2UNI | FNT_CODE2NAME);
    font->allocmask |= FNT_OWN_CODENAMES;
    if (tt->encoding != pdc_builtin) {
        font->encoding = tt->encoding;
        return kiv_fnt_create_encoding(font);
    }
    font->encoding = pdc_builtin;
    kiv_pdc_logg_cond(tt->core, 3, trc_font, "\n\t\t%s: Font builtin encoding:\n",
                      tt->fontname != nullptr ? tt->fontname : "");
    const tt_cmap0_6 *mac = tt->cmap != nullptr ? tt->cmap->cmap0_6.get() : nullptr;
    int filled = 0;
    for (int code = 0; code < 256; ++code) {
        int gid = 0;
        // The encoding inside the CFF program wins, then the format 0 or 6 cmap. With neither, a
        // symbolic font is looked up by Unicode at uvoffset + code, and the codes of other fonts
        // stay empty.
        if (tt->cff != nullptr && tt->cff->has_encoding)
            gid = tt->cff->encoding[code];
        else if (mac == nullptr)
            gid = tt->symbolic ? kiv_fnt_unicode2gid(font, tt->uvoffset + code) : 0;
        else if (size_t(code) < mac->glyphIdArray.size())
            gid = mac->glyphIdArray[size_t(code)];
        if (gid == 0 || gid >= font->numglyphs || font->gid2uni == nullptr)
            continue;
        int uv = font->gid2uni[gid];
        font->code2uni[code] = uv;
        if (font->gid2name != nullptr) {
            // The name moves from the glyph table to the code table. Left in both, an owned string
            // would have two owners. Since the code table is marked as owning its names, a name
            // the glyph table had only borrowed is copied.
            font->code2name[code] = font->gid2name[gid];
            font->gid2name[gid] = nullptr;
            // a borrowed name stays borrowed
            if (!(font->allocmask & FNT_OWN_GIDNAMES) && font->code2name[code] != nullptr)
                font->code2name[code] = kiv_pdc_strdup(tt->core, font->code2name[code]);
        }
        // One encoded glyph in U+F000 to U+F0FF, the block symbol fonts use for their byte codes,
        // is enough to mark the font as a symbol font.
        if (uv >= 0xF000 && uv <= 0xF0FF)
            font->issymbolfont = 1;
        ++filled;
    }
    return filled;
}
