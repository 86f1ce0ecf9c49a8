// kivhost's host model: the objects and tables the plug-in sees, shared by the two front ends
// (the command script and the window). A front end answers what a person would answer
// (alerts, file dialogs, dialogs, cancel) and shows what the model changes.
#ifndef KIVHOST_MODEL_H
#define KIVHOST_MODEL_H

#include "kivhost_api.h"
#include "snapshot.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <qpdf/QPDF.hh>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivhost
{

using namespace kh;

// ---- log --------------------------------------------------------------------------------------

std::string quote(const std::string &s);
void logline(const std::string &s);
void set_log(FILE *f);

// ---- host objects -----------------------------------------------------------------------------

struct MenuObj;
struct ItemObj {
    std::string name, title;
    MenuObj *parent = nullptr;
    MenuObj *submenu = nullptr;
    ExecuteProc exec = nullptr;
    void *execData = nullptr;
    ComputeEnabledProc enabled = nullptr;
    void *enabledData = nullptr;
    ComputeMarkedProc marked = nullptr;
    void *markedData = nullptr;
    bool fromPlugin = false;
    char shortcut = 0;
    int shortcutFlags = 0;
};
struct MenuObj {
    std::string name, title;
    std::vector<ItemObj *> items;
};
struct ButtonObj {
    std::string name;
    ExecuteProc exec = nullptr;
    void *execData = nullptr;
    ComputeEnabledProc enabled = nullptr;
    void *enabledData = nullptr;
    ComputeMarkedProc marked = nullptr;
    void *markedData = nullptr;
    bool destroyed = false;
    const char *const *icon = nullptr; // XPM data, the plug-in's
    std::string help, label;
};
struct TextObj {
    std::string utf8;
};
struct PathObj {
    std::string posix;
};
struct FileObj {
    FILE *f;
};
struct DocObj;
// A bookmark: an outline item of the document's PDF, or the outline's root.
struct BookmarkObj {
    DocObj *doc = nullptr;
    BookmarkObj *parent = nullptr; // null: the root, or a bookmark out of the tree
    std::vector<BookmarkObj *> kids;
    QPDFObjectHandle dict; // the item; the root's is the catalog's /Outlines, null until needed
    bool root = false;
};
struct DocObj {
    std::string path;
    std::string password; // the viewer's own password of an encrypted file
    PathObj pathObj;
    std::unique_ptr<QPDF> qpdf;
    int currentPage = 0;
    double zoom = 1.0; // device pixels per point
    Atom selType = 0;
    void *selData = nullptr;
    std::map<int, std::vector<DrawOp>> drawOps; // by page, until invalidated
    // The outline as a tree under the root; every bookmark handle ever given out lives as long as
    // the document object (bookmarks.h).
    BookmarkObj *bookmarkRoot = nullptr;
    std::deque<std::unique_ptr<BookmarkObj>> bookmarks;
};
struct PageObj {
    DocObj *doc;
    int index;
};

struct Host {
    std::string lang = "ENU";
    int major = 10;
    std::string pluginsDir = ".", resourcesDir, documentsDir;
    std::string tmpDir;
    unsigned tmpCounter = 0;
    bool display = false;

    std::vector<std::string> atoms{""};
    std::map<std::string, Atom> atomIds;
    std::map<int, std::string> errors;
    int nextError = 1000;
    std::multiset<std::string> injected;

    std::deque<std::unique_ptr<MenuObj>> menus;
    std::deque<std::unique_ptr<ItemObj>> items;
    std::deque<std::unique_ptr<ButtonObj>> buttons;
    std::deque<std::unique_ptr<TextObj>> texts;
    std::deque<std::unique_ptr<PathObj>> paths;
    std::vector<MenuObj *> menubar;
    std::vector<ButtonObj *> toolbar;
    MenuObj *lastPopup = nullptr;

    std::vector<Tool *> tools;
    Tool *active = nullptr, *last = nullptr;
    std::vector<SelectionServer *> servers;
    struct Reg {
        int selector;
        NotifyProc proc;
        void *data;
    };
    std::vector<Reg> notifications;
    std::vector<std::pair<DrawProc, void *>> drawProcs;
    // While a front end paints, the draw operations go here instead of the page's record.
    std::vector<DrawOp> *drawTarget = nullptr;
    Color viewColor{1, {0, 0, 0, 0}};

    std::deque<std::unique_ptr<DocObj>> docs;        // open documents, in opening order
    std::vector<std::unique_ptr<DocObj>> closedDocs; // pages acquired from them stay valid
    // With --reuse-handles a closed document's object is emptied and given to the next document
    // opened, so that the new document has the closed one's handle, as a viewer may give it.
    bool reuseHandles = false;
    std::vector<std::unique_ptr<DocObj>> freeDocs;
    DocObj *front = nullptr;
    // One page object for each page asked for, reused by every later acquire of it.
    std::map<std::pair<DocObj *, int>, std::unique_ptr<PageObj>> pages;

    long progressValue = 0;

    std::vector<std::pair<std::string, std::string>> clipboard; // flavour, bytes
    std::set<std::string> hiddenTables;
    std::map<std::string, std::uint32_t> tableVersions;
    std::set<std::string> removedMenus;
};
extern Host H;
extern PDModelTable gPDModel;

// ---- front ends -------------------------------------------------------------------------------

// What differs between the script and the window. `how` is logged after an answer
// ("default", "answered", "user").
class FrontEnd
{
  public:
    virtual ~FrontEnd() = default;
    virtual int alert(int icon, const std::string &title, const std::string &message,
                      const std::vector<std::string> &buttons, const char *&how) = 0;
    virtual void note(const std::string &) {}
    // kind 0 open, 1 save, 2 folder; nothing when cancelled. A save dialog given a folder
    // starts there with the name `initial`; given none, `initial` may be a whole path.
    virtual std::optional<std::string> file_dialog(int kind, const std::string &title,
                                                   const std::string &initial,
                                                   const std::string &filter, const char *&how,
                                                   const std::string &folder = std::string()) = 0;
    // The answer lines for a plug-in's modal dialog, or nothing when a person fills it in.
    virtual std::optional<std::string>
    dialog_answer(const std::string &name, const std::string &title, const char *&how) = 0;
    virtual void progress_begin() {}
    virtual void progress_end() {}
    virtual void progress_duration(long) {}
    virtual void progress_value(long) {}
    virtual void progress_text(const std::string &) {}
    virtual bool cancel_requested() = 0;
    virtual void wait_cursor(bool) {}
    virtual void set_cursor(int) {}
    virtual void invalidate(DocObj *, const DevRect *) {}
    virtual void draw_now(DocObj *d); // the script runs the draw procedures at once
    virtual void scroll_to(DocObj *, const DevRect &) {}
    virtual void popup(MenuObj *, DocObj *, int, int) {}
    virtual void menus_changed() {}
    virtual void toolbar_changed() {}
    virtual void clipboard_changed() {}
    virtual bool drag_rect(DocObj *d, int x, int y, int type, DevRect &out) = 0;
    virtual bool mouse_still_down() = 0;
    virtual void doc_opened(DocObj *) {}
    virtual void doc_closing(DocObj *) {}
    virtual void front_changed(DocObj *) {}
    virtual void page_shown(DocObj *) {} // the document's current page changed
    virtual void tool_changed() {}
    // A document the plug-in asks to open (its help files): the script only logs it.
    virtual DocObj *open_other(const std::string &) { return nullptr; }
};
extern FrontEnd *gFront;

// ---- model operations -------------------------------------------------------------------------

[[noreturn]] void raise_error(int n);
std::string error_text(int n);
Atom atom(const std::string &s);
std::string atom_name(Atom a);
void notify(const NotifyArgs &a);
std::string utf16_to_utf8(const std::string &bytes, bool bigEndian);
// The same for n bytes at `bytes` (an odd last byte is left out).
std::string utf16_to_utf8(const char *bytes, std::size_t n, bool bigEndian);
Text new_text(std::string s);
std::string text_of(Text t);

int page_count(DocObj *d);
int rotation_of(DocObj *d, int index);
FixedRect box_of(DocObj *d, int index, bool crop);
double displayed_width(DocObj *d, int index);  // points
double displayed_height(DocObj *d, int index); // points
Matrix page_to_device(DocObj *d, int index);
// A device coordinate from a page coordinate of any size (clamped, NaN to 0).
int device_int(double v);
PDPage acquire_page(DocObj *d, int index);
PageView view_of(DocObj *d);
DocObj *doc_of_view(PageView v);
void draw_procs(DocObj *d);

ItemObj *find_item_in(MenuObj *m, const std::string &name);
ItemObj *find_item(const std::string &name);
std::string item_line(const ItemObj *i);
bool item_enabled(ItemObj *i);
bool item_marked(ItemObj *i);
void run_item(ItemObj *i, const char *how);
// The states of the plug-in's items in every menu, one log line each.
void state_lines();
bool button_enabled(ButtonObj *b);
bool button_marked(ButtonObj *b);
void run_button(ButtonObj *b);

extern Tool gHandTool, gSelectTool;
void set_active_tool(Tool *t);
Tool *tool_by_type(const std::string &type);

// A document opened (null and a logged line on failure), closed, or brought to the front.
// On failure *why, when given, receives the reader's reason.
DocObj *open_document(const std::string &path, const std::string &password = std::string(),
                      std::string *why = nullptr);
void close_document(DocObj *d);
void set_front(DocObj *d);
void set_page(DocObj *d, int index);

void fill_tables();
void build_host_menus();
void load_plugin();
void unload_plugin();
bool plugin_loaded();

// The selection server of the document's selection, if any.
SelectionServer *selection_server(DocObj *d);
// The host's ways to the server of the document's selection: its Select All command, the
// context-menu key at a device point, and showing the selection; each logs what it did.
bool can_select_all(DocObj *d);
void select_all(DocObj *d);
void show_selection_menu(DocObj *d, int x, int y);
void show_selection(DocObj *d);

} // namespace kivhost

#endif
