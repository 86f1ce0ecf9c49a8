// The table engine: frame rows from the rows' cells, columns and sections of equal column
// structure, acceptance, word and layout cell keys, column spans, and moving the sections of one
// table into another when tables are combined.
#include "kiv_wf_tables.h"

#include "kiv_wf_util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace
{

// A cell key is (row + 1) * 4096 + column + 1, so 0 is free to mean no cell. Row 2, column 3 gives
// 3 * 4096 + 4 = 12292, which key_row and key_column take apart again.
constexpr int key_base = 4096;

// Reads corner 0 as lower left and corner 2 as upper right without checking. Boxes must be
// normalized before they get here, as wf_rotate_table_data does after turning them.
pdc_rectangle cell_rect(const wf_row_cell *c)
{
    return {c->box.c[0].x, c->box.c[0].y, c->box.c[2].x, c->box.c[2].y};
}

// Edges count as part of the rectangle: the ranges 0 to 10 and 10 to 20 meet.
bool meets(const pdc_rectangle &a, const pdc_rectangle &b)
{
    return a.llx <= b.urx && b.llx <= a.urx && a.lly <= b.ury && b.lly <= a.ury;
}

bool inside(const pdc_rectangle &in, const pdc_rectangle &out)
{
    return in.llx >= out.llx && in.urx <= out.urx && in.lly >= out.lly && in.ury <= out.ury;
}

double height(const wf_row_cell *c) { return c->box.c[2].y - c->box.c[0].y; }

// The row's shift for sub- and superscript cells.
pdc_point row_shift(const wf_row *row, const wf_row_cell *c)
{
    // A tenth of the cell height, at most 1: a height of 8 gives 0.8, a height of 12 gives 1.
    // Scaling by c and d of the row's matrix points the shift along the row's up direction, so an
    // upright row moves in y alone.
    const double v = std::min(1.0, 0.1 * height(c));
    return {row->matrix.c * v, row->matrix.d * v};
}

wf_table_section *new_section(pdc_core *core, int first)
{
    auto *s = static_cast<wf_table_section *>(
        kiv_pdc_calloc(core, sizeof(wf_table_section), "wf_table_section"));
    if (s != nullptr)
        s->first = s->last = first;
    return s;
}

void free_section(pdc_core *core, wf_table_section *s)
{
    if (s == nullptr)
        return;
    // The loop runs up to and including ncells because close_section allocates one cell more than
    // the grid needs. A section that was not closed has no cells yet. Freeing a cell's frame comes
    // back here for the sections of its nested table.
    if (s->cells != nullptr)
        for (int i = 0; i <= s->ncells; ++i) {
            wf_table_free_frame(core, &s->cells[i].table.frame);
            wf_table_free_data(core, &s->cells[i].table.rows);
        }
    kiv_pdc_free(core, s->columns);
    kiv_pdc_free(core, s->cells);
    kiv_pdc_free(core, s);
}

void add_column(pdc_core *core, wf_table_section *s, const wf_table_column &c)
{
    if (!wf_reserve(core, s->columns, s->columncap, s->ncolumns, "wf_table_add_column_to_section",
                    16))
        return;
    s->columns[s->ncolumns++] = c;
}

void add_section(pdc_core *core, wf_table_frame *f, wf_table_section *s)
{
    if (!wf_reserve(core, f->sections, f->sectioncap, f->nsections, "wf_table_add_section_to_frame",
                    16)) {
        free_section(core, s);
        return;
    }
    f->sections[f->nsections++] = s;
}

void add_frame_row(pdc_core *core, wf_table_frame *f, const pdc_rectangle &r)
{
    if (!wf_reserve(core, f->frows, f->rowcap, f->nrows, "wf_table_frame_rows", 16))
        return;
    f->frows[f->nrows++] = r;
    f->bottom = std::min(f->bottom, r.lly);
    f->top = std::max(f->top, r.ury);
}

void close_section(pdc_core *core, wf_table_frame *f, wf_table_section *s, int last)
{
    s->last = last;
    // Cells are stored row by row: frame row fr, column c is at (fr - first) * ncolumns + c. Rows
    // 2 to 4 with 3 columns make 9 cells, and a tenth is allocated behind them for the grid of the
    // whole section. The column count must not change after this, or every index shifts.
    s->ncells = (s->last - s->first + 1) * s->ncolumns;
    s->cells = static_cast<wf_section_cell *>(kiv_pdc_calloc(
        core, long(s->ncells + 1) * long(sizeof(wf_section_cell)), "wf_table_section_cells"));
    // The columns are sorted by left edge, so the first and the last one give the section's outer
    // edges. Top and bottom of the frame are kept by add_frame_row instead.
    if (s->ncolumns > 0) {
        f->left = std::min(f->left, s->columns[0].llx);
        f->right = std::max(f->right, s->columns[s->ncolumns - 1].urx);
    }
}

// A cell of a table's rows with its row, in the order the rows and their cells are walked.
struct row_cell {
    wf_row *row;
    wf_row_cell *cell;
};

void cells_in_order(const wf_table_data &d, std::vector<row_cell> &v)
{
    // Counts an upper bound first so that the list is allocated once; null cells are counted here
    // but left out of the list.
    size_t n = 0;
    for (int i = 0; i < d.count; ++i)
        n += size_t(std::max(d.rows[i]->ncells, 0));
    v.clear();
    v.reserve(n);
    for (int i = 0; i < d.count; ++i)
        for (int k = 0; k < d.rows[i]->ncells; ++k)
            if (d.rows[i]->cells[k] != nullptr)
                v.push_back({d.rows[i], d.rows[i]->cells[k]});
}

} // namespace

// Working arrays of the frame steps, kept from one table of a page to the next (each step
// fills what it uses before it reads it; no step calls another while it holds them).
struct wf_table_scratch {
    std::vector<row_cell> all, open, byrow;
    std::vector<int> start;
    std::vector<wf_table_column> cols, joined, merged;
};

