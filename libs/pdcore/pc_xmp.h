// XMP metadata: the packet (a tree of nodes), the catalogue of standard schemas, lookups, and
// the services other code shares (white-space blind comparison, PDF to XMP dates, XML escaping).
// XMP text is parsed with expat and merged into a packet (pc_xmpparse.cpp).
//
// Ownership: a packet is owned by its creator and freed with kiv_pdc_xmp_delete_packet; it owns
// every node, string and list below it. A node is owned by its parent (the root by the packet).
// Text returned by the lookups points into a node's value and stays valid until the packet
// changes. Every function that allocates may raise (1000, 1910).
#ifndef KIV_PC_XMP_H
#define KIV_PC_XMP_H

#include "pc_core.h"
#include "pc_string.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Element nesting allowed in one piece of XMP text; deeper text raises 1700.
constexpr int PDC_XMP_MAX_DEPTH = 64;
// Nodes a packet may hold at once (its tree and the tree being parsed); more raises 1700.
constexpr int PDC_XMP_MAX_NODES = 100000;

// Kind flags of a node.
enum : uint32_t {
    XMP_PLAIN = 0x1,
    XMP_INSTRUCTION = 0x4,
    XMP_TEXT = 0x8,
    XMP_SEQ = 0x10,
    XMP_BAG = 0x20,
    XMP_ALT = 0x40,
    XMP_LISTITEM = 0x80,
    XMP_DATE = 0x100,
    XMP_IDENT = 0x200,
    XMP_MIME = 0x400,
    XMP_LANGALT = 0x800,
    XMP_ARRAY = 0x1000,
    XMP_UNKNOWN = 0x2000,
    XMP_MULTISCHEMA = 0x4000,
    XMP_RESOURCE = 0x8000,
    XMP_KEEP = 0x100000,
    XMP_REPLACE_ORIGIN = 0x200000,
    XMP_REPLACE = 0x400000,
    XMP_APPEND = 0x800000,
    XMP_SCHEMA = 0x10000000,
    XMP_STRUCTURE = 0x20000000,
    XMP_ROOT = 0x40000000,
};

struct pdc_xmp_types {
    uint32_t kind;
    uint32_t usage;
};

// One entry of a schema's property list; the name carries a prefix, only the part after the
// colon is compared. mode: 0x3 all PDF/A parts, 0x2 part 2 and later only, 0x1 part 1 only.
struct pdc_xmp_property {
    const char *name;
    uint32_t kind;
    uint32_t usage;
    uint32_t mode;
};

// A row of the standard schema catalogue; props is null for schemas without property list.
struct pdc_xmp_schema_row {
    const char *prefix;
    const char *uri;
    const pdc_xmp_property *props;
};

// A row of the table tying document information keys to XMP properties.
struct pdc_xmp_docinfo {
    const char *key;
    const char *prefix;
    const char *name;
    uint32_t kind;
    uint32_t usage;
};

constexpr int PDC_XMP_NSCHEMAS = 35;
extern const pdc_xmp_schema_row standard_schema[PDC_XMP_NSCHEMAS + 1]; // ends with prefix ""
extern const pdc_xmp_docinfo docinfo_properties[];                     // ends with key ""
extern const char *const pdc_xmp_ns_x;                                 // x:xmpmeta
extern const char *const pdc_xmp_ns_rdf;                               // RDF syntax

// A growable array in core memory (room doubled when full).
template <class T> struct pdc_xmp_list {
    T *items;
    int count;
    int cap;
};

// {name, value} of an attribute (value may be null) or {prefix, URI} of a namespace.
struct pdc_xmp_pair {
    char *name;
    char *value;
};

