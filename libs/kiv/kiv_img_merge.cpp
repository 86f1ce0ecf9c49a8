// Merging: strips and tiles of one picture, placed touching on a page, become one artificial
// image registered with zolt; and the assembly of an artificial image's pixels.
#include "kiv_img_int.h"
#include "pc_logging.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace
{

// Absolute tolerance in degrees: near() is applied to alpha and beta alone, while the joining
// tests in bucket() measure positions and page sizes against the page's gap.
constexpr double tol = 0.001;

bool near(double a, double b) { return std::fabs(a - b) <= tol; }

// Turns a colour space name into a sort key, its place in the list counted from 1, so "Indexed"
// gives 6 and an unknown or empty name gives 0. Equal keys bring images next to each other in
// bucket(); whether their spaces really match is settled by cmp_img().
int csmap(const std::string &name)
{
    static const char *const names[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "CalGray",
                                        "CalRGB",     "Indexed",   "Pattern",    "Separation",
                                        "DeviceN",    "Lab",       "ICCBased"};
    for (int i = 0; i < 11; ++i)
        if (name == names[i])
            return i + 1;
    return 0;
}

// Runs in step with bucket_compression, so both must keep the same order. run() searches from
// index 1, which makes entry 0 the place for filters that are not in this list.
const char *const bucket_names[6] = {"Raw",       "FlateDecode",     "DCTDecode",
                                     "LZWDecode", "RunLengthDecode", "CCITTFaxDecode"};
const int bucket_compression[6] = {8, 8, 7, 8, 8, 3};

// What merging asks of one image, asked of zolt once.
struct facts {
    std::string filter;
    // A negative id leaves csname empty and makes cmp_img() refuse the image as a partner.
    int cs = -1;
    std::string csname;
    int cscomps = 0;
    int bpc = 0;
    // Stays -1 when the type query for ImageMask gives 0, so such an image does not match one that
    // states the key, even with the value false.
    int mask = -1;
    int W = 0, H = 0;
    int64_t length = -1; // of the decoded data, once the data check asked for it
};

// One merge candidate within a bucket. State, group number and size are changed on the copy in
// rec; the page's own record is reached through rec.listindex.
struct attr {
    kiv_ip_record rec; // copy, its box normalised
    // Points at a heap object owned by facts_, so it stays valid while more images are added to
    // that map.
    const facts *f;
    int csnum;
    int rowgroup = -1; // the row group it starts or belongs to
};

// Tiles joined along one direction: first a row of images, later a stack of rows. The box x, y, w,
// h is in page units with x and y at its lower left corner.
struct group {
    double x = 0, y = 0, w = 0, h = 0;
    // Pixel size in the image's own axes. For an image turned by 90 degrees pw therefore runs
    // along the page's vertical, not along w.
    int pw = 0, ph = 0;
    int gstate = 0; // 0 row group, 1 stack with its members expanded, 2 absorbed
    int columns = 1, rows = 1;
    std::vector<attr *> members;
    // Marks a group that is still to be registered. A row group loses the mark when a stack takes
    // over its members, otherwise the same tiles would be registered twice.
    bool has_list = false;
    int64_t run = 0; // pixels summed along the joining direction so far
};

// A group's summed pixel width or height must stay an int (the artificial image's size).
bool fits(int64_t run, int64_t add) { return add >= 0 && run <= INT32_MAX - add; }

// Works through one page: run() deals the images into buckets by filter, bucket() finds rows of
// touching images and then stacks of such rows, and register_group() turns a finished group into
// one artificial image. Facts and colour space comparisons are kept across buckets, so the same
// question is not put to zolt again for each pair.
class merger
{
  public:
    explicit merger(kiv_ip_page *page) : page_(page), z_(page->zolt), core_(page->core) {}
    void run();

  private:
    kiv_ip_page *page_;
    zolt_context *z_;
    pdc_core *core_;
    std::map<int, std::unique_ptr<facts>> facts_;
    // Results of cmp_base_cs(), with the smaller id first in the key so that (a, b) and (b, a)
    // share one entry.
    std::map<std::pair<int, int>, bool> cs_equal_;
    // Number of the current bucket's first group. bucket() adds its group count at the end, so the
    // next bucket does not reuse a number.
    int groupno_ = 0;

    const facts &of(int id);
    bool cmp_img(const attr &a, const attr &b);
    bool cmp_base_cs(int a, int b);
    bool chk_data(const attr &a, const attr &b);
    void bucket(std::vector<kiv_ip_record> &copies, int compression);
    void register_group(group &g, int compression, std::vector<kiv_ip_record> &added);
};

// Looks the image up in facts_ and queries zolt on the first request. The returned reference
// outlives later insertions, which lets attr keep its address.
const facts &merger::of(int id)
{
    auto it = facts_.find(id);
    if (it != facts_.end())
        return *it->second;
    auto f = std::make_unique<facts>();
    f->filter = kiv_img_filter(z_, id);
    const kiv_img_cs cs = kiv_img_colorspace(z_, id);
    f->cs = cs.id;
    f->csname = cs.id >= 0 ? cs.name : "";
    f->cscomps = cs.components;
    f->bpc = kiv_img_int(kiv_img_num(z_, "images[%d]/bpc", id));
    if (kiv_img_num(z_, "type:images[%d]/ImageMask", id) != 0)
        f->mask = static_cast<int>(kiv_img_num(z_, "images[%d]/ImageMask", id));
    f->W = kiv_img_int(kiv_img_num(z_, "images[%d]/Width", id));
    f->H = kiv_img_int(kiv_img_num(z_, "images[%d]/Height", id));
    return *facts_.emplace(id, std::move(f)).first->second;
}

// Compares two colour spaces by content, because separate objects in a document can describe the
// same space. Names are compared first, then the parameters that matter for that kind of space; a
// space without a branch below, such as DeviceRGB, is equal by name alone.
bool merger::cmp_base_cs(int a, int b)
{
    if (a == b)
        return true;
    auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto it = cs_equal_.find(key);
    if (it != cs_equal_.end())
        return it->second;
    const std::string na = kiv_img_str(z_, "colorspaces[%d]/name", a);
    const std::string nb = kiv_img_str(z_, "colorspaces[%d]/name", b);
    bool eq = na == nb;
    // Equal means the same type on both sides and, unless that type is 0, the same number. An
    // optional entry that both spaces lack thus counts as equal, and one that a single space has
    // does not.
    auto same_num = [&](const char *path) {
        const std::string pa = std::string("colorspaces[%d]/csarray[1]/") + path;
        const double ta = kiv_img_num(z_, ("type:" + pa).c_str(), a);
        const double tb = kiv_img_num(z_, ("type:" + pa).c_str(), b);
        if (ta != tb)
            return false;
        if (ta == 0)
            return true;
        return kiv_img_num(z_, pa.c_str(), a) == kiv_img_num(z_, pa.c_str(), b);
    };
    auto same_array = [&](const char *key, int n) {
        const std::string base = std::string("colorspaces[%d]/csarray[1]/") + key;
        if (kiv_img_num(z_, ("type:" + base).c_str(), a) !=
            kiv_img_num(z_, ("type:" + base).c_str(), b))
            return false;
        // The types are known to agree here, so when a is not an array b is not one either. A
        // BlackPoint missing from both spaces ends up here and does not block the match.
        if (kiv_img_num(z_, ("type:" + base).c_str(), a) != static_cast<double>(zolt_array))
            return true;
        for (int i = 0; i < n; ++i) {
            const std::string p = base + "[" + std::to_string(i) + "]";
            if (kiv_img_num(z_, p.c_str(), a) != kiv_img_num(z_, p.c_str(), b))
                return false;
        }
        return true;
    };
    if (eq) {
        if (na == "CalGray" || na == "CalRGB" || na == "Lab") {
            eq = same_array("WhitePoint", 3) && same_array("BlackPoint", 3);
            if (eq && na == "CalGray")
                eq = same_num("Gamma");
            if (eq && na == "CalRGB")
                eq = same_array("Gamma", 3) && same_array("Matrix", 9);
            if (eq && na == "Lab")
                eq = same_array("Range", 4);
        } else if (na == "ICCBased") {
            // one profile stream object: its data is the same (and is not read)
            eq = kiv_img_num(z_, "colorspaces[%d]/components", a) ==
                     kiv_img_num(z_, "colorspaces[%d]/components", b) &&
                 kiv_img_num(z_, "zoltid:colorspaces[%d]/csarray[1]", a) ==
                     kiv_img_num(z_, "zoltid:colorspaces[%d]/csarray[1]", b);
        } else if (na == "Separation") {
            eq = kiv_img_str(z_, "colorspaces[%d]/colorantname", a) ==
                 kiv_img_str(z_, "colorspaces[%d]/colorantname", b);
        } else if (na == "DeviceN") {
            // The counts are compared before the names, so the loop can use one index for both
            // spaces without running past the shorter list.
            const int n = static_cast<int>(kiv_img_num(z_, "colorspaces[%d]/components", a));
            eq = n == static_cast<int>(kiv_img_num(z_, "colorspaces[%d]/components", b));
            for (int i = 0; eq && i < n; ++i)
                eq = kiv_img_str(z_, "colorspaces[%d]/colorantnames[%d]", a, i) ==
                     kiv_img_str(z_, "colorspaces[%d]/colorantnames[%d]", b, i);
        }
    }
    cs_equal_[key] = eq;
    return eq;
}

// Decides whether two neighbours may share one picture. Angles, mask and depth come from stored
// facts and are tested first; zolt is queried only when the space ids differ but the names agree.
bool merger::cmp_img(const attr &a, const attr &b)
{
    if (!near(a.rec.info.alpha, b.rec.info.alpha) || !near(a.rec.info.beta, b.rec.info.beta))
        return false;
    if (a.f->mask != b.f->mask || a.f->bpc != b.f->bpc)
        return false;
    if (a.f->cs < 0 || b.f->cs < 0)
        return false;
    if (a.f->cs == b.f->cs)
        return true;
    if (a.f->csname != b.f->csname)
        return false;
    if (a.f->csname == "Indexed") {
        const int ba = static_cast<int>(kiv_img_num(z_, "colorspaces[%d]/baseid", a.f->cs));
        const int bb = static_cast<int>(kiv_img_num(z_, "colorspaces[%d]/baseid", b.f->cs));
        return ba >= 0 && bb >= 0 && cmp_base_cs(ba, bb);
    }
    return cmp_base_cs(a.f->cs, b.f->cs);
}

// Images below 8 bits per component merge only when their rows fill whole bytes: the pixels
// of padded rows cannot be laid side by side without repacking every row. Their data lengths
// are compared with the lengths their sizes make, and a mismatch is logged; the pixel assembly
// pads short data and cuts long data, so the pair still merges.
bool merger::chk_data(const attr &a, const attr &b)
{
    // Depths of 8 and 16 are skipped because their rows fill whole bytes at any width.
    for (const attr *x : {&a, &b}) {
        if (x->f->bpc == 8 || x->f->bpc == 16)
            continue;
        // An Indexed pixel is a single sample, whatever the number of components in its base
        // space.
        const int comps = x->f->csname == "Indexed" ? 1 : std::max(x->f->cscomps, 1);
        if (x->f->bpc < 1 || x->f->bpc > 8 || comps > 32)
            return false; // no sample size a writer takes
        // A 1-bit gray image 20 pixels wide has 20 bits per row, and 20 % 8 is 4, so it is
        // refused. At 24 pixels the row is exactly 3 bytes and it passes. The 64-bit product keeps
        // a wide image from overflowing.
        const int64_t bits = static_cast<int64_t>(x->f->bpc) * x->f->W * comps;
        if (bits % 8 != 0) {
            kiv_pdc_logg_cond(core_, 2, trc_image,
                              "\t\tImage %d (cur): cannot merge padded image data\n",
                              x->rec.info.imageid);
            return false;
        }
    }
    // the lengths serve the log only: without it nothing is decoded
    if (!kiv_pdc_logg_is_enabled(core_, 1, trc_image))
        return true;
    for (const attr *x : {&a, &b}) {
        if (x->f->bpc == 8 || x->f->bpc == 16)
            continue;
        const int id = x->rec.info.imageid;
        // attr holds a const pointer, so the entry is fetched again from facts_ to store the
        // length. It exists, because bucket() called of() for this image.
        facts &f = *facts_.at(id);
        const int comps = f.csname == "Indexed" ? 1 : std::max(f.cscomps, 1);
        // Divides without a remainder, since the first loop has turned away rows that do not end
        // on a byte.
        const uint64_t row = static_cast<uint64_t>(f.bpc) * static_cast<uint64_t>(f.W) *
                             static_cast<uint64_t>(comps) / 8;
        const uint64_t real = row * static_cast<uint64_t>(std::max(f.H, 0));
        // An image in the middle of a run is checked twice, once with each neighbour; the stored
        // length saves the second decoding.
        if (f.length < 0) {
            // counted as decoded, within the image's work budget
            const uint64_t budget = kiv_img_work_budget(z_, id);
            // The callback throws the decoded bytes away, as just their count is wanted. On a
            // negative result length stays -1 and the pair is still accepted.
            const int64_t n = kiv_rux_zolt_readstream(
                z_, static_cast<int64_t>(budget), zolt_read_decoded,
                [](void *, const char *, size_t) {}, nullptr, "images[%d]", id);
            if (n < 0) {
                kiv_pdc_logg(core_, "\tImage %d: data not checked past its work budget (%llu)\n",
                             id, static_cast<unsigned long long>(budget));
                continue;
            }
            f.length = n;
        }
        // Real and padded length are the same value here, because images with padded rows have
        // already been refused.
        kiv_ip_log_imgdata(core_, id, static_cast<uint64_t>(f.length), real, real);
    }
    return true;
}

bool is90(double alpha) { return near(std::fabs(alpha), 90); }

// Orders candidates by the attributes that neighbours must share, so that possible partners become
// adjacent. Angles within the tolerance count as ties. Position is left out on purpose: the row
// pass and the stack pass each add their own order to it.
bool att_less(const attr &a, const attr &b)
{
    if (a.csnum != b.csnum)
        return a.csnum < b.csnum;
    if (a.f->bpc != b.f->bpc)
        return a.f->bpc < b.f->bpc;
    if (a.f->mask != b.f->mask)
        return a.f->mask < b.f->mask;
    if (!near(a.rec.info.alpha, b.rec.info.alpha))
        return a.rec.info.alpha < b.rec.info.alpha;
    if (!near(a.rec.info.beta, b.rec.info.beta))
        return a.rec.info.beta < b.rec.info.beta;
    return false;
}

bool att_equal(const attr &a, const attr &b) { return !att_less(a, b) && !att_less(b, a); }

// Turns a finished group into one artificial image. Members arrive row by row from the top of the
// page, left to right within a row. They have to be handed to zolt in the picture's own reading
// order, and the box has to go back from its lower left corner to the corner where the rotated
// picture has its origin, undoing what bucket() did.
void merger::register_group(group &g, int compression, std::vector<kiv_ip_record> &added)
{
    const int C = g.columns, R = g.rows;
    std::vector<int> ids;
    for (attr *m : g.members) {
        ids.push_back(m->rec.info.imageid);
        // run() erases records in this state from the page's list. The mark goes on the page's
        // record, since the member is just a copy.
        page_->images[static_cast<size_t>(m->rec.listindex)].state = kiv_ip_consumed;
    }
    if (static_cast<int>(ids.size()) != C * R)
        return; // a grid with holes is not one picture
    const attr &last = *g.members.back();
    const double alpha = last.rec.info.alpha, beta = last.rec.info.beta;
    const bool b180 = near(std::fabs(beta), 180);
    double x = g.x, y = g.y, w = g.w, h = g.h;
    // Reads ids as a grid on the page: r counts rows from the top, c columns from the left. Take a
    // 2x2 grid with 1 2 above 3 4 as the example for the cases below.
    auto at = [&](int r, int c) { return ids[static_cast<size_t>(r * C + c)]; };
    std::vector<int> order;
    int cols = C, rows = R;
    if (near(alpha, 0)) {
        if (!b180) {
            order = ids;
        } else {
            // Alpha 0 with beta 180 is upside down without being reversed sideways: rows are taken
            // from the bottom up, giving 3 4 1 2, and the origin moves to the top edge.
            y += h;
            for (int r = R - 1; r >= 0; --r)
                for (int c = 0; c < C; ++c)
                    order.push_back(at(r, c));
        }
    } else if (near(std::fabs(alpha), 180)) {
        if (!b180) {
            x += w;
            y += h;
            // A half turn reverses both directions, so the order is 4 3 2 1 and the origin is the
            // upper right corner.
            order.assign(ids.rbegin(), ids.rend());
        } else {
            // Half turn and flip together leave the rows in place but reverse each one, giving 2 1
            // 4 3.
            x += w;
            for (int r = 0; r < R; ++r)
                for (int c = C - 1; c >= 0; --c)
                    order.push_back(at(r, c));
        }
    } else {
        // For a quarter turn the picture's width runs along the page's vertical. The box sides
        // trade places, and a page grid of C columns by R rows becomes R columns by C rows. From
        // here on w is the page height and h the page width.
        std::swap(w, h);
        std::swap(cols, rows);
        const bool plus = alpha > 0;
        if (plus && !b180) {
            // At alpha 90 a row of the picture climbs a page column from the bottom, and the next
            // row lies to its right: 3 1 4 2. Since h now holds the page width, this moves the
            // origin to the right edge.
            x += h;
            for (int c = 0; c < C; ++c)
                for (int r = R - 1; r >= 0; --r)
                    order.push_back(at(r, c));
        } else if (plus) {
            for (int c = C - 1; c >= 0; --c)
                for (int r = R - 1; r >= 0; --r)
                    order.push_back(at(r, c));
        } else if (!b180) {
            // At alpha -90 a row of the picture runs down a page column, beginning with the
            // rightmost column: 2 4 1 3. The origin is at the top edge.
            y += w;
            for (int c = C - 1; c >= 0; --c)
                for (int r = 0; r < R; ++r)
                    order.push_back(at(r, c));
        } else {
            y += w;
            x += h;
            for (int c = 0; c < C; ++c)
                for (int r = 0; r < R; ++r)
                    order.push_back(at(r, c));
        }
    }
    const facts &f0 = *g.members.front()->f;
    zolt_img_desc desc{};
    desc.height = g.ph;
    desc.width = g.pw;
    desc.components = order;
    desc.words[0] = compression;
    // Tiles per row in the picture's own axes; kiv_ip_cmb_img() reads its column count from
    // words[1].
    desc.words[1] = cols;
    desc.words[2] = rows;
    desc.cs_override = -1;
    desc.bpc_override = -1;
    // An Indexed group is registered in its base space at 8 bits, which is the form
    // kiv_ip_cmb_img() produces when it expands the indexes.
    if (f0.csname == "Indexed") {
        desc.cs_override = static_cast<int>(kiv_img_num(z_, "colorspaces[%d]/baseid", f0.cs));
        desc.bpc_override = 8;
        if (desc.cs_override < 0)
            return;
    }
    const int id = kiv_rux_zolt_register_img(z_, &desc);
    const int gno = g.members.front()->rec.groupno;
    kiv_pdc_logg_cond(core_, 1, trc_image,
                      "\tregistered group %d as artificial image %d\n\t\t%dx%d subimages, %dx%d "
                      "pixels\n",
                      gno, id, cols, rows, g.pw, g.ph);
    kiv_ip_merged entry{id, {}};
    // The fragment records are copied now, because run() will erase the originals from the page's
    // list.
    for (attr *m : g.members)
        entry.fragments.push_back(page_->images[static_cast<size_t>(m->rec.listindex)]);
    page_->merged.push_back(std::move(entry));
    const kiv_ip_record &first =
        page_->images[static_cast<size_t>(g.members.front()->rec.listindex)];
    kiv_ip_record rec{};
    rec.info.x = x;
    rec.info.y = y;
    rec.info.width = w;
    rec.info.height = h;
    rec.info.alpha = first.info.alpha;
    rec.info.beta = first.info.beta;
    rec.info.imageid = id;
    rec.groupno = gno;
    rec.state = kiv_ip_artificial;
    added.push_back(rec);
}

// Merges the images of one filter class in two passes. The boxes are normalised, neighbours in a
// row are joined, and then rows and leftover images are stacked. Groups keep pointers into att, so
// att must not grow or be sorted again once the first pass has begun.
void merger::bucket(std::vector<kiv_ip_record> &copies, int compression)
{
    const double g = page_->gap;
    std::vector<attr> att;
    att.reserve(copies.size());
    for (kiv_ip_record &r : copies) {
        KIV_image_info &i = r.info;
        const bool b180 = near(std::fabs(i.beta), 180);
        // Brings x and y to the lower left corner of the box and width and height to page
        // directions, so that touching can be tested without regard to rotation. With alpha 90,
        // beta 0, x 100, y 50, width 200 and height 30 the sides are swapped and x becomes 70: the
        // box spans 70 to 100 across and 50 to 250 upwards.
        if (near(i.alpha, 0)) {
            if (b180)
                i.y -= i.height;
        } else if (near(std::fabs(i.alpha), 180)) {
            i.x -= i.width;
            if (!b180)
                i.y -= i.height;
        } else if (i.alpha > 0) {
            std::swap(i.width, i.height);
            if (!b180)
                i.x -= i.width;
        } else {
            std::swap(i.width, i.height);
            i.y -= i.height;
            if (b180)
                i.x -= i.width;
        }
        const facts &f = of(i.imageid);
        att.push_back({r, &f, csmap(f.csname)});
    }
    // Within equal attributes the order is top to bottom, then left to right, so the tiles of a
    // row follow one another and the first pass can compare direct neighbours.
    std::stable_sort(att.begin(), att.end(), [](const attr &a, const attr &b) {
        if (!att_equal(a, b))
            return att_less(a, b);
        if (a.rec.info.y != b.rec.info.y)
            return a.rec.info.y > b.rec.info.y;
        return a.rec.info.x < b.rec.info.x;
    });
    // Pixel counts along the page's vertical and horizontal. With a quarter turn the image's Width
    // lies along the vertical.
    auto pix_h = [](const attr &a) { return is90(a.rec.info.alpha) ? a.f->W : a.f->H; };
    auto pix_w = [](const attr &a) { return is90(a.rec.info.alpha) ? a.f->H : a.f->W; };
    // row groups
    std::vector<group> groups;
    // Index of the group being extended, or -1 when the previous pair did not join.
    int open = -1;
    for (size_t k = 1; k < att.size(); ++k) {
        attr &A = att[k - 1], &B = att[k];
        const KIV_image_info &a = A.rec.info, &b = B.rec.info;
        const int64_t run = open < 0 ? pix_w(A) : groups[static_cast<size_t>(open)].run;
        // The tiles must share base line, height and pixel height, and touch on either side within
        // the gap. chk_data() comes last because it may decode image data. fits(0, ...) refuses a
        // negative size, and fits(run, ...) keeps the sum within an int.
        const bool join =
            std::fabs(a.y - b.y) <= g && std::fabs(a.height - b.height) <= g &&
            (std::fabs(b.x - (a.x + a.width)) <= g || std::fabs(a.x - (b.x + b.width)) <= g) &&
            pix_h(A) == pix_h(B) && fits(0, pix_w(A)) && fits(run, pix_w(B)) && cmp_img(A, B) &&
            chk_data(A, B);
        if (!join) {
            open = -1;
            continue;
        }
        attr *newcomer = &B;
        if (open < 0) {
            groups.emplace_back();
            open = static_cast<int>(groups.size()) - 1;
            group &G = groups.back();
            // B can lie left of A: the sort puts the higher y first, and the two may differ by up
            // to the gap. The group starts with the left tile so that its box grows from there.
            attr *left = b.x < a.x ? &B : &A;
            newcomer = left == &A ? &B : &A;
            left->rec.state = kiv_ip_artificial;
            left->rec.groupno = groupno_ + open;
            left->rowgroup = open;
            G.x = left->rec.info.x;
            G.y = left->rec.info.y;
            G.w = left->rec.info.width;
            G.h = left->rec.info.height;
            G.members.push_back(left);
            G.has_list = true;
        }
        // Fetched by index each time, as emplace_back may have moved the groups.
        group &G = groups[static_cast<size_t>(open)];
        // Before the first join run is A's size, so the sum covers both tiles whichever of them
        // was the left one: 100 and 50 pixels give 150.
        G.run = run + pix_w(B);
        newcomer->rec.state = kiv_ip_consumed;
        newcomer->rec.groupno = groupno_ + open;
        newcomer->rowgroup = open;
        G.members.push_back(newcomer);
        const KIV_image_info &n = newcomer->rec.info;
        // A tile on the left moves the left edge and keeps the right one; otherwise the right edge
        // becomes the new tile's. Small gaps or overlaps are thereby absorbed into the box.
        if (n.x < G.x) {
            G.w = G.x + G.w - n.x;
            G.x = n.x;
        } else {
            G.w = n.x + n.width - G.x;
        }
    }
    for (group &G : groups) {
        const bool r90 = is90(G.members.front()->rec.info.alpha);
        // the sum is G.run, kept within an int while the members joined
        G.ph = r90 ? static_cast<int>(G.run) : G.members.front()->f->H;
        G.pw = r90 ? G.members.front()->f->W : static_cast<int>(G.run);
        // A tile that joined later may lie furthest left, so the representative is chosen afresh
        // after sorting. It alone is left unconsumed, which lets it through to the stack pass.
        for (attr *m : G.members)
            m->rec.state = kiv_ip_consumed;
        G.columns = static_cast<int>(G.members.size());
        G.rows = 1;
        std::stable_sort(G.members.begin(), G.members.end(), [](const attr *a, const attr *b) {
            return a->rec.info.x < b->rec.info.x;
        });
        attr *first = G.members.front();
        first->rec.state = kiv_ip_artificial;
        // The representative takes on the size of the whole row, so the stack pass can compare it
        // like a single image. This touches the copy, not the page's record.
        first->rec.info.width = G.w;
        first->rec.info.height = G.h;
        // the group's first member stands for it from now on
        for (attr *m : G.members)
            m->rowgroup = static_cast<int>(&G - groups.data());
        kiv_pdc_logg_cond(core_, 1, trc_image,
                          "\tcreated artificial image from %dx%d subimages (size %dx%d, "
                          "%.3gx%.3gpt)\n\n",
                          G.columns, G.rows, G.pw, G.ph, G.w, G.h);
    }
    // stacks
    const size_t nrow = groups.size();
    std::vector<attr *> singles;
    for (attr &a : att)
        if (a.rec.state != kiv_ip_consumed)
            singles.push_back(&a);
    // Now x comes before y: members of one column follow one another from top to bottom.
    std::stable_sort(singles.begin(), singles.end(), [](const attr *a, const attr *b) {
        if (!att_equal(*a, *b))
            return att_less(*a, *b);
        if (a->rec.info.x != b->rec.info.x)
            return a->rec.info.x < b->rec.info.x;
        return a->rec.info.y > b->rec.info.y;
    });
    auto columns_of = [&](const attr *a) {
        return a->rowgroup >= 0 ? groups[static_cast<size_t>(a->rowgroup)].columns : 1;
    };
    // pixel sizes in the image's own axes: a row group's, else the image's
    auto gpw = [&](const attr *a) {
        return a->rowgroup >= 0 ? groups[static_cast<size_t>(a->rowgroup)].pw : a->f->W;
    };
    auto gph = [&](const attr *a) {
        return a->rowgroup >= 0 ? groups[static_cast<size_t>(a->rowgroup)].ph : a->f->H;
    };
    open = -1;
    for (size_t k = 1; k < singles.size(); ++k) {
        attr &A = *singles[k - 1], &B = *singles[k];
        const KIV_image_info &a = A.rec.info, &b = B.rec.info;
        const bool r90 = is90(a.alpha);
        // Pixels along the page's vertical, the direction in which a stack adds up.
        auto tall = [&](const attr *m) { return r90 ? gpw(m) : gph(m); };
        const int64_t run = open < 0 ? tall(&A) : groups[static_cast<size_t>(open)].run;
        // The row test turned by 90 degrees, with one addition: both partners need the same number
        // of columns. That keeps the result a full grid, which register_group() addresses by row
        // and column.
        const bool join =
            std::fabs(a.x - b.x) <= g && std::fabs(a.width - b.width) <= g &&
            (std::fabs(a.y - (b.y + b.height)) <= g || std::fabs(b.y - (a.y + a.height)) <= g) &&
            columns_of(&A) == columns_of(&B) && (r90 ? gph(&A) == gph(&B) : gpw(&A) == gpw(&B)) &&
            fits(0, tall(&A)) && fits(run, tall(&B)) && cmp_img(A, B) && chk_data(A, B);
        if (!join) {
            open = -1;
            continue;
        }
        if (open < 0) {
            groups.emplace_back();
            open = static_cast<int>(groups.size()) - 1;
            group &S = groups.back();
            S.x = a.x;
            S.y = a.y;
            S.w = a.width;
            S.h = a.height;
            S.members.push_back(&A);
            S.has_list = true;
        }
        group &S = groups[static_cast<size_t>(open)];
        S.run = run + tall(&B);
        S.members.push_back(&B);
        // A tile below lowers the bottom edge and keeps the top: y 700 and height 50 joined by a
        // tile at 650 gives y 650 and height 100.
        if (b.y < S.y) {
            S.h = S.y + S.h - b.y;
            S.y = b.y;
        } else {
            S.h = b.y + b.height - S.y;
        }
    }
    for (size_t s = nrow; s < groups.size(); ++s) {
        group &S = groups[s];
        S.rows = static_cast<int>(S.members.size());
        std::stable_sort(S.members.begin(), S.members.end(), [](const attr *a, const attr *b) {
            return a->rec.info.y > b->rec.info.y;
        });
        const attr *f = S.members.front();
        const bool r90 = is90(f->rec.info.alpha);
        // the sum is S.run, kept within an int while the members joined
        S.ph = r90 ? gph(f) : static_cast<int>(S.run);
        S.pw = r90 ? static_cast<int>(S.run) : gpw(f);
        S.columns = columns_of(f);
        // Replaces each row's representative by that row's tiles. The stack runs from top to
        // bottom and the rows from left to right, which yields the grid order register_group()
        // expects.
        std::vector<attr *> expanded;
        for (attr *m : S.members) {
            if (m->rowgroup >= 0) {
                group &G = groups[static_cast<size_t>(m->rowgroup)];
                expanded.insert(expanded.end(), G.members.begin(), G.members.end());
                G.gstate = 2;
                G.has_list = false;
            } else {
                expanded.push_back(m);
            }
        }
        S.members = std::move(expanded);
        S.gstate = 1;
        // register_group() takes the group number from the first member, which may still carry
        // that of its row group.
        S.members.front()->rec.groupno = groupno_ + static_cast<int>(s);
        kiv_pdc_logg_cond(core_, 1, trc_image,
                          "\tcreated artificial image from %dx%d subimages (size %dx%d, "
                          "%.3gx%.3gpt)\n\n",
                          S.columns, S.rows, S.pw, S.ph, S.w, S.h);
    }
    std::vector<kiv_ip_record> added;
    for (group &G : groups)
        if (G.has_list)
            register_group(G, compression, added);
    for (const kiv_ip_record &r : added)
        kiv_ip_register_img(page_, r);
    groupno_ += static_cast<int>(groups.size());
}

// Picks the images that can be merged, runs the buckets and then removes the consumed records.
// Images skipped here stay on the page as they are.
void merger::run()
{
    std::vector<kiv_ip_record> buckets[6];
    for (size_t i = 0; i < page_->images.size(); ++i) {
        kiv_ip_record &r = page_->images[i];
        // Has to be set before the record is copied into a bucket, as the copy finds its way back
        // through it.
        r.listindex = static_cast<int>(i);
        const int id = r.info.imageid;
        const facts &f = of(id);
        if (f.filter == "JBIG2Decode" || f.filter == "JPXDecode")
            continue;
        if (f.filter == "DCTDecode" && f.csname == "DeviceCMYK" &&
            kiv_img_inverted(z_, id, false)) {
            kiv_pdc_logg_cond(core_, 2, trc_image, "\t\tImage %d: cannot merge DCT+CMYK+Decode\n",
                              id);
            continue;
        }
        const double a = r.info.alpha, b = r.info.beta;
        // Other angles have no upright box whose edges could touch, and bucket() treats whatever
        // is neither 0 nor 180 as a quarter turn.
        if (!near(a, 0) && !near(a, 90) && !near(a, 180) && !near(a, -90)) {
            kiv_pdc_logg_cond(core_, 2, trc_image, "\t\tImage %d: cannot merge alpha=%.4f\n", id,
                              a);
            continue;
        }
        if (!near(b, 0) && !near(std::fabs(b), 180)) {
            kiv_pdc_logg_cond(core_, 2, trc_image, "\t\tImage %d: cannot merge beta=%.4f\n", id, b);
            continue;
        }
        int row = 0;
        for (int k = 1; k < 6; ++k)
            if (f.filter == bucket_names[k])
                row = k;
        buckets[row].push_back(r);
    }
    bool any = false;
    for (int k = 0; k < 6; ++k) {
        if (buckets[k].size() < 2)
            continue;
        bucket(buckets[k], bucket_compression[k]);
        any = true;
    }
    if (!any)
        return;
    std::vector<kiv_ip_record> &list = page_->images;
    // Relies on kiv_ip_consumed being the highest state, so that the consumed records gather at
    // the end and can be cut off in one piece. The stable sort keeps the page order among the
    // rest. This must wait until the last bucket is done, because the copies hold positions in the
    // unsorted list.
    std::stable_sort(list.begin(), list.end(), [](const kiv_ip_record &a, const kiv_ip_record &b) {
        return a.state < b.state;
    });
    for (size_t i = 0; i < list.size(); ++i)
        list[i].listindex = static_cast<int>(i);
    auto first = std::find_if(list.begin(), list.end(),
                              [](const kiv_ip_record &r) { return r.state == kiv_ip_consumed; });
    list.erase(first, list.end());
}

} // namespace

