// Named limits of the core and checked integer arithmetic. Every size cap that protects the core
// against hostile input lives here, so a limit that is hit can be named in the log next to the
// error it raises.
#ifndef KIV_PC_LIMITS_H
#define KIV_PC_LIMITS_H

#include <cstddef>
#include <cstdint>

// Longest full file name, terminator included.
constexpr int PDC_FILENAMELEN = 1024;
// Largest data file the line reader accepts.
constexpr long long PDC_TEXTFILE_MAXSIZE = 64LL << 20;
// Default memory-mapping limit of a core in bytes; the "mmiolimit" option counts in MiB.
constexpr long PDC_MMIO_DEFAULT_LIMIT = 52428800;
constexpr int PDC_MMIO_UNIT_SHIFT = 20;
// Largest capacity of a byte or UTF-16 string in units; keeps every rounding step in 32 bits.
constexpr size_t PDC_STR_MAXUNITS = 0x7FFF0000u;
// Values of one option that can carry an "r" or "%" mark.
constexpr int PDC_OPT_MARKED_MAX = 256;
// Bytes of one XMP text value, and of the XML text of one XMP piece handed to the parser
// (expat holds a whole token, a start tag with its attributes or a comment, before it reports
// it; the largest packet of the real files we know has 78 KB).
constexpr size_t PDC_XMP_TEXT_MAX = 1u << 20;
constexpr size_t PDC_XMP_INPUT_MAX = 16u << 20;
// Bytes of one name in XMP: an element, an attribute, a processing instruction's target (each
// is copied into several fields of its node).
constexpr size_t PDC_XMP_NAME_MAX = 64u << 10;
// Alias candidates one XMP packet may look at while merging (a real packet has a handful of
// aliased properties; every copied property is checked against the others of its key).
constexpr long long PDC_XMP_ALIAS_CHECKS = 1'000'000;
// Attribute pairs one XMP packet may merge (each attribute of a merged node meets its namesake;
// only names that differ in case alone, or that hold "about", meet more than one).
constexpr long long PDC_XMP_ATTRIBUTE_MATCHES = 1'000'000;
// Schema descriptions (rdf:Description elements declaring a schema) of one XMP packet (real
// packets have a few dozen; each merge finds its target through an index).
constexpr int PDC_XMP_MAX_DESCRIPTIONS = 1024;

// Checked arithmetic: true when the exact result does not fit in *result (then *result holds
// the wrapped value and must not be used).
template <class T, class A, class B> constexpr bool kiv_pdc_add_overflow(A a, B b, T *result)
{
    return __builtin_add_overflow(a, b, result);
}

template <class T, class A, class B> constexpr bool kiv_pdc_sub_overflow(A a, B b, T *result)
{
    return __builtin_sub_overflow(a, b, result);
}

template <class T, class A, class B> constexpr bool kiv_pdc_mul_overflow(A a, B b, T *result)
{
    return __builtin_mul_overflow(a, b, result);
}

#endif
