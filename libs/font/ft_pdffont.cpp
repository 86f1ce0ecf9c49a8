// Font context, glyph-mapping rules and the text-time code lookup.
#include "ft_pdffont.h"

#include "ft_cid.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_util.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{

// The rule array starts with room for this many rules and grows by as many, so its capacity runs
// 4, 8, 12.
constexpr int GLFHINT_CHUNK = 4;

// Releases what a rule owns, its pattern and its glyph mapping. The ToUnicode CMap is only a
// handle on the rule stack's CMap stack and goes with that stack instead.
void free_hint(pdc_core *core, fnt_glfhint *h)
{
    kiv_pdc_free(core, h->pattern);
    h->pattern = nullptr;
    kiv_pdc_delete_glyph_mapping(core, h->mapping);
    h->mapping = nullptr;
}

// Frees a rule under construction when building it raises.
struct hint_guard {
    pdc_core *core;
    fnt_glfhint *hint;
    ~hint_guard()
    {
        // A null hint means that the rule was handed over to the stack, which owns its pattern and
        // mapping from then on.
        if (hint != nullptr)
            free_hint(core, hint);
    }
};

bool has_text(const char *s) { return s != nullptr && *s != 0; }

// "Custom" stands for pdc_builtin and is answered without a lookup; other names go to the core,
// which gets raise passed on. Callers test the name with has_text() first, so it is neither null
// nor empty here.
int lookup_encoding(pdc_core *core, const char *name, int raise)
{
    if (kiv_pdc_stricmp(name, "Custom") == 0)
        return pdc_builtin;
    return kiv_pdc_get_encoding(core, name, nullptr, raise);
}

// Tests a rule's pattern against a font name, where base is the part after a "+" in the name. An
// exact pattern may equal either form; a prefix is compared with base only. The rule "Arial*" is
// kept as "Arial" with prefixlen 5 and so matches "ABCDEF+Arial-Bold" through its base
// "Arial-Bold".
bool name_matches(const fnt_glfhint &h, const char *name, const char *base)
{
    // This test must come first: "*" leaves an empty pattern with prefixlen 0, which the next test
    // would take for an exact name.
    if (h.pattern[0] == 0)
        return true;
    if (h.prefixlen == 0)
        return strcmp(h.pattern, base) == 0 || strcmp(h.pattern, name) == 0;
    return strncmp(base, h.pattern, static_cast<size_t>(h.prefixlen)) == 0;
}

// Unicode values of a code in a ToUnicode CMap: the rule's first, then the font's own.
int tounicode_values(pdc_core *core, const fnt_font *font, int code, uint16_t *out)
{
    int n = 0;
    if (font->ruletounicode != nullptr)
        n = kiv_fnt_get_cmap_unicodelist(core, font->ruletounicode, code, out);
    // The font's own CMap is asked only when the rule's gave nothing, so values of the two are
    // never mixed in out.
    if (n == 0 && font->tounicode != nullptr)
        n = kiv_fnt_get_cmap_unicodelist(core, font->tounicode, code, out);
    return n;
}

// A font Unicode value of a CID-indexed array entry, when the index is inside the array.
int cid_values(const fnt_font *font, int cid, uint16_t *out)
{
    // The lower bound also catches -1, which callers use for "no CID".
    if (font->cid2uni == nullptr || cid < 0 || cid >= font->numcids)
        return 0;
    return kiv_fnt_get_font_unicodelist(font, font->cid2uni[cid], out);
}

void logg_unmapped(pdc_core *core, const fnt_font *font, const uint8_t *s, int start, int length)
{
    constexpr int maxbytes = 12;
    // Sized exactly: 12 bytes at 4 characters each make 48, "..." adds 3 and the terminator 1,
    // which is 52.
    char seq[maxbytes * 4 + 4];
    size_t k = 0;
    int i = start;
    for (; i < length && i < start + maxbytes; ++i)
        k += static_cast<size_t>(snprintf(seq + k, sizeof seq - k, "\\x%02X", s[i]));
    // Bytes left over after the loop mean that the string was cut at maxbytes.
    if (i < length)
        snprintf(seq + k, sizeof seq - k, "...");
    kiv_pdc_logg(core,
                 "\t\tCode \"%s\" couldn't be mapped to Unicode for font \"%s\" and CMap \"%s\"\n",
                 seq, font->name != nullptr ? font->name : "",
                 font->cmapname != nullptr ? font->cmapname : "");
}

