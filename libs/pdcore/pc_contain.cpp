// The chunked vector.
#include "pc_contain.h"

#include <climits>
#include <cstring>

// Implements a growable array whose elements sit in fixed-size chunks reached through a table of
// chunk pointers. Growing by push or resize widens the table, allocates the chunks it needs and
// runs the init procedure; shrinking lowers the count and keeps the chunks for reuse. Addresses
// are mostly computed by elem, which checks nothing, so its callers must have tested the index.
// Sorting borrows two fields of the vector, the scratch element and the current compare. Failures
// go through kiv_pdc_error, which returns when an error is already pending, so the functions then
// return null or stop early.
const pdc_vtr_parms vtr_dflt_parms = {0, 100, 10};

namespace
{

// Address of element i; the caller has checked the index.
char *elem(const pdc_vtr *v, int i)
{
    // With chunk_size 100 and 8-byte elements, element 253 lies in ctab[2] at byte offset 53 * 8 =
    // 424.
    return v->ctab[i / v->chunk_size] + static_cast<size_t>(i % v->chunk_size) * v->ced.size;
}

void swap_elems(pdc_vtr *v, int a, int b)
{
    char *pa = elem(v, a);
    char *pb = elem(v, b);
    memcpy(v->tmp, pa, v->ced.size);
    memcpy(pa, pb, v->ced.size);
    memcpy(pb, v->tmp, v->ced.size);
}

// Grow the chunk table to ncap entries, the new ones null.
bool grow_ctab(pdc_vtr *v, long ncap, const char *caller)
{
    if (ncap > INT_MAX) {
        kiv_pdc_error(v->core, 1000, caller, nullptr, nullptr, nullptr);
        return false;
    }
    auto *nt = static_cast<char **>(
        kiv_pdc_realloc(v->core, v->ctab, ncap * static_cast<long>(sizeof(char *)), caller));
    if (nt == nullptr)
        return false;
    // The new entries must be null, because ensure_chunk and kiv_pdc_vtr_delete take null to mean
    // that no chunk was allocated.
    for (long i = v->ctab_size; i < ncap; ++i)
        nt[i] = nullptr;
    v->ctab = nt;
    v->ctab_size = static_cast<int>(ncap);
    return true;
}

bool ensure_chunk(pdc_vtr *v, int c, const char *caller)
{
    // A chunk left over from an earlier, larger size is used again.
    if (v->ctab[c] != nullptr)
        return true;
    v->ctab[c] = static_cast<char *>(
        kiv_pdc_malloc(v->core, static_cast<long>(v->chunk_size * v->ced.size), caller));
    return v->ctab[c] != nullptr;
}

void index_error(const pdc_vtr *v, long index, const char *fn)
{
    kiv_pdc_error(v->core, 1922, kiv_pdc_errprintf(v->core, "%ld", index), fn, nullptr, nullptr);
}

// Quicksort over [low, high] with median-of-three pivot; recursion only into the smaller side.
void vtr_qsort(pdc_vtr *v, int low, int high)
{
    pdc_vtr_compare_fp cmp = v->cmp;
    // Looping over the larger side while recursing into the smaller keeps the depth logarithmic,
    // since a nested call gets less than half of the range.
    while (high > low) {
        if (high - low == 1) {
            if (cmp(elem(v, low), elem(v, high)) > 0)
                swap_elems(v, low, high);
            return;
        }
        int mid = low + (high - low) / 2;
        // Three compares put low, mid and high in order. The values 3, 1, 2 become 1, 3, 2 and
        // then 1, 2, 3, so the median 2 stands at mid.
        if (cmp(elem(v, low), elem(v, mid)) > 0)
            swap_elems(v, low, mid);
        if (cmp(elem(v, mid), elem(v, high)) > 0)
            swap_elems(v, mid, high);
        if (cmp(elem(v, low), elem(v, mid)) > 0)
            swap_elems(v, low, mid);
        swap_elems(v, mid, high); // the median becomes the pivot; low holds no greater one

        // The pivot is used in place and not copied. That works because the loop swaps only
        // positions i < j < high, so the element at high stays put during the scans.
        const void *pivot = elem(v, high);
        int i = low - 1;
        int j = high;
        for (;;) {
            // The pivot and the first element bound the scans; the index tests only guard
            // against a compare procedure that is not a consistent order.
            do
                ++i;
            while (i < high && cmp(elem(v, i), pivot) < 0);
            do
                --j;
            while (j > low && cmp(pivot, elem(v, j)) < 0);
            if (j <= i)
                break;
            swap_elems(v, i, j);
        }
        // Element i is not less than the pivot, so it may move to the end. The pivot is then in
        // its final place, and both remaining sides leave it out.
        if (i != high)
            swap_elems(v, i, high);

        if (i - low < high - i) {
            if (i - 1 > low)
                vtr_qsort(v, low, i - 1);
            low = i + 1;
        } else {
            if (high > i + 1)
                vtr_qsort(v, i + 1, high);
            high = i - 1;
        }
    }
}

} // namespace

