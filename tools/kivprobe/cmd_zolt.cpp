// kivprobe zolt FILE PATH [PASSWORD]: one zolt path evaluated on a document, printed as
// "TYPE VALUE": the type name, then the number (%.10g) of a boolean or number, the UTF-8 text
// of a name or string, the entry count of an array or dictionary, and "N md5" (byte count and
// MD5 of the data) of a stream. A path with a prefix ("length:", "objectid:", "zoltid:",
// "type:") prints "number N". An encrypted document opened without its password is queried in
// minimum mode.
#include "pc_core.h"
#include "ft_zoltres.h"
#include "pc_md5.h"
#include "pi_zolt.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

struct job {
    const char *file;
    const char *path;
    const char *password;
};

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password, false);
    zolt_scope zs(core, r.rux);
    zolt_context *z = zs.z;
    kiv_fnt_zolt_attach(z);
    for (const char *prefix : {"length:", "objectid:", "zoltid:", "type:"}) {
        if (strncmp(j->path, prefix, strlen(prefix)) == 0) {
            printf("number %.10g\n", kiv_rux_zolt_getnum(z, "%s", j->path));
            return probe::EXIT_OK;
        }
    }
    const int type = static_cast<int>(kiv_rux_zolt_getnum(z, "type:%s", j->path));
    const char *name = kiv_rux_zolt_type_name(type);
    switch (type) {
    case zolt_boolean:
    case zolt_number:
        printf("%s %.10g\n", name, kiv_rux_zolt_getnum(z, "%s", j->path));
        break;
    case zolt_name:
    case zolt_string:
        printf("%s %s\n", name, kiv_rux_zolt_getstr(z, "%s", j->path));
        break;
    case zolt_array:
    case zolt_dict:
        printf("%s %.10g\n", name, kiv_rux_zolt_getnum(z, "length:%s", j->path));
        break;
    case zolt_stream:
    case zolt_fstream: {
        int64_t len = 0;
        const char *data = kiv_rux_zolt_getstream(z, &len, nullptr, "%s", j->path);
        pdc_MD5_CTX md5;
        kiv_pdc_MD5_Init(&md5);
        if (data != nullptr)
            kiv_pdc_MD5_Update(&md5, reinterpret_cast<const unsigned char *>(data),
                               static_cast<size_t>(len));
        unsigned char digest[PDC_MD5_DIGEST_LENGTH];
        kiv_pdc_MD5_Final(digest, &md5);
        printf("%s %lld ", name, static_cast<long long>(len));
        for (unsigned char b : digest)
            printf("%02x", b);
        printf("\n");
        break;
    }
    default:
        // nothing found: the plain question raises "does not exist"
        kiv_rux_zolt_getnum(z, "%s", j->path);
        printf("null\n");
        break;
    }
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() < 2 || args.size() > 3)
        return probe::usage_error("zolt", "FILE PATH [PASSWORD]");
    job j{args[0].c_str(), args[1].c_str(), args.size() == 3 ? args[2].c_str() : nullptr};
    return probe::run_with_core(body, &j);
}

probe::registrar reg({"zolt", "FILE PATH [PASSWORD]", run});

} // namespace
