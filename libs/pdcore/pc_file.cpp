// Files: disk streams, whole-file images and memory files behind one pdc_file.
#include "pc_file.h"

#include "pc_ctype.h"
#include "pc_encoding.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_resource.h"
#include "pc_unicode.h"
#include "pc_util.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int FL_IMAGE = 4; // data is a whole-file image loaded at open
constexpr int FL_OWNED = 8; // the object owns its data buffer
constexpr size_t IO_CHUNK = 1048576;
constexpr size_t MIN_INCR = 1024;
// Optional prefix that tags a file name as UTF-8; names reach the operating system without it.
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

// Text format of byte strings for the escape resolver.
constexpr int TEXTFORMAT_BYTES = 0;

// strncmp stops at the terminator of a name shorter than the mark
bool has_bom(const char *s) { return s != nullptr && strncmp(s, UTF8_BOM, 3) == 0; }

// Null passes straight through, since has_bom is false for it. The result points into the
// argument, so it must not be freed or outlive it.
const char *skip_bom(const char *s) { return has_bom(s) ? s + 3 : s; }

} // namespace

// An open file is in one of two states. With fp set it is a disk stream and the fields from data
// to incr play no part; with fp null it is a memory file and pos <= end <= cap holds. A read-only
// disk file can switch from the first state to the second in kiv_pdc_freadall.
struct pdc_file {
    pdc_core *core;
    char *name;
    FILE *fp;
    // Holds the PDC_FILE_MODEMASK bits of the request together with FL_IMAGE and FL_OWNED. It is
    // normally set through pdc_set_fileflags.
    int flags;
    bool aux;            // stream belongs to the caller
    unsigned char *data; // memory files: data start
    size_t end;          // valid bytes
    size_t pos;          // current position
    size_t cap;          // capacity
    // Not a constant step: mem_reserve doubles it after a growth step until it has reached
    // IO_CHUNK.
    size_t incr;         // growth step
    // Sticky, so the original cause survives later failures and can still be reported by
    // kiv_pdc_file_error and kiv_pdc_fclose_checked.
    int werr;            // errno of the first disk write that came up short, 0 when none
};

namespace
{

int file_mode(const pdc_file *f) { return f->flags & PDC_FILE_MODEMASK; }

bool is_memory(const pdc_file *f) { return f->fp == nullptr; }

// Time stamp of the filesearch log lines.
void logg_stamp(pdc_core *core)
{
    struct timespec ts {
    };
    clock_gettime(CLOCK_REALTIME, &ts);
    // Dividing nanoseconds by 1000 gives microseconds, which fit the six digits: 1234567 ns is
    // printed as 001234.
    kiv_pdc_logg(core, "[%ld.%06ld] ", static_cast<long>(ts.tv_sec),
                 static_cast<long>(ts.tv_nsec / 1000));
}

// open(2) the way the engine needs it: never blocks on a FIFO or device, and refuses anything
// but a regular file where data is to be read. Sets errno (EISDIR, ENODEV) on refusal.
int open_checked(const char *name, int oflags, bool regular_only)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a peer, and
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = open(name, oflags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    if (fstat(fd, &st) != 0) {
        // close may overwrite errno, so the value of the failed fstat is carried across it.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // The check looks at the open descriptor and not at the name, so the file tested is the very
    // file that will be read.
    if (regular_only && !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which could change errno. A directory opens without complaint for plain
        // reading, so this is where it turns into EISDIR.
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    // Non-blocking mode was needed just for the open. Left on, reads and writes of the stream
    // could fail with EAGAIN on devices or FIFOs.
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Releases memory but does not touch fp, so a stream has to be closed or detached first. Data
// without FL_OWNED belongs to the caller and is left alone.
void free_file(pdc_file *f)
{
    pdc_core *core = f->core;
    if (f->name != nullptr)
        kiv_pdc_free(core, f->name);
    if ((f->flags & FL_OWNED) && f->data != nullptr)
        kiv_pdc_free(core, f->data);
    kiv_pdc_free(core, f);
}

// Frees a half-built file when an error unwinds through kiv_pdc_fopen.
struct file_guard {
    // Set to nullptr once the file is handed to the caller, which turns the destructor into a
    // no-op.
    pdc_file *f;
    ~file_guard()
    {
        if (f != nullptr)
            free_file(f);
    }
};

// A warning and not an error, because kiv_pdc_fopen still tries an ordinary stream after
// load_image has failed.
void mmio_warning(pdc_core *core, const char *name, const char *call, int err)
{
    kiv_pdc_warning(core, 1092, name, call, kiv_pdc_errprintf(core, "%d", err), nullptr);
}

// Reads a regular disk file of at most the mapping limit whole into an owned buffer. The data
// is copied rather than mapped so that a file truncated while it is in use cannot raise SIGBUS.
bool load_image(pdc_file *f, const char *name)
{
    // The object is changed only after a successful read, so on a false return kiv_pdc_fopen can
    // go on using it for a stream.
    pdc_core *core = f->core;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t\tmapping file \"%s\" into memory\n", name);
    int fd = open(skip_bom(name), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        mmio_warning(core, name, "open", errno);
        return false;
    }
    // Closes the descriptor on each return below, and also when an allocation error unwinds
    // through this function.
    struct fd_closer {
        int fd;
        ~fd_closer() { close(fd); }
    } closer{fd};
    struct stat st {
    };
    if (fstat(fd, &st) != 0) {
        mmio_warning(core, name, "fstat", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t\tmap file \"%s\": not a regular file\n",
                          name);
        return false;
    }
    // An empty file has nothing to load; returning false leaves it to the stream path.
    if (st.st_size <= 0)
        return false;
    // A file exactly as large as the limit is still loaded. The limit is in bytes and is set by
    // kiv_pdc_set_mmio_opts.
    if (st.st_size > core->mmiolimit) {
        kiv_pdc_logg_cond(core, 1, trc_filesearch,
                          "\t\tmap file \"%s\": not mapping because file is too big (file size "
                          "%ld, mmio limit %ld)\n",
                          name, static_cast<long>(st.st_size), core->mmiolimit);
        return false;
    }
    // The size is above zero and no larger than mmiolimit here, so the casts to size_t and back to
    // long keep its value.
    auto size = static_cast<size_t>(st.st_size);
    auto *buf =
        static_cast<unsigned char *>(kiv_pdc_malloc(core, static_cast<long>(size), "pdc_fopen"));
    if (buf == nullptr)
        return false;
    size_t got = 0;
    // read may deliver less than was asked for, so the loop goes on from got. A call interrupted
    // by a signal is simply repeated.
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The errno of read is kept, since freeing the buffer may change it before the warning
            // is built.
            int e = errno;
            kiv_pdc_free(core, buf);
            mmio_warning(core, name, "read", e);
            return false;
        }
        if (n == 0)
            break; // the file shrank since fstat
        got += static_cast<size_t>(n);
    }
    // The file was cut to nothing after fstat; it is treated like an empty one.
    if (got == 0) {
        kiv_pdc_free(core, buf);
        return false;
    }
    f->data = buf;
    // The bytes really read count, not the size from fstat, so a file that shrank from 5000 to
    // 3000 bytes becomes an image of 3000.
    f->end = got;
    f->pos = 0;
    f->cap = got;
    f->flags |= FL_IMAGE | FL_OWNED;
    kiv_pdc_logg_cond(core, 1, trc_filesearch,
                      "\t\tmapped file \"%s\" successfully into memory at %p\n", name,
                      static_cast<void *>(buf));
    return true;
}

// Make the memory buffer writable and at least need bytes large.
void mem_reserve(pdc_file *f, size_t need)
{
    // Returns nothing, and on failure leaves the old buffer in place. The caller has to test data,
    // cap and FL_OWNED afterwards, as kiv_pdc_fwrite does.
    pdc_core *core = f->core;
    if (!(f->flags & FL_OWNED)) {
        // caller's data: never written or grown in place
        size_t ncap = need > f->end ? need : f->end;
        // An empty file with nothing to store still asks for one byte, so a zero-size allocation
        // is not requested.
        if (ncap == 0)
            ncap = 1;
        auto *buf = static_cast<unsigned char *>(
            kiv_pdc_calloc(core, static_cast<long>(ncap), "pdc_fwrite"));
        if (buf == nullptr)
            return;
        if (f->end > 0)
            memcpy(buf, f->data, f->end);
        f->data = buf;
        f->cap = ncap;
        // From here on the buffer may be resized and is released by free_file. The new capacity
        // covers need, so the next test returns.
        f->flags |= FL_OWNED;
    }
    if (need <= f->cap)
        return;
    if (need > static_cast<size_t>(LONG_MAX)) {
        kiv_pdc_error(core, 1000, "pdc_fwrite", nullptr, nullptr, nullptr);
        return;
    }
    // Grows in steps of incr. With cap and incr at 1024 and need at 5000, cap goes to 2048, 4096
    // and 8192 while incr becomes 2048, 4096 and 8192. Many small writes thus cause few
    // reallocations.
    size_t ncap = f->cap;
    while (ncap < need) {
        // The addition would wrap around; the exact size is taken instead.
        if (ncap > SIZE_MAX - f->incr) {
            ncap = need;
            break;
        }
        ncap += f->incr;
        // Doubling ends at IO_CHUNK, after which growth is linear, so that large files do not
        // reserve far more than they use.
        if (f->incr < IO_CHUNK)
            f->incr *= 2;
    }
    // need was checked against LONG_MAX above, so falling back to it gives a size the allocator's
    // long parameter can hold.
    if (ncap > static_cast<size_t>(LONG_MAX))
        ncap = need;
    auto *buf = static_cast<unsigned char *>(
        kiv_pdc_realloc(core, f->data, static_cast<long>(ncap), "pdc_fwrite"));
    if (buf == nullptr)
        return;
    // Stored only after success, because the old pointer is still the valid one when the
    // reallocation fails.
    f->data = buf;
    f->cap = ncap;
}

} // namespace

