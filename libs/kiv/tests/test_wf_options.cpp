// Word-finder options: presets by document style and effort, the four option lists overriding
// them, sub-lists, document separators, viewer preferences and font-name matching.
#include "kiv_page.h"
#include "kiv_wf_options.h"
#include "kivlib.h"
#include "pc_optparse.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Holds what one parse leaves behind, after the library context it ran in is gone. An errnum of 0
// means success, and the separators stay 0 when no document was given.
struct parsed {
    kiv_wf_options opt{};
    int errnum = 0;
    uint16_t separators[4] = {};
};

// Parses a page option list into an option record; with a file, against that document.
parsed parse(const std::string &pageopt, const char *file = nullptr)
{
    parsed out;
    KIV *kiv = KIV_new();
    // KIV_guard yields non-zero when its body raised, so an error outside the inner try, such as a
    // document that fails to open, still ends up in errnum rather than leaving the helper.
    if (KIV_guard(kiv, [&] {
            // Without a file doc stays -1, which is passed on as "no document": font names then
            // have nothing to match and no separators are copied back.
            int doc = -1;
            if (file != nullptr)
                doc = KIV_open_document(kiv, file, 0, "");
            pdc_core *core = kiv->core;
            // The inner try catches parse errors inside the guard body, so the code after it still
            // runs and can record the error number and the separators of the document.
            int failed = kiv_pdc_try(core, [&] {
                // The guard object owns the parsed page option list, so the list must stay in
                // scope until kiv_wf_parse_optionlists has read it. Errors in the page list itself
                // and in its sub-lists both reach the same try.
                pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, pageopt.c_str(),
                                                                      kiv_open_page_options, 1)};
                kiv_wf_parse_optionlists(kiv, doc, &out.opt, g.list);
            });
            if (failed)
                out.errnum = KIV_get_errnum(kiv);
            // The separators live in the document and not in the option record, so they have to be
            // copied out here, before KIV_delete takes the document away.
            if (doc >= 0)
                for (int k = 0; k < 4; ++k)
                    out.separators[k] = kiv->documents[doc].separators[k];
        }) != 0) {
        out.errnum = KIV_get_errnum(kiv);
    }
    KIV_delete(kiv);
    return out;
}

std::string fixture(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/wordfinder/" + name;
}

// Without a document style the effort is ignored: layouteffort=extra has to give the same values
// as an empty list. Both results run through one set of checks, so a preset that leaked in through
// the effort would show up in the second.
TEST(WfOptions, DefaultsWithoutDocstyleIgnoreLayoutEffort)
{
    parsed a = parse("");
    parsed b = parse("docstyle=none layouteffort=extra");
    ASSERT_EQ(a.errnum, 0);
    ASSERT_EQ(b.errnum, 0);
    for (const parsed *p : {&a, &b}) {
        const wf_settings &s = p->opt.s;
        EXPECT_EQ(s.layoutdetect, 1);
        EXPECT_EQ(s.tabledetect, 1);
        EXPECT_EQ(s.merge, 2);
        EXPECT_EQ(s.mergetables, WF_MERGETABLES_NONE);
        EXPECT_EQ(s.layoutcolumnhint, WF_COLUMNHINT_MULTI);
        EXPECT_EQ(s.supertablecolumns, 4);
        EXPECT_EQ(s.zonechaining, 1);
        EXPECT_DOUBLE_EQ(s.standalonefontsize, 70);
        EXPECT_EQ(s.paragraph, 1);
        EXPECT_EQ(s.table, 1);
        EXPECT_EQ(s.maxwords, 5000);
        EXPECT_EQ(s.stack_threshold, 2);
        EXPECT_DOUBLE_EQ(s.small_size_limit, 4.0);
        // No page area was given, which shows as -1 in the first entry.
        EXPECT_EQ(p->opt.pagearea[0], -1);
    }
}

// Rows picked across the preset table; each checks the columns that differ from the defaults.
struct preset_case {
    // The rows below fill this struct by position, so the order of the fields has to match the
    // order of the numbers there. The columns columnhint, stack and small are compared with
    // layoutcolumnhint, stack_threshold and small_size_limit.
    const char *pageopt;
    int layoutdetect, tabledetect, supertablecolumns, mergetables, columnhint, stack;
    double small;
    int paragraph, table, punctuationbreaks, merge;
};