namespace
{

// The page's working arrays, or the caller's own where there is no finder.
wf_table_scratch &scratch_of(wf_zone_state *zstate, wf_table_scratch &own)
{
    if (zstate == nullptr || zstate->finder == nullptr)
        return own;
    // Made on first use and owned by the finder; wf_free_finder_tables deletes it.
    if (zstate->finder->tablescratch == nullptr)
        zstate->finder->tablescratch = new wf_table_scratch;
    return *zstate->finder->tablescratch;
}

// Frame rows grown from seed cells. A cell once placed in a frame row stays there, and one
// that does not lie in the area never will: the seed search goes on where it stopped, and each
// growing pass walks the cells not yet placed, in the same order as all cells.
void construct_frame_rows(const wf_page_state *pg, wf_table *t, const pdc_rectangle &area,
                          wf_table_scratch &sc)
{
    wf_table_frame &f = t->frame;
    std::vector<row_cell> &all = sc.all, &open = sc.open;
    cells_in_order(t->rows, all);
    open.clear();
    open.reserve(all.size());
    // With split boxes this function runs once per box on the same table, so cells placed for an
    // earlier box must stay out of the open list.
    for (const row_cell &rc : all)
        if (rc.cell->framerow < 0)
            open.push_back(rc);
    size_t scan = 0;
    for (;;) {
        wf_row *srow = nullptr;
        wf_row_cell *seed = nullptr;
        for (; scan < all.size() && seed == nullptr; ++scan) {
            wf_row_cell *c = all[scan].cell;
            if (c->framerow >= 0)
                continue;
            pdc_rectangle rc;
            wf_get_box_rc(&c->box, &rc, 0);
            bool ok = inside(rc, area);
            // At depth 0 a cell may stick out of the area sideways by 5 percent of its width at
            // each end: 200 wide, it may overhang by 10. Vertically it must still lie inside.
            if (!ok && t->depth == 0) {
                const double w = 0.05 * (rc.urx - rc.llx);
                ok = inside({rc.llx + w, rc.lly, rc.urx - w, rc.ury}, area);
            }
            if (ok) {
                seed = c;
                srow = all[scan].row;
                break;
            }
        }
        if (seed == nullptr)
            return;
        // The new frame row's index is the current row count. When the cap is passed, nrows stays
        // one above it, and wf_table_construct_frame tests for exactly that to give up the table.
        const int n = f.nrows;
        // Past the cap the table is not analysed further: stop instead of re-seeding forever.
        if (n > WF_TABLE_MAX_FRAME_ROWS)
            return;
        seed->framerow = n;
        srow->framerow = n;
        pdc_rectangle R = cell_rect(seed);
        // The seed enters with its bare box, apart from this raised lower edge. Cells that join
        // later are united with their shifted box.
        if (seed->snipflags & 32)
            R.lly += row_shift(srow, seed).y;
        // Each joining cell can make R taller, so a cell turned away before may fit now; passes
        // repeat until one adds nothing. With R at 100 to 110, a cell at 115 to 125 waits until
        // one at 108 to 118 has joined.
        for (bool changed = true; changed;) {
            changed = false;
            // Unplaced cells are moved to the front of the same array. The write position cannot
            // overtake the read position, and a cell placed during this pass is dropped when the
            // next one reads it.
            size_t kept = 0;
            for (size_t j = 0; j < open.size(); ++j) {
                const row_cell rc = open[j];
                wf_row_cell *c = rc.cell;
                if (c->framerow >= 0)
                    continue; // placed: it leaves the open cells
                open[kept++] = rc;
                const pdc_point s = row_shift(rc.row, c);
                pdc_rectangle D = cell_rect(c);
                // Normally the box grows by the shift at both ends. Bit 32 raises the lower edge
                // instead and bit 16 lowers the upper one: an upright cell from 100 to 110 becomes
                // 99 to 111, or 101 to 111 with bit 32.
                const double lo = (c->snipflags & 32) ? 1 : -1;
                const double hi = (c->snipflags & 16) ? -1 : 1;
                D.llx += lo * s.x;
                D.lly += lo * s.y;
                D.urx += hi * s.x;
                D.ury += hi * s.y;
                // The band is as wide as the area, so cells join by height wherever they stand in
                // the line. It is rebuilt for each cell to use the growth of R within the same
                // pass.
                const pdc_rectangle band{area.llx, R.lly, area.urx, R.ury};
                if (!meets(D, band))
                    continue;
                // From depth 4 on, touching is not enough: the shared height must exceed 2 units,
                // which keeps tightly set lines in separate frame rows.
                if (t->depth >= 4 && std::min(D.ury, band.ury) - std::max(D.lly, band.lly) <= 2.0)
                    continue;
                c->framerow = n;
                rc.row->framerow = n;
                wf_unite_rects(R, D);
                changed = true;
            }
            open.resize(kept);
        }
        add_frame_row(pg->core, &f, R);
    }
}

// One column of frame row fr from the cells without a column; false when none is left. cells:
// the table's cells of that frame row, in row and cell order.
bool find_column_in_row(int fr, int number, wf_table *t, std::span<const row_cell> cells,
                        wf_table_column *out)
{
    // The column grows from the first cell that has no column yet. Cells taken are marked with
    // number, so the next call starts from another cell. These numbers follow the order of
    // discovery, not the left to right order of the sorted section columns.
    const pdc_rectangle &F = t->frame.frows[fr];
    const double H = F.ury - F.lly, mid = (F.lly + F.ury) / 2;
    const bool layout = (t->flags & WF_TABLE_LAYOUT) != 0;
    const bool spandepth = t->depth == 0 || t->depth >= 4;
    bool found = false, spans = false;
    pdc_rectangle C{}, band{};
    for (bool changed = true; changed;) {
        changed = false;
        for (const row_cell &rc : cells) {
            const wf_row *row = rc.row;
            {
                wf_row_cell *c = rc.cell;
                if (c->framerow != fr || c->column >= 0)
                    continue;
                // The sideways tolerance is two space widths, or 4 when the space width is 2 or
                // less, scaled by the row's matrix: a space width of 3 gives 6, one of 1.5 gives
                // 4.
                const double sw = c->spacewidth > 2.0 ? 2 * c->spacewidth : 4.0;
                const double tol = std::fabs(row->matrix.a * sw);
                const pdc_rectangle r = cell_rect(c);
                // True for a cell that lies wholly in the upper or lower half of a frame row more
                // than twice its height, meaning other cells can be stacked beside it in the same
                // row.
                const bool half = spandepth && H > 2 * height(c) && (r.lly >= mid || r.ury <= mid);
                bool take;
                if (!found) {
                    take = true;
                    spans = half;
                } else if (t->depth >= 1 && t->depth <= 3) {
                    // At depths 1 to 3 a second unassigned cell is enough to mark the column as
                    // spanning, even if that cell turns out to lie outside the band.
                    spans = true;
                    take = meets(r, band);
                } else if (half) {
                    // Outside layout tables a half-height cell is taken wherever it lies, so
                    // stacked cells side by side become one wide spanning column. Its parts are
                    // separated later by the nested table that build_nested_tables makes for it.
                    // Layout tables still require the cell to meet the band.
                    spans = true;
                    take = !layout || meets(r, band);
                } else {
                    take = meets(r, band);
                }
                if (!take)
                    continue;
                c->column = number;
                if (!found)
                    C = r;
                else
                    wf_unite_rects(C, r);
                found = true;
                // The y range is left wide open so that x decides. With C from 100 to 150 and a
                // tolerance of 4 the band is 96 to 154: a cell starting at 153 joins, one starting
                // at 160 does not unless C grows. The growth is why the outer loop repeats.
                band = {C.llx - tol, 0, C.urx + tol, 32767.0};
                changed = true;
            }
        }
    }
    if (!found)
        return false;
    *out = {1, spans ? 1 : 0, C.llx, C.lly, C.urx, C.ury};
    return true;
}

bool by_llx(const wf_table_column &a, const wf_table_column &b) { return a.llx < b.llx; }

// Columns by left edge, stably (an edge that is no number leaves the order to the library's sort).
void sort_by_llx(std::vector<wf_table_column> &v)
{
    if (std::all_of(v.begin(), v.end(),
                    [](const wf_table_column &c) { return !std::isnan(c.llx); }))
        wf_stable_sort(v.begin(), v.end(), by_llx);
    else
        std::stable_sort(v.begin(), v.end(), by_llx);
}

// All columns of frame row fr, left to right, from that row's cells. The section is the spare
// one (a section merged into its predecessor, not closed) when there is one.
wf_table_section *section_of_row(const wf_page_state *pg, wf_table *t, int fr,
                                 std::span<const row_cell> cells,
                                 std::vector<wf_table_column> &cols, wf_table_section *&spare)
{
    wf_table_column c;
    if (!find_column_in_row(fr, 0, t, cells, &c))
        return nullptr;
    // Taking the spare clears the caller's pointer, so it is not freed there as well. Resetting
    // ncolumns keeps the column array and its capacity for reuse.
    wf_table_section *s = spare;
    if (s != nullptr) {
        spare = nullptr;
        s->first = s->last = fr;
        s->ncolumns = 0;
    } else {
        s = new_section(pg->core, fr);
        if (s == nullptr)
            return nullptr;
    }
    cols.assign(1, c);
    // Column 0 was found above. Cells still left over at WF_TABLE_MAX_COLUMNS keep column -1.
    while (int(cols.size()) < WF_TABLE_MAX_COLUMNS &&
           find_column_in_row(fr, int(cols.size()), t, cells, &c))
        cols.push_back(c);
    sort_by_llx(cols);
    for (const wf_table_column &col : cols)
        add_column(pg->core, s, col);
    return s;
}

// Merges T's columns into S's; false (S unchanged) when the structures differ. The merged
// columns go into whichever array holds more of them (T's when it has more columns than S).
bool merge_columns(wf_table_section *S, wf_table_section *T, std::vector<wf_table_column> &all,
                   std::vector<wf_table_column> &merged)
{
    all.assign(S->columns, S->columns + S->ncolumns);
    all.insert(all.end(), T->columns, T->columns + T->ncolumns);
    sort_by_llx(all);
    // One column against two is refused in every case: any overlap returns false below, and
    // without overlap the three columns exceed the larger count of two.
    const bool onetwo =
        (S->ncolumns == 1 && T->ncolumns == 2) || (S->ncolumns == 2 && T->ncolumns == 1);
    merged.clear();
    for (size_t i = 0; i < all.size();) {
        wf_table_column m = all[i];
        size_t j = i + 1, overlaps = 0;
        while (j < all.size() && all[j].llx <= m.urx && m.llx <= all[j].urx) {
            // A merged column may combine two columns at most. If a column 40 to 70 of one section
            // bridges 10 to 50 and 60 to 100 of the other, the second overlap ends the merge. S is
            // still untouched here, since the result is gathered in merged.
            if (++overlaps > 1 || onetwo)
                return false;
            m.llx = std::min(m.llx, all[j].llx);
            m.lly = std::min(m.lly, all[j].lly);
            m.urx = std::max(m.urx, all[j].urx);
            m.ury = std::max(m.ury, all[j].ury);
            m.spans |= all[j].spans;
            ++j;
        }
        merged.push_back(m);
        i = j;
    }
    // A column may fall into a free place of the other section as long as the larger count is
    // kept. Two columns 10 to 50 and 60 to 100 merge with 12 to 40, 65 to 90 and 120 to 150 into
    // three; one more that matched nothing would make four and be refused.
    if (merged.size() > size_t(std::max(S->ncolumns, T->ncolumns)))
        return false;
    // The merged count is at most the larger of the two, so after the swap S's array holds enough
    // elements and the copy needs no allocation. T keeps the shorter array and can serve as the
    // spare.
    if (merged.size() > size_t(S->ncolumns)) {
        std::swap(S->columns, T->columns);
        std::swap(S->columncap, T->columncap);
        std::swap(S->ncolumns, T->ncolumns);
    }
    std::copy(merged.begin(), merged.end(), S->columns);
    S->ncolumns = int(merged.size());
    return true;
}

void construct_frame_sections(const wf_page_state *pg, wf_table *t, wf_table_scratch &sc)
{
    wf_table_frame &f = t->frame;
    // The cells of each frame row, in row and cell order (a stable sort by frame row): the
    // column search of a frame row walks its own cells instead of the whole table's.
    std::vector<row_cell> &all = sc.all, &byrow = sc.byrow;
    cells_in_order(t->rows, all);
    std::vector<int> &start = sc.start;
    // Two extra entries let one array serve both for counting and for filling. Rows of 2, 0 and 3
    // cells give 0 0 2 2 5 after the sums below. Filling advances entry fr + 1, which leaves 0 2 2
    // 5 5, so the cells of row fr run from start[fr] to start[fr + 1].
    start.assign(size_t(std::max(f.nrows, 0)) + 2, 0);
    for (const row_cell &rc : all)
        if (rc.cell->framerow >= 0 && rc.cell->framerow < f.nrows)
            ++start[size_t(rc.cell->framerow) + 2];
    for (size_t i = 2; i < start.size(); ++i)
        start[i] += start[i - 1];
    byrow.resize(size_t(start.back()));
    for (const row_cell &rc : all)
        if (rc.cell->framerow >= 0 && rc.cell->framerow < f.nrows)
            byrow[size_t(start[size_t(rc.cell->framerow) + 1]++)] = rc;
    // scratch of the frame rows' columns
    std::vector<wf_table_column> &cols = sc.cols, &joined = sc.joined, &merged = sc.merged;
    // a row section merged into the one before is kept for the next row's columns
    struct spare_section {
        pdc_core *core;
        wf_table_section *s = nullptr;
        ~spare_section() { free_section(core, s); }
    } spare{pg->core};
    wf_table_section *S = nullptr;
    for (int fr = 0; fr < f.nrows; ++fr) {
        const std::span<const row_cell> cells(byrow.data() + start[size_t(fr)],
                                              size_t(start[size_t(fr) + 1] - start[size_t(fr)]));
        wf_table_section *T = section_of_row(pg, t, fr, cells, cols, spare.s);
        // A frame row without columns does not end the open section. It is covered by it once the
        // section is extended or closed.
        if (T == nullptr)
            continue;
        if (S == nullptr) {
            S = T;
            add_section(pg->core, &f, S);
            continue;
        }
        // S takes in the columns of this row and reaches down to it. T is then empty of use and
        // becomes the spare, which its holder frees if no later row picks it up.
        if (merge_columns(S, T, joined, merged)) {
            S->last = fr;
            spare.s = T;
            continue;
        }
        // Closing fixes the rows and allocates the cells, so it has to wait until the first row
        // that no longer fits is known.
        close_section(pg->core, &f, S, fr - 1);
        // At the section cap T was not added to the frame and must be freed here. The remaining
        // frame rows stay without a section.
        if (f.nsections >= WF_TABLE_MAX_SECTIONS) {
            free_section(pg->core, T);
            return;
        }
        S = T;
        add_section(pg->core, &f, S);
    }
    // The last section is still open and runs to the final frame row.
    if (S != nullptr)
        close_section(pg->core, &f, S, f.nrows - 1);
    for (int i = 0; i < f.nsections; ++i)
        f.columns = std::max(f.columns, f.sections[i]->ncolumns);
}

// A frame row joined into the one below is not removed but set to zero height, so that row
// indices, cell offsets and keys stay valid. Loops over frame rows use this test to pass over such
// rows.
bool degenerate(const pdc_rectangle &r) { return r.lly == r.ury; }

// A justified line whose words are spread far apart is cut into cells at its wide gaps, all of
// one width. Such lines are a paragraph, not a table, when their cells do not line up with the
// line above or below: a table's columns keep their places from row to row.
struct line_cells {
    std::vector<pdc_rectangle> cells; // left to right
    double space = 0;                 // the widest space width of its cells
};

// Gaps of one width, but for the gaps after a comma or a full stop, which TeX's space factor
// stretches up to three times as far (hy.pdf, tex_stretched_punct.pdf): at least two gaps of
// the narrowest width, none wider than three times it.
bool evenly_spread(const line_cells &l)
{
    if (l.cells.size() < 3)
        return false;
    double gap = l.cells[1].llx - l.cells[0].urx;
    for (size_t k = 2; k < l.cells.size(); ++k)
        gap = std::min(gap, l.cells[k].llx - l.cells[k - 1].urx);
    // The narrowest gap must exceed three space widths. Written as a negation, the test also
    // refuses a gap that is not a number.
    if (!(gap > 3 * l.space))
        return false;
    int narrowest = 0;
    for (size_t k = 1; k < l.cells.size(); ++k) {
        const double g = l.cells[k].llx - l.cells[k - 1].urx;
        // With a space of 3, gaps of 10, 10 and 25 pass: 10 exceeds 9, two gaps are narrowest, and
        // 25 is within 3 * 10 + 1. A gap of 40 in place of 25 fails.
        if (g <= gap + 1.0)
            ++narrowest;
        else if (!(g <= 3 * gap + 1.0))
            return false;
    }
    return narrowest >= 2;
}

bool lined_up(const line_cells &a, const line_cells &b)
{
    if (a.cells.size() != b.cells.size())
        return false;
    const double t = std::max({a.space, b.space, 1.0});
    for (size_t k = 0; k < a.cells.size(); ++k) {
        const pdc_rectangle &x = a.cells[k], &y = b.cells[k];
        // A pair of cells agrees if its left edges, right edges or centres are within the
        // tolerance, which covers left, right and centred columns. The centres are compared as
        // sums of two edges, hence twice the tolerance. One pair that agrees in none of these
        // fails the whole row.
        if (std::fabs(x.llx - y.llx) > t && std::fabs(x.urx - y.urx) > t &&
            std::fabs(x.llx + x.urx - y.llx - y.urx) > 2 * t)
            return false;
    }
    return true;
}

// Whether most of the frame rows of more than one cell are such lines.
bool stretched_lines(const wf_table *t, wf_table_scratch &sc)
{
    const wf_table_frame &f = t->frame;
    cells_in_order(t->rows, sc.all);
    std::vector<line_cells> lines(size_t(f.nrows));
    for (const row_cell &rc : sc.all) {
        const int fr = rc.cell->framerow;
        if (fr < 0 || fr >= f.nrows)
            continue;
        line_cells &l = lines[size_t(fr)];
        l.cells.push_back(cell_rect(rc.cell));
        l.space = std::max(l.space, rc.cell->spacewidth);
    }
    // The rows can list their cells in any order, while both tests below compare neighbours from
    // left to right.
    for (line_cells &l : lines)
        std::sort(l.cells.begin(), l.cells.end(),
                  [](const pdc_rectangle &a, const pdc_rectangle &b) { return a.llx < b.llx; });
    int multi = 0, stretched = 0;
    for (size_t r = 0; r < lines.size(); ++r) {
        const line_cells &l = lines[r];
        if (l.cells.size() < 2)
            continue;
        ++multi;
        // The first and last frame row have one neighbour to compare with. A neighbour with
        // another number of cells does not count as lined up.
        if (evenly_spread(l) && (r == 0 || !lined_up(l, lines[r - 1])) &&
            (r + 1 == lines.size() || !lined_up(l, lines[r + 1])))
            ++stretched;
    }
    // Strictly more than half: 3 of 5 rows are enough, 2 of 4 are not, and no rows of several
    // cells gives false.
    return 2 * stretched > multi;
}

// Decides by the character counts that wf_table_update_word_cell_index put into the cells, so that
// must have run for the final frame rows.
void accept(wf_word_list *wlist, wf_table *t)
{
    wf_table_frame &f = t->frame;
    if (f.accepted)
        return;
    int good = 0;
    for (int si = 0; si < f.nsections && !f.accepted; ++si) {
        const wf_table_section *s = f.sections[si];
        if (s->cells == nullptr)
            continue;
        for (int fr = s->first; fr <= s->last; ++fr) {
            if (degenerate(f.frows[fr]))
                continue;
            int filled = 0;
            for (int c = 0; c < s->ncolumns; ++c) {
                const int chars = s->cells[(fr - s->first) * s->ncolumns + c].characters;
                // The first column needs at least two characters to count as filled, the others
                // one. A single sign at the start of a line, such as a bullet, does not turn text
                // into a table row.
                if (chars > (c == 0 ? 1 : 0))
                    ++filled;
            }
            if (filled >= 2)
                ++good;
        }
        // With three or more columns one good row is enough. The count runs on across sections, so
        // the row may come from an earlier one.
        if (s->ncolumns >= 3 && good >= 1)
            f.accepted = 1;
    }
    // Otherwise more than 60 percent of the frame rows must be good: 2 of 3 pass, 3 of 5 do not.
    // Rows set to zero height still count in nrows. For a table accepted above, the ratio covers
    // the sections walked so far.
    f.rowratio = f.nrows > 0 ? double(good) / f.nrows : 0;
    if (!f.accepted && f.rowratio > 0.6)
        f.accepted = 1;
    // The words were given keys before the decision; a rejected table takes them back.
    if (!f.accepted)
        wf_table_update_word_cell_index(wlist, t, 1);
}

} // namespace

