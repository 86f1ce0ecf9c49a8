// sfnt tables: signature test, directory, maxp, head, SING, cmap, post, OS/2 and name.
#include "ft_sfnt.h"

#include "ft_cff.h"
#include "ft_fontprog_tables.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_util.h"

#include <algorithm>
#include <cstring>

namespace
{

// Four signature bytes, the kind name used in log lines and the kind number the signature test
// returns. The fifth byte lets a four-letter literal with its terminator initialise the array;
// only the first four are compared.
struct signature {
    const char bytes[5];
    const char *name;
    int kind;
};

// The binary signature 0, 1, 0, 0 and the tag "true" share one kind, so callers that go by the
// kind treat both alike. Only the log text differs.
constexpr signature tt_signatures[] = {
    {{0, 1, 0, 0}, "TrueType", TT_KIND_TRUETYPE},
    {"OTTO", "OpenType", TT_KIND_OPENTYPE},
    {"wOFF", "WOFF", TT_KIND_WOFF},
    {"true", "Apple TrueType", TT_KIND_TRUETYPE},
    {"ttcf", "TrueType Collection", TT_KIND_COLLECTION},
};

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p)
{
    // The two upper bytes are widened before the shift: a byte of 0x80 or more shifted left by 24
    // as a plain int would not fit the sign range. The two lower shifts fit an int anyway.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3];
}

// Windows cmap encoding id to character collection.
int cmapenc2charcoll(int enc)
{
    // read_cmap2 passes the encoding id of the chosen format 2 table, which cmap_priority limits
    // to 2 to 5. The numbering differs from the code-page bits, where Korean comes before
    // traditional Chinese.
    switch (enc) {
    case 2:
        return cc_japanese;
    case 3:
        return cc_simplified_chinese;
    case 4:
        return cc_traditional_chinese;
    case 5:
        return cc_korean;
    default:
        return cc_none;
    }
}

// Code-page bits 17 to 20 to collections.
constexpr int tt_cpflag2charcoll[4] = {cc_japanese, cc_simplified_chinese, cc_korean,
                                       cc_traditional_chinese};

// Checks that n more bytes are there before anything is allocated for them.
void need(tt_file *tt, uint64_t n)
{
    // The count is 64 bits wide so that products such as 65535 records of 12 bytes, or a 32-bit
    // group count times 12, reach the comparison without wrapping.
    if (n > kiv_tt_remaining(tt))
        kiv_tt_error(tt);
}

} // namespace

// Indexed by code-page bit: 0 to 31 are the bits of the first range word, 32 to 63 those of the
// second. Bit 17 gives 932 and bit 63 gives 437. A zero marks a bit without a code page, which
// kiv_fnt_get_font_codepages passes over.
const uint16_t tt_cpflag2cp[64] = {
    1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 0,   0,   0,   0,   0,   0,   0,
    874,  932,  936,  949,  950,  1361, 0,    0,    0,    0,   0,   0,   0,   0,   0,   0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,   0,   0,   0,   0,   0,   0,
    869,  866,  865,  864,  863,  862,  861,  860,  857,  855, 852, 775, 737, 708, 850, 437};

tt_file::~tt_file()
{
    // Names that kiv_tt_get_tab_post handed to the font left a null behind, so only the names
    // still owned here are freed. The core must still exist at this point.
    for (char *&n : postnames)
        if (n != nullptr)
            kiv_pdc_free(core, n);
    if (fullname != nullptr)
        kiv_pdc_free(core, fullname);
    kiv_tt_delete_CFF_(this);
}

// ---- byte level -------------------------------------------------------------------------------

void kiv_tt_error(tt_file *tt)
{
    // Message 7073 carries the file name, 7071 is used when there is none. Neither way returns,
    // and the readers rely on it: the lines after a failed check assume that the check held.
    if (tt->filename != nullptr)
        kiv_pdc_error(tt->core, 7073, tt->filename, nullptr, nullptr, nullptr);
    else
        kiv_pdc_error(tt->core, 7071, nullptr, nullptr, nullptr, nullptr);
    // the raise returns only while another error is pending: leave all the same
    throw pdc_exception{};
}

void kiv_tt_seek(tt_file *tt, uint64_t offset)
{
    // An offset equal to the image size is accepted and puts the position at the end, where the
    // next read of a byte raises. The 64-bit parameter lets callers add a table start and a 32-bit
    // offset without wrapping.
    if (offset > uint64_t(tt->img_end - tt->img_start))
        kiv_tt_error(tt);
    tt->img_pos = tt->img_start + offset;
}

size_t kiv_tt_remaining(const tt_file *tt) { return size_t(tt->img_end - tt->img_pos); }

void kiv_tt_read(tt_file *tt, void *buffer, size_t count)
{
    // The count is compared with what is left instead of adding it to the position first, so no
    // pointer beyond the image end is ever formed.
    if (count > kiv_tt_remaining(tt))
        kiv_tt_error(tt);
    // A zero count is legal, as for an empty name. It skips the copy because memcpy requires valid
    // pointers even for no bytes.
    if (count > 0)
        std::memcpy(buffer, tt->img_pos, count);
    tt->img_pos += count;
}

void kiv_tt_skip(tt_file *tt, size_t count)
{
    if (count > kiv_tt_remaining(tt))
        kiv_tt_error(tt);
    tt->img_pos += count;
}

uint32_t kiv_tt_tell(const tt_file *tt) { return uint32_t(tt->img_pos - tt->img_start); }

uint8_t kiv_tt_get_byte(tt_file *tt)
{
    need(tt, 1);
    return *tt->img_pos++;
}

uint16_t kiv_tt_get_ushort(tt_file *tt)
{
    need(tt, 2);
    uint16_t v = be16(tt->img_pos);
    tt->img_pos += 2;
    return v;
}

// The same 16 bits taken as two's complement: 0xFFFF becomes -1.
int16_t kiv_tt_get_short(tt_file *tt) { return int16_t(kiv_tt_get_ushort(tt)); }

