// kivhost's script front end: runs a command script against the host model; alerts, file
// dialogs and dialogs take the answers the script queued, or their defaults.
#include "script.h"

#include "bookmarks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <iostream>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>

namespace kivhost
{

namespace
{

class ScriptFront : public FrontEnd
{
  public:
    std::deque<int> alertAnswers;
    std::deque<std::string> fileAnswers;
    std::map<std::string, std::deque<std::string>> dialogAnswers;
    // menu-state runs when these dialogs (or "alert": an alert) show
    std::map<std::string, int> statesAt;
    void states_at(const std::string &name)
    {
        if (auto s = statesAt.find(name); s != statesAt.end() && s->second > 0) {
            --s->second;
            logline("menu-state at " + name);
            state_lines();
        }
    }
    long cancelAt = -1;
    bool dragPending = false;
    DevRect drag{};

    int alert(int, const std::string &, const std::string &, const std::vector<std::string> &,
              const char *&how) override
    {
        states_at("alert");
        if (alertAnswers.empty())
            return 1;
        int answer = alertAnswers.front();
        alertAnswers.pop_front();
        how = "answered";
        return answer;
    }
    std::optional<std::string> file_dialog(int, const std::string &, const std::string &,
                                           const std::string &, const char *&how,
                                           const std::string &) override
    {
        if (fileAnswers.empty())
            return std::nullopt;
        std::string answer = fileAnswers.front();
        fileAnswers.pop_front();
        how = "answered";
        if (answer == "cancel")
            return std::nullopt;
        return answer;
    }
    std::optional<std::string> dialog_answer(const std::string &name, const std::string &,
                                             const char *&how) override
    {
        states_at(name); // the menus as they stand while the dialog is up
        auto it = dialogAnswers.find(name);
        if (it == dialogAnswers.end() || it->second.empty())
            return std::string("cancel");
        std::string answer = it->second.front();
        it->second.pop_front();
        how = "answered";
        return answer;
    }
    bool cancel_requested() override { return cancelAt >= 0 && H.progressValue >= cancelAt; }
    bool drag_rect(DocObj *, int x, int y, int, DevRect &out) override
    {
        if (dragPending) {
            out = drag;
            dragPending = false;
        } else {
            out = {x, y, x, y};
        }
        return true;
    }
    bool mouse_still_down() override { return dragPending; }
};
ScriptFront gScript;

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

// In a script value, "\s" stands for a blank and "\\" for a backslash.
std::string unescape(const std::string &v)
{
    std::string o;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 's' || v[i + 1] == '\\')) {
            o += v[i + 1] == 's' ? ' ' : '\\';
            ++i;
        } else {
            o += v[i];
        }
    }
    return o;
}

// The bookmarks read through the host's own table, as a plug-in reads them; "inconsistent" on
// the head line when a bookmark's document or parent is not where the walk found it.
void print_bookmarks(DocObj *d)
{
    const PDModelTable &t = gPDModel;
    PDDoc pd = reinterpret_cast<PDDoc>(d);
    std::string lines;
    std::size_t count = 0;
    // each entry: a bookmark and the index of its next child
    std::vector<std::pair<Bookmark, int>> stack{{t.doc_bookmark_root(pd), 0}};
    bool consistent = t.bookmark_parent(stack[0].first) == nullptr;
    while (!stack.empty()) {
        auto &[parent, next] = stack.back();
        if (next >= t.bookmark_child_count(parent)) {
            stack.pop_back();
            continue;
        }
        Bookmark b = t.bookmark_child(parent, next++);
        consistent = consistent && t.bookmark_parent(b) == parent && t.bookmark_doc(b) == pd;
        int page = t.bookmark_dest_page(b);
        // a title's own line breaks and tabs would break the listing's lines
        std::string title = text_of(t.bookmark_title(b));
        std::replace_if(
            title.begin(), title.end(),
            [](char ch) { return ch == '\n' || ch == '\r' || ch == '\t'; }, ' ');
        lines += std::string((stack.size() - 1) * 4, ' ') + title + "\t" +
                 (page >= 0 ? std::to_string(page + 1) : "-") + "\n";
        ++count;
        stack.emplace_back(b, 0);
    }
    std::cout << "--- bookmarks " << count << (consistent ? "" : " inconsistent") << "\n"
              << lines << "--- end\n";
    std::cout.flush();
}

