// What the model's own units share (model.cpp and tables.cpp): handle casts, the operation
// hook that injected errors use, page geometry and the menu helpers. Not for the front ends.
#ifndef KIVHOST_MODEL_INTERNAL_H
#define KIVHOST_MODEL_INTERNAL_H

#include "model.h"

#include <cstdint>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

namespace kivhost
{

extern CoreTable gCore;

// Every host operation starts here: an error injected for it is raised now.
void op(const char *name);
// A copy in host memory (malloc) the plug-in frees.
char *host_strdup(const std::string &s);

TextObj *T(Text t);
MenuObj *M(Menu m);
ItemObj *I(MenuItem i);
ButtonObj *B(ToolButton b);
DocObj *D(AVDoc d);
DocObj *PD(PDDoc d);
PathObj *P(Path p);
PageObj *PG(PDPage p);
BookmarkObj *BM(Bookmark b);
Path new_path(std::string s);
std::vector<std::uint32_t> utf8_to_utf32(const std::string &s);

QPDFObjectHandle page_handle(DocObj *d, int index);
// The index of the page that is this object, -1 when no page is.
int page_index_of(DocObj *d, int number, int generation);
Matrix default_matrix(DocObj *d, int index);
void apply(const Matrix &m, double x, double y, double &ox, double &oy);
bool invert(const Matrix &m, Matrix &inv);
// A draw operation: painted now while a front end paints, else kept for the page.
void record_op(DocObj *d, DrawOp op);

MenuObj *find_menu(const std::string &name);
MenuObj *new_menu(const std::string &name, const std::string &title);
ItemObj *new_item(const std::string &name, const std::string &title, MenuObj *sub);

} // namespace kivhost

#endif
