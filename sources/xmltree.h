// A minimal element tree read from XML with expat, navigated by paths of tags such as
// "<TOP><KIV_Plugin><Configuration>". Attributes are ignored; an element's text is its
// character data with blanks, tabs and line breaks trimmed at both ends.
#ifndef KIVPLUGIN_XMLTREE_H
#define KIVPLUGIN_XMLTREE_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivplugin
{

// The configuration file's limits: its size, the elements of its tree, their nesting and the
// character data collected (entity expansion included). A real file has about twenty elements.
inline constexpr long long kConfigFileMax = 4LL << 20;
inline constexpr int kConfigMaxElements = 10000;
inline constexpr int kConfigMaxDepth = 64;
inline constexpr std::size_t kConfigTextMax = 8u << 20;

struct xml_node_s {
    std::string name;
    std::string text; // untrimmed character data
    xml_node_s *parent = nullptr;
    std::size_t index = 0; // position among the parent's children
    std::vector<std::unique_ptr<xml_node_s>> children;
};

struct expat_parser_s;

// A reader, or none when the parser cannot be made.
expat_parser_s *PRS_new();
void PRS_delete(expat_parser_s *reader);
// 0 once the file was opened (also when it is empty or malformed: what was read before the error
// stays in the tree); -1 when it cannot be opened or is larger than the configuration-file limit.
int PRS_parse_XML_file(expat_parser_s *reader, const std::string &path);
// Feeds the bytes in pieces, the last one final; 0, or -1 on a parse error or a limit hit.
int PRS_parse_XML_stream(expat_parser_s *reader, const char *buffer, std::size_t length);
// The name of the element reached, or "" (the current element is then left as it was).
std::string PRS_goto_tag(expat_parser_s *reader, std::string_view path);
// The trimmed text of the current element.
std::string PRS_get_tag_optionlist(expat_parser_s *reader);

} // namespace kivplugin

#endif