// Each row parses a style, with or without an effort, and compares the columns that vary between
// presets. The last two rows differ only in contentanalysis={merge=0}: merge drops from 2 to 0
// while the other columns keep the values of papers at high effort, so a list changes just the
// option it names.
TEST(WfOptions, PresetsByStyleAndEffort)
{
    const preset_case cases[] = {
        {"docstyle=generic", 0, 0, 4, 0, 2, 2, 4.0, 0, 0, 1, 2},
        {"docstyle=papers layouteffort=none", 0, 0, 4, 0, 2, 2, 6.0, 0, 0, 1, 2},
        {"docstyle=searchengine layouteffort=high", 1, 0, 4, 0, 1, 0, 4.0, 0, 1, 1, 1},
        {"docstyle=spacegrid", 1, 1, 4, 0, 1, 2, 4.0, 1, 1, 0, 2},
        {"docstyle=book layouteffort=medium", 1, 1, 4, 0, 1, 0, 4.0, 1, 1, 0, 2},
        {"docstyle=book layouteffort=extra", 3, 2, 4, 1, 2, 2, 4.0, 1, 1, 1, 2},
        {"docstyle=science layouteffort=medium", 1, 1, 4, 0, 1, 0, 4.0, 0, 1, 1, 2},
        {"docstyle=business layouteffort=high", 2, 1, 5, 1, 1, 2, 4.0, 1, 1, 1, 2},
        {"docstyle=forms layouteffort=medium", 1, 2, 4, 1, 1, 0, 4.0, 1, 1, 0, 2},
        {"docstyle=fancy layouteffort=high", 2, 2, 6, 3, 2, 2, 4.0, 1, 1, 1, 2},
        {"docstyle=papers layouteffort=high", 2, 2, 7, 1, 2, 2, 6.0, 1, 1, 1, 2},
        {"docstyle=papers layouteffort=high contentanalysis={merge=0}", 2, 2, 7, 1, 2, 2, 6.0, 1, 1,
         1, 0},
    };
    for (const preset_case &c : cases) {
        SCOPED_TRACE(c.pageopt);
        parsed p = parse(c.pageopt);
        ASSERT_EQ(p.errnum, 0);
        const wf_settings &s = p.opt.s;
        EXPECT_EQ(s.layoutdetect, c.layoutdetect);
        EXPECT_EQ(s.tabledetect, c.tabledetect);
        EXPECT_EQ(s.supertablecolumns, c.supertablecolumns);
        EXPECT_EQ(s.mergetables, c.mergetables);
        EXPECT_EQ(s.layoutcolumnhint, c.columnhint);
        EXPECT_EQ(s.stack_threshold, c.stack);
        EXPECT_DOUBLE_EQ(s.small_size_limit, c.small);
        EXPECT_EQ(s.paragraph, c.paragraph);
        EXPECT_EQ(s.table, c.table);
        EXPECT_EQ(s.punctuationbreaks, c.punctuationbreaks);
        EXPECT_EQ(s.merge, c.merge);
        // None of these presets turns on header, footer, list or subsummary; one sum covers the
        // four because the values they take elsewhere in these tests are positive (1 for true, 3
        // for auto).
        EXPECT_EQ(s.header + s.footer + s.list + s.subsummary, 0);
    }
}

// The lists are applied on top of the preset. docstyle=generic alone gives tabledetect 0 and
// layoutdetect 0; the list names only tabledetect, so that becomes 2 while layoutdetect stays 0.
TEST(WfOptions, OptionListsOverridePresets)
{
    parsed p = parse("docstyle=generic layoutanalysis={standalonefontsize=50 tabledetect=2 "
                     "layoutrowhint={Full {separation=thick}} splithint={x=0.5}} "
                     "layouthint={header=true subsummary=auto} "
                     "structureanalysis={list=true table=true} "
                     "contentanalysis={leadingrange={0.5 unlimited} maxwords=unlimited "
                     "linespacing=large removedummyspaces=force bidi=visual}");
    ASSERT_EQ(p.errnum, 0);
    const wf_settings &s = p.opt.s;
    EXPECT_DOUBLE_EQ(s.standalonefontsize, 50);
    EXPECT_EQ(s.supertablecolumns, 4);
    EXPECT_EQ(s.tabledetect, 2);
    EXPECT_EQ(s.layoutdetect, 0);
    // The list spells the mode "Full" and the other test "full"; both are accepted.
    EXPECT_EQ(s.layoutrowhint_mode, WF_ROWHINT_FULL);
    EXPECT_EQ(s.layoutrowhint_separation, 2);
    // Only x was given in the split hint, so the second entry keeps 1.0.
    EXPECT_DOUBLE_EQ(p.opt.splithint[0], 0.5);
    EXPECT_DOUBLE_EQ(p.opt.splithint[1], 1.0);
    EXPECT_EQ(s.header, 1);
    // Switches of this kind are not plain booleans: true is stored as 1, but auto as 3.
    EXPECT_EQ(s.subsummary, 3);
    EXPECT_EQ(s.list, 1);
    EXPECT_EQ(s.table, 1);
    EXPECT_DOUBLE_EQ(s.leadingrange[0], 0.5);
    // The word unlimited is stored as the largest 32-bit signed integer, in this floating-point
    // range as well as in the integer maxwords below.
    EXPECT_DOUBLE_EQ(s.leadingrange[1], 2147483647.0);
    EXPECT_EQ(s.maxwords, 2147483647);
    EXPECT_EQ(s.linespacing, 2);
    EXPECT_EQ(s.removedummyspaces, 2);
    EXPECT_EQ(s.bidi, WF_BIDI_VISUAL);
}

