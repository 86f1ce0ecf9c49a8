// Wiping secrets (passwords, and the option lists that carry them) where they are stored. The
// bytes are cleared with explicit_bzero, which the compiler may not drop as a dead store even
// when the memory is released right after.
#ifndef KIVPLUGIN_SECRET_H
#define KIVPLUGIN_SECRET_H

#include <cstddef>
#include <string.h>
#include <string>

class wxString;

namespace kivplugin
{

inline void WipeBytes(void *p, std::size_t n)
{
    if (p != nullptr && n != 0)
        explicit_bzero(p, n);
}

// Clears every byte the string holds, its unused capacity too (a shorter value assigned over a
// longer one leaves the longer one's tail there), then releases the storage.
template <class C, class T, class A> void WipeString(std::basic_string<C, T, A> &s)
{
    s.resize(s.capacity());
    WipeBytes(s.data(), s.size() * sizeof(C));
    s.clear();
    s.shrink_to_fit();
}

// The same for a toolkit string: its characters are cleared where they are stored.
void WipeString(wxString &s);

} // namespace kivplugin

#endif
