// Engine option lists edited as text: finding a key's value or braced group by byte offsets,
// and rewriting the granularity, doc style, skipped engines and top-down options in place.
#ifndef KIVPLUGIN_OPTLIST_H
#define KIVPLUGIN_OPTLIST_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivplugin
{

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Granularity ids of the plug-in.
enum KivGranularity : int {
    kGranGlyph = 41,
    kGranWord = 42,
    kGranWordPlus = 43,
    kGranLine = 44,
    kGranZone = 45,
    kGranPage = 46,
};
// Doc styles are the ids of the UI strings holding the engine keyword.
using KivDocstyle = int;
enum KivDocStyleId : KivDocstyle {
    kDocStyleBook = 81,
    kDocStyleBusiness = 82,
    kDocStyleFancy = 83,
    kDocStyleForms = 84,
    kDocStyleGeneric = 85,
    kDocStyleMagazines = 86,
    kDocStylePapers = 87,
    kDocStyleScience = 88,
    kDocStyleSpacegrid = 89,
    kDocStyleSearchengine = 90,
    kDocStyleNone = 91,
    kDocStyleFirst = kDocStyleBook,
    kDocStyleLast = kDocStyleNone,
};

// A string-table lookup (id to UTF-8 text).
using StringLookup = std::function<const char *(int)>;

void GetTokenPositions(std::string_view list, std::string_view key, std::size_t &start,
                       std::size_t &end);
void GetTokenBracketPositions(std::string_view list, std::string_view key, std::size_t &start,
                              std::size_t &end);

int GetGranularityFromOptionList(std::string_view list);
void AddGranularityToOptionList(int g, std::string &list);
int GetDocStyleFromOptionList(std::string_view list, const StringLookup &strings);
void AddDocStyleToOptionList(KivDocstyle d, std::string &list, const StringLookup &strings);
// The granularity and doc style a page option list puts in force: the one it names, the
// engine's own default when it names none (word, doc style none), word with glyph details (43)
// for word with a glyphdetails option; -1 for a value the engine does not know.
int GranularityInForce(std::string_view list);
int DocStyleInForce(std::string_view list, const StringLookup &strings);
void GetSkipEnginesToOptionList(bool &text, bool &image, std::string_view list);
void AddSkipEnginesToOptionList(bool textOn, bool imageOn, std::string &list);
void AddTopDownToOptionList(bool input, bool output, std::string &list);

// Where an option stands: its key's first byte, its value's first byte and the end of its value.
struct OptionSpan {
    std::size_t key, value, end;
};
// The option `key` at the top level of list[from, to), read with the list syntax: the key is a
// word of its own followed by blanks, "=" or a brace; its value is a braced group (braces nest,
// a backslash escapes the next byte) or a word. None when it is not there.
std::optional<OptionSpan> FindOption(std::string_view list, std::string_view key,
                                     std::size_t from = 0, std::size_t to = std::string_view::npos);
// Replaces the key's value (found as FindOption finds it), or adds " key=value".
void SetOptionValue(std::string &list, std::string_view key, std::string_view value);

// The value as one element of an option list: braced, with braces escaped, so that blanks,
// "=", "{" and "}" in it stay part of the value. None when the value ends in an odd run of
// backslashes, which the list syntax cannot hold before a closing brace.
std::optional<std::string> QuoteOptionValue(std::string_view value);

} // namespace kivplugin

#endif
