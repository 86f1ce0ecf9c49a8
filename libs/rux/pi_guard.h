// A guard for walks over object references (page tree, name and number trees, outlines,
// fields, forms, CMaps): it keeps the object numbers on the current path and their depth, and
// refuses a revisit or a path deeper than its cap. Entries are added and removed by the scoped
// rux_guard_scope, so an error that unwinds a walk leaves the guard consistent.
#ifndef KIV_PI_GUARD_H
#define KIV_PI_GUARD_H

#include <unordered_set>

// Depth of a walk over references unless the walk names its own cap.
inline constexpr int rux_walk_depth = 256;

class rux_walk_guard
{
  public:
    explicit rux_walk_guard(int max_depth = rux_walk_depth) : max_depth_(max_depth) {}

    enum verdict { ok, revisit, too_deep };

    // Adds id (a negative id, a direct object, is only counted for depth).
    verdict enter(int id)
    {
        if (depth_ >= max_depth_)
            return too_deep;
        if (id >= 0 && !path_.insert(id).second)
            return revisit;
        ++depth_;
        return ok;
    }
    void leave(int id)
    {
        if (id >= 0)
            path_.erase(id);
        --depth_;
    }
    int depth() const { return depth_; }
    int max_depth() const { return max_depth_; }
    bool on_path(int id) const { return path_.count(id) != 0; }

  private:
    std::unordered_set<int> path_;
    int depth_ = 0;
    int max_depth_;
};

// Enters on construction, leaves on destruction when the entry was accepted.
class rux_guard_scope
{
  public:
    rux_guard_scope(rux_walk_guard &guard, int id) : guard_(guard), id_(id), v_(guard.enter(id)) {}
    ~rux_guard_scope()
    {
        if (v_ == rux_walk_guard::ok)
            guard_.leave(id_);
    }
    rux_guard_scope(const rux_guard_scope &) = delete;
    rux_guard_scope &operator=(const rux_guard_scope &) = delete;

    rux_walk_guard::verdict verdict() const { return v_; }
    explicit operator bool() const { return v_ == rux_walk_guard::ok; }

  private:
    rux_walk_guard &guard_;
    int id_;
    rux_walk_guard::verdict v_;
};

#endif