// The hint is a list of exactly two items, a mode word and a sub-list with the separation. A hint
// of another shape falls back to mode none and separation 0.
TEST(WfOptions, LayoutRowHintModes)
{
    struct {
        const char *hint;
        int mode, separation;
    } const cases[] = {
        {"{conditional {separation=preservecolumns}}", WF_ROWHINT_CONDITIONAL, 3},
        {"{none {separation=thin}}", WF_ROWHINT_NONE, 0},
        // an unknown mode word means none, and its sub-list is not read
        {"{sometimes {separation=thin}}", WF_ROWHINT_NONE, 0},
        // not exactly two items: ignored
        {"{full}", WF_ROWHINT_NONE, 0},
        {"{full {separation=thin} extra}", WF_ROWHINT_NONE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        parsed p = parse(std::string("layoutanalysis={layoutrowhint=") + c.hint + "}");
        // A hint that is ignored is not an error. This differs from a known mode with a bad
        // separation word, such as {full {separation=wide}}, which does raise because its sub-list
        // is read.
        ASSERT_EQ(p.errnum, 0);
        EXPECT_EQ(p.opt.s.layoutrowhint_mode, c.mode);
        EXPECT_EQ(p.opt.s.layoutrowhint_separation, c.separation);
    }
    // The split hint also takes a keyword in place of coordinates, and that sets a flag of its
    // own.
    parsed inc = parse("layoutanalysis={splithint=IncludeBox}");
    ASSERT_EQ(inc.errnum, 0);
    EXPECT_EQ(inc.opt.splithint_includebox, 1);
}

// Each list breaks one rule: a number out of range (merge=3, x=2, spacewidth=-1), an unknown
// option, an unknown keyword, or an empty bulletchars. Since parse creates a new context per call,
// an error cannot carry over from one list to the next.
TEST(WfOptions, BadListsRaise)
{
    const char *bad[] = {
        "contentanalysis={merge=3}",
        "contentanalysis={unknown=1}",
        "layoutanalysis={mergetables=sideways}",
        "layoutanalysis={layoutrowhint={full {separation=wide}}}",
        "layoutanalysis={splithint={x=2}}",
        "layouthint={subsummary=middle}",
        "structureanalysis={bullets={{bulletchars=}}}",
        "contentanalysis={modifyspacewidth={{spacewidth=-1}}}",
        "docstyle=poetry",
        "docstyle=book layouteffort=maximal",
    };
    for (const char *opt : bad) {
        SCOPED_TRACE(opt);
        // Only the fact that an error was raised is checked, not its number.
        EXPECT_NE(parse(opt).errnum, 0);
    }
}

// In the separators array index 1 is the word, 2 the line and 3 the zone separator. A separator
// that is not named keeps its default, except that the zone separator follows a line separator
// given alone.
TEST(WfOptions, SeparatorsChangeTheDocument)
{
    std::string file = fixture("two_lines.pdf");
    parsed both =
        parse("contentanalysis={lineseparator=U+2028 zoneseparator=U+2029}", file.c_str());
    ASSERT_EQ(both.errnum, 0);
    EXPECT_EQ(both.separators[2], 0x2028);
    EXPECT_EQ(both.separators[3], 0x2029);
    EXPECT_EQ(both.separators[1], 0x0020);
    parsed line =
        parse("contentanalysis={lineseparator=U+2028 wordseparator=U+00B7}", file.c_str());
    ASSERT_EQ(line.errnum, 0);
    EXPECT_EQ(line.separators[2], 0x2028);
    // No zoneseparator was given here, so the zone takes the line separator, U+2028.
    EXPECT_EQ(line.separators[3], 0x2028);
    EXPECT_EQ(line.separators[1], 0x00B7);
}

// The separators a page's contentanalysis sets stay the document's for its later pages; another
// document keeps its own.
TEST(WfOptions, ContentAnalysisSeparatorsStayForLaterPages)
{
    std::string file = fixture("two_lines.pdf");
    std::string texts[3];
    KIV *kiv = KIV_new();
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, file.c_str(), 0, "");
            const char *pageopts[2] = {"granularity=page contentanalysis={lineseparator=U+2028}",
                                       "granularity=page"};
            // The same page is opened twice in one document, and only the first opening names a
            // separator. If the second text equals the first, the setting was kept by the document
            // and not by the page.
            for (int i = 0; i < 2; ++i) {
                int page = KIV_open_page(kiv, doc, 1, pageopts[i]);
                int len = 0;
                // The text comes in pieces until a null pointer is returned. Each piece is
                // appended by its reported length, so the loop does not depend on a terminator.
                for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;)
                    texts[i].append(t, static_cast<size_t>(len));
                KIV_close_page(kiv, page);
            }
            // The second document comes from the same file while the first is still open with its
            // changed separator, so a setting shared through the context would show up in
            // texts[2].
            int other = KIV_open_document(kiv, file.c_str(), 0, "");
            int page = KIV_open_page(kiv, other, 1, "granularity=page");
            int len = 0;
            for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;)
                texts[2].append(t, static_cast<size_t>(len));
            KIV_close_page(kiv, page);
            KIV_close_document(kiv, other);
            KIV_close_document(kiv, doc);
        }) != 0) {
        // The failure is recorded without leaving the test, so KIV_delete below still runs.
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    }
    KIV_delete(kiv);
    const std::string ls = "\xE2\x80\xA8"; // U+2028 in UTF-8
    EXPECT_EQ(texts[0], "Hello brave world" + ls + "second line here");
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], "Hello brave world\nsecond line here");
}

