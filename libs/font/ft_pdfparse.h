// The PDF font dictionary parser: one font resource of a document into a filled font record
// (names, type, metrics, program, encoding or CMap, Unicode sources, widths, space character).
//
// The dictionary is read only through object paths (fnt_dictquery, "objects[n]/..."), never by
// walking objects. The record is the caller's, fresh from kiv_fnt_init_font; the parse fills
// and owns everything it allocates into it, and leaves it reduced for text time.
//
// Failures: problems of the font (a missing widths array, an unknown encoding, an unreadable
// program) set the core's message with the prefix "Font 'name': " and are raised only with the
// raise flag; without it they are logged as warnings and the record is completed and usable.
// Errors of the path queries and running out of memory are raised as usual; the prefix is gone
// whichever way the parse ends.
#ifndef KIV_FT_PDFPARSE_H
#define KIV_FT_PDFPARSE_H

#include "ft_pdffont.h"
#include "pc_damage.h"
#include "pi_zolt.h"

#include <cstdint>
#include <string>

struct zolt_context;

// Answers about objects named by path ("objects[12]/FontDescriptor/Flags"), as zolt gives them:
// the parser reads font dictionaries only through this interface.
class fnt_dictquery
{
  public:
    enum : int {
        t_null = 0,
        t_boolean = 1,
        t_number = 2,
        t_name = 3,
        t_string = 4,
        t_array = 5,
        t_dict = 6,
        t_stream = 7
    };
    virtual ~fnt_dictquery() = default;
    virtual int type(const std::string &path) = 0;   // one of the type numbers above
    virtual int length(const std::string &path) = 0; // entries of an array or dictionary
    virtual double number(const std::string &path) = 0;
    // A name's text, or a string as UTF-8; empty for any other value.
    virtual std::string string(const std::string &path) = 0;
    // What a stream read gives: the value is no stream, the data was read whole, or it holds
    // more than the bytes asked for (then the first of them were read, and decoding stopped).
    enum read_result : int { no_stream = 0, read_whole = 1, too_long = 2 };
    // The decoded data of a stream, at most max bytes, handed to put piece by piece in order
    // (data whose filters cannot be decoded gives what could be read).
    virtual read_result read_stream(const std::string &path, int64_t max, zolt_put put,
                                    void *user) = 0;
    // The same into data, which is emptied first.
    read_result stream(const std::string &path, int64_t max, std::string *data);
    // The zolt context behind the answers, if any.
    virtual zolt_context *zolt() { return nullptr; }
    // Hands the metrics of a font loaded for page content to the document's font resource
    // index (nothing happens without resource lists).
    virtual void font_data(int, const fnt_font *) {}
};

// The queries answered by a zolt context (borrowed; it must outlive the object).
class fnt_zoltquery final : public fnt_dictquery
{
  public:
    explicit fnt_zoltquery(zolt_context *z) : z_(z) {}
    int type(const std::string &path) override;
    int length(const std::string &path) override;
    double number(const std::string &path) override;
    std::string string(const std::string &path) override;
    read_result read_stream(const std::string &path, int64_t max, zolt_put put,
                            void *user) override;
    zolt_context *zolt() override { return z_; }
    void font_data(int index, const fnt_font *font) override;

  private:
    // The type of path: the answer of the type query just made for it, if any (a parse asks for
    // a value's type and then for the value).
    int type_again(const std::string &path);

    zolt_context *z_;
    std::string typed_path_;
    int typed_ = -1; // -1: no answer kept
};

// The answers for a font whose dictionary cannot be read: every path is null, as behind a
// reference to a missing object. The font's data still goes to the query it stands in for
// (borrowed; it must outlive the object).
class fnt_nodictquery final : public fnt_dictquery
{
  public:
    explicit fnt_nodictquery(fnt_dictquery *query) : query_(query) {}
    int type(const std::string &) override { return t_null; }
    int length(const std::string &) override { return 0; }
    double number(const std::string &) override { return 0; }
    std::string string(const std::string &) override { return {}; }
    read_result read_stream(const std::string &, int64_t, zolt_put, void *) override
    {
        return no_stream;
    }
    zolt_context *zolt() override { return query_->zolt(); }
    void font_data(int index, const fnt_font *font) override { query_->font_data(index, font); }

  private:
    fnt_dictquery *query_;
};

// Whether font object objnum cannot be read whole (its object stream cut inside it) where damage
// is repaired: such a font is read as a missing one, as other readers read it. When it answers
// true the error is logged as a warning and left in the core's number and message, no longer
// pending. Running out of memory is raised.
bool kiv_fnt_object_unreadable(zolt_context *z, int objnum);

// The first part of a font that could not be read whole where damage is repaired and was read
// as absent (its descendant, widths, encoding, a CMap's parent, ...), or a stream of it cut short
// and read as far as it goes (cut_short, in any repair mode), goes to the damage record given to
// the parse: the font's object, the part's path below its dictionary ("DescendantFonts[0]/W"),
// the error met, its message naming the font. errnum 0: none.
// Parse modes come from the context's flag word: FNT_PDF_ZOLTMODE (names, type, descriptor
// metrics and writing mode only) and FNT_PDF_CHECKGLYPHLISTS; otherwise the full parse for
// page content. index is the font's document-level index (logs only). Returns 1 when the font
// has a Unicode mapping plus 2 when it has widths. The first part read as absent goes to *lost
// when given.
int kiv_fnt_parse_pdffont(fnt_pdffont *ctx, fnt_dictquery *query, int index, int objnum,
                          fnt_font *font, int raise, pdc_damage *lost = nullptr);

// The font name; unless full, without a subset prefix ("ABCDEF+").
const char *kiv_fnt_get_fontname(const fnt_font *font, int full);

// Makes widths hold at least count entries (at most 65536), new ones set to the default width.
void fnt_grow_widths(fnt_font *font, int64_t count);

// A number of a file as an int: truncated toward zero, NaN as 0, out-of-range values clamped.
int fnt_trunc_int(double v);

#endif