struct pdc_xmp_node {
    uint32_t origin;
    int32_t level;
    uint32_t kind;
    uint32_t usage;
    pdc_xmp_node *parent;
    pdc_xmp_node *schema;                  // the rdf:Description that declared the node's schema
    char *qname;                           // "dc:title"
    char *name;                            // local name "title"
    char *key;                             // the Info key of its docinfo row, else the local name
    pdc_bs *value;                         // a schema node holds its namespace URI
    pdc_xmp_list<pdc_xmp_pair> namespaces; // declared besides the first (schema nodes)
    pdc_xmp_list<pdc_xmp_pair> attributes;
    pdc_xmp_list<pdc_xmp_node *> children;
    // Nodes elsewhere in the tree carrying the same Info key. Filled and emptied within one
    // merge step, so it never outlives a node that a later merge frees.
    pdc_xmp_list<pdc_xmp_node *> aliases;
    uint64_t serial; // creation order within the packet
    bool in_tree;    // below the packet's root (not a tree being parsed)
};

// The children of the node a merge is scanning (the schema descriptions under rdf:RDF), by what
// makes a child the target of a merge: a schema description by its qualified name with each
// namespace URI it declares, another node by its name. A merge looks its target up instead of
// comparing it with every sibling before it. Children at another level are listed apart: the
// scan stops at them as before. Entries may be stale (a declaration changed its URI); a target
// found is checked again before it is used.
struct pdc_xmp_merge_index {
    const pdc_xmp_node *parent = nullptr; // the node indexed, null while none
    int level = 0;                        // level of the children looked up
    int covered = 0;                      // children indexed (later ones were appended since)
    bool stale = false;                   // children moved or replaced: index them again
    std::unordered_map<std::string, std::vector<int>> targets; // ascending child indices
    std::set<int> other_level;
    std::unordered_map<const pdc_xmp_node *, int> position;
    std::vector<const pdc_xmp_node *> changed; // children whose attributes changed since
};

// Indexes of a packet: registered prefixes by their white-space free text (a document declaring
// thousands of namespaces must not make each lookup walk them all), and the nodes of the
// merged tree whose Info key has aliases, by key in creation order (so finding a node's aliases
// does not walk the whole tree for every node copied).
struct pdc_xmp_index {
    std::unordered_map<std::string, int> registered;
    std::unordered_map<std::string, std::map<uint64_t, pdc_xmp_node *>> keyed;
    uint64_t next_serial = 0;
    int64_t alias_checks = 0;      // candidates looked at, bounded by PDC_XMP_ALIAS_CHECKS
    int64_t attribute_matches = 0; // bounded by PDC_XMP_ATTRIBUTE_MATCHES
    int descriptions = 0; // schema descriptions parsed, bounded by PDC_XMP_MAX_DESCRIPTIONS
    pdc_xmp_merge_index merging;
    int merge_index_min = 8;    // a merge of fewer children than this scans them
    int64_t merge_examined = 0; // siblings a merge compared with (kept for tests)
};

// True when the Info key stands for properties of two or more schemas (xap excepted).
bool pdc_xmp_key_has_aliases(const char *key);

struct pdc_xmp_schema_rec {
    const pdc_xmp_schema_row *row;
    pdc_bs *prefixes; // accepted prefixes, separated by one blank
};

struct pdc_xmp_packet {
    pdc_core *core;
    int purpose;
    int mode; // PDF/A part selector 1, 2 or 3
    int escape;
    int check;
    int extension;
    uint32_t origin;
    int merge_state; // 0 idle, 1 merging a parsed tree, 2 copying a value into aliases
    pdc_xmp_node *root;
    pdc_xmp_node *current;
    pdc_xmp_list<pdc_xmp_pair> registered; // {prefix, URI} of schemas outside the catalogue
    pdc_xmp_index *index;
    pdc_xmp_schema_rec schemas[PDC_XMP_NSCHEMAS];
    // parse state of the piece being added
    void *parser;
    pdc_xmp_node *parse_root;
    pdc_xmp_node *parse_current;
    void *parse_error; // the failure a callback caught, raised again once expat has returned
    int depth;         // element nesting of the piece being parsed
    int nnodes;        // live nodes
};

