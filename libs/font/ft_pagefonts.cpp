/*
 * Loads the fonts of a page on demand and turns the codes of shown strings into Unicode values and
 * widths. find_font() answers from the locations already met and hands a new one to load(), while
 * known_font() and font() look up without loading. The records live until the destructor runs, so
 * the code tables can use a record's address as their key. Damage found by load() waits in
 * unreadable_ until unreadable() takes it or the next find_font() drops it, so a caller has to ask
 * right after the lookup. code_values() tries the tables first and leaves the rest to
 * kiv_fnt_codelist_to_unicodelist().
 */
#include "ft_pagefonts.h"

#include "ft_cid.h"
#include "ft_corefont.h"
#include "ft_limits.h"
#include "ft_pdfparse.h"
#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_logging.h"
#include "pi_nav.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <new>

// Both rux and query are kept as pointers and must outlive this object; the destructor still frees
// the records through rux->core.
fnt_pagefonts::fnt_pagefonts(rux_context *rux, const fnt_pdffont &ctx, fnt_dictquery *query,
                             bool minimum)
    : rux_(rux), ctx_(ctx), query_(query), minimum_(minimum)
{
    kiv_fnt_register_errtab(rux->core);
}

fnt_pagefonts::~fnt_pagefonts()
{
    for (fnt_font *f : owned_) {
        kiv_fnt_cleanup_font(f);
        kiv_pdc_free(rux_->core, f);
    }
}

const fnt_font *fnt_pagefonts::font(int number) const
{
    auto it = by_number_.find(number);
    return it != by_number_.end() ? it->second : nullptr;
}

