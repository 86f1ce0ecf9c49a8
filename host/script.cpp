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

// Runs a command script line by line against the shared host state H and answers the host's
// questions from what the script queued. run_script splits a line into words, looks the command up
// in kCommands, loads the plug-in when a command first needs it and calls the handler, which acts
// on H and logs the outcome. The answer commands fill queues in gScript, and the front end's
// overrides take from them when a dialog comes up, so an answer has to stand in the script before
// the command that raises its dialog. A handler returning 2 stops the script; an unknown name or a
// caught exception is logged and the script goes on.
class ScriptFront : public FrontEnd
{
  public:
    // Answers are used in the order they were queued. Alerts share one queue and file dialogs
    // another, while dialogAnswers keeps one queue for each dialog name, so answers for different
    // dialogs cannot mix.
    std::deque<int> alertAnswers;
    std::deque<std::string> fileAnswers;
    std::map<std::string, std::deque<std::string>> dialogAnswers;
    // menu-state runs when these dialogs (or "alert": an alert) show
    std::map<std::string, int> statesAt;
    // Each showing uses up one count: after two "menu-state-at alert" lines, the first two alerts
    // print the menu states and the third does not.
    void states_at(const std::string &name)
    {
        if (auto s = statesAt.find(name); s != statesAt.end() && s->second > 0) {
            --s->second;
            logline("menu-state at " + name);
            state_lines();
        }
    }
    // The progress value from which the script cancels; a negative one means it does not cancel.
    long cancelAt = -1;
    // Set by cmd_pointer for a drag and cleared as soon as drag_rect hands out the rectangle.
    bool dragPending = false;
    DevRect drag{};

