// CFF reader: header, INDEXes, Top DICT, strings, ROS, charsets, encodings, Private DICTs and
// the FDArray.
#include "ft_cff.h"

#include "ft_cid.h"
#include "ft_fontprog_tables.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_logging.h"
#include "pc_util.h"

#include <algorithm>
#include <cstring>

namespace
{

// Reads a CFF font program into tt->cff and passes glyph count, names, character collection and
// encoding on to the reader and its font. kiv_tt_read_CFF_() walks the data with a cff_reader:
// header, Name INDEX, Top DICT, strings, then the parts whose offsets the Top DICT gives. The
// order matters: strings must be loaded before ROS and the charset can resolve SIDs, and the
// CharStrings count must be known before charset and encoding are read. A cff_reader moves the
// position kept in the tt_file, so a read starts where the last read or seek() ended.
// tt_parse_dictdata() decodes DICT bytes into entries, which find() searches.
constexpr int CFF_STDSTRINGS = 391;
// Upper bound of the operand list of one operator; tt_parse_dictdata() empties the list when one
// more value arrives.
constexpr int CFF_MAX_OPERANDS = 48;

// Values as tt_parse_dictdata() stores them in entry::op: a one-byte operator as it is, a two-byte
// one as 256 plus its second byte, so ROS (12 30) is 286 and FDArray (12 36) is 292.
enum cff_op {
    op_FullName = 2,
    op_FamilyName = 3,
    op_FontBBox = 5,
    op_charset = 15,
    op_Encoding = 16,
    op_CharStrings = 17,
    op_Private = 18,
    op_Subrs = 19,
    op_isFixedPitch = 257,
    op_ItalicAngle = 258,
    op_UnderlinePosition = 259,
    op_UnderlineThickness = 260,
    op_ROS = 286,
    op_FDArray = 292,
    op_FDSelect = 293,
    op_FontName = 294
};

// Number of SIDs each predefined charset spans.
constexpr int tt_numstrings[3] = {229, 379, 347};
constexpr const char *tt_charset_names[3] = {"ISOAdobe", "Expert", "ExpertSubset"};

// An INDEX: where its data start (relative to the CFF data) and its count + 1 offsets.
struct cff_index {
    uint32_t count = 0;
    uint32_t database = 0; // position of the byte before the first datum (offsets count from 1)
    // Holds count + 1 values, so that item i runs from offsets[i] to offsets[i + 1]; it stays
    // empty when count is 0, and then item() must not be called.
    std::vector<uint32_t> offsets;
    uint32_t end = 0; // position after the INDEX
};

// Positions taken and returned here count from the start of the CFF data, not of the image. The
// cursor is the one of tt, shared with the kiv_tt_get_... calls; item() works on pointers and
// leaves it alone.
struct cff_reader {
    tt_file *tt;
    uint32_t base;   // CFF data start in the image
    uint32_t length; // CFF data length

    void seek(uint64_t pos)
    {
        // The position just behind the last byte is allowed, since an INDEX or a part may end
        // there; a read from it is then stopped by need().
        if (pos > length)
            kiv_tt_error(tt);
        kiv_tt_seek(tt, uint64_t(base) + pos);
    }
    uint32_t tell() const { return kiv_tt_tell(tt) - base; }
    void need(uint64_t n) const
    {
        // Checks against the end of the CFF data, which may lie well before the end of the image,
        // so a damaged length cannot make the reader run into other tables.
        if (uint64_t(tell()) + n > length)
            kiv_tt_error(tt);
    }

