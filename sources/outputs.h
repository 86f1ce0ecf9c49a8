// Whole-document outputs of a CKIVDocument (text, KIVML, XMP, bookmarks of the current page or
// of all pages): the pieces that do not need the engine, kept apart so that they can be tested.
#ifndef KIVPLUGIN_OUTPUTS_H
#define KIVPLUGIN_OUTPUTS_H

#include <string>

namespace kivplugin
{

struct content_stat;

// One bookmark line: four blanks per level, the title, CR LF.
void AppendBookmarkLine(std::string &text, int level, const char *title);
// The text of the copy statistics alert (strings 28 and 29).
std::string CopyStatisticText(int granularity, const content_stat &stat);

} // namespace kivplugin

#endif
