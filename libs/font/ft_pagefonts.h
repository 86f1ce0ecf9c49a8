// The fonts of one document as content pages use them: every font dictionary is parsed once,
// on its first use, and keeps its document-level number for the life of the document.
//
// Ownership: the object owns its font records and frees them when it goes; pointers it hands
// out stay valid as long as it lives. It borrows the reader context, the path queries and the
// font context's CMap stack, which must outlive it. Numbers are the indexes of the document's
// "fonts" resource list when the queries come from a zolt context with the resource walk
// attached (kiv_fnt_zolt_attach; a font reached only through an ExtGState is listed then), else
// they follow the order of first use.
// A font whose dictionary is broken still gets a record (its problems are logged as warnings);
// one whose object cannot be read whole is read as a missing one where damage is repaired, and
// unreadable() tells it; running out of memory is raised.
#ifndef KIV_FT_PAGEFONTS_H
#define KIV_FT_PAGEFONTS_H

#include "ft_pdffont.h"
#include "ft_pdfparse.h"
#include "pp_gss.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

class fnt_pagefonts final : public pdp_fonts
{
  public:
    // With minimum set (a document that cannot be read without a password) every request
    // answers "no font".
    fnt_pagefonts(rux_context *rux, const fnt_pdffont &ctx, fnt_dictquery *query,
                  bool minimum = false);
    ~fnt_pagefonts() override;
    fnt_pagefonts(const fnt_pagefonts &) = delete;
    fnt_pagefonts &operator=(const fnt_pagefonts &) = delete;

    const fnt_font *find_font(const rux_fileloc &loc, int *number) override;
    const fnt_font *known_font(const rux_fileloc &loc, int *number) override;
    bool unreadable(pdc_damage *spot) override;
    bool vertical(const fnt_font *font) override;
    bool ignores_actualtext(const fnt_font *font) override;
    bool single_byte(const fnt_font *font) override;
    int code_values(const fnt_font *font, const uint8_t *string, int *position, int length,
                    uint16_t *out, int *width) override;
    const pdp_byte_code *byte_codes(const fnt_font *font) override;

    int count() const { return static_cast<int>(owned_.size()); }
    const fnt_font *font(int number) const;
    const fnt_pdffont &context() const { return ctx_; }
    // The value given to codes without Unicode from now on; fonts already read take it too,
    // since it is applied at text time.
    void set_replacement(uint16_t uv) { ctx_.replacement = uv; }

  private:
    struct loc_less {
        bool operator()(const rux_fileloc &a, const rux_fileloc &b) const
        {
            int ka = a.kind & 15, kb = b.kind & 15;
            return std::tie(ka, a.id, a.offset) < std::tie(kb, b.id, b.offset);
        }
    };
    fnt_font *load(const rux_fileloc &loc, int number);

    // The values and widths of the one-byte codes of a font, worked out on first use: shown
    // text asks for the same few codes again and again. A code with more than one value is
    // not kept.
    using code_table = std::array<pdp_byte_code, 256>; // state 2: more than one value
    static constexpr size_t max_code_tables = 256;
    code_table *code_table_of(const fnt_font *font);

    // The same for the two-byte codes of a font whose codes are always two bytes long (glyph
    // ids, or a CMap and its parents with two-byte codes only): a small table indexed by a
    // hash of the code, each entry keeping one code with one value other than the replacement.
    struct wide_code {
        uint32_t code = wide_none;
        uint16_t value = 0;
        int32_t width = 0;
    };
    static constexpr uint32_t wide_none = 0x10000;
    static constexpr size_t wide_slots = 1024;
    static constexpr size_t max_wide_tables = 64;
    using wide_table = std::array<wide_code, wide_slots>;
    wide_table *wide_table_of(const fnt_font *font);
    bool two_byte_codes(const fnt_font *font) const;

    rux_context *rux_;
    fnt_pdffont ctx_;
    fnt_dictquery *query_;
    bool minimum_;
    std::vector<fnt_font *> owned_;
    std::map<int, fnt_font *> by_number_;
    std::map<rux_fileloc, int, loc_less> numbers_;
    // what of the font the last find_font loaded could not be read, until asked for
    std::optional<pdc_damage> unreadable_;
    std::unordered_map<const fnt_font *, std::unique_ptr<code_table>> code_tables_;
    const fnt_font *last_font_ = nullptr; // the font of last_table_ (null: none yet)
    code_table *last_table_ = nullptr;
    // null for a font whose codes are not all two bytes long
    std::unordered_map<const fnt_font *, std::unique_ptr<wide_table>> wide_tables_;
    const fnt_font *last_wide_font_ = nullptr;
    wide_table *last_wide_table_ = nullptr;
};

#endif
