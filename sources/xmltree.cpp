// The element tree over expat's incremental parser. The handlers never throw through expat:
// a limit that is hit stops the parser, and the tree keeps what was read before.
#include "xmltree.h"

#include <cstdio>
#include <cstring>
#include <expat.h>
#include <new>

namespace kivplugin
{

// The root is a member, and its children's parent pointers as well as current point into this
// object, so it must stay at one address. elements and textBytes count over the whole tree, while
// depth follows the open element.
struct expat_parser_s {
    XML_Parser parser = nullptr;
    xml_node_s root;
    xml_node_s *current = &root;
    int elements = 0;
    int depth = 0;
    std::size_t textBytes = 0;
    bool limitHit = false;
};

namespace
{

constexpr std::size_t kPiece = 2048;

void stop(expat_parser_s *r)
{
    // The flag is kept beside expat's own status, so PRS_parse_XML_stream reports failure by
    // either. XML_FALSE makes the stop final: parsing cannot be resumed.
    r->limitHit = true;
    XML_StopParser(r->parser, XML_FALSE);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **)
{
    auto *r = static_cast<expat_parser_s *>(data);
    // Tested before anything is allocated, so the tree does not grow past either limit.
    if (r->elements >= kConfigMaxElements || r->depth >= kConfigMaxDepth) {
        stop(r);
        return;
    }
    try {
        auto node = std::make_unique<xml_node_s>();
        node->name = name;
        node->parent = r->current;
        // The position the node is about to take in its parent's list; sibling relies on it, so
        // children may only be appended. The list holds pointers, so nodes keep their addresses
        // when it grows.
        node->index = r->current->children.size();
        r->current->children.push_back(std::move(node));
        r->current = r->current->children.back().get();
        // Counted only once the node is in the tree, so a failed allocation leaves the counts
        // right.
        ++r->elements;
        ++r->depth;
    } catch (const std::bad_alloc &) {
        stop(r);
    }
}

void XMLCALL on_end(void *data, const XML_Char *)
{
    auto *r = static_cast<expat_parser_s *>(data);
    // The root has no parent, so current cannot climb above it.
    if (r->current->parent != nullptr) {
        r->current = r->current->parent;
        --r->depth;
    }
}

void XMLCALL on_text(void *data, const XML_Char *s, int len)
{
    auto *r = static_cast<expat_parser_s *>(data);
    if (len <= 0)
        return;
    auto n = static_cast<std::size_t>(len);
    // Compares with the room left: textBytes stays within the limit, so the subtraction does not
    // wrap.
    if (n > kConfigTextMax - r->textBytes) {
        stop(r);
        return;
    }
    try {
        // Expat may hand over one text in several calls, so it is appended. Text before and after
        // a child element ends up in the same string.
        r->current->text.append(s, n);
        r->textBytes += n;
    } catch (const std::bad_alloc &) {
        stop(r);
    }
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where find_name looks: among the direct children, or along the siblings in one direction.
enum class Mode { Child, Next, Previous };

xml_node_s *sibling(xml_node_s *n, bool forward)
{
    if (n->parent == nullptr)
        return nullptr;
    auto &v = n->parent->children;
    if (forward)
        return n->index + 1 < v.size() ? v[n->index + 1].get() : nullptr;
    return n->index > 0 ? v[n->index - 1].get() : nullptr;
}

xml_node_s *find_name(xml_node_s *from, std::string_view name, Mode mode)
{
    if (mode == Mode::Child) {
        for (auto &c : from->children)
            if (c->name == name)
                return c.get();
        return nullptr;
    }
    // The search begins with the element itself, so NEXT followed by the current element's own
    // name stays where it is.
    for (xml_node_s *n = from; n != nullptr; n = sibling(n, mode == Mode::Next))
        if (n->name == name)
            return n;
    return nullptr;
}

} // namespace

expat_parser_s *PRS_new()
{
    auto *r = new (std::nothrow) expat_parser_s;
    if (r == nullptr)
        return nullptr;
    // The encoding given here takes precedence over the one the document declares.
    r->parser = XML_ParserCreate("UTF-8");
    if (r->parser == nullptr) {
        delete r;
        return nullptr;
    }
    r->root.name = "root";
    XML_SetUserData(r->parser, r);
    XML_SetElementHandler(r->parser, on_start, on_end);
    XML_SetCharacterDataHandler(r->parser, on_text);
    return r;
}

void PRS_delete(expat_parser_s *reader)
{
    if (reader == nullptr)
        return;
    XML_ParserFree(reader->parser);
    delete reader; // the tree's depth is capped, so its recursive release is bounded
}

// Meant for one document per reader: expat is told of the end with the last piece and is not reset
// here.
int PRS_parse_XML_stream(expat_parser_s *reader, const char *buffer, std::size_t length)
{
    if (reader == nullptr)
        return -1;
    int result = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t n = length - at < kPiece ? length - at : kPiece;
        // 5000 bytes go in as 2048, 2048 and 904, the third marked last. Length 0 still makes one
        // final call, which expat answers with an error as there is no element.
        bool last = at + n == length;
        if (XML_Parse(reader->parser, buffer + at, static_cast<int>(n), last ? 1 : 0) !=
                XML_STATUS_OK ||
            reader->limitHit) {
            result = -1;
            break;
        }
        at += n;
        if (last)
            break;
    }
    // Done after a failure too, when current may still be deep in the tree, so that PRS_goto_tag
    // starts from the root.
    reader->current = &reader->root;
    reader->depth = 0;
    return result;
}

int PRS_parse_XML_file(expat_parser_s *reader, const std::string &path)
{
    if (reader == nullptr)
        return -1;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    std::string data;
    char chunk[4096];
    std::size_t got;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before appending; a file over the limit is not parsed at all, rather than cut
        // off.
        if (static_cast<long long>(data.size() + got) > kConfigFileMax) {
            tooLarge = true;
            break;
        }
        data.append(chunk, got);
    }
    std::fclose(f);
    if (tooLarge)
        return -1;
    // the text ends at the first NUL byte
    std::size_t end = data.find('\0');
    if (end == std::string::npos)
        end = data.size();
    // The result is not passed on: 0 means the file was read, not that it was well formed.
    PRS_parse_XML_stream(reader, data.data(), end);
    return 0;
}

