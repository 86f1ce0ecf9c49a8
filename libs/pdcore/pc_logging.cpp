// Logging by class and level to a file, standard output or standard error.
#include "pc_logging.h"

#include "pc_ctype.h"
#include "pc_file.h"
#include "pc_format.h"
#include "pc_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Filters messages by class and level and writes them to a file or standard stream. The state
// hangs off the core and is created by the first call that sets options; until then the enabled
// tests answer no. API entry reads an environment variable for options once, and the option call
// then picks levels and target and may write a header. Text ends up in one output routine, which
// opens the stream when needed, formats, flushes and in flush mode closes again. The class table
// serves both ways, from name to index for options and from index to name for the header.
const pdc_keylist pdf_protoclass_keylist[] = {{"api", trc_api},
                                              {"encoding", trc_encoding},
                                              {"digsig", trc_digsig},
                                              {"document", trc_document},
                                              {"filesearch", trc_filesearch},
                                              {"font", trc_font},
                                              {"image", trc_image},
                                              {"memory", trc_memory},
                                              {"mt", trc_mt},
                                              {"optlist", trc_optlist},
                                              {"other", trc_other},
                                              {"output", trc_output},
                                              {"zolt", trc_zolt},
                                              {"rux", trc_rux},
                                              {"pdpage", trc_pdpage},
                                              {"vobe", trc_vobe},
                                              {"nirt", trc_nirt},
                                              {"resource", trc_resource},
                                              {"shadow", trc_shadow},
                                              {"string", trc_string},
                                              {"table", trc_table},
                                              {"tagging", trc_tagging},
                                              {"text", trc_text},
                                              {"textflow", trc_textflow},
                                              {"user", trc_user},
                                              {"vecgra", trc_vecgra},
                                              {"warning", trc_warning},
                                              {"wordfinder", trc_wordfinder},
                                              {"xmp", trc_xmp},
                                              {"zones", trc_zones},
                                              {nullptr, 0}};

namespace
{

// Columns before the closing bracket. Separator lines match: a bracket, 78 dashes and a bracket
// also make 80.
constexpr int HEADER_WIDTH = 79;

#if defined(__APPLE__)
constexpr const char *PLATFORM = "Mac OS X";
#elif defined(__linux__)
constexpr const char *PLATFORM = "Linux";
#else
constexpr const char *PLATFORM = "Unix";
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char *BYTEORDER = "be";
constexpr const char *BYTEORDER_LONG = "big-endian";
#else
constexpr const char *BYTEORDER = "le";
constexpr const char *BYTEORDER_LONG = "little-endian";
#endif

} // namespace

