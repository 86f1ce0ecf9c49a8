// The pixel work of the image engine on arbitrary data: indexed expansion, colour maps and the
// assembly of tiles, their sizes and counts taken from the first bytes. Checks that outputs
// have the sizes promised and that nothing reads past the data (the sanitizers watch).
#include "kiv_img_int.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    static const int bpcs[] = {1, 2, 4, 8, 16, 3, 0};
    const int bpc = bpcs[data[0] % 7];
    const int width = data[1] % 64 + (data[0] & 0x80 ? 0 : 1) - 1;
    const int height = data[2] % 32;
    const int comps = data[3] % 5;
    const int hival = static_cast<int>(data[4]) * ((data[5] & 1) ? 300 : 1) - 2;
    std::span<const uint8_t> rest(data + 8, size - 8);
    const size_t split = std::min<size_t>(data[6] * 3u, rest.size());
    std::span<const uint8_t> palette = rest.first(split), samples = rest.subspan(split);
    std::vector<uint8_t> e =
        kiv_img_expand_indexed(samples, bpc, width, height, comps, hival, palette);
    if (!e.empty() && e.size() != static_cast<size_t>(width) * height * comps)
        abort();
    static const char *const names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK",
                                        "Separation", "CalRGB",    "Lab"};
    kiv_img_colormap m =
        kiv_img_make_colormap(names[data[7] % 6], hival, palette, (data[7] & 8) != 0);
    if (!m.r.empty() && (m.r.size() != m.g.size() || (m.r.size() != 256 && m.r.size() != 65536)))
        abort();
    // tiles cut from the samples
    const int count = data[5] % 7 + 1;
    const int columns = data[7] % 4;
    std::vector<kiv_img_fragment> frags;
    size_t at = 0;
    for (int k = 0; k < count; ++k) {
        const size_t len = std::min<size_t>(samples.size() - at, (samples.size() / count) + k);
        frags.push_back({samples.subspan(at, len), (width + k) % 40, (height + 3 * k) % 20});
        at += len;
    }
    const int bits = bpc * (comps == 0 ? 1 : comps);
    std::vector<uint8_t> a = kiv_img_assemble(frags, columns, bits);
    (void)a;
    return 0;
}