void wf_table_initialize_data(wf_table_data *d) { *d = {0, 0, nullptr}; }

// Frees the array of row pointers, not the rows. Nested tables list the same rows as the table
// around them.
void wf_table_free_data(pdc_core *core, wf_table_data *d)
{
    kiv_pdc_free(core, d->rows);
    wf_table_initialize_data(d);
}

// Left and bottom start high and right and top at zero, so the first row or section sets them
// through min and max.
void wf_table_initialize_frame(wf_table_frame *f)
{
    *f = {};
    f->left = f->bottom = 32767.0;
}

void wf_table_free_frame(pdc_core *core, wf_table_frame *f)
{
    for (int i = 0; i < f->nsections; ++i)
        free_section(core, f->sections[i]);
    kiv_pdc_free(core, f->sections);
    kiv_pdc_free(core, f->frows);
    wf_table_initialize_frame(f);
}

void wf_table_add_row(pdc_core *core, wf_table_data *d, wf_row *row)
{
    if (!wf_reserve(core, d->rows, d->capacity, d->count, "wf_table_add_row", 16))
        return;
    d->rows[d->count++] = row;
}

void wf_table_append_table_rows(pdc_core *core, wf_table_data *d, const wf_table_data *from)
{
    for (int i = 0; i < from->count; ++i)
        wf_table_add_row(core, d, from->rows[i]);
}

