// kivhost's bookmarks over the PDF's outline items.
#include "bookmarks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjGen.hh>
#include <set>

namespace kivhost
{

namespace
{

// The document's list owns the object. Plain pointers to it stay good as the list grows, because
// each object has its own allocation. The new item is not yet among the parent's kids: the caller
// puts it there.
BookmarkObj *new_bookmark(DocObj *d, BookmarkObj *parent, QPDFObjectHandle dict, bool root)
{
    d->bookmarks.push_back(std::make_unique<BookmarkObj>());
    BookmarkObj *b = d->bookmarks.back().get();
    b->doc = d;
    b->parent = parent;
    b->dict = std::move(dict);
    b->root = root;
    return b;
}

long long count_of(QPDFObjectHandle dict)
{
    QPDFObjectHandle c = dict.getKey("/Count");
    return c.isInteger() ? c.getIntValue() : 0;
}

// The outline's dictionary, made (and put in the catalog) when the document has none.
QPDFObjectHandle root_dict(DocObj *d)
{
    BookmarkObj *r = d->bookmarkRoot;
    QPDF &q = *d->qpdf;
    if (!r->dict.isDictionary())
        r->dict = QPDFObjectHandle::parse("<< /Type /Outlines >>");
    // The items' /Parent entries must refer to one shared object, so a dictionary held directly in
    // the catalog, or just made above, becomes an indirect object and the catalog is pointed at
    // it.
    if (!r->dict.isIndirect()) {
        r->dict = q.makeIndirectObject(r->dict);
        q.getRoot().replaceKey("/Outlines", r->dict);
    }
    return r->dict;
}

// Writes the parent's children, in the order of its list, into the outline's links.
void relink(BookmarkObj *p)
{
    QPDFObjectHandle pd = p->root ? root_dict(p->doc) : p->dict;
    auto &kids = p->kids;
    if (kids.empty()) {
        pd.removeKey("/First");
        pd.removeKey("/Last");
        return;
    }
    // The links are written afresh from the list, so an insertion or removal needs no patching of
    // neighbours. For A, B, C: A gets /Next B and loses /Prev, B gets /Prev A and /Next C, C gets
    // /Prev B and loses /Next.
    for (std::size_t i = 0; i < kids.size(); ++i) {
        QPDFObjectHandle k = kids[i]->dict;
        k.replaceKey("/Parent", pd);
        if (i > 0)
            k.replaceKey("/Prev", kids[i - 1]->dict);
        else
            k.removeKey("/Prev");
        if (i + 1 < kids.size())
            k.replaceKey("/Next", kids[i + 1]->dict);
        else
            k.removeKey("/Next");
    }
    pd.replaceKey("/First", kids.front()->dict);
    pd.replaceKey("/Last", kids.back()->dict);
}

// The /Count of the parent and its ancestors: the items shown when open (negative for a closed
// item), from the children's own counts.
void update_counts(BookmarkObj *p)
{
    // Goes upwards because each parent adds up the /Count just written to its child. Children with
    // /Count 3 and -2 give (1 + 3) + (1 + 0) = 5: a closed child counts itself but nothing below
    // it.
    for (BookmarkObj *n = p; n != nullptr; n = n->parent) {
        if (!n->dict.isDictionary())
            break;
        long long visible = 0;
        for (BookmarkObj *k : n->kids)
            visible += 1 + std::clamp<long long>(count_of(k->dict), 0, INT_MAX);
        visible = std::min<long long>(visible, INT_MAX);
        // The old sign is read before it is overwritten, so a closed item stays closed with its
        // new number. The root gets a positive count whatever it had.
        if (n->kids.empty())
            n->dict.removeKey("/Count");
        else
            n->dict.replaceKey("/Count",
                               QPDFObjectHandle::newInteger(
                                   !n->root && count_of(n->dict) < 0 ? -visible : visible));
    }
}

// True when b is in the document's tree (its ancestors reach the root).
bool in_tree(const BookmarkObj *b)
{
    // An unlinked bookmark, or one of an earlier reading, ends at a null parent without meeting a
    // root: bookmark_unlink clears the parent, read_bookmarks the parent and the root flag.
    for (const BookmarkObj *n = b; n != nullptr; n = n->parent)
        if (n->root)
            return n == n->doc->bookmarkRoot;
    return false;
}

} // namespace

void read_bookmarks(DocObj *d)
{
    for (auto &b : d->bookmarks) {
        b->parent = nullptr;
        b->kids.clear();
        b->dict = QPDFObjectHandle();
        b->root = false;
    }
    BookmarkObj *root = new_bookmark(d, nullptr, QPDFObjectHandle(), true);
    d->bookmarkRoot = root;
    // The root is set before the PDF is read, so an error part way leaves a usable tree with the
    // items read up to then.
    try {
        QPDFObjectHandle outlines = d->qpdf->getRoot().getKey("/Outlines");
        if (!outlines.isDictionary())
            return;
        root->dict = outlines;
        // Depth first over the /First and /Next links with a stack of chains, each item entered
        // once: a link back to an item already read ends its chain.
        std::set<QPDFObjGen> seen;
        if (outlines.isIndirect())
            seen.insert(outlines.getObjGen());
        struct Chain {
            BookmarkObj *parent;
            QPDFObjectHandle next;
        };
        // Each chain holds a parent and the next sibling to read. The explicit stack keeps a
        // deeply nested outline from using up the call stack.
        std::vector<Chain> chains{{root, outlines.getKey("/First")}};
        while (!chains.empty()) {
            QPDFObjectHandle cur = chains.back().next;
            BookmarkObj *parent = chains.back().parent;
            // A missing link, a direct object, a non-dictionary or an object met before ends the
            // chain. The insertion is tested last, so that nothing but real items enters the set.
            if (!cur.isIndirect() || !cur.isDictionary() || !seen.insert(cur.getObjGen()).second) {
                chains.pop_back();
                continue;
            }
            // The sibling is stored before the child chain is pushed, as the push may move the
            // vector's elements. The child chain is then on top: item 1 with child 1.1, and item
            // 2, are read as 1, 1.1, 2.
            chains.back().next = cur.getKey("/Next");
            BookmarkObj *b = new_bookmark(d, parent, cur, false);
            parent->kids.push_back(b);
            chains.push_back({b, cur.getKey("/First")});
        }
    } catch (const std::exception &e) {
        logline("bookmarks " + quote(d->path) + " read failed " + quote(e.what()));
    }
}

std::string bookmark_title(const BookmarkObj *b)
{
    QPDFObjectHandle dict = b->dict; // the handle's reads are not const
    if (b->root || !dict.isDictionary())
        return {};
    QPDFObjectHandle t = dict.getKey("/Title");
    return t.isString() ? t.getUTF8Value() : std::string();
}

// Tries /Dest first, then the /D of a /GoTo action. A named destination is looked up, a dictionary
// is opened through its /D, and the first element of the resulting array must refer to a page of
// this document; otherwise the answer is -1.
int bookmark_dest_page(const BookmarkObj *b)
{
    QPDFObjectHandle dict = b->dict;
    if (b->root || !dict.isDictionary())
        return -1;
    QPDF &q = *b->doc->qpdf;
    try {
        QPDFObjectHandle dest = dict.getKey("/Dest");
        if (dest.isNull()) {
            QPDFObjectHandle a = dict.getKey("/A");
            if (a.isDictionary() && a.getKey("/S").isNameAndEquals("/GoTo"))
                dest = a.getKey("/D");
        }
        // a named destination: by name in the catalog's /Dests, by string in its name tree
        if (dest.isName()) {
            QPDFObjectHandle dests = q.getRoot().getKey("/Dests");
            dest =
                dests.isDictionary() ? dests.getKey(dest.getName()) : QPDFObjectHandle::newNull();
        } else if (dest.isString()) {
            QPDFObjectHandle names = q.getRoot().getKey("/Names");
            QPDFObjectHandle tree =
                names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
            QPDFObjectHandle found;
            if (tree.isDictionary() &&
                QPDFNameTreeObjectHelper(tree, q, false).findObject(dest.getUTF8Value(), found))
                dest = found;
            else
                dest = QPDFObjectHandle::newNull();
        }
        if (dest.isDictionary())
            dest = dest.getKey("/D");
        if (!dest.isArray() || dest.getArrayNItems() < 1)
            return -1;
        QPDFObjectHandle page = dest.getArrayItem(0);
        if (!page.isIndirect())
            return -1;
        return q.findPage(page.getObjGen());
    } catch (const std::exception &) {
        return -1; // not a page of the document
    }
}

namespace
{

// "2.1" as {2, 1}; empty when it is not such a path.
std::vector<std::size_t> path_parts(const std::string &path)
{
    std::vector<std::size_t> parts;
    std::size_t at = 0;
    for (;;) {
        // At the last part find gives npos, which min turns into the path's end. "2." and "2..1"
        // yield an empty part and are refused.
        std::size_t end = std::min(path.find('.', at), path.size());
        std::string part = path.substr(at, end - at);
        char *stop = nullptr;
        long n = std::strtol(part.c_str(), &stop, 10);
        // At most nine characters keep the number below 1000000000, and the minimum of 1 lets
        // callers subtract 1 to get an index.
        if (part.empty() || *stop != 0 || n < 1 || part.size() > 9)
            return {};
        parts.push_back(static_cast<std::size_t>(n));
        if (end == path.size())
            return parts;
        at = end + 1;
    }
}

// The children of p as seen without skip.
std::vector<BookmarkObj *> kids_without(const BookmarkObj *p, const BookmarkObj *skip)
{
    std::vector<BookmarkObj *> v;
    for (BookmarkObj *k : p->kids)
        if (k != skip)
            v.push_back(k);
    return v;
}

} // namespace

BookmarkObj *bookmark_at(DocObj *d, const std::string &path)
{
    std::vector<std::size_t> parts = path_parts(path);
    if (parts.empty())
        return nullptr;
    BookmarkObj *b = d->bookmarkRoot;
    for (std::size_t n : parts) {
        if (n > b->kids.size())
            return nullptr;
        b = b->kids[n - 1];
    }
    return b;
}

// Positions count the children as they stand once skip is taken out, which is how bookmark_move
// reads its index. With A, B, C at the top and A to move, "2" gives index 1 among B, C, and the
// move makes B, A, C. On failure parent and index are left as they were.
bool bookmark_place(DocObj *d, const std::string &path, const BookmarkObj *skip,
                    BookmarkObj *&parent, std::size_t &index)
{
    std::vector<std::size_t> parts = path_parts(path);
    if (parts.empty())
        return false;
    BookmarkObj *p = d->bookmarkRoot;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        std::vector<BookmarkObj *> kids = kids_without(p, skip);
        if (parts[k] > kids.size())
            return false;
        p = kids[parts[k] - 1];
    }
    if (parts.back() > kids_without(p, skip).size() + 1)
        return false;
    parent = p;
    index = parts.back() - 1;
    return true;
}

