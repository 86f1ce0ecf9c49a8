// kivhost's host model: the tables offered to the plug-in, documents read with libqpdf, menus,
// tools, the plug-in's loading; every observable act is one line of the event log.
#include "model.h"

#include "bookmarks.h"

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

void set_log(FILE *f) { gLog = f; }

std::string quote(const std::string &s)
{
    std::string out = "\"";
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
    auto it = H.errors.find(n);
    return it != H.errors.end() ? it->second : "Unknown error " + std::to_string(n);
}

void raise_error(int n) { throw HostError(n, error_text(n)); }

char *host_strdup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p == nullptr)
        raise_error(kErrNoMemory);
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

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
    logline("notify " + std::to_string(a.selector));
    auto regs = H.notifications; // handlers may unregister
    for (const auto &r : regs)
        if (r.selector == a.selector)
            r.proc(a, r.data);
}

// UTF-16 (little- or big-endian) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::string &bytes, bool bigEndian)
{
    std::string out;
    auto unit = [&](std::size_t i) {
        unsigned char a = bytes[2 * i], b = bytes[2 * i + 1];
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t n = bytes.size() / 2;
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
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            unsigned w = unit(i + 1);
            if (w >= 0xDC00 && w <= 0xDFFF) {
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
        int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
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
            ++i;
            continue;
        }
        out.push_back(v);
        i += n + 1;
    }
    return out;
}

// ---- documents and pages ----------------------------------------------------------------------

QPDFObjectHandle page_handle(DocObj *d, int index)
{
    QPDFPageDocumentHelper h(*d->qpdf);
    auto pages = h.getAllPages();
    if (index < 0 || index >= static_cast<int>(pages.size()))
        raise_error(kErrBadParameter);
    return pages[static_cast<std::size_t>(index)].getObjectHandle();
}

int page_count(DocObj *d)
{
    return static_cast<int>(QPDFPageDocumentHelper(*d->qpdf).getAllPages().size());
}

int rotation_of(DocObj *d, int index)
{
    QPDFPageObjectHelper ph(page_handle(d, index));
    QPDFObjectHandle r = ph.getAttribute("/Rotate", false);
    long long v = (r.isInteger()) ? r.getIntValue() : 0;
    int rot = static_cast<int>(((v % 360) + 360) % 360);
    return rot - rot % 90;
}

