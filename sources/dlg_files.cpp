/*
 * Collects file type filters and runs the host's open, save and choose-folder dialogs with them.
 * Filters are added before a dialog is activated, and each record owns its description text until
 * the dialog object is destroyed. The three activation methods meet in ActivateDialog, which
 * flattens the records into one filter text, runs the host's dialog and turns the chosen path into
 * a string.
 */
#include "dlg_files.h"

#include "service.h"

#include <cstring>
#include <limits>

namespace kivplugin
{

CFileOpenSaveDialog::CFileOpenSaveDialog(std::string title) : title_(std::move(title)) {}

CFileOpenSaveDialog::~CFileOpenSaveDialog()
{
    for (auto &f : filters_)
        if (f->filterDescription != nullptr)
            gHost.asx->text_destroy(f->filterDescription);
}

// For "txt, csv" the comma is at 3, so the second piece starts at 5. An empty text gives one empty
// entry rather than an empty list, and FilterText then writes nothing after the bar.
int CFileOpenSaveDialog::ParseFilterExtensions(const std::string &extensions,
                                               std::vector<std::string> &list)
{
    list.clear();
    std::size_t p = 0;
    for (;;) {
        std::size_t comma = extensions.find(',', p);
        list.push_back(
            extensions.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        // substr throws when its start lies past the end: "txt," has 4 characters and the next
        // start would be 5, so the split ends here.
        if (comma == std::string::npos || comma + 2 > extensions.size())
            break;
        p = comma + 2;
    }
    return static_cast<int>(list.size());
}

void CFileOpenSaveDialog::AddFilter(const std::string &name, const std::string &extensions)
{
    std::vector<std::string> list;
    ParseFilterExtensions(extensions, list);
    // numFileDescs has 16 bits, so entries past 65535 are dropped to keep the count equal to the
    // vector's size.
    if (list.size() > std::numeric_limits<std::uint16_t>::max())
        list.resize(std::numeric_limits<std::uint16_t>::max());
    auto f = std::make_unique<AVFileFilterRec>();
    f->filterDescription = gHost.asx->text_from_script(name.c_str(), asSessionScript);
    for (const std::string &e : list) {
        AVFileDescRec d;
        // the field holds 31 bytes and the terminator
        std::size_t n = e.size() < sizeof d.extension ? e.size() : sizeof d.extension - 1;
        std::memcpy(d.extension, e.data(), n);
        f->fileDescs.push_back(d);
    }
    f->numFileDescs = static_cast<std::uint16_t>(f->fileDescs.size());
    filters_.push_back(std::move(f));
}

std::string CFileOpenSaveDialog::FilterText() const
{
    std::string text;
    for (const auto &f : filters_) {
        if (!text.empty())
            text += '\n';
        text += Service.UTF8FromASText(f->filterDescription);
        text += '|';
        for (std::uint16_t i = 0; i < f->numFileDescs; ++i) {
            if (i > 0)
                text += ',';
            text += f->fileDescs[i].extension;
        }
    }
    return text;
}

bool CFileOpenSaveDialog::ActivateOpenDialog(const std::string &initial, std::string &result)
{
    return ActivateDialog(initial, result, kOpen);
}

bool CFileOpenSaveDialog::ActivateSaveDialog(const std::string &initial, std::string &result)
{
    return ActivateDialog(initial, result, kSave);
}

bool CFileOpenSaveDialog::ActivateChooseFolderDialog(const std::string &initial,
                                                     std::string &result)
{
    return ActivateDialog(initial, result, kChooseFolder);
}

bool CFileOpenSaveDialog::ActivateDialog(const std::string &initial, std::string &result, Mode mode)
{
    result.clear();
    ScopedText title(gHost.asx->text_from_script(title_.c_str(), asSessionScript));
    std::string filters = FilterText();
    kh::Path chosen = nullptr;
    if (mode == kSave && gHost.av->save_dialog != nullptr) {
        // the save dialog starts in the initial path's folder with its file name
        std::string folder, file;
        Service.SplitPath(initial, folder, file);
        kh::Path at = folder.empty() ? nullptr : Service.ASPathFromUTF8(folder);
        ScopedText name(gHost.asx->text_from_utf8(file.c_str()));
        try {
            chosen = gHost.av->save_dialog(title.get(), at, name.get(), filters.c_str());
        } catch (...) {
            // The raw path handle has to be released here before the exception goes on; the normal
            // way out releases it below.
            if (at != nullptr)
                gHost.asx->path_release(Service.GetDefFileSys(), at);
            throw;
        }
        if (at != nullptr)
            gHost.asx->path_release(Service.GetDefFileSys(), at);
    } else {
        // Saving also comes this way when the host has no save_dialog. The number of the mode
        // selects the dialog, so the values of Mode are part of the host interface.
        chosen = gHost.av->file_dialog(static_cast<int>(mode), title.get(), initial.c_str(),
                                       filters.c_str());
    }
    if (chosen == nullptr)
        return false;
    result = Service.GetASPathString(chosen);
    gHost.asx->path_release(Service.GetDefFileSys(), chosen);
    return !result.empty();
}

} // namespace kivplugin