pdc_vtr *kiv_pdc_vtr_new(pdc_core *core, const pdc_vtr_ced *ced, void *context,
                         const pdc_vtr_parms *parms)
{
    if (parms == nullptr)
        parms = &vtr_dflt_parms;
    // Dividing LONG_MAX instead of multiplying avoids an overflow in the test itself, and
    // guarantees that chunk_size * size fits the long taken by kiv_pdc_malloc.
    if (ced->size == 0 || parms->chunk_size < 1 || parms->ctab_incr < 1 || parms->init_size < 0 ||
        ced->size > static_cast<size_t>(LONG_MAX) / static_cast<size_t>(parms->chunk_size)) {
        kiv_pdc_error(core, 1924, "pdc_vtr_new", nullptr, nullptr, nullptr);
        return nullptr;
    }
    auto *v = static_cast<pdc_vtr *>(kiv_pdc_malloc(core, sizeof(pdc_vtr), "pdc_vtr_new"));
    if (v == nullptr)
        return nullptr;
    v->core = core;
    v->ced = *ced;
    v->context = context != nullptr ? context : core;
    v->ctab = nullptr;
    v->ctab_size = 0;
    v->ctab_incr = parms->ctab_incr;
    v->chunk_size = parms->chunk_size;
    v->size = 0;
    v->tmp = nullptr;
    v->cmp = nullptr;

    // Raises are caught here so that the half-built vector can be freed before the error travels
    // on. All fields were set above, which lets kiv_pdc_vtr_delete work at any stage.
    int failed = kiv_pdc_try(core, [&] {
        if (parms->init_size != 0)
            kiv_pdc_vtr_resize(v, parms->init_size);
        v->tmp = kiv_pdc_malloc(core, static_cast<long>(ced->size), "pdc_vtr_new");
    });
    if (failed != 0 || v->tmp == nullptr) {
        kiv_pdc_vtr_delete(v);
        if (failed != 0)
            kiv_pdc_rethrow(core);
        // No raise but no scratch element either: the allocation failed while an error was already
        // pending.
        return nullptr;
    }
    return v;
}

void kiv_pdc_vtr_delete(pdc_vtr *v)
{
    if (v == nullptr)
        return;
    pdc_core *core = v->core;
    if (v->ced.release != nullptr) {
        for (int i = 0; i < v->size; ++i)
            v->ced.release(v->context, elem(v, i));
    }
    for (int c = 0; c < v->ctab_size; ++c) {
        if (v->ctab[c] != nullptr)
            kiv_pdc_free(core, v->ctab[c]);
    }
    if (v->ctab != nullptr)
        kiv_pdc_free(core, v->ctab);
    if (v->tmp != nullptr)
        kiv_pdc_free(core, v->tmp);
    kiv_pdc_free(core, v);
}

int kiv_pdc_vtr_size(const pdc_vtr *v) { return v->size; }

void kiv_pdc_vtr_resize(pdc_vtr *v, int n)
{
    if (n < 0) {
        kiv_pdc_error(v->core, 1926, "pc_contain", kiv_pdc_errprintf(v->core, "%d", __LINE__),
                      nullptr, nullptr);
        return;
    }
    if (n > v->size) {
        long cs = v->chunk_size;
        // Rounds up to whole chunks: for n = 250 and 100 elements per chunk, (99 + 250) / 100 = 3.
        long nchunks = (cs - 1 + n) / cs;
        if (nchunks > v->ctab_size && !grow_ctab(v, nchunks, "pdc_vtr_grow_ctab"))
            return;
        // Starts at the chunk that holds the first new element; it may be partly filled already,
        // and ensure_chunk then leaves it alone.
        for (long c = v->size / cs; c < nchunks; ++c) {
            if (!ensure_chunk(v, static_cast<int>(c), "pdc_vtr_resize"))
                return;
        }
        if (v->ced.init != nullptr) {
            for (int i = v->size; i < n; ++i)
                v->ced.init(elem(v, i));
        }
        // The count changes last, so a failed allocation or a raising init leaves the old size in
        // force.
        v->size = n;
    } else if (n < v->size) {
        if (v->ced.release == nullptr) {
            v->size = n;
            return;
        }
        while (v->size > n) {
            // Lowered before the release, so that an element whose release raises is not released
            // again on deletion.
            --v->size;
            v->ced.release(v->context, elem(v, v->size));
        }
    }
}

