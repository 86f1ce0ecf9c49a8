// A configuration file's bytes into the plug-in's element tree, then the walks its loader makes
// and the sibling moves: every outcome is a tree, whole or cut at the error.
#include "xmltree.h"

#include <cstdint>
#include <cstring>

using namespace kivplugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    expat_parser_s *r = PRS_new();
    if (r == nullptr)
        return 0;
    PRS_parse_XML_stream(r, reinterpret_cast<const char *>(data), size);
    static const char *const paths[] = {
        "<TOP>",
        "<KIV_Plugin><Configuration><Preferences>",
        "<Source_Data>",
        "<PARENT><Output><Format>",
        "<PARENT><Destination>",
        "<TOP>",
        "<KIV_Plugin><Configuration><KIV>",
        "<KIV_Options>",
        "<PARENT><Doc_Options>",
        "<NEXT><Image_Options>",
        "<PREVIOUS><KIV_Options>",
        "<NEXT>",
        "<PREVIOUS>",
        "<CHILD>",
        "<PARENT><PARENT><PARENT><PARENT>",
        "<TOP><CHILD><CHILD><CHILD>",
        "<NEXT",
    };
    for (const char *p : paths) {
        PRS_goto_tag(r, p);
        PRS_get_tag_optionlist(r);
    }
    PRS_delete(r);
    return 0;
}