// Follows a path such as <TOP><A><NEXT><B>: to the root, to its first child A, then along the
// siblings from A to the first B. Answers the name of the element reached, or an empty string with
// the position unchanged.
std::string PRS_goto_tag(expat_parser_s *reader, std::string_view path)
{
    if (reader == nullptr)
        return {};
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0;;) {
        std::size_t open = path.find('<', at);
        if (open == std::string_view::npos)
            break;
        // An opening bracket without its closing one ends the path; characters between tags are
        // skipped.
        std::size_t close = path.find('>', open + 1);
        if (close == std::string_view::npos)
            break;
        tokens.push_back(path.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    xml_node_s *start = reader->current;
    Mode mode = Mode::Child;
    bool found = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string_view t = tokens[i];
        bool last = i + 1 == tokens.size();
        xml_node_s *next = nullptr;
        if (t == "TOP") {
            next = &reader->root;
        } else if (t == "PARENT") {
            next = reader->current->parent;
        } else if (t == "NEXT" || t == "PREVIOUS" || t == "CHILD") {
            Mode m = t == "NEXT" ? Mode::Next : t == "PREVIOUS" ? Mode::Previous : Mode::Child;
            // Before other tokens these words only set how the names after them are searched,
            // until another such word. As the last token they move by one step, CHILD to the first
            // child.
            if (!last) {
                mode = m;
                continue;
            }
            if (m == Mode::Child)
                next = reader->current->children.empty() ? nullptr
                                                         : reader->current->children[0].get();
            else
                next = sibling(reader->current, m == Mode::Next);
        } else {
            next = find_name(reader->current, t, mode);
        }
        // A miss leaves current in place and the walk goes on, so the last token decides the
        // outcome.
        found = next != nullptr;
        if (found)
            reader->current = next;
    }
    if (!found) {
        reader->current = start;
        return {};
    }
    return reader->current->name;
}

// Only the element's own text counts, not that of its children. Text of nothing but white space
// gives an empty string, as b then meets e.
std::string PRS_get_tag_optionlist(expat_parser_s *reader)
{
    if (reader == nullptr)
        return {};
    const std::string &t = reader->current->text;
    std::size_t b = 0, e = t.size();
    while (b < e && is_space(t[b]))
        ++b;
    while (e > b && is_space(t[e - 1]))
        --e;
    return t.substr(b, e - b);
}

} // namespace kivplugin
