/*
 * Answers queries about object paths by moving the reader's one source position onto a value and
 * reading the token found there. The queries start with walk, which keeps the remembered frames
 * that lead to the path, makes a root frame from a page or object number when none is left, and
 * passes the remaining pieces to walk_rest. That takes them one by one through key_step or
 * index_step and pushes a frame for each followed value. After a successful walk the lexer stands
 * on the value's first token, so it must be read before anything else moves the source.
 */
#include "pi_paths.h"

#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"

#include <climits>

namespace
{

constexpr char page_prefix[] = "pages[";
constexpr size_t page_prefix_len = sizeof page_prefix - 1;
constexpr char object_prefix[] = "objects[";
constexpr size_t object_prefix_len = sizeof object_prefix - 1;

// Decimal digits at p up to "]"; the index and the text after "]", or null.
const char *parse_index(const char *p, int *index)
{
    int64_t n = 0;
    const char *start = p;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        // The cap leaves room for the index + 1 that walk makes of a page index; tested after each
        // digit, it also keeps the 64-bit n far from overflow.
        if (n > INT_MAX - 1)
            return nullptr;
    }
    // Refuses "pages[]", a sign and a missing bracket.
    if (p == start || *p != ']')
        return nullptr;
    *index = static_cast<int>(n);
    return p + 1;
}

// Whether prefix names an object on the way to path.
bool leads_to(const std::string &prefix, const std::string &path)
{
    // Only whole pieces match: "pages[0]/A" leads to "pages[0]/A/B" and "pages[0]/A[2]", but not
    // to "pages[0]/AB".
    const size_t n = prefix.size();
    return path.size() >= n && path.compare(0, n, prefix) == 0 &&
           (path.size() == n || path[n] == '/' || path[n] == '[');
}

// The end of the piece ("/Key" or "[i]") that begins at at.
size_t piece_end(const std::string &path, size_t at)
{
    // The search starts one past at, or the piece's own "/" or "[" would end it. In
    // "pages[0]/Kids[2]" the piece at 8 ends at 13.
    size_t end = path.find_first_of("/[", at + 1);
    return end == std::string::npos ? path.size() : end;
}

} // namespace

bool rux_reader_paths::key_step(const std::string &key, bool follow)
{
    if (kiv_rux_src_ctok(rux_) != rux_tok_dict_open)
        return false;
    // One frame means that the key stands right after the root, since walk_rest pushes a frame for
    // each piece only after its step. A deeper "Resources" is an ordinary key.
    if (frames_.size() == 1 && page_ != nullptr && key == "Resources") {
        // the page's resources may be inherited from an ancestor
        if (!(page_->keys & rux_pg_present(rux_pg_Resources)) ||
            !kiv_rux_src_loc_valid(&page_->resources_loc))
            return false;
        kiv_rux_src_set_loc(rux_, &page_->resources_loc);
        if (follow)
            kiv_rux_src_deref(rux_, nullptr);
        // An entry whose value is null counts as absent.
        return kiv_rux_src_ctok(rux_) != rux_tok_null;
    }
    return (follow ? kiv_rux_src_search_dict(rux_, key.c_str())
                   : kiv_rux_src_search_dict_raw(rux_, key.c_str())) != 0;
}

bool rux_reader_paths::index_step(int index, bool follow)
{
    // The last frame is the container being indexed, because walk_rest has pushed it before this
    // step.
    frame &f = frames_.back();
    const int k = kiv_rux_src_ctok(rux_);
    if (k != rux_tok_arr_open && k != rux_tok_dict_open)
        return false;
    const bool dict = k == rux_tok_dict_open;
    int at = 0;
    // Entries can only be skipped forwards. With the cursor at 5, index 7 resumes there and skips
    // two entries, while index 3 starts again at the first.
    if (f.cursor >= 0 && f.cursor <= index) {
        kiv_rux_src_set_loc(rux_, &f.cursor_loc);
        at = f.cursor;
    } else {
        kiv_rux_src_ntok(rux_);
    }
    // The end is tested before the index, so index 2 of a two-element array returns false instead
    // of stopping on the closing bracket. The cursor then keeps its old place.
    for (;; ++at) {
        if (dict) {
            int t = kiv_rux_src_ctok(rux_);
            if (t == rux_tok_dict_close)
                return false;
            if (t != rux_tok_name)
                rux_fail_tokexp(rux_, rux_tok_name);
        } else if (kiv_rux_src_end_arr(rux_)) {
            return false;
        }
        if (at == index)
            break;
        if (dict)
            kiv_rux_src_skip_entry(rux_);
        else
            rux_src_skip_here(rux_);
    }
    // The cursor is noted before the key is passed and the reference followed, as following it can
    // take the source out of this container.
    f.cursor = index;
    kiv_rux_src_get_loc(rux_, &f.cursor_loc);
    if (dict)
        kiv_rux_src_ntok(rux_);
    if (follow)
        kiv_rux_src_deref(rux_, nullptr);
    return kiv_rux_src_ctok(rux_) != rux_tok_null;
}