// The null name ends the table. The values of "classes" arrive as a flat string list, which
// apply_classes reads as alternating class names and levels.
const pdc_option_def pdc_logg_options[] = {
    {"header", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"enable", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"disable", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"flush", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"remove", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"filename", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"restore", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"save", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"stringformat", pdc_keywordlist, 0, 1, 1, 0, 0, pdc_strform_keylist},
    {"stringlimit", pdc_integerlist, 0, 1, 1, 0, 2147483647.0, nullptr},
    {"classes", pdc_stringlist, PDC_OPT_ODDNUM | PDC_OPT_EQUALSIGN, 1, 60, 1, 64, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

struct pdc_logg {
    // Master switch. It is also cleared for the time a line is being formatted.
    int enabled;
    char *file_name;
    // 0 when the name did not come from the environment, -1 when it did but the log has not been
    // started yet, 1 afterwards. Any nonzero value makes the "filename" option ineffective.
    int name_from_env;
    int header;
    // Nonzero closes the log after each output call and reopens it for the next one. The stream is
    // flushed in either mode.
    int flush;
    FILE *stream;       // the open log
    pdc_file *out_file; // the formatter's target, over stream
    int string_format;
    int string_limit;
    // Row of levels in use, from 0 to PDC_LOGG_SETS - 1; "save" moves it up and "restore" down.
    int level_index;
    // A message passes when the level of its class is at least the level it asks for; 0 keeps a
    // class out of the header's list.
    signed char levels[PDC_LOGG_SETS][trc_numclasses];
    // Set while the levels look like a plain call trace; it only adds extra lines to the header.
    int api_trace;
};

namespace
{

// The comparison is case-sensitive. These two names bypass file opening, file name lookup and
// deletion.
bool is_std_name(const char *name)
{
    return name != nullptr && (strcmp(name, "stdout") == 0 || strcmp(name, "stderr") == 0);
}

// Guards the process-wide streams, which other code may still use, from being closed with the log.
bool is_std_stream(const FILE *fp) { return fp == stdout || fp == stderr; }

// Name of an environment variable: the product name in capitals plus a suffix.
std::string env_name(pdc_core *core, const char *suffix)
{
    // Without a product name the suffix stands alone. Only ASCII letters change, independent of
    // the locale: "abc" with "LOGFILE" gives "ABCLOGFILE".
    std::string n = core->product_name != nullptr ? core->product_name : "";
    for (char &c : n)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return n + suffix;
}

// The log file is created without following a link, readable by its owner only; an existing
// file is appended to. O_NONBLOCK keeps a FIFO without reader from blocking the open.
void open_log(pdc_core *core, pdc_logg *lg, bool raise)
{
    // An open log is kept, so this can be called before each line at little cost.
    if (lg->stream != nullptr)
        return;
    if (is_std_name(lg->file_name)) {
        lg->stream = strcmp(lg->file_name, "stdout") == 0 ? stdout : stderr;
        kiv_pdc_set_aux_diskfile(lg->out_file, lg->stream, PDC_FILE_APPEND);
        return;
    }
    int fd = open(lg->file_name,
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    FILE *fp = nullptr;
    if (fd >= 0) {
        // The non-blocking mode was wanted for the open alone; left on, later writes to a full
        // pipe would fail instead of waiting.
        int fl = fcntl(fd, F_GETFL);
        if (fl != -1)
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        // On success the stream owns the descriptor and fclose releases both. On failure the
        // descriptor is still ours and has to be closed here.
        fp = fdopen(fd, "ab");
        if (fp == nullptr)
            close(fd);
    }
    if (fp == nullptr) {
        // Logging goes off before the error is raised, so reporting the failure does not try to
        // log into the same file.
        lg->enabled = 0;
        if (raise)
            kiv_pdc_error(core, 1012, "log ", lg->file_name, nullptr, nullptr);
        return;
    }
    lg->stream = fp;
    kiv_pdc_set_aux_diskfile(lg->out_file, fp, PDC_FILE_APPEND | PDC_FILE_BINARY);
}

void close_log(pdc_logg *lg)
{
    // Standard streams are only forgotten. Clearing the pointer is what lets open_log open the
    // file again later.
    if (lg->stream != nullptr && !is_std_stream(lg->stream))
        fclose(lg->stream);
    lg->stream = nullptr;
}

// Does not test the enabled switch: callers either have tested it or, as with the date line for a
// file being left, write regardless.
void output(pdc_core *core, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_logg_output(core, fmt, ap);
    va_end(ap);
}

// The text is passed as an argument and never as the format, so percent signs in it are printed as
// they are.
void write_text(pdc_core *core, const std::string &s) { output(core, "%s", s.c_str()); }

void write_separator(pdc_core *core) { write_text(core, "[" + std::string(78, '-') + "]\n"); }

// One header line with its closing bracket in column 80. The text is written as text.
void write_header_line(pdc_core *core, const std::string &text)
{
    // A text of 70 characters gets 9 blanks. Longer text is not cut: from 78 characters on it gets
    // one blank, and beyond 78 the bracket moves past column 80.
    int pad = HEADER_WIDTH - static_cast<int>(text.size());
    if (pad < 1)
        pad = 1;
    output(core, "%s%*s]\n", text.c_str(), pad, "");
}

std::string format_text(pdc_core *core, const char *fmt, ...)
{
    // Longer results are cut to 511 characters and the terminator.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_vxprintf(core, 0, pdc_fmt_truncate, buf, sizeof buf, nullptr, fmt, ap);
    va_end(ap);
    return buf;
}

struct tm local_now()
{
    time_t now = time(nullptr);
    struct tm lt {
    };
    // The reentrant form fills our own struct, so threads do not share the C library's static
    // buffer.
    localtime_r(&now, &lt);
    return lt;
}

void write_header(pdc_core *core, pdc_logg *lg)
{
    struct tm lt = local_now();
    // The trailing blank belongs to the binding text, so that "%son" reads correctly both with a
    // binding and with an empty string.
    std::string binding = core->binding != nullptr ? std::string(core->binding) + " binding " : "";
    write_separator(core);
    write_header_line(core, format_text(core, "[ %s %s  %son %s (%s) %04d-%02d-%02d %02d:%02d:%02d",
                                        core->product_name, core->full_version, binding.c_str(),
                                        PLATFORM, BYTEORDER, lt.tm_year + 1900, lt.tm_mon + 1,
                                        lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec));
    // Lists the nonzero classes of the current set by index. The size limit of format_text applies
    // to one " name=level" piece, not to the whole line.
    std::string classes = "[ Classes:";
    for (int c = 0; c < trc_numclasses; ++c) {
        int level = lg->levels[lg->level_index][c];
        if (level != 0)
            classes +=
                format_text(core, " %s=%d", kiv_pdc_get_keyword(c, pdf_protoclass_keylist), level);
    }
    write_header_line(core, classes);
    if (lg->api_trace) {
        write_header_line(core, "[ Enter in vi to compile it:");
        // The percent signs are editor commands; write_header_line prints its text as data, so
        // they are not taken for conversions.
        write_header_line(core,
                          "[ %s/)$/);/g   and   %s/\"(NULL)\"/NULL/g   and   %s/\\[[^]]*\\]//g");
        write_header_line(core,
                          std::string("[ Program should run on a ") + BYTEORDER_LONG + " platform");
    }
    write_separator(core);
}

void write_dateline(pdc_core *core)
{
    struct tm lt = local_now();
    output(core, "[%04d-%02d-%02d %02d:%02d:%02d]\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec);
}

pdc_logg *new_logg(pdc_core *core)
{
    // Fields not set below rely on the zeroed allocation: logging starts disabled, on level set 0,
    // with no name and no stream.
    auto *lg = static_cast<pdc_logg *>(kiv_pdc_calloc(core, sizeof(pdc_logg), "pdc_new_logg"));
    if (lg == nullptr)
        return nullptr;
    lg->header = 1;
    lg->levels[0][trc_api] = 1;
    lg->levels[0][trc_warning] = 1;
    lg->api_trace = 1;
    lg->out_file = kiv_pdc_alloc_aux_diskfile(core);
    if (lg->out_file == nullptr) {
        kiv_pdc_free(core, lg);
        return nullptr;
    }
    // Attached only once the formatter's target exists, so a failed allocation leaves the core
    // without a logger rather than with half of one.
    core->logging = lg;
    // An empty variable counts as unset.
    const char *env = getenv(env_name(core, "LOGFILE").c_str());
    if (env != nullptr && *env != 0) {
        lg->file_name = kiv_pdc_prepare_filename(core, env);
        // Marks the name as pending: the option call must start this log even though the name will
        // not differ from the stored one.
        lg->name_from_env = -1;
    }
    return lg;
}

bool get_bool(pdc_optionlist *list, const char *name, int *value)
{
    // Tells whether the option was given, not whether it is true. It also reads the integer values
    // of "stringformat" and "stringlimit".
    return kiv_pdc_get_optvalues(name, list, value, nullptr) > 0;
}

void apply_classes(pdc_core *core, pdc_logg *lg, char **pairs, int n)
{
    signed char *levels = lg->levels[lg->level_index];
    auto level_of = [&](const char *cls, const char *text) {
        uint8_t v = 0;
        // The flags and the 8-bit target go together: the converter writes through an untyped
        // width, so a change to one needs the other.
        if (!kiv_pdc_str2integer(text, PDC_INT_UNSIGNED | PDC_INT_CHAR, &v))
            kiv_pdc_error(core, 1410, cls, text, nullptr, nullptr);
        return static_cast<signed char>(v);
    };
    // "other" is applied to all classes first, wherever it stands in the list, so that it acts as
    // a default. With api 2 followed by other 1, this pass sets everything to 1 and the next one
    // raises api to 2.
    for (int i = 0; i + 1 < n; i += 2)
        if (kiv_pdc_stricmp(pairs[i], "other") == 0) {
            signed char l = level_of(pairs[i], pairs[i + 1]);
            for (int c = 0; c < trc_numclasses; ++c)
                levels[c] = l;
        }
    for (int i = 0; i + 1 < n; i += 2) {
        // Names match in any case. "other" is found here too and sets its own class once more to
        // the same level.
        int code = kiv_pdc_get_keycode_ci(pairs[i], pdf_protoclass_keylist);
        if (code == PDC_KEY_NOTFOUND) {
            kiv_pdc_error(core, 1414, "classes", pairs[i], nullptr, nullptr);
            return;
        }
        levels[code] = level_of(pairs[i], pairs[i + 1]);
    }
    int sum = 0;
    for (int c = 0; c < trc_numclasses; ++c)
        sum += levels[c];
    // True for api 1 and warning 1 with the rest 0. Api 2 alone also sums to 2 but fails the
    // warning test.
    lg->api_trace = sum == 2 && levels[trc_api] != 0 && levels[trc_warning] != 0;
}

} // namespace

void kiv_pdc_set_logg_options(pdc_core *core, const char *optlist)
{
    // The logger is created even for a call that only switches logging off, since later calls
    // build on its levels and file name.
    pdc_logg *lg = core->logging != nullptr ? core->logging : new_logg(core);
    if (lg == nullptr)
        return;

    // Logging goes on unless the options say otherwise, so a null or empty option list starts it
    // with the defaults.
    bool on = true;
    int remove = 0;
    std::string given_name;
    bool have_name = false;

    if (optlist != nullptr && *optlist != 0) {
        pdc_optionlist *list = kiv_pdc_parse_optionlist(core, optlist, pdc_logg_options, 1);
        pdc_optionlist_guard guard{core, list};
        int v = 0;
        // Saving copies the current levels one row up and continues there, so "classes" in the
        // same call changes only the copy and a later "restore" brings the old levels back.
        if (get_bool(list, "save", &v) && v) {
            if (lg->level_index + 1 >= PDC_LOGG_SETS) {
                kiv_pdc_error(core, 1930, nullptr, nullptr, nullptr, nullptr);
                return;
            }
            memcpy(lg->levels[lg->level_index + 1], lg->levels[lg->level_index],
                   sizeof lg->levels[0]);
            ++lg->level_index;
        }
        if (get_bool(list, "restore", &v) && v) {
            // Row 0 has nothing below it, so an unmatched restore raises. Save and restore in one
            // call end on the row they started from.
            if (lg->level_index - 1 < 0) {
                kiv_pdc_error(core, 1930, nullptr, nullptr, nullptr, nullptr);
                return;
            }
            --lg->level_index;
        }
        // "enable false" switches logging off like "disable"; "disable" decides when both are
        // given.
        if (get_bool(list, "enable", &v))
            on = v != 0;
        if (get_bool(list, "disable", &v))
            on = v == 0;
        if (get_bool(list, "header", &v))
            lg->header = v;
        if (get_bool(list, "flush", &v))
            lg->flush = v;
        get_bool(list, "remove", &remove);
        // A log file named by the environment wins over the option for the life of this logger.
        if (lg->name_from_env == 0) {
            const char *fn = nullptr;
            if (kiv_pdc_get_optvalues("filename", list, nullptr, nullptr) > 0) {
                void *vals = nullptr;
                kiv_pdc_get_optvalues("filename", list, nullptr, &vals);
                // The raw value is examined first, so that "stdout" and "stderr" are not treated
                // as file names to be looked up.
                const char *raw = static_cast<char **>(vals)[0];
                fn = is_std_name(raw) ? raw : kiv_pdc_get_opt_filename("filename", list);
            }
            if (fn != nullptr) {
                // Copied because the option list's guard ends with this block, while the name is
                // used after it.
                given_name = fn;
                have_name = true;
            }
        }
        if (get_bool(list, "stringformat", &v))
            lg->string_format = v;
        if (get_bool(list, "stringlimit", &v))
            lg->string_limit = v;
        void *pairs = nullptr;
        // Comes after save and restore, because the levels go into whichever row is current by
        // now.
        int n = kiv_pdc_get_optvalues("classes", list, nullptr, &pairs);
        if (n > 0)
            apply_classes(core, lg, static_cast<char **>(pairs), n);
    }

    // The name given now comes first, then the one in use, then the default under /tmp,
    // lower-cased as a whole. With logging off and no name so far it stays empty, and no file is
    // touched.
    std::string newname;
    if (have_name) {
        newname = given_name;
    } else if (lg->file_name != nullptr) {
        newname = lg->file_name;
    } else if (on) {
        newname =
            "/tmp/" + std::string(core->product_name != nullptr ? core->product_name : "") + ".log";
        for (char &c : newname)
            c = static_cast<char>(kiv_pdc_tolower(static_cast<unsigned char>(c)));
    }

    // The closing line is written before any change of file, so it ends the log that was actually
    // being written.
    if (lg->enabled && !on && lg->header) {
        output(core, "\n");
        write_separator(core);
    }

    bool differs = !newname.empty() && (lg->file_name == nullptr || newname != lg->file_name);
    // The second condition starts a log whose name came from the environment, where the stored
    // name and the new one are equal.
    if (differs || lg->name_from_env == -1) {
        if (lg->name_from_env == -1)
            lg->name_from_env = 1;
        if (lg->stream != nullptr && !is_std_stream(lg->stream)) {
            // Stamps the old file before leaving it; this must precede close_log, or the output
            // would reopen the file.
            write_dateline(core);
            close_log(lg);
        }
        // Drops a standard stream without closing it. A pointer left here would make open_log keep
        // writing to the old target.
        lg->stream = nullptr;
        // Deleting before the open starts an empty log, since open_log appends to an existing
        // file. The option has no effect while the same log stays in use.
        if (remove && !is_std_name(newname.c_str()))
            unlink(newname.c_str());
        if (differs) {
            char *c = kiv_pdc_prepare_filename(core, newname.c_str());
            if (c == nullptr)
                return;
            // The old name is released only after the new one has been obtained.
            kiv_pdc_free(core, lg->file_name);
            lg->file_name = c;
        }
        // Opening now reports a bad path as an error, whereas a failure at a later line only
        // switches logging off. In flush mode the first output opens the file instead.
        if (!lg->flush)
            open_log(core, lg, true);
        // Set before the header: in flush mode the header's first line opens the file, and a
        // failure there must be able to clear the switch for good.
        lg->enabled = on;
        if (on && lg->header)
            write_header(core, lg);
    } else {
        // Same log as before: only the switch changes, and no second header is written.
        lg->enabled = on;
    }
}

const char *kiv_pdc_get_logg_options(pdc_core *core)
{
    // Set even when the variable is missing, so API entry asks the environment only once per core.
    // The result is null then, and otherwise points into the environment.
    core->logging_env_read = 1;
    const char *env = getenv(env_name(core, "LOGGING").c_str());
    return env;
}

bool kiv_pdc__logg_is_enabled(pdc_core *core, int level, int pclass)
{
    // The class is range-checked before it is used as an index. A class at level 1 passes requests
    // for level 1 but not for level 2.
    if (core == nullptr || core->logging == nullptr || !core->logging->enabled || pclass < 0 ||
        pclass >= trc_numclasses)
        return false;
    const pdc_logg *lg = core->logging;
    return lg->levels[lg->level_index][pclass] >= level;
}

void kiv_pdc_logg(pdc_core *core, const char *fmt, ...)
{
    // Tests the master switch only; messages that belong to a class go through kiv_pdc_logg_cond
    // or an enabled test first.
    if (core == nullptr || core->logging == nullptr || !core->logging->enabled)
        return;
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_logg_output(core, fmt, ap);
    va_end(ap);
}

void kiv_pdc_logg_cond(pdc_core *core, int level, int pclass, const char *fmt, ...)
{
    if (!kiv_pdc_logg_is_enabled(core, level, pclass))
        return;
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_logg_output(core, fmt, ap);
    va_end(ap);
}

void kiv_pdc_logg_output(pdc_core *core, const char *fmt, va_list ap)
{
    pdc_logg *lg = core->logging;
    // Without a file name no options have chosen a target yet, and the text is dropped.
    if (lg == nullptr || lg->file_name == nullptr)
        return;
    // A file that cannot be opened for one line switches logging off; a log line never raises.
    open_log(core, lg, false);
    // The open failed and cleared the switch. As the guard below has not saved it yet, logging
    // stays off.
    if (lg->stream == nullptr)
        return;
    // Nothing the formatter logs may come back in here; the flag returns also after a raise.
    struct enabled_guard {
        pdc_logg *lg;
        int saved;
        ~enabled_guard() { lg->enabled = saved; }
    } guard{lg, lg->enabled};
    lg->enabled = 0;
    kiv_pdc_vfprintf(core, lg->out_file, fmt, ap);
    // Hands each piece to the system at once, so the log is current even if the program dies right
    // after.
    fflush(lg->stream);
    if (lg->flush)
        close_log(lg);
}

void kiv_pdc_delete_logg(pdc_core *core)
{
    pdc_logg *lg = core->logging;
    if (lg == nullptr)
        return;
    // Switched off first, so the releases below cannot log into a stream that is already closed.
    lg->enabled = 0;
    close_log(lg);
    kiv_pdc_fclose(lg->out_file);
    kiv_pdc_free(core, lg->file_name);
    // Detached before the memory goes, so that a log call during the free finds no logger instead
    // of a dying one.
    core->logging = nullptr;
    kiv_pdc_free(core, lg);
}

void kiv_pdc_logg_timestamp(pdc_core *core)
{
    struct tm lt = local_now();
    // Ends with a blank and no newline: it is a prefix for the text that follows.
    kiv_pdc_logg(core, "[%02d:%02d:%02d] ", lt.tm_hour, lt.tm_min, lt.tm_sec);
}

int kiv_pdc_enter_api_logg(pdc_core *core, const char *name, int check, const char *fmt, ...)
{
    int result = 1;
    if (check) {
        // A refused entry returns 0 with nothing logged. Without the check the result is 1.
        result = kiv_pdc_enter_api(core, name);
        if (!result)
            return 0;
    }
    // Must come before the level tests, as these options may be what turns logging on for this
    // very call.
    if (!core->logging_env_read) {
        const char *env = kiv_pdc_get_logg_options(core);
        if (env != nullptr)
            kiv_pdc_set_logg_options(core, env);
    }
    if (kiv_pdc_logg_is_enabled(core, 1, trc_api)) {
        if (kiv_pdc_logg_is_enabled(core, 2, trc_api)) {
            // The newline at the front of a name is printed ahead of the time, so the time starts
            // the new line: "\nfoo" becomes a newline, "[12:00:00] " and "foo".
            if (name != nullptr && *name == '\n') {
                kiv_pdc_logg(core, "\n");
                ++name;
            }
            kiv_pdc_logg_timestamp(core);
        }
        kiv_pdc_logg(core, "%s", name);
        // The arguments continue the line that the name has begun.
        if (fmt != nullptr) {
            va_list ap;
            va_start(ap, fmt);
            kiv_pdc_logg_output(core, fmt, ap);
            va_end(ap);
        }
    }
    return result;
}

void kiv_pdc_logg_exit_api(pdc_core *core, int cleanup, const char *fmt, ...)
{
    if (fmt != nullptr && kiv_pdc_logg_is_enabled(core, 1, trc_api)) {
        va_list ap;
        va_start(ap, fmt);
        kiv_pdc_logg_output(core, fmt, ap);
        va_end(ap);
    }
    // Runs last, after the arguments have been formatted, and also when nothing is logged.
    if (cleanup)
        kiv_pdc_tmlist_cleanup(core);
}

void kiv_pdc_logg_hexdump(pdc_core *core, const char *label, const char *prefix, const char *bytes,
                          int n)
{
    if (core == nullptr || core->logging == nullptr || !core->logging->enabled)
        return;
    if (prefix == nullptr)
        prefix = "";
    if (label == nullptr)
        label = "";
    auto shown = [](unsigned char b) {
        return kiv_pdc_logg_isprint(b) ? static_cast<char>(b) : '.';
    };
    // A single byte fits on the label's line: 0x41 gives "41 'A'".
    if (n == 1 && bytes != nullptr) {
        auto b = static_cast<unsigned char>(bytes[0]);
        kiv_pdc_logg(core, "%s%s: %02X '%c'\n", prefix, label, static_cast<unsigned>(b), shown(b));
        return;
    }
    kiv_pdc_logg(core, "%s%s:\n", prefix, label);
    // Null bytes, like a count of 0, leave just the label line.
    if (bytes == nullptr)
        return;
    static const char HEX[] = "0123456789ABCDEF";
    for (int row = 0; row < n; row += 16) {
        std::string line = prefix;
        for (int k = 0; k < 16; ++k) {
            if (row + k < n) {
                auto b = static_cast<unsigned char>(bytes[row + k]);
                line += HEX[b >> 4];
                line += HEX[b & 15];
                line += ' ';
            } else {
                // A missing byte takes the same three columns as a hexadecimal pair and its blank,
                // so the text column of a short last row stays aligned.
                line += "   ";
            }
        }
        line += ' ';
        for (int k = 0; k < 16; ++k) {
            if (row + k < n)
                line += shown(static_cast<unsigned char>(bytes[row + k]));
            else
                line += "   ";
        }
        line += '\n';
        write_text(core, line);
    }
}

void kiv_pdc_logg_bitarr(pdc_core *core, const char *label, const char *prefix, const char *bits,
                         int nbytes)
{
    if (core == nullptr || core->logging == nullptr || !core->logging->enabled)
        return;
    if (prefix == nullptr)
        prefix = "";
    if (label == nullptr)
        label = "";
    if (bits == nullptr || nbytes < 1) {
        kiv_pdc_logg(core, "%s%s: |\n", prefix, label);
        return;
    }
    static const char HEX[] = "0123456789ABCDEF";
    // Up to 4 bytes fit on the label's line; longer arrays start on a line of their own.
    std::string s =
        std::string(prefix) + label + (nbytes <= 4 ? ": " : ":\n" + std::string(prefix));
    // Rows hold 4 bytes and the first takes the remainder, shifted right by 9 columns (8 bits and
    // a bar) for each missing byte. With 6 bytes, 2 are missing: the first row shows bytes 5 and
    // 4, the second 3 to 0.
    int missing = (4 - nbytes % 4) % 4;
    s.append(static_cast<size_t>(9 * missing), ' ');
    s += '|';
    int group_high = nbytes - 1;
    int group_size = 4 - missing;
    int count = 0;
    bool first = true;
    // Runs from the last byte to the first, high bit first, so the array reads as one
    // little-endian number. Bytes 01 80 print as 10000000|00000001| followed by x00008001.
    for (int b = nbytes - 1; b >= 0; --b) {
        auto byte = static_cast<unsigned char>(bits[b]);
        for (int bit = 7; bit >= 0; --bit)
            s += ((byte >> bit) & 1) ? '1' : '0';
        s += '|';
        if (++count == group_size) {
            s += "  x";
            // Two zeros per missing byte fill the first number up to eight digits.
            if (first)
                s.append(static_cast<size_t>(2 * missing), '0');
            for (int g = group_high; g >= b; --g) {
                auto gb = static_cast<unsigned char>(bits[g]);
                s += HEX[gb >> 4];
                s += HEX[gb & 15];
            }
            s += '\n';
            // Opens the next row; after byte 0 there is none.
            if (b > 0)
                s += std::string(prefix) + "|";
            group_high = b - 1;
            group_size = 4;
            count = 0;
            first = false;
        }
    }
    write_text(core, s);
}

void kiv_pdc_logg_unitext(pdc_core *core, const unsigned short *units, int n, int newline)
{
    if (core == nullptr || core->logging == nullptr || !core->logging->enabled)
        return;
    std::string s = "\"";
    // Null units give an empty pair of quotes. Units are handled one by one, so surrogate pairs
    // are not combined.
    for (int i = 0; units != nullptr && i < n; ++i) {
        unsigned u = units[i];
        const char *esc =
            u < 32 ? kiv_pdc_get_keyword(static_cast<int>(u), pdc_ascii_escape_keylist) : nullptr;
        if (esc != nullptr) {
            s += '\\';
            s += esc;
        } else if (kiv_pdc_logg_isprint(static_cast<int>(u))) {
            s += static_cast<char>(u);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, u < 256 ? "\\x%02X" : "\\u%04X", u);
            s += buf;
        }
    }
    s += '"';
    if (newline)
        s += '\n';
    write_text(core, s);
}

const char *kiv_pdc_print_loggstring(pdc_core *core, const char *str, int len)
{
    // These defaults apply before a logger exists. The switch is not tested, so the text is
    // produced with logging off as well.
    int format = strform_readable0;
    int limit = 0;
    if (core->logging != nullptr) {
        format = core->logging->string_format;
        limit = core->logging->string_limit;
    }
    return kiv_pdc_strprint(core, str, len > 0 ? len : 0, limit, format);
}