// Gives each word of the table's zone the cell it overlaps most in height, or takes those entries
// back when reset is set. It can be repeated after frame rows have changed.
void wf_table_update_word_cell_index(wf_word_list *wlist, wf_table *t, int reset)
{
    wf_table_frame &f = t->frame;
    // The counts are added up below, so a repeated call must start from zero.
    for (int si = 0; si < f.nsections; ++si)
        if (f.sections[si]->cells != nullptr)
            for (int i = 0; i < f.sections[si]->ncells; ++i)
                f.sections[si]->cells[i].characters = 0;
    // Depths 5, 6 and 7 map to the key slots 0, 1 and 2; at other depths no key is written.
    const int level = t->depth - 5;
    const bool rotated = std::fabs(t->angle) >= 0.0001;
    for (int wi = 0; wi < wlist->nwords; ++wi) {
        wf_word *w = wlist->words[wi];
        if (w->zoneslot - 1 != t->zone)
            continue;
        if (reset) {
            // A rejected nested table leaves the cells of the tables around it alone.
            if (level <= 0) {
                w->row = w->column = -1;
                w->cellkeys[0] = w->cellkeys[1] = w->cellkeys[2] = 0;
            } else if (level < 3) {
                w->cellkeys[level] = 0;
            }
            continue;
        }
        wf_box b = w->box;
        // The frame of a rotated table lies in its turned coordinates, so the word's box is turned
        // the same way and normalized before it is compared.
        if (rotated) {
            wf_box tb;
            wf_transform_box(&t->rotm, &w->box, &tb);
            wf_normalize_box(&tb, &b);
        }
        pdc_rectangle r;
        wf_get_box_bounds(&b, &r);
        double best = 0;
        for (int si = 0; si < f.nsections; ++si) {
            wf_table_section *s = f.sections[si];
            if (s->cells == nullptr)
                continue;
            for (int fr = s->first; fr <= s->last; ++fr) {
                const pdc_rectangle &F = f.frows[fr];
                if (degenerate(F) || r.lly > F.ury || r.ury < F.lly)
                    continue;
                for (int c = 0; c < s->ncolumns; ++c) {
                    const wf_table_column &col = s->columns[c];
                    const double ix0 = std::max(r.llx, col.llx), ix1 = std::min(r.urx, col.urx);
                    const double iy0 = std::max(r.lly, F.lly), iy1 = std::min(r.ury, F.ury);
                    // Just the shared height is compared; in x it is enough to touch. On a tie the
                    // cell met first keeps the word.
                    if (ix1 < ix0 || iy1 < iy0 || iy1 - iy0 <= best)
                        continue;
                    best = iy1 - iy0;
                    // The word's own row and column belong to the outermost table at depth 5.
                    // Nested tables record their cell in their key slot alone.
                    if (t->depth == 5) {
                        w->row = fr;
                        w->column = c;
                    }
                    if (level >= 0 && level < 3)
                        w->cellkeys[level] = (fr + 1) * key_base + c + 1;
                    wf_section_cell &cell = s->cells[(fr - s->first) * s->ncolumns + c];
                    cell.characters += int(wf_us_len(w->text));
                    // Kind 1 marks a cell of a spanning column that holds words;
                    // build_nested_tables looks for this mark.
                    if (col.spans)
                        cell.kind = 1;
                }
            }
        }
    }
}

// Gives each live zone the key of the layout cell it covers most, in the slot of the table's
// depth, and marks cells of spanning columns for nested grids on the way.
void wf_update_layout_cell_index(wf_zone_state *zstate, wf_table *t)
{
    wf_ls_finder *fin = zstate->finder;
    if (fin == nullptr || t->depth < 0 || t->depth > 7)
        return;
    wf_table_frame &f = t->frame;
    for (int z = 0; z < fin->nzones; ++z) {
        wf_zone *zone = fin->zones[z];
        if (zone->number < 0)
            continue;
        pdc_rectangle r;
        wf_get_box_rc(&zone->box, &r, 1);
        // Starting below zero lets a zone that merely touches a column in x count with area 0.
        // Equal areas replace the earlier hit, and rows and columns are walked backwards, so
        // within a section a tie ends at the upper row and the left column.
        double best = -1;
        for (int si = 0; si < f.nsections; ++si) {
            wf_table_section *s = f.sections[si];
            if (s->cells == nullptr)
                continue;
            for (int fr = s->last; fr >= s->first; --fr) {
                const pdc_rectangle &F = f.frows[fr];
                if (degenerate(F))
                    continue;
                const bool vert = r.lly <= F.ury && F.lly <= r.ury;
                for (int c = s->ncolumns - 1; c >= 0; --c) {
                    const wf_table_column &col = s->columns[c];
                    // The mark needs a shared height alone, so it is set before the test in x; a
                    // zone beside the column is enough. build_spanning_grids picks up kind 3.
                    if (vert && col.spans)
                        s->cells[(fr - s->first) * s->ncolumns + c].kind = 3;
                    const double ix0 = std::max(r.llx, col.llx), ix1 = std::min(r.urx, col.urx);
                    const double iy0 = std::max(r.lly, F.lly), iy1 = std::min(r.ury, F.ury);
                    if (ix1 < ix0 || iy1 - iy0 <= 2.0)
                        continue;
                    const double area = (ix1 - ix0) * (iy1 - iy0);
                    if (area < best)
                        continue;
                    best = area;
                    uint32_t key = uint32_t(fr + 1) * key_base + uint32_t(c + 1);
                    if (t->depth == 3) {
                        // At depth 3 the section number goes in from bit 20 up, above the row and
                        // column fields: section 1, row 0, column 2 gives 2 * 1048576 + 4096 + 3 =
                        // 2101251. The owner is the table's zone, which build_supertables sets to
                        // the index of the outer section.
                        key += uint32_t(si + 1) << 20;
                        zone->layoutowner = t->zone;
                    }
                    zone->layoutcells[t->depth] = key;
                }
            }
        }
    }
}

