// Shared helpers of the fuzz targets: a core made as the engine makes it, and a PDF held in
// memory behind the reader's callback procedures.
#ifndef KIV_FUZZ_COMMON_H
#define KIV_FUZZ_COMMON_H

#include "kiv_version.h"
#include "pc_core.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fuzz
{

inline pdc_core *new_core()
{
    return kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                            KIV_MAJOR_VERSION, KIV_FULL_VERSION);
}

// Owns a core for one input; the core is deleted however the input ends.
struct core_owner {
    pdc_core *core = new_core();
    ~core_owner()
    {
        if (core != nullptr)
            kiv_pdc_delete_core(core);
    }
};

// Bytes in memory read through the reader's procedures.
struct mem_file {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    static size_t read(void *h, void *buf, size_t count)
    {
        auto *m = static_cast<mem_file *>(h);
        size_t n = std::min(count, m->size - std::min(m->pos, m->size));
        if (n > 0)
            memcpy(buf, m->data + m->pos, n);
        m->pos += n;
        return n;
    }
    static int seek(void *h, int64_t off)
    {
        auto *m = static_cast<mem_file *>(h);
        if (off < 0 || static_cast<uint64_t>(off) > m->size)
            return -1;
        m->pos = static_cast<size_t>(off);
        return 0;
    }
};

} // namespace fuzz

#endif