void *kiv_pdc__vtr_at(const pdc_vtr *v, int index)
{
    if (index < 0 || index >= v->size) {
        index_error(v, index, "pdc__vtr_at");
        return nullptr;
    }
    return elem(v, index);
}

void *kiv_pdc__vtr_top(const pdc_vtr *v) { return v->size == 0 ? nullptr : elem(v, v->size - 1); }

void *kiv_pdc__vtr_push(pdc_vtr *v)
{
    if (v->size == INT_MAX) {
        kiv_pdc_error(v->core, 1000, "pdc__vtr_push", nullptr, nullptr, nullptr);
        return nullptr;
    }
    int c = v->size / v->chunk_size;
    // The existing chunks cover size, so c is at most ctab_size and one increment of at least 1 is
    // enough. With the default parameters the first push creates 10 entries, room for 1000
    // elements.
    if (c >= v->ctab_size &&
        !grow_ctab(v, static_cast<long>(v->ctab_size) + v->ctab_incr, "pdc__vtr_push"))
        return nullptr;
    if (!ensure_chunk(v, c, "pdc__vtr_push"))
        return nullptr;
    char *e = elem(v, v->size);
    ++v->size;
    if (v->ced.init != nullptr)
        v->ced.init(e);
    return e;
}

void kiv_pdc_vtr_pop(pdc_vtr *v)
{
    if (v->size == 0) {
        kiv_pdc_error(v->core, 1928, "pdc_vtr_pop", nullptr, nullptr, nullptr);
        return;
    }
    --v->size;
    if (v->ced.release != nullptr)
        v->ced.release(v->context, elem(v, v->size));
}

void kiv_pdc_vtr_remove(pdc_vtr *v, int index, int n)
{
    if (index < 0 || index >= v->size) {
        index_error(v, index, "pdc_vtr_remove");
        return;
    }
    if (n < 0) {
        kiv_pdc_error(v->core, 1924, "pdc_vtr_remove", nullptr, nullptr, nullptr);
        return;
    }
    if (n == 0)
        return;
    // Written as a subtraction because index + n could overflow. The tail is simply cut off and
    // nothing has to move.
    if (n >= v->size - index) {
        v->size = index;
        return;
    }
    // Copying upwards reads each element before its slot is overwritten. With size 10, index 2 and
    // n 3, elements 5 to 9 move to 2 to 6 and the size becomes 7.
    for (int from = index + n, to = index; from < v->size; ++from, ++to)
        memcpy(elem(v, to), elem(v, from), v->ced.size);
    v->size -= n;
}

void kiv_pdc_vtr_sort_c(pdc_vtr *v, pdc_vtr_compare_fp compare)
{
    if (compare == nullptr || v->size < 2)
        return;
    // vtr_qsort takes its compare from the vector, so the previous one is put back afterwards.
    pdc_vtr_compare_fp saved = v->cmp;
    v->cmp = compare;
    vtr_qsort(v, 0, v->size - 1);
    v->cmp = saved;
}

void kiv_pdc_vtr_sort(pdc_vtr *v) { kiv_pdc_vtr_sort_c(v, v->ced.compare); }

int kiv_pdc_vtr_bsearch_c(const pdc_vtr *v, const void *key, pdc_vtr_compare_fp compare)
{
    int low = 0;
    int high = v->size;
    while (low < high) {
        int mid = low + (high - low) / 2;
        // The key is the first argument, so the order must be the one the vector was sorted by.
        // Among several equal elements any one of them may be returned.
        int r = compare(key, elem(v, mid));
        if (r == 0)
            return mid;
        if (r > 0)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

int kiv_pdc_vtr_bsearch(const pdc_vtr *v, const void *key)
{
    return v->ced.compare == nullptr ? -1 : kiv_pdc_vtr_bsearch_c(v, key, v->ced.compare);
}

int kiv_pdc_vtr_linsearch_c(const pdc_vtr *v, const void *key, pdc_vtr_compare_fp compare)
{
    int i = 0;
    // Walks chunk by chunk, which spares the division elem does for each index; the last chunk may
    // be partly filled, hence the second test on i.
    for (int c = 0; i < v->size; ++c) {
        const char *chunk = v->ctab[c];
        for (int k = 0; k < v->chunk_size && i < v->size; ++k, ++i) {
            if (compare(key, chunk + static_cast<size_t>(k) * v->ced.size) == 0)
                return i;
        }
    }
    return -1;
}