// With bidilevel left at auto, a document whose viewer preferences ask for right-to-left reading
// turns the level into RTL; a document without them leaves it at AUTO.
TEST(WfOptions, ViewerPreferencesDecideAutoBidiLevel)
{
    std::string r2l = fixture("viewer_r2l.pdf"), plain = fixture("two_lines.pdf");
    EXPECT_EQ(parse("", r2l.c_str()).opt.s.bidilevel, WF_BIDILEVEL_RTL);
    EXPECT_EQ(parse("", plain.c_str()).opt.s.bidilevel, WF_BIDILEVEL_AUTO);
    // a level given in the list is kept
    EXPECT_EQ(parse("contentanalysis={bidilevel=ltr}", r2l.c_str()).opt.s.bidilevel,
              WF_BIDILEVEL_LTR);
}

// A trailing star matches any rest of the name. A pattern without a subset prefix is also compared
// with the font name behind its "ABCDEF+" part, so Helv* finds ABCDEF+Helvetica-Bold. A pattern
// that carries a prefix must match it too: ABCDEF+Helvetica finds neither Helvetica nor
// XYZABC+Helvetica.
TEST(WfOptions, FontNameMatching)
{
    struct {
        const char *pattern, *font;
        bool match;
    } const cases[] = {
        {"*", "ABCDEF+Anything", true},
        {"Helv*", "Helvetica", true},
        {"Helv*", "ABCDEF+Helvetica-Bold", true},
        {"Helv*", "Times-Roman", false},
        {"Helv*", "ABCDEF+Times", false},
        {"Helvetica", "ABCDEF+Helvetica", true},
        {"Helvetica", "Helvetica", true},
        {"Helvetica", "Helvetica-Bold", false},
        {"ABCDEF+Helvetica", "ABCDEF+Helvetica", true},
        {"ABCDEF+Helvetica", "Helvetica", false},
        {"ABCDEF+Helvetica", "XYZABC+Helvetica", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.font);
        EXPECT_EQ(kiv_wf_fontname_matches(c.pattern, c.font), c.match);
    }
}

