// XMP packets: XMP text parsed with expat into a parse tree, which is then merged into the
// packet's tree (replace, keep and append policies, attributes, aliases).
//
// No error may unwind through expat's frames: each callback catches what its work raises, stops
// the parser and keeps the failure, which is raised again once XML_Parse has returned.
#include "pc_limits.h"
#include "pc_logging.h"
#include "pc_unicode.h"
#include "pc_xmp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
// The DTD features (and their entity-expansion limits) are built into the system's expat.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// The first piece handed to expat; each next piece is twice the last. expat scans a token that a
// piece leaves unfinished again from its start with the next piece, so pieces of one size make a
// long token (a comment, an instruction, an attribute value, a name) cost its length squared
// over the piece size. With doubling pieces every piece is at least as large as all before it,
// so the scans add up to a few times the bytes fed, and a small packet still goes in one piece.
constexpr size_t XMP_FIRST_PIECE = 2048;

// expat stops expanding entities beyond this much output per input byte once this many bytes
// came from them.
constexpr unsigned long long XMP_ENTITY_ACTIVATION = 1u << 20;

bool is_xml_space(unsigned char c)
{
    // Form feed is accepted besides the four white-space characters that XML itself defines.
    return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r';
}

// A substring test: it matches "xmlns" and "xmlns:dc", but also a name that merely contains those
// letters. Code that needs a prefixed declaration checks for the colon as well, as declaration()
// does.
bool has_xmlns(const char *name) { return strstr(name, "xmlns") != nullptr; }