uint32_t kiv_tt_get_ulong3(tt_file *tt)
{
    need(tt, 3);
    const uint8_t *p = tt->img_pos;
    tt->img_pos += 3;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

uint32_t kiv_tt_get_ulong(tt_file *tt)
{
    need(tt, 4);
    uint32_t v = be32(tt->img_pos);
    tt->img_pos += 4;
    return v;
}

int32_t kiv_tt_get_long(tt_file *tt) { return int32_t(kiv_tt_get_ulong(tt)); }

uint32_t kiv_tt_get_offset(tt_file *tt, int size)
{
    // Sizes 1 to 4 read that many bytes, most significant first, and advance by them. Any other
    // size gives 0 and leaves the position where it was.
    switch (size) {
    case 1:
        return kiv_tt_get_byte(tt);
    case 2:
        return kiv_tt_get_ushort(tt);
    case 3:
        return kiv_tt_get_ulong3(tt);
    case 4:
        return kiv_tt_get_ulong(tt);
    default:
        return 0;
    }
}

// ---- signature and directory ------------------------------------------------------------------

int kiv_fnt_test_tt_font(pdc_core *core, pdc_file *file, uint8_t *header, size_t headerlen,
                         uint32_t *fontcount, int required)
{
    const signature *sig = nullptr;
    // The header must hold at least 4 bytes here, 12 once a collection signature matches, and room
    // for 44 when a WOFF file is passed in.
    for (const signature &s : tt_signatures)
        if (std::memcmp(header, s.bytes, 4) == 0) {
            sig = &s;
            break;
        }
    // Without required, -1 tells the caller that the data is some other format, while 0 means that
    // the signature fitted but the header was refused with message 7063. With required both come
    // out as 0, and only the latter has set a message.
    const int nomatch = required ? 0 : -1;
    if (sig == nullptr)
        return nomatch;
    if (sig->kind == TT_KIND_COLLECTION) {
        uint32_t version = be32(header + 4);
        // Collection versions 1.0 and 2.0 are accepted. Both keep the number of fonts at byte 8,
        // and it is handed out as read, without an upper limit.
        if (version != 0x00010000 && version != 0x00020000)
            return nomatch;
        uint32_t n = be32(header + 8);
        if (fontcount != nullptr)
            *fontcount = n;
        kiv_pdc_logg_cond(core, 1, trc_font, "\t%s font with %u single fonts detected\n", sig->name,
                          n);
        return sig->kind;
    }
    int numtables;
    if (sig->kind == TT_KIND_WOFF) {
        // With no file to read on from, the whole 44-byte WOFF header must already be in memory.
        // kiv_fnt_read_offset_tab passes 12 bytes and no file, so a WOFF image ends here with
        // message 7063.
        if (file == nullptr && headerlen < 44) {
            kiv_pdc_set_errmsg(core, 7063, "0", nullptr, nullptr, nullptr);
            return 0;
        }
        // The file must stand just behind the 12 bytes already in the header: 12 + 32 gives the 44
        // bytes of a WOFF header. The table count is at byte 12 there, at byte 4 in a plain sfnt.
        if (file != nullptr && kiv_pdc_fread(header + 12, 1, 32, file) != 32)
            return nomatch;
        numtables = be16(header + 12);
    } else {
        numtables = be16(header + 4);
    }
    // A directory needs at least one table, and 64 is the most this code takes. The refused number
    // goes into the message.
    if (numtables < 1 || numtables > 64) {
        kiv_pdc_set_errmsg(core, 7063, kiv_pdc_errprintf(core, "%d", numtables), nullptr, nullptr,
                           nullptr);
        return 0;
    }
    if (fontcount == nullptr || sig->kind == TT_KIND_WOFF)
        kiv_pdc_logg_cond(core, 1, trc_font, "\t%s font with %d tables detected\n", sig->name,
                          numtables);
    return sig->kind;
}

int kiv_fnt_read_offset_tab(tt_file *tt)
{
    uint8_t header[44] = {};
    // Only the directory is looked up at tt->offset. The table offsets in it count from the image
    // start, as in a collection whose fonts share one file, so kiv_tt_get_tab does not add
    // tt->offset again.
    kiv_tt_seek(tt, tt->offset);
    kiv_tt_read(tt, header, 12);
    int kind = kiv_fnt_test_tt_font(tt->core, nullptr, header, 12, nullptr, 1);
    if (kind != TT_KIND_TRUETYPE && kind != TT_KIND_OPENTYPE) {
        // Message 7063 from the signature test names the bad table count and is kept. All other
        // refusals, a collection among them, get the general message 7062.
        if (kind != 0 || kiv_pdc_get_errnum(tt->core) != 7063)
            kiv_pdc_set_errmsg(tt->core, 7062, tt->filename != nullptr ? tt->filename : "", nullptr,
                               nullptr, nullptr);
        return 0;
    }
    tt->font->filetype = kind == TT_KIND_OPENTYPE ? "OTF" : "TTF";
    tt->numtables = be16(header + 4);
    // Each directory entry takes 16 bytes: a four-byte tag and three 32-bit numbers. The check
    // comes before the resize so that a short image raises without allocating.
    need(tt, uint64_t(tt->numtables) * 16);
    tt->tabdir.resize(size_t(tt->numtables));
    const bool logg = kiv_pdc_logg_is_enabled(tt->core, 3, trc_font);
    for (int i = 0; i < tt->numtables; ++i) {
        tt_dirent &e = tt->tabdir[size_t(i)];
        kiv_tt_read(tt, e.tag, 4);
        // The tag is closed with a zero byte for the log format; lookups compare just its four
        // bytes.
        e.tag[4] = 0;
        e.checksum = kiv_tt_get_ulong(tt);
        e.offset = kiv_tt_get_ulong(tt);
        e.length = kiv_tt_get_ulong(tt);
        if (logg)
            kiv_pdc_logg(tt->core, "\t\ttable %2d: \"%s\", offset: 0x%06X, length: %u\n", i + 1,
                         e.tag, e.offset, e.length);
    }
    // A "bhed" table is the header of a bitmap-only font, which has no outlines to work with. The
    // check needs the complete directory, hence its place after the loop.
    if (kiv_tt_tag2idx(tt, "bhed") != -1) {
        kiv_pdc_set_errmsg(tt->core, 7060, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return 1;
}

int kiv_tt_tag2idx(const tt_file *tt, const char *tag)
{
    // With duplicate tags the first entry wins. The tag passed in must have four characters,
    // padded with blanks if the table's name is shorter.
    for (size_t i = 0; i < tt->tabdir.size(); ++i)
        if (std::memcmp(tt->tabdir[i].tag, tag, 4) == 0)
            return int(i);
    return -1;
}

const tt_dirent *kiv_tt_get_tab(tt_file *tt, const char *tag)
{
    // On success the read position is at the first byte of the table, which the table readers
    // depend on. A missing table gives null and is left to the caller, but a table reaching past
    // the image end raises. The result points into tabdir and is valid as long as that vector is
    // not resized.
    int idx = kiv_tt_tag2idx(tt, tag);
    kiv_pdc_logg_cond(tt->core, 2, trc_font, "\tReading table \"%s\"%s", tag,
                      idx == -1 ? " - not available!\n" : "\n");
    if (idx == -1)
        return nullptr;
    const tt_dirent &e = tt->tabdir[size_t(idx)];
    // 64-bit sum: offset + length must not wrap
    if (uint64_t(e.offset) + e.length > uint64_t(tt->img_end - tt->img_start))
        kiv_tt_error(tt);
    kiv_tt_seek(tt, e.offset);
    return &e;
}

// ---- maxp, head, SING -------------------------------------------------------------------------

void kiv_tt_get_tab_maxp(tt_file *tt)
{
    if (kiv_tt_get_tab(tt, "maxp") == nullptr)
        return;
    // The table is built in a local object and moved into tt only when complete. If a read raises
    // half way, tt->maxp keeps its former state; the SING, cmap, post and OS/2 readers work the
    // same way.
    auto m = std::make_unique<tt_tab_maxp>();
    m->version = kiv_tt_get_ulong(tt);
    m->numGlyphs = kiv_tt_get_ushort(tt);
    // version 0.5 (CFF outlines) ends here
    if (m->version >= 0x00010000) {
        // The order of this list is the order of the fields in the file, since the loop below
        // reads one value after the other into it.
        uint16_t *fields[] = {&m->maxPoints,
                              &m->maxContours,
                              &m->maxCompositePoints,
                              &m->maxCompositeContours,
                              &m->maxZones,
                              &m->maxTwilightPoints,
                              &m->maxStorage,
                              &m->maxFunctionDefs,
                              &m->maxInstructionDefs,
                              &m->maxStackElements,
                              &m->maxSizeOfInstructions,
                              &m->maxComponentElements,
                              &m->maxComponentDepth};
        for (uint16_t *f : fields)
            *f = kiv_tt_get_ushort(tt);
    }
    // This count may still grow: kiv_tt_get_tab_post raises it when its own table claims more
    // glyphs.
    tt->numglyphs = m->numGlyphs;
    kiv_pdc_logg_cond(tt->core, 5, trc_font, "\t\tNumber of glyphs (maxp table): %d\n",
                      tt->numglyphs);
    tt->maxp = std::move(m);
}

void kiv_tt_get_tab_head(tt_file *tt)
{
    const tt_dirent *e = kiv_tt_get_tab(tt, "head");
    // unitsPerEm occupies bytes 18 and 19, so a table shorter than 20 bytes does not contain it
    // and the default stays.
    if (e == nullptr || e->length < 20)
        return;
    kiv_tt_skip(tt, 18);
    uint16_t upm = kiv_tt_get_ushort(tt);
    // the font-file format allows 16 to 16384; anything else keeps the default
    if (upm >= 16 && upm <= 16384)
        tt->unitsperem = upm;
}

void kiv_tt_get_tab_SING(tt_file *tt)
{
    if (kiv_tt_get_tab(tt, "SING") == nullptr)
        return;
    auto s = std::make_unique<tt_tab_SING>();
    s->tableVersionMajor = kiv_tt_get_ushort(tt);
    s->tableVersionMinor = kiv_tt_get_ushort(tt);
    s->glyphletVersion = kiv_tt_get_ushort(tt);
    s->embeddingInfo = kiv_tt_get_ushort(tt);
    s->mainGID = kiv_tt_get_ushort(tt);
    s->unitsPerEm = kiv_tt_get_ushort(tt);
    s->vertAdvance = kiv_tt_get_short(tt);
    s->vertOrigin = kiv_tt_get_short(tt);
    kiv_tt_read(tt, s->uniqueName, sizeof s->uniqueName);
    kiv_tt_read(tt, s->METAMD5, sizeof s->METAMD5);
    s->nameLength = kiv_tt_get_byte(tt);
    // The length byte can say up to 255, but the name is cut to 127 bytes, so its closing zero is
    // written at index 127 at the latest.
    size_t n = std::min<size_t>(s->nameLength, 127);
    kiv_tt_read(tt, s->baseGlyphName, n);
    s->baseGlyphName[n] = 0;

    // uniqueName need not end in a zero byte; it is a byte string copied by its length, also
    // when it begins like a UTF-16 byte-order mark
    char unique[sizeof s->uniqueName + 1] = {};
    std::memcpy(unique, s->uniqueName, sizeof s->uniqueName);
    // An earlier full name belongs to tt and is freed before the pointer is replaced, otherwise it
    // would be lost.
    if (tt->fullname != nullptr)
        kiv_pdc_free(tt->core, tt->fullname);
    tt->fullname = kiv_pdc_strdup2(tt->core, unique, std::strlen(unique));
    // The same range as for the head table applies. Whichever of the two tables is read last with
    // a valid value decides.
    if (s->unitsPerEm >= 16 && s->unitsPerEm <= 16384)
        tt->unitsperem = s->unitsPerEm;
    kiv_pdc_logg_cond(tt->core, 2, trc_font,
                      "\tCEF font for glyphlet \"%s\"\n\t\tglyphletVersion: %d\n\t\tembeddingInfo: "
                      "x%04X\n\t\tmainGID: %d\n\t\tunitsPerEm: %d\n\t\tvertAdvance: %d\n\t\t"
                      "baseGlyphName: %s\n",
                      unique, s->glyphletVersion, s->embeddingInfo, s->mainGID, s->unitsPerEm,
                      s->vertAdvance, s->baseGlyphName);
    tt->sing = std::move(s);
}

// ---- cmap -------------------------------------------------------------------------------------

namespace
{

// One slot of the cmap search: the first encoding record found for a priority. The offset is
// relative to the start of the cmap table, as in the record.
struct cmap_candidate {
    int found = 0;
    uint16_t platform = 0, encoding = 0, format = 0;
    uint32_t offset = 0;
};

// Priority slot of an encoding record, 0 for variation sequences, -1 for none.
int cmap_priority(int platform, int encoding, int format)
{
    // kiv_tt_get_tab_cmap tries slots 1 to 7 in rising order, so a lower number is preferred: a
    // 3/10 table of format 12 goes before a 3/1 table of format 4. Slot 0 is filled but not tried,
    // since variation sequences alone give no base mapping.
    if (platform == 0 && encoding == 5 && format == 14)
        return 0;
    if (platform == 3 && encoding == 10 && format == 12)
        return 1;
    if (platform == 3 && encoding == 1 && format == 4)
        return 2;
    if (platform == 3 && encoding == 0 && format == 4)
        return 3;
    // Four encodings share this slot, so among several such tables the one listed first in the
    // font is taken.
    if (platform == 3 && encoding >= 2 && encoding <= 5 && format == 2)
        return 4;
    if (platform == 0 && encoding == 3 && format == 4)
        return 5;
    if (platform == 1 && encoding == 0 && format == 6)
        return 6;
    if (platform == 1 && encoding == 0 && format == 0)
        return 7;
    return -1;
}

template <class T> void read_array(tt_file *tt, std::vector<T> &v, size_t n)
{
    // T must be one or two bytes wide, as the reader is chosen by its size. The space check
    // precedes the resize, so a false count raises instead of allocating.
    need(tt, uint64_t(n) * sizeof(T));
    v.resize(n);
    for (T &x : v)
        x = T(sizeof(T) == 2 ? kiv_tt_get_ushort(tt) : kiv_tt_get_byte(tt));
}

bool read_cmap12(tt_file *tt, tt_tab_cmap &cm)
{
    uint32_t ngroups = kiv_tt_get_ulong(tt);
    kiv_pdc_logg_cond(tt->core, 3, trc_font, "\t\t\tnGroups: %u\n", ngroups);
    // Without groups nothing is mapped. Returning false lets the next priority be tried, and it
    // makes back() below valid.
    if (ngroups == 0)
        return false;
    need(tt, uint64_t(ngroups) * 12);
    auto c = std::make_unique<tt_cmap12>();
    c->grouptab.resize(ngroups);
    for (tt_cmap_group &g : c->grouptab) {
        g.startCharCode = kiv_tt_get_ulong(tt);
        g.endCharCode = kiv_tt_get_ulong(tt);
        g.startGlyphID = kiv_tt_get_ulong(tt);
    }
    // The last group's end counts as the highest code, which holds for groups in ascending order.
    // The value is only logged, capped at the end of the Unicode range.
    uint32_t maxuv = std::min<uint32_t>(c->grouptab.back().endCharCode, 0x10FFFF);
    kiv_pdc_logg_cond(tt->core, 3, trc_font, "\t\t\tMaximal Unicode value: 0x%05X\n", maxuv);
    cm.cmap12 = std::move(c);
    return true;
}

bool read_cmap4(tt_file *tt, tt_tab_cmap &cm)
{
    auto c = std::make_unique<tt_cmap4>();
    c->segCountX2 = kiv_tt_get_ushort(tt);
    c->searchRange = kiv_tt_get_ushort(tt);
    c->entrySelector = kiv_tt_get_ushort(tt);
    c->rangeShift = kiv_tt_get_ushort(tt);
    size_t segs = c->segCountX2 / 2;
    // A format 4 table has 16 fixed bytes and four arrays of 2 bytes per segment; the rest is
    // glyph ids. Length 64 with 4 segments leaves 64 - 32 - 16 = 16 bytes, or 8 ids. A length too
    // short for its segments wraps to a large 16-bit value, which is cut to the bytes present
    // further down.
    size_t nids = (uint32_t(cm.length - 8 * segs - 16) & 0xFFFF) / 2;
    kiv_pdc_logg_cond(tt->core, 6, trc_font, "\t\tnumGlyphIds=%d\n", int(nids));
    read_array(tt, c->endCount, segs);
    // Two padding bytes stand between the end codes and the start codes.
    kiv_tt_skip(tt, 2);
    read_array(tt, c->startCount, segs);
    std::vector<uint16_t> delta;
    read_array(tt, delta, segs);
    c->idDelta.assign(delta.begin(), delta.end());
    read_array(tt, c->idRangeOffs, segs);
    // the glyph id array may be shorter than the length claims: keep what is there
    nids = std::min(nids, kiv_tt_remaining(tt) / 2);
    read_array(tt, c->glyphIdArray, nids);
    // No segment, or a single one covering one code, which is just the closing segment, maps
    // nothing useful. The caller then goes on to the next priority.
    if (segs == 0 || (segs == 1 && c->startCount[0] == c->endCount[0]))
        return false;
    // The last segment of a format 4 table must end at 0xFFFF. Unlike an empty table this raises,
    // so no other cmap entry is tried. At least one segment exists here, which kiv_tt_get_tab_OS_2
    // relies on when it reads startCount[0].
    if (c->endCount[segs - 1] < 0xFFFF)
        kiv_tt_error(tt);
    cm.cmap4 = std::move(c);
    return true;
}

bool read_cmap2(tt_file *tt, tt_tab_cmap &cm)
{
    auto c = std::make_unique<tt_cmap2>();
    // The caller has already read format, length and language, 6 bytes in all, so this is where
    // the subtable begins. The length in the table counts from there.
    const uint32_t start = kiv_tt_tell(tt) - 6;
    int maxkey = 0;
    for (uint16_t &k : c->subHeaderKeys) {
        // The file stores each key as 8 times the subheader index, the byte offset of that
        // subheader: 16 stands for subheader 2. The largest index tells how many subheaders
        // follow, as their number is not stored.
        k = kiv_tt_get_ushort(tt) / 8;
        maxkey = std::max<int>(maxkey, k);
    }
    // If every key is 0 there is no lead byte and so no two-byte code; the table is passed over.
    if (maxkey == 0)
        return false;
    need(tt, uint64_t(maxkey + 1) * 8);
    c->subHeaders.resize(size_t(maxkey) + 1);
    for (int i = 0; i <= maxkey; ++i) {
        tt_subheader &s = c->subHeaders[size_t(i)];
        s.firstCode = kiv_tt_get_ushort(tt);
        s.entryCount = kiv_tt_get_ushort(tt);
        s.idDelta = kiv_tt_get_short(tt);
        // The stored offset counts bytes from its own field to the first glyph id. Between that
        // field and the glyph array lie the field's 2 bytes and 8 for each later subheader. With
        // maxkey 2, subheader 1 and offset 14 this gives (14 - 10) / 2 = 2, the index into
        // glyphIdArray.
        int ro = kiv_tt_get_ushort(tt);
        // may go negative in a broken font: such an index finds no glyph
        s.idindex = (ro - (8 * (maxkey - i) + 2)) / 2;
    }
    uint32_t used = kiv_tt_tell(tt) - start;
    // The array gets what the stated length leaves after the bytes read so far, or nothing if the
    // length is already used up. The next line cuts it to what the image holds.
    size_t n = cm.length > used ? (cm.length - used) / 2 : 0;
    n = std::min(n, kiv_tt_remaining(tt) / 2);
    read_array(tt, c->glyphIdArray, n);
    // Kept for kiv_tt_get_tab_OS_2, which marks this collection as supported even when the font's
    // code-page bits do not. The cmap therefore has to be read before OS/2.
    tt->charcoll = cmapenc2charcoll(cm.encoding);
    cm.cmap2 = std::move(c);
    return true;
}

bool read_cmap0_6(tt_file *tt, tt_tab_cmap &cm, int format)
{
    auto c = std::make_unique<tt_cmap0_6>();
    if (format == 6) {
        c->firstCode = kiv_tt_get_ushort(tt);
        c->numEntries = kiv_tt_get_ushort(tt);
        int n = (c->firstCode + c->numEntries) & 0xFFFF;
        if (n == 0)
            return false;
        need(tt, uint64_t(c->numEntries) * 2);
        // The array is indexed by the character code itself, not by its distance from firstCode,
        // and has at least 256 entries so that any byte can be looked up. With firstCode 32 and
        // 100 entries, codes 32 to 131 are filled and the others stay at glyph 0.
        c->glyphIdArray.assign(std::max<size_t>(256, size_t(c->firstCode) + c->numEntries), 0);
        for (int i = 0; i < c->numEntries; ++i)
            c->glyphIdArray[size_t(c->firstCode) + size_t(i)] = kiv_tt_get_ushort(tt);
        tt->macsinglebyte = n <= 256;
        tt->macfmt6 = 1;
    } else {
        c->firstCode = 0;
        c->numEntries = 256;
        need(tt, 256);
        c->glyphIdArray.assign(256, 0);
        // Format 0 stores one byte per glyph; the ids are widened so that both formats share one
        // array type.
        for (uint16_t &g : c->glyphIdArray)
            g = kiv_tt_get_byte(tt);
        tt->macsinglebyte = 1;
        tt->macfmt0 = 1;
    }
    // These codes belong to the Macintosh platform and are not Unicode values, so the font is
    // marked as having its builtin encoding.
    tt->encoding = pdc_builtin;
    cm.cmap0_6 = std::move(c);
    return true;
}

} // namespace

void kiv_tt_get_tab_cmap(tt_file *tt)
{
    pdc_core *core = tt->core;
    const tt_dirent *dir = kiv_tt_get_tab(tt, "cmap");
    if (dir == nullptr)
        return;
    // The offsets in the encoding records count from here, and the position moves many times
    // below, so the start is kept.
    const uint32_t tabstart = dir->offset;
    kiv_tt_get_ushort(tt);
    int nrecords = kiv_tt_get_ushort(tt);
    kiv_pdc_logg_cond(core, 2, trc_font, "\tSearching for %d cmap table entries:\n", nrecords);
    need(tt, uint64_t(nrecords) * 8);
    cmap_candidate slots[8];
    for (int i = 0; i < nrecords; ++i) {
        // Reading a subtable's format moves the position away, so each record is sought afresh: 4
        // header bytes plus 8 per record, which puts record 2 at byte 20 of the table.
        kiv_tt_seek(tt, uint64_t(tabstart) + 4 + uint64_t(i) * 8);
        uint16_t platform = kiv_tt_get_ushort(tt);
        uint16_t encoding = kiv_tt_get_ushort(tt);
        uint32_t offset = kiv_tt_get_ulong(tt);
        uint64_t at = uint64_t(tabstart) + offset;
        if (at + 2 > uint64_t(tt->img_end - tt->img_start))
            continue; // a record pointing outside the image is passed over
        kiv_tt_seek(tt, at);
        uint16_t format = kiv_tt_get_ushort(tt);
        kiv_pdc_logg_cond(core, 2, trc_font,
                          "\t\tplatformID: %d,  encodingID: %2d,  tableFormat: %2d,  "
                          "offsetEncTab: 0x%04X\n",
                          platform, encoding, format, offset);
        int prio = cmap_priority(platform, encoding, format);
        // Of several records with the same priority the first one stays.
        if (prio >= 0 && !slots[prio].found)
            slots[prio] = {1, platform, encoding, format, offset};
    }

    // The candidates are tried from the best down. A reader that returns false hands over to the
    // next one, while a raised error ends the whole search. The first success is stored in tt and
    // ends the function.
    for (int prio = 1; prio <= 7; ++prio) {
        const cmap_candidate &c = slots[prio];
        if (!c.found)
            continue;
        auto cm = std::make_unique<tt_tab_cmap>();
        cm->offset = tabstart;
        cm->platform = c.platform;
        cm->encoding = c.encoding;
        cm->format = c.format;
        cm->offsetEncTab = c.offset;
        // The format is known from the first pass, so reading resumes 2 bytes into the subtable,
        // at the length.
        kiv_tt_seek(tt, uint64_t(tabstart) + c.offset + 2);
        if (c.format == 12) {
            // Format 12 has 2 reserved bytes here and then 32-bit length and language; the other
            // formats use 16 bits for both.
            kiv_tt_get_ushort(tt);
            cm->length = kiv_tt_get_ulong(tt);
            cm->language = kiv_tt_get_ulong(tt);
        } else {
            cm->length = kiv_tt_get_ushort(tt);
            cm->language = kiv_tt_get_ushort(tt);
        }
        kiv_pdc_logg_cond(core, 1, trc_font,
                          "\tPicked cmap entry, priority %d:\n\t\tplatformID: %d,  encodingID: "
                          "%2d,  tableFormat: %2d\n",
                          prio, c.platform, c.encoding, c.format);
        kiv_pdc_logg_cond(core, 3, trc_font, "\t\tlength: %ld,  language: %ld\n", long(cm->length),
                          long(cm->language));
        bool ok = false;
        switch (c.format) {
        case 12:
            ok = read_cmap12(tt, *cm);
            break;
        case 4:
            ok = read_cmap4(tt, *cm);
            break;
        case 2:
            ok = read_cmap2(tt, *cm);
            break;
        default:
            ok = read_cmap0_6(tt, *cm, c.format);
            break;
        }
        if (!ok) {
            kiv_pdc_logg_cond(core, 3, trc_font, "\n\t\terror occurred parsing cmap entry\n");
            continue;
        }
        // Slot 3 is the Windows symbol encoding, whose codes are the font's own.
        if (prio == 3) {
            tt->symbolic = 1;
            tt->encoding = pdc_builtin;
        }
        // A Unicode platform table of format 4 is built like the Windows Unicode one, so it is
        // recorded as 3/1 and later code needs no case of its own for it.
        if (prio == 5) {
            cm->platform = 3;
            cm->encoding = 1;
            kiv_pdc_logg_cond(core, 1, trc_font,
                              "\t\tsimulated as:\n\t\tplatformID: %d,  encodingID: %2d\n", 3, 1);
        }
        kiv_pdc_logg_cond(core, 1, trc_font, "\t\t%s font\n", tt->symbolic ? "symbolic" : "text");
        tt->cmap = std::move(cm);
        return;
    }
    // Reached when no record had a known combination or none of the candidates could be used. This
    // is a warning only; tt->cmap is left unset by this function.
    kiv_pdc_warning(core, 7064, nullptr, nullptr, nullptr, nullptr);
}

// ---- post -------------------------------------------------------------------------------------

void kiv_tt_get_tab_post(tt_file *tt)
{
    pdc_core *core = tt->core;
    fnt_font *font = tt->font;
    if (kiv_tt_get_tab(tt, "post") == nullptr)
        return;
    auto p = std::make_unique<tt_tab_post>();
    p->formatType = kiv_tt_get_ulong(tt);
    // The angle is a signed 16.16 fixed-point number: 0xFFF40000 is -786432, which divided by
    // 65536 gives -12 degrees.
    p->italicAngle = kiv_tt_get_long(tt) / 65536.0;
    p->underlinePosition = kiv_tt_get_short(tt);
    p->underlineThickness = kiv_tt_get_short(tt);
    p->isFixedPitch = kiv_tt_get_ulong(tt);
    p->minMemType42 = kiv_tt_get_ulong(tt);
    p->maxMemType42 = kiv_tt_get_ulong(tt);
    p->minMemType1 = kiv_tt_get_ulong(tt);
    p->maxMemType1 = kiv_tt_get_ulong(tt);
    p->numberOfGlyphs = tt->numglyphs;
    const uint32_t version = p->formatType;
    kiv_pdc_logg_cond(core, 1, trc_font, "\tPostScript table \"post\" for version %f found%s\n",
                      version / 65536.0,
                      version == 0x00025000   ? " (deprecated, not supported)"
                      : version == 0x00030000 ? " (no information available)"
                                              : "");

    // Name index by glyph id. It stays empty for table versions without usable names, and then the
    // glyph names the font already has are left untouched.
    std::vector<uint16_t> index;
    if (version == 0x00010000) {
        p->numberOfGlyphs = numMacGlyphs;
        index.resize(numMacGlyphs);
        for (int i = 0; i < numMacGlyphs; ++i)
            index[size_t(i)] = uint16_t(i);
        kiv_pdc_logg_cond(core, 5, trc_font,
                          "\t\t\tNumber of glyphs (post table): %d (= number of standard Mac "
                          "glyphs)\n",
                          numMacGlyphs);
    } else if (version == 0x00020000) {
        p->numberOfGlyphs = kiv_tt_get_ushort(tt);
        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\tNumber of glyphs (post table): %d\n",
                          p->numberOfGlyphs);
        need(tt, uint64_t(p->numberOfGlyphs) * 2);
        index.reserve(size_t(p->numberOfGlyphs));
        int ncustom = 0;
        bool reserved = false, stopped = false;
        for (int g = 0; g < p->numberOfGlyphs; ++g) {
            uint16_t ix = kiv_tt_get_ushort(tt);
            if (ix == 0xFFFF) {
                reserved = true;
            } else if (ix >= 0x8000) {
                // The loop stops inside the index array, so the position is not at the name
                // strings and they cannot be read. The glyphs seen so far keep their standard
                // names, but ncustom becomes 0 and the custom ones get none.
                kiv_pdc_warning(core, 7079, kiv_pdc_errprintf(core, "%d", ix), nullptr, nullptr,
                                nullptr);
                stopped = true;
                break;
            } else if (ix >= numMacGlyphs) {
                // Custom names are numbered after the standard ones, and the highest index used
                // tells how many strings to read. With 258 standard names, index 260 needs 260 -
                // 258 + 1 = 3 strings.
                ncustom = std::max(ncustom, ix - numMacGlyphs + 1);
            }
            index.push_back(ix);
        }
        if (stopped)
            ncustom = 0;
        if (reserved && !stopped) {
            // the custom names go to glyphs 1, 2, ... in order
            ncustom = p->numberOfGlyphs - 1;
            index.assign(size_t(p->numberOfGlyphs), 0);
            for (int g = 1; g < p->numberOfGlyphs; ++g)
                index[size_t(g)] = uint16_t(numMacGlyphs + g - 1);
        }
        // only names that are actually there are read; an index past them names nothing
        for (int i = 0; i < ncustom && kiv_tt_remaining(tt) > 0; ++i) {
            // Each string is preceded by its length in one byte, so 255 is the longest and the
            // 256-byte buffer suffices.
            uint8_t len = kiv_tt_get_byte(tt);
            char buf[256];
            if (len > kiv_tt_remaining(tt))
                break; // a cut name ends the list
            kiv_tt_read(tt, buf, len);
            // copied by its length: a name that begins like a UTF-16 byte-order mark is still
            // a byte string
            tt->postnames.push_back(kiv_pdc_strdup2(core, buf, len));
        }
    }
    if (!index.empty()) {
        // names of an earlier reading (a CFF charset) go with the count they were made for
        kiv_fnt_cleanup_font_glyphnames(font);
        // The larger count is taken so that the name array covers both tables. The index has at
        // most numberOfGlyphs entries, so each glyph id written below is within it.
        font->numglyphs = std::max(tt->numglyphs, p->numberOfGlyphs);
        kiv_fnt_alloc_arrays(font, FNT_GID2NAME);
        font->allocmask |= FNT_OWN_GIDNAMES;
        const bool logg = kiv_pdc_logg_is_enabled(core, 5, trc_font);
        for (size_t g = 0; g < index.size(); ++g) {
            int ix = index[g];
            const char *name = nullptr;
            // Index 0, the undefined glyph, gets no name. The other standard indices go through
            // their Unicode value to a glyph name; where either is missing, the entry in gid2name
            // stays as allocated.
            if (ix > 0 && ix < numMacGlyphs) {
                uint16_t uv = tt_macglyph_to_unicode[ix];
                if (uv != 0) {
                    const char *n = kiv_pdc_unicode2glyphname(core, uv);
                    if (n != nullptr)
                        font->gid2name[g] = kiv_pdc_strdup(core, n);
                    name = n;
                }
            } else if (ix >= numMacGlyphs) {
                size_t k = size_t(ix - numMacGlyphs);
                if (k < tt->postnames.size() && tt->postnames[k] != nullptr) {
                    // The string passes to the font, and the null keeps the destructor from
                    // freeing it a second time. If another glyph uses the same index, it finds the
                    // null and remains without a name.
                    font->gid2name[g] = tt->postnames[k];
                    tt->postnames[k] = nullptr;
                    name = font->gid2name[g];
                }
            }
            if (logg)
                kiv_pdc_logg(core, "\t\t\tGID: %d -> NameIndex: %d -> \"%s\"\n", int(g), ix,
                             name != nullptr ? name : "");
        }
        tt->numglyphs = std::max(tt->numglyphs, p->numberOfGlyphs);
        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\tNumber of glyphs (taken maximum): %d\n",
                          tt->numglyphs);
    }
    tt->post = std::move(p);
}

// ---- OS/2 -------------------------------------------------------------------------------------

void kiv_tt_get_tab_OS_2(tt_file *tt)
{
    pdc_core *core = tt->core;
    if (kiv_tt_get_tab(tt, "OS/2") == nullptr)
        return;
    auto o = std::make_unique<tt_tab_OS_2>();
    o->version = kiv_tt_get_ushort(tt);
    o->xAvgCharWidth = kiv_tt_get_short(tt);
    o->usWeightClass = kiv_tt_get_ushort(tt);
    o->usWidthClass = kiv_tt_get_ushort(tt);
    o->fsType = kiv_tt_get_ushort(tt);
    // As in maxp, the list follows the order of the fields in the file.
    int16_t *shorts[] = {&o->ySubscriptXSize,     &o->ySubscriptYSize,     &o->ySubscriptXOffset,
                         &o->ySubscriptYOffset,   &o->ySuperscriptXSize,   &o->ySuperscriptYSize,
                         &o->ySuperscriptXOffset, &o->ySuperscriptYOffset, &o->yStrikeoutSize,
                         &o->yStrikeoutPosition,  &o->sFamilyClass};
    for (int16_t *s : shorts)
        *s = kiv_tt_get_short(tt);
    kiv_tt_read(tt, o->panose, 10);
    o->ulUnicodeRange1 = kiv_tt_get_ulong(tt);
    o->ulUnicodeRange2 = kiv_tt_get_ulong(tt);
    o->ulUnicodeRange3 = kiv_tt_get_ulong(tt);
    o->ulUnicodeRange4 = kiv_tt_get_ulong(tt);
    kiv_tt_read(tt, o->achVendID, 4);
    o->fsSelection = kiv_tt_get_ushort(tt);
    o->usFirstCharIndex = kiv_tt_get_ushort(tt);
    o->usLastCharIndex = kiv_tt_get_ushort(tt);
    o->sTypoAscender = kiv_tt_get_short(tt);
    o->sTypoDescender = kiv_tt_get_short(tt);
    o->sTypoLineGap = kiv_tt_get_short(tt);
    o->usWinAscent = kiv_tt_get_ushort(tt);
    o->usWinDescent = kiv_tt_get_ushort(tt);
    // Table versions below 1 have no code-page words and versions below 2 no heights, so defaults
    // are set first. -32768 marks a height that the font does not give, since 0 could be a real
    // value.
    o->ulCodePageRange1 = o->ulCodePageRange2 = 0;
    o->sxHeight = o->sCapHeight = -32768;
    o->usDefaultChar = o->usBreakChar = o->usMaxContext = 0;
    if (o->version >= 1) {
        o->ulCodePageRange1 = kiv_tt_get_ulong(tt);
        o->ulCodePageRange2 = kiv_tt_get_ulong(tt);
    }
    if (o->version >= 2) {
        o->sxHeight = kiv_tt_get_short(tt);
        o->sCapHeight = kiv_tt_get_short(tt);
        o->usDefaultChar = kiv_tt_get_ushort(tt);
        o->usBreakChar = kiv_tt_get_ushort(tt);
        o->usMaxContext = kiv_tt_get_ushort(tt);
    }
    tt->font->cprange[0] = o->ulCodePageRange1;
    tt->font->cprange[1] = o->ulCodePageRange2;
    // Entry i belongs to bit 17 + i. A font with bit 18 set gets simplified Chinese in entry 1;
    // the collection found by read_cmap2 counts like a set bit. Entries without support are 0.
    for (int i = 0; i < 4; ++i) {
        bool bit = (o->ulCodePageRange1 >> (17 + i)) & 1;
        o->charcolls[i] =
            (bit || tt->charcoll == tt_cpflag2charcoll[i]) ? tt_cpflag2charcoll[i] : 0;
    }
    if (tt->cmap != nullptr && tt->cmap->cmap4 != nullptr) {
        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\tusFirstCharIndex=0x%04X\n",
                          o->usFirstCharIndex);
        // The table's own value is replaced by the start of the first cmap segment, which is what
        // the mapping in use really begins with.
        o->usFirstCharIndex = tt->cmap->cmap4->startCount[0];
        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\tstartCount[0]=0x%04X\n", o->usFirstCharIndex);
    }
    if (kiv_pdc_logg_is_enabled(core, 3, trc_font)) {
        // The code-page table has 31 entries other than 0, each at most 7 characters long as in
        // "cp1252 ", so 217 characters and the terminator fit into these 264 bytes.
        char buf[33 * 8];
        kiv_fnt_get_font_codepages(tt->font, buf, sizeof buf);
        kiv_pdc_logg(core, "\t\tsupported code pages: %s\n", buf);
    }
    tt->os2 = std::move(o);
}