    // Offsets are hostile: offSize 1 to 4, the first 1, rising, inside the data.
    cff_index read_index(uint64_t pos)
    {
        cff_index ix;
        seek(pos);
        need(2);
        ix.count = kiv_tt_get_ushort(tt);
        // An empty INDEX is the two count bytes alone, with no offset size and no offsets, so it
        // ends right here.
        if (ix.count == 0) {
            ix.end = tell();
            return ix;
        }
        need(1);
        int offsize = kiv_tt_get_byte(tt);
        if (offsize < 1 || offsize > 4)
            kiv_tt_error(tt);
        // Checked before the resize and the loop: 65535 items with 4-byte offsets would need
        // 262144 bytes, which must be there.
        need(uint64_t(ix.count + 1) * uint64_t(offsize));
        ix.offsets.resize(size_t(ix.count) + 1);
        for (uint32_t &o : ix.offsets)
            o = kiv_tt_get_offset(tt, offsize);
        // Example: an INDEX at 4 with two items and 1-byte offsets 1, 4, 6 has its offsets at 7 to
        // 9, so the position is now 10 and database 9. Item 0 starts at 9 + 1 = 10 with 3 bytes,
        // item 1 at 13 with 2, and end is 9 + 6 = 15.
        ix.database = tell() - 1;
        if (ix.offsets[0] != 1)
            kiv_tt_error(tt);
        // Rising offsets keep the lengths item() computes from going below zero; an equal pair is
        // an empty item.
        for (size_t i = 1; i < ix.offsets.size(); ++i)
            if (ix.offsets[i] < ix.offsets[i - 1])
                kiv_tt_error(tt);
        // The last offset is the largest, so this one test puts the whole of the data inside the
        // CFF range.
        if (uint64_t(ix.database) + ix.offsets.back() > length)
            kiv_tt_error(tt);
        ix.end = ix.database + ix.offsets.back();
        return ix;
    }

    // Needs i < ix.count. The pointer leads straight into the font image: nothing is copied and
    // there is no zero at the end, so the length has to go with it.
    const uint8_t *item(const cff_index &ix, uint32_t i, size_t *len)
    {
        *len = ix.offsets[i + 1] - ix.offsets[i];
        return tt->img_start + base + ix.database + ix.offsets[i];
    }

    std::string item_string(const cff_index &ix, uint32_t i)
    {
        size_t len;
        const uint8_t *p = item(ix, i, &len);
        return std::string(reinterpret_cast<const char *>(p), len);
    }

    // True only for a DICT that ends cleanly after an operator. On false dict still holds the
    // entries decoded up to that point.
    bool parse_dict(const uint8_t *p, size_t len, tt_cff_dict *dict)
    {
        return tt_parse_dictdata(tt->core, p, len, dict) == 1;
    }

    // A Private DICT (size, offset) and the header of its local Subrs INDEX, checked only.
    void read_private(const tt_cff_dict &top)
    {
        // A missing Private entry or one without both operands is no error: a CID-keyed font may
        // have its Private DICTs in the FDArray instead.
        const tt_cff_dict::entry *priv = top.find(op_Private);
        if (priv == nullptr || priv->operands.size() < 2)
            return;
        // Size comes first, offset second. A range that does not fit the data is passed over
        // without an error, while a bad Subrs INDEX below raises one.
        int64_t size = priv->operands[0], off = priv->operands[1];
        if (size <= 0 || off < 0 || uint64_t(off) + uint64_t(size) > length)
            return;
        tt_cff_dict pd;
        parse_dict(tt->img_start + base + off, size_t(size), &pd);
        const tt_cff_dict::entry *subrs = pd.find(op_Subrs);
        // The Subrs offset counts from the start of the Private DICT, not of the CFF data: a
        // Private DICT at 500 with Subrs 40 has its INDEX at 540.
        if (subrs != nullptr && !subrs->operands.empty() && subrs->operands[0] > 0)
            read_index(uint64_t(off) + uint64_t(subrs->operands[0]));
    }
};

// Gives null for a standard SID, for one beyond the String INDEX and for a string that was already
// handed to a glyph. The result still belongs to the record.
const char *custom_string(const tt_tab_CFF_ *cff, int sid)
{
    if (sid < CFF_STDSTRINGS)
        return nullptr;
    // SIDs go on from the standard strings: SID 391 is strings[0], SID 400 is strings[9].
    size_t k = size_t(sid) - CFF_STDSTRINGS;
    if (k >= cff->strings.size())
        return nullptr;
    return cff->strings[k];
}

} // namespace

// The first entry wins when an operator occurs twice. The pointer leads into entries and holds
// only as long as that vector is not changed.
const tt_cff_dict::entry *tt_cff_dict::find(int op) const
{
    for (const entry &e : entries)
        if (e.op == op)
            return &e;
    return nullptr;
}

