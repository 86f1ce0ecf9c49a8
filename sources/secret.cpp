#include "secret.h"

#include <wx/string.h>

namespace kivplugin
{

void WipeString(wxString &s)
{
    // wx_str() is the string's own buffer: the text is not converted into a copy
    WipeBytes(const_cast<wxStringCharType *>(s.wx_str()), s.length() * sizeof(wxStringCharType));
    s.clear();
}

} // namespace kivplugin
