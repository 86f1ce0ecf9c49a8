// The host's own open, save and choose-folder dialogs, with file filters.
#ifndef KIVPLUGIN_DLG_FILES_H
#define KIVPLUGIN_DLG_FILES_H

#include "host.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivplugin
{

// One file description of a filter: the extension in a zero-ended field of 32 bytes.
struct AVFileDescRec {
    char extension[32] = {};
    std::uint32_t macFileType = 0, macFileCreator = 0;
};

struct AVFileFilterRec {
    kh::Text filterDescription = nullptr; // owned
    std::vector<AVFileDescRec> fileDescs;
    std::uint16_t numFileDescs = 0;
};

class CFileOpenSaveDialog
{
  public:
    enum Mode { kOpen = 0, kSave = 1, kChooseFolder = 2 };

    explicit CFileOpenSaveDialog(std::string title);
    ~CFileOpenSaveDialog();
    CFileOpenSaveDialog(const CFileOpenSaveDialog &) = delete;
    CFileOpenSaveDialog &operator=(const CFileOpenSaveDialog &) = delete;

    // Extensions separated by ", "; an empty text stands for all files.
    void AddFilter(const std::string &name, const std::string &extensions);
    bool ActivateOpenDialog(const std::string &initial, std::string &result);
    bool ActivateSaveDialog(const std::string &initial, std::string &result);
    bool ActivateChooseFolderDialog(const std::string &initial, std::string &result);
    // Splits at each comma, the next extension starting two characters after it; answers the
    // number of extensions.
    static int ParseFilterExtensions(const std::string &extensions, std::vector<std::string> &list);

    const std::vector<std::unique_ptr<AVFileFilterRec>> &Filters() const { return filters_; }
    // The filters as the host reads them: one a line, "description|ext1,ext2" (no extension:
    // all files).
    std::string FilterText() const;

  private:
    bool ActivateDialog(const std::string &initial, std::string &result, Mode mode);
    std::string title_;
    std::vector<std::unique_ptr<AVFileFilterRec>> filters_;
};

} // namespace kivplugin

#endif
