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