void logg_code(pdc_core *core, const uint8_t *s, int start, int end, const uint16_t *uv, int nv)
{
    // At most 4 code bytes and PDC_MAX_UVLIST values reach here.
    char bytes[4 * 2 + 1] = "";
    // Each value takes five characters, four hex digits and a space, as in "0041 "; values above
    // the Basic Multilingual Plane arrive as two UTF-16 units.
    char values[PDC_MAX_UVLIST * 5 + 1] = "";
    char chars[PDC_MAX_UVLIST * 2 + 1] = "";
    for (int i = 0; i < end - start && i < 4; ++i)
        snprintf(bytes + 2 * i, sizeof bytes - 2 * static_cast<size_t>(i), "%02X", s[start + i]);
    for (int i = 0; i < nv && i < PDC_MAX_UVLIST; ++i) {
        snprintf(values + 5 * i, sizeof values - 5 * static_cast<size_t>(i), "%04X ", uv[i]);
        // Only values that fit one printable byte are shown as characters; control codes and
        // anything above 0xFE become a blank, so that the log line stays whole.
        chars[2 * i] = uv[i] >= 0x20 && uv[i] <= 0xFE ? static_cast<char>(uv[i]) : ' ';
        chars[2 * i + 1] = ' ';
        // The terminator is moved along with each pair; for the last possible value it lands on
        // index 2 * PDC_MAX_UVLIST, the final element of chars.
        chars[2 * i + 2] = 0;
    }
    kiv_pdc_logg(core, "\t\t\tcode=x%s -> U+%s %s\n", bytes, values, chars);
}

} // namespace

// ---- context --------------------------------------------------------------------------------

void kiv_fnt_init_pdffont(pdc_core *core, fnt_pdffont *ctx)
{
    ctx->core = core;
    // Cleared before the stack is made, so that the field is null rather than undefined if making
    // it raises.
    ctx->cmapstack = nullptr;
    ctx->flagsword = 0;
    ctx->rules = nullptr;
    ctx->defencoding = pdc_invalidenc;
    ctx->replacement = FNT_DEFAULT_REPLACEMENT;
    ctx->cmapstack = kiv_fnt_new_cmapstack(core);
}

// The two branches exclude each other: a call with FNT_PDF_CLEANUP_RULES keeps the CMap stack, and
// one without it keeps the rules, so releasing both takes two calls. The field is set to null as
// it is released, but copies of the context still hold the old pointer and must not be used for it
// afterwards.
void kiv_fnt_cleanup_pdffont(fnt_pdffont *ctx, int flags)
{
    if (flags & FNT_PDF_CLEANUP_RULES) {
        kiv_fnt_delete_glfhintstack(std::exchange(ctx->rules, nullptr));
        if (flags & FNT_PDF_CLEANUP_GLOBAL) {
            kiv_pdc_delete_pglyphtab(ctx->core);
            kiv_pdc_delete_encodingstack(ctx->core);
            kiv_pdc_init_filenamehandling(ctx->core);
        }
    } else {
        kiv_fnt_delete_cmapstack(std::exchange(ctx->cmapstack, nullptr));
    }
}

// ---- rules ----------------------------------------------------------------------------------

void kiv_fnt_init_glfhint_data(fnt_glfhint_data *data)
{
    *data = fnt_glfhint_data{};
    // Together with the zeroed rest, these defaults describe a rule that matches any font and asks
    // for nothing: kiv_fnt_create_glfhint() reads a null or empty string as an option not given.
    data->fontname = "*";
    data->fonttype = "*";
    data->condition = pdc_gl_singleglyph;
}

fnt_glfhintstack *kiv_fnt_new_glfhintstack(pdc_core *core)
{
    // The zeroed block matters: number is not set below, and a half-built stack must have null
    // pointers when the owner deletes it.
    auto *stack = static_cast<fnt_glfhintstack *>(
        kiv_pdc_calloc(core, sizeof(fnt_glfhintstack), "fnt_new_glfhintstack"));
    struct owner {
        fnt_glfhintstack *s;
        ~owner() { kiv_fnt_delete_glfhintstack(s); }
    } own{stack};
    // Set before the first step that can raise, because kiv_fnt_delete_glfhintstack() reads the
    // core from the stack.
    stack->core = core;
    stack->cmapstack = kiv_fnt_new_cmapstack(core);
    stack->gliststack = kiv_pdc_new_gliststack(core);
    stack->hints = static_cast<fnt_glfhint *>(kiv_pdc_malloc(
        core, static_cast<long>(GLFHINT_CHUNK * sizeof(fnt_glfhint)), "fnt_new_glfhintstack"));
    stack->capacity = GLFHINT_CHUNK;
    // Takes the pointer away from the owner, whose destructor then passes null and deletes
    // nothing.
    return std::exchange(own.s, nullptr);
}