// rdf:_1, rdf:_2 ...
bool is_member_name(const char *local)
{
    // A bare "_" is refused. After the underscore, ASCII letters pass as well as digits, so "_1"
    // and "_a2" are both member names.
    if (local[0] != '_' || local[1] == 0)
        return false;
    for (const char *s = local + 1; *s; ++s)
        if (!((*s >= '0' && *s <= '9') || (*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z')))
            return false;
    return true;
}

// Runs a callback's work; a failure stops the parser and is kept for the adding function.
template <class F> void guarded(void *data, F &&work)
{
    auto *packet = static_cast<pdc_xmp_packet *>(data);
    // parse_error points at the exception_ptr on add_piece's stack, so this may only run between
    // its being set there and parse_state_guard::release.
    auto *failure = static_cast<std::exception_ptr *>(packet->parse_error);
    // expat can still deliver a callback or two after XML_StopParser. They must do nothing, or
    // they would work on a half-built tree and overwrite the first failure.
    if (*failure)
        return;
    try {
        work(packet);
    } catch (...) {
        *failure = std::current_exception();
        // XML_FALSE makes the stop final rather than a suspension: the running parse call returns
        // XML_STATUS_ERROR, and expat_feed::check then finds the kept failure.
        XML_StopParser(static_cast<XML_Parser>(packet->parser), XML_FALSE);
    }
}

// The strings and the array belong to expat and last only for this call. atts holds name and value
// in turn and ends with a null name, which is why the loops over it step by two.
void XMLCALL pdc_expat_start_element(void *data, const XML_Char *name, const XML_Char **atts)
{
    guarded(data, [&](pdc_xmp_packet *p) { kiv_pdc_xmp_expat_start_element(p, name, atts); });
}

// The element name is not passed on: expat has already matched the tags, and the handler closes
// whatever parse_current points at.
void XMLCALL pdc_expat_end_element(void *data, const XML_Char *)
{
    guarded(data, [&](pdc_xmp_packet *p) { kiv_pdc_xmp_expat_end_element(p); });
}

// The text is not null-terminated, and expat may split one run of characters over several calls,
// so the handler has to append instead of assign.
void XMLCALL pdc_expat_element_text(void *data, const XML_Char *text, int len)
{
    guarded(data, [&](pdc_xmp_packet *p) { kiv_pdc_xmp_expat_element_text(p, text, len); });
}

void XMLCALL pdc_expat_instruction(void *data, const XML_Char *target, const XML_Char *pidata)
{
    guarded(data, [&](pdc_xmp_packet *p) { kiv_pdc_xmp_expat_instruction(p, target, pidata); });
}

// Frees the parser and the parse tree of the piece, whatever way the piece ends.
struct parse_state_guard {
    pdc_xmp_packet *packet;
    // In add_piece this runs twice, once by hand before an error is passed on and once from the
    // destructor. Each pointer is cleared as its object is freed, so the second run frees nothing
    // again.
    void release()
    {
        if (packet->parser)
            XML_ParserFree(static_cast<XML_Parser>(packet->parser));
        packet->parser = nullptr;
        pdc_xmp_release_tree_node(packet, packet->parse_root);
        packet->parse_root = nullptr;
        packet->parse_current = nullptr;
        // The pointer would otherwise outlive the exception_ptr it refers to, which is a local of
        // add_piece.
        packet->parse_error = nullptr;
        packet->merge_state = 0;
        packet->depth = 0;
    }
    ~parse_state_guard() { release(); }
};

// Hands the text to expat piece by piece, each piece twice the size of the last, and counts it
// against PDC_XMP_INPUT_MAX: the text past the limit is never parsed.
struct expat_feed {
    pdc_xmp_packet *packet;
    XML_Parser parser;
    // The same object as packet->parse_error points at: guarded() writes it during a parse call
    // and check() reads it after the call.
    std::exception_ptr *failure;
    // Bytes counted so far, including the piece about to be parsed.
    size_t fed = 0;
    size_t piece = XMP_FIRST_PIECE;

    // The size of the next piece: doubling, and ending where the limit does, so that the text
    // up to the limit is parsed before the limit is named.
    size_t next_piece() const
    {
        // Once fed equals the limit, left is 0 and the result is 1. That single byte is the probe:
        // text that ends exactly at the limit has nothing left to fill it and passes, while one
        // byte more makes count() raise. A result of at least 1 also lets the callers use "fewer
        // bytes than asked for" as their sign of the end.
        const size_t left = fed < PDC_XMP_INPUT_MAX ? PDC_XMP_INPUT_MAX - fed : 0;
        return std::max<size_t>(1, std::min(piece, left));
    }

    void count(size_t len)
    {
        // Called before the piece goes to expat, so the piece that crosses the limit raises here
        // and is not parsed.
        fed += len;
        if (fed > PDC_XMP_INPUT_MAX)
            pdc_xmp_limit_hit(packet, "PDC_XMP_INPUT_MAX",
                              static_cast<long long>(PDC_XMP_INPUT_MAX));
        // Doubling stops once piece has reached the limit, so it can't overflow; next_piece cuts
        // it down to what is left in any case.
        if (piece < PDC_XMP_INPUT_MAX)
            piece *= 2;
    }

    void check(XML_Status status)
    {
        // The kept failure comes first. A parser stopped by a callback also reports
        // XML_STATUS_ERROR, and its own reason would only say that parsing was aborted, hiding the
        // real error.
        if (*failure)
            std::rethrow_exception(*failure);
        // The parser is still alive at this point, so pdc_xmp_raise_parse_error can read the line
        // and column from it.
        if (status == XML_STATUS_ERROR)
            pdc_xmp_raise_parse_error(packet, XML_ErrorString(XML_GetErrorCode(parser)));
    }

    // A piece of text held by the caller.
    void text(const char *data, size_t len, bool final)
    {
        count(len);
        check(XML_Parse(parser, data, static_cast<int>(len), final ? XML_TRUE : XML_FALSE));
    }

    // Room for len bytes in expat's own buffer, filled by the caller and parsed by parse_room:
    // a stream is read straight into it.
    char *room(size_t len)
    {
        void *buffer = XML_GetBuffer(parser, static_cast<int>(len));
        // No buffer means expat failed inside XML_GetBuffer, so its error code is raised the same
        // way as a parse error.
        if (buffer == nullptr)
            check(XML_STATUS_ERROR);
        return static_cast<char *>(buffer);
    }
    // len is the number of bytes really filled in, which may be less than room() was asked for and
    // may be 0 for the closing call.
    void parse_room(size_t len, bool final)
    {
        count(len);
        check(XML_ParseBuffer(parser, static_cast<int>(len), final ? XML_TRUE : XML_FALSE));
    }
};

// Parses one piece of XML, handed to feed(step) to give to expat, and merges it in.
template <class Feed> void add_piece(pdc_xmp_packet *packet, uint32_t origin, Feed &&feed)
{
    pdc_core *core = packet->core;
    // Declared before the guard, so it is destroyed after it, and the packet holds no pointer to
    // it by then.
    std::exception_ptr failure;
    parse_state_guard guard{packet};
    // Everything that can raise runs inside kiv_pdc_try, so the parser and the parse tree are
    // released before the error travels on to the caller.
    int err = kiv_pdc_try(core, [&] {
        packet->origin = origin;
        // No namespace processing is asked for, so names arrive as they are written, such as
        // "dc:title". The callbacks split off the prefix themselves, and "rdf" is recognised by
        // its prefix and not by its URI.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr)
            kiv_pdc_error(core, 1000, "pdc_expat_initialize_parser", nullptr, nullptr, nullptr);
        // Stored at once, so that the guard frees the parser if a later step raises.
        packet->parser = parser;
        packet->parse_error = &failure;
        XML_SetUserData(parser, packet);
        XML_SetProcessingInstructionHandler(parser, pdc_expat_instruction);
        XML_SetElementHandler(parser, pdc_expat_start_element, pdc_expat_end_element);
        XML_SetCharacterDataHandler(parser, pdc_expat_element_text);
        // Never read external entities; bound the expansion of internal ones.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, XMP_ENTITY_ACTIVATION);

        // An artificial node above the document element. It gives parse_current something to point
        // at from the first callback on, and it is not merged itself: pdc_xmp_merge_trees goes
        // through its children only.
        packet->parse_root = pdc_xmp_create_tree_node(packet, nullptr, nullptr, "root", "root",
                                                      "root", "root", XMP_ROOT, 1);
        packet->parse_current = packet->parse_root;
        packet->depth = 0;

        expat_feed step{packet, parser, &failure};
        // Returns only after the final piece has parsed; malformed text raises in here, so the
        // tree merge below runs on a complete tree or not at all.
        feed(step);

        // merge_state is 1 while a parsed tree is merged and 0 outside of that.
        // pdc_xmp_merge_alias_tree_node raises it to 2 while a value is copied to its aliases, and
        // the merge functions behave differently in that state.
        packet->merge_state = 1;
        pdc_xmp_merge_trees(packet, packet->root, packet->parse_root);
        packet->merge_state = 0;
    });
    guard.release();
    if (err)
        kiv_pdc_rethrow(core);
}

} // namespace

void pdc_xmp_raise_parse_error(pdc_xmp_packet *packet, const char *reason)
{
    pdc_core *core = packet->core;
    unsigned long line = 0, column = 0;
    if (packet->parser) {
        line = XML_GetCurrentLineNumber(static_cast<XML_Parser>(packet->parser));
        column = XML_GetCurrentColumnNumber(static_cast<XML_Parser>(packet->parser));
    }
    // The position is printed with %d, so larger values are held at INT_MAX.
    int l = line > INT_MAX ? INT_MAX : static_cast<int>(line);
    int c = column > INT_MAX ? INT_MAX : static_cast<int>(column);
    kiv_pdc_error(core, 1700, reason, kiv_pdc_errprintf(core, "%d", l),
                  kiv_pdc_errprintf(core, "%d", c), nullptr);
}

void pdc_xmp_limit_hit(pdc_xmp_packet *packet, const char *limit, long long value)
{
    // Logged first, since the next call raises. The value is whatever the caller chose to report:
    // check_name passes the actual length, the other callers in this code pass the limit itself.
    kiv_pdc_logg_cond(packet->core, 1, trc_xmp, "\tlimit %s (%lld) exceeded\n", limit, value);
    pdc_xmp_raise_parse_error(
        packet, kiv_pdc_errprintf(packet->core, "limit '%s' exceeded by %lld", limit, value));
}

void kiv_pdc_xmp_add_xml_to_packet(pdc_xmp_packet *packet, uint32_t origin, const char *text,
                                   size_t length, const char *caller)
{
    // The dump is made only for a named caller and at trace level 3. Its length is cut to what an
    // int can hold, which affects the log and not the parsing.
    if (caller && kiv_pdc_logg_is_enabled(packet->core, 3, trc_xmp)) {
        std::string label = std::string("Add metadata in ") + caller + "()";
        kiv_pdc_logg_hexdump(packet->core, label.c_str(), "\t\t", text,
                             length > INT_MAX ? INT_MAX : static_cast<int>(length));
    }
    add_piece(packet, origin, [&](expat_feed &step) {
        size_t off = 0;
        for (;;) {
            // With 5000 bytes, the first turn hands over 2048; then rest is 2952 against a piece
            // of 4096, so the second turn is the final one. With exactly 2048 bytes the first
            // piece isn't final, and an empty final piece follows.
            const size_t rest = length - off, len = step.next_piece();
            if (rest < len) {
                // A null text with length 0 takes this branch on the first turn, and expat then
                // reports a document without an element.
                step.text(text ? text + off : "", rest, true);
                return;
            }
            step.text(text + off, len, false);
            off += len;
        }
    });
}

void kiv_pdc_xmp_add_xmlstream_to_packet(pdc_xmp_packet *packet, uint32_t origin,
                                         pdc_xmp_read_fp read, void *opaque, const char *)
{
    add_piece(packet, origin, [&](expat_feed &step) {
        for (;;) {
            const size_t len = step.next_piece();
            char *buffer = step.room(len);
            size_t got = 0;
            // One read may deliver less than asked, so the piece is filled by repeated reads. A
            // result of 0 or less ends the text, and whatever arrived before it is still parsed.
            while (got < len) {
                const int n = read(opaque, buffer + got, static_cast<int>(len - got));
                if (n <= 0)
                    break;
                // A reader that claims more bytes than it was offered room for is counted only up
                // to that room, which keeps got within len.
                got += std::min(static_cast<size_t>(n), len - got);
            }
            // A piece that could not be filled is the last one. When the stream ends exactly on a
            // piece boundary, one more turn reads nothing and closes the document with an empty
            // piece.
            step.parse_room(got, got < len);
            if (got < len)
                return;
        }
    });
}

// ---- callbacks ------------------------------------------------------------------------------

static void start_description(pdc_xmp_packet *packet, const char *name, const char *local,
                              const char **atts)
{
    pdc_core *core = packet->core;
    pdc_xmp_node *sn = nullptr;
    // Two passes over the attributes: this one settles which schemas the description declares and
    // creates its node, the second one fills the node. XML gives attributes no order, so a
    // property attribute may stand before the declaration of its prefix.
    for (int i = 0; atts[i]; i += 2) {
        if (!has_xmlns(atts[i]))
            continue;
        const char *prefix, *uri;
        pdc_xmp_types types;
        pdc_xmp_analyze_schema(packet, atts[i], atts[i + 1], &prefix, &uri, &types);
        // A description this close to the root has no rdf:RDF above it. One is put in between
        // after a warning, so that the tree has the levels the merge compares.
        if (packet->parse_current->level < 3) {
            kiv_pdc_warning(core, 1748, nullptr, nullptr, nullptr, nullptr);
            pdc_xmp_node *rdf =
                pdc_xmp_create_tree_node(packet, packet->parse_current, nullptr, "rdf:RDF", "RDF",
                                         "RDF", nullptr, XMP_STRUCTURE, 1);
            pdc_xmp_tree_node_add_attribute(packet, rdf, "xmlns:rdf", pdc_xmp_ns_rdf);
            packet->parse_current = rdf;
        }
        if (!(types.kind & XMP_SCHEMA))
            continue;
        if (sn == nullptr) {
            // The counter lives in the packet's index and add_piece does not reset it, so the
            // limit covers the pieces added to the packet together and not each one alone.
            if (++packet->index->descriptions > PDC_XMP_MAX_DESCRIPTIONS)
                pdc_xmp_limit_hit(packet, "PDC_XMP_MAX_DESCRIPTIONS", PDC_XMP_MAX_DESCRIPTIONS);
            sn = pdc_xmp_create_tree_node(packet, packet->parse_current, nullptr, name, prefix,
                                          prefix, uri, XMP_SCHEMA, 1);
            packet->parse_current = sn;
        } else {
            // Further schemas declared on the same element become additional names of the one node
            // instead of nodes of their own.
            pdc_xmp_add_multichema_name(packet, sn, prefix, uri);
        }
    }

    if (sn == nullptr) {
        // A description that declares no schema is only a wrapper around the fields of a
        // structure. Marked XMP_PLAIN, it lasts until its end tag, where
        // kiv_pdc_xmp_expat_end_element moves its children into the parent.
        pdc_xmp_node *cur = packet->parse_current;
        packet->parse_current = pdc_xmp_create_tree_node(packet, cur, cur->schema, name, local,
                                                         local, nullptr, XMP_PLAIN, 1);
        return;
    }

    for (int i = 0; atts[i]; i += 2) {
        const char *an = atts[i], *av = atts[i + 1];
        const char *colon = strchr(an, ':');
        const char *alocal = colon ? colon + 1 : an;
        // Matched by local name without regard to case, so "about" and "rdf:about" are treated
        // alike. The value given in the text (av) is not used.
        if (!has_xmlns(an) && pdc_xmp_ieq(alocal, "about")) {
            pdc_xmp_tree_node_add_attribute(packet, sn, an, "");
        } else if (has_xmlns(an)) {
            const char *uri = nullptr;
            std::string fixed_name;
            if (colon) {
                // The prefix may be replaced by another one, and the URI registered for that
                // prefix then takes precedence over the one in the text. A prefix without a
                // registered URI, or a plain "xmlns", is stored as it came.
                const char *fixed = pdc_xmp_fix_pdfa_schema_name(packet, colon + 1);
                uri = pdc_xmp_find_schema(packet, fixed);
                fixed_name = std::string(an, colon + 1) + fixed;
            }
            if (uri)
                pdc_xmp_tree_node_add_attribute(packet, sn, fixed_name.c_str(), uri);
            else
                pdc_xmp_tree_node_add_attribute(packet, sn, an, av);
        } else {
            // RDF lets a simple property be written as an attribute of the description. It becomes
            // a child node just like an element would: the packet's property table is asked first,
            // then the standard properties, and if neither knows it, these defaults hold.
            pdc_xmp_types types = {XMP_REPLACE | XMP_TEXT, 1};
            const char *key = alocal;
            const pdc_xmp_docinfo *row = pdc_xmp_find_property_by_entry(packet, alocal, an);
            if (row && row->name[0]) {
                pdc_xmp_set_types(&types, row->kind, row->usage);
                key = row->key;
            } else {
                pdc_xmp_find_standard_property(packet, alocal, an, &types);
            }
            pdc_xmp_node *prop = pdc_xmp_create_tree_node(packet, sn, sn, an, key, alocal, av,
                                                          types.kind, types.usage);
            // An attribute can't hold a list, so an array property written this way gets its
            // container and its single item made here.
            if (prop->kind & XMP_ARRAY)
                pdc_xmp_fake_container(packet, prop);
        }
    }
}

// A name longer than PDC_XMP_NAME_MAX fails the piece.
static void check_name(pdc_xmp_packet *packet, const char *name)
{
    const size_t n = strlen(name);
    if (n > PDC_XMP_NAME_MAX)
        pdc_xmp_limit_hit(packet, "PDC_XMP_NAME_MAX", static_cast<long long>(n));
}

void kiv_pdc_xmp_expat_start_element(pdc_xmp_packet *packet, const char *name, const char **atts)
{
    // Names are checked before the depth is counted and before a node is created, so an overlong
    // one leaves nothing behind in the tree.
    check_name(packet, name);
    for (int i = 0; atts[i]; i += 2)
        check_name(packet, atts[i]);
    // Counted up here and down in kiv_pdc_xmp_expat_end_element. The limit also bounds the
    // recursion of the functions that later copy and merge the tree.
    if (++packet->depth > PDC_XMP_MAX_DEPTH) {
        kiv_pdc_logg_cond(packet->core, 1, trc_xmp, "\tlimit PDC_XMP_MAX_DEPTH (%d) reached\n",
                          PDC_XMP_MAX_DEPTH);
        pdc_xmp_raise_parse_error(
            packet, kiv_pdc_errprintf(packet->core, "XMP elements nested deeper than %d levels",
                                      PDC_XMP_MAX_DEPTH));
        return;
    }
    const char *colon = strchr(name, ':');
    std::string prefix = colon ? std::string(name, colon) : std::string();
    const char *local = colon ? colon + 1 : name;
    bool rdf = pdc_xmp_ieq(prefix.c_str(), "rdf");

    if (rdf && pdc_xmp_ieq(local, "Description")) {
        start_description(packet, name, local, atts);
        return;
    }

    pdc_xmp_node *cur = packet->parse_current;
    // The parent's kind decides how names without the rdf prefix are read: "Bag" or "li" counts as
    // RDF syntax only below a node that expects a list.
    const uint32_t ck = cur->kind;
    const char *qname = name, *key = local, *lname = local;
    uint32_t kind;
    uint32_t usage = 1;
    static const struct {
        const char *local, *qname;
        uint32_t bit;
    } containers[] = {
        {"alt", "rdf:Alt", XMP_ALT}, {"bag", "rdf:Bag", XMP_BAG}, {"seq", "rdf:Seq", XMP_SEQ}};
    int container = -1;
    for (int i = 0; i < 3; ++i)
        if (pdc_xmp_ieq(local, containers[i].local) && (rdf || (ck & containers[i].bit)))
            container = i;

    if (container >= 0) {
        qname = containers[container].qname;
        // Container and items carry the key and name of the property they belong to, so they can
        // be traced back to it at any depth.
        key = cur->key;
        lname = cur->name;
        // The parent's other bits carry over, XMP_ARRAY is cleared, and the bit of the container
        // that the text really uses is set.
        kind = (ck & ~XMP_ARRAY) | containers[container].bit;
    } else if ((pdc_xmp_ieq(local, "li") && (rdf || pdc_xmp_is_list_mode(ck))) ||
               (rdf && pdc_xmp_is_list_mode(ck) && is_member_name(local))) {
        // "rdf:li", an unprefixed "li" and numbered members such as "rdf:_1" are all stored under
        // one name, so that the merge, which compares qualified names, sees them as the same.
        qname = "rdf:li";
        key = cur->key;
        lname = cur->name;
        kind = XMP_LISTITEM;
    } else if (pdc_xmp_ieq(local, "xapmeta") || pdc_xmp_ieq(local, "xmpmeta")) {
        // Both spellings of the outer element get one name; otherwise a packet using one would not
        // merge with a packet using the other.
        qname = "x:xmpmeta";
        key = lname = "xmpmeta";
        kind = XMP_STRUCTURE;
    } else if (pdc_xmp_ieq(local, "RDF")) {
        kind = XMP_STRUCTURE;
    } else {
        const pdc_xmp_docinfo *row =
            pdc_xmp_find_property_by_entry(packet, local, colon ? prefix.c_str() : nullptr);
        if (row && row->name[0]) {
            kind = row->kind;
            usage = row->usage;
            key = row->key;
        } else {
            // An unknown property is treated as replaceable text, unless the lookup among the
            // standard properties changes the types.
            pdc_xmp_types types = {XMP_REPLACE | XMP_UNKNOWN | XMP_TEXT, 1};
            pdc_xmp_find_standard_property(packet, local, prefix.c_str(), &types);
            kind = types.kind;
            usage = types.usage;
        }
    }

    pdc_xmp_node *node =
        pdc_xmp_create_tree_node(packet, cur, cur->schema, qname, key, lname, nullptr, kind, usage);
    // Must come before the attribute loop: kiv_pdc_xmp_expat_element_text appends to
    // parse_current, and the loop may call it for this very node.
    packet->parse_current = node;

    for (int i = 0; atts[i]; i += 2) {
        const char *an = atts[i], *av = atts[i + 1];
        // An attribute named like its own element holds the element's value, so it goes through
        // the same checks and conversion as character data and is not kept as an attribute.
        if (pdc_xmp_ieq(an, qname)) {
            kiv_pdc_xmp_expat_element_text(packet, av, static_cast<int>(strlen(av)));
            continue;
        }
        pdc_xmp_tree_node_add_attribute(packet, node, an, av);
        // A property may declare a further namespace for itself. If that is a known schema, the
        // enclosing schema node has to list it too, since the names are collected there.
        if (has_xmlns(an) && node->schema && !(node->kind & XMP_STRUCTURE)) {
            const char *p, *uri;
            pdc_xmp_types types;
            pdc_xmp_analyze_schema(packet, an, av, &p, &uri, &types);
            if (types.kind & XMP_SCHEMA) {
                pdc_xmp_add_multichema_name(packet, node->schema, p, uri);
                node->kind |= XMP_MULTISCHEMA;
            }
        }
    }
}

void kiv_pdc_xmp_expat_element_text(pdc_xmp_packet *packet, const char *text, int length)
{
    pdc_xmp_node *node = packet->parse_current;
    if (node == nullptr || length <= 0)
        return;
    const size_t len = static_cast<size_t>(length);
    const bool textlike = pdc_xmp_is_text_like(node->kind);
    // Nodes that don't take text accept white space only, which lets indented XML through: a line
    // break and blanks pass, a letter raises 1752. In resource nodes the bytes 0x21 to 0x7F raise
    // 1736, so 'A' (0x41) is refused.
    if (!textlike || (node->kind & XMP_RESOURCE)) {
        const char *qn = node->qname ? node->qname : "";
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (node->kind & XMP_RESOURCE) {
                if (c >= 0x21 && c <= 0x7F) {
                    const char *sn = node->schema && node->schema->name ? node->schema->name : "";
                    kiv_pdc_error(packet->core, 1736, qn, sn, nullptr, nullptr);
                    return;
                }
            } else if (!is_xml_space(c)) {
                kiv_pdc_error(packet->core, 1752, qn, nullptr, nullptr, nullptr);
                return;
            }
        }
        // The white space between child elements is layout and is dropped here. A text-like
        // resource node goes on and keeps it.
        if (!textlike)
            return;
    }
    // The compared text is eight visible characters, a UTF-16 byte-order mark spelled out as two
    // octal escapes (376 377 or 377 376), not two raw bytes. The length test comes first, so that
    // memcmp stays inside the text.
    if (len >= 8 && (memcmp(text, "\\376\\377", 8) == 0 || memcmp(text, "\\377\\376", 8) == 0)) {
        // backslash escapes resolved, no byte-order mark; text that does not convert is dropped
        pdc_core *core = packet->core;
        int outformat = pdc_utf8;
        // Appending may raise, so the converted string is owned by a local object that frees it
        // either way.
        struct owned {
            pdc_core *core;
            char *text = nullptr;
            ~owned() { kiv_pdc_free(core, text); }
        } utf8{core};
        int outlen = 0;
        int rc = kiv_pdc_convert_string(core, pdc_auto, 0, nullptr, nullptr, text, length,
                                        &outformat, nullptr, &utf8.text, &outlen, 0x4408, false);
        if (rc == 0 && utf8.text)
            pdc_xmp_append_string(packet, node, utf8.text, static_cast<size_t>(outlen));
        return;
    }
    pdc_xmp_append_string(packet, node, text, len);
}

void kiv_pdc_xmp_expat_instruction(pdc_xmp_packet *packet, const char *target, const char *data)
{
    check_name(packet, target);
    // The two xpacket instructions are the wrapper around a packet and not part of its content, so
    // they are left out of the tree. Other instructions become childless nodes, and parse_current
    // stays where it is.
    if (strcmp(target, "xpacket") == 0 && data &&
        (strncasecmp(data, "begin=", 6) == 0 || strncasecmp(data, "end=", 4) == 0))
        return;
    pdc_xmp_node *cur = packet->parse_current;
    pdc_xmp_create_tree_node(packet, cur, cur->schema, target, target, target, data,
                             XMP_INSTRUCTION, 1);
}

void kiv_pdc_xmp_expat_end_element(pdc_xmp_packet *packet)
{
    --packet->depth;
    pdc_xmp_node *node = packet->parse_current;
    // An array property that held plain text gets the container it lacks. For a bag property with
    // the text "cats", the node ends up holding rdf:Bag, which holds one rdf:li with "cats". This
    // has to wait for the end tag, because the text may come in several calls.
    if (node->children.count == 0 && (node->kind & XMP_ARRAY))
        pdc_xmp_fake_container(packet, node);
    pdc_xmp_node *parent = node->parent;
    // The artificial root has no parent, so parse_current can't climb above it.
    if (parent)
        packet->parse_current = parent;
    // The end of a wrapper description: its children are copied up to the parent, and
    // rdf:parseType="Resource" on the parent says in RDF terms that its content is the fields of a
    // structure without a description around them.
    if ((node->kind & XMP_PLAIN) && pdc_xmp_eq(node->name, "Description") && parent) {
        const int n = node->children.count;
        for (int i = 0; i < n; ++i)
            if (node->children.items[i])
                pdc_xmp_append_tree_node(packet, parent, node->children.items[i]);
        pdc_xmp_tree_node_add_attribute(packet, parent, "rdf:parseType", "Resource");
        // its content now lives in the parent: keeping a second copy would let nested
        // descriptions double the tree at every level
        int at = -1;
        // The position is looked up by pointer after the copies were added. With children [D, a,
        // b], D is found at 0 and the memmove leaves [a, b].
        for (int i = 0; i < parent->children.count; ++i)
            if (parent->children.items[i] == node)
                at = i;
        if (at >= 0) {
            memmove(parent->children.items + at, parent->children.items + at + 1,
                    static_cast<size_t>(parent->children.count - at - 1) * sizeof(pdc_xmp_node *));
            --parent->children.count;
            // Released only after it has left the parent's list, so the list holds no pointer to a
            // freed node.
            pdc_xmp_release_tree_node(packet, node);
        }
    }
}

void pdc_xmp_fake_container(pdc_xmp_packet *packet, pdc_xmp_node *node)
{
    // Wraps a node's own value into a one-item list. If several list bits are set, rdf:Alt wins
    // over rdf:Bag and rdf:Bag over rdf:Seq; with none of them, nothing happens.
    const uint32_t k = node->kind;
    const char *name = (k & XMP_ALT)   ? "rdf:Alt"
                       : (k & XMP_BAG) ? "rdf:Bag"
                       : (k & XMP_SEQ) ? "rdf:Seq"
                                       : nullptr;
    if (name == nullptr)
        return;
    // A node without XMP_ARRAY serves as the container itself and takes the item directly;
    // otherwise a container is created below it.
    pdc_xmp_node *c = node;
    if (k & XMP_ARRAY)
        c = pdc_xmp_create_tree_node(packet, node, node->schema, name, node->key, node->name,
                                     nullptr, k & ~XMP_ARRAY, 1);
    std::string value(kiv_pdc_bs_get_cptr(node->value), kiv_pdc_bs_length(node->value));
    pdc_xmp_node *li = pdc_xmp_create_tree_node(packet, c, c->schema, "rdf:li", c->key, c->name,
                                                value.c_str(), XMP_LISTITEM, 1);
    // The entries of a language alternative are told apart by xml:lang, and "x-default" is the XMP
    // mark for the entry used when no language fits.
    if (k & XMP_LANGALT)
        pdc_xmp_tree_node_add_attribute(packet, li, "xml:lang", "x-default");
    // The value now lives in the list item, so the node's own buffer is started over to keep it
    // from appearing twice.
    kiv_pdc_bs_rewrite(node->value);
}

// ---- merging --------------------------------------------------------------------------------

static bool is_ancestor(const pdc_xmp_node *a, const pdc_xmp_node *n)
{
    // Starts at the parent, so a node does not count as its own ancestor.
    for (const pdc_xmp_node *p = n->parent; p; p = p->parent)
        if (p == a)
            return true;
    return false;
}

static int index_of(const pdc_xmp_node *parent, const pdc_xmp_node *child)
{
    for (int i = 0; i < parent->children.count; ++i)
        if (parent->children.items[i] == child)
            return i;
    return -1;
}

static void alias_step(pdc_xmp_packet *packet, pdc_xmp_node *s)
{
    // State 2 is itself an alias merge. Without this test, aliases would look for their own
    // aliases and two that name each other would not come to an end.
    if (packet->merge_state != 2)
        pdc_xmp_merge_alias_tree_node(packet, packet->root, s);
}

// ---- the merge index ----------------------------------------------------------------------

static bool declaration(const pdc_xmp_pair &a)
{
    // A default declaration, a plain "xmlns" without a colon, does not count, nor does one without
    // a value.
    return a.value != nullptr && has_xmlns(a.name) && strchr(a.name, ':') != nullptr;
}

// Below level 4 names compare case-insensitively: the key is folded the same way.
static std::string name_key(const char *qname, int level)
{
    // The leading byte keeps name keys apart from declaration keys, which share one map. For
    // example, "dc:Title" gives "dc:title" after that byte at level 3, and keeps its capital at
    // level 4.
    std::string k = "\x01";
    for (const char *p = qname; *p; ++p)
        k += (level < 4 && *p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
    return k;
}

static std::string declaration_key(const char *qname, const char *uri)
{
    // An XML name can't contain a line break, so the separator makes the split between name and
    // URI unambiguous.
    return std::string(qname) + '\n' + uri;
}

static void add_target(pdc_xmp_merge_index &mi, const std::string &key, int at)
{
    std::vector<int> &v = mi.targets[key];
    // Positions are kept ascending and without duplicates: first_stop searches them with
    // lower_bound, and a changed node is indexed a second time under keys it may already have.
    auto p = std::lower_bound(v.begin(), v.end(), at);
    if (p == v.end() || *p != at)
        v.insert(p, at);
}

static void index_child(pdc_xmp_merge_index &mi, const pdc_xmp_node *c, int at)
{
    // The same kinds of children that the scan in pdc_xmp_merge_trees passes over. Both must
    // agree, or the index would stop where the scan would not.
    if (c == nullptr || (c->kind & (XMP_PLAIN | XMP_INSTRUCTION)))
        return;
    mi.position[c] = at;
    if (c->level != mi.level) {
        // Children at another level are handled by that scan and not by key, so each of them is a
        // place where the indexed search has to stop.
        mi.other_level.insert(at);
        return;
    }
    if (c->qname == nullptr) // matches nothing
        return;
    if (!(c->kind & XMP_SCHEMA)) {
        add_target(mi, name_key(c->qname, c->level), at);
        return;
    }
    // A schema node is entered once for each URI it declares, since sharing a single one is enough
    // for a merge.
    for (int i = 0; i < c->attributes.count; ++i)
        if (declaration(c->attributes.items[i]))
            add_target(mi, declaration_key(c->qname, c->attributes.items[i].value), at);
}

// Brings the index up to date with T's children: appended ones, changed ones, or all again.
static void refresh(pdc_xmp_merge_index &mi, const pdc_xmp_node *T)
{
    // Entries hold positions, so after children have moved none of them can be kept, and the index
    // is filled again from the first child.
    if (mi.stale) {
        mi.targets.clear();
        mi.other_level.clear();
        mi.position.clear();
        mi.covered = 0;
        mi.stale = false;
    }
    for (; mi.covered < T->children.count; ++mi.covered)
        index_child(mi, T->children.items[mi.covered], mi.covered);
    for (const pdc_xmp_node *c : mi.changed) {
        auto it = mi.position.find(c);
        // The node may have been moved or released since it was noted. Its pointer is only
        // compared, and it is followed once T's list confirms that it is still there.
        if (it != mi.position.end() && it->second < T->children.count &&
            T->children.items[it->second] == c)
            index_child(mi, c, it->second);
    }
    mi.changed.clear();
}

void pdc_xmp_merge_index_changed(pdc_xmp_packet *packet, const pdc_xmp_node *node)
{
    if (packet->index == nullptr || node == nullptr)
        return;
    pdc_xmp_merge_index &mi = packet->index->merging;
    // Only children of the node being merged through the index matter. Their new declarations are
    // picked up by the next refresh. Code that changes a declaration during a merge has to call
    // this.
    if (mi.parent != nullptr && node->parent == mi.parent)
        mi.changed.push_back(node);
}

void pdc_xmp_merge_index_moved(pdc_xmp_packet *packet, const pdc_xmp_node *parent)
{
    // Must be called whenever existing children change their places. Appending needs no call,
    // because refresh goes on from the number of children it has covered.
    if (packet->index != nullptr && packet->index->merging.parent == parent)
        packet->index->merging.stale = true;
}

// Both declare a namespace with the same URI.
static bool same_declaration(const pdc_xmp_node *t, const pdc_xmp_node *s)
{
    for (int i = 0; i < s->attributes.count; ++i) {
        // Only the URIs are compared, not the prefixes, and one URI in common is enough.
        const pdc_xmp_pair &a = s->attributes.items[i];
        if (!declaration(a))
            continue;
        for (int j = 0; j < t->attributes.count; ++j) {
            const pdc_xmp_pair &b = t->attributes.items[j];
            if (declaration(b) && pdc_xmp_eq(a.value, b.value))
                return true;
        }
    }
    return false;
}

// The child of T from start on where the scan of T's children for the schema node s stops:
// the first one s merges into, or the first one at another level; T's child count when none.
static int first_stop(pdc_xmp_packet *packet, const pdc_xmp_node *T, const pdc_xmp_node *s,
                      int start)
{
    pdc_xmp_merge_index &mi = packet->index->merging;
    refresh(mi, T);
    int best = T->children.count;
    // This bound comes first and cuts the key searches short. With 8 children, start 2, another
    // level at 5 and candidates 1, 3 and 7, best drops from 8 to 5, and candidate 3 is then tested
    // and returned if it matches.
    auto other = mi.other_level.lower_bound(start);
    if (other != mi.other_level.end())
        best = std::min(best, *other);
    auto look = [&](const std::string &key, auto &&merges_into) {
        auto it = mi.targets.find(key);
        if (it == mi.targets.end())
            return;
        const std::vector<int> &v = it->second;
        for (auto p = std::lower_bound(v.begin(), v.end(), start); p != v.end() && *p < best; ++p) {
            ++packet->index->merge_examined;
            const pdc_xmp_node *t = T->children.items[*p];
            // A key only proposes a candidate. Entries of a node that has changed since are not
            // removed, so the node as it is now is tested again with the conditions that the scan
            // uses.
            if (t != nullptr && !(t->kind & (XMP_PLAIN | XMP_INSTRUCTION)) &&
                t->level == s->level && merges_into(t)) {
                best = *p;
                return;
            }
        }
    };
    const bool case_blind = s->level < 4;
    look(name_key(s->qname, s->level), [&](const pdc_xmp_node *t) {
        return !(t->kind & XMP_SCHEMA) &&
               (case_blind ? pdc_xmp_ieq(t->qname, s->qname) : pdc_xmp_eq(t->qname, s->qname));
    });
    for (int i = 0; i < s->attributes.count; ++i)
        if (declaration(s->attributes.items[i]))
            look(declaration_key(s->qname, s->attributes.items[i].value),
                 [&](const pdc_xmp_node *t) {
                     return (t->kind & XMP_SCHEMA) && pdc_xmp_eq(t->qname, s->qname) &&
                            same_declaration(t, s);
                 });
    return best;
}

// ---- merging --------------------------------------------------------------------------------

void pdc_xmp_merge_trees(pdc_xmp_packet *packet, pdc_xmp_node *T, pdc_xmp_node *S)
{
    // Places each child of S in T: it is merged into a matching child, handed down to a level
    // nearer its own, put in front of deeper nodes, or appended. S is only read from; what goes
    // into T is copied.
    if (T == S)
        return;
    // Many children (schema descriptions) are merged through the index, one merge at a time.
    struct claim {
        pdc_xmp_merge_index *mi = nullptr;
        ~claim()
        {
            if (mi != nullptr)
                *mi = pdc_xmp_merge_index{};
        }
    } indexed;
    // A merge nested in an indexed one finds the parent already set and uses the plain scan. The
    // claim's destructor resets the index even when the merge raises.
    if (packet->index != nullptr && packet->index->merging.parent == nullptr &&
        packet->merge_state != 2 &&
        T->children.count + S->children.count >= packet->index->merge_index_min) {
        indexed.mi = &packet->index->merging;
        indexed.mi->parent = T;
        indexed.mi->level = -1;
    }
    // The number of copies put at the front of T by this call. They came from S, so later children
    // of S are not compared with them.
    int start = 0;
    for (int si = 0; si < S->children.count; ++si) {
        pdc_xmp_node *s = S->children.items[si];
        if (s == nullptr || (s->kind & XMP_PLAIN))
            continue;
        // The count is read anew on each turn, so nodes appended from S are candidates too: two
        // descriptions in one piece that declare the same URI end up merged with each other.
        if (start >= T->children.count) {
            pdc_xmp_append_tree_node(packet, T, s);
            continue;
        }
        int from = start;
        if (indexed.mi != nullptr && (s->kind & XMP_SCHEMA) && s->qname != nullptr &&
            packet->merge_state != 2) {
            // The first schema child of S sets the level of the index; schema children at another
            // level take the plain scan.
            if (indexed.mi->level < 0)
                indexed.mi->level = s->level;
            if (indexed.mi->level == s->level) {
                int at = first_stop(packet, T, s, start);
                if (at >= T->children.count) {
                    pdc_xmp_append_tree_node(packet, T, s);
                    continue;
                }
                pdc_xmp_node *t = T->children.items[at];
                if (t->level == s->level) {
                    pdc_xmp_merge_tree_nodes(packet, t, s);
                    alias_step(packet, s);
                    continue;
                }
                from = at; // a child at another level: the scan goes on from there
            }
        }
        bool by_level = false, merged = false;
        for (int ti = from; ti < T->children.count; ++ti) {
            pdc_xmp_node *t = T->children.items[ti];
            if (t == nullptr || (t->kind & (XMP_PLAIN | XMP_INSTRUCTION)))
                continue;
            if (packet->index != nullptr)
                ++packet->index->merge_examined;
            // T's child lies higher than s, so the match, if there is one, is further down: S is
            // merged into that child, and the scan goes on with its siblings.
            if (t->level < s->level) {
                pdc_xmp_merge_trees(packet, t, S);
                by_level = true;
                continue;
            }
            // T's child lies deeper than s, so s belongs before it. The copy is appended and then
            // rotated to the front: [a, b, copy] becomes [copy, a, b].
            if (t->level > s->level) {
                pdc_xmp_node *copy = pdc_xmp_append_tree_node(packet, T, s);
                int at = index_of(T, copy);
                if (at > 0) {
                    memmove(T->children.items + 1, T->children.items,
                            static_cast<size_t>(at) * sizeof(pdc_xmp_node *));
                    T->children.items[0] = copy;
                    pdc_xmp_merge_index_moved(packet, T);
                }
                ++start;
                merged = true;
                break;
            }
            bool names =
                t->level < 4 ? pdc_xmp_ieq(t->qname, s->qname) : pdc_xmp_eq(t->qname, s->qname);
            if (!names)
                continue;
            // Descriptions share the qualified name rdf:Description whatever their schema is, so
            // schema nodes must also declare a common URI. In an alias merge the name alone
            // decides.
            if (!(t->kind & XMP_SCHEMA) || packet->merge_state == 2 ||
                ((s->kind & XMP_SCHEMA) && pdc_xmp_eq(t->qname, s->qname) &&
                 same_declaration(t, s))) {
                pdc_xmp_merge_tree_nodes(packet, t, s);
                merged = true;
                break;
            }
        }
        // After a merge or a descent, s has found its place and must not be appended as well. In
        // those cases its aliases are updated here, while pdc_xmp_append_tree_node does that for
        // the copies it makes.
        if (merged || by_level)
            alias_step(packet, s);
        else
            pdc_xmp_append_tree_node(packet, T, s);
    }
}

namespace
{

// The attributes of a node that an attribute of another node merges with: those whose name is
// the same but for ASCII case, and, when its name holds "about", every one whose name does too.
// Kept by name, so that merging two nodes of many attributes looks at the matches only.
class attribute_lookup
{
  public:
    explicit attribute_lookup(const pdc_xmp_node *node) : node_(node)
    {
        for (int i = 0; i < node->attributes.count; ++i)
            added(i);
    }

    // The node's attribute `at` was added to it.
    void added(int at)
    {
        const char *name = node_->attributes.items[at].name;
        by_name_[folded(name)].push_back(at);
        if (strstr(name, "about") != nullptr)
            about_.push_back(at);
    }

    // The matches of an attribute called `name`, in the order the node holds them.
    void matches(const char *name, std::vector<int> &out) const
    {
        out.clear();
        const auto it = by_name_.find(folded(name));
        const std::vector<int> none;
        const std::vector<int> &same = it == by_name_.end() ? none : it->second;
        if (strstr(name, "about") == nullptr) {
            out = same;
            return;
        }
        // For the name "rdf:about" on a node with "about" at 0 and "rdf:about" at 2, the lists {2}
        // and {0, 2} give {0, 2}: each match once.
        std::set_union(same.begin(), same.end(), about_.begin(), about_.end(),
                       std::back_inserter(out));
    }

  private:
    static std::string folded(const char *name)
    {
        std::string f(name);
        for (char &c : f)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return f;
    }

    const pdc_xmp_node *node_;
    std::unordered_map<std::string, std::vector<int>> by_name_;
    std::vector<int> about_;
};

} // namespace

void pdc_xmp_merge_tree_nodes(pdc_xmp_packet *packet, pdc_xmp_node *t, pdc_xmp_node *s)
{
    if (t == s)
        return;
    // The target keeps its value and attributes; only children are merged, each under its own
    // policy.
    if (t->kind & XMP_KEEP) {
        if (s->children.count)
            pdc_xmp_merge_trees(packet, t, s);
        return;
    }
    if (!(s->kind & XMP_LISTITEM)) {
        bool policy = (s->kind & XMP_REPLACE) ||
                      ((s->kind & XMP_REPLACE_ORIGIN) && (s->origin & (0x1 | 0x2 | 0x8)));
        // Equal origins count as replaceable, so of two pieces with the same origin the later one
        // wins. If the target can't be replaced, as when it has no parent, the code goes on to
        // merge the attributes and children.
        if (policy && t->origin <= s->origin) {
            if (pdc_xmp_replace_tree_node(packet, t, s))
                return;
        } else if ((s->kind & XMP_APPEND) && !pdc_xmp_is_list_mode(s->kind) && t->parent) {
            pdc_xmp_append_tree_node(packet, t->parent, s);
            return;
        }
    } else {
        // An appending list hands its policy down: the container is merged as usual, and each item
        // asks the container it came from and is then added beside the target's items.
        const pdc_xmp_node *c = s->parent;
        if (c && (c->kind & XMP_APPEND) && !(c->kind & (XMP_REPLACE | XMP_REPLACE_ORIGIN)) &&
            t->parent) {
            pdc_xmp_append_tree_node(packet, t->parent, s);
            return;
        }
    }

    pdc_core *core = packet->core;
    // Reached when nothing was replaced or appended: the target stays, and only its attributes and
    // children are brought up to date.
    attribute_lookup lookup(t);
    std::vector<int> hits;
    for (int ai = 0; ai < s->attributes.count; ++ai) {
        const pdc_xmp_pair a = s->attributes.items[ai];
        lookup.matches(a.name, hits);
        const bool matched = !hits.empty();
        // The total is kept in the packet's index over many node merges, so it bounds the work as
        // a whole and not that of one node.
        if (packet->index != nullptr && (packet->index->attribute_matches += static_cast<int64_t>(
                                             hits.size())) > PDC_XMP_ATTRIBUTE_MATCHES)
            pdc_xmp_limit_hit(packet, "PDC_XMP_ATTRIBUTE_MATCHES", PDC_XMP_ATTRIBUTE_MATCHES);
        for (const int bi : hits) {
            pdc_xmp_pair &b = t->attributes.items[bi];
            // An existing value stays if the source has the lower origin, has no value, or differs
            // at most in case.
            if (s->origin < t->origin || a.value == nullptr || pdc_xmp_ieq(a.value, b.value))
                continue;
            size_t n = strlen(a.value);
            // The new value is complete before the old one is freed, so a failed allocation leaves
            // the attribute as it was.
            char *v = static_cast<char *>(
                kiv_pdc_malloc(core, static_cast<long>(n + 1), "pdc_xmp_merge_tree_nodes"));
            if (v == nullptr)
                throw pdc_exception{};
            memcpy(v, a.value, n + 1);
            kiv_pdc_free(core, b.value);
            b.value = v;
            // The changed value may be a namespace URI, which is part of the key the node is
            // indexed under.
            pdc_xmp_merge_index_changed(packet, t);
        }
        if (!matched && !(s->kind & XMP_LISTITEM)) {
            pdc_xmp_tree_node_add_attribute(packet, t, a.name, a.value);
            // The lookup has to learn of the new attribute, so that a later one from the source
            // with the same name updates it instead of adding it again. This relies on the
            // attribute having been added at the end.
            lookup.added(t->attributes.count - 1);
            if (has_xmlns(a.name)) {
                const char *p, *uri;
                pdc_xmp_types types;
                pdc_xmp_analyze_schema(packet, a.name, a.value, &p, &uri, &types);
                if (types.kind & XMP_SCHEMA)
                    pdc_xmp_add_multichema_name(packet, t, p, uri);
            }
        }
    }
    if (s->children.count)
        pdc_xmp_merge_trees(packet, t, s);
}

bool pdc_xmp_replace_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *t, pdc_xmp_node *s)
{
    pdc_xmp_node *parent = t->parent;
    if (parent == nullptr || index_of(parent, t) < 0)
        return false;
    // In an alias merge the node itself stays and only its value changes, so pointers held in
    // alias lists remain valid.
    if (packet->merge_state == 2) {
        kiv_pdc_bs_copy(t->value, s->value);
        return true;
    }
    pdc_xmp_node *copy = pdc_xmp_append_tree_node(packet, parent, s);
    // the copy's alias merges may have added to the parent: look both up again
    int from = index_of(parent, copy);
    int to = index_of(parent, t);
    if (from < 0 || to < 0)
        return false;
    // The copy takes the place of t, and the gap it leaves at the end is closed: [a, t, b, copy]
    // becomes [a, copy, b]. The order of the children is kept.
    parent->children.items[to] = copy;
    pdc_xmp_merge_index_moved(packet, parent);
    memmove(parent->children.items + from, parent->children.items + from + 1,
            static_cast<size_t>(parent->children.count - from - 1) * sizeof(pdc_xmp_node *));
    parent->children.items[--parent->children.count] = nullptr;
    // From here on t is gone. A caller that gets true outside an alias merge must not touch it
    // again, which is why pdc_xmp_merge_tree_nodes returns at once.
    pdc_xmp_release_tree_node(packet, t);
    return true;
}

pdc_xmp_node *pdc_xmp_append_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *parent,
                                       pdc_xmp_node *s)
{
    // Makes a deep copy and leaves s in its own tree, so the parse tree can be released as a whole
    // afterwards.
    pdc_xmp_node *copy =
        pdc_xmp_create_tree_node(packet, parent, parent->schema, s->qname, s->key, s->name,
                                 kiv_pdc_bs_get_cptr(s->value), s->kind, s->usage);
    // Only nodes that can hold a property value pass theirs on to aliases, and only outside an
    // alias merge.
    if (packet->merge_state != 2 &&
        !(copy->kind & (XMP_PLAIN | XMP_INSTRUCTION | XMP_SCHEMA | XMP_STRUCTURE)))
        pdc_xmp_merge_alias_tree_node(packet, packet->root, copy);
    for (int i = 0; i < s->attributes.count; ++i)
        pdc_xmp_tree_node_add_attribute(packet, copy, s->attributes.items[i].name,
                                        s->attributes.items[i].value);
    for (int i = 0; i < s->namespaces.count; ++i)
        pdc_xmp_add_multichema_name(packet, copy, s->namespaces.items[i].name,
                                    s->namespaces.items[i].value);
    // only the children s has now: the copy may sit inside s's subtree
    const int n = s->children.count;
    for (int i = 0; i < n && i < s->children.count; ++i)
        if (s->children.items[i])
            pdc_xmp_append_tree_node(packet, copy, s->children.items[i]);
    return copy;
}

