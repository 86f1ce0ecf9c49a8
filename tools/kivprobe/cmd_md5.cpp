// kivprobe md5 FILE: the file's MD5 digest as 32 lower-case hex digits, computed with the
// engine's digest over fixed-size chunks.
#include "pc_core.h"
#include "pc_md5.h"
#include "probe.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace
{

// Deleter for the unique_ptr in digest_file, so each return there closes the file. unique_ptr does
// not call it for a null pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(FILE *fp) const { fclose(fp); }
};

// Serves failed opens and failed reads alike. An errno without a case of its own goes out as 1011
// with its decimal value as a further argument.
void raise_open_error(pdc_core *core, const char *path, int err)
{
    switch (err) {
    case ENOENT:
        kiv_pdc_error(core, 1016, "", path, nullptr, nullptr);
        break;
    case EACCES:
        kiv_pdc_error(core, 1020, "", path, nullptr, nullptr);
        break;
    case EISDIR:
        kiv_pdc_error(core, 1028, "", path, nullptr, nullptr);
        break;
    default:
        kiv_pdc_error(core, 1011, "", path, kiv_pdc_errprintf(core, "%d", err), nullptr);
        break;
    }
}

int digest_file(pdc_core *core, void *ctx)
{
    const char *path = static_cast<const char *>(ctx);
    std::unique_ptr<FILE, file_closer> fp(fopen(path, "rb"));
    if (!fp) {
        // errno is handed over at once, before another library call can change it.
        raise_open_error(core, path, errno);
        return probe::EXIT_ENGINE_ERROR;
    }

    pdc_MD5_CTX md5;
    kiv_pdc_MD5_Init(&md5);
    // Static keeps the 64 KiB off the stack, at the price that digest_file is not reentrant.
    static unsigned char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, fp.get())) > 0)
        kiv_pdc_MD5_Update(&md5, chunk, got);
    // fread returns 0 at the end of the file and on an error alike; without this check a read that
    // broke off would print the digest of a part. On Linux a directory opens for reading and fails
    // only here.
    if (ferror(fp.get())) {
        raise_open_error(core, path, errno);
        return probe::EXIT_ENGINE_ERROR;
    }

    unsigned char digest[PDC_MD5_DIGEST_LENGTH];
    kiv_pdc_MD5_Final(digest, &md5);
    for (unsigned char b : digest)
        printf("%02x", b);
    printf("\n");
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("md5", "FILE");
    return probe::run_with_core(digest_file, const_cast<char *>(args[0].c_str()));
}

probe::registrar reg({"md5", "FILE", run});

} // namespace
