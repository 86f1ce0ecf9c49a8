// The host's tables as the plug-in imported them.
#ifndef KIVPLUGIN_HOST_H
#define KIVPLUGIN_HOST_H

#include "kivhost_api.h"

#include <iterator>

namespace kivplugin
{

struct HostTables {
    const kh::CoreTable *core = nullptr;
    const kh::CosTable *cos = nullptr;
    const kh::PDModelTable *pdmodel = nullptr;
    const kh::PDSysFontTable *sysfont = nullptr;
    const kh::AcroViewTable *av = nullptr;
    const kh::MacintoshTable *mac = nullptr;
    const kh::ASExtraTable *asx = nullptr;
    const kh::PDMetadataTable *metadata = nullptr;
    const kh::SupportTable *support = nullptr;
    std::uint32_t versions[std::size(kh::kTablesWanted)] = {}; // in the order of the wanted list
};
extern HostTables gHost;
extern kh::ExtensionID gExtensionID;
extern int asSessionScript;
extern std::uint16_t nAdobeMajorVersion, nAdobeMinorVersion;

// A host text object destroyed with its scope.
class ScopedText
{
  public:
    explicit ScopedText(kh::Text t) : t_(t) {}
    ~ScopedText()
    {
        if (t_ != nullptr)
            gHost.asx->text_destroy(t_);
    }
    ScopedText(const ScopedText &) = delete;
    ScopedText &operator=(const ScopedText &) = delete;
    kh::Text get() const { return t_; }

  private:
    kh::Text t_;
};

} // namespace kivplugin

#endif