// Finds layout cells that hold nothing but a stack of short zones and gives their zones layout
// type 2. Returns 2 if there was such a cell, which layout_steps uses to leave out nested grids.
int wf_set_zones_layout_type(const wf_page_state *pg, wf_zone_state *zstate, wf_table *t)
{
    wf_ls_finder *fin = zstate->finder;
    if (fin == nullptr || pg->set.stack_threshold < 1 || t->depth < 0 || t->depth > 3)
        return 0;
    int result = 0;
    for (int i = 0; i < fin->nzones; ++i) {
        const wf_zone *Z = fin->zones[i];
        if (Z->number < 0 || Z->lines > 1)
            continue;
        const uint32_t cell = Z->layoutcells[t->depth];
        if (cell == 0)
            continue;
        int count = 0;
        bool ok = true;
        for (int j = 0; j < fin->nzones && ok; ++j) {
            const wf_zone *W = fin->zones[j];
            if (j == i || W->number < 0)
                continue;
            int level = -1;
            for (int l = 3; l >= t->depth; --l)
                if (Z->layoutcells[l] != 0 && W->layoutcells[l] != 0) {
                    level = l;
                    break;
                }
            if (level < 0 || W->layoutcells[t->depth] != cell)
                continue;
            // One zone of two or more lines, or one flagged as a bullet, disqualifies the whole
            // cell and ends the search.
            if (W->lines < 2 && !(W->flags & WF_ZF_BULLET))
                ++count;
            else
                ok = false;
        }
        // The count leaves out the zone Z itself: a threshold of 3 needs four others, five zones
        // in all. The type then goes to all live zones of the cell.
        if (ok && count > pg->set.stack_threshold) {
            for (int j = 0; j < fin->nzones; ++j)
                if (fin->zones[j]->number >= 0 && fin->zones[j]->layoutcells[t->depth] == cell)
                    fin->zones[j]->layouttype = 2;
            result = 2;
        }
    }
    return result;
}

void wf_rotate_table_data(wf_zone *z)
{
    for (int i = 0; i < z->rows.count; ++i) {
        wf_row *row = z->rows.rows[i];
        for (int k = 0; k < row->ncells; ++k)
            if (row->cells[k] != nullptr) {
                // the table steps read a cell as its lower left and upper right corners
                wf_box &b = row->cells[k]->box;
                wf_rotate_box(&z->rotm, &b);
                // Turning can move another corner to position 0, while cell_rect takes corners 0
                // and 2 as lower left and upper right.
                wf_box nb;
                wf_normalize_box(&b, &nb);
                b = nb;
            }
    }
}

// Rulers are vertical lines between columns, gathered from all sections; a column spans as many
// places as it has rulers across it. With one section there is nothing to compare, and the columns
// keep the 1 they were made with.
void wf_calculate_colspan(wf_table *t)
{
    wf_table_frame &f = t->frame;
    if (!f.accepted || f.nsections == 1)
        return;
    std::vector<pdc_rectangle> rulers;
    auto add = [&](pdc_rectangle g) {
        // Gaps that meet are taken as the same ruler and narrowed to their common part. The y
        // range is 0 to 5 for all of them, so x decides.
        for (pdc_rectangle &r : rulers)
            if (meets(r, g)) {
                r = {std::max(r.llx, g.llx), std::max(r.lly, g.lly), std::min(r.urx, g.urx),
                     std::min(r.ury, g.ury)};
                return;
            }
        rulers.push_back(g);
    };
    double L = 2147483647.0, Rx = 0;
    for (int si = 0; si < f.nsections; ++si) {
        const wf_table_section *s = f.sections[si];
        if (s->ncolumns == 0)
            continue;
        // The ruler is the gap less 2 units on both sides: columns 10 to 50 and 70 to 100 give one
        // from 52 to 68.
        for (int c = 0; c + 1 < s->ncolumns; ++c)
            add({s->columns[c].urx + 2.0, 0, s->columns[c + 1].llx - 2.0, 5.0});
        L = std::min(L, s->columns[0].llx);
        Rx = std::max(Rx, s->columns[s->ncolumns - 1].urx);
    }
    rulers.push_back({L - 2.0, 0, L - 2.0, 5.0});
    rulers.push_back({Rx + 2.0, 0, Rx + 2.0, 5.0});
    std::sort(rulers.begin(), rulers.end(), [](const pdc_rectangle &a, const pdc_rectangle &b) {
        return std::trunc(a.llx - b.llx) < 0;
    });
    auto first_above = [&](double x) {
        size_t i = 0;
        while (i < rulers.size() && !(rulers[i].llx > x))
            ++i;
        return int(i);
    };
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        for (int c = 0; c < s->ncolumns; ++c) {
            wf_table_column &col = s->columns[c];
            // Take sections with columns 10-50, 70-100, 120-150 and 10-95, 120-150. The rulers
            // start at 8, 52, 102 and 152. The column 10-95 starts at ruler 0 and the first ruler
            // beyond 95 is number 2, so its span is 2. The first column counts from ruler 0 even
            // if it is indented.
            const int start = c == 0 ? 0 : first_above(col.llx) - 1;
            const int end = first_above(col.urx);
            if (start < end)
                col.colspan = end - start;
        }
    }
}

int wf_table_move_table_sections(const wf_page_state *pg, wf_word_list *wlist, wf_table *t,
                                 wf_table_frame *from)
{
    wf_table_frame &f = t->frame;
    const int n = from->nrows;
    if (n == 0)
        return 1;
    const int b = f.nrows;
    // A combined table stays inside the frame-row cap that packed cell keys rely on.
    if (b + n > WF_TABLE_MAX_FRAME_ROWS || f.nsections + from->nsections > WF_TABLE_MAX_SECTIONS)
        return 0;
    // The row array is grown before anything is moved, so a failed allocation returns 0 with both
    // frames as they were.
    if (b + n >= f.rowcap) {
        auto *p = static_cast<pdc_rectangle *>(
            kiv_pdc_realloc(pg->core, f.frows, long(b + n + 1) * long(sizeof(pdc_rectangle)),
                            "wf_table_move_table_sections"));
        if (p == nullptr)
            return 0;
        f.frows = p;
        f.rowcap = b + n + 1;
    }
    for (int i = 0; i < from->nsections; ++i) {
        wf_table_section *s = from->sections[i];
        // Section rows are indices into the frame's rows and shift by the rows already there: with
        // 10 rows present, rows 0 to 3 become 10 to 13.
        s->first += b;
        s->last += b;
        add_section(pg->core, &f, s);
        from->sections[i] = nullptr;
        f.columns = std::max(f.columns, s->ncolumns);
    }
    // The sections now belong to the other frame; with the count at zero, freeing the old frame
    // does not free them again.
    from->nsections = 0;
    std::copy(from->frows, from->frows + n, f.frows + b);
    f.nrows = b + n;
    for (int i = 0; i < n; ++i) {
        f.bottom = std::min(f.bottom, from->frows[i].lly);
        f.top = std::max(f.top, from->frows[i].ury);
    }
    // Row numbers have moved, so keys and counts are computed anew. Words are matched by zone, so
    // those of the added table are found if their zoneslot already names this table's zone.
    wf_table_update_word_cell_index(wlist, t, 0);
    return 1;
}

