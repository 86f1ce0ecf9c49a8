// What the zolt units share: the context, the answer record of one evaluation and the walkers
// behind the composite pseudo objects (name trees, page labels, outline, fields, articles,
// destinations).
#ifndef KIV_PI_ZOLT_INT_H
#define KIV_PI_ZOLT_INT_H

#include "pc_string.h"
#include "pi_istream.h"
#include "pi_zolt.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

inline constexpr char ZOLT_UNIT[] = "pi_zolt";

class zolt_res_hooks;

// The ten name trees: pseudo object and path.
inline constexpr int zolt_n_trees = 10;
struct zolt_nt_pso {
    const char *name;
    const char *path;
};
extern const zolt_nt_pso nt_psos[zolt_n_trees];

struct zolt_nt_slot {
    int count = -1; // entries, -1 while not counted
    rux_fileloc root{};
    int cursor = -1; // index of the cursor entry, -1 while there is none
    rux_fileloc cursor_loc{};
    std::vector<rux_fileloc> stack;  // positions after the kids followed on the way down
    std::unordered_set<int> entered; // nodes entered since the cursor restarted
};

struct zolt_field {
    int id = -1;
    int level = 0;
    int parent = -1; // index in the field list
    bool has_t = false;
    int n_kids = 0;
    int anon = 0;
    std::string name;
    int type = -1; // 0 Btn, 1 Ch, 2 Sig, 3 Tx
    int ff = 0;
    rux_fileloc v{}, dv{}, da{};
    int q = 0;
    rux_fileloc opt{};
    int maxlen = 0;
};

struct zolt_bead {
    int id;
    int page;
};
struct zolt_article {
    int id;
    std::vector<zolt_bead> beads;
};

struct zolt_label {
    int64_t start;
    rux_fileloc value;
};

// One of the four element cursors of objects[n][m] (arrays, and dictionaries by entry).
struct zolt_cursor {
    int id = -1;
    rux_fileloc loc{};
    int index = 0;
    bool dict = false; // entries of a dictionary, else elements of an array
    int prev = 0, next = 0;
};

struct zolt_context {
    pdc_core *core;
    rux_context *rux = nullptr;
    rux_props *props = nullptr;
    int mode = zolt_mode_minimum;
    pdc_bsrb *ring = nullptr;
    std::string stream; // stream data and joined page contents of the last stream query
    // Set while kiv_rux_zolt_readstream reads: stream data goes to put, not into stream.
    struct stream_reader {
        zolt_put put = nullptr;
        void *user = nullptr;
        int64_t max = 0;
        int64_t got = 0;
        bool over = false;
        bool read = false; // the data came through read_all
    } reader;
    // the stream the last kiv_rux_zolt_readstream read, when it was cut short
    bool read_cut = false;
    rux_cut_stream cut;
    std::string roman; // scratch of the page labels
    zolt_nt_slot trees[zolt_n_trees];
    // outline cursor
    int bm_count = -1;
    int bm_root = -1; // the outline's own object, never an item; -1 when it is direct
    int bm_first = -1, bm_current = -1, bm_level = 0, bm_index = 0;
    std::unordered_set<int> bm_entered; // items entered since the cursor restarted
    bool fields_made = false;
    std::vector<zolt_field> fields;
    bool articles_made = false;
    std::vector<zolt_article> articles;
    bool labels_made = false;
    std::vector<zolt_label> labels;
    zolt_rctx *rctx = nullptr;
    zolt_res_hooks *res_hooks = nullptr; // owned
    // zolt ids of direct objects
    int first_pseudo = 0;
    std::vector<rux_fileloc> ids;
    zolt_cursor cursors[4];
    int cursor_head = 0;
    // the answer type of indirect objects already typed (dict, stream or fstream)
    std::unordered_map<int, int> dict_types;
};

enum zolt_prefix : int { zp_none = 0, zp_length = 1, zp_objectid = 2, zp_zoltid = 3, zp_type = 4 };

struct zolt_answer {
    int prefix = zp_none;
    const char *path = nullptr; // after the prefix
    int type = -1;
    int tok = rux_tok_null;
    double num = 0;
    const char *str = nullptr;
    int64_t len = 0;
    int pseudo = 0;
};

