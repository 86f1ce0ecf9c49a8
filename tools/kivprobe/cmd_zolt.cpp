// kivprobe zolt FILE PATH [PASSWORD]: one zolt path evaluated on a document, printed as
// "TYPE VALUE": the type name, then the number (%.10g) of a boolean or number, the UTF-8 text
// of a name or string, the entry count of an array or dictionary, and "N md5" (byte count and
// MD5 of the data) of a stream. A path with a prefix ("length:", "objectid:", "zoltid:",
// "type:") prints "number N". An encrypted document opened without its password is queried in
// minimum mode.
//
// kivprobe zoltlist FILE LIST KEY [PASSWORD]: every entry of a composite pseudo object ("fonts",
// "pages[0]/colorspaces") asked for one key, in one run: "length N", then one line per entry
// "I TYPE VALUE" as above, or "I error NNNN: message" (the next entry is asked all the same).
// The list "objects" gives the entries of the objects the cross-reference holds, not of every
// number its /Size claims.
#include "ft_zoltres.h"
#include "pc_core.h"
#include "pc_damage.h"
#include "pc_md5.h"
#include "pi_xref.h"
#include "pi_zolt.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct job {
    const char *file;
    const char *path;
    const char *password;
};

// The answer to path as "TYPE VALUE" (without the line end).
std::string answer(zolt_context *z, const char *path)
{
    char buf[64];
    for (const char *prefix : {"length:", "objectid:", "zoltid:", "type:"}) {
        if (strncmp(path, prefix, strlen(prefix)) == 0) {
            snprintf(buf, sizeof buf, "number %.10g", kiv_rux_zolt_getnum(z, "%s", path));
            return buf;
        }
    }
    const int type = static_cast<int>(kiv_rux_zolt_getnum(z, "type:%s", path));
    const std::string name = kiv_rux_zolt_type_name(type);
    switch (type) {
    case zolt_boolean:
    case zolt_number:
        snprintf(buf, sizeof buf, " %.10g", kiv_rux_zolt_getnum(z, "%s", path));
        return name + buf;
    case zolt_name:
    case zolt_string:
        return name + " " + kiv_rux_zolt_getstr(z, "%s", path);
    case zolt_array:
    case zolt_dict:
        snprintf(buf, sizeof buf, " %.10g", kiv_rux_zolt_getnum(z, "length:%s", path));
        return name + buf;
    case zolt_stream:
    case zolt_fstream: {
        int64_t len = 0;
        const char *data = kiv_rux_zolt_getstream(z, &len, nullptr, "%s", path);
        pdc_MD5_CTX md5;
        kiv_pdc_MD5_Init(&md5);
        if (data != nullptr)
            kiv_pdc_MD5_Update(&md5, reinterpret_cast<const unsigned char *>(data),
                               static_cast<size_t>(len));
        unsigned char digest[PDC_MD5_DIGEST_LENGTH];
        kiv_pdc_MD5_Final(digest, &md5);
        std::string out = name + " " + std::to_string(len) + " ";
        for (unsigned char b : digest) {
            snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
        }
        return out;
    }
    default:
        // nothing found: the plain question raises "does not exist"
        kiv_rux_zolt_getnum(z, "%s", path);
        return "null";
    }
}

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password, false);
    zolt_scope zs(core, r.rux);
    kiv_fnt_zolt_attach(zs.z);
    printf("%s\n", answer(zs.z, j->path).c_str());
    return probe::EXIT_OK;
}

struct list_job {
    const char *file;
    const char *list;
    const char *key;
    const char *password;
};

int list_body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<list_job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password, false);
    zolt_scope zs(core, r.rux);
    kiv_fnt_zolt_attach(zs.z);
    const double n = kiv_rux_zolt_getnum(zs.z, "length:%s", j->list);
    printf("length %.10g\n", n);
    // "objects" is as long as the table's /Size claims: its entries are those the table holds
    std::vector<int> entries;
    if (strcmp(j->list, "objects") == 0) {
        entries = kiv_rux_xref_held_numbers(r.rux);
    } else {
        for (int i = 0; i < n; ++i)
            entries.push_back(i);
    }
    for (int i : entries) {
        std::string line;
        const std::string path = std::string(j->list) + "[" + std::to_string(i) + "]/" + j->key;
        if (kiv_pdc_try(core, [&] { line = answer(zs.z, path.c_str()); })) {
            kiv_pdc_pass_no_damage(core);
            line = "error " + std::to_string(kiv_pdc_get_errnum(core)) + ": " +
                   kiv_pdc_get_errmsg(core);
        }
        printf("%d %s\n", i, line.c_str());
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

int run_list(const std::vector<std::string> &args)
{
    if (args.size() < 3 || args.size() > 4)
        return probe::usage_error("zoltlist", "FILE LIST KEY [PASSWORD]");
    list_job j{args[0].c_str(), args[1].c_str(), args[2].c_str(),
               args.size() == 4 ? args[3].c_str() : nullptr};
    return probe::run_with_core(list_body, &j);
}

probe::registrar reg_list({"zoltlist", "FILE LIST KEY [PASSWORD]", run_list});

} // namespace