std::string bookmark_path(const BookmarkObj *b)
{
    if (!in_tree(b))
        return {};
    std::string path;
    // Climbs to the root and puts each 1-based position in front: the first child of the second
    // top-level item gives "1", then "2.1". For the root itself the loop does not run and the path
    // stays empty.
    for (const BookmarkObj *n = b; n->parent != nullptr; n = n->parent) {
        auto &kids = n->parent->kids;
        std::size_t i =
            static_cast<std::size_t>(std::find(kids.begin(), kids.end(), n) - kids.begin());
        path = std::to_string(i + 1) + (path.empty() ? "" : "." + path);
    }
    return path;
}

BookmarkObj *bookmark_create(BookmarkObj *parent, std::size_t index, const std::string &title,
                             int page)
{
    DocObj *d = parent->doc;
    QPDF &q = *d->qpdf;
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    const auto &pages = q.getAllPages();
    if (page >= 0 && static_cast<std::size_t>(page) < pages.size()) {
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(pages[static_cast<std::size_t>(page)]);
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        dict.replaceKey("/Dest", dest);
    }
    BookmarkObj *b = new_bookmark(d, parent, q.makeIndirectObject(dict), false);
    parent->kids.insert(
        parent->kids.begin() + static_cast<long>(std::min(index, parent->kids.size())), b);
    // relink comes first: in a document without an outline it makes the root's dictionary, without
    // which update_counts would stop at the root and write no /Count there.
    relink(parent);
    update_counts(parent);
    return b;
}