// Builds the record for a location that has no number yet. It is entered in owned_ and both maps
// before anything is parsed, so a record whose parsing fails is still freed by the destructor, and
// a later lookup of the same location finds it instead of parsing again.
fnt_font *fnt_pagefonts::load(const rux_fileloc &loc, int number)
{
    pdc_core *core = rux_->core;
    auto *f = static_cast<fnt_font *>(kiv_pdc_calloc(core, sizeof(fnt_font), "fnt_pagefonts"));
    kiv_fnt_init_font(core, f);
    owned_.push_back(f);
    numbers_.emplace(loc, number);
    by_number_.emplace(number, f);
    zolt_context *z = query_->zolt();
    if (!(loc.kind & rux_loc_objstart) && z == nullptr) {
        // a dictionary written into the resources has no object path without a zolt context
        // to name it: read as a font without dictionary, in the standard encoding
        f->name = kiv_pdc_strdup(core, ("font_" + std::to_string(++core->unique_number)).c_str());
        kiv_fnt_generate_corefont_encoding(f);
        f->textenc = pdc_custom;
        return f;
    }
    // Stands in for the real query when the font object cannot be read: the parse below then runs
    // without a dictionary, and the font still gets a record.
    fnt_nodictquery none(query_);
    fnt_dictquery *query = query_;
    if ((loc.kind & rux_loc_objstart) && z != nullptr && kiv_fnt_object_unreadable(z, loc.id)) {
        // the caller tells the damage
        unreadable_.emplace(kiv_pdc_damage_met(core, pdc_done::read_as_missing));
        unreadable_->objnum = loc.id;
        unreadable_->subject = "the font";
        kiv_pdc_init_errnum(core);
        query = &none;
    }
    pdc_damage lost;
    if (kiv_pdc_try(core, [&] {
            int id = loc.id;
            if (!(loc.kind & rux_loc_objstart)) {
                // a dictionary written into the resources is read through the zolt id that
                // names its place: its Encoding, Differences and program count as for any other
                kiv_rux_src_set_loc(rux_, &loc);
                id = kiv_rux_zolt_getid(z);
            }
            kiv_fnt_parse_pdffont(&ctx_, query, number, id, f, 0, &lost);
        })) {
        kiv_pdc_pass_no_damage(core);
        // without repair a part that cannot be read fails the page, never the text in silence
        if (!rux_src_repairs(rux_))
            kiv_pdc_rethrow(core);
        // With repair on, the failure becomes a warning and the font is used as far as it was
        // read.
        kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    // Damage already noted for the whole font object takes precedence over damage to one of its
    // parts. The cut-short case is tested first, so a cut part called X is reported as "its X
    // stream", whereas X lost in another way becomes "its X".
    if (lost.errnum != 0 && !unreadable_) {
        // a Type 0 font without its descendant stands for a missing one
        if (lost.done == pdc_done::cut_short)
            lost.subject = "its " + lost.part + " stream";
        else if (lost.part == "Encoding")
            lost.subject = "its encoding";
        else if (lost.part == "DescendantFonts[0]") {
            lost.subject = "its descendant font";
            lost.done = pdc_done::read_as_missing;
        } else
            lost.subject = "its " + lost.part;
        unreadable_.emplace(std::move(lost));
    }
    kiv_pdc_logg_cond(core, 1, trc_pdpage, "\t\tFont \"%s\" requested\n",
                      f->name != nullptr ? f->name : "");
    return f;
}

const fnt_font *fnt_pagefonts::find_font(const rux_fileloc &loc, int *number)
{
    *number = -1;
    // Cleared even when the font turns out to be known, so that damage of an earlier font is not
    // reported for this one.
    unreadable_.reset();
    if (minimum_)
        return nullptr;
    auto it = numbers_.find(loc);
    if (it != numbers_.end()) {
        *number = it->second;
        return by_number_.at(it->second);
    }
    int n = count();
    zolt_context *z = query_->zolt();
    // When the zolt context has hooks, they decide the number in place of the running count; a
    // negative answer means no font, and *number stays -1.
    if (z != nullptr && kiv_rux_zolt_has_hooks(z)) {
        n = kiv_rux_zolt_font_index(z, &loc);
        if (n < 0)
            return nullptr;
    }
    *number = n;
    return load(loc, n);
}

// Hands the damage over once: a second call returns false until another load meets damage.
bool fnt_pagefonts::unreadable(pdc_damage *spot)
{
    if (!unreadable_)
        return false;
    *spot = std::move(*unreadable_);
    unreadable_.reset();
    return true;
}

// Unlike find_font(), this leaves pending damage in place, and an unknown location gives nullptr
// with *number -1.
const fnt_font *fnt_pagefonts::known_font(const rux_fileloc &loc, int *number)
{
    *number = -1;
    if (minimum_)
        return nullptr;
    auto it = numbers_.find(loc);
    if (it == numbers_.end())
        return nullptr;
    *number = it->second;
    return by_number_.at(it->second);
}

bool fnt_pagefonts::vertical(const fnt_font *font) { return font->isvertical != 0; }

bool fnt_pagefonts::ignores_actualtext(const fnt_font *font) { return font->ignoreactualtext != 0; }

// This includes a font that load() made without a dictionary, as it sets the same encoding there.
bool fnt_pagefonts::single_byte(const fnt_font *font) { return font->textenc == pdc_custom; }

// Returns nullptr for a font without byte codes or once max_code_tables is reached. That answer is
// remembered for the last font too, so a run of text in one font costs one comparison per code.
fnt_pagefonts::code_table *fnt_pagefonts::code_table_of(const fnt_font *font)
{
    if (font == last_font_)
        return last_table_;
    code_table *table = nullptr;
    if (kiv_fnt_byte_codes(font)) {
        auto it = code_tables_.find(font);
        if (it != code_tables_.end()) {
            table = it->second.get();
        } else if (code_tables_.size() < max_code_tables) {
            // a document with more fonts reads the codes of the others each time
            auto made = std::make_unique<code_table>();
            made->fill(pdp_byte_code{});
            table = made.get();
            code_tables_.emplace(font, std::move(made));
        }
    }
    last_font_ = font;
    last_table_ = table;
    return table;
}

const pdp_byte_code *fnt_pagefonts::byte_codes(const fnt_font *font)
{
    // code_values() bypasses its tables at this log level as well, so a caller cannot skip the
    // logged path by reading the table directly.
    if (kiv_pdc_logg_is_enabled(rux_->core, 3, trc_text))
        return nullptr;
    code_table *table = code_table_of(font);
    return table != nullptr ? table->data() : nullptr;
}

bool fnt_pagefonts::two_byte_codes(const fnt_font *font) const
{
    if (font->textenc == pdc_glyphid)
        return true;
    if (font->textenc != pdc_cid)
        return false;
    // the CMaps the CID lookup walks, as far as it walks them
    const fnt_cmap *cmap = kiv_fnt_get_cmap(ctx_.cmapstack, font->cmap);
    // The bound admits the font's own CMap at depth 0 and up to eight parents, which also ends a
    // usecmap chain that loops.
    for (int depth = 0; cmap != nullptr && depth <= fnt_limit::cmap_usecmap_depth; ++depth) {
        if (cmap->ncode1 != 0 || cmap->ncode4 != 0 || cmap->nrange1 != 0 || cmap->nrange4 != 0)
            return false;
        cmap = cmap->usecmap >= 0 ? kiv_fnt_get_cmap(ctx_.cmapstack, cmap->usecmap) : nullptr;
    }
    return true;
}

fnt_pagefonts::wide_table *fnt_pagefonts::wide_table_of(const fnt_font *font)
{
    if (font == last_wide_font_)
        return last_wide_table_;
    wide_table *table = nullptr;
    auto it = wide_tables_.find(font);
    if (it != wide_tables_.end()) {
        table = it->second.get();
    } else if (wide_tables_.size() < max_wide_tables) {
        std::unique_ptr<wide_table> made;
        if (two_byte_codes(font))
            made = std::make_unique<wide_table>();
        // A null table is stored as well, so a font that fails two_byte_codes() does not have its
        // CMaps walked again; it still takes one of the max_wide_tables places.
        table = made.get();
        wide_tables_.emplace(font, std::move(made));
    }
    last_wide_font_ = font;
    last_wide_table_ = table;
    return table;
}

int fnt_pagefonts::code_values(const fnt_font *font, const uint8_t *string, int *position,
                               int length, uint16_t *out, int *width)
{
    pdc_core *core = rux_->core;
    const int p = *position;
    // Two bytes must be left: with length 5 and p 4 the test 4 < 4 fails, and the odd last byte
    // goes to the general lookup.
    if (string != nullptr && out != nullptr && width != nullptr && p >= 0 && p < length - 1 &&
        (font->textenc == pdc_glyphid || font->textenc == pdc_cid) &&
        !kiv_pdc_logg_is_enabled(core, 2, trc_encoding) &&
        !kiv_pdc_logg_is_enabled(core, 3, trc_text)) {
        if (wide_table *table = wide_table_of(font)) {
            const uint32_t code = static_cast<uint32_t>(string[p]) << 8 | string[p + 1];
            // Each code has one slot, and a later code may overwrite it, hence the comparison with
            // e.code. Folding in the upper bits spreads codes that differ only there: 0x0C41 gives
            // 0x0C41 ^ 3 = 0x0C42 before the modulo.
            wide_code &e = (*table)[(code ^ code >> 10) % wide_slots];
            if (e.code == code) {
                *position = p + 2;
                *width = e.width;
                out[0] = e.value;
                return 1;
            }
            int pos = p;
            int w = 0;
            const int n =
                kiv_fnt_codelist_to_unicodelist(core, font, &ctx_, string, &pos, length, out, &w);
            // the replacement may change later: a code that gets it is not kept
            if (n == 1 && pos == p + 2 && out[0] != ctx_.replacement)
                e = {code, out[0], w};
            *position = pos;
            *width = w;
            return n;
        }
    }
    if (string != nullptr && out != nullptr && width != nullptr && p >= 0 && p < length &&
        !kiv_pdc_logg_is_enabled(core, 3, trc_text)) {
        if (code_table *table = code_table_of(font)) {
            pdp_byte_code &e = (*table)[string[p]];
            if (e.state == 0) {
                uint16_t values[PDC_MAX_UVLIST];
                int w = 0;
                const int n = kiv_fnt_byte_code_values(core, font, string[p], values, &w);
                // State 0 is not looked up yet, 1 can be answered from the table, and 2 marks a
                // code with several values, which takes the general lookup every time. A code
                // without a value is kept as count 0, not as the replacement, so a replacement
                // changed later still takes effect.
                e.state = n <= 1 ? 1 : 2;
                e.count = static_cast<uint8_t>(n == 1 ? 1 : 0);
                e.value = values[0];
                e.width = w;
            }
            if (e.state == 1) {
                *position = p + 1;
                *width = e.width;
                out[0] = e.count == 1 ? e.value : ctx_.replacement;
                return 1;
            }
        }
    }
    return kiv_fnt_codelist_to_unicodelist(core, font, &ctx_, string, position, length, out, width);
}
