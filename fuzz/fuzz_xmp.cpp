// XMP text into a new packet, then the lookups the PDF reader makes: every outcome is a packet
// or a raised error.
#include "kiv_version.h"
#include "pc_core.h"
#include "pc_xmp.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pdc_core *core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                                      KIV_MAJOR_VERSION, KIV_FULL_VERSION);
    if (core == nullptr)
        return 0;
    pdc_xmp_packet *packet = nullptr;
    kiv_pdc_try(core, [&] {
        packet = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
        kiv_pdc_xmp_add_xml_to_packet(packet, 0x20002, reinterpret_cast<const char *>(data), size,
                                      nullptr);
        kiv_pdc_xmp_get_entry_value(packet, "part", "pdfaid");
        kiv_pdc_xmp_get_entry_value(packet, "CreationDate", "xmp");
        kiv_pdc_xmp_get_uniq_node_value(packet, nullptr, "part",
                                        "http://www.aiim.org/pdfua/ns/id/");
    });
    kiv_pdc_xmp_delete_packet(packet);
    kiv_pdc_delete_core(core);
    return 0;
}
