// Small helpers the plug-in's units share: UI strings with a value put in, the session
// configuration's modes and option lists, and UTF-16 text as bytes.
#ifndef KIVPLUGIN_HELPERS_H
#define KIVPLUGIN_HELPERS_H

#include "config.h"
#include "host.h"

#include <cstdint>
#include <string>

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

// The host's front document, none without one.
kh::AVDoc FrontAVDoc();

// UTF-16 units as little-endian bytes, whatever the machine's order.
std::string Utf16LeBytes(const std::u16string &text);

} // namespace kivplugin

#endif
