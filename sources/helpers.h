// Small helpers the plug-in's units share: UI strings with a value put in, the session
// configuration's modes and option lists, and UTF-16 text as bytes.
#ifndef KIVPLUGIN_HELPERS_H
#define KIVPLUGIN_HELPERS_H

#include "config.h"
#include "host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivplugin
{

// The UI string of an id in the chosen language; valid until the language changes.
const char *UiString(int id);
// The UI string with its "%s" replaced by a text of any length.
std::string FormatUiString(int id, const std::string &value);

// The configuration of the session's options collection, or none without a session.
CKivConfiguration *SessionConfiguration();
// Whether the session configuration holds all the bits; false without a session.
bool SessionHasMode(std::uint32_t bits);
// Whether it holds them and has them enabled; false without a session.
bool SessionHasEnabledMode(std::uint32_t bits);
// The session's option list text of one kind; empty without a session.
std::string SessionOptionList(CKivOptionsList *(CKivOptionsCollection::*which)());

// The host's front document; none without one, or when the host cannot say.
kh::AVDoc FrontAVDoc();

// UTF-16 units as little-endian bytes, whatever the machine's order.
std::string Utf16LeBytes(std::u16string_view text);

// UTF-16 text gathered page by page for a copy or save of all pages. It grows with realloc,
// which moves a large block's pages instead of copying them into new ones, so a long document's
// text is written into memory once. The growth throws std::bad_alloc when memory runs out; the
// text gathered so far stays.
class CTextBuffer
{
  public:
    CTextBuffer() = default;
    ~CTextBuffer();
    CTextBuffer(const CTextBuffer &) = delete;
    CTextBuffer &operator=(const CTextBuffer &) = delete;

    void append(const char16_t *units, std::size_t n);
    void append(std::u16string_view units) { append(units.data(), units.size()); }
    void push_back(char16_t unit) { append(&unit, 1); }
    // Drops the units from n on; a longer n changes nothing.
    void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
    // Empty, and the memory given back.
    void release();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char16_t *data() const { return data_; }
    std::u16string_view view() const { return {data_, size_}; }
    const char16_t *begin() const { return data_; }
    const char16_t *end() const { return data_ + size_; }

  private:
    char16_t *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace kivplugin

#endif
