// The built-in glyph lists in the engine's constant data, made at build time from the files of
// data/glyphlists (tools/embed_glyphlists.cmake).
#ifndef KIV_KIV_BUILTIN_LISTS_H
#define KIV_KIV_BUILTIN_LISTS_H

#include <cstddef>

struct kiv_builtin_list {
    const char *name; // virtual file name
    const char *text;
    size_t size; // with the final null byte
};

extern const kiv_builtin_list kiv_builtin_glyphlists[];
extern const int kiv_builtin_glyphlist_count;

#endif