void kiv_fnt_delete_glfhintstack(fnt_glfhintstack *stack)
{
    if (stack == nullptr)
        return;
    pdc_core *core = stack->core;
    kiv_pdc_delete_gliststack(stack->gliststack);
    kiv_fnt_delete_cmapstack(stack->cmapstack);
    // Only the first number entries are filled; those from there up to capacity are raw memory and
    // must not be freed.
    for (int i = 0; i < stack->number; ++i)
        free_hint(core, &stack->hints[i]);
    kiv_pdc_free(core, stack->hints);
    kiv_pdc_free(core, stack);
}

// The pointer is good only until the next rule is created, since a growing array may move.
const fnt_glfhint *kiv_fnt_get_glfhint(const fnt_glfhintstack *stack, int index)
{
    if (stack == nullptr || index < 0 || index >= stack->number)
        return nullptr;
    return &stack->hints[index];
}

// The rule is put together in a local record and copied into the array as the last step, so a
// failure on the way leaves the existing rules as they were and the guard frees the parts already
// made.
int kiv_fnt_create_glfhint(fnt_glfhintstack *stack, const char *defencname, fnt_glfhint_data *data,
                           int raise)
{
    pdc_core *core = stack->core;
    const char *fontname = data->fontname != nullptr ? data->fontname : "*";
    const char *fonttype = data->fonttype != nullptr ? data->fonttype : "*";
    kiv_pdc_logg_cond(core, 1, trc_font, "\n\tGlyph mapping for font \"%s\" will be created\n",
                      fontname);

    fnt_glfhint h{};
    // Zero is not "none" for these fields: encodings use pdc_invalidenc, and the CMap handle uses
    // -1 because 0 is a usable handle.
    h.replacedenc = h.forcedenc = h.ttsymbolenc = pdc_invalidenc;
    h.tucmap = -1;
    hint_guard guard{core, &h};

    size_t len = strlen(fontname);
    // Only a star at the very end is special. "Helv*" gives the pattern "Helv" with prefixlen 4,
    // "Helvetica" stays exact with prefixlen 0, and "*" gives an empty pattern that matches every
    // font.
    if (len > 0 && fontname[len - 1] == '*') {
        --len;
        h.prefixlen = static_cast<int>(len);
    }
    h.pattern = kiv_pdc_strdup2(core, fontname, len);

    h.fonttype = strcmp(fonttype, "*") == 0 ? fnt_anyType : kiv_fnt_get_pdf_fonttype_code(fonttype);
    kiv_pdc_logg_cond(core, 1, trc_font, "\tFont type: \"%s\"\n", fonttype);

    // A glyph list or a rule encoding is needed for a mapping; condition, prefix, base and stage
    // only refine it and make none on their own.
    if (has_text(data->glyphlist) || has_text(data->ruleencoding)) {
        pdc_glyph_mapping_parms parms{};
        parms.listname = data->glyphlist;
        parms.condition = data->condition;
        parms.encoding = data->ruleencoding;
        parms.prefix = data->prefix;
        parms.numbase = data->base;
        parms.afterstd = data->stage;
        parms.global = data->globalglyphlist;
        h.mapping = kiv_pdc_new_glyph_mapping(core, stack->gliststack, &parms, raise);
    }

    if (has_text(data->replaceencoding)) {
        h.replacedenc = lookup_encoding(core, data->replaceencoding, raise);
        kiv_pdc_logg_cond(core, 1, trc_font, "\tReplace encoding \"%s\" by \"%s\"\n",
                          data->replaceencoding,
                          data->forceencoding != nullptr ? data->forceencoding : "");
    }
    if (has_text(data->forceencoding)) {
        h.forcedenc = lookup_encoding(core, data->forceencoding, raise);
        if (!has_text(data->replaceencoding))
            kiv_pdc_logg_cond(core, 1, trc_font, "\tForce encoding \"%s\"\n", data->forceencoding);
    }

    if (has_text(data->forcettsymbolencoding)) {
        if (kiv_pdc_stricmp(data->forcettsymbolencoding, "auto") == 0) {
            // The caller's data is changed here, so using it again for a second rule finds the
            // encoding name in place of "auto", and that rule gets no ttsymbolauto.
            data->forcettsymbolencoding = defencname;
            h.ttsymbolauto = 1;
            kiv_pdc_logg_cond(core, 1, trc_font,
                              "\tSearch for encoding for TrueType symbol fonts\n");
        } else {
            kiv_pdc_logg_cond(core, 1, trc_font,
                              "\tForce encoding \"%s\" for TrueType symbol fonts\n",
                              data->forcettsymbolencoding);
        }
        // Tested again because defencname may be null or empty; the rule then keeps ttsymbolauto
        // set with no encoding.
        if (has_text(data->forcettsymbolencoding))
            h.ttsymbolenc = lookup_encoding(core, data->forcettsymbolencoding, raise);
    }

    if (data->ignoreactualtext)
        kiv_pdc_logg_cond(core, 1, trc_font, "\tActualText will be ignored\n");
    h.ignoretu = data->ignoretounicodecmap ? 1 : 0;
    h.ignoreat = data->ignoreactualtext ? 1 : 0;
    h.remove = data->remove ? 1 : 0;

    // A ToUnicode CMap takes precedence: when both are given, the code list is not looked at.
    if (has_text(data->tounicodecmap)) {
        h.tucmap = kiv_fnt_load_cmap(stack->cmapstack, data->tounicodecmap, cmap_code2unicode);
        if (h.tucmap < 0 && raise)
            kiv_pdc_rethrow(core);
    } else if (has_text(data->codelist)) {
        h.tucmap = kiv_fnt_load_tounicode_codelist(stack->cmapstack, data->codelist, raise);
    }
    // Any negative result is brought to -1, the one value kiv_fnt_match_glfhints() tests for.
    if (h.tucmap < 0)
        h.tucmap = -1;
    else if (kiv_pdc_logg_is_enabled(core, 1, trc_font))
        kiv_fnt_logg_tucmap(core, kiv_fnt_get_cmap(stack->cmapstack, h.tucmap));

    if (stack->number == stack->capacity) {
        int capacity = stack->capacity + GLFHINT_CHUNK;
        auto *grown = static_cast<fnt_glfhint *>(
            kiv_pdc_realloc(core, stack->hints, static_cast<long>(capacity * sizeof(fnt_glfhint)),
                            "fnt_create_glfhint"));
        if (grown == nullptr) // an error is on its way: the old block stays owned
            kiv_pdc_rethrow(core);
        stack->hints = grown;
        stack->capacity = capacity;
    }
    int index = stack->number;
    // This is a plain copy of the record, so for a moment both h and the array hold the same
    // pattern and mapping. The guard is disarmed at once, or it would free what the stack now
    // owns.
    stack->hints[index] = h;
    guard.hint = nullptr;
    stack->number = index + 1;
    kiv_pdc_logg_cond(core, 1, trc_font, "\tGlyph mapping %d created\n", index);
    return index;
}

