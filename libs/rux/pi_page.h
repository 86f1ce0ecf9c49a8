// The page tree and page records.
//
// Pages are found by number through /Root/Pages. Every page and Pages node parsed on the way is
// kept in the object cache (pi_xref.h) as a rux_page record owned by the cache; records are never
// freed before the document goes, so a returned pointer stays valid as long as the reader
// context. A Pages node remembers the page counts of the kids it has visited, so a later lookup
// skips whole subtrees. Every function here may raise (pi_utils.h).
#ifndef KIV_PI_PAGE_H
#define KIV_PI_PAGE_H

#include "pi_source.h"
#include "pi_xref.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct rux_box {
    double llx, lly, urx, ury;
};

// Box kinds of kiv_rux_pg_getbox and kiv_rux_pg_matrix.
enum rux_boxkind : int {
    rux_box_visible = 0,
    rux_box_art = 1,
    rux_box_bleed = 2,
    rux_box_crop = 3,
    rux_box_media = 4,
    rux_box_trim = 5
};

// Keys of page-tree nodes, in byte order; the bit of key k is 1 << k (present) and
// 1 << (k + 14) (inherited).
enum rux_pgkey : int {
    rux_pg_ArtBox,
    rux_pg_B,
    rux_pg_BleedBox,
    rux_pg_Contents,
    rux_pg_Count,
    rux_pg_CropBox,
    rux_pg_Kids,
    rux_pg_MediaBox,
    rux_pg_Parent,
    rux_pg_Resources,
    rux_pg_Rotate,
    rux_pg_Thumb,
    rux_pg_TrimBox,
    rux_pg_Type,
    rux_pg_nkeys
};
inline constexpr uint32_t rux_pg_present(int key) { return 1u << key; }
inline constexpr uint32_t rux_pg_inherited(int key) { return 1u << (key + 14); }

enum : uint32_t { rux_pgf_page = 1, rux_pgf_stub = 2 }; // bits 2 and 3: quarter turns

struct rux_kid {
    int id;
    int count;     // pages under the kid
    int64_t start; // pages under the visited kids before it
};

// The record of a page (kind 1) or of a Pages node (kind 2).
struct rux_page {
    const rux_rtti *rtti;
    int id;
    int parent; // -1 for the root
    uint32_t keys;
    uint32_t flags;
    rux_box mediabox;
    std::optional<rux_box> cropbox;
    rux_fileloc cropbox_loc;
    rux_fileloc mediabox_loc;
    rux_fileloc resources_loc;
    int count;
    int n_kids;
    int n_visited;
    rux_fileloc next_kid; // the next kid to visit
    std::vector<rux_kid> kids;
    int pagenum;
    double height, width; // of the visible box, exchanged for 90 and 270 degrees
    std::optional<rux_box> artbox, bleedbox, trimbox;
    rux_fileloc contents_loc;
    std::optional<rux_fileloc> b_loc, thumb_loc;
};

// Page n (from 1). None when n lies beyond the tree's Count.
rux_page *kiv_rux_get_page(rux_context *rux, int n);
// Copies the box of the kind into box; 1 when the page has that box itself (see rux_boxkind).
int kiv_rux_pg_getbox(rux_context *rux, rux_box *box, const rux_page *page, int kind);
// The rotation in degrees: 0, 90, 180 or 270.
int kiv_rux_pg_get_Rotate(const rux_page *page);
// Maps the page's default space onto the visible page turned as displayed, its lower-left
// corner at the origin: a b c d e f as in the content stream's cm operator.
void kiv_rux_pg_matrix(rux_context *rux, double matrix[6], const rux_page *page, int kind);
// The page number of a page object, -1 when the object is not a page of the tree.
int kiv_rux_pg_oid2num(rux_context *rux, int id);

// Answers about objects named by path, as the object-path query layer gives them: the search
// for transparency asks only through this interface.
struct rux_pathquery {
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
    virtual ~rux_pathquery() = default;
    virtual int type(const std::string &path) = 0;   // one of the type numbers above
    virtual int length(const std::string &path) = 0; // entries of an array or dictionary
    virtual double number(const std::string &path) = 0;
    virtual std::string name(const std::string &path) = 0;
    // The object number the path ends in, -1 when the value is direct or missing.
    virtual int objid(const std::string &path) = 0;
    // A name's text, or a string as UTF-8 (PDF text string); empty for any other value.
    virtual std::string string(const std::string &) { return std::string(); }
    // The decoded data of a stream into data; false when the value is no stream or its filters
    // cannot be decoded.
    virtual bool stream(const std::string &, std::string *) { return false; }
};

enum : int {
    rux_tr_smask = 1,        // ExtGState /SMask, or an image /SMask
    rux_tr_fill_alpha = 2,   // /ca below 1
    rux_tr_stroke_alpha = 3, // /CA below 1 (also of annotations)
    rux_tr_blend = 4,        // a blend mode other than Normal and Compatible
    rux_tr_smask_in_data = 5
};

// 0 when page index (from 0) uses no transparency, else the kind found first.
int kiv_rux_pg_has_transparency(rux_context *rux, rux_pathquery *query, int page_index,
                                int with_annots);

#endif
