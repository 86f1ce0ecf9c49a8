// kivhost's host model: documents read with libqpdf, menus, tools, the plug-in's loading; every
// observable act is one line of the event log. The tables that offer it to the plug-in are in
// tables.cpp.
#include "model.h"

#include "bookmarks.h"
#include "model_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <gtk/gtk.h>
#include <iostream>
#include <map>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivhost
{

// ---- log --------------------------------------------------------------------------------------

FILE *gLog = stderr;

// The file still belongs to the caller, who must set another log before closing it, as the host's
// main does with stderr.
void set_log(FILE *f) { gLog = f; }

// Keeps a logged value on one line and its end recognisable: quotes, backslashes and control
// characters are escaped, so the byte 0x1B becomes \x1B. Bytes from 0x20 up pass unchanged, UTF-8
// sequences included.
std::string quote(const std::string &s)
{
    std::string out = "\"";
    // Read as unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be negative and fall
    // under the c < 0x20 test.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02X", c);
                out += b;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void logline(const std::string &s)
{
    std::fputs(s.c_str(), gLog);
    std::fputc('\n', gLog);
    // Flushed line by line, so the log holds what happened up to a crash in the plug-in.
    std::fflush(gLog);
}

Host H;
FrontEnd *gFront = nullptr;

void FrontEnd::draw_now(DocObj *d) { draw_procs(d); }

[[noreturn]] void raise_error(int n);

// Every host operation starts here: an error injected for it is raised now.
void op(const char *name)
{
    auto it = H.injected.find(name);
    if (it != H.injected.end()) {
        // Erased before the raise, which does not return, so an injected error strikes once and
        // the next call of the same operation goes through.
        H.injected.erase(it);
        logline(std::string("injected-error ") + name);
        raise_error(kErrInjected);
    }
}

std::string error_text(int n)
{
    switch (n) {
    case kErrGeneral:
        return "General error";
    case kErrNoMemory:
        return "Out of memory";
    case kErrBadParameter:
        return "Bad parameter";
    case kErrNotFound:
        return "Object not found";
    case kErrFileOpen:
        return "The file could not be opened";
    case kErrNoDisplay:
        return "The toolkit could not be started: no display";
    case kErrInjected:
        return "An injected host error";
    }
    // The host's own numbers are matched first; a text in H.errors counts for other numbers. A
    // number known to neither still gets a text that names it.
    auto it = H.errors.find(n);
    return it != H.errors.end() ? it->second : "Unknown error " + std::to_string(n);
}

void raise_error(int n) { throw HostError(n, error_text(n)); }

// The copy comes from malloc, so its receiver releases it with free. The extra byte takes the
// terminating zero.
char *host_strdup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr)
        raise_error(kErrNoMemory);
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The handle is the address of an object that H.texts owns. Each object has its own allocation, so
// handles stay good while the list grows. new_path works the same way.
Text new_text(std::string s)
{
    H.texts.push_back(std::make_unique<TextObj>(TextObj{std::move(s)}));
    return reinterpret_cast<Text>(H.texts.back().get());
}
TextObj *T(Text t) { return reinterpret_cast<TextObj *>(t); }
std::string text_of(Text t) { return t != nullptr ? T(t)->utf8 : std::string(); }
MenuObj *M(Menu m) { return reinterpret_cast<MenuObj *>(m); }
ItemObj *I(MenuItem i) { return reinterpret_cast<ItemObj *>(i); }
ButtonObj *B(ToolButton b) { return reinterpret_cast<ButtonObj *>(b); }
DocObj *D(AVDoc d) { return reinterpret_cast<DocObj *>(d); }
// A PDDoc and an AVDoc are two handle types for the same DocObj, so D and PD give the same pointer
// for one document.
DocObj *PD(PDDoc d) { return reinterpret_cast<DocObj *>(d); }
PathObj *P(Path p) { return reinterpret_cast<PathObj *>(p); }
// A bookmark handle; a null one is a bad parameter.
BookmarkObj *BM(Bookmark b)
{
    if (b == nullptr)
        raise_error(kErrBadParameter);
    return reinterpret_cast<BookmarkObj *>(b);
}

Path new_path(std::string s)
{
    H.paths.push_back(std::make_unique<PathObj>(PathObj{std::move(s)}));
    return reinterpret_cast<Path>(H.paths.back().get());
}

// A string's atom is its index in H.atoms, and the same string gets the same number again, so
// types and names can be compared as numbers. atom_name goes the other way and gives "" for a
// number out of range.
Atom atom(const std::string &s)
{
    auto it = H.atomIds.find(s);
    if (it != H.atomIds.end())
        return it->second;
    H.atoms.push_back(s);
    Atom a = static_cast<Atom>(H.atoms.size() - 1);
    H.atomIds[s] = a;
    return a;
}
std::string atom_name(Atom a) { return a < H.atoms.size() ? H.atoms[a] : std::string(); }

void notify(const NotifyArgs &a)
{
    // Logged before the handlers run, so that lines they write come after the notification that
    // caused them.
    logline("notify " + std::to_string(a.selector));
    auto regs = H.notifications; // handlers may unregister
    for (const auto &r : regs)
        if (r.selector == a.selector)
            r.proc(a, r.data);
}

// UTF-16 (little- or big-endian) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::string &bytes, bool bigEndian)
{
    return utf16_to_utf8(bytes.data(), bytes.size(), bigEndian);
}

// Joins two bytes into a unit and surrogate pairs into one character. An odd byte at the end is
// dropped, since size / 2 counts whole units.
std::string utf16_to_utf8(const char *bytes, std::size_t size, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) {
        unsigned char a = bytes[2 * i], b = bytes[2 * i + 1];
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t n = size / 2;
    // Appends one code point as one to four UTF-8 bytes, six bits in each continuation byte.
    // 0x1F600 takes the last branch and becomes F0 9F 98 80.
    auto put = [&](unsigned v) {
        if (v < 0x80) {
            out += char(v);
        } else if (v < 0x800) {
            out += char(0xC0 | v >> 6);
            out += char(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            out += char(0xE0 | v >> 12);
            out += char(0x80 | (v >> 6 & 0x3F));
            out += char(0x80 | (v & 0x3F));
        } else {
            out += char(0xF0 | v >> 18);
            out += char(0x80 | (v >> 12 & 0x3F));
            out += char(0x80 | (v >> 6 & 0x3F));
            out += char(0x80 | (v & 0x3F));
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned u = unit(i);
        // The i + 1 < n test keeps a high surrogate at the very end from reading past the input.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            unsigned w = unit(i + 1);
            if (w >= 0xDC00 && w <= 0xDFFF) {
                // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x10000 and 0x200 gives 0x1F600. The
                // extra ++i skips the low half just used.
                put(0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00));
                ++i;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

std::vector<std::uint32_t> utf8_to_utf32(const std::string &s)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // n is the number of continuation bytes the lead byte announces; -1 marks a continuation
        // byte where a lead byte should stand.
        int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // A sequence that would run past the end becomes U+FFFD. The added 1 for n == 0 lets a
        // one-byte character at the last position through.
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shifted mask keeps the lead byte's payload: 0x1F for n = 1, 0x0F for 2, 0x07 for 3.
        // For E2 82 AC, v goes 0x2, 0x82, 0x20AC.
        std::uint32_t v = n == 0 ? c : c & (0x3F >> n);
        bool bad = false;
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (bad) {
            out.push_back(0xFFFD);
            // One byte is skipped, not the announced length, so that characters inside a broken
            // sequence survive: E2 41 42 gives U+FFFD, A, B.
            ++i;
            continue;
        }
        out.push_back(v);
        i += n + 1;
    }
    return out;
}

// ---- documents and pages ----------------------------------------------------------------------

// The reader's own list of the pages, kept up to date by its page operations: a page costs a
// look-up, not a walk over the page tree (a whole-document pass asks for every page).
QPDFObjectHandle page_handle(DocObj *d, int index)
{
    const std::vector<QPDFObjectHandle> &pages = d->qpdf->getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size()))
        raise_error(kErrBadParameter);
    return pages[static_cast<std::size_t>(index)];
}

int page_count(DocObj *d) { return static_cast<int>(d->qpdf->getAllPages().size()); }

// findPage throws for an object that is not one of the document's pages; callers get -1 instead.
int page_index_of(DocObj *d, int number, int generation)
{
    try {
        return d->qpdf->findPage(QPDFObjGen(number, generation));
    } catch (const std::exception &) {
        return -1;
    }
}

int rotation_of(DocObj *d, int index)
{
    QPDFPageObjectHelper ph(page_handle(d, index));
    QPDFObjectHandle r = ph.getAttribute("/Rotate", false);
    long long v = (r.isInteger()) ? r.getIntValue() : 0;
    // The second remainder brings negative angles into 0 to 359: -90 becomes 270, and 450 becomes
    // 90. The return line then rounds down to a quarter turn, so 100 counts as 90 and the switch
    // in default_matrix meets no odd angle.
    int rot = static_cast<int>(((v % 360) + 360) % 360);
    return rot - rot % 90;
}

FixedRect box_of(DocObj *d, int index, bool crop)
{
    QPDFPageObjectHelper ph(page_handle(d, index));
    QPDFObjectHandle b = crop ? ph.getCropBox(true) : ph.getMediaBox(true);
    // The fields are left, top, right, bottom. A page without a usable box counts as 612 by 792
    // points, US Letter.
    FixedRect r{0, 792, 612, 0};
    if (b.isRectangle()) {
        auto rr = b.getArrayAsRectangle();
        // A PDF rectangle may name its corners in either order; min and max put them right, so
        // that width and height are not negative.
        r = {std::min(rr.llx, rr.urx), std::max(rr.lly, rr.ury), std::max(rr.llx, rr.urx),
             std::min(rr.lly, rr.ury)};
    }
    return r;
}

// User space to the page space of the displayed page: the crop box turned by the page's
// rotation with its lower left corner at the origin.
Matrix default_matrix(DocObj *d, int index)
{
    FixedRect c = box_of(d, index, true);
    switch (rotation_of(d, index)) {
    case 90:
        // x' = y - bottom and y' = right - x. On a 612 by 792 page the corner (0, 0) goes to (0,
        // 612), the top left of a displayed page 792 wide and 612 high.
        return {0, -1, 1, 0, -c.bottom, c.right};
    case 180:
        return {-1, 0, 0, -1, c.right, c.top};
    case 270:
        return {0, 1, -1, 0, c.top, -c.left};
    default:
        return {1, 0, 0, 1, -c.left, -c.bottom};
    }
}

double displayed_height(DocObj *d, int index)
{
    // A quarter turn swaps the sides, so at 90 and 270 degrees the crop box's width is the
    // displayed height. displayed_width is the counterpart.
    FixedRect c = box_of(d, index, true);
    int rot = rotation_of(d, index);
    return (rot == 90 || rot == 270) ? c.right - c.left : c.top - c.bottom;
}

double displayed_width(DocObj *d, int index)
{
    FixedRect c = box_of(d, index, true);
    int rot = rotation_of(d, index);
    return (rot == 90 || rot == 270) ? c.top - c.bottom : c.right - c.left;
}

// User space to device space (y down, origin at the displayed page's top left, the view's zoom).
Matrix page_to_device(DocObj *d, int index)
{
    Matrix m = default_matrix(d, index);
    double hgt = displayed_height(d, index);
    double z = d->zoom;
    // Negating b and d and taking v from the height turns the y axis over; the zoom scales the
    // lot. At zoom 2 on an unrotated 612 by 792 page with its origin at 0, (0, 792) goes to (0, 0)
    // and (0, 0) to (0, 1584).
    return {z * m.a, -z * m.b, z * m.c, -z * m.d, z * m.h, z * (hgt - m.v)};
}

void apply(const Matrix &m, double x, double y, double &ox, double &oy)
{
    ox = m.a * x + m.c * y + m.h;
    oy = m.b * x + m.d * y + m.v;
}

// False for a matrix that flattens the plane, with inv left untouched. inv must not be the same
// object as m, because m is still read after the first fields of inv are written.
bool invert(const Matrix &m, Matrix &inv)
{
    double det = m.a * m.d - m.b * m.c;
    if (det == 0)
        return false;
    inv.a = m.d / det;
    inv.b = -m.b / det;
    inv.c = -m.c / det;
    inv.d = m.a / det;
    // The shift is undone through the inverted linear part. With a = d = 2, b = c = 0 and h = 10,
    // inv.a is 0.5 and inv.h is -5, so x = 20 goes to 50 and back to 20.
    inv.h = -(inv.a * m.h + inv.c * m.v);
    inv.v = -(inv.b * m.h + inv.d * m.v);
    return true;
}

// A device coordinate from page coordinates that come from the document (word boxes of a
// hostile file can be anything): clamped into int, NaN to 0.
int device_int(double v)
{
    // NaN is the one value unequal to itself. It has to go before the cast, since clamp would pass
    // it on and converting it to int is undefined.
    if (!(v == v))
        return 0;
    // Below the largest 32-bit int, 2147483647, with room left for the sum of two clamped values.
    constexpr double kLimit = 1e9;
    return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// The view handle is the document's own address, so a document has one view and doc_of_view is a
// plain cast back.
PageView view_of(DocObj *d) { return reinterpret_cast<PageView>(d); }
DocObj *doc_of_view(PageView v) { return reinterpret_cast<DocObj *>(v); }

PDPage acquire_page(DocObj *d, int index)
{
    if (index < 0 || index >= page_count(d))
        raise_error(kErrBadParameter);
    // One object per document and index: asking again for a page gives the same handle. The index
    // is checked first, as the look-up itself adds an entry.
    std::unique_ptr<PageObj> &p = H.pages[{d, index}];
    if (p == nullptr)
        p = std::make_unique<PageObj>(PageObj{d, index});
    return reinterpret_cast<PDPage>(p.get());
}
PageObj *PG(PDPage p) { return reinterpret_cast<PageObj *>(p); }

// A draw operation: painted now while a front end paints, else kept for the page.
void record_op(DocObj *d, DrawOp op)
{
    if (H.drawTarget != nullptr)
        H.drawTarget->push_back(std::move(op));
    else
        d->drawOps[d->currentPage].push_back(std::move(op));
}

void draw_procs(DocObj *d)
{
    DevRect all{0, 0, 100000, 100000};
    // Works on a copy, so a procedure that adds or removes drawing procedures does not disturb the
    // loop. They get one fixed large rectangle, not the area that changed.
    auto procs = H.drawProcs;
    for (auto &p : procs)
        p.first(view_of(d), all, p.second);
}

// ---- menus ------------------------------------------------------------------------------------

MenuObj *find_menu_in(MenuObj *m, const std::string &name)
{
    // Depth first, the menu itself before its submenus; with equal names the first one met wins.
    if (m->name == name)
        return m;
    for (ItemObj *i : m->items)
        if (i->submenu != nullptr)
            if (MenuObj *r = find_menu_in(i->submenu, name))
                return r;
    return nullptr;
}
MenuObj *find_menu(const std::string &name)
{
    // Starts from the menu bar, so a menu that hangs neither there nor below it is not found by
    // name.
    for (MenuObj *m : H.menubar)
        if (MenuObj *r = find_menu_in(m, name))
            return r;
    return nullptr;
}
ItemObj *find_item_in(MenuObj *m, const std::string &name)
{
    for (ItemObj *i : m->items) {
        if (i->name == name)
            return i;
        if (i->submenu != nullptr)
            if (ItemObj *r = find_item_in(i->submenu, name))
                return r;
    }
    return nullptr;
}
ItemObj *find_item(const std::string &name)
{
    for (MenuObj *m : H.menubar)
        if (ItemObj *r = find_item_in(m, name))
            return r;
    return nullptr;
}

// The new menu is owned by H.menus but attached nowhere; the caller puts it on the menu bar or
// under an item. state_lines relies on H.menus keeping the order of creation.
MenuObj *new_menu(const std::string &name, const std::string &title)
{
    H.menus.push_back(std::make_unique<MenuObj>(MenuObj{name, title, {}}));
    return H.menus.back().get();
}
// The item belongs to H.items. Parent and position are not set here: the caller must set parent
// and add the item to the menu's list, as the add helper in build_host_menus does.
ItemObj *new_item(const std::string &name, const std::string &title, MenuObj *sub)
{
    H.items.push_back(std::make_unique<ItemObj>());
    ItemObj *i = H.items.back().get();
    i->name = name;
    i->title = title;
    i->submenu = sub;
    return i;
}

// H.removedMenus is read here, so the command line must be taken in first. A menu left out is
// never made, and a look-up for it gives null.
void build_host_menus()
{
    auto add = [](MenuObj *m, const char *name, const char *title) {
        ItemObj *i = new_item(name, title, nullptr);
        i->parent = m;
        m->items.push_back(i);
    };
    MenuObj *file = new_menu("File", "File");
    add(file, "Open", "Open...");
    add(file, "Close", "Close");
    H.menubar.push_back(file);
    if (!H.removedMenus.count("Edit")) {
        MenuObj *edit = new_menu("Edit", "Edit");
        add(edit, "Copy", "Copy");
        add(edit, "Find", "Find");
        add(edit, "SelectAll", "Select All");
        add(edit, "DeselectAll", "Deselect All");
        H.menubar.push_back(edit);
    }
    MenuObj *view = new_menu("View", "View");
    add(view, "Zoom", "Zoom");
    H.menubar.push_back(view);
    if (!H.removedMenus.count("Extensions"))
        H.menubar.push_back(new_menu("Extensions", "Plug-Ins"));
    MenuObj *help = new_menu("Help", "Help");
    ItemObj *about = new_item("AboutExtensionsItem", "About Plug-Ins",
                              new_menu("AboutExtensions", "About Plug-Ins"));
    about->parent = help;
    help->items.push_back(about);
    ItemObj *using_ = new_item("UsingExtensionsItem", "Plug-In Help",
                               new_menu("UsingExtensions", "Plug-In Help"));
    using_->parent = help;
    help->items.push_back(using_);
    H.menubar.push_back(help);
    // H.buttons owns the buttons, while H.toolbar holds plain pointers in the order shown.
    H.buttons.push_back(std::make_unique<ButtonObj>(
        ButtonObj{"SelectGraphics", {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
    H.toolbar.push_back(H.buttons.back().get());
    H.buttons.push_back(std::make_unique<ButtonObj>(
        ButtonObj{"endToolsGroup", {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
    H.toolbar.push_back(H.buttons.back().get());
}

// Gives, for example, Open "Open..." for a plain item and AboutExtensionsItem "About Plug-Ins"
// submenu=AboutExtensions for one that opens a menu.
std::string item_line(const ItemObj *i)
{
    std::string s = i->name + " " + quote(i->title);
    if (i->submenu != nullptr)
        s += " submenu=" + i->submenu->name;
    return s;
}

// Without a callback an item or button counts as enabled but not as marked. With one, the callback
// is asked afresh at each call, so the answer follows the current state.
bool item_enabled(ItemObj *i) { return i->enabled == nullptr || i->enabled(i->enabledData); }
bool item_marked(ItemObj *i) { return i->marked != nullptr && i->marked(i->markedData); }
bool button_enabled(ButtonObj *b) { return b->enabled == nullptr || b->enabled(b->enabledData); }
bool button_marked(ButtonObj *b) { return b->marked != nullptr && b->marked(b->markedData); }

void run_button(ButtonObj *b)
{
    if (!button_enabled(b)) {
        logline("button " + b->name + " disabled");
        return;
    }
    // Logged before the call, so that whatever the button's procedure logs follows its own
    // "execute" line. run_item keeps the same order.
    logline("button " + b->name + " execute");
    if (b->exec != nullptr)
        b->exec(b->execData);
}

void run_item(ItemObj *i, const char *how)
{
    if (!item_enabled(i)) {
        logline(std::string(how) + " " + i->name + " disabled");
        return;
    }
    logline(std::string(how) + " " + i->name + " execute");
    if (i->exec != nullptr)
        i->exec(i->execData);
}

namespace
{

// One line per plug-in item of the menu: "state MENU ITEM enabled=E marked=M". MENU is the
// menu's name; in a menu off the menu bar it is the path from that menu ("A/B").
void state_lines_of(MenuObj *m, const std::string &label, bool pathLabels,
                    std::set<MenuObj *> &seen)
{
    // A menu already seen is passed over, which lists a shared menu once and ends the recursion if
    // menus contain each other.
    if (!seen.insert(m).second)
        return;
    for (ItemObj *i : m->items) {
        // Separators and items that open a submenu get no line of their own; the submenu's items
        // are still reported by the recursion below.
        if (i->fromPlugin && i->name != "Zrvk:Separator" && i->submenu == nullptr) {
            bool en = item_enabled(i);
            bool mk = item_marked(i);
            logline("state " + label + " " + i->name + " enabled=" + (en ? "1" : "0") +
                    " marked=" + (mk ? "1" : "0"));
        }
        if (i->submenu != nullptr)
            state_lines_of(i->submenu,
                           pathLabels ? label + "/" + i->submenu->name : i->submenu->name,
                           pathLabels, seen);
    }
}

} // namespace

void state_lines()
{
    // Shared by both passes, so a menu reported from the menu bar does not come up again in the
    // second.
    std::set<MenuObj *> seen;
    for (MenuObj *m : H.menubar)
        state_lines_of(m, m->name, false, seen);
    // then the menus shown elsewhere (the right-click menu), in the order they were made
    std::set<MenuObj *> submenus;
    for (const auto &i : H.items)
        if (i->submenu != nullptr)
            submenus.insert(i->submenu);
    // A menu that hangs under an item is skipped as a starting point, because it is reached from
    // its owner with the owner's name in the path.
    for (const auto &m : H.menus)
        if (!seen.count(m.get()) && !submenus.count(m.get()))
            state_lines_of(m.get(), m->name, true, seen);
}

// ---- tools ------------------------------------------------------------------------------------

Atom host_tool_type(Tool *t);
Tool gHandTool{sizeof(Tool), host_tool_type, nullptr, nullptr, nullptr,
               nullptr,      nullptr,        nullptr, nullptr};
Tool gSelectTool{sizeof(Tool), host_tool_type, nullptr, nullptr, nullptr,
                 nullptr,      nullptr,        nullptr, nullptr};
// Both host tools share this procedure and are told apart by address: the hand tool's gives
// "Hand", another one "Select".
Atom host_tool_type(Tool *t) { return atom(t == &gHandTool ? "Hand" : "Select"); }

// The old tool is deactivated while it is still H.active, and the new one is H.active before its
// activate runs, so each callback finds itself current. Setting the same tool again does nothing.
// t must not be null, as its type is logged.
void set_active_tool(Tool *t)
{
    if (t == H.active)
        return;
    Tool *old = H.active;
    if (old != nullptr && old->deactivate != nullptr)
        old->deactivate(old);
    H.last = old;
    H.active = t;
    logline("tool-active " + atom_name(t->get_type(t)));
    if (t->activate != nullptr)
        t->activate(t, true);
    gFront->tool_changed();
}

Tool *tool_by_type(const std::string &type)
{
    Atom a = atom(type);
    for (Tool *t : H.tools)
        if (t->get_type(t) == a)
            return t;
    return nullptr;
}

// ---- the plug-in ------------------------------------------------------------------------------

struct Plugin {
    void *dl = nullptr;
    PluginBoolProc init = nullptr, unload = nullptr;
    // Set once the handshake has succeeded. Until then unload_plugin closes the library without
    // sending the quit notification or calling unload.
    bool loaded = false;
};
Plugin gPlugin;
// The address of gPlugin serves as the extension handle passed to the plug-in in SetupData.
Extension_ *const gExtension = reinterpret_cast<Extension_ *>(&gPlugin);

// Runs a call into the plug-in; an exception that escapes it is logged, not fatal.
template <class F> bool guarded(const char *what, F f)
{
    try {
        // The plug-in's own answer is passed on. After a caught exception the result is false, so
        // the caller treats a throw like a refusal.
        return f();
    } catch (const HostError &e) {
        logline(std::string("plugin-error ") + what + " " + std::to_string(e.number()) + " " +
                quote(e.what()));
    } catch (const std::exception &e) {
        logline(std::string("plugin-error ") + what + " " + quote(e.what()));
    }
    return false;
}

// Goes in stages, each needing the one before: open the library, call main for the setup
// procedure, call setup for the handshake procedure, then take the remaining procedures from the
// handshake. A stage that fails is logged or shows in the last logged line, and the load ends
// there.
void load_plugin()
{
    std::vector<std::string> libs;
    if (DIR *dir = opendir(H.pluginsDir.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
                libs.push_back(H.pluginsDir + "/" + n);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes the choice repeatable. The first name is loaded and
    // further libraries are ignored.
    std::sort(libs.begin(), libs.end());
    if (libs.empty()) {
        logline("load none: no plug-in in " + quote(H.pluginsDir));
        return;
    }
    const std::string &lib = libs.front();
    logline("load " + lib);
    // RTLD_NOW makes an unresolved function show up here as a failed load instead of at its first
    // call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    gPlugin.dl = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (gPlugin.dl == nullptr) {
        logline(std::string("load failed ") + quote(dlerror()));
        return;
    }
    auto main = reinterpret_cast<PluginMainProc>(dlsym(gPlugin.dl, kPluginMainName));
    if (main == nullptr) {
        logline("load failed: no entry");
        return;
    }
    Bundles bundles{H.pluginsDir.c_str(), H.resourcesDir.c_str()};
    std::uint32_t answer = 0;
    SetupProc setup = nullptr;
    bool ok = guarded("main", [&] { return main(kHandshakeVersion, &answer, &setup, &bundles); });
    char b[64];
    std::snprintf(b, sizeof b, "main %s answer=0x%X", ok ? "true" : "false", answer);
    logline(b);
    if (!ok || setup == nullptr)
        return;
    SetupData sd{kHandshakeVersion, gExtension, &gCore};
    SetupAnswer sa{nullptr};
    ok = guarded("setup", [&] { return setup(kHandshakeVersion, &sd, &sa); });
    logline(std::string("setup ") + (ok ? "true" : "false"));
    if (!ok || sa.handshake == nullptr)
        return;
    HandshakeData hd{kHandshakeVersion, 0, nullptr, nullptr, nullptr, nullptr};
    ok = guarded("handshake", [&] { return sa.handshake(kHandshakeVersion, &hd); });
    logline(std::string("handshake ") + (ok ? "true" : "false") +
            " name=" + atom_name(hd.extensionName));
    if (!ok)
        return;
    // Set before init runs, so a plug-in whose init fails still gets the quit notification and its
    // unload call.
    gPlugin.loaded = true;
    gPlugin.init = from_proc<PluginBoolProc>(hd.init);
    gPlugin.unload = from_proc<PluginBoolProc>(hd.unload);
    // Export, import and init run in this order. A false result is logged but does not hold back
    // the next step.
    if (hd.exportTables != nullptr)
        logline(std::string("export ") +
                (guarded("export", from_proc<PluginBoolProc>(hd.exportTables)) ? "true" : "false"));
    if (hd.importReplaceAndRegister != nullptr)
        logline(std::string("import ") +
                (guarded("import", from_proc<PluginBoolProc>(hd.importReplaceAndRegister))
                     ? "true"
                     : "false"));
    if (gPlugin.init != nullptr)
        logline(std::string("init ") + (guarded("init", gPlugin.init) ? "true" : "false"));
}

void unload_plugin()
{
    if (gPlugin.loaded) {
        // The plug-in hears of the quit while it is still whole, then unloads. dlclose comes last
        // because the calls above run code in the library.
        NotifyArgs a{kNotifyAppWillQuit, nullptr, nullptr, nullptr, nullptr, 0};
        notify(a);
        if (gPlugin.unload != nullptr)
            logline(std::string("unload ") +
                    (guarded("unload", gPlugin.unload) ? "true" : "false"));
        gPlugin.loaded = false;
    }
    if (gPlugin.dl != nullptr) {
        dlclose(gPlugin.dl);
        gPlugin.dl = nullptr;
        logline("dlclose");
    }
}

bool plugin_loaded() { return gPlugin.loaded; }

// ---- documents --------------------------------------------------------------------------------

DocObj *open_document(const std::string &path, const std::string &password, std::string *why)
{
    std::unique_ptr<DocObj> d;
    bool reused = false;
    // With handle reuse on, a closed document's object serves the new one, so the new handle has
    // the same address as the old. A script can then show what a plug-in does with state it kept
    // for the closed document.
    if (H.reuseHandles && !H.freeDocs.empty()) {
        d = std::move(H.freeDocs.back());
        H.freeDocs.pop_back();
        reused = true;
    } else {
        d = std::make_unique<DocObj>();
    }
    d->path = path;
    d->password = password;
    d->pathObj.posix = path;
    d->qpdf = std::make_unique<QPDF>();
    try {
        d->qpdf->setSuppressWarnings(true);
        d->qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        // The count is not used: asking for it reads the page tree inside the try, so a broken
        // tree fails the open instead of a later call.
        page_count(d.get());
        read_bookmarks(d.get());
    } catch (const std::exception &e) {
        logline("open " + quote(path) + " failed " + quote(e.what()));
        if (why != nullptr)
            *why = e.what();
        // A reused object is reset and goes back to the free list, so its address can serve again;
        // a fresh one is deleted as d goes out of scope.
        if (reused) {
            *d = DocObj{};
            H.freeDocs.push_back(std::move(d));
        }
        return nullptr;
    }
    DocObj *p = d.get();
    H.docs.push_back(std::move(d));
    logline("open " + quote(path) + " pages=" + std::to_string(page_count(p)) +
            (p->qpdf->isEncrypted() ? " encrypted" : "") + (reused ? " handle-reused" : ""));
    // The document is already in H.docs when others hear of it. The front end comes first, then
    // the plug-in's open notification, then the change of front document with a notification of
    // its own.
    gFront->doc_opened(p);
    NotifyArgs a{kNotifyDocDidOpen, reinterpret_cast<AVDoc>(p), nullptr, nullptr, nullptr, 0};
    notify(a);
    set_front(p);
    return p;
}

void close_document(DocObj *d)
{
    // Sent while the document is still in H.docs and readable, so handlers can use it for the last
    // time.
    NotifyArgs a{kNotifyDocWillClose, reinterpret_cast<AVDoc>(d), nullptr, nullptr, nullptr, 0};
    notify(a);
    gFront->doc_closing(d);
    // Looked up after the callbacks, which may have changed H.docs. A document not in the list is
    // left alone.
    auto it = std::find_if(H.docs.begin(), H.docs.end(), [d](auto &u) { return u.get() == d; });
    if (it == H.docs.end())
        return;
    std::unique_ptr<DocObj> closed = std::move(*it);
    H.docs.erase(it);
    logline("close " + quote(d->path));
    if (H.front == d) {
        // The closed document is already out of H.docs, so the last one remaining becomes the
        // front. When none remains, H.front is null already and set_front returns without a
        // notification.
        H.front = nullptr;
        set_front(H.docs.empty() ? nullptr : H.docs.back().get());
    }
    if (H.reuseHandles) {
        // its pages go with it: a page handle kept past the close would read the next document
        for (auto pg = H.pages.begin(); pg != H.pages.end();)
            pg = pg->first.first == d ? H.pages.erase(pg) : std::next(pg);
        *closed = DocObj{};
        H.freeDocs.push_back(std::move(closed));
    } else {
        // Kept until the program ends, so a handle the plug-in still holds points at an existing
        // object.
        H.closedDocs.push_back(std::move(closed));
    }
}

void set_front(DocObj *d)
{
    if (H.front == d)
        return;
    // Changed before anyone is told, so the front end and the handlers find the new document in
    // place. d may be null here and reaches them as such.
    H.front = d;
    gFront->front_changed(d);
    NotifyArgs a{
        kNotifyAppFrontDocDidChange, reinterpret_cast<AVDoc>(d), nullptr, nullptr, nullptr, 0};
    notify(a);
}

void set_page(DocObj *d, int index)
{
    // An index out of range is ignored here, unlike in acquire_page, which raises an error. The
    // index counts from 0 and the log from 1: index 0 logs "page 1".
    if (index < 0 || index >= page_count(d))
        return;
    d->currentPage = index;
    logline("page " + std::to_string(index + 1));
    gFront->page_shown(d);
}

SelectionServer *selection_server(DocObj *d)
{
    // A selection type of 0 means nothing is selected. Null also comes back when no registered
    // server handles the type, so callers have one case to test.
    if (d == nullptr || d->selType == 0)
        return nullptr;
    for (SelectionServer *s : H.servers)
        if (s->get_type() == d->selType)
            return s;
    return nullptr;
}

bool can_select_all(DocObj *d)
{
    SelectionServer *s = selection_server(d);
    // select_all is required of the server, can_select_all is optional: a server without it always
    // allows the command.
    return s != nullptr && s->select_all != nullptr &&
           (s->can_select_all == nullptr ||
            s->can_select_all(reinterpret_cast<AVDoc>(d), d->selData));
}

void select_all(DocObj *d)
{
    if (!can_select_all(d)) {
        logline("select-all disabled");
        return;
    }
    logline("select-all " + atom_name(d->selType));
    // The server needs no null test here, as can_select_all has just found it together with its
    // select_all procedure.
    selection_server(d)->select_all(reinterpret_cast<AVDoc>(d), d->selData);
    // what the server invalidated is painted again
    gFront->draw_now(d);
}

void show_selection_menu(DocObj *d, int x, int y)
{
    SelectionServer *s = selection_server(d);
    if (s == nullptr || s->show_menu == nullptr) {
        logline("show-menu none");
        return;
    }
    logline("show-menu " + atom_name(d->selType) + " at " + std::to_string(x) + " " +
            std::to_string(y));
    // The server's answer decides between "shown" and "not shown"; the line above is logged before
    // the call, so lines written while the menu is up stand between the two.
    bool shown = s->show_menu(reinterpret_cast<AVDoc>(d), d->selData, x, y);
    logline(std::string("show-menu ") + (shown ? "shown" : "not shown"));
}

void show_selection(DocObj *d)
{
    SelectionServer *s = selection_server(d);
    if (s == nullptr || s->show_selection == nullptr) {
        logline("show-selection none");
        return;
    }
    logline("show-selection " + atom_name(d->selType));
    s->show_selection(reinterpret_cast<AVDoc>(d), d->selData);
}

} // namespace kivhost