// bookmark create|rename|move|unlink|change KEY [NAME=VALUE...] [DOC]: changes the model, then
// tells the plug-in with the bookmark and its document. Paths name bookmarks ("2.1": the first
// child of the second top-level bookmark); 0 on success or a bookmark that is not there, 2 for a
// bad command.
int bookmark_command(const std::vector<std::string> &w)
{
    static const std::map<std::string, std::pair<int, std::set<std::string>>> acts = {
        {"create", {kNotifyBookmarkWasCreated, {"at", "title", "page"}}},
        {"rename", {kNotifyBookmarkDidChange, {"at", "title"}}},
        {"move", {kNotifyBookmarkDidChangePosition, {"at", "to"}}},
        {"unlink", {kNotifyBookmarkDidUnlink, {"at"}}},
        {"change", {kNotifyBookmarkDidChange, {"at"}}},
    };
    const std::string act = w.size() > 1 ? w[1] : std::string();
    auto it = acts.find(act);
    bool change = act == "change";
    if (it == acts.end() || (change && (w.size() < 3 || w[2].find('=') != std::string::npos)))
        return 2;
    std::map<std::string, std::string> opts;
    DocObj *d = H.front;
    for (std::size_t k = change ? 3 : 2; k < w.size(); ++k) {
        std::size_t eq = w[k].find('=');
        long n = 0;
        if (eq == std::string::npos) {
            // the open document's number, as activate counts them
            if (k + 1 != w.size() || !to_int(w[k], n) || n < 1 ||
                n > static_cast<long>(H.docs.size()))
                return 2;
            d = H.docs[static_cast<std::size_t>(n - 1)].get();
            continue;
        }
        std::string key = w[k].substr(0, eq);
        if (!it->second.second.count(key))
            return 2;
        opts[key] = unescape(w[k].substr(eq + 1));
    }
    auto opt = [&](const char *key, const std::string &dflt) {
        auto o = opts.find(key);
        return o != opts.end() ? o->second : dflt;
    };
    std::string head = "bookmark " + act + (change ? " " + w[2] : std::string());
    BookmarkObj *b = nullptr;
    if (act == "create") {
        std::string at = opt("at", std::to_string(d->bookmarkRoot->kids.size() + 1));
        long page = 0;
        if (!to_int(opt("page", std::to_string(d->currentPage + 1)), page) || page < 0 ||
            page > page_count(d))
            return 2;
        BookmarkObj *parent = nullptr;
        std::size_t index = 0;
        if (!bookmark_place(d, at, nullptr, parent, index)) {
            logline(head + " no place " + at);
            return 0;
        }
        std::string title = opt("title", "New bookmark");
        b = bookmark_create(parent, index, title, static_cast<int>(page) - 1);
        logline(head + " " + bookmark_path(b) + " " + quote(title) +
                " page=" + (page > 0 ? std::to_string(page) : "-"));
    } else {
        std::string at = opt("at", "1");
        b = bookmark_at(d, at);
        if (b == nullptr) {
            logline(head + " no bookmark " + at);
            return 0;
        }
        if (act == "rename") {
            std::string old = bookmark_title(b), title = opt("title", "Renamed");
            bookmark_rename(b, title);
            logline(head + " " + at + " " + quote(old) + " -> " + quote(title));
        } else if (act == "move") {
            // by default the end of the top level, counted without the bookmark
            std::size_t top = d->bookmarkRoot->kids.size() + (b->parent == d->bookmarkRoot ? 0 : 1);
            std::string to = opt("to", std::to_string(top));
            BookmarkObj *parent = nullptr;
            std::size_t index = 0;
            if (!bookmark_place(d, to, b, parent, index) || !bookmark_move(b, parent, index)) {
                logline(head + " " + at + " no place " + to);
                return 0;
            }
            logline(head + " " + at + " -> " + bookmark_path(b));
        } else if (act == "unlink") {
            logline(head + " " + at + " " + quote(bookmark_title(b)));
            bookmark_unlink(b);
        } else {
            logline(head + " " + at);
        }
    }
    NotifyArgs a{it->second.first,
                 nullptr,
                 reinterpret_cast<PDDoc>(d),
                 nullptr,
                 reinterpret_cast<Bookmark>(b),
                 change            ? atom(w[2])
                 : act == "rename" ? atom("Title")
                                   : 0};
    notify(a);
    return 0;
}

