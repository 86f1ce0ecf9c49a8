// Inflate contexts for the Flate decoder: the source keeps one for reuse.
#include "pi_zpool.h"

#include "pi_source_impl.h"

// ---- inflate contexts --------------------------------------------------------------------------

namespace
{

// zlib must never see an exception: a failed allocation is caught here and reported as null.
voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
    auto *core = static_cast<pdc_core *>(opaque);
    uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes == 0 || bytes > static_cast<uint64_t>(INT32_MAX))
        return nullptr;
    void *mem = nullptr;
    kiv_pdc_try(core, [&] { mem = kiv_pdc_malloc(core, static_cast<long>(bytes), "zlib"); });
    return mem;
}

void zlib_free(voidpf opaque, voidpf mem) { kiv_pdc_free(static_cast<pdc_core *>(opaque), mem); }

} // namespace

void rux_zpool_init(rux_context *rux, z_stream *z)
{
    *z = z_stream{};
    z->zalloc = zlib_alloc;
    z->zfree = zlib_free;
    z->opaque = rux->core;
    int rc = inflateInit(z);
    if (rc == Z_MEM_ERROR) // the allocator failed: that is the error to report
        kiv_pdc_error(rux->core, 1000, "inflateInit", nullptr, nullptr, nullptr);
    else if (rc != Z_OK)
        kiv_rux_error(rux, 4204, zError(rc), "inflateInit");
}

z_stream_s *kiv_rux_src_get_zs(rux_context *rux, z_stream_s *z)
{
    rux_source *s = rux->src;
    if (s->zs_init && !s->zs_inuse) {
        s->zs_inuse = true;
        return &s->zs;
    }
    rux_zpool_init(rux, z);
    return z;
}

// Never raises: it runs on clean-up paths. A context that cannot be reset is ended and made anew.
// The reset gives back the zlib header check that a stage decoding bare deflate data turned off.
void kiv_rux_src_end_zs(rux_context *rux, z_stream_s *z)
{
    rux_source *s = rux->src;
    if (z == &s->zs) {
        s->zs.next_in = nullptr;
        s->zs.avail_in = 0;
        if (inflateReset2(&s->zs, MAX_WBITS) != Z_OK) {
            inflateEnd(&s->zs);
            s->zs_init = false;
        }
        s->zs_inuse = false;
        return;
    }
    inflateEnd(z);
}
