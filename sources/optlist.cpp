// Option lists are edited as plain text with byte offsets. The granularity, doc style, engine and
// top-down writers search keys as case-sensitive substrings from the left, so a key also matches
// inside a longer word, as the lists the plug-in writes never hold such words; a value that
// comes from the user (a password) is found with the list syntax instead.
#include "optlist.h"

#include <algorithm>

namespace kivplugin
{
namespace
{

// A kNone offset goes in and comes out as kNone, so searches can be chained without testing each
// result. The bounds test also lets a caller pass an offset past the end of the list.
std::size_t find_from(std::string_view s, std::string_view what, std::size_t from)
{
    if (from == kNone || from > s.size())
        return kNone;
    std::size_t p = s.find(what, from);
    return p == std::string_view::npos ? kNone : p;
}

std::size_t find_char(std::string_view s, char c, std::size_t from)
{
    return find_from(s, std::string_view(&c, 1), from);
}

// The span of a group with its key, as the writers replace or remove it.
std::size_t group_begin(std::size_t start, std::string_view key)
{
    // For a braced group `start` is the offset of "=", so stepping back by the key's length lands
    // on the key's first byte: in " skipengines={text }" the "=" is at 12, the key has 11 letters,
    // and the group begins at 1. This holds only when "=" directly follows the key, as the writers
    // here put it.
    return start >= key.size() ? start - key.size() : 0;
}

void replace_group(std::string &list, std::string_view key, const std::string &text)
{
    std::size_t start, end;
    GetTokenBracketPositions(list, key, start, end);
    if (start == kNone) {
        list += text;
        return;
    }
    std::size_t from = group_begin(start, key);
    // The new group brings its own separating blank: where the old one already stood after a
    // blank (or at the start), that blank would be doubled by every rewrite of the same list.
    std::string_view t = text;
    // With " skipengines={text }" the old group begins at 1 behind the blank at 0, so the new text
    // loses its own leading blank and repeated rewrites keep the same spacing.
    if (!t.empty() && t.front() == ' ' && (from == 0 || list[from - 1] == ' '))
        t.remove_prefix(1);
    list.replace(from, end - from, t);
}

// Cuts out key and group up to the blank that follows, or to the end of the list. The blank in
// front stays, and a list without the key is left untouched.
void remove_group(std::string &list, std::string_view key)
{
    std::size_t start, end;
    GetTokenBracketPositions(list, key, start, end);
    if (start == kNone)
        return;
    std::size_t from = group_begin(start, key);
    list.erase(from, end - from);
}

} // namespace

// Gives the span of a one-word value: past the key, over the run of blanks and "=", up to the next
// blank or the end of the list. In "granularity=word x" the key ends at 11, start becomes 12 and
// end 16; "granularity = word" gives 14 and 18. Both offsets are kNone when the key is absent.
void GetTokenPositions(std::string_view list, std::string_view key, std::size_t &start,
                       std::size_t &end)
{
    start = find_from(list, key, 0);
    if (start == kNone) {
        end = kNone;
        return;
    }
    std::size_t blank = find_char(list, ' ', start);
    std::size_t eq = find_char(list, '=', start);
    if (blank != kNone || eq != kNone)
        start = std::min(blank, eq); // kNone is the largest offset
    ++start;
    while (start < list.size() && (list[start] == ' ' || list[start] == '='))
        ++start;
    end = find_char(list, ' ', start);
    if (end == kNone)
        end = list.size();
}

// The span runs from the "=" after the key to the first blank behind a closing brace, which is
// what group_begin expects. A list with no closing brace after the key is read as a plain one-word
// value instead.
void GetTokenBracketPositions(std::string_view list, std::string_view key, std::size_t &start,
                              std::size_t &end)
{
    std::size_t p = find_from(list, key, 0);
    if (p == kNone) {
        start = end = kNone;
        return;
    }
    std::size_t q = find_char(list, '=', p);
    std::size_t c = find_char(list, '}', p);
    if (c == kNone) {
        GetTokenPositions(list, key, start, end);
        return;
    }
    // Searching from the brace, not from the key, keeps blanks inside the group from ending it.
    // Nested groups such as kivml={glyphdetails={all}} are covered too, since their further
    // closing braces follow without a blank.
    std::size_t s = find_char(list, ' ', c);
    if (q != kNone || s != kNone)
        start = std::min(q, s);
    else
        start = p;
    end = s != kNone ? s : list.size();
}

// Returns -1 both for a missing key and for an unknown word. kGranWordPlus is never returned,
// because its keyword is also "word"; GranularityInForce tells the two apart.
int GetGranularityFromOptionList(std::string_view list)
{
    std::size_t start, end;
    GetTokenPositions(list, "granularity", start, end);
    if (start == kNone)
        return -1;
    std::string_view v =
        start <= list.size() ? list.substr(start, end - start) : std::string_view();
    static constexpr struct {
        const char *word;
        int id;
    } known[] = {{"glyph", kGranGlyph},
                 {"word", kGranWord},
                 {"line", kGranLine},
                 {"zone", kGranZone},
                 {"page", kGranPage}};
    for (const auto &k : known)
        if (v == k.word)
            return k.id;
    return -1;
}

void AddGranularityToOptionList(int g, std::string &list)
{
    std::string value;
    switch (g) {
    case kGranGlyph:
        value = "glyph kivml={glyphdetails={all}}";
        break;
    case kGranWordPlus:
        // A glyphdetails option already in the list is reused, so that no second kivml group is
        // written beside it.
        value = list.find("glyphdetails") == std::string::npos ? "word kivml={glyphdetails={all}}"
                                                               : "word";
        break;
    case kGranLine:
        value = "line";
        break;
    case kGranZone:
        value = "zone";
        break;
    case kGranPage:
        value = "page";
        break;
    default:
        value = "word";
        break;
    }
    // Must run before the early return below: going from word with glyph details to plain word
    // leaves the keyword as it is, and only this removal makes the change. Going to line,
    // "granularity word kivml={glyphdetails={all}}" first becomes "granularity word " and then
    // "granularity line ".
    if (g != kGranGlyph && g != kGranWordPlus && list.find("glyphdetails") != std::string::npos)
        remove_group(list, "kivml");
    int current = GetGranularityFromOptionList(list);
    if (current == g)
        return;
    // a value the engine does not know is replaced too: appended, the list would keep it
    std::size_t start, end;
    GetTokenPositions(list, "granularity", start, end);
    if (start != kNone && start <= list.size()) {
        list.replace(start, end - start, value);
    } else {
        list += " granularity ";
        list += value;
    }
}

// Tries each id from kDocStyleFirst to kDocStyleLast, so the ids must stay contiguous and each
// must have its engine keyword in the string table.
int GetDocStyleFromOptionList(std::string_view list, const StringLookup &strings)
{
    std::size_t start, end;
    GetTokenPositions(list, "docstyle", start, end);
    if (start == kNone)
        return -1;
    std::string_view v =
        start <= list.size() ? list.substr(start, end - start) : std::string_view();
    for (int id = kDocStyleFirst; id <= kDocStyleLast; ++id)
        if (v == strings(id))
            return id;
    return -1;
}

// A list that names no style reads as -1 here, so even kDocStyleNone is written out explicitly.
void AddDocStyleToOptionList(KivDocstyle d, std::string &list, const StringLookup &strings)
{
    if (GetDocStyleFromOptionList(list, strings) == d)
        return;
    std::string value = strings(d);
    std::size_t start, end;
    GetTokenPositions(list, "docstyle", start, end);
    if (start != kNone && start <= list.size()) {
        list.replace(start, end - start, value);
    } else {
        list += " docstyle=";
        list += value;
    }
}

int GranularityInForce(std::string_view list)
{
    int g = list.find("granularity") == std::string_view::npos ? kGranWord
                                                               : GetGranularityFromOptionList(list);
    // Only plain word is raised to kGranWordPlus; glyph granularity also carries glyphdetails and
    // keeps its own id.
    if (g == kGranWord && list.find("glyphdetails") != std::string_view::npos)
        g = kGranWordPlus;
    return g;
}

int DocStyleInForce(std::string_view list, const StringLookup &strings)
{
    return list.find("docstyle") == std::string_view::npos
               ? kDocStyleNone
               : GetDocStyleFromOptionList(list, strings);
}

// True means that the engine is skipped, the reverse of the `textOn` and `imageOn` flags that
// AddSkipEnginesToOptionList takes.
void GetSkipEnginesToOptionList(bool &text, bool &image, std::string_view list)
{
    text = image = false;
    std::size_t start, end;
    GetTokenBracketPositions(list, "skipengines", start, end);
    if (start == kNone || start > list.size())
        return;
    std::string_view span = list.substr(start, end - start);
    text = span.find("text") != std::string_view::npos;
    image = span.find("image") != std::string_view::npos;
}

// The group names the engines that are off: text off and image on gives "skipengines={text }",
// both off gives "skipengines={text image}". With both on there is nothing to skip and the group
// goes.
void AddSkipEnginesToOptionList(bool textOn, bool imageOn, std::string &list)
{
    if (textOn && imageOn) {
        remove_group(list, "skipengines");
        return;
    }
    std::string group = " skipengines={";
    if (!textOn)
        group += "text ";
    if (!imageOn)
        group += "image";
    group += "}";
    replace_group(list, "skipengines", group);
}

// Only the true flags are written, and the group is removed when neither is set. An existing group
// is replaced whole, so a flag turned off does not linger from an earlier call.
void AddTopDownToOptionList(bool input, bool output, std::string &list)
{
    if (!input && !output) {
        remove_group(list, "topdown");
        return;
    }
    std::string group = " topdown={";
    if (input)
        group += "input=true ";
    if (output)
        group += "output=true";
    group += "}";
    replace_group(list, "topdown", group);
}

std::optional<std::string> QuoteOptionValue(std::string_view value)
{
    // An odd run at the end would escape the closing brace added below and leave the group open;
    // an even run pairs up and may stay.
    std::size_t trailing = 0;
    while (trailing < value.size() && value[value.size() - 1 - trailing] == '\\')
        ++trailing;
    if (trailing % 2 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(value.size() + 2);
    out += '{';
    std::size_t run = 0; // backslashes just written
    for (char c : value) {
        if (c == '\\') {
            ++run;
            out += c;
            continue;
        }
        // A brace after n backslashes ends up with 2n+1 of them: "}" is written as "\}", and "\}"
        // gets two more in front of the brace, three in all. Backslashes not followed by a brace
        // are copied unchanged.
        if (c == '{' || c == '}')
            out.append(run + 1, '\\'); // an odd run escapes the brace; the parser halves it
        out += c;
        run = 0;
    }
    out += '}';
    return out;
}

namespace
{

bool option_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of a value starting at `at` inside list[0, to): past its closing brace for a braced
// value (braces nest, a backslash escapes the next byte), else at the next blank or closing brace.
std::size_t value_end(std::string_view list, std::size_t at, std::size_t to)
{
    if (at < to && list[at] == '{') {
        int depth = 0;
        for (std::size_t i = at; i < to; ++i) {
            // The byte after a backslash is stepped over, so an escaped brace does not change the
            // depth. A group that never closes ends at `to`.
            if (list[i] == '\\' && i + 1 < to)
                ++i;
            else if (list[i] == '{')
                ++depth;
            else if (list[i] == '}' && --depth == 0)
                return i + 1;
        }
        return to;
    }
    while (at < to && list[at] != ' ' && list[at] != '}')
        ++at;
    return at;
}

} // namespace

std::optional<OptionSpan> FindOption(std::string_view list, std::string_view key, std::size_t from,
                                     std::size_t to)
{
    to = std::min(to, list.size());
    for (std::size_t i = from; i < to;) {
        const char c = list[i];
        // The escaped byte is skipped with its backslash, so it cannot start a key.
        if (c == '\\') {
            i += 2;
            continue;
        }
        // Groups are jumped over whole, which limits the search to the top level: in
        // "a={password=x} password=y" the second password is found.
        if (c == '{') {
            i = value_end(list, i, to);
            continue;
        }
        if (!option_char(c) || (i > from && option_char(list[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t w = i;
        while (w < to && option_char(list[w]))
            ++w;
        std::size_t v = w;
        while (v < to && (list[v] == ' ' || list[v] == '='))
            ++v;
        // The whole word must equal the key, and a value must follow it after a separator or
        // directly as a braced group. A key at the very end of the range, with nothing behind it,
        // does not count as found.
        if (list.substr(i, w - i) == key && v < to && (v > w || list[v] == '{'))
            return OptionSpan{i, v, value_end(list, v, to)};
        i = w;
    }
    return std::nullopt;
}

// The value goes in as given, so text from a user has to pass through QuoteOptionValue first. On a
// replacement the key and its separator keep their form.
void SetOptionValue(std::string &list, std::string_view key, std::string_view value)
{
    if (std::optional<OptionSpan> s = FindOption(list, key)) {
        list.replace(s->value, s->end - s->value, value);
        return;
    }
    list += ' ';
    list += key;
    list += '=';
    list += value;
}

} // namespace kivplugin