namespace
{

// The mask keeps the eight bits of the row field and drops the section number that depth 3 stores
// above it. The field thus holds row indices up to 254, and key 0 decodes to row -1.
int key_row(int key) { return ((key >> 12) & 255) - 1; }
int key_column(int key) { return (key & 4095) - 1; }

// A setting of 0 turns these grids off.
bool super_section(const wf_page_state *pg, const wf_table_section *s)
{
    return pg->set.supertablecolumns > 0 && s->ncolumns >= pg->set.supertablecolumns;
}

pdc_rectangle section_cell(const wf_table_frame &f, const wf_table_section *s, int fr, int c)
{
    return {s->columns[c].llx, f.frows[fr].lly, s->columns[c].urx, f.frows[fr].ury};
}

// The zone each layout row was made for: layout rows are made one per live zone, in zone order.
std::vector<wf_zone *> layout_row_zones(const wf_zone_state *zstate, const wf_table *t)
{
    // One entry per row of t, null where no zone is found. The position in t cannot be used
    // directly, since wf_table_construct_frame may have sorted t's rows.
    std::vector<wf_zone *> out(size_t(t->rows.count), nullptr);
    const wf_ls_finder *fin = zstate->finder;
    if (fin == nullptr)
        return out;
    std::vector<wf_zone *> live;
    for (int i = 0; i < fin->nzones; ++i)
        if (fin->zones[i]->number >= 0)
            live.push_back(fin->zones[i]);
    // each layout row's first position in the list, found by a search of the rows by address
    // (one array instead of a hash node per row)
    std::vector<std::pair<uintptr_t, int>> at(size_t(std::max(fin->layoutrows.count, 0)));
    for (int i = 0; i < fin->layoutrows.count; ++i)
        at[size_t(i)] = {reinterpret_cast<uintptr_t>(fin->layoutrows.rows[i]), i};
    std::sort(at.begin(), at.end());
    for (int i = 0; i < t->rows.count; ++i) {
        const uintptr_t key = reinterpret_cast<uintptr_t>(t->rows.rows[i]);
        // INT_MIN sorts before any position, so the search lands on the lowest position stored for
        // the address.
        auto it = std::lower_bound(at.begin(), at.end(), std::pair<uintptr_t, int>{key, INT_MIN});
        if (it != at.end() && it->first == key && size_t(it->second) < live.size())
            out[size_t(i)] = live[size_t(it->second)];
    }
    return out;
}

// Rows of t with a cell meeting one of the rectangles col x row (a cell meets a product of
// ranges exactly when it meets one column range and one row range); those cells lose their
// frame row and column. Calls shrink(row index, cell) for each such cell.
template <class Shrink>
void collect_rows(const wf_page_state *pg, wf_table *t, wf_table *into,
                  const std::vector<pdc_rectangle> &cols, const std::vector<pdc_rectangle> &rows,
                  Shrink shrink)
{
    for (int i = 0; i < t->rows.count; ++i) {
        wf_row *row = t->rows.rows[i];
        bool any = false;
        for (int k = 0; k < row->ncells; ++k) {
            wf_row_cell *c = row->cells[k];
            if (c == nullptr)
                continue;
            // Column rectangles are compared in x and row rectangles in y; their other coordinates
            // are ignored and may be zero. A caller with a single cell passes the same rectangle
            // for both.
            const pdc_rectangle r = cell_rect(c);
            bool x = false, y = false;
            for (const pdc_rectangle &q : cols)
                if (r.llx <= q.urx && q.llx <= r.urx) {
                    x = true;
                    break;
                }
            for (const pdc_rectangle &q : rows)
                if (x && r.lly <= q.ury && q.lly <= r.ury) {
                    y = true;
                    break;
                }
            if (!x || !y)
                continue;
            // The nested table places these cells afresh, which requires both numbers to be -1.
            // Cells outside the rectangles keep theirs, and the seed search passes over them. The
            // test above used the box as it was before shrink changes it.
            c->framerow = c->column = -1;
            shrink(i, c);
            any = true;
        }
        // The row is added once, with all its cells, however many of them matched.
        if (any)
            wf_table_add_row(pg->core, &into->rows, row);
    }
}

// Shrinks a layout cell vertically by d at top and bottom in its row's orientation.
void shrink_cell(wf_row_cell *c, const wf_row *row, double d)
{
    wf_expand_box(&c->box, &c->box, 0, -d, &row->matrix);
    c->expansion = -d;
}

// The containing rectangle comes first here, the other way round from inside().
bool contains_rc(const pdc_rectangle &out, const pdc_rectangle &in)
{
    return in.llx >= out.llx && in.urx <= out.urx && in.lly >= out.lly && in.ury <= out.ury;
}

// Layout rows that continue across two frame rows of a section join them.
void row_continuation(wf_zone_state *zstate, wf_table *t)
{
    wf_ls_finder *fin = zstate->finder;
    wf_table_frame &f = t->frame;
    if (fin == nullptr || f.nrows < 2)
        return;
    // the first and second zone of every layout row at this depth, in array order
    std::vector<int> first(size_t(f.nrows), -1);
    // Keeps just the first live zone of each frame row; its angle and font size stand for the row
    // in the test below.
    for (int i = 0; i < fin->nzones; ++i) {
        const wf_zone *z = fin->zones[i];
        if (z->number < 0)
            continue;
        // The plain shift is enough because the section number is added to keys at depth 3 alone,
        // and this runs at depths 0 and 1.
        const int r = int(z->layoutcells[t->depth] >> 12) - 1;
        if (r >= 0 && r < f.nrows && first[size_t(r)] < 0)
            first[size_t(r)] = i;
    }
    bool changed = false;
    for (int si = 0; si < f.nsections; ++si) {
        const wf_table_section *s = f.sections[si];
        for (int r = s->first; r < s->last; ++r) {
            const int a = first[size_t(r)], b = first[size_t(r + 1)];
            if (a < 0 || b < 0)
                continue;
            const wf_zone *A = fin->zones[a], *B = fin->zones[b];
            if (std::fabs(A->angle - B->angle) >= 0.0001)
                continue;
            const double sz = std::min(A->fontsize, B->fontsize);
            // Frame row r lies above r + 1, so this is the white space between them. It must be
            // smaller than the smaller font size. Beyond two columns a sixth of the size is added:
            // at size 12 a gap of 11 joins two columns but not three, where 13 is compared.
            double g = f.frows[r].lly - f.frows[r + 1].ury;
            if (s->ncolumns > 2)
                g += sz / 6;
            if (!(sz > g))
                continue;
            // The lower row takes the union and the upper one drops to zero height. As r then
            // moves on to the lower row, a run of close rows collects in its last one.
            wf_unite_rects(f.frows[r + 1], f.frows[r]);
            f.frows[r].ury = f.frows[r].lly;
            changed = true;
        }
    }
    // Zones still carry keys of the emptied rows and have to be assigned again.
    if (changed)
        wf_update_layout_cell_index(zstate, t);
}

// Each section of at least supertablecolumns columns gets a grid of its own (its extra cell).
void build_supertables(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                       wf_table *t)
{
    wf_table_frame &f = t->frame;
    const std::vector<wf_zone *> zones = layout_row_zones(zstate, t);
    bool accepted = false;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s->cells == nullptr || !super_section(pg, s))
            continue;
        // The cell behind the section's regular ones carries the grid for the whole section; kind
        // 2 tells it from an unused one.
        wf_section_cell &x = s->cells[s->ncells];
        x.kind = 2;
        wf_table_setup(&x.table, t, 3, 2, t->zone);
        std::vector<pdc_rectangle> cols, rows;
        for (int c = 0; c < s->ncolumns; ++c)
            cols.push_back({s->columns[c].llx, 0, s->columns[c].urx, 0});
        for (int fr = s->first; fr <= s->last; ++fr)
            rows.push_back(f.frows[fr]);
        collect_rows(pg, t, &x.table, cols, rows, [&](int i, wf_row_cell *c) {
            const wf_zone *z = zones[size_t(i)];
            if (z == nullptr)
                return;
            // Shrinking applies where the cell's box and its zone's box contain one another, by a
            // sixth of the font size at each end: size 12 gives 2. Lines set close together then
            // fall into separate frame rows.
            pdc_rectangle zr, cr = cell_rect(c);
            wf_get_box_rc(&z->box, &zr, 1);
            if (contains_rc(zr, cr) || contains_rc(cr, zr))
                shrink_cell(c, t->rows.rows[i], z->fontsize / 6);
        });
        // The new grid counts as accepted if one of its own sections reaches supertablecolumns. If
        // no grid does, the function leaves before any zone gets a depth 3 key.
        if (x.table.rows.count > 0 && wf_table_construct_frame(pg, wlist, zstate, &x.table, 0))
            accepted = true;
    }
    if (!accepted)
        return;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s->cells == nullptr || s->cells[s->ncells].kind != 2)
            continue;
        // The zone field is set to the section's index first, because the call below copies it
        // into the zones as their layout owner.
        s->cells[s->ncells].table.zone = si;
        wf_update_layout_cell_index(zstate, &s->cells[s->ncells].table);
    }
}

