// Word-finder options: the four option lists of a page in word mode and their sub-lists, the
// lists of the option record, and font-name matching for modifyspacewidth and bullets.
#include "kiv_wf_options.h"

#include "kiv_engine.h"
#include "pc_optparse.h"
#include "pc_util.h"
#include "pi_zolt.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Turns the option lists of one page into a kiv_wf_options record. Defaults come first, then the
// preset of a document style, then the values given in the lists, so that a later source overrides
// an earlier one. The tables hold the keywords, value counts and ranges handed to the option
// parser, and the parse functions fetch each value by name. Font names are resolved here into the
// font indexes of the open document. The setup, copy and clear functions look after the settings'
// list members, which the assignment of the plain values leaves out.
const pdc_keylist bidi_keylist[] = {{"logical", 0}, {"visual", 1}, {nullptr, 0}};
// The codes are stored unchanged in bidilevel, the field that also takes the WF_BIDILEVEL
// constants from viewer_direction, so the two sets must agree.
const pdc_keylist bidilevel_keylist[] = {{"auto", 0}, {"ltr", 1}, {"rtl", 2}, {nullptr, 0}};
const pdc_keylist direction_keylist[] = {{"l2r", 0}, {"r2l", 1}, {nullptr, 0}};
// The largest int stands for no limit: the test words > maxwords in kiv_wf_layout_skip_reason can
// then never be true.
const pdc_keylist unlimited_keylist[] = {{"unlimited", 2147483647}, {nullptr, 0}};
const pdc_keylist numericentities_keylist[] = {{"split", 0}, {"keep", 1}, {nullptr, 0}};
const pdc_keylist removedummyspaces_keylist[] = {
    {"none", 0}, {"auto", 1}, {"force", 2}, {nullptr, 0}};
const pdc_keylist linespacing_keylist[] = {
    {"small", -2}, {"medium", 0}, {"large", 2}, {nullptr, 0}};
// The codes combine as bits: updown is down and up together (1 | 2 = 3).
const pdc_keylist mergetables_keylist[] = {
    {"none", 0}, {"down", 1}, {"up", 2}, {"updown", 3}, {nullptr, 0}};
// Stored as they are in layoutcolumnhint, which kiv_wf_set_features compares with the
// WF_COLUMNHINT constants; the numbers must agree with those.
const pdc_keylist columnhint_keylist[] = {
    {"none", 0}, {"singlecolumn", 1}, {"multicolumn", 2}, {nullptr, 0}};
const pdc_keylist subsummary_keylist[] = {
    {"none", 0}, {"left", 1}, {"right", 2}, {"auto", 3}, {nullptr, 0}};
// Looked up directly by parse_layout, not through an option table, because the mode is a bare word
// in front of the row hint's own option list.
const pdc_keylist rowhint_mode_keylist[] = {{"none", WF_ROWHINT_NONE},
                                            {"conditional", WF_ROWHINT_CONDITIONAL},
                                            {"full", WF_ROWHINT_FULL},
                                            {nullptr, 0}};
// The codes start at 1 because parse_layout stores 0 when no separation is given.
const pdc_keylist separation_keylist[] = {
    {"thin", 1}, {"thick", 2}, {"preservecolumns", 3}, {nullptr, 0}};

// Upper bound for scalar options that in practice are only required not to be negative.
constexpr double BIG = 1e18;

