// The host interface: what the viewer offers a plug-in and what a plug-in hands back.
// Shared by the plug-in (sources/) and the stand-in viewer kivhost (host/).
//
// Host objects are opaque handles owned by the host. Host errors are C++ exceptions of type
// kh::HostError carrying a number and a text; a plug-in catches them with try/catch, never with
// long jumps. The host's operations are grouped in fifteen tables, each found by name and
// version through Core's get_table; the Support table reports the version a host really has.
#ifndef KIVHOST_API_H
#define KIVHOST_API_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace kh
{

// ---- errors -----------------------------------------------------------------------------------

class HostError : public std::exception
{
  public:
    HostError(int number, std::string text) : number_(number), text_(std::move(text)) {}
    int number() const noexcept { return number_; }
    const char *what() const noexcept override { return text_.c_str(); }

  private:
    int number_;
    std::string text_;
};

// Error numbers the host itself raises.
enum : int {
    kErrGeneral = 1,
    kErrNoMemory = 2,
    kErrBadParameter = 3,
    kErrNotFound = 4,
    kErrFileOpen = 5,
    kErrNoDisplay = 6,
    kErrInjected = 99, // raised on request of the test script
};

// ---- handles ----------------------------------------------------------------------------------

using Atom = std::uint32_t; // 0: none
using ExtensionID = struct Extension_ *;
using Menubar = struct Menubar_ *;
using Menu = struct Menu_ *;
using MenuItem = struct MenuItem_ *;
using Toolbar = struct Toolbar_ *;
using ToolButton = struct ToolButton_ *;
using AVDoc = struct AVDoc_ *;   // a document shown in a window
using PDDoc = struct PDDoc_ *;   // the PDF behind it
using PDPage = struct PDPage_ *; // acquired page, released after use
using PageView = struct PageView_ *;
using Text = struct Text_ *; // host text object
using Path = struct Path_ *;
using FileSys = struct FileSys_ *;
using File = struct File_ *;
using Bookmark = struct Bookmark_ *;
using Port = struct Port_ *; // a page view's drawing port

struct CosObj {
    PDDoc doc;
    int number; // object number, 0 for a direct object
    int generation;
};

struct Matrix {
    double a, b, c, d, h, v; // (x, y) -> (a x + c y + h, b x + d y + v)
};
struct FixedRect { // page space, y up
    double left, top, right, bottom;
};
struct DevRect { // device space, y down
    int left, top, right, bottom;
};
struct Color {
    int space; // 1 RGB
    double value[4];
};

// A generic procedure; the plug-in converts it back to the procedure's own type.
using Proc = void (*)();
template <class F> Proc to_proc(F f) { return reinterpret_cast<Proc>(f); }
template <class F> F from_proc(Proc p) { return reinterpret_cast<F>(p); }

// Menu item and toolbar button procedures.
using ExecuteProc = void (*)(void *clientData);
using ComputeEnabledProc = bool (*)(void *clientData);
using ComputeMarkedProc = bool (*)(void *clientData);
// Notifications: the selector's arguments are packed in one record.
struct NotifyArgs {
    int selector;
    AVDoc avdoc; // document notifications
    PDDoc pddoc; // PDF notifications
    PDPage page; // page-content notifications
    Bookmark bookmark;
    Atom key; // bookmark property changed
};
using NotifyProc = void (*)(const NotifyArgs &args, void *clientData);
using DrawProc = void (*)(PageView view, const DevRect &area, void *clientData);

// Notification selectors.
enum : int {
    kNotifyAppWillQuit = 1,
    kNotifyAppFrontDocDidChange = 2,
    kNotifyDocDidOpen = 4,
    kNotifyDocWillClose = 7,
    kNotifyPDDocDidChangePages = 24,
    kNotifyPDDocWillSave = 32,
    kNotifyPDDocDidSave = 33,
    kNotifyPDPageContentsDidChange = 34,
    kNotifyBookmarkWasCreated = 43,
    kNotifyBookmarkDidChangePosition = 44,
    kNotifyBookmarkDidChange = 46,
    kNotifyBookmarkDidUnlink = 82,
};

// A tool; the host calls it while it is the active tool.
struct Tool {
    std::size_t size;
    Atom (*get_type)(Tool *);
    void (*activate)(Tool *, bool persistent);
    void (*deactivate)(Tool *);
    bool (*adjust_cursor)(Tool *, PageView, int x, int y);
    bool (*do_click)(Tool *, PageView, int x, int y, int flags, int clickCount);
    bool (*do_right_click)(Tool *, PageView, int x, int y, int flags);
    bool (*do_key_down)(Tool *, int key, int flags);
    void (*do_leave)(Tool *, PageView);
};

// A selection server: the host asks it about selections of its type.
struct SelectionServer {
    std::size_t size;
    Atom (*get_type)();
    void (*getting_selection)(AVDoc, void *data, bool highlight);
    void (*losing_selection)(AVDoc, void *data, bool highlight);
    bool (*can_select_all)(AVDoc, void *data);
    void (*select_all)(AVDoc, void *data);
    bool (*can_copy)(AVDoc, void *data);
    bool (*copy)(AVDoc, void *data);
    bool (*can_delete)(AVDoc, void *data);
    bool (*can_cut)(AVDoc, void *data);
    bool (*can_paste)(AVDoc, void *data);
    bool (*show_menu)(AVDoc, void *data, int x, int y);
    void (*show_selection)(AVDoc, void *data);
};

// The document progress monitor.
struct ProgressMonitor {
    void (*begin)(void *clientData);
    void (*end)(void *clientData);
    void (*set_duration)(std::int32_t n, void *clientData);
    void (*set_value)(std::int32_t n, void *clientData);
    void (*set_text)(Text text, void *clientData);
};

// ---- the fifteen tables ------------------------------------------------------------------------

// Core: table lookup, atoms, callbacks, errors, memory, notifications.
struct CoreTable {
    // The table of that name when the host has it at this version or above (0: any version).
    const void *(*get_table)(const char *name, std::uint32_t version);
    Atom (*atom_from_string)(const char *);
    const char *(*atom_string)(Atom);
    Proc (*callback_create)(ExtensionID, Proc);
    void (*callback_destroy)(Proc);
    [[noreturn]] void (*raise)(int number);
    int (*register_error_string)(const char *text);
    // The text of an error, cut to fit buf (always terminated); answers buf.
    char *(*error_text)(int number, char *buf, std::size_t len);
    void *(*malloc)(std::size_t);
    void (*free)(void *);
    void (*register_notification)(int selector, ExtensionID, NotifyProc, void *clientData);
    void (*unregister_notification)(int selector, ExtensionID, NotifyProc, void *clientData);
};

// Cos: objects behind the model.
struct CosTable {
    CosObj (*page_object)(PDPage);
    PDPage (*page_from_object)(CosObj); // acquired
    int (*object_number)(CosObj);
    int (*object_generation)(CosObj);
};

// PDModel: documents, pages, bookmarks.
struct PDModelTable {
    int (*doc_page_count)(PDDoc);
    PDPage (*doc_acquire_page)(PDDoc, int index);
    void (*page_release)(PDPage);
    int (*page_number)(PDPage);
    PDDoc (*page_doc)(PDPage);
    int (*page_rotation)(PDPage); // 0, 90, 180, 270
    // "MediaBox" or "CropBox"; false when the name is unknown
    bool (*page_box)(PDPage, const char *name, FixedRect *);
    void (*page_default_matrix)(PDPage, Matrix *);
    Path (*doc_path)(PDDoc); // owned by the document
    bool (*doc_is_encrypted)(PDDoc);
    Bookmark (*doc_bookmark_root)(PDDoc);
    int (*bookmark_child_count)(Bookmark);
    Bookmark (*bookmark_child)(Bookmark, int index);
    Text (*bookmark_title)(Bookmark); // new text object
    PDDoc (*bookmark_doc)(Bookmark);
    Bookmark (*bookmark_parent)(Bookmark); // null for the root and a bookmark out of the tree
    int (*bookmark_dest_page)(Bookmark);   // the page index it goes to, -1 when none
};

struct PDFEditWriteTable {
    int reserved;
};
struct PDFEditReadTable {
    int reserved;
};
// System fonts: a font program path for a font name, or null.
struct PDSysFontTable {
    Path (*find_font)(const char *name);
};
struct PagePDEContentTable {
    int reserved;
};

// AcroView: application, menus, toolbar, tools, documents, page views, alerts, dialogs.
struct AcroViewTable {
    void (*app_version)(std::uint16_t *major, std::uint16_t *minor);
    void (*app_language)(char code[4]); // three letters and a zero
    int (*app_language_encoding)();     // host script code
    Menubar (*app_menubar)();
    Menu (*menubar_acquire_menu)(Menubar, const char *name);
    MenuItem (*menubar_acquire_item)(Menubar, const char *name);
    void (*menubar_add_menu)(Menubar, Menu, int index);
    Menu (*menu_new)(Text title, const char *name, ExtensionID);
    void (*menu_release)(Menu);
    void (*menu_add_item)(Menu, MenuItem, int index);
    int (*menu_item_index)(Menu, MenuItem); // -1: not in it
    MenuItem (*menu_popup)(Menu, PageView, int x, int y, bool rightButton, int choice);
    // shortcut: a key with the command key (Control); flags add 1 Shift, 4 Alt (2: the command
    // key alone)
    MenuItem (*item_new)(Text title, const char *name, Menu submenu, bool longOnly, char shortcut,
                         int flags, const void *icon, ExtensionID);
    void (*item_remove)(MenuItem); // from its menu
    void (*item_release)(MenuItem);
    void (*item_set_execute)(MenuItem, ExecuteProc, void *clientData);
    void (*item_set_enabled)(MenuItem, ComputeEnabledProc, void *clientData);
    void (*item_set_marked)(MenuItem, ComputeMarkedProc, void *clientData);
    Toolbar (*app_toolbar)();
    ToolButton (*toolbar_button_by_name)(Toolbar, Atom name);
    // icon: XPM data (const char *const *)
    ToolButton (*button_new)(Atom name, const void *icon, bool longOnly, bool separator);
    void (*button_set_execute)(ToolButton, ExecuteProc, void *clientData);
    void (*button_set_enabled)(ToolButton, ComputeEnabledProc, void *clientData);
    void (*button_set_marked)(ToolButton, ComputeMarkedProc, void *clientData);
    void (*button_set_help)(ToolButton, const char *text);
    void (*button_set_label)(ToolButton, Text label, int value);
    void (*toolbar_add_button)(Toolbar, ToolButton, bool before, ToolButton anchor);
    void (*button_destroy)(ToolButton);
    void (*toolbar_update_states)(Toolbar);
    void (*app_register_tool)(Tool *);
    Tool *(*app_active_tool)();
    Tool *(*app_last_active_tool)();
    Tool *(*app_tool_by_type)(Atom type);
    void (*app_set_active_tool)(Tool *, bool persistent);
    void (*app_register_selection_server)(SelectionServer *);
    AVDoc (*app_front_doc)();
    void (*app_begin_wait_cursor)();
    void (*app_end_wait_cursor)();
    // the document's progress monitor; *clientData receives its client data
    const ProgressMonitor *(*app_progress_monitor)(void **clientData);
    bool (*app_cancel_requested)();
    PDDoc (*doc_pddoc)(AVDoc);
    AVDoc (*pddoc_avdoc)(PDDoc);
    PageView (*doc_page_view)(AVDoc);
    AVDoc (*doc_open)(Path); // opens another document (help files)
    Atom (*doc_selection_type)(AVDoc);
    void *(*doc_selection)(AVDoc);
    bool (*doc_set_selection)(AVDoc, Atom type, void *data, bool highlight);
    bool (*doc_clear_selection)(AVDoc, bool highlight);
    int (*view_page_number)(PageView);
    AVDoc (*view_doc)(PageView);
    void (*view_invalidate)(PageView, const DevRect *area); // null: all of it
    void (*view_draw_now)(PageView);
    void (*view_page_to_device)(PageView, Matrix *);
    void (*view_device_to_page_rect)(PageView, const DevRect *, FixedRect *);
    void (*view_page_to_device_rect)(PageView, const FixedRect *, DevRect *);
    bool (*view_drag_rect)(PageView, int x, int y, int dragType, DevRect *result);
    Port (*view_acquire_port)(PageView);
    void (*view_release_port)(PageView, Port);
    void (*view_draw_rect)(PageView, const DevRect *, const Color *, bool filled);
    // An outline through the corners (device points, x y pairs); a null colour: the view's.
    void (*view_draw_polygon)(PageView, const double *xy, int corners, const Color *);
    void (*app_register_draw)(DrawProc, void *clientData);
    void (*app_unregister_draw)(DrawProc, void *clientData);
    void (*set_cursor)(int standardCursor);
    bool (*mouse_still_down)();
    // Answers the number of the chosen button (1 to 3).
    int (*alert)(AVDoc parent, int icon, Text message, Text button1, Text button2, Text button3,
                 bool beep);
    void (*alert_note)(const char *message);
    // File dialogs: a path chosen, or null. kind 0 open, 1 save, 2 folder.
    Path (*file_dialog)(int kind, Text title, const char *initialName, const char *filter);
    // A plug-in's modal dialog is about to run: the host logs it and answers how the user fills
    // it in: lines "CONTROL=VALUE", then a last line "ok" or "cancel" (host memory, valid until
    // the next call).
    const char *(*dialog_shown)(const char *resourceName, const char *title);
    // Scrolls the view so that the device rectangle is visible, in the directions asked, with
    // a margin in device pixels.
    void (*view_scroll_to_rect)(PageView, const DevRect *, bool horizontally, bool vertically,
                                int margin);
    // The colour the view's drawing operations use when given none.
    void (*view_get_color)(PageView, Color *);
    void (*view_set_color)(PageView, const Color *);
    // Inverts the polygon's inside (device points, x y pairs) over what is drawn.
    void (*view_invert_polygon)(PageView, const double *xy, int corners);
    // Shows the page of that index (0-based) in the view.
    void (*view_go_to_page)(PageView, int index);
    // An alert as `alert`, with a window title.
    int (*alert_titled)(AVDoc parent, Text title, int icon, Text message, Text button1,
                        Text button2, Text button3, bool beep);
    // A save dialog that starts in a folder with a file name (either may be null): a path
    // chosen, or null.
    Path (*save_dialog)(Text title, Path initialFolder, Text initialName, const char *filter);
};

// Standard cursors of set_cursor; any other number is a tool's own cursor (a cross).
enum : int {
    kCursorArrow = 0,
    kCursorIBeam = 1,
    kCursorCross = 2,
    kCursorWait = 3,
    kCursorHand = 4,
    kCursorGrab = 5,
};

// Structure trees: not used by the plug-in; offered for completeness of the set.
struct PDSWriteTable {
    int reserved;
};
struct PDSReadTable {
    int reserved;
};

// Platform: the clipboard with flavours and the toolbar icon.
struct MacintoshTable {
    void (*clear_scrap)();
    // flavour: four characters ("utxt", "TEXT")
    void (*put_scrap_flavour)(const char *flavour, const void *data, std::size_t length);
};

// Texts, paths and files.
struct ASExtraTable {
    Text (*text_from_utf8)(const char *);
    Text (*text_from_script)(const char *, int script);
    // units: UTF-16 big-endian bytes when bigEndian, else host order
    Text (*text_from_utf16)(const std::uint8_t *bytes, std::size_t length, bool bigEndian);
    char *(*text_utf8)(Text); // host memory (Core free)
    // host memory: format 0 UTF-8, 1 UTF-16 host order, 2 UTF-32 host order; zero-ended;
    // *length receives the byte length without the terminator
    void *(*text_unicode_copy)(Text, int format, std::size_t *length);
    void (*text_destroy)(Text);
    FileSys (*default_file_sys)();
    // kind "Cstring": data is a path text; "FolderPathNameWithASText": data is a Text relative to
    // the folder `relativeTo`
    Path (*path_from)(FileSys, const char *kind, const void *data, Path relativeTo);
    Text (*path_display_text)(FileSys, Path);
    char *(*path_posix)(FileSys, Path); // host memory
    void (*path_release)(FileSys, Path);
    // mode: 1 read, 2 write, 6 create and truncate for writing
    File (*file_open)(FileSys, Path, int mode);
    std::int64_t (*file_read)(File, void *, std::size_t);
    std::int64_t (*file_write)(File, const void *, std::size_t);
    bool (*file_seek)(File, std::int64_t);
    std::int64_t (*file_size)(File);
    void (*file_close)(File);
    Path (*temp_path)(FileSys, Path folder); // a new name in the host's private temporary folder
    // category 0 user, 1 application; kind 4 documents, 8 plug-ins
    Path (*special_folder)(int category, int kind, bool create, FileSys *fs);
};

struct PDMetadataTable {
    Text (*doc_xmp)(PDDoc); // null without metadata
};
struct AcroColorTable {
    int reserved;
};
struct SupportTable {
    std::uint32_t (*table_version)(const void *table); // 0: unknown
};

// Names and wanted versions of the tables, in import order.
struct TableWanted {
    const char *name;
    std::uint32_t version;
};
inline constexpr TableWanted kTablesWanted[15] = {
    {"Core", 0x50000},           {"Cos", 0x60000},          {"PDModel", 0x60000},
    {"PDFEditWrite", 0x60000},   {"PDFEditRead", 0x60000},  {"PDSysFont", 0x40000},
    {"PagePDEContent", 0x60000}, {"AcroView", 0x60000},     {"PDSWrite", 0x60000},
    {"PDSRead", 0x60000},        {"Macintosh", 0x20002},    {"ASExtra", 0x60000},
    {"PDMetadata", 0x60000},     {"AcroColorHFT", 0x60000}, {"AcroSupport", 0x80000},
};

// ---- loading ----------------------------------------------------------------------------------

inline constexpr std::uint32_t kHandshakeVersion = 0x20000;

// The folders that stand for the plug-in's and the host's bundles.
struct Bundles {
    const char *pluginFolder;  // the plug-in's own folder
    const char *hostResources; // the host's resource folder
};

struct SetupData {
    std::uint32_t handshakeVersion;
    ExtensionID extension;
    const CoreTable *core;
};
struct HandshakeData;
using HandshakeProc = bool (*)(std::uint32_t version, HandshakeData *data);
struct SetupAnswer {
    HandshakeProc handshake; // set by the plug-in's set-up
};
struct HandshakeData {
    std::uint32_t handshakeVersion;
    Atom extensionName;
    Proc exportTables;             // bool ()
    Proc importReplaceAndRegister; // bool ()
    Proc init;                     // bool ()
    Proc unload;                   // bool ()
};
using SetupProc = bool (*)(std::uint32_t version, SetupData *data, SetupAnswer *answer);
using PluginBoolProc = bool (*)();

// The plug-in's one export.
using PluginMainProc = bool (*)(std::uint32_t hostHandshake, std::uint32_t *answerVersion,
                                SetupProc *setup, const Bundles *bundles);
inline constexpr const char *kPluginMainName = "AcroPluginMain";

} // namespace kh

#endif
