/*
 * Utility functions that reach through the global Service, Session and gHost, plus the growable
 * UTF-16 buffer. The session readers go through SessionConfiguration or repeat its two null
 * checks, so each can be called before a session or its options collection exists. The buffer owns
 * one realloc block, and its size never exceeds its capacity.
 */
#include "helpers.h"

#include "hostcall.h"
#include "service.h"
#include "session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kivplugin
{

const char *UiString(int id) { return Service.GetStringByID(id); }

std::string FormatUiString(int id, const std::string &value)
{
    std::string f = UiString(id);
    std::size_t p = f.find("%s");
    // Only the first "%s" is replaced, and the value is not scanned again, so a "%s" inside it
    // stays as text. A string without the mark comes back unchanged.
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

kh::AVDoc FrontAVDoc()
{
    return HostCallOr<kh::AVDoc>(nullptr, [] { return gHost.av->app_front_doc(); });
}

std::string Utf16LeBytes(std::u16string_view text)
{
    std::string out;
    out.resize(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Low byte first: U+20AC becomes AC 20.
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return out;
}

CTextBuffer::~CTextBuffer() { std::free(data_); }

void CTextBuffer::release()
{
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void CTextBuffer::append(const char16_t *units, std::size_t n)
{
    // An empty view may carry a null pointer, and data_ is null before the first growth; memcpy
    // must be given neither.
    if (n == 0)
        return;
    if (n > capacity_ - size_) {
        constexpr std::size_t most = PTRDIFF_MAX / sizeof(char16_t);
        // Compared by subtraction, because size_ + n could wrap around.
        if (n > most - size_)
            throw std::bad_alloc();
        // doubled, so that a page at a time costs few moves
        const std::size_t grown =
            capacity_ <= most / 2 ? std::max<std::size_t>(capacity_ * 2, 4096) : most;
        // The first 10 units get room for 4096; 5000 more need 5010 and get 8192.
        const std::size_t capacity = std::max(size_ + n, grown);
        void *p = std::realloc(data_, capacity * sizeof(char16_t));
        if (p == nullptr)
            throw std::bad_alloc();
        // Members change only once realloc has succeeded, since a failed realloc leaves the old
        // block valid and still owned here.
        data_ = static_cast<char16_t *>(p);
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, units, n * sizeof(char16_t));
    size_ += n;
}

} // namespace kivplugin