// Walks the rules from newest to oldest and gathers from each match. The first encoding for symbol
// fonts and the first ToUnicode CMap win, the ignore flags add up, and glyph mappings are
// collected until a rule with an encoding or remove ends the search.
void kiv_fnt_match_glfhints(const fnt_pdffont *ctx, fnt_font *font, int fonttype,
                            fnt_glfhint_match *match)
{
    match->replacedenc = match->forcedenc = match->ttsymbolenc = pdc_invalidenc;
    match->remove = 0;
    // The context's flag is applied before the test for rules, so it holds for a context without
    // any.
    match->ignoretu = (ctx->flagsword & FNT_PDF_IGNORETOUNICODE) ? 1 : 0;
    const fnt_glfhintstack *rules = ctx->rules;
    if (rules == nullptr)
        return;
    pdc_core *core = ctx->core;
    const char *name = font->name != nullptr ? font->name : "";
    const char *plus = strchr(name, '+');
    // "ABCDEF+Times" has the base "Times"; a name without "+" is its own base.
    const char *base = plus != nullptr ? plus + 1 : name;

    // Gathered locally and copied to the font only when the loop runs to its end, so a rule that
    // stops the search leaves the font's mapping list untouched.
    pdc_glyph_mapping *collected[FNT_MAX_GLYPHMAPPINGS];
    int ncollected = 0;
    bool ruletu = false;
    for (int i = rules->number - 1; i >= 0; --i) {
        const fnt_glfhint &h = rules->hints[i];
        if (!name_matches(h, name, base) || (h.fonttype != fnt_anyType && h.fonttype != fonttype))
            continue;
        // The newest matching rule decides; older (built-in) rules only fill what it leaves open.
        if (match->ttsymbolenc == pdc_invalidenc)
            match->ttsymbolenc = h.ttsymbolenc;
        if (h.ignoretu)
            match->ignoretu = 1;
        if (h.ignoreat || (ctx->flagsword & FNT_PDF_IGNOREACTUALTEXT))
            font->ignoreactualtext = 1;
        if (h.tucmap != -1 && !ruletu) {
            font->ruletounicode = kiv_fnt_get_cmap(rules->cmapstack, h.tucmap);
            ruletu = font->ruletounicode != nullptr;
        }
        // The three answers are taken from this one rule together and never combined with those of
        // an older rule.
        if (h.replacedenc != pdc_invalidenc || h.forcedenc != pdc_invalidenc || h.remove) {
            match->replacedenc = h.replacedenc;
            match->forcedenc = h.forcedenc;
            match->remove = h.remove;
            kiv_pdc_logg_cond(core, 1, trc_font,
                              "\tSingle glyph mapping %d found, search stopped\n", i);
            return;
        }
        // The newest mappings come first in the list. Once it is full, further ones are skipped,
        // but the loop goes on, since older rules may still supply the other answers.
        if (h.mapping != nullptr && ncollected < FNT_MAX_GLYPHMAPPINGS) {
            kiv_pdc_logg_cond(core, 1, trc_font, "\t%2d: Glyph mapping %d found\n", ncollected, i);
            collected[ncollected++] = h.mapping;
        }
    }
    if (ncollected > 0) {
        std::copy(collected, collected + ncollected, font->glyphmappings);
        font->nglyphmappings = ncollected;
    }
}

