// A core with the font messages registered, a CMap stack and the build's resource file, whose
// search path lists the folders of the predefined CMaps.
#ifndef KIV_TEST_CID_FIXTURE_H
#define KIV_TEST_CID_FIXTURE_H

#include "../../pdcore/tests/core_fixture.h"
#include "ft_cid.h"
#include "ft_font.h"
#include "pc_resource.h"

#include <string>
#include <vector>

namespace kivtest
{

class CidTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        kiv_fnt_register_errtab(core);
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