// ---- messages ----------------------------------------------------------------------------------

int kiv_pdc_get_fopen_errnum(pdc_core *core, int errnum)
{
    (void)core;
    // The choice depends on the current errno, so nothing that may change errno can run before
    // this call. Most causes have one number for reading and one for writing; an unlisted cause
    // returns errnum itself, which tells kiv_pdc_set_fopen_errmsg to build a generic message.
    bool rd = errnum == PDC_E_IO_RDOPEN;
    switch (errno) {
    case ENOENT:
        return rd ? 1016 : 1018;
    case EACCES:
        return rd ? 1020 : 1022;
    case EEXIST:
        return 1032;
    case EISDIR:
        return rd ? 1028 : 1030;
    case ENFILE:
    case EMFILE:
        return rd ? 1024 : 1026;
    case ENOSPC:
        return 1036;
    case ENAMETOOLONG:
        return 1034;
#ifdef EDQUOT
    case EDQUOT:
        return rd ? 1064 : 1066;
#endif
    case ENODEV: // also our refusal of FIFOs and devices
        return rd ? 1017 : 1019;
    default:
        return errnum;
    }
}

// Turns errno into a message: a specific number when the cause is a known one, otherwise a generic
// one carrying the code and the system's text. It goes through kiv_pdc_set_errmsg instead of
// kiv_pdc_error, except when errno is 0 and no cause is known. errno is put back before returning.
void kiv_pdc_set_fopen_errmsg(pdc_core *core, int errnum, const char *qualifier,
                              const char *filename)
{
    int err = errno;
    if (qualifier == nullptr)
        qualifier = "";
    int num = kiv_pdc_get_fopen_errnum(core, errnum);
    // An unchanged number means that the cause has no message of its own.
    if (num == errnum) {
        if (err == 0) {
            kiv_pdc_error(core, 1940, nullptr, nullptr, nullptr, nullptr);
            errno = err;
            return;
        }
        const char *code = kiv_pdc_errprintf(core, "%d", err);
        const char *text = strerror(err);
        if (text != nullptr && *text != 0)
            kiv_pdc_set_errmsg(core, num == PDC_E_IO_RDOPEN ? 1009 : 1015, qualifier, filename,
                               code, text);
        else
            kiv_pdc_set_errmsg(core, num == PDC_E_IO_RDOPEN ? 1011 : 1013, qualifier, filename,
                               code, nullptr);
    } else {
        kiv_pdc_set_errmsg(core, num, qualifier, filename, nullptr, nullptr);
    }
    errno = err;
}

// Must be called while errno still holds the cause of the failed write. Without a usable system
// text, as for errno 0, message 1055 with the bare code is used instead of 1057.
void kiv_pdc_set_fwrite_errmsg(pdc_core *core, const char *filename)
{
    int err = errno;
    const char *code = kiv_pdc_errprintf(core, "%d", err);
    const char *text = err != 0 ? strerror(err) : nullptr;
    if (filename == nullptr)
        filename = "";
    if (text != nullptr && *text != 0)
        kiv_pdc_error(core, 1057, filename, code, text, nullptr);
    else
        kiv_pdc_error(core, 1055, filename, code, nullptr, nullptr);
}

// Message 1016 is the one for ENOENT on reading. It gives -1 when the file was not explicitly
// requested, so a caller can treat a missing optional file as harmless; other errors, and a
// missing file that was requested, give 0.
int kiv_pdc_check_fopen_errmsg(pdc_core *core, bool requested)
{
    return (!requested && kiv_pdc_get_errnum(core) == 1016) ? -1 : 0;
}

// ---- stdio with logging ------------------------------------------------------------------------

FILE *kiv_pdc_fopen_logg(pdc_core *core, const char *filename, const char *mode)
{
    // The mark is a convention of this library; passed to open it would become part of the name.
    filename = skip_bom(filename);
    bool logg = kiv_pdc_logg_is_enabled(core, 3, trc_filesearch);
    if (logg) {
        // Logging may change errno, so both log blocks save and restore it. After a failed open
        // the caller builds its message from that value.
        int e = errno;
        kiv_pdc_logg(core, "\t\t");
        logg_stamp(core);
        kiv_pdc_logg(core, "open file \"%s\":\n", filename);
        errno = e;
    }
    // The first letter and a plus sign decide the open flags; other letters such as b matter just
    // to fdopen. "rb+" gives O_RDWR without O_CREAT, so the file has to exist.
    int oflags = 0;
    bool regular_only = false;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        oflags = plus ? O_RDWR : O_RDONLY;
        // Applies to "r+" modes too. Output modes may still name a device or a FIFO.
        regular_only = true;
        break;
    case 'w':
        oflags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        oflags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    FILE *fp = nullptr;
    int fd = open_checked(filename, oflags, regular_only);
    if (fd >= 0) {
        // On success the stream takes over the descriptor and fclose will close it. On failure it
        // is still ours and would leak without the close below.
        fp = fdopen(fd, mode);
        if (fp == nullptr) {
            int e = errno;
            close(fd);
            errno = e;
        }
    }
    if (logg) {
        int e = errno;
        kiv_pdc_logg(core, "\t\t");
        logg_stamp(core);
        kiv_pdc_logg(core, "%p opened, fileno=%d, errno=%d\n", static_cast<void *>(fp),
                     fp != nullptr ? fileno(fp) : -1, e);
        errno = e;
    }
    return fp;
}

