// Loading the plug-in into the host, its start-up with the embedded toolkit, and its unload.
#include "hostimport.h"
#include "menus.h"
#include "service.h"
#include "session.h"
#include "tool.h"
#include "xrc_resources.h"

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/fs_mem.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

// The host enters through AcroPluginMain, which hands back PISetupSDK; that fills gHost with the
// imported function tables and answers with PIHandshake, which in turn gives the host PluginInit
// and PluginUnload as callbacks. PluginInit brings up wxWidgets inside the host's process, chooses
// the language, builds menus, tool button and notifications, and starts the session. The order
// matters: host callbacks need gExtensionID and the core table, and dialogs and strings need the
// toolkit and the language. PluginUnload undoes the host registrations and the session but leaves
// the toolkit running, which the static toolkitLifetime takes down when the library's static
// objects are destroyed.
HostTables gHost;
kh::ExtensionID gExtensionID = nullptr;
int asSessionScript = 0;
std::uint16_t nAdobeMajorVersion = 0, nAdobeMinorVersion = 0;
Globals g;

class PluginApp : public wxApp
{
  public:
    bool OnInit() override { return true; }
};

namespace
{

std::string gPluginBundle, gAppBundle;
const wxPoint offscreenPoint(-5000, -5000);
bool gToolkitStarted = false;

// An off-screen frame that serves as the application's top window and is what GetMainFrame hands
// out. Nothing here shows it.
class AcrobatFrame : public wxFrame
{
  public:
    AcrobatFrame()
        : wxFrame(nullptr, -1, wxEmptyString, offscreenPoint, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
                  wxT("frame"))
    {
    }
};

wxFrame *mainFrame = nullptr;
wxEventLoopBase *tmpevtloop = nullptr;

// The toolkit outlives the plug-in's unload and is taken down when the library goes away.
struct ToolkitLifetime {
    ~ToolkitLifetime()
    {
        // The flag is set once wxEntryStart has succeeded; without that there is nothing to take
        // down, and the calls below would work on a toolkit that was never initialised.
        if (!gToolkitStarted)
            return;
        if (mainFrame != nullptr) {
            // Destroy only queues a top-level window for deletion; the pending deletion is carried
            // out by wxEntryCleanup below.
            mainFrame->Destroy();
            mainFrame = nullptr;
        }
        // The handlers and resource files belong to toolkit objects, so they go before
        // wxEntryCleanup. Both languages are unloaded without asking which one was loaded;
        // unloading a file that is not there merely returns false.
        wxXmlResource::Get()->ClearHandlers();
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_engl_utf8.xrc"));
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_deu_utf8.xrc"));
        wxEntryCleanup();
        gToolkitStarted = false;
    }
} toolkitLifetime;

void StopAndDeleteSession()
{
    // Session is null before a start and after an earlier stop, so a repeated call does nothing.
    // The session is stopped while the object is still whole, and then deleted.
    if (Session == nullptr)
        return;
    Session->StopSession();
    delete Session;
    Session = nullptr;
}

// ---- notifications ----------------------------------------------------------------------------

kh::NotifyProc gNotifyCallbacks[12] = {};

// ---- start-up ---------------------------------------------------------------------------------

template <class F> F callback(F f)
{
    // Wraps a plain function into a host callback and casts it back to the function's own type, so
    // the caller keeps a typed pointer. It needs gExtensionID and gHost.core, both set by
    // PISetupSDK.
    return kh::from_proc<F>(gHost.core->callback_create(gExtensionID, kh::to_proc(f)));
}

// The toolkit's libraries stay in the process when the plug-in is closed: they register types
// with GTK that cannot be taken back, and keep their own caches until exit.
void pin_toolkit()
{
    // A class's type information lies in the library that defines the class, so its address leads
    // dladdr to that library's file. The four classes cover the base, core, XML and XRC parts of
    // wxWidgets, which may be separate libraries.
    const void *inLibrary[] = {&typeid(wxObject), &typeid(wxFrame), &typeid(wxXmlDocument),
                               &typeid(wxXmlResource)};
    for (const void *p : inLibrary) {
        // RTLD_NOLOAD makes dlopen act only on a library that is already loaded, and RTLD_NODELETE
        // then marks that one as staying until exit. The handle is not kept, as the mark does not
        // depend on it.
        Dl_info info;
        if (dladdr(p, &info) != 0 && info.dli_fname != nullptr)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

void start_toolkit()
{
    // Pinning comes before wxEntryStart, so the libraries stay even when the start fails half way.
    pin_toolkit();
    // wxGTK has no embedded flag: the toolkit is started on the host's GTK and never runs its
    // own main loop.
    static char arg0[] = "kivplugin";
    // Static, so the argument array outlives this call, and ended by a null pointer as the
    // arguments of main are.
    static char *argv[] = {arg0, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv)) {
        wxEntryCleanup(); // what the failed start set up
        gHost.core->raise(kh::kErrNoDisplay);
    }
    // Set before CallOnInit: if that fails, the toolkit is already up and ToolkitLifetime still
    // has to clean it up.
    gToolkitStarted = true;
    if (!wxTheApp->CallOnInit())
        gHost.core->raise(kh::kErrGeneral);
    mainFrame = new AcrobatFrame();
    wxTheApp->SetTopWindow(mainFrame);
    // The loop is made active but not run. Toolkit code that asks for the active event loop finds
    // one, although the host does the dispatching.
    tmpevtloop = new wxEventLoop();
    wxEventLoopBase::SetActive(tmpevtloop);
}

bool PluginExportHFTs() { return true; }
bool PluginImportReplaceAndRegister() { return true; }

bool PluginInit()
{
    // False means the start failed: no menu bar, or a host error while building the menus or the
    // tool button. An unsupported host version gives a note and true, with no menus, notifications
    // or session. A session that cannot start is reported, but the answer is still true.
    kh::Menubar menubar = gHost.av->app_menubar();
    if (menubar == nullptr)
        return false;
    kh::Menu menu = nullptr; // the menu held at the moment, released on an error
    try {
        // The steps depend on each other: CatchLanguage registers XRC handlers and so needs the
        // toolkit, and it selects the string table that PreloadResourceStrings copies. Every menu
        // title and alert below reads those strings.
        start_toolkit();
        gHost.av->app_version(&nAdobeMajorVersion, &nAdobeMinorVersion);
        Service.CatchLanguage();
        Service.PreloadResourceStrings();
        int script = gHost.av->app_language_encoding();
        // A negative encoding from the host is replaced by script 0.
        asSessionScript = script < 0 ? 0 : script;
        // Versions 8, 9 and 10 go on; 7 or 11 get the note. PluginUnload copes with this early
        // return because it tests each item for null.
        if (nAdobeMajorVersion < 8 || nAdobeMajorVersion > 10) {
            Service.AlertNoteASText(std::string(Service.GetStringByID(kUiCannotLoad)) + "\r" +
                                    Service.GetRequiredAcrobatVersionMessage());
            return true;
        }
        InitEditMenu(menubar);
        bool isNew = false;
        menu = gHost.av->menubar_acquire_menu(menubar, "Extensions");
        if (menu == nullptr) {
            menu = Service.MenuNew(Service.GetStringByID(kUiPlugIns), "Extensions", gExtensionID);
            isNew = true;
        } else {
            AddSeparatorMenuItem(menu);
        }
        BuildPluginSubmenu(menu);
        // A menu made here joins the menu bar only after it has been filled; one that was already
        // there must not be added again.
        if (isNew)
            gHost.av->menubar_add_menu(menubar, menu, 9999);
        gHost.av->menu_release(menu);
        // Cleared at once, so that an error raised after this point does not make the handler
        // release the same menu twice.
        menu = nullptr;
        AddAboutAndHelp(menubar, menu);
    } catch (const kh::HostError &e) {
        if (menu != nullptr)
            gHost.av->menu_release(menu);
        if (!Service.StringsPreloaded()) {
            // the toolkit failed before the strings were chosen: the alert still speaks the
            // user's language instead of showing string numbers
            Service.ChooseLanguage();
            Service.PreloadResourceStrings();
        }
        Service.ExceptionAlert("PluginInit", e);
        return false;
    }
    try {
        BuildToolButton();
    } catch (const kh::HostError &e) {
        Service.ExceptionAlert("PluginInit", e);
        return false;
    }
    // The callback pointers are kept because unregistering has to pass the same pointer, selector
    // and client data address as registering. The count 12 is repeated in gNotifyCallbacks and in
    // PluginUnload and has to change in all three places.
    for (int i = 0; i < 12; ++i) {
        gNotifyCallbacks[i] = callback(kNotifications[i].proc);
        gHost.core->register_notification(kNotifications[i].selector, gExtensionID,
                                          gNotifyCallbacks[i], &g.atSkorrelExtension);
    }
    pProgressBar = nullptr;
    g.atSkorrel = gHost.core->atom_from_string("Zarvek KIV plugin");
    g.atSkorrelTool = gHost.core->atom_from_string("KIV");
    g.atSkorrelSelection = gHost.core->atom_from_string("KIV");
    g.drawSkorrelProc = callback(DrawSkorrel);
    g.avRClickMenu =
        Service.MenuNew(Service.GetStringByID(kUiRightClick), "Zrvk:KIVRightClick", gExtensionID);
    if (g.avRClickMenu != nullptr)
        InitRClickMenu(g.avRClickMenu);
    InitializeTool();
    InitializeSelectionServer();
    // If StartSession raises, Session already points to the new object, so PluginUnload still
    // stops and deletes it.
    try {
        Session = new CSession();
        Session->StartSession();
    } catch (const kh::HostError &e) {
        Service.ExceptionAlert("PluginInit", e);
    }
    g.bSetDrawProc = false;
    return true;
}

bool PluginUnload()
{
    // Each step tests its item and clears it afterwards, so unloading works after a partial start
    // and a second call finds nothing left to do.
    for (int i = 0; i < 12; ++i)
        if (gNotifyCallbacks[i] != nullptr) {
            gHost.core->unregister_notification(kNotifications[i].selector, gExtensionID,
                                                gNotifyCallbacks[i], &g.atSkorrelExtension);
            gNotifyCallbacks[i] = nullptr;
        }
    StopAndDeleteSession();
    if (g.avRClickMenu != nullptr) {
        gHost.av->menu_release(g.avRClickMenu);
        g.avRClickMenu = nullptr;
    }
    if (g.toolButton != nullptr) {
        gHost.av->button_destroy(g.toolButton);
        g.toolButton = nullptr;
    }
    if (tmpevtloop != nullptr) {
        // The active loop is cleared only while it is still this one, and before the delete, so
        // the toolkit is not left with a pointer to a deleted loop.
        if (wxEventLoopBase::GetActive() == tmpevtloop)
            wxEventLoopBase::SetActive(nullptr);
        delete tmpevtloop;
        tmpevtloop = nullptr;
    }
    return true;
}

bool PIHandshake(std::uint32_t version, kh::HandshakeData *data)
{
    if (version != kh::kHandshakeVersion)
        return false;
    // The atom is made here, ahead of PluginInit, because the handshake answer carries it as the
    // extension's name; its address later serves as the notifications' client data.
    g.atSkorrelExtension = gHost.core->atom_from_string("Zrvk:KIV");
    data->extensionName = g.atSkorrelExtension;
    data->exportTables = gHost.core->callback_create(gExtensionID, kh::to_proc(PluginExportHFTs));
    data->importReplaceAndRegister =
        gHost.core->callback_create(gExtensionID, kh::to_proc(PluginImportReplaceAndRegister));
    data->init = gHost.core->callback_create(gExtensionID, kh::to_proc(PluginInit));
    data->unload = gHost.core->callback_create(gExtensionID, kh::to_proc(PluginUnload));
    return true;
}

bool PISetupSDK(std::uint32_t version, kh::SetupData *data, kh::SetupAnswer *answer)
{
    if (version != kh::kHandshakeVersion || data == nullptr ||
        data->handshakeVersion != kh::kHandshakeVersion)
        return false;
    // The id and the core table supplied by the host are stored first. That table is provisional:
    // it serves the import and is replaced below by the imported "Core" table.
    gExtensionID = data->extension;
    gHost.core = data->core;
    ImportedTables t{};
    if (!ImportAllTables(*data->core, t))
        return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        gHost.versions[i] = t[i].version;
    // Tables are looked up by name, so the order of the import list can change without touching
    // these lines. The cast must match the name, since the compiler cannot check it.
    gHost.core = static_cast<const kh::CoreTable *>(t[TableIndex("Core")].table);
    gHost.cos = static_cast<const kh::CosTable *>(t[TableIndex("Cos")].table);
    gHost.pdmodel = static_cast<const kh::PDModelTable *>(t[TableIndex("PDModel")].table);
    gHost.sysfont = static_cast<const kh::PDSysFontTable *>(t[TableIndex("PDSysFont")].table);
    gHost.av = static_cast<const kh::AcroViewTable *>(t[TableIndex("AcroView")].table);
    gHost.mac = static_cast<const kh::MacintoshTable *>(t[TableIndex("Macintosh")].table);
    gHost.asx = static_cast<const kh::ASExtraTable *>(t[TableIndex("ASExtra")].table);
    gHost.metadata = static_cast<const kh::PDMetadataTable *>(t[TableIndex("PDMetadata")].table);
    gHost.support = static_cast<const kh::SupportTable *>(t[TableIndex("AcroSupport")].table);
    answer->handshake = kh::from_proc<kh::HandshakeProc>(
        gHost.core->callback_create(gExtensionID, kh::to_proc(PIHandshake)));
    return true;
}

} // namespace

// Null until start_toolkit has made the frame.
wxWindow *GetMainFrame() { return mainFrame; }

void InitXmlResource(const std::string &code)
{
    // Finds out whether a handler for "memory:" addresses is registered by storing a dummy file
    // and trying to open it. A handler is added only when that fails, so repeated calls do not
    // pile up handlers.
    wxMemoryFSHandler::AddFile(wxT("XRC_resource/dummy_file"), wxT("dummy one"));
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> f(fs.OpenFile(wxT("memory:XRC_resource/dummy_file")));
        bool opened = f != nullptr;
        // The opened file reads the stored bytes in place, so it is closed before they are
        // removed.
        f.reset();
        wxMemoryFSHandler::RemoveFile(wxT("XRC_resource/dummy_file"));
        if (!opened)
            wxFileSystem::AddHandler(new wxMemoryFSHandler);
    }
    const std::string *doc = nullptr;
    const wxChar *name = nullptr;
    // Japanese uses the English dialogs. Other codes load nothing, but CatchLanguage passes just
    // "ENU" or "DEU", since ChooseLanguage turns the rest into "ENU".
    if (code == "ENU" || code == "JPN") {
        doc = &XrcEnglish();
        name = wxT("XRC_resource/_kivplugin_engl_utf8.xrc");
    } else if (code == "DEU") {
        doc = &XrcGerman();
        name = wxT("XRC_resource/_kivplugin_deu_utf8.xrc");
    }
    if (doc == nullptr)
        return;
    // loaded before (a second start): replaced, as adding a file twice is an error
    wxString url = wxString(wxT("memory:")) + name;
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> f(fs.OpenFile(url));
        if (f != nullptr) {
            f.reset();
            // The resource system knows the file by its full address, the memory store by the name
            // without "memory:", so each is told in its own form.
            wxXmlResource::Get()->Unload(url);
            wxMemoryFSHandler::RemoveFile(name);
        }
    }
    wxMemoryFSHandler::AddFileWithMimeType(name, doc->data(), doc->size(), wxT("text/xml"));
    wxXmlResource::Get()->Load(url);
}

} // namespace kivplugin

// Supplies the factory through which wxEntryStart creates the application object, without defining
// a main, as the process belongs to the host.
wxIMPLEMENT_APP_NO_MAIN(kivplugin::PluginApp);

extern "C" __attribute__((visibility("default"))) bool AcroPluginMain(std::uint32_t hostHandshake,
                                                                      std::uint32_t *answerVersion,
                                                                      kh::SetupProc *setup,
                                                                      const kh::Bundles *bundles)
{
    using namespace kivplugin;
    // Either folder may be null and then becomes an empty string. The version answered below is
    // the lower of the two sides' versions; PISetupSDK and PIHandshake go on only with exactly
    // kHandshakeVersion.
    if (bundles != nullptr) {
        gPluginBundle = bundles->pluginFolder != nullptr ? bundles->pluginFolder : "";
        gAppBundle = bundles->hostResources != nullptr ? bundles->hostResources : "";
    }
    *answerVersion = hostHandshake < kh::kHandshakeVersion ? hostHandshake : kh::kHandshakeVersion;
    *setup = PISetupSDK;
    return true;
}
