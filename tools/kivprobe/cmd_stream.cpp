// kivprobe stream FILE OBJNUM [--raw]: the data of one stream object on standard output, decoded
// through its filter chain, or with --raw as stored in the file.
#include "pc_core.h"
#include "pi_istream.h"
#include "pi_source.h"
#include "pi_utils.h"
#include "pi_xref.h"
#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct job {
    const char *file;
    int objnum;
    bool raw;
};

size_t file_read(void *handle, void *buf, size_t count)
{
    return fread(buf, 1, count, static_cast<FILE *>(handle));
}

int file_seek(void *handle, int64_t offset)
{
    return fseeko(static_cast<FILE *>(handle), static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

void file_close(void *handle) { fclose(static_cast<FILE *>(handle)); }

// The name of filter number index of the stream dictionary the source stands on.
std::string filter_name(rux_context *rux, int index)
{
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    std::string name = "?";
    if (kiv_rux_src_search_dict(rux, "Filter")) {
        if (kiv_rux_src_ctok(rux) == rux_tok_name)
            name = kiv_rux_src_sval(rux);
        else if (kiv_rux_src_ctok(rux) == rux_tok_arr_open && kiv_rux_src_search_arr(rux, index) &&
                 kiv_rux_src_ctok(rux) == rux_tok_name)
            name = kiv_rux_src_sval(rux);
    }
    kiv_rux_src_set_loc(rux, &dict);
    return name;
}

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    FILE *fp = fopen(j->file, "rb");
    if (fp == nullptr) {
        kiv_pdc_error(core, 1010, "PDF ", j->file, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    fseeko(fp, 0, SEEK_END);
    int64_t size = ftello(fp);
    fseeko(fp, 0, SEEK_SET);
    struct owner {
        rux_context *rux;
        ~owner() { kiv_rux_delete(rux); }
    } o{kiv_rux_new(core)};
    rux_context *rux = o.rux;
    kiv_rux_src_make_callback(rux, fp, size, file_read, file_seek, file_close, nullptr,
                              rux_repair_auto);

    // only a stream object qualifies: a dictionary followed by "stream"
    kiv_rux_src_goto_obj(rux, j->objnum);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    rux_src_skip_here(rux);
    if (kiv_rux_src_ctok(rux) != rux_tok_stream)
        rux_fail_tokexp(rux, rux_tok_stream);
    kiv_rux_src_set_loc(rux, &dict);

    rux_istream *is;
    if (j->raw) {
        is = kiv_rux_istr_native(rux);
    } else {
        kiv_pdc_init_errnum(core);
        is = kiv_rux_istr_open(rux, 0);
        if (is == nullptr) {
            if (kiv_pdc_get_errnum(core) == 4310) {
                kiv_pdc_rethrow(core);
            }
            kiv_rux_src_set_loc(rux, &dict);
            rux_filterinfo fi;
            kiv_rux_istr_filterinfo(rux, &fi);
            std::string name = filter_name(rux, fi.main < 0 ? 0 : fi.main);
            rux_fail(rux, 4306, name.c_str());
        }
    }
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } c{is};
    static char buf[65536];
    for (;;) {
        int n = kiv_rux_istr_read(is, buf, sizeof buf);
        if (n <= 0)
            break;
        fwrite(buf, 1, static_cast<size_t>(n), stdout);
    }
    fflush(stdout);
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    const char *usage = "FILE OBJNUM [--raw]";
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--raw"))
        return probe::usage_error("stream", usage);
    char *end = nullptr;
    long num = strtol(args[1].c_str(), &end, 10);
    if (end == args[1].c_str() || *end != 0 || num < 0 || num > 0x7FFFFFFF)
        return probe::usage_error("stream", usage);
    job j{args[0].c_str(), static_cast<int>(num), args.size() == 3};
    pdc_core *core = probe::new_core();
    if (core == nullptr) {
        printf("error 1000: Out of memory in function pdc_new_core\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int rc = probe::run_engine(core, body, &j);
    kiv_pdc_delete_core(core);
    return rc;
}

probe::registrar reg({"stream", "FILE OBJNUM [--raw]", run});

} // namespace