// ---- packets -----------------------------------------------------------------------------
// purpose 1 starts the packet with the description of a new document (uuids and dates).
// Raises on failure after deleting what it built.
pdc_xmp_packet *kiv_pdc_xmp_create_packet(pdc_core *core, int purpose, int mode, int check,
                                          int extension, int escape);
pdc_xmp_packet *pdc__xmp_create_packet(pdc_core *core, int purpose, int mode, int check,
                                       int extension, int defaults, int escape);
void kiv_pdc_xmp_delete_packet(pdc_xmp_packet *packet); // null is ignored

// ---- lookups ------------------------------------------------------------------------------
const char *kiv_pdc_xmp_get_entry_value(pdc_xmp_packet *packet, const char *key,
                                        const char *prefix);
pdc_xmp_node *kiv_pdc_xmp_get_uniq_node(pdc_xmp_packet *packet, pdc_xmp_node *start,
                                        const char *name, const char *uri);
const char *kiv_pdc_xmp_get_uniq_node_value(pdc_xmp_packet *packet, pdc_xmp_node *start,
                                            const char *name, const char *uri);
const char *kiv_pdc_xmp_add_schema(pdc_xmp_packet *packet, const char *prefix, const char *uri);

// ---- shared services ------------------------------------------------------------------------
// Escapes *text in place (reallocated with the core); 1 when anything was replaced.
int kiv_pdc_xmp_escape_value(pdc_core *core, char **text, int escape_linebreaks, int reserved);
// Appends text[0..length), escaped, to bs.
void kiv_pdc_xmp_validate_text(pdc_bs *bs, const char *text, long length, int reserved);
// The XMP form of a PDF date in memory from kiv_pdc_malloc (caller frees), or an unchanged copy
// when the text is no PDF date this can convert; *result is null for a null or empty text.
void kiv_pdc_xmp_convert_date(pdc_core *core, char **result, const char *date, int flags);
// 1 when both texts have the same bytes 0x21-0x7F in the same order (every other byte skipped);
// absent texts and texts without such bytes are never equal.
int pdc_xmp_compare_semantic(const char *a, const char *b, int case_sensitive);

// ---- the model, for the parser ---------------------------------------------------------------
pdc_xmp_node *pdc_xmp_create_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *parent,
                                       pdc_xmp_node *schema, const char *qname, const char *key,
                                       const char *name, const char *value, uint32_t kind,
                                       uint32_t usage);
void pdc_xmp_tree_node_add_attribute(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *name,
                                     const char *value);
void pdc_xmp_add_multichema_name(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *prefix,
                                 const char *uri);
void pdc_xmp_release_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *node);
// Tell the merge index that a node's attributes changed, or that a parent's children moved.
void pdc_xmp_merge_index_changed(pdc_xmp_packet *packet, const pdc_xmp_node *node);
void pdc_xmp_merge_index_moved(pdc_xmp_packet *packet, const pdc_xmp_node *parent);
void pdc_xmp_set_uuid(pdc_xmp_packet *packet, pdc_xmp_node *node);
void pdc_xmp_append_string(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *text,
                           size_t len);

// Analyses a namespace declaration (name contains "xmlns"); *types becomes the schema kind when
// it declares one. Out texts point into static tables, the packet or the arguments.
void pdc_xmp_analyze_schema(pdc_xmp_packet *packet, const char *name, const char *value,
                            const char **prefix, const char **uri, pdc_xmp_types *types);
const char *pdc_xmp_fix_pdfa_schema_name(pdc_xmp_packet *packet, const char *prefix);
const char *pdc_xmp_find_schema(pdc_xmp_packet *packet, const char *prefix);
const pdc_xmp_docinfo *pdc_xmp_find_property_by_key(const char *key, const char *prefix);
const pdc_xmp_docinfo *pdc_xmp_find_property_by_entry(pdc_xmp_packet *packet, const char *name,
                                                      const char *text);
