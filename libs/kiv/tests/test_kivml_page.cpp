// One word list of the page result: word marks and paragraph bits in, split into paragraphs and
// lines as the result's builder splits it, then printed; elements and separators out, as a
// table of cases.
#include "kiv_icu.h"
#include "kiv_wf.h"
#include "kiv_xml.h"
#include "pc_core.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Writes what the walk asks for in a short form: <Para> ... </Para>, W3 for the Word element
// of word 3, 3 for its text, "_" a word separator, "/" a line separator. The element stack is
// kept so that a close of nothing shows as "!".
class record_sink final : public kiv_xml_wl_sink
{
  public:
    std::string out;
    std::vector<kiv_xml_id> stack;
    void open(kiv_xml_id id) override
    {
        out += std::string("<") + kiv_xml_level_name[id] + ">";
        stack.push_back(id);
    }
    void close() override
    {
        if (stack.empty()) {
            out += "!";
            return;
        }
        out += std::string("</") + kiv_xml_level_name[stack.back()] + ">";
        stack.pop_back();
    }
    kiv_xml_id innermost() const override { return stack.empty() ? XE_unknown : stack.back(); }
    void word(size_t i, const wf_rnode &) override { out += "W" + std::to_string(i); }
    void word_text(size_t i, const wf_rnode &) override
    {
        if (innermost() != XE_Text)
            out += "?"; // text outside a Text element
        out += std::to_string(i);
    }
    void separator(char16_t sep) override
    {
        out += sep == KIV_SEP_WORD ? "_" : sep == KIV_SEP_LINE ? "/" : "?";
    }
};

constexpr uint32_t F = WF_WM_LINE_FIRST, L = WF_WM_LINE_LAST, Z = WF_WM_ZONE_LAST,
                   C = WF_WM_CELL_LAST, T = WF_WM_TABLE_WORD;

struct wl_word {
    uint32_t marks;
    bool parastart;
};

// A zone node of a page result with the words, split by the builder.
class list_maker
{
  public:
    list_maker()
    {
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
    }
    ~list_maker()
    {
        wf_free_page_result(&res);
        kiv_pdc_delete_core(core);
    }
    list_maker(const list_maker &) = delete;
    list_maker &operator=(const list_maker &) = delete;
    const wf_rnode &make(const std::vector<wl_word> &list)
    {
        wf_start_page_result(core, &res);
        words.clear();
        wf_rnode *zone = wf_result_add(&res, nullptr, WF_NODE_ZONE, 0, wf_box{});
        for (const wl_word &w : list) {
            wf_word &word = words.emplace_back();
            word.marks = w.marks;
            wf_rnode *n = wf_result_add(
                &res, zone, WF_NODE_WORD | (w.parastart ? WF_NODE_PARASTART : 0), 0, wf_box{});
            n->word = &word;
        }
        wf_split_list_node(&res, zone);
        return *zone;
    }
    pdc_core *core;

  private:
    wf_page_result res;
    std::deque<wf_word> words;
};

struct wl_case {
    const char *name;
    std::vector<wl_word> words;
    int granularity;
    bool lineelements;
    int paraopen_in;
    const char *expected;
    int paraopen_out;
};

