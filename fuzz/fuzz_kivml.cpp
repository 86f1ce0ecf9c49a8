// KIVML for arbitrary bytes: the document opened from memory with a KIVML writer in memory, each
// page written at glyph or word granularity (glyph details on or off) in version 2 or 3, the
// trailer, the close. What was written must be well-formed XML: expat parses it, and an
// ill-formed document ends the run.
#include "kiv_xml.h"
#include "kivlib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expat.h>
#include <string>

namespace
{

constexpr int max_pages = 20;

struct job {
    const uint8_t *data;
    size_t size;
    const char *docopt;
    const char *pageopt;
    std::string *xml; // the output after the trailer
};

// Runs inside the caller's try frame; owns nothing with a destructor.
void write(KIV *kiv, job *j)
{
    int doc = KIV_open_document_mem(kiv, j->data, j->size, j->docopt);
    if (doc < 0)
        return;
    int pages = static_cast<int>(KIV_zolt_get_number(kiv, doc, "length:pages"));
    for (int n = 1; n <= pages && n <= max_pages; ++n)
        KIV_process_page(kiv, doc, n, j->pageopt);
    KIV_process_page(kiv, doc, 0, "kivml={trailer}");
    *j->xml = kiv_xml_memory_output(kiv, doc);
    KIV_close_document(kiv, doc);
}

void check_well_formed(const std::string &xml)
{
    if (xml.empty())
        return;
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR) {
        fprintf(stderr, "ill-formed KIVML: %s at line %lu\n", XML_ErrorString(XML_GetErrorCode(p)),
                static_cast<unsigned long>(XML_GetCurrentLineNumber(p)));
        abort();
    }
    XML_ParserFree(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1 << 20))
        return 0;
    // the dialect and the page form from the input, so that each reaches every combination
    static const char *const docopts[] = {"kivml={version=3}", "kivml={version=2}",
                                          "kivml={version=0 elements={docinfo=false}}",
                                          "kivml={encodingname=_none}"};
    static const char *const pageopts[] = {"granularity=glyph kivml={glyphdetails={all}}",
                                           "granularity=word",
                                           "granularity=word kivml={glyphdetails={all}}",
                                           "granularity=line",
                                           "granularity=zone",
                                           "granularity=page"};
    const unsigned pick = data[size - 1] + 7u * static_cast<unsigned>(size);
    std::string xml;
    job j{data, size, docopts[pick % 4], pageopts[(pick / 4) % 6], &xml};
    KIV *kiv = KIV_new();
    if (kiv == nullptr)
        return 0;
    (void)KIV_guard(kiv, [&] { write(kiv, &j); });
    KIV_delete(kiv);
    check_well_formed(xml);
    return 0;
}