// qname: the prefix is the text up to its first colon (all of it without one).
void pdc_xmp_find_standard_property(pdc_xmp_packet *packet, const char *name, const char *qname,
                                    pdc_xmp_types *types);

// Equal texts, both present (ASCII case-insensitively for ieq).
inline bool pdc_xmp_eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
inline bool pdc_xmp_ieq(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        ca += (ca >= 'A' && ca <= 'Z') ? 32 : 0;
        cb += (cb >= 'A' && cb <= 'Z') ? 32 : 0;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

inline void pdc_xmp_clear_types(pdc_xmp_types *t) { t->kind = t->usage = 1; }
inline void pdc_xmp_set_types(pdc_xmp_types *t, uint32_t kind, uint32_t usage)
{
    t->kind = kind;
    t->usage = usage;
}
inline void pdc_xmp_add_types(pdc_xmp_types *t, uint32_t kind, uint32_t usage)
{
    t->kind |= kind;
    t->usage |= usage;
}
inline bool pdc_xmp_is_same_types(const pdc_xmp_node *a, const pdc_xmp_node *b)
{
    return a->kind == b->kind && a->usage == b->usage;
}
inline bool pdc_xmp_is_list_mode(uint32_t kind) { return (kind & (XMP_SEQ | XMP_BAG | XMP_ALT)); }
inline bool pdc_xmp_is_text_like(uint32_t kind)
{
    return kind & (XMP_TEXT | XMP_DATE | XMP_IDENT | XMP_MIME | XMP_LANGALT | XMP_LISTITEM |
                   XMP_SEQ | XMP_BAG | XMP_ALT);
}

// ---- parsing and merging (pc_xmpparse.cpp) ------------------------------------------------------
// Reads up to size bytes into buffer; returns the number delivered, 0 or less at the end. May
// raise. The PDF reader fills this in for a document's metadata stream.
typedef int (*pdc_xmp_read_fp)(void *opaque, char *buffer, int size);

// Parses the text and merges it into the packet; every node made takes the origin. Errors
// (1700, 1736, 1752, memory) are raised after the parse state is freed.
void kiv_pdc_xmp_add_xml_to_packet(pdc_xmp_packet *packet, uint32_t origin, const char *text,
                                   size_t length, const char *caller);
void kiv_pdc_xmp_add_xmlstream_to_packet(pdc_xmp_packet *packet, uint32_t origin,
                                         pdc_xmp_read_fp read, void *opaque, const char *caller);

void kiv_pdc_xmp_expat_start_element(pdc_xmp_packet *packet, const char *name,
                                     const char **attributes);
void kiv_pdc_xmp_expat_end_element(pdc_xmp_packet *packet);
void kiv_pdc_xmp_expat_element_text(pdc_xmp_packet *packet, const char *text, int length);
void kiv_pdc_xmp_expat_instruction(pdc_xmp_packet *packet, const char *target, const char *data);

void pdc_xmp_fake_container(pdc_xmp_packet *packet, pdc_xmp_node *node);
void pdc_xmp_merge_trees(pdc_xmp_packet *packet, pdc_xmp_node *target, pdc_xmp_node *source);
void pdc_xmp_merge_tree_nodes(pdc_xmp_packet *packet, pdc_xmp_node *target, pdc_xmp_node *source);
bool pdc_xmp_replace_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *target, pdc_xmp_node *source);
pdc_xmp_node *pdc_xmp_append_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *parent,
                                       pdc_xmp_node *source);
void pdc_xmp_acquire_alias_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *subtree,
                                     pdc_xmp_node *node);
void pdc_xmp_merge_alias_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *subtree,
                                   pdc_xmp_node *node);

// Raises 1700 with the reason and the parser's current position (0, 0 outside a parse).
void pdc_xmp_raise_parse_error(pdc_xmp_packet *packet, const char *reason);
// A named limit was hit: logged (class xmp), then raised as the parse error 1700 naming it.
void pdc_xmp_limit_hit(pdc_xmp_packet *packet, const char *limit, long long value);

#endif