const std::vector<wl_case> &cases()
{
    static const std::vector<wl_case> c = {
        // two lines of one paragraph, then a second paragraph of one line
        {"word plain",
         {{F, true}, {L, false}, {F, false}, {L, false}, {F | L, true}},
         1,
         false,
         0,
         "<Para>W0W1W2W3</Para><Para>W4",
         1},
        {"word lineelements",
         {{F, true}, {L, false}, {F, false}, {L, false}, {F | L, true}},
         1,
         true,
         0,
         "<Para><Line>W0W1</Line><Line>W2W3</Line></Para><Para><Line>W4</Line>",
         1},
        {"line",
         {{F, true}, {0, false}, {L, false}, {F, false}, {L, false}, {F | L, true}},
         2,
         false,
         0,
         "<Para><Line><Text>0_1_2</Text></Line><Line><Text>3_4</Text></Line></Para>"
         "<Para><Line><Text>5</Text></Line>",
         1},
        // a line without an end mark ends before the next paragraph
        {"line ends at paragraph",
         {{F, true}, {0, false}, {F, true}, {L, false}},
         2,
         false,
         0,
         "<Para><Line><Text>0_1</Text></Line></Para><Para><Line><Text>2_3</Text></Line>",
         1},
        // the last line of a list without any end mark ends with the list
        {"line without marks",
         {{0, false}, {0, false}, {0, false}},
         2,
         false,
         0,
         "<Line><Text>0_1_2</Text></Line>",
         0},
        // a first-word mark inside a line starts a new line (the old one is closed)
        {"line restarted",
         {{F, false}, {0, false}, {F, false}, {L, false}},
         2,
         false,
         0,
         "<Line><Text>0_1_</Text></Line><Line><Text>2_3</Text></Line>",
         0},
        {"zone",
         {{F, true}, {L, false}, {F, false}, {L, false}, {F | L, true}},
         3,
         false,
         0,
         "<Para><Text>0_1/2_3</Text></Para><Para><Text>4</Text>",
         1},
        // zone and cell ends give a word separator
        {"zone and cell ends",
         {{L | Z, true}, {L | C, false}, {L, false}, {0, false}},
         3,
         false,
         0,
         "<Para><Text>0_1_2/3</Text>",
         1},
        // a paragraph open from the list before takes the words of a list without a start
        {"zone carried paragraph", {{0, false}, {L, false}}, 3, false, 1, "<Text>0_1</Text>", 1},
        {"zone carried then new",
         {{L, false}, {L, true}},
         3,
         false,
         1,
         "<Text>0</Text></Para><Para><Text>1</Text>",
         1},
        // page granularity opens a paragraph for the list's first word
        {"page", {{L, false}, {0, false}, {L, false}}, 4, false, 0, "<Para><Text>0/1_2</Text>", 1},
        {"page carried", {{L, false}, {L, false}}, 4, false, 1, "</Para><Para><Text>0/1</Text>", 1},
        // a table word starts a line of its own
        {"table words",
         {{T, true}, {T, false}},
         2,
         false,
         0,
         "<Para><Line><Text>0_</Text></Line><Line><Text>1</Text></Line>",
         1},
        {"empty", {}, 3, false, 0, "", 0},
        {"empty page", {}, 4, false, 1, "", 1},
    };
    return c;
}

TEST(KivmlWordList, Cases)
{
    int checked = 0;
    list_maker maker;
    ASSERT_NE(maker.core, nullptr);
    for (const wl_case &c : cases()) {
        record_sink s;
        // a carried paragraph is open on the stack
        if (c.paraopen_in)
            s.stack.push_back(XE_Para);
        int paraopen = c.paraopen_in;
        kiv_xml_word_list(s, maker.make(c.words), c.granularity, c.lineelements, paraopen);
        EXPECT_EQ(s.out, c.expected) << c.name;
        EXPECT_EQ(paraopen, c.paraopen_out) << c.name;
        // nothing but a paragraph stays open after a list
        const size_t open_after = s.stack.size();
        EXPECT_LE(open_after, 1u) << c.name;
        if (open_after == 1) {
            EXPECT_EQ(s.stack.back(), XE_Para) << c.name;
        }
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

// Linear in the words: a long list whose words all start lines and none ends one.
TEST(KivmlWordList, LongListWithoutEnds)
{
    std::vector<wl_word> words(200000, {F, false});
    list_maker maker;
    ASSERT_NE(maker.core, nullptr);
    record_sink s;
    int paraopen = 0;
    kiv_xml_word_list(s, maker.make(words), 2, false, paraopen);
    EXPECT_TRUE(s.stack.empty());
    EXPECT_EQ(s.out.find('!'), std::string::npos);
    EXPECT_EQ(s.out.find('?'), std::string::npos);
}

} // namespace
