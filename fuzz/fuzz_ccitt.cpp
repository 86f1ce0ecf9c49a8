// The CCITT fax decoder on arbitrary data and parameters. The first six bytes choose the
// parameters and the size of the pieces the data arrives in; every image must give exactly its
// row count, then nothing.
#include "fuzz_common.h"
#include "pi_ccitt.h"

#include <cstdlib>
#include <vector>

namespace
{

struct pieces {
    const uint8_t *data;
    size_t size;
    size_t piece;
    size_t pos = 0;

    static int fill(void *arg, unsigned char *area, int room)
    {
        auto *p = static_cast<pieces *>(arg);
        size_t n = std::min({static_cast<size_t>(room), p->piece, p->size - p->pos});
        if (n > 0)
            memcpy(area, p->data + p->pos, n);
        p->pos += n;
        return static_cast<int>(n);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6 || size > 65536)
        return 0;
    pdc_fax_params p;
    kiv_pdc_fax_filter_defaults(&p);
    p.K = (data[0] & 3) == 0 ? 0 : (data[0] & 3) == 1 ? -1 : 1 + (data[0] >> 4);
    p.EncodedByteAlign = (data[0] >> 2) & 1;
    p.BlackIs1 = (data[0] >> 3) & 1;
    p.Columns = 1 + ((data[1] << 8 | data[2]) & 0x1FFF);
    p.Rows = data[3] & 0x3F;
    int height = 1 + (data[4] & 0x3F);
    pieces in{data + 6, size - 6, static_cast<size_t>(1 + data[5] % 64)};
    if (data[5] >= 128)
        in.piece = 512;

    fuzz::core_owner owner;
    if (owner.core == nullptr)
        return 0;
    pdc_fax *fax = nullptr;
    int rows = 0;
    int failed = kiv_pdc_try(owner.core, [&] {
        fax = kiv_pdc_fax_new(owner.core);
        kiv_pdc_fax_init(fax, &p, height, pieces::fill, &in);
        std::vector<unsigned char> row(static_cast<size_t>(kiv_pdc_fax_rowbytes(fax)));
        while (kiv_pdc_fax_decode_row(fax, row.data(), static_cast<int>(row.size())) == 1)
            ++rows;
    });
    kiv_pdc_fax_delete(fax);
    if (failed || rows != (p.Rows != 0 ? p.Rows : height))
        abort(); // damaged data never raises and always gives the whole image
    return 0;
}