int kiv_pdc_fclose_logg(pdc_core *core, FILE *fp)
{
    // The descriptor number and the printed address are fetched before fclose, because the stream
    // must not be used afterwards.
    int fd = fileno(fp);
    bool logg = kiv_pdc_logg_is_enabled(core, 3, trc_filesearch);
    char addr[32] = "";
    if (logg)
        kiv_pdc_snprintf(core, addr, sizeof addr, "%p", static_cast<void *>(fp));
    int rc = fclose(fp);
    if (logg) {
        // kiv_pdc_fclose_checked reads errno after this call, so the log lines must not disturb
        // it.
        int e = errno;
        kiv_pdc_logg(core, "\t\t");
        logg_stamp(core);
        kiv_pdc_logg(core, "%s closed, fileno=%d, errno=%d\n", addr, fd, e);
        errno = e;
    }
    return rc;
}

// ---- opening and closing -------------------------------------------------------------------

pdc_file *kiv_pdc_fopen(pdc_core *core, const char *filename, const char *qualifier,
                        const unsigned char *data, size_t size, int flags)
{
    // Resets the stored message, so that one found after a failed open stems from this call and
    // not from an earlier one.
    kiv_pdc_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    int mode = flags & PDC_FILE_MODEMASK;
    // An image is a private copy, so changes to it would not reach the disk; it is allowed for
    // reading only.
    if ((flags & PDC_FILE_MMAP) && mode != PDC_FILE_READ) {
        kiv_pdc_error(core, 1926, "pc_file.cpp", "1", nullptr, nullptr);
        return nullptr;
    }
    // A size without data makes sense just for write and append, where it is the initial capacity
    // of an empty memory file.
    if (data == nullptr && size > 0 && mode != PDC_FILE_WRITE && mode != PDC_FILE_APPEND) {
        kiv_pdc_error(core, 1926, "pc_file.cpp", "2", nullptr, nullptr);
        return nullptr;
    }
    if (size > static_cast<size_t>(LONG_MAX)) {
        kiv_pdc_error(core, 1000, "pdc_fopen", nullptr, nullptr, nullptr);
        return nullptr;
    }

    auto *f = static_cast<pdc_file *>(kiv_pdc_calloc(core, sizeof(pdc_file), "pdc_fopen"));
    if (f == nullptr)
        return nullptr;
    // The calls below may raise errors that unwind, so the guard owns the file until it is
    // returned.
    file_guard guard{f};
    f->core = core;
    if (filename != nullptr)
        f->name = kiv_pdc_strndup_ext(core, filename, strlen(filename), 0, "pdc_fopen");
    pdc_set_fileflags(f, flags);
    f->flags &= ~FL_OWNED;

    // Data or a size selects a memory file. Non-null data with size 0 is an empty memory file;
    // null data with size 0 goes on to the disk.
    if (data != nullptr || size > 0) {
        // pdc_set_fileflags may have set this from PDC_FILE_MMAP, but the data comes from the
        // caller and is no loaded image.
        f->flags &= ~FL_IMAGE;
        if (mode == PDC_FILE_WRITE || mode == PDC_FILE_APPEND) {
            size_t cap = size > 0 ? size : 1;
            // Write and append work on a copy, so the caller's data stays unchanged and may go
            // away after this call.
            f->data = static_cast<unsigned char *>(
                kiv_pdc_calloc(core, static_cast<long>(cap), "pdc_fopen"));
            f->flags |= FL_OWNED;
            f->cap = cap;
            if (data != nullptr) {
                memcpy(f->data, data, size);
                // The position starts behind the copied bytes, so the first write continues them,
                // in write mode as well. Without data both stay 0 and size is just room.
                f->pos = f->end = size;
            }
            // The first growth at least doubles the buffer: for a size of 5000 the capacity goes
            // from 5000 to 10000.
            f->incr = size > MIN_INCR ? size : MIN_INCR;
        } else {
            // Borrowed, not copied: the caller must keep the data alive until the file is closed.
            // Dropping const is acceptable because FL_OWNED is unset, which makes mem_reserve copy
            // the data before the first write.
            f->data = const_cast<unsigned char *>(data);
            f->end = f->cap = size;
            f->incr = MIN_INCR;
            // Paired with kiv_pdc_unlock_pvf in kiv_pdc_fclose.
            if (mode == PDC_FILE_READ && filename != nullptr)
                kiv_pdc_lock_pvf(core, filename);
        }
        guard.f = nullptr;
        return f;
    }

    // A file that is empty, too big or unreadable as an image is not an error here; the stream
    // path below has the last word and sets the message.
    if ((flags & PDC_FILE_MMAP) && filename != nullptr) {
        if (load_image(f, filename)) {
            guard.f = nullptr;
            return f;
        }
        // No image exists, so the mark derived from PDC_FILE_MMAP has to go. It decides later log
        // texts and the path taken in kiv_pdc_fclose.
        f->flags &= ~FL_IMAGE;
    }

    const char *fmode = "r";
    switch (mode) {
    case PDC_FILE_READ:
        fmode = (flags & PDC_FILE_BINARY) ? "rb" : "r";
        break;
    case PDC_FILE_WRITE:
        fmode = "wb";
        break;
    case PDC_FILE_APPEND:
        fmode = "ab";
        break;
    default:
        // Update mode: the file must exist and its content is kept.
        fmode = "rb+";
        break;
    }
    f->fp = filename != nullptr ? kiv_pdc_fopen_logg(core, filename, fmode) : nullptr;
    if (f->fp == nullptr) {
        // No open was attempted, so errno is given a definite value; it leads to message 1016 or
        // 1018.
        if (filename == nullptr)
            errno = ENOENT;
        kiv_pdc_set_fopen_errmsg(core, mode == PDC_FILE_READ ? PDC_E_IO_RDOPEN : PDC_E_IO_WROPEN,
                                 qualifier, filename != nullptr ? filename : "");
        return nullptr;
    }
    guard.f = nullptr;
    return f;
}

// Does not report whether buffered output reached the disk; kiv_pdc_fclose_checked does. A stream
// marked aux is merely detached and stays open for its owner.
void kiv_pdc_fclose(pdc_file *sfp)
{
    if (sfp == nullptr)
        return;
    pdc_core *core = sfp->core;
    if (sfp->fp != nullptr) {
        if (!sfp->aux)
            kiv_pdc_fclose_logg(core, sfp->fp);
        sfp->fp = nullptr;
    } else if (file_mode(sfp) == PDC_FILE_READ) {
        if (sfp->flags & FL_IMAGE)
            kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t\t%p unmapped from memory\n",
                              static_cast<void *>(sfp->data));
        else if (sfp->name != nullptr)
            kiv_pdc_unlock_pvf(core, sfp->name);
    }
    free_file(sfp);
}

int kiv_pdc_file_error(const pdc_file *sfp) { return sfp != nullptr ? sfp->werr : 0; }