int kiv_fnt_get_font_codepages(const fnt_font *font, char *buffer, size_t size)
{
    int n = 0;
    size_t pos = 0;
    if (size > 0)
        buffer[0] = 0;
    // The buffer receives the code pages separated by blanks, and the result counts those written
    // in full. The cprange words are filled by kiv_tt_get_tab_OS_2.
    for (int b = 0; b < 64; ++b) {
        uint32_t word = font->cprange[b / 32];
        if (!((word >> (b % 32)) & 1) || tt_cpflag2cp[b] == 0)
            continue;
        int w = std::snprintf(buffer + pos, size - pos, "cp%d ", tt_cpflag2cp[b]);
        // snprintf returns the length it would have needed, so a value not below the space left
        // means that the entry was cut. The list ends there and the cut entry is not counted. A
        // size of 0 stops at the first entry in the same way.
        if (w < 0 || size_t(w) >= size - pos)
            break;
        pos += size_t(w);
        ++n;
    }
    return n;
}

// ---- name -------------------------------------------------------------------------------------

int kiv_tt_get_tab_name(tt_file *tt)
{
    pdc_core *core = tt->core;
    // Tells whether one of the font's Windows names equals tt->searchname: 1 if so, 0 if not or if
    // there is no name table.
    const tt_dirent *dir = kiv_tt_get_tab(tt, "name");
    if (dir == nullptr)
        return 0;
    const uint32_t tabstart = dir->offset;
    uint16_t format = kiv_tt_get_ushort(tt);
    uint16_t count = kiv_tt_get_ushort(tt);
    uint16_t stringoffset = kiv_tt_get_ushort(tt);
    // Formats other than 0 and 0xFFFF and a table without records raise an error instead of
    // counting as no match.
    if ((format != 0 && format != 0xFFFF) || count == 0)
        kiv_tt_error(tt);
    kiv_pdc_logg_cond(core, 2, trc_font, "\tRecords in name table of format %d: %d:\n", format,
                      count);
    struct record {
        uint16_t platform, encoding, language, nameid, length, offset;
    };
    // A record is six 16-bit numbers, 12 bytes.
    need(tt, uint64_t(count) * 12);
    std::vector<record> recs(count);
    for (record &r : recs) {
        r.platform = kiv_tt_get_ushort(tt);
        r.encoding = kiv_tt_get_ushort(tt);
        r.language = kiv_tt_get_ushort(tt);
        r.nameid = kiv_tt_get_ushort(tt);
        r.length = kiv_tt_get_ushort(tt);
        r.offset = kiv_tt_get_ushort(tt);
    }
    static const int passes[8] = {1, 2, 4, 6, 1, 2, 4, 6};
    for (int id : passes) {
        for (const record &r : recs) {
            // Only Windows platform records are compared. Their strings are big-endian UTF-16, so
            // searchname has to hold its text in the same byte form.
            if (r.nameid != id || r.length == 0 || r.platform != 3)
                continue;
            // Equal lengths are required first, which also keeps the comparison below within
            // searchname.
            if (r.length != tt->searchname.size())
                continue;
            kiv_tt_seek(tt, uint64_t(tabstart) + stringoffset + r.offset);
            // The string is compared in place in the image, without a read that would check the
            // bounds, so this check has to come first. A string running past the end raises.
            need(tt, r.length);
            if (std::memcmp(tt->img_pos, tt->searchname.data(), r.length) == 0)
                return 1;
        }
    }
    return 0;
}
