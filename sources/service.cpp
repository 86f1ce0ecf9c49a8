/*
 * Gives the rest of the plug-in its user-interface strings, alerts, menus, modal dialogs, path
 * conversions, file copying and progress display, mostly by wrapping the host tables in gHost. The
 * one global Service caches strings and folder paths: ChooseLanguage must select a table before
 * PreloadResourceStrings copies it, and GetPluginRootPath fills the file system that the other
 * path methods pass to the host. Host text objects are held in ScopedText, and character buffers
 * from the host are copied and freed by take_host_utf8. CProgressBar drives the host's progress
 * monitor, and CProgressPass brackets one operation on it.
 */
#include "service.h"

#include "helpers.h"
#include "hostcall.h"
#include "unicode.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace kivplugin
{

// Constructed when the library is loaded, before the host tables are imported, so the constructor
// must not call the host.
CService Service;
CProgressBar *pProgressBar = nullptr;

std::string FormatText(const char *format, ...)
{
    // Formats in two passes: the first only measures, the second prints into a buffer of that
    // size. The first pass uses up its argument list, hence the copy for the second. An empty
    // result or a formatting error gives an empty string.
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One more for the terminating null that vsnprintf writes, cut off again below. For "ab%d"
        // with 12, n is 4, the buffer has 5 characters and the result is "ab12".
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

namespace
{

std::string take_host_utf8(char *p)
{
    // Takes over the buffer: the text is copied and the host's memory freed, so the caller must
    // not use p again. Null gives an empty string.
    std::string s = p != nullptr ? p : "";
    if (p != nullptr)
        gHost.core->free(p);
    return s;
}

} // namespace

CService::CService()
{
    // SetDelimiters
    folderDelimiter_ = ":";
    posixDelimiter_ = "/";
}

CService::~CService()
{
    if (gHost.asx == nullptr)
        return; // the host tables were never imported
    if (pluginsFolder_ != nullptr)
        gHost.asx->path_release(fileSys_, pluginsFolder_);
    if (docsFolder_ != nullptr)
        gHost.asx->path_release(fileSys_, docsFolder_);
}

// ---- strings ----------------------------------------------------------------------------------

const char *CService::GetStringByID(int id)
{
    // Preloaded strings are found here. For another id the number itself is looked up as a
    // translation key; without a translation, 113 comes back as "113" and is cached like that.
    // PreloadResourceStrings does not replace a cached entry, so it has to run before the first
    // lookup. The pointer returned refers to the cache entry.
    auto it = cache_.find(id);
    if (it != cache_.end())
        return it->second.c_str();
    wxString number = wxString::Format(wxT("%d"), id);
    wxString translated = wxGetTranslation(number);
    auto res = cache_.emplace(id, std::string(translated.utf8_str()));
    return res.first->second.c_str();
}

wxString CService::GetwxStringByID(int id) { return wxString::FromUTF8(GetStringByID(id)); }

std::string CService::GetUTF8StringByID(int id)
{
    // The string is read in the session's script and converted by the host, unlike
    // GetwxStringByID, which takes the same bytes as UTF-8.
    ScopedText t(gHost.asx->text_from_script(GetStringByID(id), asSessionScript));
    return take_host_utf8(gHost.asx->text_utf8(t.get()));
}

void CService::PreloadResourceStrings()
{
    // The table ends with an entry whose text is null. table_ must have been set by
    // ChooseLanguage.
    for (const UIString *p = table_; p->text != nullptr; ++p)
        cache_.emplace(p->id, p->text); // an id already cached keeps its text
    preloaded_ = true;
}

void CService::CatchLanguage()
{
    // Needs a started toolkit because of the XRC handlers. Choosing the language is a step of its
    // own, so that PluginInit can still pick the strings after the toolkit has failed.
    ChooseLanguage();
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource(language_);
}

void CService::ChooseLanguage()
{
    // Four zeroed bytes, so that a three-letter code ends with a null.
    char code[4] = {0, 0, 0, 0};
    gHost.av->app_language(code);
    language_ = code;
    if (language_ == "ENU") {
        table_ = englResources;
        languageOffset_ = 0;
    } else if (language_ == "DEU") {
        table_ = deuResources;
        languageOffset_ = 1000;
    } else {
        // Any other language falls back to English, and the code is rewritten too: with "FRA" from
        // the host, InitXmlResource receives "ENU" and loads the English dialogs.
        language_ = "ENU";
        table_ = englResources;
    }
}

const char *CService::GetGranularityName(int g, bool singular)
{
    struct Names {
        UiText one, many;
    };
    // The word names are the default, so an unlisted granularity is named as words.
    Names n{kUiUnitWord, kUiUnitWords};
    switch (g) {
    case kGranGlyph:
        n = {kUiUnitGlyph, kUiUnitGlyphs};
        break;
    case kGranLine:
        n = {kUiUnitLine, kUiUnitLines};
        break;
    case kGranZone:
        n = {kUiUnitZone, kUiUnitZones};
        break;
    case kGranPage:
        n = {kUiUnitPage, kUiUnitPages};
        break;
    default:
        break;
    }
    return GetStringByID(singular ? n.one : n.many);
}

std::string CService::GetRequiredAcrobatVersionMessage()
{
    // The limits are the ones PluginInit tests. The text must take exactly two int arguments,
    // since FormatText cannot check it.
    return FormatText(GetStringByID(kUiAcrobatVersions), 8, 10);
}

// ---- alerts -----------------------------------------------------------------------------------

void CService::AlertNoteASText(const std::string &text)
{
    ScopedText msg(gHost.asx->text_from_utf8(text.c_str()));
    gHost.av->alert(FrontAVDoc(), 3, msg.get(), nullptr, nullptr, nullptr, true);
}

bool CService::AlertConfirmASText(const std::string &text)
{
    ScopedText msg(gHost.asx->text_from_utf8(text.c_str()));
    ScopedText ok(gHost.asx->text_from_script(GetStringByID(kUiOK), asSessionScript));
    ScopedText cancel(gHost.asx->text_from_script(GetStringByID(kUiCancel), asSessionScript));
    // True only for answer 1, which belongs to the OK text passed first; any other answer counts
    // as a refusal.
    return gHost.av->alert(FrontAVDoc(), 2, msg.get(), ok.get(), cancel.get(), nullptr, true) == 1;
}

bool CService::ExceptionAlert(const char *, const kh::HostError &error)
{
    // the host's text whole, whatever its length
    std::string text = error.what();
    text += GetStringByID(kUiExceptionTitle);
    // The answer is the user's: OK returns true, Cancel returns false and also ends the progress
    // operation pProgressBar points to, if there is one.
    bool first = AlertConfirmASText(text);
    if (!first && pProgressBar != nullptr)
        pProgressBar->EndOperation();
    return first;
}

// ---- menus ------------------------------------------------------------------------------------

kh::Menu CService::MenuNew(const char *title, const char *name, kh::ExtensionID ext)
{
    // The title is what the user reads and goes through a host text object; the name is passed on
    // as it is.
    ScopedText t(gHost.asx->text_from_utf8(title));
    return gHost.av->menu_new(t.get(), name, ext);
}

kh::MenuItem CService::MenuItemNew(const char *title, const char *name, kh::Menu submenu, bool flag,
                                   char shortcut, int flags, const void *icon, kh::ExtensionID ext)
{
    ScopedText t(gHost.asx->text_from_utf8(title));
    return gHost.av->item_new(t.get(), name, submenu, flag, shortcut, flags, icon, ext);
}

void CService::CleanClipboard() { gHost.mac->clear_scrap(); }

// ---- dialogs ----------------------------------------------------------------------------------

namespace
{

// Exactly "1" or "true"; other spellings, such as "True", count as off.
bool truthy(const wxString &v) { return v == wxT("1") || v == wxT("true"); }

// Sets a control as a user would and sends the event the user's change sends.
void set_control(wxWindow *dialog, const wxString &name, const wxString &value)
{
    // Names that match no control of this dialog are ignored, so an answer may mention controls
    // the dialog does not have.
    wxWindow *w = dialog->FindWindow(wxXmlResource::GetXRCID(name));
    if (w == nullptr)
        return;
    // Setting a check box, radio button or choice from code sends no event, so the dialog's
    // handlers would not notice. ProcessEvent runs them before the next answer line is applied.
    auto send = [w](wxEventType type, int value) {
        wxCommandEvent e(type, w->GetId());
        e.SetEventObject(w);
        e.SetInt(value);
        w->GetEventHandler()->ProcessEvent(e);
    };
    if (auto *t = dynamic_cast<wxTextCtrl *>(w)) {
        t->SetValue(value); // sends the text event itself
    } else if (auto *c = dynamic_cast<wxCheckBox *>(w)) {
        c->SetValue(truthy(value));
        send(wxEVT_CHECKBOX, c->GetValue() ? 1 : 0);
    } else if (auto *r = dynamic_cast<wxRadioButton *>(w)) {
        // A radio button is only ever switched on; it goes off when another of its group is
        // chosen, so a false value is ignored.
        if (truthy(value)) {
            r->SetValue(true);
            send(wxEVT_RADIOBUTTON, 1);
        }
    } else if (auto *ch = dynamic_cast<wxChoice *>(w)) {
        // A text that is not among the choices leaves the selection as it was and sends no event.
        if (ch->SetStringSelection(value))
            send(wxEVT_CHOICE, ch->GetSelection());
    } else if (auto *n = dynamic_cast<wxNotebook *>(w)) {
        long page = 0;
        // Pages count from 0, so "2" opens the third page. Text that is no number or lies out of
        // range is ignored. SetSelection sends the page events itself.
        if (value.ToLong(&page) && page >= 0 && static_cast<std::size_t>(page) < n->GetPageCount())
            n->SetSelection(static_cast<std::size_t>(page));
    } else if (dynamic_cast<wxButton *>(w) != nullptr && value == wxT("click")) {
        send(wxEVT_BUTTON, 0);
    }
}

// The standard button the answer ends with, pressed: its handler runs as for a click.
void press(wxDialog *dialog, int id)
{
    // Without such a button the event comes from the dialog itself and still carries the id, so
    // handlers bound to that id run all the same.
    wxWindow *button = dialog->FindWindow(id);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(button != nullptr ? button : dialog);
    (button != nullptr ? button : dialog)->GetEventHandler()->ProcessEvent(e);
}

} // namespace

bool ApplyDialogAnswer(wxDialog *dialog, const std::string &answer)
{
    // Lines are applied in order, so a later one can rely on what an earlier one's event changed.
    // A line without "=" sets the result, and the last such line decides. With "name=a=b" followed
    // by "ok", the first line splits at its first "=" and gives the control "a=b", and the second
    // makes the result true.
    bool ok = false;
    std::size_t p = 0;
    while (p < answer.size()) {
        std::size_t e = answer.find('\n', p);
        if (e == std::string::npos)
            e = answer.size();
        std::string line = answer.substr(p, e - p);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            set_control(dialog, wxString::FromUTF8(line.substr(0, eq)),
                        wxString::FromUTF8(line.substr(eq + 1)));
        else
            ok = line == "ok";
        // Skips the line break. After the last line p lies beyond the end, which stops the loop; a
        // final line break adds no empty line.
        p = e + 1;
    }
    return ok;
}

int CService::InvokeModalDialog(wxDialog *dialog, const char *resourceName)
{
    dialog->CentreOnScreen(wxBOTH);
    std::string title(dialog->GetTitle().utf8_str());
    // Null means the user answers. Otherwise the answer is copied into a call queued before
    // ShowModal, which runs once the modal loop handles events; applied directly, it would find no
    // modal dialog to end.
    const char *answer = gHost.av->dialog_shown(resourceName, title.c_str());
    if (answer != nullptr) {
        // the host answers for the user: the controls are set and their events sent, then the
        // dialog ends through its own OK or Cancel handling
        dialog->CallAfter([dialog, text = std::string(answer)]() {
            bool ok = ApplyDialogAnswer(dialog, text);
            if (!dialog->IsModal())
                return; // a control's handler ended it
            press(dialog, ok ? wxID_OK : wxID_CANCEL);
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL); // OK refused (a note was shown): nobody to fix it
        });
    }
    // Returns the code the dialog was ended with, whether by the user or by the queued answer.
    return dialog->ShowModal();
}

// ---- paths ------------------------------------------------------------------------------------

std::string CService::GetPluginRootPath()
{
    // Asked once and then cached; while the result is empty, each call tries again and releases
    // the path held before. Some methods call this only for its side effect of setting fileSys_
    // and docsFolder_.
    if (rootPath_.empty()) {
        kh::FileSys fs = nullptr;
        kh::Path p = gHost.asx->special_folder(1, 8, false, &fs);
        if (p != nullptr) {
            if (pluginsFolder_ != nullptr)
                gHost.asx->path_release(fileSys_, pluginsFolder_);
            pluginsFolder_ = p;
            // Set before GetASPathString, which reads fileSys_.
            fileSys_ = fs;
            rootPath_ = GetASPathString(p);
        }
    }
    // Looked up separately, so a missing documents folder is tried again even when the plug-ins
    // folder is already known.
    if (docsFolder_ == nullptr) {
        kh::FileSys fs = nullptr;
        docsFolder_ = gHost.asx->special_folder(0, 4, true, &fs);
        if (docsFolder_ != nullptr)
            docPath_ = GetASPathString(docsFolder_);
    }
    return rootPath_;
}

std::string CService::GetPluginPath()
{
    if (pluginPath_.empty()) {
        std::string root = GetPluginRootPath();
        // Nothing is cached without a root, so a later call can still succeed.
        if (root.empty())
            return pluginPath_;
        // the plug-in's folder inside the plug-ins folder, as POSIX text
        const char *folder = nAdobeMajorVersion < 7    ? "Zarvek KIV Acro 5-6"
                             : nAdobeMajorVersion == 7 ? "Zarvek KIV"
                                                       : "Zarvek KIV";
        pluginPath_ = root;
        // The delimiter is added only when missing, and the result ends with one: a root of
        // "/x/plugs" or "/x/plugs/" both give "/x/plugs/", then the folder name and "/". Callers
        // append a file name directly.
        if (pluginPath_.back() != '/')
            pluginPath_ += '/';
        pluginPath_ += folder;
        pluginPath_ += '/';
    }
    return pluginPath_;
}

std::string CService::GetDefaultConfiguratuionPath()
{
    std::string p = GetPluginPath();
    // An unknown folder stays empty instead of turning into a bare file name.
    return p.empty() ? p : p + GetStringByID(kUiReflowableConfiguration);
}

std::string CService::GetTempFilePath(const std::string &name)
{
    // Called for fileSys_ and docsFolder_, which the next line needs; its result is not used.
    GetPluginRootPath();
    kh::Path t = gHost.asx->temp_path(fileSys_, docsFolder_);
    std::string s = GetASPathString(t);
    if (t != nullptr)
        gHost.asx->path_release(fileSys_, t);
    return s + name;
}

std::string CService::GetASPathString(kh::Path path)
{
    // Gives the path in the host's display form, while GetPOSIXPath gives the slash form. The
    // caller keeps the path.
    if (path == nullptr)
        return {};
    ScopedText t(gHost.asx->path_display_text(fileSys_, path));
    return take_host_utf8(gHost.asx->text_utf8(t.get()));
}

std::string CService::GetDocumentPath(kh::AVDoc doc)
{
    if (doc == nullptr)
        return {};
    return HostCallOr(std::string(), [&] {
        kh::PDDoc pd = gHost.av->doc_pddoc(doc);
        kh::Path p = gHost.pdmodel->doc_path(pd);
        return GetASPathString(p);
    });
}

kh::Path CService::ASPathFromUTF8(const std::string &text)
{
    // Empty text gives null. A path returned from here belongs to the caller, who releases it
    // through fileSys_.
    if (text.empty())
        return nullptr;
    // Only a path in the old colon form is split at its user folder; a POSIX path is taken whole.
    std::size_t users = text.find("Users");
    if (users != std::string::npos && text.find('/') == std::string::npos &&
        users + 6 <= text.size()) {
        // For "Disk:Users:me:a.pdf", users is 5: the folder is "Disk:Users" and the rest, from
        // index 11, is "me:a.pdf". The length test above makes sure that skipping the delimiter
        // after "Users" stays within the text.
        std::string folder = text.substr(0, users + 5);
        kh::Path base = gHost.asx->path_from(fileSys_, "Cstring", folder.c_str(), nullptr);
        ScopedText rest(gHost.asx->text_from_utf8(text.c_str() + users + 6));
        kh::Path p = gHost.asx->path_from(fileSys_, "FolderPathNameWithASText", rest.get(), base);
        // The base only helps to build p and is released here; p is passed on to the caller.
        if (base != nullptr)
            gHost.asx->path_release(fileSys_, base);
        return p;
    }
    return gHost.asx->path_from(fileSys_, "Cstring", text.c_str(), nullptr);
}

std::string CService::GetPOSIXPath(kh::Path path)
{
    std::string s = take_host_utf8(gHost.asx->path_posix(fileSys_, path));
    // a colon is a folder delimiter only in the old form; in a POSIX path it is part of a name
    if (s.empty() || s[0] != '/')
        s = ReplaceDelimeters(s, ':', '/');
    return s;
}

std::string CService::GetPOSIXPath(const std::string &text)
{
    kh::Path p = ASPathFromUTF8(text);
    // Text that gives no path comes back unchanged.
    if (p == nullptr)
        return text;
    std::string s = GetPOSIXPath(p);
    // Several leading slashes are reduced to one: "///x/a" has n = 3, two are erased, and "/x/a"
    // remains. A single slash is left alone.
    std::size_t n = 0;
    while (n < s.size() && s[n] == '/')
        ++n;
    if (n >= 2)
        s.erase(0, n - 1);
    gHost.asx->path_release(fileSys_, p);
    return s;
}

void CService::SplitPath(const std::string &path, std::string &folder, std::string &file)
{
    // The file name comes from the normalised POSIX form, while the folder is cut from the path as
    // given and so keeps its own delimiters.
    wxFileName fn(wxString::FromUTF8(GetPOSIXPath(path)));
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    file = std::string(fn.GetFullName().utf8_str());
    // For "/tmp/a.pdf" the name is found at 5 and the folder is the first 4 characters, "/tmp",
    // without the delimiter. The folder is empty when the name is not found in the given text or
    // starts it.
    std::size_t at = file.empty() ? std::string::npos : path.find(file);
    folder = (at == std::string::npos || at == 0) ? std::string() : path.substr(0, at - 1);
}

std::string CService::GetDelimeter(int kind)
{
    // Kind 1 is the colon of the old form, 2 the POSIX slash; other values give an empty string.
    return kind == 1 ? folderDelimiter_ : kind == 2 ? posixDelimiter_ : std::string();
}

std::string CService::ReplaceDelimeters(std::string text, char from, char to)
{
    // Zero stands for the default: from a colon, to a slash. The text is passed by value, so the
    // caller's string is not changed.
    if (from == 0)
        from = ':';
    if (to == 0)
        to = '/';
    for (char &c : text)
        if (c == from)
            c = to;
    return text;
}

int CService::CopyFile(const std::string &source, const std::string &destination)
{
    // Makes sure fileSys_ is set before the paths are built.
    GetPluginRootPath();
    kh::Path src = gHost.asx->path_from(fileSys_, "Cstring", source.c_str(), nullptr);
    kh::Path dst = ASPathFromUTF8(destination);
    // The destination is opened only once the source is open, so a missing source leaves the
    // destination alone.
    kh::File in = src != nullptr ? gHost.asx->file_open(fileSys_, src, 1) : nullptr;
    kh::File out =
        (in != nullptr && dst != nullptr) ? gHost.asx->file_open(fileSys_, dst, 6) : nullptr;
    // Stays -1 unless both files open. An empty source then gives 0, as there is nothing to copy.
    int result = -1;
    if (in != nullptr && out != nullptr) {
        std::int64_t left = gHost.asx->file_size(in);
        char buf[512];
        result = 0;
        while (left > 0) {
            // Copies blocks of at most 512 bytes: a file of 1300 bytes goes as 512, 512 and 276.
            std::size_t n = left < 512 ? static_cast<std::size_t>(left) : 512;
            std::int64_t got = gHost.asx->file_read(in, buf, n);
            // A read that brings nothing or a short write ends the copy with -1; what was written
            // so far stays in the destination. A read shorter than asked is fine, as the loop
            // counts what it got.
            if (got <= 0 || gHost.asx->file_write(out, buf, static_cast<std::size_t>(got)) != got) {
                result = -1;
                break;
            }
            left -= got;
        }
    }
    // Files are closed before their paths are released, and each is tested alone because any of
    // the opens may have failed.
    if (in != nullptr)
        gHost.asx->file_close(in);
    if (out != nullptr)
        gHost.asx->file_close(out);
    if (src != nullptr)
        gHost.asx->path_release(fileSys_, src);
    if (dst != nullptr)
        gHost.asx->path_release(fileSys_, dst);
    return result;
}

// ---- option lists -----------------------------------------------------------------------------

int CService::GetDocStyleFromOptionList(const std::string &l)
{
    // The work is done by the free function of the same name; without the namespace the call would
    // find this member. The lookup is passed in, so that function needs no access to Service.
    return kivplugin::GetDocStyleFromOptionList(l, [this](int id) { return GetStringByID(id); });
}

int CService::DocStyleInForce(const std::string &l)
{
    return kivplugin::DocStyleInForce(l, [this](int id) { return GetStringByID(id); });
}

void CService::AddDocStyleToOptionList(KivDocstyle d, std::string &l)
{
    kivplugin::AddDocStyleToOptionList(d, l, [this](int id) { return GetStringByID(id); });
}

// ---- find text --------------------------------------------------------------------------------

std::string CService::UTF8FromASText(kh::Text text)
{
    return take_host_utf8(gHost.asx->text_utf8(text));
}

std::size_t CService::KIVCharFromASText(kh::Text text, void **out, int format)
{
    std::string given = UTF8FromASText(text);
    std::string resolved = ResolveFindEscapes(given);
    std::size_t length = 0;
    // Equal sizes are taken to mean that no escape was replaced, and the host's text is copied
    // directly; otherwise a new text is made from the resolved string.
    if (resolved.size() == given.size()) {
        *out = gHost.asx->text_unicode_copy(text, format, &length);
    } else {
        ScopedText t(gHost.asx->text_from_utf8(resolved.c_str()));
        *out = gHost.asx->text_unicode_copy(t.get(), format, &length);
    }
    // The size is that of the resolved UTF-8 text in bytes, not the length of the converted copy.
    // For "é" it is 2, although that is one character.
    return resolved.size();
}

// ---- progress ---------------------------------------------------------------------------------

CProgressBar::CProgressBar() { monitor_ = gHost.av->app_progress_monitor(&clientData_); }

CProgressBar::~CProgressBar()
{
    // Closes an operation its owner did not end, for instance when an exception leaves the scope.
    if (active_)
        EndOperation();
}

void CProgressBar::BeginOperation(const char *, int)
{
    // Both arguments are ignored. The bar counts as active even when the host supplies no monitor,
    // so IsActive still tells whether the operation goes on.
    active_ = true;
    if (monitor_ != nullptr && monitor_->begin != nullptr)
        monitor_->begin(clientData_);
}

void CProgressBar::SetInfo(const char *text, int script)
{
    // The monitor and each of its functions may be null; progress is then silently not shown.
    if (!active_ || monitor_ == nullptr || monitor_->set_text == nullptr)
        return;
    ScopedText t(gHost.asx->text_from_script(text, script));
    monitor_->set_text(t.get(), clientData_);
}

void CProgressBar::Duration(std::int32_t n)
{
    if (monitor_ != nullptr && monitor_->set_duration != nullptr)
        monitor_->set_duration(n, clientData_);
}

void CProgressBar::CurrValue(std::int32_t n)
{
    if (monitor_ != nullptr && monitor_->set_value != nullptr)
        monitor_->set_value(n, clientData_);
}

void CProgressBar::EndOperation()
{
    // A repeated call does nothing, so the host's end function runs once for each begin.
    if (!active_)
        return;
    if (monitor_ != nullptr && monitor_->end != nullptr)
        monitor_->end(clientData_);
    active_ = false;
}

CProgressPass::CProgressPass(const char *title, int duration)
{
    // The operation is begun before its duration is given to the monitor.
    bar_.BeginOperation(title, asSessionScript);
    bar_.Duration(duration);
}

// Ends the operation here; the destructor of bar_ then finds it inactive and does nothing more.
CProgressPass::~CProgressPass() { bar_.EndOperation(); }

void CProgressPass::Step(const std::string &info, int value)
{
    // A host error while showing progress is reported and stops here, so it does not break off the
    // work being shown.
    try {
        bar_.SetInfo(info.c_str(), asSessionScript);
        bar_.CurrValue(value);
    } catch (const kh::HostError &e) {
        Service.ExceptionAlert("Progress", e);
    }
}

bool CProgressPass::Stopped()
{
    // Stopped when the bar's operation has ended, or when the host reports a cancel request. The
    // host is not asked once the bar is inactive.
    return !bar_.IsActive() || HostCallOr(false, [] { return gHost.av->app_cancel_requested(); });
}

} // namespace kivplugin