// ---- text time ------------------------------------------------------------------------------

namespace
{

// The code indexes code2uni without a range check, so it must be 0 to 255. That table counts for
// pdc_custom only; a font with another encoding and no ToUnicode value answers 0.
int byte_values(pdc_core *core, const fnt_font *font, int code, uint16_t *uv)
{
    int nv = tounicode_values(core, font, code, uv);
    if (nv == 0 && font->textenc == pdc_custom && font->code2uni != nullptr)
        nv = kiv_fnt_get_font_unicodelist(font, font->code2uni[code], uv);
    return nv;
}

// Codes outside the width array get the default width, among them -1, which stands for "no code
// read".
int code_width(const fnt_font *font, int code)
{
    return font->widths != nullptr && code >= 0 && code < font->numwidths ? font->widths[code]
                                                                          : font->metrics.defwidth;
}

} // namespace

// Has to agree with the switch in kiv_fnt_codelist_to_unicodelist(): the encodings named here are
// those with a case of their own there. pdc_invalidenc also takes one byte, but it is not read
// through an encoding.
bool kiv_fnt_byte_codes(const fnt_font *font)
{
    switch (font->textenc) {
    case pdc_glyphid:
    case pdc_unicode:
    case pdc_cid:
    case pdc_invalidenc:
        return false;
    default:
        return true;
    }
}

int kiv_fnt_byte_code_values(pdc_core *core, const fnt_font *font, int code, uint16_t *out,
                             int *width)
{
    *width = code_width(font, code);
    return byte_values(core, font, code, out);
}

