// A core with the font messages registered, a CMap stack and the build's resource file, whose
// search path lists the folders of the predefined CMaps.
#ifndef KIV_TEST_CID_FIXTURE_H
#define KIV_TEST_CID_FIXTURE_H

#include "../../pdcore/tests/core_fixture.h"
#include "ft_cid.h"
#include "pc_resource.h"

#include <string>
#include <vector>

namespace kivtest
{

// The CMap rows of the font message table, registered until the font record unit provides
// kiv_fnt_register_errtab.
inline const pdc_error_info cmap_test_errors[] = {
    {3, 7102, "CMap '$1' at offset $2: Operator '$3' not expected", nullptr},
    {3, 7103, "CMap '$1' at offset $2: Operator '$3' not found", nullptr},
    {2, 7104, "CMap '$1' at offset $2: Illegal syntax", nullptr},
    {3, 7105, "Illegal code sequence '$1' at text position $2 for CMap '$3'", nullptr},
    {1, 7106, "Predefined CMap '$1' unknown", nullptr},
    {2, 7107, "ToUnicode CMap '$1': Illegal Unicode sequence (> $2 Unicodes)", nullptr},
    {3, 7108, "ToUnicode CMap '$1': Illegal CIDs ($2 > $3)", nullptr},
};

class CidTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        kiv_pdc_register_errtab(core, 5, cmap_test_errors,
                                sizeof cmap_test_errors / sizeof cmap_test_errors[0]);
        kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
        stack = kiv_fnt_new_cmapstack(core);
    }
    void TearDown() override
    {
        kiv_fnt_delete_cmapstack(stack);
        CoreTest::TearDown();
    }

    static std::vector<uint8_t> hex(const std::string &h)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
        return out;
    }

    // Values of a code or CID as uppercase hex words separated by blanks.
    std::string unicodes(const fnt_cmap *cmap, int code)
    {
        uint16_t out[PDC_MAX_UVLIST];
        int n = kiv_fnt_get_cmap_unicodelist(core, cmap, code, out);
        std::string s;
        for (int i = 0; i < n; ++i) {
            char buf[8];
            snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", out[i]);
            s += buf;
        }
        return s;
    }

    fnt_cmapstack *stack = nullptr;
};

} // namespace kivtest

#endif
