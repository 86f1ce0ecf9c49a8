// Files: disk streams, whole-file images of disk files and in-memory files behind one pdc_file;
// open messages, full file names, file-name handling and the line reader for data files.
//
// Ownership: a pdc_file belongs to the core that opened it and ends with kiv_pdc_fclose(). The
// data of a read-mode memory file belongs to its caller (or its virtual file) and must outlive
// the pdc_file; kiv_pdc_freadall() hands out the file's own buffer, valid until the file is
// closed. Functions documented as returning NULL "with the message set" do not raise.
#ifndef KIV_PC_FILE_H
#define KIV_PC_FILE_H

#include "pc_core.h"
#include "pc_limits.h"

#include <cstddef>
#include <cstdio>

typedef long long pdc_off_t;

struct pdc_file;

// Open flags of kiv_pdc_fopen() and kiv_pdc_fsearch_fopen().
constexpr int PDC_FILE_READ = 0;
constexpr int PDC_FILE_WRITE = 1;
constexpr int PDC_FILE_APPEND = 2;
constexpr int PDC_FILE_UPDATE = 3;
constexpr int PDC_FILE_MODEMASK = 3;
constexpr int PDC_FILE_BINARY = 0x10; // "rb" rather than "r"
constexpr int PDC_FILE_MMAP = 0x20;   // load a read-mode disk file whole (see kiv_pdc_fopen)
// kiv_pdc_fsearch_fopen() only: the name came from a document. It is looked up as a plain name
// in the virtual files and the SearchPath, never as passed; absolute names, "..", separators and
// anything but regular files are refused.
constexpr int PDC_FILE_DOCNAME = 0x100;

// ---- opening and closing -------------------------------------------------------------------
// Returns a new file or NULL with the open message set. kind is the message's $1 ("XML ") or
// NULL. With data or size > 0 the file lives in memory: write and append modes copy data into an
// owned buffer of size bytes; read and update modes use the caller's data in place (a read-mode
// memory file with a name locks the virtual file of that name until it is closed).
// With PDC_FILE_MMAP a regular disk file of at most the core's mmiolimit is read whole into an
// owned buffer at open; a file that changes size later cannot fault the process (no live
// mapping is kept). Only regular files are opened for reading or update; FIFOs and devices are
// refused without blocking (1017), directories give 1028.
pdc_file *kiv_pdc_fopen(pdc_core *core, const char *filename, const char *qualifier,
                        const unsigned char *data, size_t size, int flags);
void kiv_pdc_fclose(pdc_file *sfp); // NULL does nothing
// The errno of the first write into a disk file that came up short (kiv_pdc_fwrite raised 1055
// or 1057 for it), 0 while every write arrived. NULL gives 0.
int kiv_pdc_file_error(const pdc_file *sfp);
// Closes a file whose output must arrive whole: 0 when every write, the flush and the close of
// a disk file succeeded, else the errno of the first that failed (also left in errno). With
// discard, a disk file that failed is emptied (its data, also where the name is a link to it)
// and its name removed when the name is the regular file itself, so that no cut file is left as
// if whole. Never raises; NULL gives 0.
int kiv_pdc_fclose_checked(pdc_file *sfp, bool discard);

// A file over a stream the caller opened (log file, standard output). The caller keeps the
// stream: kiv_pdc_fclose() frees only the object.
pdc_file *kiv_pdc_alloc_aux_diskfile(pdc_core *core);
void kiv_pdc_set_aux_diskfile(pdc_file *sfp, FILE *fp, int flags);
void pdc_set_fileflags(pdc_file *sfp, int flags);

// stdio open and close with logging; a UTF-8 byte-order mark before the name is skipped. Read and
// update modes open regular files only; nothing blocks on a FIFO. NULL with errno on failure.
FILE *kiv_pdc_fopen_logg(pdc_core *core, const char *filename, const char *mode);
int kiv_pdc_fclose_logg(pdc_core *core, FILE *fp);

