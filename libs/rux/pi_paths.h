// Object paths answered straight from the reader: "pages[n]" (page n + 1 of the tree) or
// "objects[n]" (object number n) followed by
// dictionary keys "/Key" and indexes "[i]", where "[i]" of an array is its element i and of a
// dictionary the value of its i-th entry. "/Resources" right after the page is the page's own
// or inherited resource dictionary. References are followed on the way. A path that does not
// lead anywhere has the type t_null; streams are t_stream whatever their filters. Malformed
// objects met on the way raise the reader's errors.
#ifndef KIV_PI_PATHS_H
#define KIV_PI_PATHS_H

#include "pi_page.h"

#include <string>
#include <vector>

class rux_reader_paths final : public rux_pathquery
{
  public:
    explicit rux_reader_paths(rux_context *rux) : rux_(rux) {}

    int type(const std::string &path) override;
    int length(const std::string &path) override;
    double number(const std::string &path) override;
    std::string name(const std::string &path) override;
    int objid(const std::string &path) override;
    std::string string(const std::string &path) override;
    // At most rux_limit::decoded_stream bytes; a longer stream counts as undecodable.
    bool stream(const std::string &path, std::string *data) override;

  private:
    // Moves the source onto the value of path; false when there is none. With follow_last
    // false a final reference is left standing.
    bool walk(const std::string &path, bool follow_last);
    bool walk_rest(const std::string &path, bool follow_last);
    bool step(const std::string &path, size_t at, size_t end, bool follow);
    bool key_step(const std::string &key, bool follow);
    bool index_step(int index, bool follow);

    // The paths walked last, each a prefix of the next: the searches of a caller go depth
    // first, so a path usually extends one of these and is walked from there. Each remembers
    // where its value lies and, for a container, the last entry reached by index, so that
    // asking for the entries of a container one after the other costs each entry once.
    struct frame {
        std::string path;
        rux_fileloc loc;
        int cursor;             // -1 before the first indexed entry
        rux_fileloc cursor_loc; // a dictionary's key, or an array's element
    };
    std::vector<frame> frames_;
    const rux_page *page_ = nullptr; // the page of frames_[0], none for an object path

    rux_context *rux_;
};

#endif