// Closes the file and returns the errno of the first failure, taken in order from earlier writes,
// the flush and the close, or 0. With discard set, output that failed is emptied and, where
// possible, its name removed. errno carries the same value on return.
int kiv_pdc_fclose_checked(pdc_file *sfp, bool discard)
{
    if (sfp == nullptr)
        return 0;
    int err = sfp->werr;
    if (sfp->fp != nullptr && !sfp->aux) {
        // a descriptor of its own outlives the stream: the bytes the close still flushes are
        // cut too
        const int keep = discard ? fcntl(fileno(sfp->fp), F_DUPFD_CLOEXEC, 0) : -1;
        // Cleared so that a stale value cannot be taken for the cause; EIO stands in when the
        // library sets none.
        errno = 0;
        if (fflush(sfp->fp) != 0 && err == 0)
            err = errno != 0 ? errno : EIO;
        errno = 0;
        if (kiv_pdc_fclose_logg(sfp->core, sfp->fp) != 0 && err == 0)
            err = errno != 0 ? errno : EIO;
        // fclose ends the stream even when it reports an error, so the pointer must not be used
        // again.
        sfp->fp = nullptr;
        if (err != 0 && keep >= 0) {
            struct stat st {
            };
            // Truncation makes sense for regular files only; a device or pipe is left as it is.
            if (fstat(keep, &st) == 0 && S_ISREG(st.st_mode)) {
                // what was written goes, also where the name is a link or a descriptor's path;
                // the name goes only where it is that file itself
                [[maybe_unused]] const int cut = ftruncate(keep, 0);
                struct stat named {
                };
                const char *name = skip_bom(sfp->name);
                // lstat does not follow a link, so a link is not removed. Comparing device and
                // inode makes sure the name has not been given to another file since the open.
                if (name != nullptr && lstat(name, &named) == 0 && S_ISREG(named.st_mode) &&
                    named.st_dev == st.st_dev && named.st_ino == st.st_ino)
                    unlink(name);
            }
        }
        if (keep >= 0)
            close(keep);
    } else if (sfp->fp != nullptr) {
        // The stream belongs to the caller and is neither flushed nor closed here; an earlier
        // write error is still returned.
        sfp->fp = nullptr;
    }
    free_file(sfp);
    // Set last, since the calls above may have changed it.
    errno = err;
    return err;
}

// Creates an empty shell for a stream the caller owns. kiv_pdc_set_aux_diskfile has to follow;
// until then fp is null and the object behaves like an empty memory file.
pdc_file *kiv_pdc_alloc_aux_diskfile(pdc_core *core)
{
    auto *f = static_cast<pdc_file *>(kiv_pdc_calloc(core, sizeof(pdc_file), "pdc_fopen"));
    if (f != nullptr) {
        f->core = core;
        f->aux = true;
    }
    return f;
}

// May be called again to attach another stream; the previous one is not closed.
void kiv_pdc_set_aux_diskfile(pdc_file *sfp, FILE *fp, int flags)
{
    sfp->fp = fp;
    pdc_set_fileflags(sfp, flags);
}

// Replaces the mode but carries FL_OWNED over, because that bit describes the buffer and not the
// request. Losing it would leak an owned buffer.
void pdc_set_fileflags(pdc_file *sfp, int flags)
{
    sfp->flags = (sfp->flags & FL_OWNED) | (flags & PDC_FILE_MODEMASK);
    if (flags & PDC_FILE_MMAP)
        sfp->flags |= FL_IMAGE;
}

// ---- access ------------------------------------------------------------------------------------

size_t kiv_pdc__fread(void *ptr, size_t size, size_t nmemb, FILE *fp)
{
    // Rejects size 0, which would divide by zero, and products that do not fit in size_t.
    if (size == 0 || nmemb > SIZE_MAX / size)
        return 0;
    size_t total = size * nmemb;
    size_t done = 0;
    auto *p = static_cast<unsigned char *>(ptr);
    while (done < total) {
        size_t want = total - done < IO_CHUNK ? total - done : IO_CHUNK;
        size_t got = fread(p + done, 1, want, fp);
        done += got;
        // A short count means end of file or an error; the caller has to ask the stream which one
        // it was.
        if (got < want)
            break;
    }
    // Counts complete items. If 10 bytes arrive for items of 4, the result is 2, although the last
    // 2 bytes were stored and the stream has moved past them.
    return done / size;
}

size_t kiv_pdc_fread(void *ptr, size_t size, size_t nmemb, pdc_file *sfp)
{
    if (sfp->fp != nullptr)
        return kiv_pdc__fread(ptr, size, nmemb, sfp->fp);
    if (size == 0 || sfp->pos >= sfp->end)
        return 0;
    // Complete items alone are delivered, and the rest stays unread: with 10 bytes left and items
    // of 4, 8 bytes are copied and pos stops 2 before the end. As items is bounded by the bytes
    // left, the product below cannot overflow.
    size_t items = (sfp->end - sfp->pos) / size;
    if (nmemb < items)
        items = nmemb;
    size_t n = items * size;
    if (n > 0)
        memcpy(ptr, sfp->data + sfp->pos, n);
    sfp->pos += n;
    return items;
}

size_t kiv_pdc__fwrite(const void *data, size_t size, size_t nmemb, FILE *fp)
{
    if (size == 0 || nmemb > SIZE_MAX / size)
        return 0;
    size_t total = size * nmemb;
    size_t done = 0;
    auto *p = static_cast<const unsigned char *>(data);
    while (done < total) {
        size_t want = total - done < IO_CHUNK ? total - done : IO_CHUNK;
        size_t put = fwrite(p + done, 1, want, fp);
        done += put;
        if (put < want)
            break;
    }
    // A partly written item is not counted, though some of its bytes may already be in the stream.
    return done / size;
}