bool needs_loaded(const std::string &cmd)
{
    static const std::set<std::string> queueing = {"answer-alert", "answer-file", "answer-dialog",
                                                   "inject-error", "cancel-at",   "menu-state-at"};
    return !queueing.count(cmd);
}

void print_clipboard()
{
    if (H.clipboard.empty()) {
        std::cout << "--- clipboard none 0\n--- end\n";
        return;
    }
    for (const auto &[flavour, bytes] : H.clipboard) {
        std::cout << "--- clipboard " << flavour << " " << bytes.size() << "\n";
        // trailing zero characters are not printed
        if (flavour == "utxt" || flavour == "ut16") {
            // host byte order; converted a slice at a time, so that a long copy is not held a
            // second time as UTF-8
            std::size_t end = bytes.size() & ~std::size_t(1);
            while (end >= 2 && bytes[end - 1] == 0 && bytes[end - 2] == 0)
                end -= 2;
            constexpr std::size_t kSlice = std::size_t(1) << 16; // bytes, even
            for (std::size_t at = 0; at < end;) {
                std::size_t to = std::min(end, at + kSlice);
                // a pair split by the slice's end stays together
                const unsigned last = static_cast<unsigned char>(bytes[to - 1]);
                if (to < end && last >= 0xD8 && last <= 0xDB)
                    to += 2;
                std::cout << utf16_to_utf8(bytes.data() + at, to - at, false);
                at = to;
            }
        } else {
            std::size_t end = bytes.size();
            while (end > 0 && bytes[end - 1] == 0)
                --end;
            std::cout.write(bytes.data(), static_cast<std::streamsize>(end));
        }
        std::cout << "\n--- end\n";
    }
    std::cout.flush();
}