// Cells of spanning layout columns get nested grids.
void build_spanning_grids(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                          wf_table *t)
{
    wf_table_frame &f = t->frame;
    wf_ls_finder *fin = zstate->finder;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s->cells == nullptr)
            continue;
        const wf_section_cell &x = s->cells[s->ncells];
        // Grids inside a section whose own grid was accepted get kind 2. layout_steps then leaves
        // out the cell keys and row joining for them.
        const int kind = x.kind == 2 && x.table.frame.accepted ? 2 : 3;
        for (int fr = s->first; fr <= s->last; ++fr) {
            if (degenerate(f.frows[fr]))
                continue;
            for (int c = 0; c < s->ncolumns; ++c) {
                wf_section_cell &cell = s->cells[(fr - s->first) * s->ncolumns + c];
                // Kind 3 is set by wf_update_layout_cell_index, so that must have run on this
                // table beforehand.
                if (cell.kind != 3)
                    continue;
                wf_table_setup(&cell.table, t, t->depth + 1, kind, t->zone);
                const pdc_rectangle rc = section_cell(f, s, fr, c);
                collect_rows(pg, t, &cell.table, {rc}, {rc}, [&](int i, wf_row_cell *lc) {
                    // Cells are shrunk for the first level of grids only. Of the zones they meet,
                    // the first one at or above the large size limit counts, and the loop stops
                    // there so that a cell is shrunk once: size 20 takes 2 off each end.
                    if (t->depth != 0 || fin == nullptr)
                        return;
                    const pdc_rectangle r = cell_rect(lc);
                    for (int k = 0; k < fin->nzones; ++k) {
                        const wf_zone *z = fin->zones[k];
                        if (z->number < 0 || (z->flags & WF_ZF_BULLET) ||
                            z->fontsize < pg->set.large_size_limit)
                            continue;
                        pdc_rectangle zr;
                        wf_get_box_rc(&z->box, &zr, 1);
                        if (meets(zr, r)) {
                            shrink_cell(lc, t->rows.rows[i], z->fontsize / 10);
                            break;
                        }
                    }
                });
                if (cell.table.rows.count > 0) {
                    // The result is not used: the keys at the nested depth are wanted whether or
                    // not the grid is accepted.
                    wf_table_construct_frame(pg, wlist, zstate, &cell.table, 0);
                    wf_update_layout_cell_index(zstate, &cell.table);
                }
            }
        }
    }
}

int layout_steps(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate, wf_table *t,
                 wf_table_scratch &sc)
{
    wf_table_frame &f = t->frame;
    // The steps build on each other: sections first, then zone keys, then joined rows, and the
    // nested grids last, since they rely on the final frame rows and on the marks set with the
    // keys.
    construct_frame_sections(pg, t, sc);
    if (t->depth == 0 || (t->depth == 1 && pg->set.layoutdetect >= 3 && t->kind != 2)) {
        wf_update_layout_cell_index(zstate, t);
        row_continuation(zstate, t);
    }
    if (pg->set.layoutastable && t->depth == 0)
        build_supertables(pg, wlist, zstate, t);
    // At depth 1 the call in the condition also marks the zones of stacked cells. When it finds a
    // stack, no further grids are made.
    if ((t->depth == 0 && pg->set.layoutdetect >= 2) ||
        (t->depth == 1 && pg->set.layoutdetect >= 3 &&
         wf_set_zones_layout_type(pg, zstate, t) != 2))
        build_spanning_grids(pg, wlist, zstate, t);
    if (t->depth == 0)
        wf_set_zones_layout_type(pg, zstate, t);
    // A layout table is accepted by its column count alone; with supertablecolumns at 0 it is not
    // accepted, though its keys stay in use.
    f.accepted = 0;
    for (int i = 0; i < f.nsections; ++i)
        if (super_section(pg, f.sections[i]))
            f.accepted = 1;
    return f.accepted;
}

// Cells of spanning columns that hold words get nested tables.
void build_nested_tables(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                         wf_table *t)
{
    wf_table_frame &f = t->frame;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s->cells == nullptr)
            continue;
        for (int fr = s->first; fr <= s->last; ++fr) {
            if (degenerate(f.frows[fr]))
                continue;
            for (int c = 0; c < s->ncolumns; ++c) {
                wf_section_cell &cell = s->cells[(fr - s->first) * s->ncolumns + c];
                if (cell.kind != 1)
                    continue;
                // The nested table is one level deeper and keeps the zone, so its words are found
                // by the same zone test and get keys in the next slot. Passing minrows 1 below
                // demands at least two frame rows.
                wf_table_setup(&cell.table, t, t->depth + 1, 0, t->zone);
                const pdc_rectangle rc = section_cell(f, s, fr, c);
                collect_rows(pg, t, &cell.table, {rc}, {rc}, [](int, wf_row_cell *) {});
                if (cell.table.rows.count > 0)
                    wf_table_construct_frame(pg, wlist, zstate, &cell.table, 1);
            }
        }
    }
}

// Frame rows whose cells continue in the next frame row (text wrapped inside a cell) are
// joined with it.
void multiline_cells(wf_word_list *wlist, wf_table *t)
{
    wf_table_frame &f = t->frame;
    const int level = t->depth - 5;
    if (level < 0 || level > 2 || f.nsections == 0)
        return;
    // A table of a single section needs at least four frame rows before any are joined.
    if (f.nsections == 1 && f.sections[0]->last - f.sections[0]->first < 3)
        return;
    int b = 0;
    // Works on the first unbroken run of the zone's words, b to e, since the tests below rely on
    // each word's successor in reading order.
    while (b < wlist->nwords && wlist->words[b]->zoneslot - 1 != t->zone)
        ++b;
    if (b >= wlist->nwords)
        return;
    int e = b;
    while (e + 1 < wlist->nwords && wlist->words[e + 1]->zoneslot - 1 == t->zone)
        ++e;
    auto key = [&](int i) { return wlist->words[i]->cellkeys[level]; };
    std::unordered_map<int, int> filled; // words per cell key in the range
    auto count = [&] {
        filled.clear();
        for (int i = b; i <= e; ++i)
            if (key(i) != 0)
                ++filled[key(i)];
    };
    count();
    bool merged = false;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s->ncolumns < 2 || s->cells == nullptr)
            continue;
        for (int r = s->first; r < s->last; ++r) {
            bool down = false, bad = false;
            for (int i = b; i < e && !bad; ++i) {
                const int kw = key(i), kn = key(i + 1);
                if (kw == 0 || key_row(kw) != r)
                    continue;
                // Suppose words are read in row 0 column 0, row 0 column 1, then row 1 column 1:
                // the text went on downwards within a column, so the rows are joined. Had the last
                // word been in column 0, the step back to the left would show an ordinary new row,
                // and the join is refused.
                if (key_row(kn) > r) {
                    down = true;
                    bad = key_column(kn) < key_column(kw);
                } else if (key_row(kn) == r && key_column(kn) != key_column(kw)) {
                    // This is the key of the cell right below the current word, r + 2 because keys
                    // count rows from 1. If reading moves sideways although that cell holds words,
                    // the row below is a row of its own.
                    auto it = filled.find((r + 2) * 4096 + key_column(kw) + 1);
                    bad = it != filled.end() && it->second > 0;
                }
            }
            if (!down || bad)
                continue;
            pdc_rectangle &lo = f.frows[r + 1];
            const pdc_rectangle hi = f.frows[r];
            lo = {lo.llx, std::min(lo.lly, hi.lly), lo.urx, std::max(lo.ury, hi.ury)};
            // The upper row stays in the array at zero height, and its character counts are added
            // to the cells below so that the row keeps its contents.
            f.frows[r].ury = f.frows[r].lly;
            for (int c = 0; c < s->ncolumns; ++c)
                s->cells[(r + 1 - s->first) * s->ncolumns + c].characters +=
                    s->cells[(r - s->first) * s->ncolumns + c].characters;
            // Marks the two words on either side of each break within a cell, so that the first no
            // longer ends the cell and the second no longer starts it. This has to come before the
            // keys move, as it recognises the break by the row in the key.
            for (int i = b; i < e; ++i) {
                const int kw = key(i), kn = key(i + 1);
                if (kw == 0 || key_row(kw) != r || key_row(kn) <= r ||
                    key_column(kn) != key_column(kw))
                    continue;
                wf_word *w = wlist->words[i], *n = wlist->words[i + 1];
                w->marks = (w->marks | WF_WM_CELL_CONTINUED) & ~WF_WM_CELL_LAST;
                n->marks = (n->marks | WF_WM_CELL_CONTINUED) & ~WF_WM_CELL_FIRST;
            }
            // The words of the emptied row now lie in the joined one. Moving their keys keeps
            // each merge linear; the cells are computed in full once all rows are done.
            for (int i = b; i <= e; ++i) {
                int &k = wlist->words[i]->cellkeys[level];
                if (k != 0 && key_row(k) == r) {
                    // Adding 4096 raises the row by one and leaves the column: row 0, column 1
                    // changes from 4098 to 8194. The word's own row follows at level 0, where it
                    // mirrors the key.
                    k += 4096;
                    if (level == 0)
                        wlist->words[i]->row = r + 1;
                }
            }
            merged = true;
            // The next pass looks up filled cells by the moved keys. It also sees the joined words
            // as its own row, so a cell wrapped over three rows is joined in two steps.
            count();
        }
    }
    if (merged)
        wf_table_update_word_cell_index(wlist, t, 0);
}

} // namespace

