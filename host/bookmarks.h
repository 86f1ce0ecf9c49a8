// kivhost's bookmarks: the outline of a document's PDF as a tree the host can read and change.
// Changes are made in the PDF's own outline items, so that `save` writes them and whatever reads
// the saved file (the engine) sees what the host shows.
#ifndef KIVHOST_BOOKMARKS_H
#define KIVHOST_BOOKMARKS_H

#include "model.h"

#include <string>
#include <utility>
#include <vector>

namespace kivhost
{

// Reads the outline into the document's tree. Called again after the PDF was read again: the
// bookmarks of the earlier reading stay valid handles, out of the tree and empty.
void read_bookmarks(DocObj *d);

std::string bookmark_title(const BookmarkObj *b); // UTF-8; "" for the root
int bookmark_dest_page(const BookmarkObj *b);     // 0-based page index, -1 when none
// "2.1": the first child of the second top-level bookmark; null when there is none.
BookmarkObj *bookmark_at(DocObj *d, const std::string &path);
std::string bookmark_path(const BookmarkObj *b);
// The parent and index (0-based) of the place "2.1" names, in the tree seen without `skip`
// (a bookmark about to move); the index may be one past the parent's last child.
bool bookmark_place(DocObj *d, const std::string &path, const BookmarkObj *skip,
                    BookmarkObj *&parent,
                    std::size_t &index); // "" for the root and a bookmark out of the tree

// A new bookmark at index (0-based; the end when past it) of parent's children, going to the
// page of that index (none when negative).
BookmarkObj *bookmark_create(BookmarkObj *parent, std::size_t index, const std::string &title,
                             int page);
void bookmark_rename(BookmarkObj *b, const std::string &title);
// Into parent at index of its children counted without b; false when parent is b or under it.
bool bookmark_move(BookmarkObj *b, BookmarkObj *parent, std::size_t index);
// Out of the tree, with its children; the handle stays valid.
void bookmark_unlink(BookmarkObj *b);

} // namespace kivhost

#endif