void bookmark_rename(BookmarkObj *b, const std::string &title)
{
    if (!b->root && b->dict.isDictionary())
        b->dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
}

bool bookmark_move(BookmarkObj *b, BookmarkObj *parent, std::size_t index)
{
    if (b->root || !in_tree(b) || !in_tree(parent))
        return false;
    // Placing b under itself would cut the branch from the root and make a loop of parents that
    // the upward walks could not leave.
    for (BookmarkObj *n = parent; n != nullptr; n = n->parent)
        if (n == b)
            return false;
    BookmarkObj *old = b->parent;
    // b leaves its old list before the insertion, so index counts the remaining children even when
    // both parents are the same.
    old->kids.erase(std::find(old->kids.begin(), old->kids.end(), b));
    relink(old);
    update_counts(old);
    b->parent = parent;
    parent->kids.insert(
        parent->kids.begin() + static_cast<long>(std::min(index, parent->kids.size())), b);
    relink(parent);
    update_counts(parent);
    return true;
}

void bookmark_unlink(BookmarkObj *b)
{
    if (b->root || !in_tree(b))
        return;
    BookmarkObj *p = b->parent;
    p->kids.erase(std::find(p->kids.begin(), p->kids.end(), b));
    relink(p);
    update_counts(p);
    b->parent = nullptr;
    for (const char *key : {"/Parent", "/Prev", "/Next"})
        b->dict.removeKey(key);
}

} // namespace kivhost