// Raises a zolt error with up to three parameters.
[[noreturn]] void zolt_fail(zolt_context *z, int errnum, const char *p1 = nullptr,
                            const char *p2 = nullptr, const char *p3 = nullptr);
// A pseudo answer: its type and (for a count or a number) its number.
void kiv_zolt_set_pso_props(zolt_answer *ans, int type, double num);
// A composite pseudo object without index: its count under "length:", its type under "type:",
// errors otherwise.
void zolt_composite_alone(zolt_context *z, zolt_answer *ans, int type, double count);
// A string pseudo answer built in the next ring string.
const char *zolt_ring_string(zolt_context *z, std::string_view text);

// The location a zolt id of a direct object stands for; false for an object number.
bool zolt_id_location(const zolt_context *z, int id, rux_fileloc *loc);

// ---- path pieces -------------------------------------------------------------------------------
// The index at p ("[" digits "]"); returns the text after "]". path names the whole path.
const char *kiv_zolt_get_idx(zolt_context *z, const char *p, int *index, const char *path);
// The end of a key starting at p (the next "/" or "[" or the end).
const char *kiv_zolt_skip_name(const char *p, int *length);
bool kiv_zolt_check_name(const char *p, int length, const char *name);
// What follows a composite element the source stands on: returns a pseudo key (after "/") or
// none; *tok is the token kind reached (rux_tok_null when nothing was found).
const char *kiv_zolt_get_restpath(zolt_context *z, const char *p, int *tok);
// Standing on a dictionary key: ".key", ".val" or nothing; returns the text after it.
const char *get_suffix(zolt_context *z, const char *p, const char *path);
// Moves to the n-th key (from 0) of the dictionary the source stands on; false when it has none.
bool zolt_search_dict_n(zolt_context *z, int n);
// Moves to an object number or zolt id and walks rest; the token kind reached.
int go_object(zolt_context *z, const char *rest, int id);
// Whether a key path walk from the current position lands somewhere.
bool zolt_walk(zolt_context *z, const char *keypath);

// ---- walkers (pi_zolt_walk.cpp) ----------------------------------------------------------------
void zolt_nt_count(zolt_context *z, int slot);
// Moves the source to entry i of a counted tree (standing on its key); i below the count.
void zolt_nt_goto(zolt_context *z, int slot, int i);
// Searches the tree whose node the source stands on; true leaves the source on the value.
bool zolt_nt_search(zolt_context *z, const char *key);
void zolt_labels_make(zolt_context *z);
void zolt_bm_count(zolt_context *z);
// Moves the outline cursor to item i (below the count).
void zolt_bm_goto(zolt_context *z, int i);
void zolt_ff_make(zolt_context *z);
std::string zolt_ff_fullname(zolt_context *z, int field);
void zolt_at_make(zolt_context *z);
// Page number (from 1) of the destination of the dictionary the source stands on, or -1.
int get_dest_page(zolt_context *z);
int get_dest_page1(zolt_context *z);
int get_dest_page2(zolt_context *z);

// ---- resources (pi_zoltres.cpp) ----------------------------------------------------------------
// The kind whose word begins the text (0 to 7), or -1; the word of a kind.
int kiv_zolt_res_lookup(const char *text);
const char *kiv_zolt_res_name(int kind);
// Document level (p after the kind word) and page level (page index from 0).
void kiv_zolt_get_hlres(zolt_context *z, zolt_answer *ans, const char *p, int kind);
void kiv_zolt_get_pg_hlres(zolt_context *z, zolt_answer *ans, const char *p, int kind, int page);
// Frees the resource context and the hooks; never raises.
void kiv_zolt_rctx_delete(zolt_context *z);

// ---- pages (pi_zolt_pages.cpp) -----------------------------------------------------------------
void zolt_pages(zolt_context *z, zolt_answer *ans, const char *p);
// The label of page index n.
const char *zolt_page_label(zolt_context *z, int n);
// The roman numeral of v, upper case.
std::string zolt_roman(int64_t v);

#endif