// Each case moves p past one code, leaves in code the index for the width and in nv the number of
// values found; the common end then fills in width and replacement. Without out, the Unicode
// lookups are skipped, which makes measuring a string cheaper.
int kiv_fnt_codelist_to_unicodelist(pdc_core *core, const fnt_font *font, const fnt_pdffont *ctx,
                                    const uint8_t *s, int *position, int length, uint16_t *out,
                                    int *width)
{
    int p = *position;
    // A negative length counts as an empty string.
    int n = std::max(length, 0);
    uint16_t scratch[PDC_MAX_UVLIST];
    uint16_t *uv = out != nullptr ? out : scratch;
    int nv = 0;
    int code = -1; // code or CID for the width
    const int start = p;

    // Even here the common end runs: code is still -1 and nv 0, so the caller gets the default
    // width and one replacement value. A loop must therefore compare the position with the length
    // before each call.
    if (s == nullptr || p < 0 || p >= n) {
        // Nothing to read: end the caller's loop.
        if (p < n)
            *position = n;
    } else {
        switch (font->textenc) {
        case pdc_glyphid:
            if (n - p >= 2) {
                // High byte first: the bytes 01 2C are glyph 300.
                code = s[p] << 8 | s[p + 1];
                p += 2;
                if (out != nullptr) {
                    nv = tounicode_values(core, font, code, uv);
                    if (nv == 0) {
                        const fnt_cmap *cmap = kiv_fnt_get_cmap(ctx->cmapstack, font->cmap);
                        // Whether a CMap exists decides the source; the font's CID array is used
                        // only without one, not when the CMap has no value for the code.
                        nv = cmap != nullptr ? kiv_fnt_get_cmap_unicodelist(core, cmap, code, uv)
                                             : cid_values(font, code, uv);
                    }
                }
            } else {
                ++p; // a lone trailing byte: no code
            }
            break;

        case pdc_unicode:
            if (n - p >= 2) {
                if (out != nullptr) {
                    // The two bytes are the UTF-16 value itself, so 00 41 gives U+0041 and a
                    // surrogate pair comes out in two calls.
                    uv[0] = static_cast<uint16_t>(s[p] << 8 | s[p + 1]);
                    nv = 1;
                }
                const fnt_cmap *cmap = kiv_fnt_get_cmap(ctx->cmapstack, font->cmap);
                // The CMap serves only to find the CID for the width. It works on a copy of the
                // position and sees no more than these two bytes, so the step is two bytes
                // whatever it consumes.
                int q = p;
                code =
                    cmap != nullptr ? kiv_fnt_get_cmap_cid(ctx->cmapstack, cmap, s, &q, p + 2) : -1;
                p += 2;
            } else {
                ++p;
            }
            break;

        case pdc_cid: {
            const fnt_cmap *cmap = kiv_fnt_get_cmap(ctx->cmapstack, font->cmap);
            if (cmap != nullptr)
                code = kiv_fnt_get_cmap_cid(ctx->cmapstack, cmap, s, &p, n);
            if (out != nullptr) {
                // ToUnicode CMaps are keyed by the character code, not the CID, so the code is
                // rebuilt from the bytes the CMap lookup consumed: 81 40 gives 0x8140. Codes of
                // three or four bytes leave tucode at -1 and go on to the CID lookups.
                if (font->tounicode != nullptr || font->ruletounicode != nullptr) {
                    int consumed = p - start;
                    int tucode = -1;
                    if (consumed == 1) {
                        tucode = s[start];
                    } else if (consumed == 2) {
                        tucode = s[start] << 8 | s[start + 1];
                    } else if (consumed == 0 && n - p >= 2) {
                        tucode = s[p] << 8 | s[p + 1];
                        p += 2;
                    }
                    if (tucode >= 0)
                        nv = tounicode_values(core, font, tucode, uv);
                }
                // A CID of 0 or more can only have come from the CMap, so cmap is not null here.
                // It is asked when the character collection is known, and the font's own array
                // fills in when it has no value.
                if (nv == 0 && code >= 0) {
                    if (font->metrics.charcoll != cc_unknown)
                        nv = kiv_fnt_get_cmap_unicodelist(core, cmap, code, uv);
                    if (nv == 0)
                        nv = cid_values(font, code, uv);
                }
                if (nv == 0 && kiv_pdc_logg_is_enabled(core, 2, trc_encoding))
                    logg_unmapped(core, font, s, start, n);
            }
            // Guarantees progress: when nothing was consumed, one byte is skipped, or the caller's
            // loop would stay at this position for ever.
            if (p == start)
                ++p;
            break;
        }

        case pdc_invalidenc:
            code = s[p++];
            if (out != nullptr) {
                uv[0] = 0;
                // One value is reported although it is 0, so the replacement is not put in its
                // place.
                nv = 1;
            }
            break;

        default:
            code = s[p++];
            if (out != nullptr)
                nv = byte_values(core, font, code, uv);
            break;
        }
        *position = p;
    }

    if (width != nullptr)
        *width = code_width(font, code);
    // Must come before the replacement, which is written through out.
    if (out == nullptr)
        return 1;
    if (nv == 0) {
        // Read from the context on each call, so a changed replacement takes effect for fonts
        // loaded earlier too.
        out[0] = ctx->replacement;
        nv = 1;
    }
    if (s != nullptr && kiv_pdc_logg_is_enabled(core, 3, trc_text))
        logg_code(core, s, start, *position, out, nv);
    return nv;
}
