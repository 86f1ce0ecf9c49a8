// The page tree and page records.
//
// Pages are found by number through /Root/Pages. Every page and Pages node parsed on the way is
// kept in the object cache (pi_objstm.h) as a rux_page record owned by the cache; records are never
// freed before the document goes, so a returned pointer stays valid as long as the reader
// context. A Pages node remembers the page counts of the kids it has visited, so a later lookup
// skips whole subtrees. Every function here may raise (pi_errors.h).
#ifndef KIV_PI_PAGE_H
#define KIV_PI_PAGE_H

#include "pi_objstm.h"
#include "pi_source.h"

#include <cstdint>
#include <functional>
#include <memory>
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

enum : uint32_t { rux_pgf_page = 1 }; // bits 2 and 3: quarter turns

struct rux_kid {
    int id;
    int count;     // pages under the kid
    int64_t start; // pages under the visited kids before it
};

// An optional value that few pages have, held on the heap: every page's record stays in memory
// while the document is open, so it carries only a pointer for it.
template <class T> class rux_rare
{
  public:
    rux_rare() = default;
    rux_rare &operator=(const T &value)
    {
        if (p_ != nullptr)
            *p_ = value;
        else
            p_ = std::make_unique<T>(value);
        return *this;
    }
    explicit operator bool() const { return p_ != nullptr; }
    const T &operator*() const { return *p_; }
    T &operator*() { return *p_; }

  private:
    std::unique_ptr<T> p_;
};

// The pages of a node's kids from kid `first` on, read once: at[i] the pages of kid first + i
// and of the kids after it (a kid whose count is not known counts one).
struct rux_kids_after {
    int first;
    std::vector<int64_t> at;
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
    // for a node with a kid whose page count is not known: the pages of the kids after each kid
    rux_rare<rux_kids_after> after;
    int pagenum;
    double height, width; // of the visible box, exchanged for 90 and 270 degrees
    rux_rare<rux_box> artbox, bleedbox, trimbox;
    rux_fileloc contents_loc;
    rux_rare<rux_fileloc> b_loc, thumb_loc;
};

// Page n (from 1). None when n lies beyond the tree's Count. A page or node that cannot be read
// raises its error for its own pages only: the pages after it are counted past the pages it
// holds (a page one; a node its /Count, or when that is not known what its parent's /Count
// leaves after its other kids, at least one).
rux_page *kiv_rux_get_page(rux_context *rux, int n);
// Copies the box of the kind into box; 1 when the page has that box itself (see rux_boxkind).
int kiv_rux_pg_getbox(rux_context *rux, rux_box *box, const rux_page *page, int kind);
// The rotation in degrees: 0, 90, 180 or 270.
int kiv_rux_pg_get_Rotate(const rux_page *page);
// Maps the page's default space onto the visible page turned as displayed, its lower-left
// corner at the origin: a b c d e f as in the content stream's cm operator.
void kiv_rux_pg_matrix(rux_context *rux, double matrix[6], const rux_page *page, int kind);
// The page number of a page object as kiv_rux_pg_each_page numbers it (its first where the
// tree lists it twice), -1 when the object is no page the walk reaches. The numbers are made at
// the first call; what that walk raises is raised once, the numbers reached before it kept.
int kiv_rux_pg_oid2num(rux_context *rux, int id);
// Calls visit with the number (from 1) and the object number of each page object of the tree,
// in page order, each object once at its first number. The numbers are those kiv_rux_get_page
// answers to: a kid's pages follow the counts of the kids before it, and no kid past a node's
// /Count is reached. Each node is read once (the kids after one that cannot be read and does not
// say its count at most once more), so the work is bounded by the objects of the file, never by the
// counts it claims (a tree whose nodes list a shared node twice claims 2^depth pages). A node that
// cannot be read is passed over with the pages kiv_rux_get_page counts for it, none of them
// visited; what visit raises, and running out of memory, is raised.
void kiv_rux_pg_each_page(rux_context *rux, const std::function<void(int, int)> &visit);

#endif
