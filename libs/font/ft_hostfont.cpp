// Host fonts: name splitting, the lookup through fontconfig, reading and checking the file.
#include "ft_hostfont.h"

#include "ft_limits.h"
#include "pc_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The option parser (pulled in by the log) and the geometry unit both define pdc_polyline; only
// the log is used here.
#include "pc_logging.h"

const pdc_keylist fnt_fontstyle_keylist[] = {
    {"Bold", 1}, {"Italic", 2}, {"BoldItalic", 3}, {nullptr, 0}};

namespace
{

// Longest family name a lookup takes; longer names are cut as the host's name form cuts them.
constexpr size_t HOST_NAME_MAX_LEN = 255;

// The font formats a host font may have, told by the first bytes of its file.
struct host_format {
    const char *name;
    fnt_fonttype type;
    bool otf; // CFF outlines
};
constexpr host_format FORMAT_APPLE_TT{"Apple TrueType", fnt_TrueType, false};
constexpr host_format FORMAT_TT{"TrueType", fnt_TrueType, false};
constexpr host_format FORMAT_OT{"OpenType", fnt_TrueType, true};
constexpr host_format FORMAT_T1{"Type 1", fnt_Type1, false};

const host_format *format_of(const uint8_t *b, size_t n)
{
    if (n >= 4 && memcmp(b, "true", 4) == 0)
        return &FORMAT_APPLE_TT;
    // a collection's version must be 1.0 or 2.0
    if (n >= 8 && memcmp(b, "ttcf", 4) == 0 && b[4] == 0 && (b[5] == 1 || b[5] == 2) && b[6] == 0 &&
        b[7] == 0)
        return &FORMAT_TT;
    if (n >= 4 && memcmp(b, "\0\1\0\0", 4) == 0)
        return &FORMAT_TT;
    if (n >= 4 && memcmp(b, "OTTO", 4) == 0)
        return &FORMAT_OT;
    // Type 1: a PFB segment header, or the PFA comment line
    if (n >= 2 && b[0] == 0x80 && b[1] == 0x01)
        return &FORMAT_T1;
    if ((n >= 14 && memcmp(b, "%!PS-AdobeFont", 14) == 0) ||
        (n >= 11 && memcmp(b, "%!FontType1", 11) == 0))
        return &FORMAT_T1;
    return nullptr;
}

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads up to n bytes from the start of fd; the count read, -1 with errno on failure.
ssize_t read_full(int fd, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Opens a regular file for reading without blocking on a FIFO; -1 with errno on failure.
int open_regular(const std::string &file, off_t *size)
{
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = e;
        return -1;
    }
    *size = st.st_size;
    return fd;
}

int not_found(fnt_font *font, const char *name, int code, int required)
{
    kiv_pdc_logg_cond(font->core, 1, trc_font,
                      "\tHost font \"%s\" not found (system error code %d)\n", name, code);
    kiv_pdc_set_errmsg(font->core, 7002, nullptr, nullptr, nullptr, nullptr);
    return required ? 0 : -1;
}

int load_failed(fnt_font *font, const host_format &fmt, int code)
{
    kiv_pdc_set_errmsg(font->core, 7006, fmt.name, kiv_pdc_errprintf(font->core, "%d", code),
                       nullptr, nullptr);
    return 0;
}

// Family names compare as fontconfig compares them: ASCII case and blanks ignored.
bool same_family(const char *a, const char *b)
{
    for (;;) {
        while (*a == ' ')
            ++a;
        while (*b == ' ')
            ++b;
        if (*a == 0 || *b == 0)
            return *a == *b;
        char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (ca != cb)
            return false;
        ++a;
        ++b;
    }
}

// A family name fontconfig can be handed: well-formed UTF-8 without control characters.
bool usable_name(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        size_t more = 0;
        if (c >= 0x80) {
            if (c >= 0xC2 && c <= 0xDF)
                more = 1;
            else if ((c & 0xF0) == 0xE0)
                more = 2;
            else if (c >= 0xF0 && c <= 0xF4)
                more = 3;
            else
                return false;
        }
        if (i + more >= s.size() + (more == 0 ? 1 : 0))
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// fontconfig's view of the installed fonts, loaded once for the process and only read after
// that. It is a configuration of our own, not fontconfig's global one, so that it can be
// destroyed at exit (fontconfig keeps part of its global one for good).
FcConfig *host_config()
{
    struct owner {
        FcConfig *config = FcInitLoadConfigAndFonts();
        ~owner()
        {
            if (config != nullptr)
                FcConfigDestroy(config);
        }
    };
    static owner hosts;
    return hosts.config;
}

class fontconfig_hosts : public fnt_hostfont_service
{
  public:
    int find(pdc_core *, const std::string &family, int style,
             fnt_hostfont_face *face) const override
    {
        if (family.empty() || !usable_name(family))
            return FNT_HOST_NOFAMILY;
        FcConfig *config = host_config();
        if (config == nullptr)
            return FNT_HOST_NOSERVICE;
        struct pattern_del {
            void operator()(FcPattern *p) const { FcPatternDestroy(p); }
        };
        struct objset_del {
            void operator()(FcObjectSet *o) const { FcObjectSetDestroy(o); }
        };
        struct fontset_del {
            void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
        };
        std::unique_ptr<FcPattern, pattern_del> pat(FcPatternCreate());
        std::unique_ptr<FcObjectSet, objset_del> os(FcObjectSetBuild(
            FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FILE, FC_INDEX, FC_FONTFORMAT, nullptr));
        if (!pat || !os ||
            !FcPatternAddString(pat.get(), FC_FAMILY,
                                reinterpret_cast<const FcChar8 *>(family.c_str())))
            return FNT_HOST_NOSERVICE;
        std::unique_ptr<FcFontSet, fontset_del> set(FcFontList(config, pat.get(), os.get()));
        if (!set)
            return FNT_HOST_NOSERVICE;

        bool family_seen = false;
        const FcPattern *best = nullptr;
        long bestscore = LONG_MAX;
        std::string bestfile;
        for (int i = 0; i < set->nfont; ++i) {
            const FcPattern *p = set->fonts[i];
            bool named = false;
            FcChar8 *fam = nullptr;
            for (int k = 0; !named && FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch;
                 ++k)
                named = same_family(reinterpret_cast<const char *>(fam), family.c_str());
            FcChar8 *file = nullptr;
            if (!named || FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            family_seen = true;
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(p, FC_SLANT, 0, &slant);
            FcPatternGetInteger(p, FC_WIDTH, 0, &width);
            int has = (weight >= FC_WEIGHT_DEMIBOLD ? FNT_STYLE_BOLD : 0) |
                      (slant != FC_SLANT_ROMAN ? FNT_STYLE_ITALIC : 0);
            if (has != style)
                continue;
            FcChar8 *format = nullptr;
            bool type1 = FcPatternGetString(p, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                         strcmp(reinterpret_cast<const char *>(format), "Type 1") == 0;
            int wantweight = (style & FNT_STYLE_BOLD) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
            long score = 1000L * std::abs(weight - wantweight) + 10L * std::abs(width - 100) +
                         (slant == FC_SLANT_OBLIQUE ? 1 : 0) + (type1 ? 500000L : 0);
            // equal scores: the first file name in byte order, so the choice does not depend on
            // the order of fontconfig's caches
            std::string f = reinterpret_cast<const char *>(file);
            if (score < bestscore || (score == bestscore && f < bestfile)) {
                best = p;
                bestscore = score;
                bestfile = f;
            }
        }
        if (best == nullptr)
            return family_seen ? FNT_HOST_NOSTYLE : FNT_HOST_NOFAMILY;
        int index = 0;
        FcPatternGetInteger(best, FC_INDEX, 0, &index);
        face->file = bestfile;
        face->id = index;
        return 0;
    }
};

} // namespace

int kiv_fnt_split_hostfont_name(pdc_core *core, const char *name, std::string *family, int *style)
{
    *family = name;
    *style = 0;
    char **parts = nullptr;
    int n = kiv_pdc_split_stringlist(core, name, "-", 0, &parts);
    pdc_stringlist_guard guard{core, parts};
    if (n < 2)
        return n;
    family->clear();
    for (int i = 0; i < n; ++i) {
        char *part = kiv_pdc_str2trim(parts[i]);
        int code = kiv_pdc_get_keycode_ci(part, fnt_fontstyle_keylist);
        if (code != PDC_KEY_NOTFOUND) {
            kiv_pdc_logg_cond(core, 1, trc_font, "\tFont style: \"%s\"\n", part);
            *style |= code;
        } else {
            if (!family->empty())
                *family += ' ';
            *family += part;
        }
    }
    return n;
}

const fnt_hostfont_service &kiv_fnt_fontconfig_hosts()
{
    static const fontconfig_hosts hosts;
    return hosts;
}

int kiv_fnt_get_hostfont(fnt_font *font, const char *name, int required)
{
    return kiv_fnt_get_hostfont_ext(font, name, required, kiv_fnt_fontconfig_hosts());
}

int kiv_fnt_get_hostfont_ext(fnt_font *font, const char *name, int required,
                             const fnt_hostfont_service &host)
{
    pdc_core *core = font->core;
    kiv_pdc_logg_cond(core, 1, trc_font, "\tSearching for host font \"%s\":\n", name);

    std::string family = std::string(name).substr(0, HOST_NAME_MAX_LEN);
    int style = 0;
    fnt_hostfont_face face;
    int status = host.find(core, family, 0, &face);
    if (status != 0) {
        std::string rebuilt;
        if (kiv_fnt_split_hostfont_name(core, name, &rebuilt, &style) >= 2) {
            family = rebuilt.substr(0, HOST_NAME_MAX_LEN);
            status = host.find(core, family, style, &face);
        }
    }
    kiv_pdc_logg_cond(core, 1, trc_font, "\tFont family name: \"%s\"\n", family.c_str());
    if (status != 0)
        return not_found(font, name, status, required);

    // The format is told by the file's first bytes; a file that cannot be opened has none.
    off_t size = 0;
    int fd = open_regular(face.file, &size);
    if (fd < 0)
        return not_found(font, name, errno, required);
    fd_closer closer{fd};
    uint8_t head[16] = {};
    ssize_t headlen = read_full(fd, head, sizeof head);
    if (headlen < 0)
        return not_found(font, name, errno, required);
    const host_format *fmt = format_of(head, static_cast<size_t>(headlen));
    if (fmt == nullptr) {
        char code[5];
        for (int i = 0; i < 4; ++i)
            code[i] =
                i < headlen && head[i] >= 0x20 && head[i] < 0x7F ? static_cast<char>(head[i]) : '.';
        code[4] = 0;
        kiv_pdc_logg_cond(core, 1, trc_font, "\tFont format \"%s\" not supported\n", code);
        kiv_pdc_set_errmsg(core, 7004, code, nullptr, nullptr, nullptr);
        return 0;
    }
    kiv_pdc_logg_cond(core, 1, trc_font, "\tFont format: \"%s\"\n", fmt->name);

    font->metrics.type = fmt->type;
    font->hostfontid = face.id;
    font->hoststyle = style;
    kiv_pdc_logg_cond(core, 1, trc_font,
                      "\t%s font with ID %d detected\n\tSearching for font on disk\n", fmt->name,
                      face.id);

    if (size <= 0)
        return load_failed(font, *fmt, 0);
    if (size > fnt_limit::hostfont_file_bytes) {
        kiv_pdc_logg_cond(
            core, 1, trc_font, "\tHost font file \"%s\" larger than the limit of %lld bytes\n",
            face.file.c_str(), static_cast<long long>(fnt_limit::hostfont_file_bytes));
        return load_failed(font, *fmt, EFBIG);
    }
    auto *data = static_cast<uint8_t *>(
        kiv_pdc_malloc(core, static_cast<long>(size), "fnt_get_mac_hostfont"));
    ssize_t got = lseek(fd, 0, SEEK_SET) == 0 ? read_full(fd, data, static_cast<size_t>(size)) : -1;
    if (got != static_cast<ssize_t>(size)) {
        int code = got < 0 ? errno : EIO; // a file that shrank while it was read
        kiv_pdc_free(core, data);
        return load_failed(font, *fmt, code);
    }
    if (fmt->type == fnt_Type1) {
        if (font->hostdata != nullptr)
            kiv_pdc_free(core, font->hostdata);
        font->hostdata = data;
        font->hostdatalen = static_cast<int>(size);
    } else {
        kiv_fnt_cleanup_fontimg(font);
        font->image = data;
        font->imagelen = static_cast<int>(size);
        font->allocmask |= FNT_OWN_IMAGE;
    }
    font->ishostfont = 1;
    if (font->hostfamily != nullptr)
        kiv_pdc_free(core, font->hostfamily);
    font->hostfamily = kiv_pdc_strdup2(core, family.data(), family.size());
    kiv_pdc_logg_cond(core, 1, trc_font, "\tHost font \"%s\" found\n", name);

    if (fmt->type == fnt_Type1)
        return 1;
    if (font->imagelen <= 44)
        return required ? 0 : -1;
    // The signature was checked above with the format; the table-count check of the sfnt
    // signature test and the reading of the directory follow when the font program is parsed.
    font->filetype = fmt->otf ? "OTF" : "TTF";
    return 1;
}