// The two lists treat a missing font differently: a bullet entry survives with an empty list of
// font ids, while a space width is stored per matched font and so disappears without one.
TEST(WfOptions, BulletsAndSpaceWidthsWithoutFontsKeepEntries)
{
    parsed p =
        parse("structureanalysis={bullets={{fontname=Symbol bulletchars={U+2022 U+25CF}} "
              "{bulletchars=U+2013}}} "
              "contentanalysis={modifyspacewidth={{spacewidth=2} {fontname=* spacewidth=0.5}}}");
    ASSERT_EQ(p.errnum, 0);
    ASSERT_EQ(p.opt.s.bullets.size(), 2u);
    EXPECT_TRUE(p.opt.s.bullets[0].fontids.empty()); // no document: no font matched
    EXPECT_EQ(p.opt.s.bullets[0].chars, u"\u2022\u25CF");
    EXPECT_EQ(p.opt.s.bullets[1].chars, u"\u2013");
    // Even fontname=* yields nothing here, since there is no document whose fonts it could match.
    EXPECT_TRUE(p.opt.s.spacewidths.empty());
}

// The list operations: set-up empties, copy replaces with an independent deep copy, clear
// releases.
TEST(WfOptions, BulletAndSpaceWidthLists)
{
    const kiv_bullet_list sources[] = {
        {},
        {{{}, u"\u2022"}},
        {{{3, 7}, u"\u2022\u25CF"}, {{}, u"-"}, {{1}, u""}},
    };
    for (const kiv_bullet_list &from : sources) {
        SCOPED_TRACE(from.size());
        // The target starts with four entries, more than the longest source has, so each copy has
        // to drop old entries and not just overwrite the first ones.
        kiv_bullet_list to = {{{9}, u"old"}, {{8}, u"older"}, {{}, u"x"}, {{}, u"y"}};
        kiv_bullets_copy(&to, &from);
        ASSERT_EQ(to.size(), from.size());
        for (size_t i = 0; i < from.size(); ++i) {
            EXPECT_EQ(to[i].chars, from[i].chars);
            EXPECT_EQ(to[i].fontids, from[i].fontids);
            // Two empty vectors may both report a null data pointer, so separate storage can only
            // be told from the addresses when there are ids.
            if (!from[i].fontids.empty()) {
                EXPECT_NE(to[i].fontids.data(), from[i].fontids.data());
            }
        }
        kiv_bullets_setup(&to);
        EXPECT_TRUE(to.empty());
        // Set-up empties the list but keeps room for at least 16 entries, whereas clear gives the
        // storage back, which shows as capacity 0.
        EXPECT_GE(to.capacity(), 16u);
        kiv_bullets_clear(&to);
        EXPECT_EQ(to.capacity(), 0u);
    }
    kiv_bullet_list self = {{{1, 2}, u"*"}};
    // Copying a list onto itself must keep its contents; an implementation that emptied the target
    // first would lose them.
    kiv_bullets_copy(&self, &self);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].fontids, (std::vector<int>{1, 2}));

    const struct {
        std::vector<int> ids;
        int count;
        std::vector<int> expected;
    } fontids[] = {{{4, 5, 6}, 3, {4, 5, 6}}, {{4, 5, 6}, 2, {4, 5}}, {{4}, 0, {}}, {{}, -1, {}}};
    for (const auto &c : fontids) {
        wf_bullet b{{99}, u"-"};
        kiv_bullets_copy_fontid(&b, c.ids.empty() ? nullptr : c.ids.data(), c.count);
        EXPECT_EQ(b.fontids, c.expected);
        EXPECT_EQ(b.chars, u"-");
    }

    // The third source names font 1 twice; both entries must come through in their order, as the
    // copy does not merge duplicates.
    const kiv_spacemodify_list widths[] = {{}, {{2, 0.5}}, {{1, 0}, {2, 1.0}, {1, 2.0}}};
    for (const kiv_spacemodify_list &from : widths) {
        kiv_spacemodify_list to = {{7, 7.0}, {8, 8.0}, {9, 9.0}, {10, 10.0}};
        kiv_spacemodify_copy(&to, &from);
        ASSERT_EQ(to.size(), from.size());
        for (size_t i = 0; i < from.size(); ++i) {
            EXPECT_EQ(to[i].fontid, from[i].fontid);
            EXPECT_EQ(to[i].value, from[i].value);
        }
        kiv_spacemodify_setup(&to);
        EXPECT_TRUE(to.empty());
        EXPECT_GE(to.capacity(), 16u);
        kiv_spacemodify_clear(&to);
        EXPECT_EQ(to.capacity(), 0u);
    }
}