// The two numbers before the value range are the smallest and largest count of values, and the
// readers size their buffers by them: leadingrange takes exactly 2 values and parse_content reads
// them into range[2]. A row with a null name ends the table.
const pdc_option_def content_options[] = {
    {"bidi", pdc_keywordlist, 0, 1, 1, 0, 0, bidi_keylist},
    {"bidilevel", pdc_keywordlist, 0, 1, 1, 0, 0, bidilevel_keylist},
    {"charspacinglimit", pdc_scalarlist, 0, 1, 1, 0, BIG, nullptr},
    {"charspacingjump", pdc_scalarlist, 0, 1, 1, 0, BIG, nullptr},
    {"dehyphenate", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"dropcapsize", pdc_scalarlist, 0, 1, 1, 0, BIG, nullptr},
    {"dropcapratio", pdc_scalarlist, 0, 1, 1, 0, BIG, nullptr},
    {"direction", pdc_keywordlist, 0, 1, 1, 0, 0, direction_keylist},
    {"includeboxorder", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"keephyphenglyphs", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"leadingrange", pdc_scalarlist, 0, 2, 2, -2147483647.0, 2147483647.0, unlimited_keylist},
    {"lineseparator", pdc_unicharlist, 0, 1, 1, 0, 65535, nullptr},
    {"maxwords", pdc_integerlist, 0, 1, 1, 0, 2147483647.0, unlimited_keylist},
    {"merge", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"mergescatteredwords", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"modifyspacewidth", pdc_stringlist, 0, 1, 50, 0, 65535, nullptr},
    {"numericentities", pdc_keywordlist, 0, 1, 1, 0, 0, numericentities_keylist},
    {"punctuationbreaks", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"shadowdetect", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"superscript", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"usecharspacing", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"useclasses", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"usemetrics", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"removedummyspaces", pdc_keywordlist, 0, 1, 1, 0, 0, removedummyspaces_keylist},
    {"linespacing", pdc_keywordlist, 0, 1, 1, 0, 0, linespacing_keylist},
    {"wordseparator", pdc_unicharlist, 0, 1, 1, 0, 65535, nullptr},
    {"wordsort", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"zoneseparator", pdc_unicharlist, 0, 1, 1, 0, 65535, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// layoutrowhint and splithint are plain strings at this level, since each may hold a nested option
// list that parse_layout takes apart with a table of its own.
const pdc_option_def layout_options[] = {
    {"forcelayoutanalysis", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"layoutdetect", pdc_integerlist, 0, 1, 1, 0, 3, nullptr},
    {"tabledetect", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"standalonefontsize", pdc_scalarlist, 0, 1, 1, 0, BIG, nullptr},
    {"supertablecolumns", pdc_integerlist, 0, 1, 1, 0, 2147483647.0, nullptr},
    {"mergetables", pdc_keywordlist, 0, 1, 1, 0, 0, mergetables_keylist},
    {"layoutrowhint", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"zonechaining", pdc_integerlist, 0, 1, 1, 0, 2, nullptr},
    {"splithint", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"layoutcolumnhint", pdc_keywordlist, 0, 1, 1, 0, 0, columnhint_keylist},
    {"layoutastable", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"multilinecells", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const pdc_option_def layouthint_options[] = {
    {"subsummary", pdc_keywordlist, 0, 1, 1, 0, 0, subsummary_keylist},
    {"header", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"footer", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const pdc_option_def structure_options[] = {
    {"paragraph", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"list", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"bullets", pdc_stringlist, 0, 1, 50, 0, 65535, nullptr},
    {"table", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const pdc_option_def rowhint_options[] = {
    {"separation", pdc_keywordlist, 0, 1, 1, 0, 0, separation_keylist},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Both coordinates lie between 0 and 1. One that is left out keeps the 1.0 set by
// kiv_wf_parse_optionlists.
const pdc_option_def splithint_options[] = {{"x", pdc_scalarlist, 0, 0, 1, 0, 1, nullptr},
                                            {"y", pdc_scalarlist, 0, 0, 1, 0, 1, nullptr},
                                            {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The limits match the buffers in parse_structure: 128 characters of fontname plus a terminator
// fill fontname[129], and 255 bullet characters fill uvs[255]. Raise a limit only together with
// its buffer.
const pdc_option_def bullets_options[] = {
    {"fontname", pdc_stringlist, 0, 1, 1, 1, 128, nullptr},
    {"bulletchars", pdc_unicharlist, 0, 1, 255, 0, 65535, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The fontname limit belongs to the 129-byte buffer in parse_content, as with the bullets.
const pdc_option_def spacemodify_options[] = {
    {"fontname", pdc_stringlist, 0, 1, 1, 1, 128, nullptr},
    {"spacewidth", pdc_doublelist, 0, 1, 1, 0, BIG, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Sets an int field when the option is given.
void get_int(pdc_optionlist *list, const char *name, int *field)
{
    // Boolean and keyword options are read through here too, as their values also arrive as ints.
    // Reading into a local keeps an earlier default or preset in the field when the option is
    // absent.
    int v = 0;
    if (kiv_pdc_get_optvalues(name, list, &v, nullptr))
        *field = v;
}

// For scalar and double options. The value is written through an untyped pointer, so the reader
// has to fit the option's type in the table: an int option read here, or a scalar read with
// get_int, would give a wrong value.
void get_double(pdc_optionlist *list, const char *name, double *field)
{
    double v = 0;
    if (kiv_pdc_get_optvalues(name, list, &v, nullptr))
        *field = v;
}

// The strings of a string-list option (owned by the list), or 0.
int get_strings(pdc_optionlist *list, const char *name, char ***strings)
{
    *strings = nullptr;
    // The array is fetched through the last argument and stays the list's own. The fontname
    // options are read through the third argument instead, into a buffer of the caller.
    return kiv_pdc_get_optvalues(name, list, nullptr, reinterpret_cast<void **>(strings));
}

// Calls match(index, name) for each font of zolt's "fonts" list of the document (the numbers
// glyphs carry) that has a name under key ("name" or "fullname").
template <class F> void each_font_name(zolt_context *z, bool fullname, F &&match)
{
    // Without a document no font matches, so options bound to a font name find nothing.
    if (z == nullptr)
        return;
    const int n = static_cast<int>(kiv_rux_zolt_getnum(z, "length:fonts"));
    for (int f = 0; f < n; ++f) {
        const char *type = fullname ? "type:fonts[%d]/fullname" : "type:fonts[%d]/name";
        // The type is asked before the string, so that a font with no name under this key is
        // passed over.
        if (static_cast<int>(kiv_rux_zolt_getnum(z, type, f)) != zolt_name)
            continue;
        const char *name =
            kiv_rux_zolt_getstr(z, fullname ? "fonts[%d]/fullname" : "fonts[%d]/name", f);
        if (name != nullptr)
            match(f, name);
    }
}

// The name of a document font after its subset tag ("ABCDEF+Name" gives "Name").
std::string_view after_subset_tag(std::string_view name)
{
    // The first plus sign ends the tag, whatever the tag's length. The result is a view into the
    // argument and must not outlive its characters.
    size_t plus = name.find('+');
    return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

// Reads the viewer preferences' direction: rtl or ltr, or auto when they give none.
int viewer_direction(zolt_context *z)
{
    // A page without an open document has no preferences to ask.
    if (z == nullptr)
        return WF_BIDILEVEL_AUTO;
    // PageDirection is tried first, and Direction only when PageDirection is not a name. A
    // PageDirection with some other value than R2L or L2R therefore gives auto, without a look at
    // Direction.
    const char *value = nullptr;
    if (static_cast<int>(kiv_rux_zolt_getnum(z, "type:/Root/ViewerPreferences/PageDirection")) ==
        zolt_name)
        value = kiv_rux_zolt_getstr(z, "/Root/ViewerPreferences/PageDirection");
    else if (static_cast<int>(kiv_rux_zolt_getnum(z, "type:/Root/ViewerPreferences/Direction")) ==
             zolt_name)
        value = kiv_rux_zolt_getstr(z, "/Root/ViewerPreferences/Direction");
    if (value == nullptr)
        return WF_BIDILEVEL_AUTO;
    if (strcmp(value, "R2L") == 0)
        return WF_BIDILEVEL_RTL;
    if (strcmp(value, "L2R") == 0)
        return WF_BIDILEVEL_LTR;
    return WF_BIDILEVEL_AUTO;
}

// Reads the contentanalysis list into the settings, the user separators into the document, and the
// space widths into one entry per matching font. With d null the plain settings are still read,
// while separators and space widths are left out.
void parse_content(KIV *kiv, kiv_document *d, kiv_wf_options *opt, const char *text)
{
    pdc_core *core = kiv->core;
    wf_settings &s = opt->s;
    // The guard has to live to the end of the function: the modifyspacewidth strings used in the
    // last loop belong to this list.
    pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, text, content_options, 1)};
    pdc_optionlist *list = g.list;
    get_int(list, "bidi", &s.bidi);
    get_int(list, "bidilevel", &s.bidilevel);
    get_double(list, "charspacinglimit", &s.charspacinglimit);
    get_double(list, "charspacingjump", &s.charspacingjump);
    get_int(list, "dehyphenate", &s.dehyphenate);
    get_double(list, "dropcapsize", &s.dropcapsize);
    get_double(list, "dropcapratio", &s.dropcapratio);
    get_int(list, "direction", &s.direction);
    get_int(list, "includeboxorder", &s.includeboxorder);
    get_int(list, "keephyphenglyphs", &s.keephyphenglyphs);
    double range[2];
    // The range is taken as a pair or not at all; range is uninitialised until both values have
    // arrived.
    if (kiv_pdc_get_optvalues("leadingrange", list, range, nullptr) == 2) {
        s.leadingrange[0] = range[0];
        s.leadingrange[1] = range[1];
    }
    get_int(list, "maxwords", &s.maxwords);
    get_int(list, "merge", &s.merge);
    get_int(list, "mergescatteredwords", &s.mergescatteredwords);
    get_int(list, "numericentities", &s.numericentities);
    get_int(list, "punctuationbreaks", &s.punctuationbreaks);
    get_int(list, "shadowdetect", &s.shadowdetect);
    get_int(list, "superscript", &s.superscript);
    get_int(list, "usecharspacing", &s.usecharspacing);
    get_int(list, "useclasses", &s.useclasses);
    get_int(list, "usemetrics", &s.usemetrics);
    get_int(list, "removedummyspaces", &s.removedummyspaces);
    get_int(list, "linespacing", &s.linespacing);
    get_int(list, "wordsort", &s.wordsort);

    // the user separators are the document's and stay for its later pages
    int uv = 0;
    // A line separator also becomes the zone separator (slot 3), so zoneseparator must be read
    // after it. With lineseparator 10 alone, slots 2 and 3 both hold 10; with zoneseparator 12 as
    // well, slot 2 holds 10 and slot 3 holds 12.
    if (kiv_pdc_get_optvalues("lineseparator", list, &uv, nullptr) && d != nullptr)
        d->separators[2] = d->separators[3] = static_cast<uint16_t>(uv);
    if (kiv_pdc_get_optvalues("wordseparator", list, &uv, nullptr) && d != nullptr)
        d->separators[1] = static_cast<uint16_t>(uv);
    if (kiv_pdc_get_optvalues("zoneseparator", list, &uv, nullptr) && d != nullptr)
        d->separators[3] = static_cast<uint16_t>(uv);

    char **values = nullptr;
    int n = get_strings(list, "modifyspacewidth", &values);
    // Each string is an option list of its own, naming a font pattern and a width.
    for (int i = 0; i < n; ++i) {
        pdc_optionlist_guard sg{core,
                                kiv_pdc_parse_optionlist(core, values[i], spacemodify_options, 1)};
        char fontname[129] = {};
        // An entry without a font name has nothing to apply to and is dropped.
        if (!kiv_pdc_get_optvalues("fontname", sg.list, fontname, nullptr))
            continue;
        // The factor stays 1.0 when the entry names a font but no spacewidth.
        double factor = 1.0;
        get_double(sg.list, "spacewidth", &factor);
        // The pattern is resolved against full font names now, and every match adds its own
        // record. A pattern that fits three fonts adds three records with the same factor, and a
        // font matched by two entries is recorded twice, in the order of the entries.
        each_font_name(d != nullptr ? d->zolt : nullptr, true, [&](int f, const char *full) {
            if (kiv_wf_fontname_matches(fontname, full))
                s.spacewidths.push_back({f, factor});
        });
    }
}

// Reads the layoutanalysis list. The plain options go straight to their fields, while the row hint
// and the split hint are parsed a second time from their strings.
void parse_layout(KIV *kiv, kiv_wf_options *opt, const char *text)
{
    pdc_core *core = kiv->core;
    wf_settings &s = opt->s;
    pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, text, layout_options, 1)};
    pdc_optionlist *list = g.list;
    get_int(list, "forcelayoutanalysis", &s.forcelayoutanalysis);
    get_int(list, "layoutdetect", &s.layoutdetect);
    get_int(list, "tabledetect", &s.tabledetect);
    get_double(list, "standalonefontsize", &s.standalonefontsize);
    get_int(list, "supertablecolumns", &s.supertablecolumns);
    get_int(list, "mergetables", &s.mergetables);
    get_int(list, "zonechaining", &s.zonechaining);
    get_int(list, "layoutcolumnhint", &s.layoutcolumnhint);
    get_int(list, "layoutastable", &s.layoutastable);
    get_int(list, "multilinecells", &s.multilinecells);

    char **values = nullptr;
    if (get_strings(list, "layoutrowhint", &values) == 1) {
        pdc_stringlist_guard items{core, nullptr};
        int nitems =
            kiv_pdc_split_stringlist(core, values[0], nullptr, PDC_SPLIT_ISOPTLIST, &items.list);
        // Only a pair of mode word and option list is accepted; with any other number of items
        // both row hint fields keep their values. The items full and separation=thick store
        // WF_ROWHINT_FULL and 2.
        if (nitems == 2) {
            int mode = kiv_pdc_get_keycode_ci(items.list[0], rowhint_mode_keylist);
            // a mode word outside the table means none
            s.layoutrowhint_mode = mode == PDC_KEY_NOTFOUND ? WF_ROWHINT_NONE : mode;
            if (s.layoutrowhint_mode != WF_ROWHINT_NONE) {
                pdc_optionlist_guard rg{
                    core, kiv_pdc_parse_optionlist(core, items.list[1], rowhint_options, 1)};
                // Starts at 0 and is stored even when the option is absent, so a given mode does
                // not keep a separation set earlier. With mode none the separation field is not
                // touched.
                int separation = 0;
                get_int(rg.list, "separation", &separation);
                s.layoutrowhint_separation = separation;
            }
        }
    }
    if (get_strings(list, "splithint", &values) == 1) {
        // The bare word is tested before parsing, since it is not a name and value pair that
        // splithint_options could describe. The coordinates then keep their starting value.
        if (kiv_pdc_stricmp(values[0], "includebox") == 0) {
            opt->splithint_includebox = 1;
        } else {
            pdc_optionlist_guard sg{
                core, kiv_pdc_parse_optionlist(core, values[0], splithint_options, 1)};
            get_double(sg.list, "x", &opt->splithint[0]);
            get_double(sg.list, "y", &opt->splithint[1]);
        }
    }
}

void parse_layouthint(KIV *kiv, kiv_wf_options *opt, const char *text)
{
    pdc_core *core = kiv->core;
    pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, text, layouthint_options, 1)};
    get_int(g.list, "subsummary", &opt->s.subsummary);
    get_int(g.list, "header", &opt->s.header);
    get_int(g.list, "footer", &opt->s.footer);
}

// Reads the structureanalysis list. The document is needed only to turn the bullets' font names
// into font indexes.
void parse_structure(KIV *kiv, kiv_document *d, kiv_wf_options *opt, const char *text)
{
    pdc_core *core = kiv->core;
    pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, text, structure_options, 1)};
    pdc_optionlist *list = g.list;
    get_int(list, "paragraph", &opt->s.paragraph);
    get_int(list, "list", &opt->s.list);
    get_int(list, "table", &opt->s.table);
    char **values = nullptr;
    int n = get_strings(list, "bullets", &values);
    for (int i = 0; i < n; ++i) {
        pdc_optionlist_guard bg{core,
                                kiv_pdc_parse_optionlist(core, values[i], bullets_options, 1)};
        wf_bullet entry;
        char fontname[129] = {};
        // Unlike in parse_content, an entry without a font name is kept, with its characters and
        // an empty font list.
        if (kiv_pdc_get_optvalues("fontname", bg.list, fontname, nullptr)) {
            std::vector<int> ids;
            each_font_name(d != nullptr ? d->zolt : nullptr, false, [&](int f, const char *name) {
                // The comparison is exact and uses the font's name, not its full name: a subset
                // tag has to be given, and a star has no special meaning here.
                if (strcmp(name, fontname) == 0)
                    ids.push_back(f);
            });
            kiv_bullets_copy_fontid(&entry, ids.data(), static_cast<int>(ids.size()));
        }
        int uvs[255];
        int nchars = kiv_pdc_get_optvalues("bulletchars", bg.list, uvs, nullptr);
        // Each value fits one UTF-16 unit because the option table stops at 65535.
        for (int k = 0; k < nchars; ++k)
            entry.chars += static_cast<char16_t>(uvs[k]);
        // The entry can be moved from, as the next round makes a new one.
        opt->s.bullets.push_back(std::move(entry));
    }
}

} // namespace

// ---- font names and the option lists
// ---------------------------------------------------------------

bool kiv_wf_fontname_matches(std::string_view pattern, std::string_view fullname)
{
    // The cases run from widest to narrowest, and comparison is case-sensitive. For the full name
    // ABCDEF+ArialMT, the patterns *, Arial*, ABCDEF+ArialMT and ArialMT all match, while Arial
    // does not.
    if (pattern == "*")
        return true;
    size_t star = pattern.find('*');
    // Only the text before the first star counts; whatever follows it is ignored. The tag is
    // removed from the full name but not from the pattern, so ABCDEF+Arial* does not match
    // ABCDEF+ArialMT.
    if (star != std::string_view::npos)
        return after_subset_tag(fullname).starts_with(pattern.substr(0, star));
    // A pattern that carries a tag asks for that one subset, so the full name is compared with its
    // tag.
    if (pattern.find('+') != std::string_view::npos)
        return pattern == fullname;
    return pattern == after_subset_tag(fullname);
}

// Empties the list and reserves room. The 16 only saves early regrowth and is no limit, since the
// bullets option accepts up to 50 entries.
void kiv_bullets_setup(kiv_bullet_list *list)
{
    list->clear();
    list->reserve(16);
}

// Replaces the entry's font indexes; a null array or a count of 0 or less leaves them empty. The
// target is cleared first, so fontids must not point into the same entry.
void kiv_bullets_copy_fontid(wf_bullet *to, const int *fontids, int count)
{
    to->fontids.clear();
    if (fontids != nullptr && count > 0)
        to->fontids.assign(fontids, fontids + count);
}

void kiv_bullets_copy(kiv_bullet_list *to, const kiv_bullet_list *from)
{
    // Setup empties the target, so copying a list onto itself would lose its entries.
    if (to == from)
        return;
    kiv_bullets_setup(to);
    for (const wf_bullet &b : *from) {
        wf_bullet &entry = to->emplace_back();
        entry.chars = b.chars;
        kiv_bullets_copy_fontid(&entry, b.fontids.data(), static_cast<int>(b.fontids.size()));
    }
}

// Swapping with an empty temporary gives the memory back, which clear() alone need not do. The
// list stays usable afterwards.
void kiv_bullets_clear(kiv_bullet_list *list) { kiv_bullet_list().swap(*list); }

void kiv_spacemodify_setup(kiv_spacemodify_list *list)
{
    list->clear();
    list->reserve(16);
}

void kiv_spacemodify_copy(kiv_spacemodify_list *to, const kiv_spacemodify_list *from)
{
    // The same guard as for bullets: the target is emptied before the source is read.
    if (to == from)
        return;
    kiv_spacemodify_setup(to);
    to->insert(to->end(), from->begin(), from->end());
}

void kiv_spacemodify_clear(kiv_spacemodify_list *list) { kiv_spacemodify_list().swap(*list); }

// Gives the target its own lists, so that the word finder's context does not depend on the option
// record it was started with.
void kiv_wf_copy_settings(wf_settings *to, const wf_settings *from)
{
    // Assigns only the base part with the plain values. A list member added to wf_settings needs
    // its own copy call below, as well as a setup in kiv_wf_parse_optionlists and a clear in
    // kiv_wf_release_option_lists.
    static_cast<wf_value_settings &>(*to) = *from;
    kiv_spacemodify_copy(&to->spacewidths, &from->spacewidths);
    kiv_bl_copy(&to->splitboxes, &from->splitboxes);
    kiv_bullets_copy(&to->bullets, &from->bullets);
}

// Counterpart of the three list setups in kiv_wf_parse_optionlists; the plain values are left as
// they are.
void kiv_wf_release_option_lists(kiv_wf_options *opt)
{
    kiv_bl_clear(&opt->s.splitboxes);
    kiv_bullets_clear(&opt->s.bullets);
    kiv_spacemodify_clear(&opt->s.spacewidths);
}

// Fills the whole option record from a page option list that is already parsed. The order carries
// the precedence: defaults, then preset, then the four lists, each of which changes only what it
// names.
void kiv_wf_parse_optionlists(KIV *kiv, int doc, kiv_wf_options *opt, pdc_optionlist *pagelist)
{
    // A document number outside the table, or a slot with no reader, counts as no document.
    // Parsing goes on, without the steps that need fonts, separators or viewer preferences.
    kiv_document *d = doc >= 0 && doc < kiv->doc_capacity && kiv->documents[doc].reader != nullptr
                          ? &kiv->documents[doc]
                          : nullptr;
    kiv_wf_default_settings(&opt->s);
    // The lists must be emptied before parsing, because the parse functions append to them and
    // entries left in the record would be kept.
    kiv_bullets_setup(&opt->s.bullets);
    kiv_spacemodify_setup(&opt->s.spacewidths);
    kiv_bl_setup(&opt->s.splitboxes);
    for (double &v : opt->pagearea)
        v = -1;
    opt->splithint_includebox = 0;
    opt->splithint[0] = opt->splithint[1] = 1.0;

    int docstyle = WF_DOCSTYLE_NONE;
    kiv_pdc_get_optvalues("docstyle", pagelist, &docstyle, nullptr);
    // Without a document style no preset is applied, and layouteffort is not even read.
    if (docstyle != WF_DOCSTYLE_NONE) {
        // The effort used when a style is given without layouteffort.
        int effort = WF_EFFORT_LOW;
        kiv_pdc_get_optvalues("layouteffort", pagelist, &effort, nullptr);
        kiv_wf_apply_preset(&opt->s, docstyle, effort);
    }

    char **text = nullptr;
    if (get_strings(pagelist, "contentanalysis", &text) == 1)
        parse_content(kiv, d, opt, text[0]);
    // Has to follow parse_content: the document's viewer preferences decide only when the level is
    // still auto, so an explicit ltr or rtl wins. It also runs when no contentanalysis list is
    // given.
    if (opt->s.bidilevel == WF_BIDILEVEL_AUTO && d != nullptr)
        opt->s.bidilevel = viewer_direction(d->zolt);
    if (get_strings(pagelist, "layoutanalysis", &text) == 1)
        parse_layout(kiv, opt, text[0]);
    if (get_strings(pagelist, "layouthint", &text) == 1)
        parse_layouthint(kiv, opt, text[0]);
    if (get_strings(pagelist, "structureanalysis", &text) == 1)
        parse_structure(kiv, d, opt, text[0]);
}

// The code of none must equal WF_DOCSTYLE_NONE, which kiv_wf_parse_optionlists tests; the other
// codes are passed on to kiv_wf_apply_preset.
const pdc_keylist kiv_wf_docstyle_keylist[] = {
    {"none", 0},      {"searchengine", 1}, {"generic", 2},  {"spacegrid", 3},
    {"book", 4},      {"science", 5},      {"business", 6}, {"forms", 7},
    {"magazines", 8}, {"fancy", 9},        {"papers", 10},  {nullptr, 0}};
// Giving none is not the same as leaving the option out, which selects WF_EFFORT_LOW.
const pdc_keylist kiv_wf_layouteffort_keylist[] = {{"none", 0}, {"low", 1},   {"medium", 2},
                                                   {"high", 3}, {"extra", 4}, {nullptr, 0}};