void kiv_ip_merge_images(kiv_ip_page *page) { merger(page).run(); }

// Stays silent when the length is as expected; otherwise a length equal to the padded size is
// reported as padding, and a different one as corrupt data.
void kiv_ip_log_imgdata(pdc_core *core, int imageid, uint64_t length, uint64_t real,
                        uint64_t padded)
{
    if (length == real || !kiv_pdc_logg_is_enabled(core, 1, trc_image))
        return;
    if (length == padded) {
        kiv_pdc_logg(core,
                     "\tImage %d contains padding.\n\tLength of image data with padding "
                     "is:%llu\n\tand the real length:%llu\n",
                     imageid, static_cast<unsigned long long>(padded),
                     static_cast<unsigned long long>(real));
        return;
    }
    kiv_pdc_logg(core,
                 "\tImage %d contains corrupt data.\n\tLength of image data from zolt "
                 "is:%llu\n\t%s than the real length:%llu\n",
                 imageid, static_cast<unsigned long long>(length),
                 length > real ? "longer" : "shorter", static_cast<unsigned long long>(real));
}

// Builds the pixels of an artificial image from its fragments: sizes and work budget first, then
// decoding, then a common sample range and expansion of indexes, and finally the tiles are laid
// out by kiv_img_assemble().
std::vector<uint8_t> kiv_ip_cmb_img(zolt_context *z, pdc_core *core, int imageid,
                                    const zolt_img_info &info)
{
    const int csb = info.cs_before;
    // The two spaces differ when register_group() has replaced an Indexed space by its base.
    const bool indexed = info.cs_before != info.cs;
    const int bpc = info.bpc_before;
    int comps = 1;
    int hival = 0;
    std::vector<uint8_t> palette;
    if (indexed) {
        if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
            kiv_pdc_error(core, 8412, kiv_pdc_errprintf(core, "%d", bpc), nullptr, nullptr,
                          nullptr);
        const int type = static_cast<int>(kiv_img_num(z, "type:colorspaces[%d]/csarray[3]", csb));
        if (type != zolt_string && type != zolt_stream)
            kiv_pdc_error(core, 8414, kiv_rux_zolt_type_name(type), nullptr, nullptr, nullptr);
        comps = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", info.cs));
        const double hv = kiv_img_num(z, "colorspaces[%d]/csarray[2]", csb);
        // An unusable value becomes -1: no palette is read, and the expansion then leaves the
        // pixels at 0.
        hival = hv >= 0 && hv <= 65535 ? static_cast<int>(hv) : -1;
        // entries past hival are never looked up
        if (hival >= 0 && comps > 0)
            kiv_img_read(z, &palette, (static_cast<uint64_t>(hival) + 1) * comps, zolt_read_decoded,
                         "colorspaces[%d]/csarray[3]", csb);
    } else {
        comps = csb >= 0 ? static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", csb)) : 1;
    }
    // bits of one pixel as assembled; a count no writer takes is refused before any arithmetic
    const int space = indexed ? info.cs : csb;
    if (space >= 0 && kiv_img_str(z, "colorspaces[%d]/name", space) == "ICCBased" && comps != 1 &&
        comps != 3 && comps != 4)
        kiv_pdc_error(core, 8416, kiv_pdc_errprintf(core, "%d", comps), nullptr, nullptr, nullptr);
    if (comps < 1 || comps > 32 || bpc < 1 || bpc > 16)
        kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
    // The size of a pixel after and before expansion. A 4-bit Indexed image over DeviceRGB has 4
    // bits per pixel as stored and 24 as assembled.
    const uint64_t bits = static_cast<uint64_t>(indexed ? 8 : bpc) * static_cast<uint64_t>(comps);
    const uint64_t in_bits =
        static_cast<uint64_t>(bpc) * static_cast<uint64_t>(indexed ? 1 : comps);
    // the samples the fragments make, against the image's work budget before anything is
    // decoded; each fragment is decoded no further than its rows go (short ones are padded)
    std::vector<std::pair<int, int>> sizes;
    std::vector<uint64_t> in_sizes;
    uint64_t needed = 0;
    for (int c : info.components) {
        const int W = kiv_img_int(kiv_img_num(z, "images[%d]/Width", c));
        const int H = kiv_img_int(kiv_img_num(z, "images[%d]/Height", c));
        const uint64_t w = static_cast<uint64_t>(std::max(W, 0));
        const uint64_t h = static_cast<uint64_t>(std::max(H, 0));
        sizes.emplace_back(W, H);
        // With those sizes a fragment of 10 by 5 pixels needs 5 bytes per row or 25 in all as
        // input, and 30 per row or 150 in all as output.
        in_sizes.push_back((w * in_bits + 7) / 8 * h);
        needed += (w * bits + 7) / 8 * h;
        if (needed > kiv_img_limit::image_bytes)
            break; // past any budget: refused below
    }
    // Has to refuse the image when the loop stopped early: sizes and in_sizes are then shorter
    // than the component list, and the code below indexes them by component.
    kiv_img_check_work(z, imageid, needed, kiv_img_work_budget(z, imageid));
    std::vector<std::vector<uint8_t>> datas(info.components.size());
    for (size_t k = 0; k < datas.size(); ++k)
        kiv_img_read(z, &datas[k], in_sizes[k], zolt_read_decoded, "images[%d]",
                     info.components[k]);
    std::vector<kiv_img_fragment> frags;
    for (size_t k = 0; k < datas.size(); ++k) {
        const auto [W, H] = sizes[k];
        // fragments may differ in /Decode: each is brought to its space's default
        const int c = info.components[k];
        const std::vector<kiv_img_range> from = kiv_img_sample_ranges(z, c, csb, bpc, true);
        const std::vector<kiv_img_range> to = kiv_img_sample_ranges(z, c, csb, bpc, false);
        // Runs before the expansion because for an Indexed image the ranges apply to the index,
        // not to the colours it stands for.
        if (from.size() == static_cast<size_t>(indexed ? 1 : comps))
            kiv_img_remap(datas[k], bpc, W, static_cast<int>(from.size()), from, to);
        if (indexed)
            datas[k] = kiv_img_expand_indexed(datas[k], bpc, W, H, comps, hival, palette);
        frags.push_back({datas[k], W, H});
    }
    return kiv_img_assemble(frags, std::max(info.words[1], 1), static_cast<int>(bits));
}