// Disk files pass the data to the stream and raise an error when it comes up short. Memory files
// store it at pos and grow as needed. The result is the number of complete items; for memory files
// that is either nmemb or 0.
size_t kiv_pdc_fwrite(const void *data, size_t size, size_t nmemb, pdc_file *fp)
{
    pdc_core *core = fp->core;
    if (size == 0 || nmemb == 0)
        return 0;
    if (nmemb > SIZE_MAX / size) {
        kiv_pdc_error(core, 1000, "pdc_fwrite", nullptr, nullptr, nullptr);
        return 0;
    }
    size_t len = size * nmemb;
    if (fp->fp != nullptr) {
        size_t n = kiv_pdc__fwrite(data, size, nmemb, fp->fp);
        if (n < nmemb) {
            if (fp->werr == 0)
                fp->werr = errno != 0 ? errno : EIO;
            // The message is built from errno, so the first failure is put back; a later one is
            // often just a consequence.
            errno = fp->werr;
            kiv_pdc_set_fwrite_errmsg(core, fp->name);
        }
        return n;
    }
    // The data may be the caller's own or a loaded image, so read mode refuses writes.
    if (file_mode(fp) == PDC_FILE_READ) {
        kiv_pdc_error(core, 1952, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    // Append mode ignores earlier seeks and writes at the end.
    if (file_mode(fp) == PDC_FILE_APPEND)
        fp->pos = fp->end;
    // Tested by subtraction, because pos + len itself could wrap around.
    if (len > SIZE_MAX - fp->pos) {
        kiv_pdc_error(core, 1000, "pdc_fwrite", nullptr, nullptr, nullptr);
        return 0;
    }
    size_t need = fp->pos + len;
    mem_reserve(fp, need);
    if (fp->data == nullptr || need > fp->cap || !(fp->flags & FL_OWNED))
        return 0; // an error was pending and the raise returned
    memcpy(fp->data + fp->pos, data, len);
    fp->pos = need;
    // Overwriting in the middle does not shorten the file: with end at 100, 20 bytes written at 10
    // leave pos at 30 and end at 100.
    if (fp->end < fp->pos)
        fp->end = fp->pos;
    return nmemb;
}

// Drops the item count, so a caller learns of a failure through the raised error or, for disk
// files, kiv_pdc_file_error.
void kiv_pdc_fwrite_direct(pdc_file *sfp, const void *data, size_t len)
{
    kiv_pdc_fwrite(data, 1, len, sfp);
}

int kiv_pdc_fgetc(pdc_file *sfp)
{
    if (sfp->fp != nullptr)
        return fgetc(sfp->fp);
    if (sfp->pos >= sfp->end)
        return -1;
    // data is unsigned, so byte 0xFF comes back as 255 and cannot be mistaken for the end value
    // -1.
    return sfp->data[sfp->pos++];
}

int kiv_pdc__fseek(FILE *fp, pdc_off_t offset, int whence)
{
    return fseeko(fp, static_cast<off_t>(offset), whence);
}

pdc_off_t kiv_pdc__ftell(FILE *fp) { return static_cast<pdc_off_t>(ftello(fp)); }

// In a memory file a target from 0 to end just moves pos. A target beyond the end extends the file
// with zero bytes in write and append mode and fails in other modes. A failed call leaves the
// position as it was.
int kiv_pdc_fseek(pdc_file *sfp, pdc_off_t offset, int whence)
{
    if (sfp->fp != nullptr)
        return kiv_pdc__fseek(sfp->fp, offset, whence);
    pdc_off_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<pdc_off_t>(sfp->pos);
        break;
    case SEEK_END:
        base = static_cast<pdc_off_t>(sfp->end);
        offset = 0; // the end itself, as the memory file has always done
        break;
    default:
        return -1;
    }
    pdc_off_t target;
    // Catches both an overflowing sum and a position before the start.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return -1;
    auto utarget = static_cast<unsigned long long>(target);
    if (utarget <= sfp->end) {
        sfp->pos = static_cast<size_t>(utarget);
        return 0;
    }
    int mode = file_mode(sfp);
    if (mode != PDC_FILE_WRITE && mode != PDC_FILE_APPEND)
        return -1;
    if (utarget > static_cast<unsigned long long>(LONG_MAX)) {
        kiv_pdc_error(sfp->core, 1000, "pdc_fseek", nullptr, nullptr, nullptr);
        return -1;
    }
    auto newend = static_cast<size_t>(utarget);
    if (newend > sfp->cap) {
        // kiv_pdc_fopen gives memory files in these two modes a buffer of their own, so it may be
        // resized. The new size is exact here; incr is not used.
        auto *buf = static_cast<unsigned char *>(
            kiv_pdc_realloc(sfp->core, sfp->data, static_cast<long>(newend), "pdc_fseek"));
        if (buf == nullptr)
            return -1;
        sfp->data = buf;
        sfp->cap = newend;
    }
    // Fills the gap, as realloc leaves new bytes undefined. Seeking to 150 in a file of 100 zeroes
    // bytes 100 to 149 and sets both end and pos to 150.
    memset(sfp->data + sfp->end, 0, newend - sfp->end);
    sfp->end = sfp->pos = newend;
    return 0;
}

pdc_off_t kiv_pdc_ftell(pdc_file *sfp)
{
    if (sfp->fp != nullptr)
        return kiv_pdc__ftell(sfp->fp);
    return static_cast<pdc_off_t>(sfp->pos);
}

// A stream is measured by seeking to its end and back, so it must be seekable; otherwise the
// result is -1. The read position is kept.
pdc_off_t kiv_pdc_file_size(pdc_file *sfp)
{
    if (sfp->fp == nullptr)
        return static_cast<pdc_off_t>(sfp->end);
    pdc_off_t here = kiv_pdc__ftell(sfp->fp);
    if (here < 0 || kiv_pdc__fseek(sfp->fp, 0, SEEK_END) != 0)
        return -1;
    pdc_off_t size = kiv_pdc__ftell(sfp->fp);
    kiv_pdc__fseek(sfp->fp, here, SEEK_SET);
    return size;
}

// Empties a writable memory file for reuse. A size above 0 becomes the new capacity, while 0 keeps
// the present buffer. Disk files and read-only files are left unchanged.
void kiv_pdc_freset(pdc_file *sfp, size_t size)
{
    if (!is_memory(sfp) || file_mode(sfp) == PDC_FILE_READ)
        return;
    if (size > static_cast<size_t>(LONG_MAX)) {
        kiv_pdc_error(sfp->core, 1000, "pdc_freset", nullptr, nullptr, nullptr);
        return;
    }
    if (size > 0 && (size != sfp->cap || !(sfp->flags & FL_OWNED))) {
        // Borrowed data must not reach realloc. Passing null asks for a fresh block, and nothing
        // is copied because the content is dropped anyway.
        unsigned char *old = (sfp->flags & FL_OWNED) ? sfp->data : nullptr;
        auto *buf = static_cast<unsigned char *>(
            kiv_pdc_realloc(sfp->core, old, static_cast<long>(size), "pdc_freset"));
        if (buf == nullptr)
            return;
        sfp->data = buf;
        sfp->cap = size;
        sfp->flags |= FL_OWNED;
    }
    sfp->pos = sfp->end = 0;
    sfp->incr = size > MIN_INCR ? size : MIN_INCR;
}

// Also true for a loaded image, and for a disk file once kiv_pdc_freadall has read it.
bool kiv_pdc_file_isvirtual(pdc_file *sfp) { return sfp->fp == nullptr; }

const char *kiv_pdc_file_name(pdc_file *sfp) { return sfp->name; }

pdc_core *kiv_pdc_get_pdcptr(pdc_file *sfp) { return sfp->core; }

// ---- whole files -------------------------------------------------------------------------------

char *kiv_pdc_read_file(pdc_core *core, FILE *fp, pdc_off_t *o_filelen, int allocate)
{
    *o_filelen = 0;
    // Measures by seeking, then reads from the start whatever the position was; the stream is left
    // moved, so a caller that cares must restore it. Null with length 0 means an empty or
    // unseekable stream, or a failed read.
    if (kiv_pdc__fseek(fp, 0, SEEK_END) != 0)
        return nullptr;
    pdc_off_t len = kiv_pdc__ftell(fp);
    kiv_pdc__fseek(fp, 0, SEEK_SET);
    if (len <= 0)
        return nullptr;
    if (!allocate) {
        *o_filelen = len;
        // In this mode null is no failure: the length has been stored, and the stream stands at
        // its start.
        return nullptr;
    }
    // One byte more is allocated for the terminator, so LONG_MAX itself is already too much.
    if (len >= static_cast<pdc_off_t>(LONG_MAX)) {
        kiv_pdc_error(core, 1000, "pdc_read_file", nullptr, nullptr, nullptr);
        return nullptr;
    }
    auto *buf =
        static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(len + 1), "pdc_read_file"));
    if (buf == nullptr)
        return nullptr;
    // a file that shrank since it was measured gives what is there
    size_t got = kiv_pdc__fread(buf, 1, static_cast<size_t>(len), fp);
    if (got == 0) {
        kiv_pdc_free(core, buf);
        return nullptr;
    }
    // The terminator lets text be used as a C string; it is not part of the reported length.
    buf[got] = 0;
    *o_filelen = static_cast<pdc_off_t>(got);
    return buf;
}

// Returns the complete content whatever the current position is. A disk file is read, its stream
// closed, and the object becomes a memory file, so a second call finds the same buffer. The result
// belongs to sfp: it must not be freed and is gone once the file is closed.
const unsigned char *kiv_pdc_freadall(pdc_file *sfp, size_t *filelen)
{
    pdc_core *core = sfp->core;
    *filelen = 0;
    const char *name = sfp->name != nullptr ? sfp->name : "";
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tAttempting to read whole file \"%s\"\n", name);
    const char *kind;
    // An aux stream is excluded because this path closes the stream, which belongs to the caller.
    if (sfp->fp != nullptr && file_mode(sfp) == PDC_FILE_READ && !sfp->aux) {
        pdc_off_t len = 0;
        char *buf = kiv_pdc_read_file(core, sfp->fp, &len, 1);
        kiv_pdc_fclose_logg(core, sfp->fp);
        sfp->fp = nullptr;
        sfp->data = reinterpret_cast<unsigned char *>(buf);
        // A failed read reports length 0, so the object then is an empty memory file.
        sfp->end = sfp->cap = static_cast<size_t>(len);
        sfp->pos = 0;
        sfp->incr = MIN_INCR;
        if (buf != nullptr)
            sfp->flags |= FL_OWNED;
        kind = "disk";
    } else if (sfp->fp == nullptr) {
        kind = (sfp->flags & FL_IMAGE) ? "mapped" : "memory";
    } else {
        kiv_pdc_error(core, 1926, "pc_file.cpp", "3", nullptr, nullptr);
        return nullptr;
    }
    *filelen = sfp->end;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t%d bytes read from %s file, contents=%p\n",
                      static_cast<int>(sfp->end), kind, static_cast<void *>(sfp->data));
    return sfp->data;
}

