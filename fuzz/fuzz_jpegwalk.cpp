// The JPEG marker walker over arbitrary data: the first byte chooses the walk's options, a
// second byte the length of an ICC profile and an XMP packet taken from the data's tail. Every
// outcome is a refusal or an output no larger than its input and insertions.
#include "kiv_img_jpeg.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    kiv_jpeg_walk_in in;
    const uint8_t f = data[0];
    in.keep_app = (f & 1) != 0;
    in.cmyk4 = (f & 2) != 0;
    in.icc4 = (f & 4) != 0;
    in.inverted = (f & 8) != 0;
    std::span<const uint8_t> rest(data + 2, size - 2);
    const size_t extra = std::min<size_t>(data[1], rest.size());
    if ((f & 16) != 0)
        in.icc = rest.last(extra);
    if ((f & 32) != 0)
        in.xmp = rest.last(extra);
    kiv_jpeg_walk_out out;
    if (!kiv_jpeg_walk(rest, in, out)) {
        if (!out.data.empty())
            abort();
        return 0;
    }
    // ICC chunks and the XMP segment each add their headers once per insertion
    const size_t bound = rest.size() + in.icc.size() + in.xmp.size() + 16 + 18 + 64;
    if (out.data.size() > bound)
        abort();
    return 0;
}
