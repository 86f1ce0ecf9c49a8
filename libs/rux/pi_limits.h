// Named limits of the PDF reader and checked integer helpers. Every size, count or number read
// from a file is checked against one of these before anything is allocated or indexed with it.
#ifndef KIV_PI_LIMITS_H
#define KIV_PI_LIMITS_H

#include "pc_limits.h"

#include <cstddef>
#include <cstdint>

namespace rux_limit
{

// Object numbers lie below this; the rebuild skips anything above objects - 1.
inline constexpr int64_t objects = 33'554'429;
// Entries a table defines above its dense part (numbers beyond a quarter of the file's bytes),
// at least this many and at most one for every eight bytes of the file. Real files put a few
// there (one huge object number, an update far above the rest); a classic entry takes 20
// bytes and a rebuilt object at least 14, so only a compressed cross-reference stream can
// claim more: millions of entries from a few kilobytes.
inline constexpr int64_t xref_sparse_entries = 4'096;
// Cross-reference sections read along one /Prev chain.
inline constexpr int xref_sections = 4'096;
// Bytes of one field of a cross-reference stream entry (/W).
inline constexpr int xs_field_width = 5;
// Pairs of one cross-reference stream's /Index.
inline constexpr int xs_index_pairs = 65'536;
// Units of a literal string body (one byte or one escape sequence each).
inline constexpr int literal_units = 65'534;
// Bytes of a name or hexadecimal string token.
inline constexpr int64_t token_text = 16 << 20;
// Bytes of the string, name, array and dictionary operands of one content instruction together
// (so of each content token too).
inline constexpr int64_t instruction_operands = 1 << 20;
// Letters kept of a keyword run (the longest keyword has nine).
inline constexpr int keyword_text = 32;
// Arrays and dictionaries open inside each other while one object is skipped.
inline constexpr int nesting = 10'000;
// Offsets of skipped dictionary damage remembered so that each is logged once.
inline constexpr size_t damage_logged = 4'096;
// Trailer dictionaries remembered by the rebuild.
inline constexpr int trailers = 100'000;
// Bytes one decoder delivers for one stream (each filter of a chain counts its own output).
inline constexpr int64_t decoded_stream = 256 << 20;
// Bytes of stream data or joined page contents answered by one zolt query.
inline constexpr int64_t zolt_stream = 256 << 20;
// Bytes of a stream read for what it is, far below what a decoder may deliver: decoding stops
// past them, and what is read is held once. An embedded font program (the corpus's largest has
// 1.9 MB; a full CJK font 15 to 25 MB), a CMap stream (ToUnicode, or an embedded CMap a font
// encodes with: the corpus's largest 113 KB; a CMap of every 2-byte code about 2 MB), an ICC
// profile written into an image file (the corpus's largest 43 KB, a press profile a few MB; a
// JPEG file holds 16 MB of one), an embedded PDF read for KIVML (the corpus's largest embedded
// file 51 KB; an embedded file that does not begin as a PDF is not read past its head).
inline constexpr int64_t font_program = 32 << 20;
inline constexpr int64_t cmap_stream = 8 << 20;
inline constexpr int64_t icc_profile = 16 << 20;
inline constexpr int64_t attachment = 64 << 20;
// Bytes of a cut trailer's direct Encrypt dictionary a rebuilt trailer keeps as written.
inline constexpr int64_t encrypt_dict_bytes = 64 << 10;
// Bytes at the head of a file searched for the "%PDF-" header (a file may begin with other data).
inline constexpr int64_t header_window = 16384;
// Records of one kind of zolt's resource lists (and components of one registered image).
inline constexpr int64_t zolt_resources = 1'000'000;
// Values of a page label written in roman numerals or letters (v x 1/26 letters, v / 1000 "M").
inline constexpr int64_t zolt_label_value = 100'000;
// Length of a resource path of the transparency search; deeper branches stop there.
inline constexpr size_t transparency_path = 4058;
// Bytes of a page's contents, all its content streams joined.
inline constexpr int64_t page_contents = 64 << 20;
// Bytes of one decoded object stream, held whole in memory.
inline constexpr int64_t objstm_data = 64 << 20;
// Bytes of decoded object streams kept in the cache of one document; past it the least
// recently used ones go, and one asked for again is decoded again (the real files we know hold
// at most 2 MB of object streams in all).
inline constexpr int64_t objstm_cache = 32 << 20;
// Bytes decoded from object streams in one document, each pass of each decoding counted (four
// times the cache: all it holds decoded, and as much again).
inline constexpr int64_t objstm_decoded = 128 << 20;
// Objects of one object stream (/N).
inline constexpr int64_t objstm_objects = 1'000'000;
// Object streams being loaded at once (an object stream whose dictionary refers into another).
inline constexpr int objstm_load_depth = 4;
// Entries of a table that was read checked by reading their headers where the scan of a damaged
// file does not confirm them.
inline constexpr int table_checks = 256;
// Filters of one stream that get parameter records.
inline constexpr int filters = 10;
// /Colors and /Columns of a predictor, and the bytes of one predictor row (a PNG predictor
// keeps one row; 4 MiB is a million RGBA pixels of 8 bits).
inline constexpr int64_t predictor_colors = 256;
inline constexpr int64_t predictor_columns = 1 << 24;
inline constexpr int64_t predictor_row = 4 << 20;
// Samples of one JPEG image (width x height x components).
inline constexpr int64_t jpeg_samples = 1LL << 30;
// Memory libjpeg may use for one image (a progressive image keeps all its coefficients, two
// bytes per sample: 128 MiB is a 22-megapixel colour photograph).
inline constexpr int64_t jpeg_memory = 128 << 20;
// Depth of a walk over references unless the walk names its own cap (pi_guard.h).
inline constexpr int walk_depth = 256;
// /Columns of a CCITT fax image (its run arrays take 16 bytes per column), and the bytes of all
// its rows (rows the data does not hold repeat the last good row, so a few bytes can ask for all).
inline constexpr int64_t fax_columns = 1 << 17;
inline constexpr int64_t fax_image_bytes = 1LL << 30;

} // namespace rux_limit

// Checked arithmetic is the core's (pc_limits.h): kiv_pdc_add_overflow and its kin answer true on
// overflow.
inline bool rux_in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

#endif