int run_command(const std::vector<std::string> &w, bool &quit)
{
    const std::string &c = w[0];
    auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
    auto need_doc = [&]() {
        if (H.front == nullptr) {
            logline(c + " no document");
            return false;
        }
        return true;
    };
    long n = 0, x = 0, y = 0;
    if (c == "open") {
        open_document(arg(1), arg(2));
    } else if (c == "close") {
        if (!need_doc())
            return 0;
        close_document(H.front);
    } else if (c == "activate") {
        if (!to_int(arg(1), n) || n < 1 || n > static_cast<long>(H.docs.size()))
            return 2;
        set_front(H.docs[static_cast<std::size_t>(n - 1)].get());
        logline("activate " + std::to_string(n));
    } else if (c == "page") {
        if (!need_doc())
            return 0;
        if (!to_int(arg(1), n) || n < 1 || n > page_count(H.front))
            return 2;
        set_page(H.front, static_cast<int>(n - 1));
        draw_procs(H.front);
    } else if (c == "tool") {
        std::string type = arg(1) == "hand" ? "Hand" : arg(1);
        Tool *t = tool_by_type(type);
        if (t == nullptr) {
            logline("tool " + arg(1) + " unknown");
            return 0;
        }
        set_active_tool(t);
    } else if (c == "button") {
        auto it = std::find_if(H.toolbar.begin(), H.toolbar.end(),
                               [&](ButtonObj *b) { return b->name == arg(1); });
        if (it == H.toolbar.end()) {
            logline("button " + arg(1) + " unknown");
            return 0;
        }
        run_button(*it);
    } else if (c == "click" || c == "rightclick" || c == "drag") {
        if (!need_doc())
            return 0;
        long x1 = 0, y1 = 0, count = 1;
        if (!to_int(arg(1), x) || !to_int(arg(2), y))
            return 2;
        if (c == "drag") {
            if (!to_int(arg(3), x1) || !to_int(arg(4), y1))
                return 2;
            gScript.dragPending = true;
            gScript.drag = {int(std::min(x, x1)), int(std::min(y, y1)), int(std::max(x, x1)),
                            int(std::max(y, y1))};
        } else if (c == "click" && w.size() > 3 && !to_int(arg(3), count)) {
            return 2;
        }
        logline(c + " " + std::to_string(x) + " " + std::to_string(y));
        Tool *t = H.active;
        PageView v = view_of(H.front);
        if (t != nullptr && t->adjust_cursor != nullptr)
            t->adjust_cursor(t, v, int(x), int(y));
        if (c == "rightclick") {
            if (t != nullptr && t->do_right_click != nullptr)
                t->do_right_click(t, v, int(x), int(y), 0);
        } else if (t != nullptr && t->do_click != nullptr) {
            t->do_click(t, v, int(x), int(y), 0, int(count));
        }
        gScript.dragPending = false;
    } else if (c == "popup-choose") {
        if (H.lastPopup == nullptr) {
            logline("popup-choose no menu");
            return 0;
        }
        ItemObj *i = find_item_in(H.lastPopup, arg(1));
        if (i == nullptr) {
            logline("popup-choose " + arg(1) + " unknown");
            return 0;
        }
        run_item(i, "popup-choose");
    } else if (c == "menu") {
        ItemObj *i = find_item(arg(1));
        if (i == nullptr) {
            logline("menu " + arg(1) + " unknown");
            return 0;
        }
        run_item(i, "menu");
    } else if (c == "select-all") {
        if (!need_doc())
            return 0;
        select_all(H.front);
    } else if (c == "show-menu") {
        if (!need_doc())
            return 0;
        if (!to_int(arg(1), x) || !to_int(arg(2), y))
            return 2;
        show_selection_menu(H.front, int(x), int(y));
    } else if (c == "show-selection") {
        if (!need_doc())
            return 0;
        show_selection(H.front);
    } else if (c == "menu-state") {
        state_lines();
    } else if (c == "menu-state-at") {
        if (arg(1).empty())
            return 2;
        ++gScript.statesAt[arg(1)];
    } else if (c == "answer-alert") {
        if (!to_int(arg(1), n))
            return 2;
        gScript.alertAnswers.push_back(static_cast<int>(n));
    } else if (c == "answer-file") {
        gScript.fileAnswers.push_back(arg(1));
    } else if (c == "answer-dialog") {
        if (w.size() < 3 || (w.back() != "ok" && w.back() != "cancel"))
            return 2;
        std::string a;
        for (std::size_t k = 2; k + 1 < w.size(); ++k)
            a += unescape(w[k]) + "\n";
        a += w.back();
        gScript.dialogAnswers[w[1]].push_back(a);
    } else if (c == "cancel-at") {
        if (!to_int(arg(1), n))
            return 2;
        gScript.cancelAt = n;
    } else if (c == "inject-error") {
        H.injected.insert(arg(1));
    } else if (c == "insert-page" || c == "delete-page" || c == "touch-page") {
        if (!need_doc())
            return 0;
        DocObj *d = H.front;
        QPDFPageDocumentHelper h(*d->qpdf);
        auto pages = h.getAllPages();
        QPDFPageObjectHelper cur = pages[static_cast<std::size_t>(d->currentPage)];
        int sel = kNotifyPDDocDidChangePages;
        if (c == "insert-page") {
            QPDFObjectHandle copy =
                d->qpdf->makeIndirectObject(cur.getObjectHandle().shallowCopy());
            h.addPageAt(QPDFPageObjectHelper(copy), false, cur);
        } else if (c == "delete-page") {
            if (pages.size() < 2) {
                logline("delete-page refused: last page");
                return 0;
            }
            h.removePage(cur);
            if (d->currentPage >= page_count(d))
                d->currentPage = page_count(d) - 1;
        } else {
            cur.addPageContents(d->qpdf->newStream(" "), false);
            sel = kNotifyPDPageContentsDidChange;
        }
        logline(c + " pages=" + std::to_string(page_count(d)));
        PDPage pg = acquire_page(d, d->currentPage);
        NotifyArgs a{sel, nullptr, reinterpret_cast<PDDoc>(d), pg, nullptr, 0};
        notify(a);
    } else if (c == "bookmark") {
        if (!need_doc())
            return 0;
        return bookmark_command(w);
    } else if (c == "bookmarks") {
        if (!need_doc())
            return 0;
        DocObj *d = H.front;
        if (w.size() > 1) {
            if (!to_int(arg(1), n) || n < 1 || n > static_cast<long>(H.docs.size()))
                return 2;
            d = H.docs[static_cast<std::size_t>(n - 1)].get();
        }
        print_bookmarks(d);
    } else if (c == "save") {
        if (!need_doc())
            return 0;
        DocObj *d = H.front;
        NotifyArgs a{
            kNotifyPDDocWillSave, nullptr, reinterpret_cast<PDDoc>(d), nullptr, nullptr, 0};
        notify(a);
        try {
            std::string tmp = d->path + ".kivhost-save";
            QPDFWriter wr(*d->qpdf, tmp.c_str());
            wr.write();
            if (std::rename(tmp.c_str(), d->path.c_str()) != 0)
                throw std::runtime_error("rename failed");
            // the document is read again from what was written
            auto q = std::make_unique<QPDF>();
            q->setSuppressWarnings(true);
            q->processFile(d->path.c_str(), d->password.empty() ? nullptr : d->password.c_str());
            d->qpdf = std::move(q);
            read_bookmarks(d);
            logline("save " + quote(d->path));
        } catch (const std::exception &e) {
            logline("save failed " + quote(e.what()));
            return 0;
        }
        a.selector = kNotifyPDDocDidSave;
        notify(a);
    } else if (c == "clipboard") {
        print_clipboard();
    } else if (c == "snapshot") {
        if (!need_doc())
            return 0;
        std::string msg;
        DocObj *d = H.front;
        bool ok = kivhost::WriteSnapshot(d->path, d->currentPage, rotation_of(d, d->currentPage),
                                         d->drawOps[d->currentPage], arg(1), msg);
        logline("snapshot " + quote(arg(1)) + (ok ? "" : " failed " + quote(msg)));
    } else if (c == "highlighted") {
        if (!need_doc())
            return 0;
        DocObj *d = H.front;
        std::vector<std::string> texts;
        std::string msg, line = "highlighted page=" + std::to_string(d->currentPage + 1);
        if (kivhost::HighlightedTexts(d->path, d->currentPage, d->drawOps[d->currentPage], texts,
                                      msg)) {
            for (const std::string &t : texts)
                line += " " + quote(t);
        } else {
            line += " failed " + quote(msg);
        }
        logline(line);
    } else if (c == "quit") {
        quit = true;
    } else {
        return 2;
    }
    return 0;
}

} // namespace

int run_script(ScriptRun &run)
{
    bool loaded = false, quit = false;
    int lineNo = 0;
    for (const std::string &line : run.lines) {
        ++lineNo;
        auto w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (!loaded && needs_loaded(w[0])) {
            load_plugin();
            loaded = true;
        }
        int r = 0;
        try {
            r = run_command(w, quit);
        } catch (const HostError &e) {
            logline("host-error " + std::to_string(e.number()) + " " + quote(e.what()));
        } catch (const std::exception &e) {
            logline("error " + quote(e.what()));
        }
        if (r != 0) {
            std::fprintf(stderr, "kivhost: script line %d: bad command: %s\n", lineNo,
                         line.c_str());
            run.status = 2;
            break;
        }
        while (H.display && gtk_events_pending())
            gtk_main_iteration();
        if (quit)
            break;
    }
    if (!loaded)
        load_plugin();
    unload_plugin();
    return run.status;
}

FrontEnd *script_front() { return &gScript; }

bool to_int(const std::string &s, long &v)
{
    char *end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == 0 && errno == 0;
}

} // namespace kivhost