// Unlike kiv_pdc_freadall, this leaves the file open with its position unchanged, and the caller
// owns the result. The copy ends with a zero byte that is not counted in filelen; an empty file
// gives null.
unsigned char *kiv_pdc_freadall_copy(pdc_file *sfp, size_t *filelen)
{
    pdc_core *core = sfp->core;
    *filelen = 0;
    if (file_mode(sfp) != PDC_FILE_READ) {
        kiv_pdc_error(core, 1926, "pc_file.cpp", "4", nullptr, nullptr);
        return nullptr;
    }
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tAttempting to create copy of whole file \"%s\"\n",
                      sfp->name != nullptr ? sfp->name : "");
    unsigned char *copy = nullptr;
    size_t len = 0;
    if (sfp->fp != nullptr) {
        pdc_off_t here = kiv_pdc__ftell(sfp->fp);
        pdc_off_t flen = 0;
        copy = reinterpret_cast<unsigned char *>(kiv_pdc_read_file(core, sfp->fp, &flen, 1));
        len = static_cast<size_t>(flen);
        // kiv_pdc_read_file has moved the stream to its end.
        if (here >= 0)
            kiv_pdc__fseek(sfp->fp, here, SEEK_SET);
    } else if (sfp->end > 0) {
        copy = static_cast<unsigned char *>(
            kiv_pdc_malloc(core, static_cast<long>(sfp->end + 1), "pdc_freadall_copy"));
        if (copy != nullptr) {
            memcpy(copy, sfp->data, sfp->end);
            copy[sfp->end] = 0;
            len = sfp->end;
        }
    }
    *filelen = len;
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t%d bytes copied from %s file, contents=%p\n",
                      static_cast<int>(len),
                      sfp->fp != nullptr        ? "disk"
                      : (sfp->flags & FL_IMAGE) ? "mapped"
                                                : "memory",
                      static_cast<void *>(copy));
    return copy;
}

// ---- lines -------------------------------------------------------------------------------------

namespace
{

// Valid only right after kiv_pdc_fgetc has returned c. A memory file ignores the value and just
// steps back, relying on the byte still being there.
void unget(pdc_file *sfp, int c)
{
    if (sfp->fp != nullptr)
        ungetc(c, sfp->fp);
    else if (sfp->pos > 0)
        --sfp->pos;
}

} // namespace

// Reads up to LF, CR, CR LF or the end of the file and drops the line end. An empty line gives an
// empty string, so null means end of file or a buffer below two bytes.
char *kiv_pdc_fgetline(char *s, int size, pdc_file *sfp)
{
    if (s == nullptr || size < 2)
        return nullptr;
    int c = kiv_pdc_fgetc(sfp);
    if (c == EOF)
        return nullptr;
    int i = 0;
    for (;;) {
        if (c == '\n')
            break;
        // One character is read ahead to see whether CR LF forms a single line end; anything else
        // goes back for the next line.
        if (c == '\r') {
            c = kiv_pdc_fgetc(sfp);
            if (c != '\n' && c != EOF)
                unget(sfp, c);
            break;
        }
        // The last byte is kept for the terminator, and the rest of the line comes with the next
        // call. Line ends are tested first, so a line that exactly fills the buffer does not leave
        // an empty one behind.
        if (i == size - 1) {
            unget(sfp, c);
            break;
        }
        s[i++] = static_cast<char>(c);
        c = kiv_pdc_fgetc(sfp);
        if (c == EOF)
            break;
    }
    s[i] = 0;
    return s;
}

int kiv_pdc_read_textfile(pdc_core *core, pdc_file *sfp, int flags, char ***linelist)
{
    *linelist = nullptr;
    // The size of the whole file serves as the bound for the buffer, while reading starts at the
    // current position.
    pdc_off_t fsize = kiv_pdc_file_size(sfp);
    if (fsize <= 0)
        return 0;
    if (fsize > PDC_TEXTFILE_MAXSIZE) {
        kiv_pdc_logg_cond(core, 1, trc_filesearch,
                          "\tlimit hit: data file larger than %lld bytes\n",
                          static_cast<long long>(PDC_TEXTFILE_MAXSIZE));
        kiv_pdc_error(core, 1056, sfp->name != nullptr ? sfp->name : "", nullptr, nullptr, nullptr);
        return 0;
    }
    // one terminator per line end, plus one per 1023-byte piece of a line split without one
    auto bufsize = static_cast<size_t>(fsize) + static_cast<size_t>(fsize) / 1023 + 2;

    // Owned until handed out; freed when an error unwinds.
    struct owned {
        pdc_core *core;
        char *content = nullptr;
        char **lines = nullptr;
        ~owned()
        {
            if (lines != nullptr)
                kiv_pdc_free(core, lines);
            if (content != nullptr)
                kiv_pdc_free(core, content);
        }
    } own{core};
    // One block holds the text of all lines. It is not resized later, so the pointers stored in
    // lines stay valid. A line of 2000 bytes without a line end gives two pieces, and 2000 + 1 + 2
    // = 2003 bytes leave room for both terminators.
    own.content =
        static_cast<char *>(kiv_pdc_calloc(core, static_cast<long>(bufsize), "pdc_read_textfile"));
    if (own.content == nullptr)
        return 0;

    constexpr int LINE_CHUNK = 256;
    int nlines = 0;
    int capacity = 0;
    size_t wpos = 0;        // write position in content
    size_t lstart = 0;      // start of the current logical line
    bool continued = false; // the current logical line goes on
    char line[1024];

    // Ends the logical line: adds the terminator, records where the line began and starts the next
    // one behind it. The pointer array grows by LINE_CHUNK entries when full.
    auto finish = [&]() {
        if (nlines == capacity) {
            capacity += LINE_CHUNK;
            auto *nl = static_cast<char **>(
                kiv_pdc_realloc(core, own.lines, static_cast<long>(capacity * sizeof(char *)),
                                "pdc_read_textfile"));
            if (nl == nullptr)
                return;
            own.lines = nl;
        }
        own.content[wpos++] = 0;
        own.lines[nlines++] = own.content + lstart;
        lstart = wpos;
        continued = false;
    };

    while (kiv_pdc_fgetline(line, sizeof line, sfp) != nullptr) {
        size_t len = strlen(line);
        // Trailing blanks go first, so a backslash followed by spaces still counts as a
        // continuation.
        while (len > 0 && kiv_pdc_isspace(line[len - 1]))
            --len;
        size_t start = 0;
        // Leading blanks are removed at the start of a logical line but kept in a continuation,
        // where they belong to the text.
        if (!continued)
            while (start < len && kiv_pdc_isspace(line[start]))
                ++start;
        char *p = line + start;
        len -= start;
        p[len] = 0;
        // Blank and comment lines produce no entry of their own, but they do end a line that was
        // being continued.
        if (len == 0 || p[0] == '%') {
            if (continued)
                finish();
            continue;
        }

        // comments and escaped percent signs
        for (size_t i = 0; i < len; ++i) {
            if (p[i] != '%')
                continue;
            size_t n = 0;
            // Counts the backslashes right before the percent sign. An even number leaves it
            // unescaped, so a comment starts there; an odd number makes it a literal character.
            while (n < i && p[i - 1 - n] == '\\')
                ++n;
            if (n % 2 == 0) {
                len = i;
                break;
            }
            // Removes the escaping backslash and halves the others: one backslash before the sign
            // leaves none, three leave one. memmove is needed because the ranges overlap, and it
            // takes the terminator along.
            size_t drop = n / 2 + 1;
            memmove(p + i - drop, p + i, len - i + 1);
            len -= drop;
            // Follows the sign to its new place, so the loop goes on with the character after it.
            i -= drop;
        }
        p[len] = 0;

        // continuation: an odd number of trailing backslashes
        size_t n = 0;
        while (n < len && p[len - 1 - n] == '\\')
            ++n;
        // Three trailing backslashes stand for one literal backslash and a continuation: drop is
        // 1, two characters go and one stays. An even number is left as it is.
        bool goes_on = n % 2 == 1;
        if (goes_on) {
            size_t drop = n / 2;
            len -= drop + 1;
            // This flag keeps the line break as part of the text. There is room, since at least
            // one backslash was just removed.
            if (flags & 2)
                p[len++] = '\n';
            p[len] = 0;
        }

        // Escapes are resolved in place after comments and continuations, which still need the raw
        // backslashes. The result may contain zero bytes, so its length comes from the return
        // value.
        if (flags & 1) {
            int n2 = kiv_pdc_subst_backslash(core, p, static_cast<int>(len), TEXTFORMAT_BYTES, 0, 0,
                                             nullptr, true);
            if (n2 < 0)
                return 0; // an error is pending already
            len = static_cast<size_t>(n2);
        }

        // the file may have grown since it was measured: never write past the buffer
        if (wpos + len + 1 > bufsize) {
            kiv_pdc_error(core, 1056, sfp->name != nullptr ? sfp->name : "", nullptr, nullptr,
                          nullptr);
            return 0;
        }
        memcpy(own.content + wpos, p, len);
        wpos += len;
        // Stays set while the line goes on, so the next piece is added without a terminator
        // between them.
        continued = true;
        if (!goes_on)
            finish();
    }
    // The file ended right after a continuation mark; what was collected still becomes a line.
    if (continued)
        finish();
    if (nlines == 0)
        return 0;
    if (kiv_pdc_logg_is_enabled(core, 2, trc_filesearch))
        for (int i = 0; i < nlines; ++i)
            kiv_pdc_logg(core, i + 1 < nlines ? "\t\tLine %d: \"%s\"\n" : "\t\tLine %d; \"%s\"\n",
                         i + 1, own.lines[i]);
    *linelist = own.lines;
    // Ownership passes to the caller, and nulling both pointers disarms the destructor. Since the
    // first line starts at offset 0, linelist[0] is also the address of the text block, which is
    // how it can be freed.
    own.lines = nullptr;
    own.content = nullptr;
    return nlines;
}