bool rux_reader_paths::step(const std::string &path, size_t at, size_t end, bool follow)
{
    if (path[at] == '/')
        return key_step(path.substr(at + 1, end - at - 1), follow);
    int index = 0;
    const char *after = parse_index(path.c_str() + at + 1, &index);
    // The index must fill the whole piece, so "[3]x" is refused.
    if (after == nullptr || after != path.c_str() + end)
        return false;
    return index_step(index, follow);
}

bool rux_reader_paths::walk(const std::string &path, bool follow_last)
{
    // a frame holds a followed value: the raw value of its last piece is read again
    while (!frames_.empty() &&
           (!leads_to(frames_.back().path, path) ||
            (!follow_last && frames_.size() > 1 && frames_.back().path.size() == path.size())))
        frames_.pop_back();
    if (frames_.empty()) {
        int index = 0;
        if (path.compare(0, object_prefix_len, object_prefix) == 0) {
            const char *after = parse_index(path.c_str() + object_prefix_len, &index);
            if (after == nullptr)
                return false;
            // Without a page, key_step looks "/Resources" up like any other key.
            page_ = nullptr;
            if (!kiv_rux_src_goto_obj(rux_, index))
                return false;
            frame root{std::string(path.c_str(), after), {}, -1, {}};
            kiv_rux_src_get_loc(rux_, &root.loc);
            frames_.push_back(std::move(root));
            // Text straight after the "]" must begin a new piece. The root frame stays for later
            // paths even when this one is refused.
            if (!leads_to(frames_.back().path, path))
                return false;
            return walk_rest(path, follow_last);
        }
        if (path.compare(0, page_prefix_len, page_prefix) != 0)
            return false;
        const char *after = parse_index(path.c_str() + page_prefix_len, &index);
        if (after == nullptr)
            return false;
        // Path indexes count from 0 and pages from 1: "pages[0]" asks for page 1.
        page_ = kiv_rux_get_page(rux_, index + 1);
        if (page_ == nullptr)
            return false;
        kiv_rux_src_goto_obj(rux_, page_->id);
        frame root{std::string(path.c_str(), after), {}, -1, {}};
        kiv_rux_src_get_loc(rux_, &root.loc);
        frames_.push_back(std::move(root));
        if (!leads_to(frames_.back().path, path))
            return false;
    }
    return walk_rest(path, follow_last);
}

bool rux_reader_paths::walk_rest(const std::string &path, bool follow_last)
{
    // Other reading may have moved the source since the last query, so the position is set anew.
    // When the last frame is already the whole path, the loop does not run and this alone finds
    // the value.
    kiv_rux_src_set_loc(rux_, &frames_.back().loc);
    for (size_t at = frames_.back().path.size(); at < path.size();) {
        const size_t end = piece_end(path, at);
        const bool last = end == path.size();
        if (!step(path, at, end, !last || follow_last))
            return false;
        // A raw value gets no frame, since later walks take each frame as a followed value.
        if (last && !follow_last)
            break;
        frame f{path.substr(0, end), {}, -1, {}};
        kiv_rux_src_get_loc(rux_, &f.loc);
        frames_.push_back(std::move(f));
        at = end;
    }
    return kiv_rux_src_ctok(rux_) != rux_tok_null;
}

int rux_reader_paths::type(const std::string &path)
{
    if (!walk(path, true))
        return t_null;
    switch (kiv_rux_src_ctok(rux_)) {
    case rux_tok_int:
    case rux_tok_real:
        return t_number;
    case rux_tok_string:
        return t_string;
    case rux_tok_name:
        return t_name;
    case rux_tok_true:
    case rux_tok_false:
        return t_boolean;
    case rux_tok_arr_open:
        return t_array;
    case rux_tok_dict_open:
        // A stream begins with "<<" like a plain dictionary; only the token after the closing ">>"
        // tells them apart.
        rux_src_skip_here(rux_);
        return kiv_rux_src_ctok(rux_) == rux_tok_stream ? t_stream : t_dict;
    default:
        return t_null;
    }
}