FixedRect box_of(DocObj *d, int index, bool crop)
{
    QPDFPageObjectHelper ph(page_handle(d, index));
    QPDFObjectHandle b = crop ? ph.getCropBox(true) : ph.getMediaBox(true);
    FixedRect r{0, 792, 612, 0};
    if (b.isRectangle()) {
        auto rr = b.getArrayAsRectangle();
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
    return {z * m.a, -z * m.b, z * m.c, -z * m.d, z * m.h, z * (hgt - m.v)};
}

void apply(const Matrix &m, double x, double y, double &ox, double &oy)
{
    ox = m.a * x + m.c * y + m.h;
    oy = m.b * x + m.d * y + m.v;
}

bool invert(const Matrix &m, Matrix &inv)
{
    double det = m.a * m.d - m.b * m.c;
    if (det == 0)
        return false;
    inv.a = m.d / det;
    inv.b = -m.b / det;
    inv.c = -m.c / det;
    inv.d = m.a / det;
    inv.h = -(inv.a * m.h + inv.c * m.v);
    inv.v = -(inv.b * m.h + inv.d * m.v);
    return true;
}

// A device coordinate from page coordinates that come from the document (word boxes of a
// hostile file can be anything): clamped into int, NaN to 0.
int device_int(double v)
{
    if (!(v == v))
        return 0;
    constexpr double kLimit = 1e9;
    return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

PageView view_of(DocObj *d) { return reinterpret_cast<PageView>(d); }
DocObj *doc_of_view(PageView v) { return reinterpret_cast<DocObj *>(v); }

PDPage acquire_page(DocObj *d, int index)
{
    if (index < 0 || index >= page_count(d))
        raise_error(kErrBadParameter);
    H.pages.push_back(std::make_unique<PageObj>(PageObj{d, index}));
    return reinterpret_cast<PDPage>(H.pages.back().get());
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
    auto procs = H.drawProcs;
    for (auto &p : procs)
        p.first(view_of(d), all, p.second);
}

// ---- menus ------------------------------------------------------------------------------------

MenuObj *find_menu_in(MenuObj *m, const std::string &name)
{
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

MenuObj *new_menu(const std::string &name, const std::string &title)
{
    H.menus.push_back(std::make_unique<MenuObj>(MenuObj{name, title, {}}));
    return H.menus.back().get();
}
ItemObj *new_item(const std::string &name, const std::string &title, MenuObj *sub)
{
    H.items.push_back(std::make_unique<ItemObj>());
    ItemObj *i = H.items.back().get();
    i->name = name;
    i->title = title;
    i->submenu = sub;
    return i;
}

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
    H.buttons.push_back(std::make_unique<ButtonObj>(
        ButtonObj{"SelectGraphics", {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
    H.toolbar.push_back(H.buttons.back().get());
    H.buttons.push_back(std::make_unique<ButtonObj>(
        ButtonObj{"endToolsGroup", {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
    H.toolbar.push_back(H.buttons.back().get());
}

std::string item_line(const ItemObj *i)
{
    std::string s = i->name + " " + quote(i->title);
    if (i->submenu != nullptr)
        s += " submenu=" + i->submenu->name;
    return s;
}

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
    if (!seen.insert(m).second)
        return;
    for (ItemObj *i : m->items) {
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
    std::set<MenuObj *> seen;
    for (MenuObj *m : H.menubar)
        state_lines_of(m, m->name, false, seen);
    // then the menus shown elsewhere (the right-click menu), in the order they were made
    std::set<MenuObj *> submenus;
    for (const auto &i : H.items)
        if (i->submenu != nullptr)
            submenus.insert(i->submenu);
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
Atom host_tool_type(Tool *t) { return atom(t == &gHandTool ? "Hand" : "Select"); }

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

// ---- the tables -------------------------------------------------------------------------------

CoreTable gCore;
CosTable gCos;
PDModelTable gPDModel;
PDFEditWriteTable gEditWrite{};
PDFEditReadTable gEditRead{};
PDSysFontTable gSysFont;
PagePDEContentTable gPDE{};
AcroViewTable gAV;
PDSWriteTable gPDSWrite{};
PDSReadTable gPDSRead{};
MacintoshTable gMac;
ASExtraTable gASX;
PDMetadataTable gMeta;
AcroColorTable gColor{};
SupportTable gSupport;

struct TableEntry {
    const char *name;
    const void *table;
    std::uint32_t version;
};
std::vector<TableEntry> gTables;

void fill_tables()
{
    gCore.get_table = [](const char *name, std::uint32_t version) -> const void * {
        for (const auto &t : gTables)
            if (std::strcmp(t.name, name) == 0 && !H.hiddenTables.count(name) &&
                t.version >= version)
                return t.table;
        return nullptr;
    };
    gCore.atom_from_string = [](const char *s) {
        op("atom_from_string");
        return atom(s);
    };
    gCore.atom_string = [](Atom a) { return a < H.atoms.size() ? H.atoms[a].c_str() : ""; };
    gCore.callback_create = [](ExtensionID, Proc p) { return p; };
    gCore.callback_destroy = [](Proc) {};
    gCore.raise = [](int n) { raise_error(n); };
    gCore.register_error_string = [](const char *text) {
        H.errors[H.nextError] = text;
        return H.nextError++;
    };
    gCore.error_text = [](int n, char *buf, std::size_t len) {
        if (len > 0) {
            std::string s = error_text(n);
            std::size_t k = std::min(len - 1, s.size());
            std::memcpy(buf, s.data(), k);
            buf[k] = 0;
        }
        return buf;
    };
    gCore.malloc = [](std::size_t n) { return std::malloc(n); };
    gCore.free = [](void *p) { std::free(p); };
    gCore.register_notification = [](int sel, ExtensionID, NotifyProc p, void *data) {
        op("register_notification");
        H.notifications.push_back({sel, p, data});
        logline("notify-register " + std::to_string(sel));
    };
    gCore.unregister_notification = [](int sel, ExtensionID, NotifyProc p, void *data) {
        auto &v = H.notifications;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->selector == sel && it->proc == p && it->data == data) {
                v.erase(it);
                logline("notify-unregister " + std::to_string(sel));
                return;
            }
    };

    gCos.page_object = [](PDPage p) {
        QPDFObjectHandle h = page_handle(PG(p)->doc, PG(p)->index);
        return CosObj{reinterpret_cast<PDDoc>(PG(p)->doc), h.getObjectID(), h.getGeneration()};
    };
    gCos.page_from_object = [](CosObj o) -> PDPage {
        DocObj *d = PD(o.doc);
        int n = page_count(d);
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle h = page_handle(d, i);
            if (h.getObjectID() == o.number && h.getGeneration() == o.generation)
                return acquire_page(d, i);
        }
        raise_error(kErrNotFound);
    };
    gCos.object_number = [](CosObj o) { return o.number; };
    gCos.object_generation = [](CosObj o) { return o.generation; };

    gPDModel.doc_page_count = [](PDDoc d) { return page_count(PD(d)); };
    gPDModel.doc_acquire_page = [](PDDoc d, int i) {
        op("doc_acquire_page");
        return acquire_page(PD(d), i);
    };
    gPDModel.page_release = [](PDPage) {};
    gPDModel.page_number = [](PDPage p) { return PG(p)->index; };
    gPDModel.page_doc = [](PDPage p) { return reinterpret_cast<PDDoc>(PG(p)->doc); };
    gPDModel.page_rotation = [](PDPage p) { return rotation_of(PG(p)->doc, PG(p)->index); };
    gPDModel.page_box = [](PDPage p, const char *name, FixedRect *r) {
        bool crop = std::strcmp(name, "CropBox") == 0;
        if (!crop && std::strcmp(name, "MediaBox") != 0)
            return false;
        *r = box_of(PG(p)->doc, PG(p)->index, crop);
        return true;
    };
    gPDModel.page_default_matrix = [](PDPage p, Matrix *m) {
        *m = default_matrix(PG(p)->doc, PG(p)->index);
    };
    gPDModel.doc_path = [](PDDoc d) {
        op("doc_path");
        return reinterpret_cast<Path>(&PD(d)->pathObj);
    };
    gPDModel.doc_is_encrypted = [](PDDoc d) { return PD(d)->qpdf->isEncrypted(); };
    gPDModel.doc_bookmark_root = [](PDDoc d) {
        return reinterpret_cast<Bookmark>(PD(d)->bookmarkRoot);
    };
    gPDModel.bookmark_child_count = [](Bookmark b) { return static_cast<int>(BM(b)->kids.size()); };
    gPDModel.bookmark_child = [](Bookmark b, int i) {
        auto &kids = BM(b)->kids;
        if (i < 0 || static_cast<std::size_t>(i) >= kids.size())
            raise_error(kErrBadParameter);
        return reinterpret_cast<Bookmark>(kids[static_cast<std::size_t>(i)]);
    };
    gPDModel.bookmark_title = [](Bookmark b) { return new_text(bookmark_title(BM(b))); };
    gPDModel.bookmark_doc = [](Bookmark b) { return reinterpret_cast<PDDoc>(BM(b)->doc); };
    gPDModel.bookmark_parent = [](Bookmark b) {
        BookmarkObj *p = BM(b)->parent;
        return p != nullptr && !BM(b)->root ? reinterpret_cast<Bookmark>(p) : nullptr;
    };
    gPDModel.bookmark_dest_page = [](Bookmark b) { return bookmark_dest_page(BM(b)); };

    gSysFont.find_font = [](const char *) -> Path { return nullptr; };

    gAV.app_version = [](std::uint16_t *major, std::uint16_t *minor) {
        op("app_version");
        *major = static_cast<std::uint16_t>(H.major);
        *minor = 0;
    };
    gAV.app_language = [](char code[4]) { std::snprintf(code, 4, "%s", H.lang.c_str()); };
    gAV.app_language_encoding = []() { return 0; };
    gAV.app_menubar = []() -> Menubar { return reinterpret_cast<Menubar>(&H); };
    gAV.menubar_acquire_menu = [](Menubar, const char *name) {
        op("menubar_acquire_menu");
        return reinterpret_cast<Menu>(find_menu(name));
    };
    gAV.menubar_acquire_item = [](Menubar, const char *name) {
        op("menubar_acquire_item");
        return reinterpret_cast<MenuItem>(find_item(name));
    };
    gAV.menubar_add_menu = [](Menubar, Menu m, int index) {
        op("menubar_add_menu");
        std::size_t at = index < 0 || static_cast<std::size_t>(index) > H.menubar.size()
                             ? H.menubar.size()
                             : static_cast<std::size_t>(index);
        H.menubar.insert(H.menubar.begin() + static_cast<long>(at), M(m));
        logline("menubar-add " + M(m)->name + " " + quote(M(m)->title) +
                " index=" + std::to_string(at));
        gFront->menus_changed();
    };
    gAV.menu_new = [](Text title, const char *name, ExtensionID) {
        op("menu_new");
        MenuObj *m = new_menu(name, text_of(title));
        logline("menu-new " + m->name + " " + quote(m->title));
        return reinterpret_cast<Menu>(m);
    };
    gAV.menu_release = [](Menu) {};
    gAV.menu_add_item = [](Menu m, MenuItem i, int index) {
        op("menu_add_item");
        auto &v = M(m)->items;
        std::size_t at = index < 0 || static_cast<std::size_t>(index) > v.size()
                             ? v.size()
                             : static_cast<std::size_t>(index);
        v.insert(v.begin() + static_cast<long>(at), I(i));
        I(i)->parent = M(m);
        logline("menu-item-add " + M(m)->name + " " + std::to_string(at) + " " + item_line(I(i)));
        gFront->menus_changed();
    };
    gAV.menu_item_index = [](Menu m, MenuItem i) {
        auto &v = M(m)->items;
        auto it = std::find(v.begin(), v.end(), I(i));
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    };
    // The chosen item runs when the person (or the script's popup-choose) picks it.
    gAV.menu_popup = [](Menu m, PageView v, int x, int y, bool, int) -> MenuItem {
        H.lastPopup = M(m);
        logline("popup " + M(m)->name + " " + quote(M(m)->title) + " at " + std::to_string(x) +
                " " + std::to_string(y));
        for (ItemObj *i : M(m)->items)
            logline("popup-item " + item_line(i) + " enabled=" + (item_enabled(i) ? "1" : "0"));
        gFront->popup(M(m), v != nullptr ? doc_of_view(v) : H.front, x, y);
        return nullptr;
    };
    gAV.item_new = [](Text title, const char *name, Menu sub, bool, char shortcut, int flags,
                      const void *, ExtensionID) {
        op("item_new");
        ItemObj *i = new_item(name, text_of(title), M(sub));
        i->fromPlugin = true;
        i->shortcut = shortcut;
        i->shortcutFlags = flags;
        if (shortcut != 0)
            logline("menu-item-new " + i->name + " shortcut=" + std::string(1, shortcut) +
                    " flags=" + std::to_string(flags));
        return reinterpret_cast<MenuItem>(i);
    };
    gAV.item_remove = [](MenuItem i) {
        op("item_remove");
        MenuObj *m = I(i)->parent;
        if (m == nullptr)
            return;
        auto &v = m->items;
        v.erase(std::remove(v.begin(), v.end(), I(i)), v.end());
        I(i)->parent = nullptr;
        logline("menu-item-remove " + m->name + " " + I(i)->name);
        gFront->menus_changed();
    };
    gAV.item_release = [](MenuItem) {};
    gAV.item_set_execute = [](MenuItem i, ExecuteProc p, void *d) {
        I(i)->exec = p;
        I(i)->execData = d;
    };
    gAV.item_set_enabled = [](MenuItem i, ComputeEnabledProc p, void *d) {
        I(i)->enabled = p;
        I(i)->enabledData = d;
    };
    gAV.item_set_marked = [](MenuItem i, ComputeMarkedProc p, void *d) {
        I(i)->marked = p;
        I(i)->markedData = d;
    };
    gAV.app_toolbar = []() -> Toolbar { return reinterpret_cast<Toolbar>(&H); };
    gAV.toolbar_button_by_name = [](Toolbar, Atom name) -> ToolButton {
        op("toolbar_button_by_name");
        for (ButtonObj *b : H.toolbar)
            if (b->name == atom_name(name))
                return reinterpret_cast<ToolButton>(b);
        return nullptr;
    };
    gAV.button_new = [](Atom name, const void *icon, bool, bool) {
        op("button_new");
        H.buttons.push_back(std::make_unique<ButtonObj>(
            ButtonObj{atom_name(name), {}, {}, {}, {}, {}, {}, false, nullptr, {}, {}}));
        H.buttons.back()->icon = static_cast<const char *const *>(icon);
        return reinterpret_cast<ToolButton>(H.buttons.back().get());
    };
    gAV.button_set_execute = [](ToolButton b, ExecuteProc p, void *d) {
        B(b)->exec = p;
        B(b)->execData = d;
    };
    gAV.button_set_enabled = [](ToolButton b, ComputeEnabledProc p, void *d) {
        B(b)->enabled = p;
        B(b)->enabledData = d;
    };
    gAV.button_set_marked = [](ToolButton b, ComputeMarkedProc p, void *d) {
        B(b)->marked = p;
        B(b)->markedData = d;
    };
    gAV.button_set_help = [](ToolButton b, const char *t) {
        op("button_set_help");
        logline("button-help " + B(b)->name + " " + quote(t));
        B(b)->help = t;
    };
    gAV.button_set_label = [](ToolButton b, Text t, int v) {
        op("button_set_label");
        logline("button-label " + B(b)->name + " " + quote(text_of(t)) + " " + std::to_string(v));
        B(b)->label = text_of(t);
    };
    gAV.toolbar_add_button = [](Toolbar, ToolButton b, bool before, ToolButton anchor) {
        op("toolbar_add_button");
        auto it = std::find(H.toolbar.begin(), H.toolbar.end(), B(anchor));
        if (it != H.toolbar.end() && !before)
            ++it;
        H.toolbar.insert(it, B(b));
        logline("toolbar-add " + B(b)->name + " anchor=" + (anchor ? B(anchor)->name : "none") +
                " before=" + (before ? "1" : "0"));
        gFront->toolbar_changed();
    };
    gAV.button_destroy = [](ToolButton b) {
        H.toolbar.erase(std::remove(H.toolbar.begin(), H.toolbar.end(), B(b)), H.toolbar.end());
        B(b)->destroyed = true;
        logline("toolbar-remove " + B(b)->name);
        gFront->toolbar_changed();
    };
    gAV.toolbar_update_states = [](Toolbar) { gFront->toolbar_changed(); };
    gAV.app_register_tool = [](Tool *t) {
        op("app_register_tool");
        H.tools.push_back(t);
        logline("tool-register " + atom_name(t->get_type(t)));
    };
    gAV.app_active_tool = []() { return H.active; };
    gAV.app_last_active_tool = []() { return H.last; };
    gAV.app_tool_by_type = [](Atom type) -> Tool * {
        for (Tool *t : H.tools)
            if (t->get_type(t) == type)
                return t;
        return nullptr;
    };
    gAV.app_set_active_tool = [](Tool *t, bool) {
        op("app_set_active_tool");
        set_active_tool(t);
    };
    gAV.app_register_selection_server = [](SelectionServer *s) {
        op("app_register_selection_server");
        H.servers.push_back(s);
        logline("selection-server-register " + atom_name(s->get_type()));
    };
    gAV.app_front_doc = []() { return reinterpret_cast<AVDoc>(H.front); };
    gAV.app_begin_wait_cursor = []() {
        logline("wait-cursor begin");
        gFront->wait_cursor(true);
    };
    gAV.app_end_wait_cursor = []() {
        logline("wait-cursor end");
        gFront->wait_cursor(false);
    };
    static const ProgressMonitor monitor{
        [](void *) {
            H.progressValue = 0;
            logline("progress begin");
            gFront->progress_begin();
        },
        [](void *) {
            logline("progress end");
            gFront->progress_end();
        },
        [](std::int32_t n, void *) {
            logline("progress duration " + std::to_string(n));
            gFront->progress_duration(n);
        },
        [](std::int32_t n, void *) {
            op("progress_value");
            H.progressValue = n;
            logline("progress value " + std::to_string(n));
            gFront->progress_value(n);
        },
        [](Text t, void *) {
            logline("progress text " + quote(text_of(t)));
            gFront->progress_text(text_of(t));
        },
    };
    gAV.app_progress_monitor = [](void **cd) {
        *cd = nullptr;
        return &monitor;
    };
    gAV.app_cancel_requested = []() {
        bool c = gFront->cancel_requested();
        if (c)
            logline("cancel at " + std::to_string(H.progressValue));
        return c;
    };
    gAV.doc_pddoc = [](AVDoc d) {
        op("doc_pddoc");
        return reinterpret_cast<PDDoc>(d);
    };
    gAV.pddoc_avdoc = [](PDDoc d) { return reinterpret_cast<AVDoc>(d); };
    gAV.doc_page_view = [](AVDoc d) { return d != nullptr ? view_of(D(d)) : nullptr; };
    gAV.doc_open = [](Path p) -> AVDoc {
        logline("doc-open " + P(p)->posix);
        return reinterpret_cast<AVDoc>(gFront->open_other(P(p)->posix));
    };
    gAV.doc_selection_type = [](AVDoc d) { return D(d)->selType; };
    gAV.doc_selection = [](AVDoc d) { return D(d)->selData; };
    gAV.doc_set_selection = [](AVDoc d, Atom type, void *data, bool) {
        op("doc_set_selection");
        D(d)->selType = type;
        D(d)->selData = data;
        logline("selection-set " + atom_name(type));
        for (SelectionServer *s : H.servers)
            if (s->get_type() == type && s->getting_selection != nullptr)
                s->getting_selection(d, data, true);
        return true;
    };
    gAV.doc_clear_selection = [](AVDoc d, bool) {
        if (D(d)->selType == 0)
            return true;
        Atom type = D(d)->selType;
        void *data = D(d)->selData;
        D(d)->selType = 0;
        D(d)->selData = nullptr;
        logline("selection-clear " + atom_name(type));
        for (SelectionServer *s : H.servers)
            if (s->get_type() == type && s->losing_selection != nullptr)
                s->losing_selection(d, data, true);
        return true;
    };
    gAV.view_page_number = [](PageView v) { return doc_of_view(v)->currentPage; };
    gAV.view_doc = [](PageView v) { return reinterpret_cast<AVDoc>(doc_of_view(v)); };
    gAV.view_invalidate = [](PageView v, const DevRect *r) {
        if (r == nullptr)
            logline("invalidate all");
        else
            logline("invalidate " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                    std::to_string(r->right) + " " + std::to_string(r->bottom));
        doc_of_view(v)->drawOps.erase(doc_of_view(v)->currentPage);
        gFront->invalidate(doc_of_view(v), r);
    };
    gAV.view_draw_now = [](PageView v) {
        logline("draw-now");
        gFront->draw_now(doc_of_view(v));
    };
    gAV.view_page_to_device = [](PageView v, Matrix *m) {
        *m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage);
    };
    gAV.view_device_to_page_rect = [](PageView v, const DevRect *r, FixedRect *out) {
        Matrix m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage), inv;
        if (!invert(m, inv))
            raise_error(kErrBadParameter);
        double x0, y0, x1, y1;
        apply(inv, r->left, r->top, x0, y0);
        apply(inv, r->right, r->bottom, x1, y1);
        *out = {std::min(x0, x1), std::max(y0, y1), std::max(x0, x1), std::min(y0, y1)};
    };
    gAV.view_page_to_device_rect = [](PageView v, const FixedRect *r, DevRect *out) {
        Matrix m = page_to_device(doc_of_view(v), doc_of_view(v)->currentPage);
        double x0, y0, x1, y1;
        apply(m, r->left, r->top, x0, y0);
        apply(m, r->right, r->bottom, x1, y1);
        *out = {device_int(std::min(x0, x1)), device_int(std::min(y0, y1)),
                device_int(std::max(x0, x1)), device_int(std::max(y0, y1))};
    };
    gAV.view_drag_rect = [](PageView v, int x, int y, int type, DevRect *out) {
        bool ok = gFront->drag_rect(doc_of_view(v), x, y, type, *out);
        logline("drag-rect " + std::to_string(out->left) + " " + std::to_string(out->top) + " " +
                std::to_string(out->right) + " " + std::to_string(out->bottom));
        return ok;
    };
    gAV.view_acquire_port = [](PageView v) {
        op("view_acquire_port");
        logline("port-acquire");
        return reinterpret_cast<Port>(v);
    };
    gAV.view_release_port = [](PageView, Port) { logline("port-release"); };
    gAV.view_draw_rect = [](PageView v, const DevRect *r, const Color *c, bool filled) {
        double rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = c != nullptr ? c->value[k] : H.viewColor.value[k];
        char b[200];
        std::snprintf(b, sizeof b, "draw rect %d %d %d %d rgb=%.2f,%.2f,%.2f filled=%d", r->left,
                      r->top, r->right, r->bottom, rgb[0], rgb[1], rgb[2], filled ? 1 : 0);
        logline(b);
        record_op(doc_of_view(v),
                  {{double(r->left), double(r->top), double(r->right), double(r->bottom)},
                   true,
                   filled,
                   rgb[0],
                   rgb[1],
                   rgb[2]});
    };
    gAV.view_draw_polygon = [](PageView v, const double *xy, int n, const Color *c) {
        double rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = c != nullptr ? c->value[k] : H.viewColor.value[k];
        std::string s = "draw polygon";
        kivhost::DrawOp opr{{}, false, false, rgb[0], rgb[1], rgb[2]};
        for (int k = 0; k < 2 * n; ++k) {
            char b[32];
            std::snprintf(b, sizeof b, " %.2f", xy[k]);
            s += b;
            opr.xy.push_back(xy[k]);
        }
        logline(s);
        record_op(doc_of_view(v), std::move(opr));
    };
    gAV.view_invert_polygon = [](PageView v, const double *xy, int n) {
        std::string s = "draw invert";
        DrawOp opr{{}, false, true, 1, 1, 1, true};
        for (int k = 0; k < 2 * n; ++k) {
            char b[32];
            std::snprintf(b, sizeof b, " %.2f", xy[k]);
            s += b;
            opr.xy.push_back(xy[k]);
        }
        logline(s);
        record_op(doc_of_view(v), std::move(opr));
    };
    gAV.view_go_to_page = [](PageView v, int index) {
        set_page(doc_of_view(v), index);
        gFront->invalidate(doc_of_view(v), nullptr);
    };
    gAV.view_get_color = [](PageView, Color *c) { *c = H.viewColor; };
    gAV.view_set_color = [](PageView, const Color *c) { H.viewColor = *c; };
    gAV.view_scroll_to_rect = [](PageView v, const DevRect *r, bool hor, bool ver, int margin) {
        logline("scroll-to " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                std::to_string(r->right) + " " + std::to_string(r->bottom) + " " +
                std::to_string(hor) + std::to_string(ver) + " " + std::to_string(margin));
        DevRect m{r->left - margin, r->top - margin, r->right + margin, r->bottom + margin};
        if (!hor)
            m.left = m.right = -1;
        if (!ver)
            m.top = m.bottom = -1;
        gFront->scroll_to(doc_of_view(v), m);
    };
    gAV.app_register_draw = [](DrawProc p, void *d) {
        H.drawProcs.push_back({p, d});
        logline("draw-proc-register");
    };
    gAV.app_unregister_draw = [](DrawProc p, void *d) {
        auto &v = H.drawProcs;
        auto it = std::find(v.begin(), v.end(), std::make_pair(p, d));
        if (it != v.end()) {
            v.erase(it);
            logline("draw-proc-unregister");
        }
    };
    gAV.set_cursor = [](int c) { gFront->set_cursor(c); };
    gAV.mouse_still_down = []() { return gFront->mouse_still_down(); };
    gAV.alert = [](AVDoc d, int icon, Text msg, Text b1, Text b2, Text b3, bool beep) {
        return gAV.alert_titled(d, nullptr, icon, msg, b1, b2, b3, beep);
    };
    gAV.alert_titled = [](AVDoc, Text title, int icon, Text msg, Text b1, Text b2, Text b3, bool) {
        op("alert");
        std::vector<std::string> buttons;
        buttons.push_back(b1 != nullptr ? text_of(b1) : "OK");
        if (b2 != nullptr)
            buttons.push_back(text_of(b2));
        if (b3 != nullptr)
            buttons.push_back(text_of(b3));
        const char *how = "default";
        int answer = gFront->alert(icon, text_of(title), text_of(msg), buttons, how);
        if (answer < 1 || answer > static_cast<int>(buttons.size()))
            answer = 1;
        std::string s =
            "alert icon=" + std::to_string(icon) + " " + quote(text_of(msg)) + " buttons=";
        for (std::size_t k = 0; k < buttons.size(); ++k)
            s += (k ? "," : "") + quote(buttons[k]);
        s += " -> " + std::to_string(answer) + " (" + how + ")";
        if (title != nullptr)
            s += " title=" + quote(text_of(title));
        logline(s);
        return answer;
    };
    gAV.alert_note = [](const char *m) {
        op("alert_note");
        logline("note " + quote(m));
        gFront->note(m);
    };
    gAV.file_dialog = [](int kind, Text title, const char *initial, const char *filter) -> Path {
        static const char *kinds[] = {"open", "save", "folder"};
        const char *how = "default";
        int k = kind >= 0 && kind < 3 ? kind : 0;
        auto chosen = gFront->file_dialog(k, text_of(title), initial ? initial : "",
                                          filter ? filter : "", how);
        logline(std::string("file-dialog ") + kinds[k] + " " + quote(text_of(title)) +
                " initial=" + quote(initial ? initial : "") + " -> " +
                (chosen ? *chosen : "cancel") + " (" + how + ")");
        return chosen ? new_path(*chosen) : nullptr;
    };
    gAV.save_dialog = [](Text title, Path folder, Text name, const char *filter) -> Path {
        op("save_dialog");
        const char *how = "default";
        std::string f = folder != nullptr ? P(folder)->posix : std::string();
        auto chosen =
            gFront->file_dialog(1, text_of(title), text_of(name), filter ? filter : "", how, f);
        logline("file-dialog save " + quote(text_of(title)) + " initial=" + quote(text_of(name)) +
                " folder=" + quote(f) + " -> " + (chosen ? *chosen : "cancel") + " (" + how + ")");
        return chosen ? new_path(*chosen) : nullptr;
    };
    gAV.dialog_shown = [](const char *name, const char *title) -> const char * {
        const char *how = "default";
        auto given = gFront->dialog_answer(name, title, how);
        if (!given) {
            logline(std::string("dialog ") + name + " " + quote(title) + " -> shown (" + how + ")");
            return nullptr;
        }
        std::string answer = *given;
        // the log names the controls set, never a password's value
        std::string shown;
        std::istringstream in(answer);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t eq = line.find('=');
            std::string lower = line.substr(0, eq);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (eq != std::string::npos && lower.find("password") != std::string::npos)
                line = line.substr(0, eq) + "=***";
            shown += " " + line;
        }
        logline(std::string("dialog ") + name + " " + quote(title) + " ->" + shown + " (" + how +
                ")");
        static std::string kept; // host memory until the next call
        kept = answer;
        return kept.c_str();
    };

    gMac.clear_scrap = []() {
        op("clear_scrap");
        H.clipboard.clear();
        logline("clipboard-clear");
        gFront->clipboard_changed();
    };
    gMac.put_scrap_flavour = [](const char *flavour, const void *data, std::size_t n) {
        op("put_scrap_flavour");
        H.clipboard.emplace_back(flavour, std::string(static_cast<const char *>(data), n));
        logline(std::string("clipboard-put ") + flavour + " " + std::to_string(n));
        gFront->clipboard_changed();
    };

    gASX.text_from_utf8 = [](const char *s) { return new_text(s ? s : ""); };
    gASX.text_from_script = [](const char *s, int) { return new_text(s ? s : ""); };
    gASX.text_from_utf16 = [](const std::uint8_t *b, std::size_t n, bool be) {
        return new_text(utf16_to_utf8(std::string(reinterpret_cast<const char *>(b), n), be));
    };
    gASX.text_utf8 = [](Text t) { return host_strdup(text_of(t)); };
    gASX.text_unicode_copy = [](Text t, int format, std::size_t *len) -> void * {
        std::string s = text_of(t);
        if (format == 0) {
            *len = s.size();
            return host_strdup(s);
        }
        auto cps = utf8_to_utf32(s);
        if (format == 2) {
            auto *out = static_cast<std::uint32_t *>(std::calloc(cps.size() + 1, 4));
            std::copy(cps.begin(), cps.end(), out);
            *len = cps.size() * 4;
            return out;
        }
        std::vector<std::uint16_t> u;
        for (auto v : cps) {
            if (v >= 0x10000) {
                u.push_back(static_cast<std::uint16_t>(((v - 0x10000) >> 10) + 0xD800));
                u.push_back(static_cast<std::uint16_t>((v & 0x3FF) + 0xDC00));
            } else {
                u.push_back(static_cast<std::uint16_t>(v));
            }
        }
        auto *out = static_cast<std::uint16_t *>(std::calloc(u.size() + 1, 2));
        std::copy(u.begin(), u.end(), out);
        *len = u.size() * 2;
        return out;
    };
    gASX.text_destroy = [](Text) {};
    gASX.default_file_sys = []() { return reinterpret_cast<FileSys>(&H); };
    gASX.path_from = [](FileSys, const char *kind, const void *data, Path rel) -> Path {
        op("path_from");
        if (std::strcmp(kind, "Cstring") == 0)
            return new_path(static_cast<const char *>(data));
        if (std::strcmp(kind, "FolderPathNameWithASText") == 0 && rel != nullptr) {
            std::string base = P(rel)->posix;
            if (!base.empty() && base.back() != '/')
                base += '/';
            return new_path(base + text_of(reinterpret_cast<Text>(const_cast<void *>(data))));
        }
        raise_error(kErrBadParameter);
    };
    gASX.path_display_text = [](FileSys, Path p) { return new_text(P(p)->posix); };
    gASX.path_posix = [](FileSys, Path p) { return host_strdup(P(p)->posix); };
    gASX.path_release = [](FileSys, Path) {};
    gASX.file_open = [](FileSys, Path p, int mode) -> File {
        op("file_open");
        const char *m = mode == 1 ? "rb" : (mode & 4) ? "wb" : "r+b";
        FILE *f = std::fopen(P(p)->posix.c_str(), m);
        logline("file-open " + quote(P(p)->posix) + " mode=" + std::to_string(mode) +
                (f ? "" : " failed"));
        return f ? reinterpret_cast<File>(new FileObj{f}) : nullptr;
    };
    gASX.file_read = [](File f, void *b, std::size_t n) {
        return static_cast<std::int64_t>(std::fread(b, 1, n, reinterpret_cast<FileObj *>(f)->f));
    };
    gASX.file_write = [](File f, const void *b, std::size_t n) {
        return static_cast<std::int64_t>(std::fwrite(b, 1, n, reinterpret_cast<FileObj *>(f)->f));
    };
    gASX.file_seek = [](File f, std::int64_t pos) {
        return fseeko(reinterpret_cast<FileObj *>(f)->f, pos, SEEK_SET) == 0;
    };
    gASX.file_size = [](File f) -> std::int64_t {
        struct stat st;
        if (fstat(fileno(reinterpret_cast<FileObj *>(f)->f), &st) != 0)
            return 0;
        return st.st_size;
    };
    gASX.file_close = [](File f) {
        std::fclose(reinterpret_cast<FileObj *>(f)->f);
        delete reinterpret_cast<FileObj *>(f);
    };
    gASX.temp_path = [](FileSys, Path) {
        return new_path(H.tmpDir + "/kiv" + std::to_string(++H.tmpCounter));
    };
    gASX.special_folder = [](int category, int kind, bool create, FileSys *fs) -> Path {
        op("special_folder");
        *fs = reinterpret_cast<FileSys>(&H);
        if (category == 1 && kind == 8)
            return new_path(H.pluginsDir);
        // the host's resource folder, whose Cmap folder holds the CMaps the host installs
        if (category == 1 && kind == 13 && !H.resourcesDir.empty())
            return new_path(H.resourcesDir);
        if (category == 0 && kind == 4 && !H.documentsDir.empty()) {
            if (create)
                mkdir(H.documentsDir.c_str(), 0700);
            return new_path(H.documentsDir);
        }
        return nullptr;
    };
    gMeta.doc_xmp = [](PDDoc d) -> Text {
        QPDFObjectHandle md = PD(d)->qpdf->getRoot().getKey("/Metadata");
        if (!md.isStream())
            return nullptr;
        auto buf = md.getStreamData(qpdf_dl_generalized);
        return new_text(
            std::string(reinterpret_cast<const char *>(buf->getBuffer()), buf->getSize()));
    };
    gSupport.table_version = [](const void *t) -> std::uint32_t {
        for (const auto &e : gTables)
            if (e.table == t)
                return e.version;
        return 0;
    };

    auto version = [](const char *name, std::uint32_t v) {
        auto it = H.tableVersions.find(name);
        return it != H.tableVersions.end() ? it->second : v;
    };
    gTables = {
        {"Core", &gCore, version("Core", 0x50000)},
        {"Cos", &gCos, version("Cos", 0x60000)},
        {"PDModel", &gPDModel, version("PDModel", 0x60000)},
        {"PDFEditWrite", &gEditWrite, version("PDFEditWrite", 0x60000)},
        {"PDFEditRead", &gEditRead, version("PDFEditRead", 0x60000)},
        {"PDSysFont", &gSysFont, version("PDSysFont", 0x40000)},
        {"PagePDEContent", &gPDE, version("PagePDEContent", 0x60000)},
        {"AcroView", &gAV, version("AcroView", 0x60000)},
        {"PDSWrite", &gPDSWrite, version("PDSWrite", 0x60000)},
        {"PDSRead", &gPDSRead, version("PDSRead", 0x60000)},
        {"Macintosh", &gMac, version("Macintosh", 0x20002)},
        {"ASExtra", &gASX, version("ASExtra", 0x60000)},
        {"PDMetadata", &gMeta, version("PDMetadata", 0x60000)},
        {"AcroColorHFT", &gColor, version("AcroColorHFT", 0x60000)},
        {"AcroSupport", &gSupport, version("AcroSupport", 0x80000)},
    };
}

// ---- the plug-in ------------------------------------------------------------------------------

struct Plugin {
    void *dl = nullptr;
    PluginBoolProc init = nullptr, unload = nullptr;
    bool loaded = false;
};
Plugin gPlugin;
Extension_ *const gExtension = reinterpret_cast<Extension_ *>(&gPlugin);

// Runs a call into the plug-in; an exception that escapes it is logged, not fatal.
template <class F> bool guarded(const char *what, F f)
{
    try {
        return f();
    } catch (const HostError &e) {
        logline(std::string("plugin-error ") + what + " " + std::to_string(e.number()) + " " +
                quote(e.what()));
    } catch (const std::exception &e) {
        logline(std::string("plugin-error ") + what + " " + quote(e.what()));
    }
    return false;
}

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
    std::sort(libs.begin(), libs.end());
    if (libs.empty()) {
        logline("load none: no plug-in in " + quote(H.pluginsDir));
        return;
    }
    const std::string &lib = libs.front();
    logline("load " + lib);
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
    gPlugin.loaded = true;
    gPlugin.init = from_proc<PluginBoolProc>(hd.init);
    gPlugin.unload = from_proc<PluginBoolProc>(hd.unload);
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
    auto d = std::make_unique<DocObj>();
    d->path = path;
    d->password = password;
    d->pathObj.posix = path;
    d->qpdf = std::make_unique<QPDF>();
    try {
        d->qpdf->setSuppressWarnings(true);
        d->qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
        page_count(d.get());
        read_bookmarks(d.get());
    } catch (const std::exception &e) {
        logline("open " + quote(path) + " failed " + quote(e.what()));
        if (why != nullptr)
            *why = e.what();
        return nullptr;
    }
    DocObj *p = d.get();
    H.docs.push_back(std::move(d));
    logline("open " + quote(path) + " pages=" + std::to_string(page_count(p)) +
            (p->qpdf->isEncrypted() ? " encrypted" : ""));
    gFront->doc_opened(p);
    NotifyArgs a{kNotifyDocDidOpen, reinterpret_cast<AVDoc>(p), nullptr, nullptr, nullptr, 0};
    notify(a);
    set_front(p);
    return p;
}

void close_document(DocObj *d)
{
    NotifyArgs a{kNotifyDocWillClose, reinterpret_cast<AVDoc>(d), nullptr, nullptr, nullptr, 0};
    notify(a);
    gFront->doc_closing(d);
    auto it = std::find_if(H.docs.begin(), H.docs.end(), [d](auto &u) { return u.get() == d; });
    if (it == H.docs.end())
        return;
    H.closedDocs.push_back(std::move(*it));
    H.docs.erase(it);
    logline("close " + quote(d->path));
    if (H.front == d) {
        H.front = nullptr;
        set_front(H.docs.empty() ? nullptr : H.docs.back().get());
    }
}

void set_front(DocObj *d)
{
    if (H.front == d)
        return;
    H.front = d;
    gFront->front_changed(d);
    NotifyArgs a{
        kNotifyAppFrontDocDidChange, reinterpret_cast<AVDoc>(d), nullptr, nullptr, nullptr, 0};
    notify(a);
}

void set_page(DocObj *d, int index)
{
    if (index < 0 || index >= page_count(d))
        return;
    d->currentPage = index;
    logline("page " + std::to_string(index + 1));
    gFront->page_shown(d);
}

SelectionServer *selection_server(DocObj *d)
{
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