// ---- file names --------------------------------------------------------------------------------

namespace
{

// Full name into buf of bufsize bytes; raises 1068 when it does not fit in PDC_FILENAMELEN.
void fullname_into(pdc_core *core, const char *dirname, const char *basename, char *buf,
                   size_t bufsize)
{
    // Leaves an empty string behind when the name turns out too long.
    buf[0] = 0;
    if (basename == nullptr)
        basename = "";
    // A mark on either part applies to the whole name. It is taken off both and written once at
    // the front, as inside the path it would be part of the name.
    bool bom = has_bom(dirname) || has_bom(basename);
    const char *dir = dirname != nullptr ? skip_bom(dirname) : "";
    const char *base = skip_bom(basename);
    size_t dl = strlen(dir);
    size_t bl = strlen(base);
    // Length without the terminator, hence the >= below. "dir" and "a.txt" give 4 + 5 = 9, or 12
    // with the mark.
    size_t total = (bom ? 3 : 0) + (dl > 0 ? dl + 1 : 0) + bl;
    if (total >= PDC_FILENAMELEN || total >= bufsize) {
        // The precisions keep an overlong name from flooding the error message.
        const char *parm = dl > 0 ? kiv_pdc_errprintf(core, "%.*s/%.*s", 900, dir, 900, base)
                                  : kiv_pdc_errprintf(core, "%.*s", 1900, base);
        kiv_pdc_error(core, 1068, parm, nullptr, nullptr, nullptr);
        return;
    }
    char *p = buf;
    if (bom) {
        memcpy(p, UTF8_BOM, 3);
        p += 3;
    }
    if (dl > 0) {
        memcpy(p, dir, dl);
        p += dl;
        *p++ = '/';
    }
    memcpy(p, base, bl);
    p[bl] = 0;
}

} // namespace

// fullname must have room for PDC_FILENAMELEN bytes.
void kiv_pdc_file_fullname(pdc_core *core, const char *dirname, const char *basename,
                           char *fullname)
{
    fullname_into(core, dirname, basename, fullname, PDC_FILENAMELEN);
}

char *kiv_pdc_file_fullname_mem(pdc_core *core, const char *dirname, const char *basename)
{
    size_t dl = dirname != nullptr ? strlen(dirname) : 0;
    size_t bl = basename != nullptr ? strlen(basename) : 0;
    // The slack covers the slash, the mark and the terminator, so just the PDC_FILENAMELEN limit
    // can reject a name.
    size_t size = dl + bl + 32;
    auto *buf =
        static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(size), "pdc_file_fullname_mem"));
    if (buf == nullptr)
        return nullptr;
    // fullname_into may raise an error that unwinds; the buffer would leak without this.
    struct guard {
        pdc_core *core;
        char *p;
        ~guard()
        {
            if (p != nullptr)
                kiv_pdc_free(core, p);
        }
    } g{core, buf};
    fullname_into(core, dirname, basename, buf, size);
    g.p = nullptr;
    return buf;
}

// The extension is appended as given, so it has to bring its own dot. The caller owns the result.
char *kiv_pdc_file_concat(pdc_core *core, const char *dirname, const char *basename,
                          const char *extension)
{
    char *name = kiv_pdc_file_fullname_mem(core, dirname, basename);
    if (name == nullptr || extension == nullptr)
        return name;
    size_t nl = strlen(name);
    size_t el = strlen(extension);
    auto *res = static_cast<char *>(
        kiv_pdc_realloc(core, name, static_cast<long>(nl + el + 1), "pdc_file_concat"));
    // The old block is still valid after a failed reallocation, so the name is returned without
    // its extension.
    if (res == nullptr)
        return name;
    memcpy(res + nl, extension, el + 1);
    return res;
}

void kiv_pdc_get_unix_pathname(char *path)
{
    for (char *p = path; p != nullptr && *p; ++p)
        if (*p == '\\')
            *p = '/';
}

// ---- file-name handling ------------------------------------------------------------------------

namespace
{

// legacy: the host's default 8-bit encoding; honorlang: the encoding of the locale.
int resolve_handling(pdc_core *core, int enc)
{
    if (enc == pdc_legacy)
        return kiv_pdc_get_encoding(core, "auto", nullptr, 1);
    if (enc == pdc_honorlang)
        return kiv_pdc_find_lang_encoding(core);
    return enc;
}

char *tmp_copy(pdc_core *core, const char *s, size_t n)
{
    // Two zero bytes end the copy, so it is also terminated when read in 16-bit units.
    auto *p = static_cast<char *>(kiv_pdc_malloc_tmp(core, static_cast<long>(n + 2),
                                                     "pdc_convert_filename", nullptr, nullptr));
    if (p != nullptr) {
        memcpy(p, s, n);
        p[n] = p[n + 1] = 0;
    }
    return p;
}

} // namespace

void kiv_pdc_init_filenamehandling(pdc_core *core)
{
    // One particular product name selects the legacy handling; a missing or different name selects
    // Unicode.
    core->filenamehandling =
        (core->product_name != nullptr && strcmp(core->product_name, "Zarvek") == 0) ? pdc_legacy
                                                                                     : pdc_unicode;
}