// Operands come before their operator, so values are collected until an operator byte takes the
// list with it. A null dict runs the same checks without storing anything. A number or operator
// cut off by the end of the data returns 0.
int tt_parse_dictdata(pdc_core *core, const uint8_t *data, size_t length, tt_cff_dict *dict)
{
    std::vector<int32_t> operands;
    size_t i = 0;
    while (i < length) {
        int b0 = data[i++];
        int32_t value;
        if (b0 >= 32 && b0 <= 246) {
            // One byte covers -107 to 107: byte 32 gives -107, byte 139 gives 0, byte 246 gives
            // 107.
            value = b0 - 139;
        } else if (b0 >= 247 && b0 <= 250) {
            if (i >= length)
                return 0;
            // Two bytes continue upwards from 108: 247 0 gives 108 and 250 255 gives 3 * 256 + 255
            // + 108 = 1131.
            value = (b0 - 247) * 256 + data[i++] + 108;
        } else if (b0 >= 251 && b0 <= 254) {
            if (i >= length)
                return 0;
            // The mirror of the form above: 251 0 gives -108 and 254 255 gives -1131.
            value = -(b0 - 251) * 256 - data[i++] - 108;
        } else if (b0 == 28) {
            if (i + 2 > length)
                return 0;
            // The cast through int16_t restores the sign: FF FE is -2, not 65534.
            value = int16_t(data[i] << 8 | data[i + 1]);
            i += 2;
        } else if (b0 == 29) {
            if (i + 4 > length)
                return 0;
            value = int32_t(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 |
                            uint32_t(data[i + 2]) << 8 | data[i + 3]);
            i += 4;
        } else if (b0 == 30) {
            // a real number: nibbles up to the end nibble; it counts as 0
            bool end = false;
            while (i < length && !end) {
                uint8_t b = data[i++];
                // Either half of a byte may hold the end nibble 15; the rest of that byte is
                // padding.
                end = (b >> 4) == 15 || (b & 15) == 15;
            }
            value = 0;
        } else {
            int op = b0;
            if (b0 == 12) {
                if (i >= length)
                    return 0;
                // The second byte is shifted by 256 to keep 12 x apart from the one-byte operator
                // x.
                op = 256 + data[i++];
            }
            if (dict != nullptr)
                dict->entries.push_back({op, operands});
            operands.clear();
            continue;
        }
        // Bounds the list for data without operators. The value that did not fit becomes the first
        // of a new list, so the next operator sees it and what follows it.
        if (int(operands.size()) >= CFF_MAX_OPERANDS) {
            kiv_pdc_logg_cond(core, 5, trc_font, " - too much operands, %d -  ",
                              int(operands.size()) + 1);
            operands.clear();
        }
        operands.push_back(value);
    }
    // Operands still waiting here have no operator: the DICT was cut or is not one. Empty data
    // counts as complete.
    return operands.empty() ? 1 : 0;
}

int kiv_tt_get_tab_CFF_(tt_file *tt)
{
    const tt_dirent *e = kiv_tt_get_tab(tt, "CFF ");
    if (e == nullptr)
        return 1;
    return kiv_tt_read_CFF_(tt, e->offset, e->length);
}

// Frees the strings that were not handed out as glyph names, then the record. Calling it again
// does nothing, as tt->cff is null by then.
void kiv_tt_delete_CFF_(tt_file *tt)
{
    if (tt->cff == nullptr)
        return;
    for (char *s : tt->cff->strings)
        if (s != nullptr)
            kiv_pdc_free(tt->core, s);
    delete tt->cff;
    tt->cff = nullptr;
}

