// Word-finder options: presets by document style and effort, the four option lists overriding
// them, sub-lists, document separators, viewer preferences and font-name matching.
#include "kiv_wf_options.h"
#include "kivlib.h"
#include "pc_optparse.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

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
    KIV_TRY(kiv)
    {
        int doc = -1;
        if (file != nullptr)
            doc = KIV_open_document(kiv, file, 0, "");
        pdc_core *core = kiv->core;
        int failed = kiv_pdc_try(core, [&] {
            pdc_optionlist_guard g{core, kiv_pdc_parse_optionlist(core, pageopt.c_str(),
                                                                  kiv_open_page_options, 1)};
            kiv_wf_parse_optionlists(kiv, doc, &out.opt, g.list);
        });
        if (failed)
            out.errnum = KIV_get_errnum(kiv);
        if (doc >= 0)
            for (int k = 0; k < 4; ++k)
                out.separators[k] = kiv->documents[doc].separators[k];
    }
    KIV_CATCH(kiv) { out.errnum = KIV_get_errnum(kiv); }
    KIV_delete(kiv);
    return out;
}

std::string fixture(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/wordfinder/" + name;
}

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
        EXPECT_EQ(p->opt.pagearea[0], -1);
    }
}

// Rows picked across the preset table; each checks the columns that differ from the defaults.
struct preset_case {
    const char *pageopt;
    int layoutdetect, tabledetect, supertablecolumns, mergetables, columnhint, stack;
    double small;
    int paragraph, table, punctuationbreaks, merge;
};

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
        {"docstyle=papers layouteffort=high contentanalysis={merge=0}", 2, 2, 7, 1, 2, 2, 6.0,
         1, 1, 1, 0},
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
        EXPECT_EQ(s.header + s.footer + s.list + s.subsummary, 0);
    }
}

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
    EXPECT_EQ(s.layoutrowhint_mode, WF_ROWHINT_FULL);
    EXPECT_EQ(s.layoutrowhint_separation, 2);
    EXPECT_DOUBLE_EQ(p.opt.splithint[0], 0.5);
    EXPECT_DOUBLE_EQ(p.opt.splithint[1], 1.0);
    EXPECT_EQ(s.header, 1);
    EXPECT_EQ(s.subsummary, 3);
    EXPECT_EQ(s.list, 1);
    EXPECT_EQ(s.table, 1);
    EXPECT_DOUBLE_EQ(s.leadingrange[0], 0.5);
    EXPECT_DOUBLE_EQ(s.leadingrange[1], 2147483647.0);
    EXPECT_EQ(s.maxwords, 2147483647);
    EXPECT_EQ(s.linespacing, 2);
    EXPECT_EQ(s.removedummyspaces, 2);
    EXPECT_EQ(s.bidi, WF_BIDI_VISUAL);
}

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
        ASSERT_EQ(p.errnum, 0);
        EXPECT_EQ(p.opt.s.layoutrowhint_mode, c.mode);
        EXPECT_EQ(p.opt.s.layoutrowhint_separation, c.separation);
    }
    parsed inc = parse("layoutanalysis={splithint=IncludeBox}");
    ASSERT_EQ(inc.errnum, 0);
    EXPECT_EQ(inc.opt.splithint_includebox, 1);
}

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
        EXPECT_NE(parse(opt).errnum, 0);
    }
}

TEST(WfOptions, SeparatorsChangeTheDocument)
{
    std::string file = fixture("two_lines.pdf");
    parsed both =
        parse("contentanalysis={lineseparator=U+2028 zoneseparator=U+2029}", file.c_str());
    ASSERT_EQ(both.errnum, 0);
    EXPECT_EQ(both.separators[2], 0x2028);
    EXPECT_EQ(both.separators[3], 0x2029);
    EXPECT_EQ(both.separators[1], 0x0020);
    parsed line = parse("contentanalysis={lineseparator=U+2028 wordseparator=U+00B7}",
                        file.c_str());
    ASSERT_EQ(line.errnum, 0);
    EXPECT_EQ(line.separators[2], 0x2028);
    EXPECT_EQ(line.separators[3], 0x2028);
    EXPECT_EQ(line.separators[1], 0x00B7);
}

TEST(WfOptions, ViewerPreferencesDecideAutoBidiLevel)
{
    std::string r2l = fixture("viewer_r2l.pdf"), plain = fixture("two_lines.pdf");
    EXPECT_EQ(parse("", r2l.c_str()).opt.s.bidilevel, WF_BIDILEVEL_RTL);
    EXPECT_EQ(parse("", plain.c_str()).opt.s.bidilevel, WF_BIDILEVEL_AUTO);
    // a level given in the list is kept
    EXPECT_EQ(parse("contentanalysis={bidilevel=ltr}", r2l.c_str()).opt.s.bidilevel,
              WF_BIDILEVEL_LTR);
}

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

TEST(WfOptions, BulletsAndSpaceWidthsWithoutFontsKeepEntries)
{
    parsed p = parse("structureanalysis={bullets={{fontname=Symbol bulletchars={U+2022 U+25CF}} "
                     "{bulletchars=U+2013}}} "
                     "contentanalysis={modifyspacewidth={{spacewidth=2} {fontname=* spacewidth=0.5}}}");
    ASSERT_EQ(p.errnum, 0);
    ASSERT_EQ(p.opt.s.bullets.size(), 2u);
    EXPECT_TRUE(p.opt.s.bullets[0].fontids.empty()); // no document: no font matched
    EXPECT_EQ(p.opt.s.bullets[0].chars, u"\u2022\u25CF");
    EXPECT_EQ(p.opt.s.bullets[1].chars, u"\u2013");
    EXPECT_TRUE(p.opt.s.spacewidths.empty());
}

} // namespace