// The option counts units of 1 << PDC_MMIO_UNIT_SHIFT bytes. If it is absent, the limit stays as
// it was. A value of 0 makes load_image turn down any file that is not empty, so streams are used.
void kiv_pdc_set_mmio_opts(pdc_core *core, pdc_optionlist *list)
{
    int mib = 0;
    if (kiv_pdc_get_optvalues("mmiolimit", list, &mib, nullptr) <= 0)
        return;
    long bytes = 0;
    if (mib < 0 ||
        kiv_pdc_mul_overflow(static_cast<long>(mib), 1L << PDC_MMIO_UNIT_SHIFT, &bytes)) {
        kiv_pdc_error(core, 1924, "pdc_set_mmio_opts", nullptr, nullptr, nullptr);
        return;
    }
    core->mmiolimit = bytes;
}

// Accepts a keyword from the handling table or, failing that, the name of an encoding. An unknown
// name raises 1047 and keeps the old setting.
void kiv_pdc_set_filename_handling(pdc_core *core, const char *keyword)
{
    int enc = kiv_pdc_get_keycode_ci(keyword, pdc_handling_keytable);
    if (enc == PDC_KEY_NOTFOUND) {
        enc = keyword != nullptr ? kiv_pdc_find_encoding(core, keyword, nullptr) : pdc_invalidenc;
        if (enc < 0) {
            kiv_pdc_error(core, 1047, keyword != nullptr ? keyword : "", nullptr, nullptr, nullptr);
            return;
        }
    }
    // Stored unresolved; the first name conversion replaces it with the actual encoding. The
    // resolution below merely serves the log.
    core->filenamehandling = enc;
    if (kiv_pdc_logg_is_enabled(core, 1, trc_filesearch)) {
        kiv_pdc_logg(core, "\t\tset file name handling: \"%s\"", keyword);
        int res = resolve_handling(core, enc);
        if (res != enc)
            kiv_pdc_logg(core, " -> \"%s\"", kiv_pdc_get_user_encoding(core, res, 0));
        kiv_pdc_logg(core, "\n");
    }
}

const char *kiv_pdc_convert_filename(pdc_core *core, const char *filename, int len,
                                     const char *paramname, int flags)
{
    if (filename == nullptr) {
        kiv_pdc_error(core, 1100, paramname, nullptr, nullptr, nullptr);
        return nullptr;
    }
    // pdc_invalidenc stands for the file name handling set in core.
    return kiv_pdc_convert_filename_ext(core, filename, len, paramname, pdc_invalidenc, 0, flags);
}

const char *kiv_pdc_convert_filename_ext(pdc_core *core, const char *filename, int len,
                                         const char *paramname, int enc, int codepage, int flags)
{
    if (filename == nullptr) {
        kiv_pdc_error(core, 1100, paramname, nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (len > PDC_FILENAMELEN * 4) {
        kiv_pdc_error(core, 1068, "", nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (enc == pdc_invalidenc) {
        int handling = core->filenamehandling;
        enc = resolve_handling(core, handling);
        // The resolved encoding is written back, so legacy and honorlang are looked up once and
        // later conversions use the same result.
        core->filenamehandling = enc;
        codepage = 0;
        if (kiv_pdc_logg_is_enabled(core, 2, trc_filesearch)) {
            kiv_pdc_logg(core, "\t\tfile name handling: \"%s\" (code=%d)",
                         kiv_pdc_get_user_encoding(core, handling, 0), handling);
            if (enc != handling)
                kiv_pdc_logg(core, " -> \"%s\" (code=%d)\n",
                             kiv_pdc_get_user_encoding(core, enc, 0), enc);
            else
                kiv_pdc_logg(core, "\n");
        }
    }
    // With unicode handling an unmarked 8-bit name is UTF-8; with an 8-bit handling it is text
    // in that encoding. The result is marked UTF-8 unless it is plain ASCII.
    int convflags = flags | PDC_CONV_TMPALLOC;
    if (len == 0 && enc == pdc_unicode && codepage <= 0)
        convflags |= PDC_CONV_ISUTF8;
    if (kiv_pdc_logg_is_enabled(core, 2, trc_filesearch)) {
        if (len > 0)
            kiv_pdc_logg(core, "\n\t\tfilename \"%T\" will be converted to \"%s\"\n", filename, len,
                         "utf8");
        else if (enc >= 0 || codepage > 0)
            kiv_pdc_logg(core, "\n\t\tfilename \"%s\" will be converted from \"%s\" to \"%s\"\n",
                         filename, kiv_pdc_get_user_encoding(core, enc, codepage), "utf8");
        else
            kiv_pdc_logg(core, "\n\t\tfilename \"%s\" will be kept\n", filename);
    }
    char *name = kiv_pdc_convert_name_ext(core, filename, len, enc, codepage, convflags);
    // A name is also empty when nothing follows the mark.
    if (name == nullptr || name[0] == 0 || (memcmp(name, UTF8_BOM, 3) == 0 && name[3] == 0)) {
        kiv_pdc_error(core, 1100, paramname, nullptr, nullptr, nullptr);
        return nullptr;
    }
    return kiv_pdc_check_filename(core, name);
}

// Turns a marked UTF-8 name into the form handed to the system. An unmarked name is returned as
// the same pointer. With Unicode handling the mark is removed; with an 8-bit handling the text is
// converted, and null follows a raised error.
const char *kiv_pdc_check_filename(pdc_core *core, char *filename)
{
    if (!has_bom(filename))
        return filename;
    const char *u = filename + 3;
    int enc = resolve_handling(core, core->filenamehandling);
    if (enc == pdc_unicode)
        return tmp_copy(core, u, strlen(u));
    // into the handling's 8-bit encoding; a character it lacks makes the name illegal
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    pdc_char_callback cb{};
    // Without this policy a character could be replaced, and the name would then point to a
    // different file.
    cb.policy = PDC_POLICY_ERROR;
    int outformat = pdc_bytes;
    char *out = nullptr;
    int outlen = 0;
    int rc = kiv_pdc_convert_string(core, pdc_utf8, 0, nullptr, &cb, u, static_cast<int>(strlen(u)),
                                    &outformat, ev, &out, &outlen, PDC_CONV_TMPALLOC, false);
    if (rc != 0 || outformat != pdc_bytes || ev == nullptr) {
        // The name cannot be shown in the target encoding, so it is converted to UTF-16 and
        // printed in escaped form for the message. If that fails too, the UTF-8 text is used.
        int ulen = 0;
        char *u16 = nullptr;
        outformat = pdc_utf16;
        kiv_pdc_convert_string(core, pdc_utf8, 0, nullptr, nullptr, u, static_cast<int>(strlen(u)),
                               &outformat, nullptr, &u16, &ulen, PDC_CONV_TMPALLOC, false);
        const char *shown = u16 != nullptr ? kiv_pdc_strprint(core, u16, ulen, 0, strform_java) : u;
        kiv_pdc_error(core, 1051, shown, kiv_pdc_get_user_encoding(core, enc, 0), nullptr, nullptr);
        return nullptr;
    }
    kiv_pdc_logg_cond(core, 1, trc_filesearch, "\t\tfilename \"%s\": try to reduce to \"%s\"\n", u,
                      out);
    return out;
}

// Strips the mark and converts nothing. The copy comes from the regular allocator, so the caller
// has to free it, unlike the temporary names returned by the conversion functions.
char *kiv_pdc_prepare_filename(pdc_core *core, const char *filename)
{
    if (filename == nullptr)
        return nullptr;
    const char *name = skip_bom(filename);
    return kiv_pdc_strndup_ext(core, name, strlen(name), 0, "pdc_prepare_filename");
}