int kiv_tt_read_CFF_(tt_file *tt, uint32_t offset, uint32_t length)
{
    pdc_core *core = tt->core;
    fnt_font *font = tt->font;
    // Added in 64 bits, so that an offset and a length near 4 GB cannot wrap around and pass.
    if (uint64_t(offset) + length > uint64_t(tt->img_end - tt->img_start))
        kiv_tt_error(tt);
    kiv_tt_delete_CFF_(tt);
    // Hung on tt before anything is read: whatever raises an error or returns 0 later leaves the
    // record where kiv_tt_delete_CFF_() finds it.
    tt->cff = new tt_tab_CFF_;
    tt_tab_CFF_ *cff = tt->cff;
    cff->offset = offset;
    cff->length = length;
    cff_reader rd{tt, offset, length};
    kiv_pdc_logg_cond(core, 5, trc_font, "CFF table of length %u <0x%04X>\n", length, offset);

    // header
    rd.seek(0);
    rd.need(4);
    kiv_tt_get_byte(tt);
    kiv_tt_get_byte(tt);
    int hdrsize = kiv_tt_get_byte(tt);
    kiv_tt_get_byte(tt);

    // The third header byte gives the header's size, and the Name INDEX starts there; a longer
    // header is thus skipped correctly.
    cff_index names = rd.read_index(uint64_t(hdrsize));
    // One font program per table is taken; a set of several fonts is refused, a missing name is
    // not.
    if (names.count > 1) {
        kiv_pdc_set_errmsg(core, 7081, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    cff_index topix = rd.read_index(names.end);
    if (topix.count == 0) {
        kiv_pdc_set_errmsg(core, 7083, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    tt_cff_dict top;
    {
        size_t len;
        // Takes the last Top DICT; the index is valid because an empty INDEX was refused above.
        const uint8_t *p = rd.item(topix, topix.count - 1, &len);
        if (!rd.parse_dict(p, len, &top)) {
            kiv_pdc_set_errmsg(core, 7071, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
    }
    // Tested before the optional entries, since without CharStrings there is no glyph count and
    // nothing below can work.
    const tt_cff_dict::entry *cs = top.find(op_CharStrings);
    if (cs == nullptr || cs->operands.empty()) {
        kiv_pdc_set_errmsg(core, 7082, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    // DICT operands have 32 bits and the record's metrics 16, so values are clamped rather than
    // cut: 40000 becomes 32767. A box without exactly four numbers leaves the zeros of the record.
    if (const auto *e = top.find(op_FontBBox); e != nullptr && e->operands.size() == 4)
        for (int i = 0; i < 4; ++i)
            cff->fontbbox[i] = int16_t(std::clamp(e->operands[size_t(i)], -32768, 32767));
    if (const auto *e = top.find(op_ItalicAngle); e != nullptr && !e->operands.empty())
        cff->italicangle = e->operands[0];
    if (const auto *e = top.find(op_isFixedPitch); e != nullptr && !e->operands.empty())
        cff->isfixedpitch = e->operands[0] != 0;
    if (const auto *e = top.find(op_UnderlinePosition); e != nullptr && !e->operands.empty())
        cff->underlinepos = int16_t(std::clamp(e->operands[0], -32768, 32767));
    if (const auto *e = top.find(op_UnderlineThickness); e != nullptr && !e->operands.empty())
        cff->underlinethick = int16_t(std::clamp(e->operands[0], -32768, 32767));

    // String INDEX
    cff_index strix = rd.read_index(topix.end);
    // An INDEX has at most 65535 items, which bounds this allocation.
    cff->strings.reserve(strix.count);
    for (uint32_t i = 0; i < strix.count; ++i) {
        std::string item = rd.item_string(strix, i);
        cff->strings.push_back(kiv_pdc_strdup2(core, item.data(), item.size()));
    }

    // ROS
    const tt_cff_dict::entry *ros = top.find(op_ROS);
    // Registry and Ordering are looked up as custom strings. If the registry is not one, the font
    // is handled as name-keyed; if only the ordering is not, the program is refused.
    if (ros != nullptr && ros->operands.size() >= 2 &&
        custom_string(cff, ros->operands[0]) != nullptr) {
        cff->cidkeyed = true;
        const char *ordering = custom_string(cff, ros->operands[1]);
        if (ordering == nullptr) {
            kiv_pdc_set_errmsg(core, 7085, nullptr, nullptr, nullptr, nullptr);
            return 0;
        }
        tt->charcoll = kiv_fnt_get_charcoll(ordering);
    }

    // Global Subrs: only checked
    rd.read_index(strix.end);

    // CharStrings
    if (cs->operands[0] < 0)
        kiv_tt_error(tt);
    cff->charstrings = uint32_t(cs->operands[0]);
    cff_index chars = rd.read_index(cff->charstrings);
    // Glyph 0 is counted too, so valid glyph ids run from 0 to nglyphs - 1.
    const int nglyphs = int(chars.count);
    tt->numglyphs = nglyphs;
    kiv_pdc_logg_cond(core, 5, trc_font,
                      "   Number of glyphs (CharStrings INDEX): %d\n   In font allocated: %d\n",
                      nglyphs, font->numglyphs);
    const bool named = !cff->cidkeyed;
    // The name array is allocated here only for a font that has no glyph count yet, and the flag
    // records that the font owns the names in it.
    if (named && font->numglyphs == 0) {
        font->numglyphs = nglyphs;
        kiv_fnt_alloc_arrays(font, FNT_GID2NAME);
        font->allocmask |= FNT_OWN_GIDNAMES;
    }
    // Names are written only into an array the font owns, because assign() frees the name it
    // replaces.
    const bool givenames =
        named && font->gid2name != nullptr && (font->allocmask & FNT_OWN_GIDNAMES);

    // charset
    int charset = 0;
    // Without a charset entry the predefined charset 0 applies.
    if (const auto *e = top.find(op_charset); e != nullptr && !e->operands.empty())
        charset = e->operands[0];
    int maxsid = -1;
    // Enters one glyph under its SID or CID and, for a name-keyed font with its own name array,
    // sets the glyph's name. Glyphs beyond the count and ids outside 16 bits are ignored, which
    // lets damaged ranges run out harmlessly.
    auto assign = [&](int g, int s) {
        if (g >= nglyphs || s < 0 || s > 0xFFFF)
            return;
        // The 128 extra slots spare a resize for each new id when ids rise one by one; the surplus
        // is cut after the charset.
        if (size_t(s) >= cff->glyphtab.size())
            cff->glyphtab.resize(size_t(s) + 128, 0);
        cff->glyphtab[size_t(s)] = uint16_t(g);
        maxsid = std::max(maxsid, s);
        if (givenames && g < font->numglyphs) {
            const char *name = nullptr;
            char *owned = nullptr;
            if (s < CFF_STDSTRINGS) {
                name = kiv_pdc_sid2name(s);
                if (name != nullptr)
                    owned = kiv_pdc_strdup(core, name);
            } else if (size_t(s - CFF_STDSTRINGS) < cff->strings.size()) {
                owned = cff->strings[size_t(s - CFF_STDSTRINGS)];
                // The string changes its owner: the glyph's name now frees it, and a cleared slot
                // keeps kiv_tt_delete_CFF_() from freeing it too. A second glyph with the same SID
                // finds null and keeps the name it had.
                cff->strings[size_t(s - CFF_STDSTRINGS)] = nullptr;
            }
            if (owned != nullptr) {
                if (font->gid2name[g] != nullptr)
                    kiv_pdc_free(core, const_cast<char *>(font->gid2name[g]));
                font->gid2name[g] = owned;
            }
        }
        // One CID that differs from its glyph id is enough: CIDs can then no longer be used as
        // glyph ids directly.
        if (cff->cidkeyed && s != g)
            font->hascidmap = 1;
    };
    if (charset >= 0 && charset <= 2) {
        kiv_pdc_logg_cond(core, 5, trc_font, "charsetID: %d (%s)\n", charset,
                          tt_charset_names[charset]);
        // For a CID-keyed font the predefined charsets assign nothing, so its glyphtab stays
        // empty.
        if (!cff->cidkeyed) {
            for (int g = 0; g < nglyphs; ++g) {
                int s;
                // ISOAdobe maps glyph g to SID g up to 228; the other two take their SIDs from
                // tables of 166 and 87 glyphs. Glyphs past the end get no name.
                if (charset == 0)
                    s = g < tt_numstrings[0] ? g : -1;
                else if (charset == 1)
                    s = g < 166 ? tt_expert_gid2sid[g] : -1;
                else
                    s = g < 87 ? tt_expertsubset_gid2sid[g] : -1;
                if (s >= 0)
                    assign(g, s);
            }
        }
        maxsid = -1; // a predefined charset leaves the size at 0
    } else {
        // A negative offset turns into a huge unsigned one and is refused by seek().
        rd.seek(uint64_t(charset));
        rd.need(1);
        int format = kiv_tt_get_byte(tt);
        if (format == 0) {
            // Starts at 1 because the charset data leave out glyph 0.
            for (int g = 1; g < nglyphs; ++g) {
                rd.need(2);
                assign(g, kiv_tt_get_ushort(tt));
            }
        } else if (format == 1 || format == 2) {
            int g = 1;
            // A range gives a first id and the number of ids that follow it: first 34 with nleft 2
            // names three glyphs, 34, 35 and 36. At least one glyph is used up per range, so the
            // loop ends.
            while (g < nglyphs) {
                rd.need(format == 1 ? 3 : 4);
                int first = kiv_tt_get_ushort(tt);
                int nleft = format == 1 ? kiv_tt_get_byte(tt) : kiv_tt_get_ushort(tt);
                for (int j = 0; j <= nleft && g < nglyphs; ++j, ++g)
                    assign(g, first + j);
            }
        }
    }
    // With 36 as the largest id the size is 37, so a valid index is always below it.
    cff->glyphtab_size = maxsid + 1;
    if (cff->glyphtab.size() > size_t(cff->glyphtab_size) && cff->glyphtab_size > 0)
        cff->glyphtab.resize(size_t(cff->glyphtab_size));

    rd.read_private(top);

    // Encoding (name-keyed fonts only)
    if (!cff->cidkeyed) {
        int enc = 0;
        if (const auto *e = top.find(op_Encoding); e != nullptr && !e->operands.empty())
            enc = e->operands[0];
        if (enc == 0 || enc == 1) {
            tt->encoding = enc == 0 ? pdc_stdenc : pdc_macexpert;
            kiv_pdc_logg_cond(core, 5, trc_font, "encodingID: %d (%s)\n", enc,
                              enc == 0 ? "StandardEncoding" : "ExpertEncoding");
        } else if (enc > 1) {
            tt->encoding = pdc_builtin;
            cff->has_encoding = true;
            rd.seek(uint64_t(enc));
            rd.need(1);
            int format = kiv_tt_get_byte(tt);
            // The low seven bits are the format, the top bit announces a supplement after the main
            // part.
            if ((format & 0x7F) == 0) {
                rd.need(1);
                int ncodes = kiv_tt_get_byte(tt);
                rd.need(uint64_t(ncodes));
                for (int g = 1; g <= ncodes; ++g) {
                    int code = kiv_tt_get_byte(tt);
                    // The code is read before this test, so that surplus codes still move the
                    // position on to the supplement.
                    if (g < nglyphs)
                        cff->encoding[code] = uint16_t(g);
                }
            } else if ((format & 0x7F) == 1) {
                rd.need(1);
                int nranges = kiv_tt_get_byte(tt);
                int g = 1;
                for (int r = 0; r < nranges; ++r) {
                    rd.need(2);
                    int first = kiv_tt_get_byte(tt);
                    int nleft = kiv_tt_get_byte(tt);
                    // First 65 with nleft 25 gives codes 65 to 90 the next 26 glyphs. The glyph id
                    // also advances for codes above 255, which keeps the following ranges in step.
                    for (int j = 0; j <= nleft; ++j, ++g)
                        if (g < nglyphs && first + j < 256)
                            cff->encoding[first + j] = uint16_t(g);
                }
            }
            if (format & 0x80) {
                rd.need(1);
                int nsups = kiv_tt_get_byte(tt);
                for (int i = 0; i < nsups; ++i) {
                    rd.need(3);
                    int code = kiv_tt_get_byte(tt);
                    int sid = kiv_tt_get_ushort(tt);
                    // A supplement names its glyph by SID, so the charset must have filled
                    // glyphtab before the encoding is read.
                    if (sid < cff->glyphtab_size)
                        cff->encoding[code] = cff->glyphtab[size_t(sid)];
                    else
                        kiv_pdc_logg_cond(core, 5, trc_font,
                                          "      Code: %d -> SID: %d (*** WRONG ***, > %d)\n", code,
                                          sid, cff->glyphtab_size);
                }
            }
        }
    }

    // FDArray: every Font DICT and its Private DICT, checked only
    if (const auto *e = top.find(op_FDArray);
        e != nullptr && !e->operands.empty() && e->operands[0] > 0) {
        kiv_pdc_logg_cond(core, 5, trc_font, "Font DICT INDEX at offset (%d) 0x%04X\n",
                          e->operands[0], e->operands[0]);
        cff_index fds = rd.read_index(uint64_t(e->operands[0]));
        for (uint32_t i = 0; i < fds.count; ++i) {
            size_t len;
            const uint8_t *p = rd.item(fds, i, &len);
            // A new dict for each font, as find() would otherwise return the entries of the one
            // before.
            tt_cff_dict fd;
            rd.parse_dict(p, len, &fd);
            rd.read_private(fd);
        }
    }
    return 1;
}
