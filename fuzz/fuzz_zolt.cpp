// zolt paths from the input on the fixture documents: the first byte picks a document, every
// further line is one path asked as a number, as a string and as stream data (with the option
// lists in turn). Every outcome is an answer or an error, and the context stays usable. With bit
// 0x40 of the first byte the document is one of the resource-list fixtures.
#include "ft_zoltres.h"
#include "fuzz_pdf_walk.h"
#include "pi_zolt.h"

#include <fstream>
#include <iterator>
#include <string>

namespace
{

std::vector<std::string> read_all(std::initializer_list<const char *> names)
{
    std::vector<std::string> out;
    for (const char *name : names) {
        std::ifstream in(std::string(KIV_FIXTURE_DIR) + "/" + name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

const std::vector<std::string> &documents()
{
    static const std::vector<std::string> docs =
        read_all({"zolt/doc.pdf", "zolt/cycles.pdf", "zolt/transparency_inline_loop.pdf",
                  "pages/transparency.pdf", "crypt/aes_128.pdf"});
    return docs;
}

const std::vector<std::string> &resource_documents()
{
    static const std::vector<std::string> docs =
        read_all({"zoltres/resources.pdf", "zoltres/no_resources.pdf", "content/form_self.pdf",
                  "content/extgstate_font.pdf"});
    return docs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    const std::string &doc =
        (data[0] & 0x40) ? resource_documents()[(data[0] & 0x3f) % resource_documents().size()]
                         : documents()[data[0] % documents().size()];
    if (doc.empty())
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    fuzz::mem_file mem{reinterpret_cast<const uint8_t *>(doc.data()), doc.size()};
    kiv_pdc_try(core, [&] {
        fuzz::rux_owner rux{fuzz::open_pdf(core, mem, (data[0] & 0x80) ? "user" : nullptr)};
        zolt_scope zs(core, rux.rux);
        kiv_fnt_zolt_attach(zs.z);
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        size_t start = 0;
        for (int line = 0; line < 32 && start <= text.size(); ++line) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string path = text.substr(start, end - start);
            start = end + 1;
            kiv_pdc_try(core, [&] { kiv_rux_zolt_getnum(zs.z, "%s", path.c_str()); });
            kiv_pdc_try(core, [&] { kiv_rux_zolt_getstr(zs.z, "%s", path.c_str()); });
            const char *opts = line % 3 == 0   ? nullptr
                               : line % 3 == 1 ? "keepfilter"
                                               : "convert=unicode";
            kiv_pdc_try(core, [&] {
                int64_t len = 0;
                kiv_rux_zolt_getstream(zs.z, &len, opts, "%s", path.c_str());
            });
        }
    });
    return 0;
}