// The word finder gets its own copies of the option record's lists and settings.
TEST(WfOptions, SettingsCopyIsDeep)
{
    wf_settings from;
    from.maxwords = 17;
    from.dropcapratio = 2.5;
    from.bullets = {{{1, 2}, u"\u2022"}};
    from.spacewidths = {{3, 0.5}};
    from.splitboxes = {{0, 0, 10, 10}};
    wf_settings to;
    // Two old bullets in the target must give way to the single one of the source.
    to.bullets = {{{}, u"a"}, {{}, u"b"}};
    kiv_wf_copy_settings(&to, &from);
    EXPECT_EQ(to.maxwords, 17);
    EXPECT_EQ(to.dropcapratio, 2.5);
    ASSERT_EQ(to.bullets.size(), 1u);
    EXPECT_EQ(to.bullets[0].fontids, (std::vector<int>{1, 2}));
    ASSERT_EQ(to.spacewidths.size(), 1u);
    EXPECT_EQ(to.spacewidths[0].fontid, 3);
    ASSERT_EQ(to.splitboxes.size(), 1u);
    kiv_wf_options opt{};
    opt.s = from;
    // Releasing empties the three lists only; plain settings such as maxwords keep their values.
    kiv_wf_release_option_lists(&opt);
    EXPECT_TRUE(opt.s.bullets.empty() && opt.s.spacewidths.empty() && opt.s.splitboxes.empty());
    EXPECT_EQ(opt.s.maxwords, 17);
}

// Indexes of the document's fonts list by full name.
std::vector<std::string> font_fullnames(const std::string &file)
{
    std::vector<std::string> names;
    KIV *kiv = KIV_new();
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, file.c_str(), 0, "");
            int n = static_cast<int>(KIV_zolt_get_number(kiv, doc, "length:fonts"));
            // The names are copied into strings because they are used after the context is
            // deleted. A position in the vector equals the font's index in the document, which the
            // test below compares with font ids.
            for (int i = 0; i < n; ++i)
                names.emplace_back(KIV_zolt_get_string(kiv, doc, "fonts[%d]/fullname", i));
        }) != 0) {
        // A partial list is thrown away, so a failure shows as a wrong size in the caller.
        names.clear();
    }
    KIV_delete(kiv);
    return names;
}

// Font names are matched against the document's fonts list before any page has been read.
TEST(WfOptions, BulletsAndSpaceWidthsMatchTheDocumentsFonts)
{
    std::string file = fixture("font_names.pdf");
    std::vector<std::string> names = font_fullnames(file);
    ASSERT_EQ(names.size(), 4u);
    auto index = [&](const char *name) {
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    };
    const int helv = index("Helvetica"), bold = index("ABCDEF+Helvetica-Bold"),
              symbol = index("Symbol");
    ASSERT_TRUE(helv >= 0 && bold >= 0 && symbol >= 0);

    // Helv* matches two fonts and so produces two entries of width 2. Symbol keeps its explicit
    // width of 0, and the entries {fontname=Courier} and {spacewidth=3}, each with one half
    // missing, add nothing.
    parsed p = parse("contentanalysis={modifyspacewidth={{fontname=Helv* spacewidth=2} "
                     "{fontname=Symbol spacewidth=0} {fontname=Courier} {spacewidth=3}}} "
                     "structureanalysis={bullets={{fontname=Symbol bulletchars=U+2022} "
                     "{fontname=Helvetica-Bold bulletchars=U+2013} {fontname=Helv "
                     "bulletchars=U+2013}}}",
                     file.c_str());
    ASSERT_EQ(p.errnum, 0);
    std::vector<std::pair<int, double>> widths;
    for (const wf_spacemodify &m : p.opt.s.spacewidths)
        widths.emplace_back(m.fontid, m.value);
    // The two Helv* matches may come in either order, so only the first two pairs are sorted, in
    // the result and in the expected list alike; Symbol must still be third. The min keeps the
    // range valid when fewer than two entries were found.
    std::sort(widths.begin(), widths.begin() + std::min<size_t>(2, widths.size()));
    std::vector<std::pair<int, double>> expected = {{helv, 2.0}, {bold, 2.0}, {symbol, 0.0}};
    std::sort(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(widths, expected);
    ASSERT_EQ(p.opt.s.bullets.size(), 3u);
    EXPECT_EQ(p.opt.s.bullets[0].fontids, std::vector<int>{symbol});
    // bullets compare the name exactly; a prefix matches nothing but keeps its entry
    EXPECT_TRUE(p.opt.s.bullets[2].fontids.empty());
    EXPECT_EQ(p.opt.s.bullets[2].chars, u"\u2013");
}

} // namespace
