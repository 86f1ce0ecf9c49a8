#include "probe_pdf.h"

#include "pc_core.h"

#include <cmath>
#include <cstdio>

namespace probe
{

std::string num(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? std::string("0") : s;
}

namespace
{
size_t file_read(void *handle, void *buf, size_t count)
{
    return fread(buf, 1, count, static_cast<FILE *>(handle));
}
int file_seek(void *handle, int64_t offset)
{
    return fseeko(static_cast<FILE *>(handle), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}
void file_close(void *handle) { fclose(static_cast<FILE *>(handle)); }
} // namespace

pdf_reader::pdf_reader(pdc_core *c, const char *file, const char *password) : core(c)
{
    FILE *fp = fopen(file, "rb");
    if (fp == nullptr) {
        kiv_pdc_error(core, 1010, "PDF ", file, nullptr, nullptr);
        return;
    }
    fseeko(fp, 0, SEEK_END);
    int64_t size = ftello(fp);
    fseeko(fp, 0, SEEK_SET);
    rux = kiv_rux_new(core);
    try {
        kiv_rux_src_make_callback(rux, fp, size, file_read, file_seek, file_close, password,
                                  rux_repair_auto);
    } catch (...) {
        kiv_rux_delete(rux);
        rux = nullptr;
        throw;
    }
}

pdf_reader::~pdf_reader() { kiv_rux_delete(rux); }

} // namespace probe