void pdc_xmp_acquire_alias_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *subtree,
                                     pdc_xmp_node *node)
{
    // Emptied before any early return, so a count of 0 reliably means that the node has no
    // aliases.
    node->aliases.count = 0;
    if (node->kind & (XMP_SEQ | XMP_BAG | XMP_ALT | XMP_LISTITEM))
        return;
    if (!pdc_xmp_key_has_aliases(node->key))
        return;
    pdc_core *core = packet->core;
    // An alias is the same property under another schema, so nodes of the node's own schema are
    // ruled out. If either name is missing, the schemas count as different.
    auto same_schema = [&](const pdc_xmp_node *c) {
        return c->schema && node->schema && c->schema->name && node->schema->name &&
               strcmp(c->schema->name, node->schema->name) == 0;
    };
    auto matches = [&](const pdc_xmp_node *c) {
        return pdc_xmp_eq(c->key, node->key) && pdc_xmp_is_same_types(c, node);
    };
    // A depth-first walk from subtree enters a node only when this says so.
    auto entered = [&](const pdc_xmp_node *c) {
        return !(c->kind & (XMP_PLAIN | XMP_INSTRUCTION)) && c != node && !same_schema(c) &&
               !matches(c);
    };
    auto add = [&](pdc_xmp_node *c) {
        pdc_xmp_list<pdc_xmp_node *> &l = node->aliases;
        // Capacity grows 4, 8, 16 and so on, and items and cap change only after the allocation
        // succeeded.
        if (l.count == l.cap) {
            int cap = l.cap ? 2 * l.cap : 4;
            void *mem =
                kiv_pdc_realloc(core, l.items, static_cast<long>(cap) * sizeof(pdc_xmp_node *),
                                "pdc_xmp_acquire_alias_tree_node");
            if (mem == nullptr)
                throw pdc_exception{};
            l.items = static_cast<pdc_xmp_node **>(mem);
            l.cap = cap;
        }
        l.items[l.count++] = c;
    };
    // a candidate the walk reaches, is no stopping point itself but matches, and is no ancestor
    auto consider = [&](pdc_xmp_node *c) {
        // Ancestors of the node are excluded, so a value is not copied into a node that contains
        // it.
        if ((c->kind & (XMP_PLAIN | XMP_INSTRUCTION)) || c == node || same_schema(c) ||
            !matches(c) || is_ancestor(c, node))
            return;
        add(c);
    };

    if (subtree == packet->root && packet->index != nullptr) {
        // the merged tree's nodes of this key, in creation order
        auto it = packet->index->keyed.find(node->key);
        if (it == packet->index->keyed.end())
            return;
        // Only nodes with the right key are visited, instead of the whole tree. Climbing from each
        // one to the root checks that the depth-first walk would have come down this way: one
        // ancestor it would not enter rules the candidate out.
        for (const auto &[serial, c] : it->second) {
            if (++packet->index->alias_checks > PDC_XMP_ALIAS_CHECKS)
                pdc_xmp_limit_hit(packet, "PDC_XMP_ALIAS_CHECKS", PDC_XMP_ALIAS_CHECKS);
            bool reached = true;
            for (const pdc_xmp_node *a = c->parent; a != nullptr && a != subtree; a = a->parent)
                if (!entered(a)) {
                    reached = false;
                    break;
                }
            if (reached)
                consider(c);
        }
        return;
    }

    // depth-first over another subtree on an explicit stack
    struct frame {
        pdc_xmp_node *n;
        int i;
    };
    std::vector<frame> stack;
    stack.push_back({subtree, 0});
    while (!stack.empty()) {
        frame &f = stack.back();
        if (f.i >= f.n->children.count) {
            stack.pop_back();
            continue;
        }
        // The child index is advanced before anything is pushed. The push below may move the
        // stack's storage, so f must not be used after it.
        pdc_xmp_node *c = f.n->children.items[f.i++];
        if (c == nullptr)
            continue;
        consider(c);
        if (entered(c))
            stack.push_back({c, 0});
    }
}

void pdc_xmp_merge_alias_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *subtree,
                                   pdc_xmp_node *node)
{
    pdc_xmp_acquire_alias_tree_node(packet, subtree, node);
    if (node->aliases.count == 0)
        return;
    // Puts back the state the caller had and empties the alias list, even if a merge raises. A
    // state left at 2 would turn later replacements into mere value copies.
    struct restore {
        pdc_xmp_packet *packet;
        pdc_xmp_node *node;
        int state;
        ~restore()
        {
            packet->merge_state = state;
            node->aliases.count = 0;
        }
    } guard{packet, node, packet->merge_state};
    // Values flow from node to its aliases: each alias is the target of the merge and node the
    // source, so the origin and policy rules of pdc_xmp_merge_tree_nodes still decide whether the
    // alias takes the value.
    packet->merge_state = 2;
    // merging in state 2 copies values only and frees nothing, so the list stays valid
    for (int i = 0; i < node->aliases.count; ++i)
        pdc_xmp_merge_tree_nodes(packet, node->aliases.items[i], node);
}
