#include "helpers.h"

#include "service.h"
#include "session.h"

namespace kivplugin
{

const char *UiString(int id) { return Service.GetStringByID(id); }

std::string FormatUiString(int id, const std::string &value)
{
    std::string f = UiString(id);
    std::size_t p = f.find("%s");
    if (p != std::string::npos)
        f.replace(p, 2, value);
    return f;
}

CKivConfiguration *SessionConfiguration()
{
    if (Session == nullptr || Session->GetOptionsCollection() == nullptr)
        return nullptr;
    return Session->GetOptionsCollection()->Configuration();
}

bool SessionHasMode(std::uint32_t bits)
{
    const CKivConfiguration *c = SessionConfiguration();
    return c != nullptr && c->HasMode(bits);
}

bool SessionHasEnabledMode(std::uint32_t bits)
{
    const CKivConfiguration *c = SessionConfiguration();
    return c != nullptr && c->HasEnabledMode(bits);
}

std::string SessionOptionList(CKivOptionsList *(CKivOptionsCollection::*which)())
{
    if (Session == nullptr || Session->GetOptionsCollection() == nullptr)
        return {};
    return (Session->GetOptionsCollection()->*which)()->GetOptionList();
}

kh::AVDoc FrontAVDoc() { return gHost.av->app_front_doc(); }

std::string Utf16LeBytes(const std::u16string &text)
{
    std::string out;
    out.resize(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

} // namespace kivplugin