int rux_reader_paths::length(const std::string &path)
{
    if (!walk(path, true))
        return 0;
    int n = 0;
    switch (kiv_rux_src_ctok(rux_)) {
    case rux_tok_arr_open:
        rux_src_ntok2(rux_);
        while (!kiv_rux_src_end_arr(rux_)) {
            // Skips a whole element, so [1 [2 3] 4] has length 3.
            rux_src_skip_obj2(rux_);
            ++n;
        }
        return n;
    case rux_tok_dict_open:
        kiv_rux_src_ntok(rux_);
        while (kiv_rux_src_ctok(rux_) == rux_tok_name) {
            kiv_rux_src_skip_entry(rux_);
            ++n;
        }
        // The loop stops at the first token that is no key; anything but the closing ">>" there is
        // raised as an error, not returned as a short count.
        if (kiv_rux_src_ctok(rux_) != rux_tok_dict_close)
            rux_fail_tokexp(rux_, rux_tok_dict_close);
        return n;
    default:
        return 0;
    }
}

double rux_reader_paths::number(const std::string &path)
{
    if (!walk(path, true))
        return 0;
    switch (kiv_rux_src_ctok(rux_)) {
    case rux_tok_int:
        // Integers beyond 2^53 may be rounded in the double.
        return static_cast<double>(kiv_rux_src_off_t_val(rux_));
    case rux_tok_real:
        return kiv_rux_src_rval(rux_);
    default:
        return 0;
    }
}

std::string rux_reader_paths::name(const std::string &path)
{
    if (!walk(path, true) || kiv_rux_src_ctok(rux_) != rux_tok_name)
        return std::string();
    return kiv_rux_src_sval(rux_);
}

int rux_reader_paths::objid(const std::string &path)
{
    if (!walk(path, false))
        return -1;
    // The root itself is not reached through a reference, so its number comes from the page record
    // or the reader. For a longer path the last piece was left raw, and a direct value gives -1.
    if (frames_.size() == 1 && frames_[0].path == path)
        return page_ != nullptr ? page_->id : kiv_rux_src_curr_id(rux_);
    return kiv_rux_src_ctok(rux_) == rux_tok_ref ? kiv_rux_src_ival(rux_) : -1;
}

std::string rux_reader_paths::string(const std::string &path)
{
    if (!walk(path, true))
        return std::string();
    int t = kiv_rux_src_ctok(rux_);
    if (t != rux_tok_string && t != rux_tok_name)
        return std::string();
    int n = 0;
    const char *p = kiv_rux_src_sval_native(rux_, &n);
    // The explicit length keeps zero bytes inside the string.
    return std::string(p, static_cast<size_t>(n));
}

bool rux_reader_paths::stream(const std::string &path, std::string *data)
{
    data->clear();
    if (!walk(path, true) || kiv_rux_src_ctok(rux_) != rux_tok_dict_open)
        return false;
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux_, &dict);
    rux_src_skip_here(rux_);
    if (kiv_rux_src_ctok(rux_) != rux_tok_stream)
        return false;
    // Looking for the stream token moved past the dictionary, so the source goes back to it before
    // the stream is opened.
    kiv_rux_src_set_loc(rux_, &dict);
    frames_.clear(); // reading the stream moves the source
    rux_istream *is = kiv_rux_istr_open(rux_, 0);
    if (is == nullptr)
        return false;
    // Closes the stream on every way out, a raised error included.
    struct owner {
        rux_istream *is;
        ~owner() { kiv_rux_istr_close(is); }
    } own{is};
    char buf[65536];
    for (int n; (n = kiv_rux_istr_read(is, buf, sizeof buf)) != 0;) {
        if (n < 0)
            continue;
        // Tested before appending, so data never grows past the limit; a stream of exactly that
        // size is still accepted.
        if (static_cast<int64_t>(data->size()) + n > rux_limit::decoded_stream) {
            rux_limit_hit(rux_, "decoded_stream", rux_limit::decoded_stream);
            data->clear();
            return false;
        }
        data->append(buf, static_cast<size_t>(n));
    }
    return true;
}