// Takes over the flags and the orientation from p and starts with no rows and an empty frame.
// Whatever t held before is overwritten without being freed, so t must be fresh or already
// emptied.
void wf_table_setup(wf_table *t, const wf_table *p, int depth, int kind, int zone)
{
    t->flags = p->flags;
    t->kind = kind;
    t->zone = zone;
    t->depth = depth;
    t->matrix = p->matrix;
    t->angle = p->angle;
    wf_table_initialize_data(&t->rows);
    wf_table_initialize_frame(&t->frame);
    t->rotm = p->rotm;
    t->rotinv = p->rotinv;
    t->rotation = p->rotation;
    t->turned = 0;
}

// Frees the frame with its nested tables, the row list and the table itself; the rows stay with
// their owner.
void wf_table_delete(pdc_core *core, wf_table *t)
{
    if (t == nullptr)
        return;
    wf_table_free_frame(core, &t->frame);
    wf_table_free_data(core, &t->rows);
    kiv_pdc_free(core, t);
}

// Pointers are cleared after freeing, so a second call finds nothing left to do. The working
// arrays are deleted here, where their full type is known.
void wf_free_finder_tables(wf_ls_finder *f)
{
    if (f == nullptr)
        return;
    for (int i = 0; i < f->nzones; ++i) {
        wf_table_delete(f->core, f->zones[i]->table);
        f->zones[i]->table = nullptr;
    }
    wf_table_delete(f->core, f->layout);
    f->layout = nullptr;
    delete f->tablescratch;
    f->tablescratch = nullptr;
}

int wf_table_construct_frame(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                             wf_table *t, int minrows)
{
    wf_table_frame &f = t->frame;
    const bool layout = (t->flags & WF_TABLE_LAYOUT) != 0;
    pdc_rectangle area = pg->pagearea;
    wf_table_scratch own;
    wf_table_scratch &sc = scratch_of(zstate, own);
    // Each split box is searched in turn with a margin of 5 units, and cells that fit none of them
    // stay without a frame row.
    if (pg->splitboxes_usable && layout && t->depth == 0) {
        for (const pdc_rectangle &sb : pg->set.splitboxes)
            construct_frame_rows(pg, t, {sb.llx - 5.0, sb.lly - 5.0, sb.urx + 5.0, sb.ury + 5.0},
                                 sc);
    } else {
        auto normal = [](const pdc_rectangle &r) {
            return pdc_rectangle{std::min(r.llx, r.urx), std::min(r.lly, r.ury),
                                 std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
        };
        // Words of a page turned by its /Rotate are analysed turned upright: so is the area.
        if (t->rotation & 1) {
            wf_rotate_rect(&pg->M, &area);
            area = normal(area);
        }
        // Turning can swap the corners, hence the second normalization. Layout tables are left
        // out: bit 2 concerns the table's own rotation.
        if (!layout && (t->rotation & 2)) {
            wf_rotate_rect(&t->rotm, &area);
            area = normal(area);
        }
        // Frame rows are numbered in the order their seeds are met, so the sort must come before
        // they are built.
        if (t->rows.count > 1)
            wf_sort_rows_YX(t->rows.rows, t->rows.count);
        construct_frame_rows(pg, t, area, sc);
    }
    // Above the cap the row search stopped early and the rows are incomplete.
    if (f.nrows > WF_TABLE_MAX_FRAME_ROWS)
        return 0;
    if (layout)
        return layout_steps(pg, wlist, zstate, t, sc);
    // The count must exceed minrows: a value of 1 asks for two frame rows or more. The returns
    // from here to the stretched line test come before any word has received a key, so they have
    // nothing to undo.
    if (f.nrows <= minrows)
        return 0;
    construct_frame_sections(pg, t, sc);
    bool square = false;
    int multi = 0;
    for (int i = 0; i < f.nsections; ++i) {
        // Without merging of tables, at least one section must have two rows and two columns. When
        // mergetables is set this is not asked for.
        const wf_table_section *s = f.sections[i];
        if (s->last > s->first && s->ncolumns >= 2)
            square = true;
        if (s->ncolumns >= 2)
            multi += s->last - s->first + 1;
    }
    if (pg->set.mergetables == 0 && !square)
        return 0;
    // About a third of the frame rows must lie in sections of several columns: 1 of 3 passes, 1 of
    // 4 does not. accept() later replaces this ratio with its own.
    f.rowratio = f.nrows > 0 ? double(multi) / f.nrows : 0;
    if (f.rowratio < 0.33 || stretched_lines(t, sc))
        return 0;
    // The keys come first because nested tables are found by the marks set with them, and the
    // joining of wrapped rows reads them. Acceptance follows last, on the final counts.
    wf_table_update_word_cell_index(wlist, t, 0);
    // Depth 7 uses the last of the three key slots, so nesting ends there.
    if (t->depth < 7)
        build_nested_tables(pg, wlist, zstate, t);
    if (pg->set.multilinecells)
        multiline_cells(wlist, t);
    accept(wlist, t);
    if (f.accepted)
        wf_calculate_colspan(t);
    return f.accepted;
}

namespace
{

void turn_rect(const pdc_matrix &m, pdc_rectangle &r)
{
    // An all-zero rectangle is taken as unset and stays zero instead of being moved by the matrix.
    if (r.llx == 0 && r.lly == 0 && r.urx == 0 && r.ury == 0)
        return;
    wf_rotate_rect(&m, &r);
    r = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
         std::max(r.lly, r.ury)};
}

// Turns columns, frame rows and nested tables by m if the table's rotation has the given bit.
// Nested tables carry their own copy of the bits, and cells without one have none set.
void turn_entity(const pdc_matrix &m, uint32_t mask, wf_table *t)
{
    if (!(t->rotation & mask))
        return;
    // Clearing the bit makes a second call for the same turn do nothing.
    t->rotation &= ~int(mask);
    // The a entry is the cosine of the turn: near 0 for a quarter turn, near -1 for a half turn.
    // Quarter turns toggle the flag, so two of them cancel out.
    if (std::fabs(m.a) < 0.5)
        t->turned ^= 1;
    wf_table_frame &f = t->frame;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        for (int c = 0; c < s->ncolumns; ++c) {
            wf_table_column &col = s->columns[c];
            pdc_rectangle r{col.llx, col.lly, col.urx, col.ury};
            turn_rect(m, r);
            col.llx = r.llx;
            col.lly = r.lly;
            col.urx = r.urx;
            col.ury = r.ury;
        }
        for (int fr = s->first; fr <= s->last && fr < f.nrows; ++fr)
            turn_rect(m, f.frows[fr]);
        if (s->cells != nullptr)
            for (int i = 0; i < s->ncells; ++i)
                turn_entity(m, mask, &s->cells[i].table);
    }
}

} // namespace

void wf_back_rotate_table_entity(const wf_page_state *pg, uint32_t mask, wf_table *t)
{
    if (t == nullptr)
        return;
    // The table's own rotation is undone before the page's, the reverse of the order in which
    // wf_table_construct_frame applies them to the area.
    if (mask & 2)
        turn_entity(t->rotinv, 2, t);
    if (mask & 1) {
        // Has to read the bit before turn_entity clears it. The angle changes for this table only,
        // not for those nested in it.
        if (t->rotation & 1)
            t->angle = t->angle - pg->pageangle_rad;
        turn_entity(pg->Minv, 1, t);
    }
}

// The row r counts within the whole frame, while c counts within the section s.
pdc_rectangle wf_table_cell_rect(const wf_table *t, const wf_table_section *s, int r, int c)
{
    const wf_table_column &col = s->columns[c];
    const pdc_rectangle &F = t->frame.frows[r];
    // A quarter turn swaps which of the two rectangles spans across the table.
    if (t->turned)
        return {F.llx, col.lly, F.urx, col.ury};
    return {col.llx, F.lly, col.urx, F.ury};
}