// ---- access --------------------------------------------------------------------------------
size_t kiv_pdc_fread(void *ptr, size_t size, size_t nmemb, pdc_file *sfp);
size_t kiv_pdc__fread(void *ptr, size_t size, size_t nmemb, FILE *fp);
// Raises 1055/1057 on a short disk write and 1952 on a read-mode memory file.
size_t kiv_pdc_fwrite(const void *data, size_t size, size_t nmemb, pdc_file *fp);
size_t kiv_pdc__fwrite(const void *data, size_t size, size_t nmemb, FILE *fp);
void kiv_pdc_fwrite_direct(pdc_file *sfp, const void *data, size_t len);
int kiv_pdc_fgetc(pdc_file *sfp);                               // byte or -1
int kiv_pdc_fseek(pdc_file *sfp, pdc_off_t offset, int whence); // 0 or -1
int kiv_pdc__fseek(FILE *fp, pdc_off_t offset, int whence);
pdc_off_t kiv_pdc_ftell(pdc_file *sfp);
pdc_off_t kiv_pdc__ftell(FILE *fp);
pdc_off_t kiv_pdc_file_size(pdc_file *sfp);
void kiv_pdc_freset(pdc_file *sfp, size_t size);
bool kiv_pdc_file_isvirtual(pdc_file *sfp);
const char *kiv_pdc_file_name(pdc_file *sfp);
pdc_core *kiv_pdc_get_pdcptr(pdc_file *sfp);

// ---- whole files ---------------------------------------------------------------------------
// The file's whole contents, owned by the file (a disk file becomes a memory file).
const unsigned char *kiv_pdc_freadall(pdc_file *sfp, size_t *filelen);
// A copy the caller frees with kiv_pdc_free (one zero byte follows the data).
unsigned char *kiv_pdc_freadall_copy(pdc_file *sfp, size_t *filelen);
// Size of a disk stream; with allocate a new buffer of size + 1 bytes holding it and a zero byte
// (caller frees), NULL and size 0 when nothing could be read.
char *kiv_pdc_read_file(pdc_core *core, FILE *fp, pdc_off_t *o_filelen, int allocate);
// One line without its end (LF, CR or CR LF); NULL at the end of the file.
char *kiv_pdc_fgetline(char *s, int size, pdc_file *sfp);
// Logical lines of a data file (flags 1: resolve backslash escapes, 2: keep a line feed where a
// line is continued). The array's first entry is the single buffer of all lines: free both
// with kiv_pdc_cleanup_stringlist (or kiv_pdc_free on linelist[0], then on linelist).
int kiv_pdc_read_textfile(pdc_core *core, pdc_file *sfp, int flags, char ***linelist);

// ---- messages ------------------------------------------------------------------------------
constexpr int PDC_E_IO_RDOPEN = 1010;
constexpr int PDC_E_IO_WROPEN = 1012;
int kiv_pdc_get_fopen_errnum(pdc_core *core, int errnum);
void kiv_pdc_set_fopen_errmsg(pdc_core *core, int errnum, const char *qualifier,
                              const char *filename);
void kiv_pdc_set_fwrite_errmsg(pdc_core *core, const char *filename); // raises
int kiv_pdc_check_fopen_errmsg(pdc_core *core, bool requested);

// ---- file names ----------------------------------------------------------------------------
// fullname must hold PDC_FILENAMELEN bytes; raises 1068 when the result is longer.
void kiv_pdc_file_fullname(pdc_core *core, const char *dirname, const char *basename,
                           char *fullname);
char *kiv_pdc_file_fullname_mem(pdc_core *core, const char *dirname, const char *basename);
char *kiv_pdc_file_concat(pdc_core *core, const char *dirname, const char *basename,
                          const char *extension);
void kiv_pdc_get_unix_pathname(char *path);

// Takes the memory-mapping limit from the option "mmiolimit" (MiB) of a parsed engine option
// list; an option that is not given leaves the limit as it is. Raises 1924 for a negative value
// or one whose byte count does not fit the core's field.
struct pdc_optionlist;
void kiv_pdc_set_mmio_opts(pdc_core *core, pdc_optionlist *list);

void kiv_pdc_init_filenamehandling(pdc_core *core);
void kiv_pdc_set_filename_handling(pdc_core *core, const char *keyword);
// Converted name in temporary memory; raises 1100 for a NULL or empty name, 1051 for a name the
// handling's encoding cannot hold. len > 0: the name is UTF-16 in host order.
const char *kiv_pdc_convert_filename(pdc_core *core, const char *filename, int len,
                                     const char *paramname, int flags);
const char *kiv_pdc_convert_filename_ext(pdc_core *core, const char *filename, int len,
                                         const char *paramname, int enc, int codepage, int flags);
const char *kiv_pdc_check_filename(pdc_core *core, char *filename);
char *kiv_pdc_prepare_filename(pdc_core *core, const char *filename); // caller frees

#endif
