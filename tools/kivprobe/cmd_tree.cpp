// kivprobe tree FILE N [PASSWORD] [--pageopt LIST]: the page result of page N in pre-order,
// one node a line, indented by two blanks per depth: "KIND x0 y0 x1 y1 [text]" with the node's
// bounding rectangle and, for words and hyphenation groups, the text. KIND is one of page,
// supertable, row, cell, zone, table, tablerow, tablecell, word, hyphgroup.
#include "kiv_page.h"
#include "kiv_wf_main.h"
#include "kivlib.h"
#include "pc_utf16.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct tree_job {
    std::string file, docopt, pageopt;
    int page = 1;
    probe::error_context context;
};

const char *kind_name(const wf_rnode &n)
{
    const uint32_t k = n.kind;
    if ((k & WF_NODE_PAGE) != 0)
        return "page";
    if ((k & WF_NODE_WORD) != 0)
        return (k & WF_NODE_GROUP) != 0 ? "hyphgroup" : "word";
    if ((k & WF_NODE_SUPERTABLE) != 0)
        return "supertable";
    if ((k & WF_NODE_TABLE) != 0)
        return "table";
    if ((k & WF_NODE_ZONE) != 0)
        return "zone";
    if ((k & WF_NODE_ROW) != 0)
        return (k & WF_NODE_OF_TABLE) != 0 ? "tablerow" : "row";
    if ((k & WF_NODE_CELL) != 0)
        return (k & WF_NODE_OF_TABLE) != 0 ? "tablecell" : "cell";
    return "node";
}

std::string utf8(const wf_word_text &t)
{
    std::string out;
    pdc_utf16_to_utf8(out, wf_us_ptr(t), wf_us_len(t));
    return out;
}

// The tree's depth is fixed by its kinds (nested tables at most three deep), not by the file.
// Paragraphs and lines are not shown: their words stand at their zone's or cell's depth.
void print_node(const wf_rnode &n, int depth)
{
    if ((n.kind & (WF_NODE_PARA | WF_NODE_LINE)) != 0) {
        for (const wf_rnode *c = n.first; c != nullptr; c = c->next)
            print_node(*c, depth);
        return;
    }
    pdc_rectangle rc;
    wf_get_box_bounds(n.box, &rc);
    printf("%*s%s %.2f %.2f %.2f %.2f", 2 * depth, "", kind_name(n), rc.llx + 0.0, rc.lly + 0.0,
           rc.urx + 0.0, rc.ury + 0.0);
    if ((n.kind & WF_NODE_WORD) != 0) {
        std::string text;
        if ((n.kind & WF_NODE_GROUP) != 0) {
            for (const wf_rnode *p = n.first; p != nullptr; p = p->next)
                text += utf8(p->word->text);
        } else {
            text = utf8(n.word->text);
        }
        printf(" %s", text.c_str());
    }
    putchar('\n');
    for (const wf_rnode *c = n.first; c != nullptr; c = c->next)
        print_node(*c, depth + 1);
}

// Runs inside the caller's try frame.
void run_tree(KIV *kiv, tree_job *j)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0)
        return;
    j->context.page_count = probe::document_page_count(kiv->documents[doc].reader);
    int page = KIV_open_page(kiv, doc, j->page, j->pageopt.c_str());
    if (page < 0)
        return;
    wf_context *ctx = kiv_get_wf(kiv, page);
    const wf_page_result *res = nullptr;
    if (ctx != nullptr)
        kiv_pdc_try(kiv->core, [&] { res = kiv_wf_page_result(ctx); });
    if (res != nullptr && res->page != nullptr)
        print_node(*res->page, 0);
    if (KIV_get_errnum(kiv) != 0)
        return;
    KIV_close_page(kiv, page);
    KIV_close_document(kiv, doc);
}

int run(const std::vector<std::string> &args)
{
    const char *usage = "FILE N [PASSWORD] [--pageopt LIST]";
    std::vector<std::string> pos;
    tree_job j;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--pageopt") {
            if (i + 1 >= args.size())
                return probe::usage_error("tree", usage, "--pageopt needs a value");
            j.pageopt = args[++i];
        } else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
            return probe::usage_error("tree", usage, "unknown option '" + args[i] + "'");
        } else {
            pos.push_back(args[i]);
        }
    }
    if (pos.size() < 2)
        return probe::usage_error("tree", usage, "a file and a page number are needed");
    if (pos.size() > 3)
        return probe::usage_error("tree", usage, "too many arguments");
    j.file = pos[0];
    const std::string problem = probe::page_problem("page", pos[1]);
    if (!problem.empty())
        return probe::usage_error("tree", usage, problem);
    j.page = static_cast<int>(strtol(pos[1].c_str(), nullptr, 10));
    j.context.password_given = pos.size() == 3;
    if (pos.size() == 3) {
        std::string braced = "{";
        for (char c : pos[2]) {
            if (c == '{' || c == '}' || c == '\\')
                braced += '\\';
            braced += c;
        }
        j.docopt = "password=" + braced + "}";
    }
    j.pageopt = "granularity=page " + j.pageopt;

    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function KIV_new\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    volatile int status = probe::EXIT_OK;
    if (KIV_guard(kiv, [&] { run_tree(kiv, &j); }) != 0)
        status = probe::EXIT_ENGINE_ERROR;
    fflush(stdout);
    if (status != probe::EXIT_OK || KIV_get_errnum(kiv) != 0) {
        fprintf(stderr, "%s\n",
                probe::error_text(KIV_get_errnum(kiv), KIV_get_errmsg(kiv), j.context).c_str());
        status = probe::EXIT_ENGINE_ERROR;
    }
    KIV_delete(kiv);
    return status;
}

probe::registrar reg({"tree", "FILE N [PASSWORD] [--pageopt LIST]", run});

} // namespace