    int alert(int, const std::string &, const std::string &, const std::vector<std::string> &,
              const char *&how) override
    {
        // Comes before the answer is taken, so the states are logged even when no answer is
        // queued.
        states_at("alert");
        // With an empty queue the answer is 1, and `how` keeps what the caller put in it, which
        // tells a default from a queued answer.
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
        // A queued "cancel" uses up its place and counts as answered, unlike an empty queue,
        // though both return no file. A file given as plain "cancel" therefore cannot be chosen.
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
    // Stays true once reached: with cancelAt 50 it is false at progress 49 and true at 50 and
    // above.
    bool cancel_requested() override { return cancelAt >= 0 && H.progressValue >= cancelAt; }
    bool drag_rect(DocObj *, int x, int y, int, DevRect &out) override
    {
        // The queued rectangle is given out once. Without one the result is an empty rectangle at
        // the pressed point, as for a click that did not move.
        if (dragPending) {
            out = drag;
            dragPending = false;
        } else {
            out = {x, y, x, y};
        }
        return true;
    }
    // A tool that polls this sees the button held until it has asked for the drag rectangle.
    bool mouse_still_down() override { return dragPending; }
};
ScriptFront gScript;

// Splits on white space with no quoting, so a blank inside a value has to be written as "\s" and
// decoded with unescape.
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
        // Pairs are read from the left and skipped whole: "a\\s" becomes "a\s", because the two
        // backslashes are taken first and the s is then plain. A backslash before another
        // character, or at the end, is kept.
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
    // The root must have no parent; the walk below then checks each child against the parent it
    // was reached from.
    bool consistent = t.bookmark_parent(stack[0].first) == nullptr;
    while (!stack.empty()) {
        // Both names refer into the stack's top entry, so they must not be used after the
        // emplace_back below, which may move the entries. That is why next is advanced when the
        // child is fetched.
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
        // Four blanks for each level: with just the root on the stack the indent is 0, for a child
        // of a top-level bookmark it is 4. Page index 0 prints as 1, and a negative index as "-".
        lines += std::string((stack.size() - 1) * 4, ' ') + title + "\t" +
                 (page >= 0 ? std::to_string(page + 1) : "-") + "\n";
        ++count;
        stack.emplace_back(b, 0);
    }
    // The head line carries the count and the consistency result, which are known after the whole
    // walk, so the entries were gathered in a string first.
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
    // For each action, the notification to send and the option names it accepts; another name
    // makes the command bad.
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
    // "change" needs its KEY as the third word. A word with "=" there is an option, which means
    // the key was left out.
    if (it == acts.end() || (change && (w.size() < 3 || w[2].find('=') != std::string::npos)))
        return 2;
    std::map<std::string, std::string> opts;
    DocObj *d = H.front;
    for (std::size_t k = change ? 3 : 2; k < w.size(); ++k) {
        std::size_t eq = w[k].find('=');
        long n = 0;
        // A word without "=" is accepted in the last place alone, as the document number.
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
        // With three top-level bookmarks the default is "4", the place after the last one.
        std::string at = opt("at", std::to_string(d->bookmarkRoot->kids.size() + 1));
        long page = 0;
        // Pages count from 1 here, and 0 means no destination. The create call below subtracts 1,
        // so page 3 is stored as 2 and page 0 as -1.
        if (!to_int(opt("page", std::to_string(d->currentPage + 1)), page) || page < 0 ||
            page > page_count(d))
            return 2;
        BookmarkObj *parent = nullptr;
        std::size_t index = 0;
        // A place that does not exist is an outcome to log, not a bad command, so the script
        // continues and no notification is sent.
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
            // With three top-level bookmarks, moving one of them leaves two, so the end is place
            // 3; moving one in from a deeper level makes it place 4.
            std::string to = opt("to", std::to_string(top));
            BookmarkObj *parent = nullptr;
            std::size_t index = 0;
            // Finding the place and moving can each refuse; both end in the same line, and the
            // plug-in is not told.
            if (!bookmark_place(d, to, b, parent, index) || !bookmark_move(b, parent, index)) {
                logline(head + " " + at + " no place " + to);
                return 0;
            }
            logline(head + " " + at + " -> " + bookmark_path(b));
        } else if (act == "unlink") {
            // The title is read before the unlink. The bookmark is still passed to the plug-in
            // below, so bookmark_unlink must leave the object itself alive.
            logline(head + " " + at + " " + quote(bookmark_title(b)));
            bookmark_unlink(b);
        } else {
            logline(head + " " + at);
        }
    }
    // Sent after the model has changed, so a plug-in that looks at the bookmarks from its handler
    // finds the new state. "rename" and "change" share a selector and differ in the key: the title
    // for one, the script's KEY for the other.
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
            // Zeros are cut as whole two-byte units. In little-endian order 41 00 00 00 loses the
            // last two bytes, while the zero that belongs to 41 stays.
            while (end >= 2 && bytes[end - 1] == 0 && bytes[end - 2] == 0)
                end -= 2;
            // 65536 bytes hold 32768 units; an even size keeps a slice from splitting a unit.
            constexpr std::size_t kSlice = std::size_t(1) << 16; // bytes, even
            for (std::size_t at = 0; at < end;) {
                std::size_t to = std::min(end, at + kSlice);
                // a pair split by the slice's end stays together
                const unsigned last = static_cast<unsigned char>(bytes[to - 1]);
                // In little-endian units the last byte is the high one, and D8 to DB marks the
                // first half of a surrogate pair. Since `to` and `end` are both even, at least one
                // more unit follows and the extra two bytes stay within `end`.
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

using Words = std::vector<std::string>;

// A missing word reads as an empty string. to_int refuses that, so commands that need a number
// turn a missing one into a bad command.
std::string arg(const Words &w, std::size_t i) { return i < w.size() ? w[i] : std::string(); }

// The open document numbered by the word as `activate` counts them (from 1), its number in n;
// null for none.
DocObj *numbered_doc(const std::string &word, long &n)
{
    if (!to_int(word, n) || n < 1 || n > static_cast<long>(H.docs.size()))
        return nullptr;
    return H.docs[static_cast<std::size_t>(n - 1)].get();
}

int cmd_open(const Words &w, bool &)
{
    open_document(arg(w, 1), arg(w, 2));
    return 0;
}

int cmd_close(const Words &, bool &)
{
    close_document(H.front);
    return 0;
}

int cmd_activate(const Words &w, bool &)
{
    long n = 0;
    DocObj *d = numbered_doc(arg(w, 1), n);
    if (d == nullptr)
        return 2;
    set_front(d);
    logline("activate " + std::to_string(n));
    return 0;
}

int cmd_page(const Words &w, bool &)
{
    long n = 0;
    // The script counts pages from 1 and the model from 0: "page 3" sets index 2. Zero or a number
    // past the last page is a bad command.
    if (!to_int(arg(w, 1), n) || n < 1 || n > page_count(H.front))
        return 2;
    set_page(H.front, static_cast<int>(n - 1));
    draw_procs(H.front);
    return 0;
}

int cmd_tool(const Words &w, bool &)
{
    std::string type = arg(w, 1) == "hand" ? "Hand" : arg(w, 1);
    Tool *t = tool_by_type(type);
    // An unknown name is logged and returns 0, so the rest of the script still runs; the button
    // and menu commands do the same.
    if (t == nullptr) {
        logline("tool " + arg(w, 1) + " unknown");
        return 0;
    }
    set_active_tool(t);
    return 0;
}

int cmd_button(const Words &w, bool &)
{
    auto it = std::find_if(H.toolbar.begin(), H.toolbar.end(),
                           [&](ButtonObj *b) { return b->name == arg(w, 1); });
    if (it == H.toolbar.end()) {
        logline("button " + arg(w, 1) + " unknown");
        return 0;
    }
    run_button(*it);
    return 0;
}

// click X Y [COUNT], rightclick X Y, drag X0 Y0 X1 Y1: to the active tool
int cmd_pointer(const Words &w, bool &)
{
    const std::string &c = w[0];
    long x = 0, y = 0, x1 = 0, y1 = 0, count = 1;
    if (!to_int(arg(w, 1), x) || !to_int(arg(w, 2), y))
        return 2;
    if (c == "drag") {
        if (!to_int(arg(w, 3), x1) || !to_int(arg(w, 4), y1))
            return 2;
        gScript.dragPending = true;
        // The corners may come in either order: "drag 50 80 10 20" stores 10, 20, 50, 80. The tool
        // is still clicked at the first point, 50 80.
        gScript.drag = {int(std::min(x, x1)), int(std::min(y, y1)), int(std::max(x, x1)),
                        int(std::max(y, y1))};
    } else if (c == "click" && w.size() > 3 && !to_int(arg(w, 3), count)) {
        return 2;
    }
    logline(c + " " + std::to_string(x) + " " + std::to_string(y));
    Tool *t = H.active;
    PageView v = view_of(H.front);
    // The tool sees the pointer at the point before the click reaches it. A tool may leave out a
    // callback, so each one is tested before it is called.
    if (t != nullptr && t->adjust_cursor != nullptr)
        t->adjust_cursor(t, v, int(x), int(y));
    if (c == "rightclick") {
        if (t != nullptr && t->do_right_click != nullptr)
            t->do_right_click(t, v, int(x), int(y), 0);
    } else if (t != nullptr && t->do_click != nullptr) {
        t->do_click(t, v, int(x), int(y), 0, int(count));
    }
    // Drops a rectangle the tool did not ask for; otherwise the next click would receive it as its
    // own drag.
    gScript.dragPending = false;
    return 0;
}

int cmd_popup_choose(const Words &w, bool &)
{
    if (H.lastPopup == nullptr) {
        logline("popup-choose no menu");
        return 0;
    }
    // The item is looked up in the last popup menu alone, whereas cmd_menu uses find_item without
    // naming a menu.
    ItemObj *i = find_item_in(H.lastPopup, arg(w, 1));
    if (i == nullptr) {
        logline("popup-choose " + arg(w, 1) + " unknown");
        return 0;
    }
    run_item(i, "popup-choose");
    return 0;
}

int cmd_menu(const Words &w, bool &)
{
    ItemObj *i = find_item(arg(w, 1));
    if (i == nullptr) {
        logline("menu " + arg(w, 1) + " unknown");
        return 0;
    }
    run_item(i, "menu");
    return 0;
}

int cmd_select_all(const Words &, bool &)
{
    select_all(H.front);
    return 0;
}

int cmd_show_menu(const Words &w, bool &)
{
    long x = 0, y = 0;
    if (!to_int(arg(w, 1), x) || !to_int(arg(w, 2), y))
        return 2;
    show_selection_menu(H.front, int(x), int(y));
    return 0;
}

int cmd_show_selection(const Words &, bool &)
{
    show_selection(H.front);
    return 0;
}

int cmd_menu_state(const Words &, bool &)
{
    state_lines();
    return 0;
}

int cmd_menu_state_at(const Words &w, bool &)
{
    if (arg(w, 1).empty())
        return 2;
    // A new name starts at 0, so repeating the command adds one more showing to report.
    ++gScript.statesAt[arg(w, 1)];
    return 0;
}

int cmd_answer_alert(const Words &w, bool &)
{
    long n = 0;
    if (!to_int(arg(w, 1), n))
        return 2;
    gScript.alertAnswers.push_back(static_cast<int>(n));
    return 0;
}

int cmd_answer_file(const Words &w, bool &)
{
    gScript.fileAnswers.push_back(arg(w, 1));
    return 0;
}

int cmd_answer_dialog(const Words &w, bool &)
{
    // The words are the dialog's name, any number of values, then "ok" or "cancel", which is
    // required.
    if (w.size() < 3 || (w.back() != "ok" && w.back() != "cancel"))
        return 2;
    std::string a;
    // Each value gets a line and the closing word comes last: values "a\sb" and "2" with "ok" give
    // the lines "a b", "2" and "ok".
    for (std::size_t k = 2; k + 1 < w.size(); ++k)
        a += unescape(w[k]) + "\n";
    a += w.back();
    gScript.dialogAnswers[w[1]].push_back(a);
    return 0;
}

int cmd_cancel_at(const Words &w, bool &)
{
    long n = 0;
    if (!to_int(arg(w, 1), n))
        return 2;
    gScript.cancelAt = n;
    return 0;
}

int cmd_inject_error(const Words &w, bool &)
{
    H.injected.insert(arg(w, 1));
    return 0;
}

// insert-page, delete-page, touch-page: the current page copied after itself, removed, or given
// one more content stream; then the plug-in is told
int cmd_page_change(const Words &w, bool &)
{
    const std::string &c = w[0];
    DocObj *d = H.front;
    QPDFPageDocumentHelper h(*d->qpdf);
    auto pages = h.getAllPages();
    QPDFPageObjectHelper cur = pages[static_cast<std::size_t>(d->currentPage)];
    int sel = kNotifyPDDocDidChangePages;
    if (c == "insert-page") {
        // The copy becomes an object of its own, so the page tree does not list the same page
        // object twice. Being shallow, it still refers to the same indirect contents and
        // resources.
        QPDFObjectHandle copy = d->qpdf->makeIndirectObject(cur.getObjectHandle().shallowCopy());
        // The false places the copy after the current page; currentPage does not move, so it still
        // names the page that was copied.
        h.addPageAt(QPDFPageObjectHelper(copy), false, cur);
    } else if (c == "delete-page") {
        // A document keeps at least one page. The refusal returns before the notification, since
        // nothing changed.
        if (pages.size() < 2) {
            logline("delete-page refused: last page");
            return 0;
        }
        h.removePage(cur);
        // After the last of three pages is removed, index 2 is out of range and becomes 1.
        // Removing an earlier page leaves the index, which then names the page that followed.
        if (d->currentPage >= page_count(d))
            d->currentPage = page_count(d) - 1;
    } else {
        // The added stream holds a single blank and goes after the existing ones, so the contents
        // change while the page looks the same.
        cur.addPageContents(d->qpdf->newStream(" "), false);
        sel = kNotifyPDPageContentsDidChange;
    }
    logline(c + " pages=" + std::to_string(page_count(d)));
    // Taken after the change, so the plug-in gets the page that is current now, not the deleted
    // one.
    PDPage pg = acquire_page(d, d->currentPage);
    NotifyArgs a{sel, nullptr, reinterpret_cast<PDDoc>(d), pg, nullptr, 0};
    notify(a);
    return 0;
}

int cmd_bookmark(const Words &w, bool &) { return bookmark_command(w); }

int cmd_bookmarks(const Words &w, bool &)
{
    DocObj *d = H.front;
    if (w.size() > 1) {
        long n = 0;
        d = numbered_doc(w[1], n);
        if (d == nullptr)
            return 2;
    }
    print_bookmarks(d);
    return 0;
}

int cmd_save(const Words &, bool &)
{
    DocObj *d = H.front;
    // The same record is sent again with another selector after a successful save. When saving
    // fails the plug-in gets just this first notification.
    NotifyArgs a{kNotifyPDDocWillSave, nullptr, reinterpret_cast<PDDoc>(d), nullptr, nullptr, 0};
    notify(a);
    try {
        // QPDF reads objects from the source file as they are needed, so the file cannot be
        // overwritten while it is being written out. If writing fails, the document at d->path is
        // still the old one.
        std::string tmp = d->path + ".kivhost-save";
        QPDFWriter wr(*d->qpdf, tmp.c_str());
        wr.write();
        if (std::rename(tmp.c_str(), d->path.c_str()) != 0)
            throw std::runtime_error("rename failed");
        // the document is read again from what was written
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        q->processFile(d->path.c_str(), d->password.empty() ? nullptr : d->password.c_str());
        // The old QPDF is replaced once the new one has opened the file. Object handles from the
        // old one must not be used afterwards, and the bookmarks are read again to match.
        d->qpdf = std::move(q);
        read_bookmarks(d);
        logline("save " + quote(d->path));
    } catch (const std::exception &e) {
        logline("save failed " + quote(e.what()));
        return 0;
    }
    a.selector = kNotifyPDDocDidSave;
    notify(a);
    return 0;
}

int cmd_clipboard(const Words &, bool &)
{
    print_clipboard();
    return 0;
}

int cmd_snapshot(const Words &w, bool &)
{
    std::string msg;
    DocObj *d = H.front;
    // The call gets the file's path, not the QPDF in memory, together with the draw operations
    // recorded for the page.
    bool ok = kivhost::WriteSnapshot(d->path, d->currentPage, rotation_of(d, d->currentPage),
                                     d->drawOps[d->currentPage], arg(w, 1), msg);
    logline("snapshot " + quote(arg(w, 1)) + (ok ? "" : " failed " + quote(msg)));
    return 0;
}

int cmd_highlighted(const Words &, bool &)
{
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
    return 0;
}

int cmd_quit(const Words &, bool &quit)
{
    // Just sets the flag: run_script still handles pending events, then leaves its loop and
    // unloads the plug-in.
    quit = true;
    return 0;
}

// When a command may run: what it needs first.
enum class Needs {
    Plugin,   // the plug-in loaded (loaded now when it is not yet)
    Document, // the plug-in and an open document: without one it logs "NAME no document"
    Nothing,  // it only queues an answer or a fault for later, so it may come before the load
};

// A script command and what it does (0, or 2 for a bad command).
struct Command {
    const char *name;
    Needs needs;
    int (*run)(const Words &w, bool &quit);
};

// Some handlers serve several names and branch on w[0], as cmd_pointer and cmd_page_change do, so
// a name changed here must be changed there too. Names should be unique, because the lookup
// returns the first match.
constexpr Command kCommands[] = {
    {"open", Needs::Plugin, cmd_open},
    {"close", Needs::Document, cmd_close},
    {"activate", Needs::Plugin, cmd_activate},
    {"page", Needs::Document, cmd_page},
    {"tool", Needs::Plugin, cmd_tool},
    {"button", Needs::Plugin, cmd_button},
    {"click", Needs::Document, cmd_pointer},
    {"rightclick", Needs::Document, cmd_pointer},
    {"drag", Needs::Document, cmd_pointer},
    {"popup-choose", Needs::Plugin, cmd_popup_choose},
    {"menu", Needs::Plugin, cmd_menu},
    {"select-all", Needs::Document, cmd_select_all},
    {"show-menu", Needs::Document, cmd_show_menu},
    {"show-selection", Needs::Document, cmd_show_selection},
    {"menu-state", Needs::Plugin, cmd_menu_state},
    {"menu-state-at", Needs::Nothing, cmd_menu_state_at},
    {"answer-alert", Needs::Nothing, cmd_answer_alert},
    {"answer-file", Needs::Nothing, cmd_answer_file},
    {"answer-dialog", Needs::Nothing, cmd_answer_dialog},
    {"cancel-at", Needs::Nothing, cmd_cancel_at},
    {"inject-error", Needs::Nothing, cmd_inject_error},
    {"insert-page", Needs::Document, cmd_page_change},
    {"delete-page", Needs::Document, cmd_page_change},
    {"touch-page", Needs::Document, cmd_page_change},
    {"bookmark", Needs::Document, cmd_bookmark},
    {"bookmarks", Needs::Document, cmd_bookmarks},
    {"save", Needs::Document, cmd_save},
    {"clipboard", Needs::Plugin, cmd_clipboard},
    {"snapshot", Needs::Document, cmd_snapshot},
    {"highlighted", Needs::Document, cmd_highlighted},
    {"quit", Needs::Plugin, cmd_quit},
};

// null for a name no command has
const Command *command_named(const std::string &name)
{
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// c: the command named by w[0], null for none (a bad command)
int run_command(const Command *c, const Words &w, bool &quit)
{
    if (c == nullptr)
        return 2;
    // A missing document is logged and not treated as a bad command. The handlers marked Document
    // use H.front without testing it and rely on this check.
    if (c->needs == Needs::Document && H.front == nullptr) {
        logline(w[0] + " no document");
        return 0;
    }
    return c->run(w, quit);
}

} // namespace

int run_script(ScriptRun &run)
{
    bool loaded = false, quit = false;
    int lineNo = 0;
    for (const std::string &line : run.lines) {
        // Blank and comment lines are counted as well, so the number in the error message is the
        // line's place in the script.
        ++lineNo;
        auto w = words(line);
        // The word test must come first; words never yields an empty word, so w[0][0] then exists.
        if (w.empty() || w[0][0] == '#')
            continue;
        const Command *c = command_named(w[0]);
        // Commands that need nothing run before the load, so an "answer-alert" at the top of the
        // script can answer an alert raised while the plug-in loads. An unknown command also
        // triggers the load before it is refused.
        if (!loaded && (c == nullptr || c->needs != Needs::Nothing)) {
            load_plugin();
            loaded = true;
        }
        // Stays 0 when the handler throws, so a host error or exception is logged and the next
        // line runs.
        int r = 0;
        try {
            r = run_command(c, w, quit);
        } catch (const HostError &e) {
            logline("host-error " + std::to_string(e.number()) + " " + quote(e.what()));
        } catch (const std::exception &e) {
            logline("error " + quote(e.what()));
        }
        if (r != 0) {
            std::fprintf(stderr, "kivhost: script line %d: bad command: %s\n", lineNo,
                         line.c_str());
            // The remaining lines are skipped, but control still reaches the unload below.
            run.status = 2;
            break;
        }
        // Handles what the command left in the GTK queue before the next one runs, so commands see
        // settled windows. Without a display there is no queue to drain.
        while (H.display && gtk_events_pending())
            gtk_main_iteration();
        if (quit)
            break;
    }
    // A script that is empty or merely queues answers has not loaded the plug-in yet; loading it
    // here keeps load and unload paired.
    if (!loaded)
        load_plugin();
    unload_plugin();
    return run.status;
}

FrontEnd *script_front() { return &gScript; }

// The whole string must be one decimal number: "12x" is refused, though v is then already 12, so
// callers must not use v after false. strtol reports overflow through errno and does not reset it,
// hence the zero beforehand.
bool to_int(const std::string &s, long &v)
{
    char *end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == 0 && errno == 0;
}

} // namespace kivhost
