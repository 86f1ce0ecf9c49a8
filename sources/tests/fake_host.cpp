// The recording host of the plug-in's unit tests (fake_host.h).
#include "fake_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace kivtest
{
namespace
{

// The one live host. The table functions installed below capture nothing, so this pointer is their
// way to the state of the running test; the constructor sets it and the destructor clears it.
FakeHost *gCurrent = nullptr;

FakeHost &H() { return FakeHost::Current(); }

// A call the test made raise: a host error, as the host raises one.
void RaiseIfAsked(const char *call)
{
    // Raises on each call for as long as the name stays in `raising`; the entry is not used up.
    if (H().raising.count(call) != 0)
        throw kh::HostError(2, std::string("raised in ") + call);
}

// Host memory the plug-in frees through Core's free.
char *HostCopy(const std::string &s)
{
    // One byte more than the size, so the copy takes the terminator of c_str() with it. It comes
    // from malloc because core_.free hands the pointer to std::free.
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The code points of UTF-8 text; a broken sequence gives U+FFFD for its first byte.
std::u32string CodePoints(const std::string &s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte. For C3 A9, C3 >> 5 is 6, so n is 2, the lead leaves 3, and (3
        // << 6) | 0x29 is U+00E9.
        const int n = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        // The length is checked before the loop reads on, so a sequence cut off by the end of the
        // text is broken instead of read past the end.
        bool ok = n > 0 && i + static_cast<std::size_t>(n) <= s.size();
        for (int k = 1; ok && k < n; ++k) {
            const unsigned d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        out += ok ? cp : U'\uFFFD';
        // After a broken sequence only one byte is skipped, so the next good character is kept: E2
        // 82 41 gives U+FFFD, U+FFFD, then "A".
        i += ok ? static_cast<std::size_t>(n) : 1;
    }
    return out;
}

// Text in a Unicode form: 0 UTF-8, 1 UTF-16, 2 UTF-32 (host order), zero-ended, in host memory;
// `length` receives the bytes without the terminator.
void *UnicodeCopy(const std::string &utf8, int format, std::size_t *length)
{
    // UTF-8 is copied byte for byte, so broken sequences survive in this form, while the two wider
    // forms go through CodePoints and carry U+FFFD instead.
    if (format == 0) {
        *length = utf8.size();
        return HostCopy(utf8);
    }
    const std::u32string cps = CodePoints(utf8);
    if (format == 2) {
        // calloc zeroes one element more than is copied, and that element is the terminator.
        auto *u = static_cast<char32_t *>(std::calloc(cps.size() + 1, sizeof(char32_t)));
        std::memcpy(u, cps.data(), cps.size() * sizeof(char32_t));
        *length = cps.size() * sizeof(char32_t);
        return u;
    }
    std::u16string units;
    for (char32_t cp : cps) {
        if (cp < 0x10000) {
            units += static_cast<char16_t>(cp);
        } else {
            // Above U+FFFF a code point becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600:
            // the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give DE00.
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    auto *u = static_cast<char16_t *>(std::calloc(units.size() + 1, sizeof(char16_t)));
    std::memcpy(u, units.data(), units.size() * sizeof(char16_t));
    *length = units.size() * sizeof(char16_t);
    return u;
}

// Keeps a button that was not passed apart from one with an empty label, since String turns both
// into "".
std::string Button(kh::Text t) { return t != nullptr ? FakeHost::String(t) : "<null>"; }

} // namespace

// Makes this object the current host and points the plug-in's global gHost at its tables. Versions
// start out equal to the wanted ones, so a test changes tableVersions to make a table old or
// absent. Only one host may exist at a time.
FakeHost::FakeHost()
{
    if (gCurrent != nullptr) {
        std::fprintf(stderr, "FakeHost: a second host while one exists\n");
        std::abort();
    }
    gCurrent = this;
    for (const auto &w : kh::kTablesWanted)
        tableVersions[w.name] = w.version;
    Install();
    // Kept so that the destructor can put back whatever the plug-in had before this host.
    saved_ = kivplugin::gHost;
    // Starts from an empty set, so tables not assigned below do not keep pointers from the
    // previous host.
    kivplugin::gHost = {};
    kivplugin::gHost.core = &core_;
    kivplugin::gHost.cos = &cos_;
    kivplugin::gHost.pdmodel = &pdmodel_;
    kivplugin::gHost.sysfont = &sysfont_;
    kivplugin::gHost.av = &av_;
    kivplugin::gHost.mac = &mac_;
    kivplugin::gHost.asx = &asx_;
    kivplugin::gHost.metadata = &metadata_;
    kivplugin::gHost.support = &support_;
}

FakeHost::~FakeHost()
{
    // From here on the plug-in no longer sees this object's tables; once gCurrent is null, a late
    // call through a kept table pointer ends in the abort of Current().
    kivplugin::gHost = saved_;
    gCurrent = nullptr;
}

FakeHost &FakeHost::Current()
{
    // Aborts instead of returning null, so callers can use the reference without a check.
    if (gCurrent == nullptr) {
        std::fprintf(stderr, "FakeHost: the plug-in called a host that does not exist\n");
        std::abort();
    }
    return *gCurrent;
}

std::vector<std::string> FakeHost::Calls(const std::string &name) const
{
    std::vector<std::string> out;
    // The space keeps longer names out and is cut from the results: "page 3" yields "3" for
    // "page". Events logged without arguments, such as "begin", have no space and are therefore
    // not found.
    const std::string head = name + " ";
    for (const std::string &e : events)
        if (e.compare(0, head.size(), head) == 0)
            out.push_back(e.substr(head.size()));
    return out;
}

kh::Text FakeHost::Text(const std::string &utf8)
{
    // The handle is the address of a heap string that objects_ owns, so it stays put when further
    // objects are added and remains usable while the host holds it.
    objects_.push_back(std::make_unique<std::string>(utf8));
    return reinterpret_cast<kh::Text>(objects_.back().get());
}

kh::Path FakeHost::Path(const std::string &posix)
{
    // A path is the same kind of object as a text, which is why String can read both.
    return reinterpret_cast<kh::Path>(Text(posix));
}

// Reads a handle made by Text or Path; a null handle reads as the empty string. Other pointers
// must not be passed, as the cast is unchecked.
std::string FakeHost::String(const void *object)
{
    return object != nullptr ? *static_cast<const std::string *>(object) : std::string();
}

// One document and its view stand for themselves; a page handle is its index + 1.
kh::AVDoc FakeHost::Document() { return reinterpret_cast<kh::AVDoc>(0x1000); }
kh::PDDoc FakeHost::PDDocument() { return reinterpret_cast<kh::PDDoc>(0x2000); }
kh::PageView FakeHost::View() { return reinterpret_cast<kh::PageView>(0x3000); }
kh::PDPage FakeHost::Page(int index)
{
    // The added 1 keeps the handle of page 0 from being null.
    return reinterpret_cast<kh::PDPage>(static_cast<std::intptr_t>(index + 1));
}
int FakeHost::PageIndex(kh::PDPage page)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(page)) - 1;
}

// Fills the function tables with lambdas that look up the current host at each call. Settings a
// test changes after construction, such as pageCount or language, therefore take effect on the
// next call.
void FakeHost::Install()
{
    // ---- Core and Support: memory and the tables by name and version
    core_.malloc = [](std::size_t n) { return std::malloc(n); };
    core_.free = [](void *p) { std::free(p); };
    core_.get_table = [](const char *name, std::uint32_t version) -> const void * {
        FakeHost &h = H();
        auto it = h.tableVersions.find(name);
        // A table is refused when its name was removed or its recorded version is below the
        // requested one: with 3 recorded, a request for 3 succeeds and one for 4 gets null.
        if (it == h.tableVersions.end() || it->second < version)
            return nullptr;
        // The order must match kh::kTablesWanted entry for entry, because the index found by name
        // there picks the pointer here.
        const void *const tables[15] = {&h.core_,     &h.cos_,     &h.pdmodel_,    &h.editWrite_,
                                        &h.editRead_, &h.sysfont_, &h.pdeContent_, &h.av_,
                                        &h.pdsWrite_, &h.pdsRead_, &h.mac_,        &h.asx_,
                                        &h.metadata_, &h.color_,   &h.support_};
        for (int i = 0; i < 15; ++i)
            if (std::strcmp(kh::kTablesWanted[i].name, name) == 0)
                return tables[i];
        return nullptr;
    };
    support_.table_version = [](const void *table) -> std::uint32_t {
        FakeHost &h = H();
        for (const auto &w : kh::kTablesWanted) {
            // Finds the name of a table by asking for each one in turn; version 0 is requested so
            // that a low recorded version does not hide it.
            if (h.core_.get_table(w.name, 0) != table)
                continue;
            // Lets a test have a table that is handed out but whose version reads as 0.
            if (h.unreportedTables.count(w.name) != 0)
                return 0;
            return h.tableVersions[w.name];
        }
        return 0;
    };

    // ---- the document's pages and objects
    cos_.page_object = [](kh::PDPage p) { return kh::CosObj{PDDocument(), PageIndex(p) + 10, 0}; };
    // Undoes page_object, which adds 10 to the index: page 2 is object 12, and object 12 is page 2
    // again.
    cos_.page_from_object = [](kh::CosObj o) { return Page(o.number - 10); };
    pdmodel_.doc_page_count = [](kh::PDDoc) { return H().pageCount; };
    pdmodel_.doc_acquire_page = [](kh::PDDoc, int i) { return Page(i); };
    pdmodel_.page_release = [](kh::PDPage) {};
    pdmodel_.page_number = [](kh::PDPage p) { return PageIndex(p); };
    pdmodel_.page_rotation = [](kh::PDPage) { return 0; };
    // Each page and box name gets the same 612 by 792 box; with rotation 0 and the identity
    // matrix, page coordinates stay unchanged.
    pdmodel_.page_box = [](kh::PDPage, const char *, kh::FixedRect *r) {
        *r = {0, 792, 612, 0};
        return true;
    };
    pdmodel_.page_default_matrix = [](kh::PDPage, kh::Matrix *m) { *m = {1, 0, 0, 1, 0, 0}; };
    pdmodel_.doc_path = [](kh::PDDoc) { return H().Path(H().documentPath); };

    // ---- the application, the document's view and what the user sees
    av_.app_front_doc = []() { return H().documentPath.empty() ? nullptr : Document(); };
    // The size of 4 leaves room for three characters and the terminator, so a longer language
    // setting is cut.
    av_.app_language = [](char code[4]) { std::snprintf(code, 4, "%s", H().language.c_str()); };
    av_.doc_pddoc = [](kh::AVDoc d) { return d != nullptr ? PDDocument() : nullptr; };
    av_.doc_page_view = [](kh::AVDoc) { return View(); };
    av_.view_page_number = [](kh::PageView) { return H().currentPage; };
    // State is zero-based and the event one-based: going to index 2 stores 2 and logs "page 3".
    av_.view_go_to_page = [](kh::PageView, int i) {
        H().currentPage = i;
        H().events.push_back("page " + std::to_string(i + 1));
    };
    av_.view_invalidate = [](kh::PageView, const kh::DevRect *) {};
    av_.view_draw_now = [](kh::PageView) {};
    av_.doc_set_selection = [](kh::AVDoc, kh::Atom, void *, bool) { return true; };
    av_.doc_clear_selection = [](kh::AVDoc, bool) { return true; };
    av_.app_active_tool = []() -> kh::Tool * { return nullptr; };
    av_.app_register_draw = [](kh::DrawProc, void *) {};
    av_.app_unregister_draw = [](kh::DrawProc, void *) {};
    av_.app_cancel_requested = []() { return false; };
    av_.alert = [](kh::AVDoc, int icon, kh::Text m, kh::Text b1, kh::Text b2, kh::Text b3, bool) {
        FakeHost &h = H();
        // Answers are taken from the front, one per alert; once the queue is empty the first
        // button is the answer.
        int answer = 1;
        if (!h.alertAnswers.empty()) {
            answer = h.alertAnswers.front();
            h.alertAnswers.pop_front();
        }
        h.alerts.push_back(String(m));
        h.events.push_back("alert " + std::to_string(icon) + " [" + String(m) + "] " + Button(b1) +
                           "/" + Button(b2) + "/" + Button(b3));
        return answer;
    };
    av_.dialog_shown = [](const char *name, const char *title) -> const char * {
        FakeHost &h = H();
        h.events.push_back(std::string("dialog ") + name + " [" + title + "]");
        // A dialog with no entry and one whose answers are used up both return null, meaning no
        // scripted answer.
        auto it = h.dialogAnswers.find(name);
        if (it == h.dialogAnswers.end() || it->second.empty())
            return nullptr;
        // The answer is copied before it leaves the queue, since the returned pointer must outlive
        // pop_front. It holds until the next answered dialog overwrites the copy.
        h.dialogAnswer_ = it->second.front();
        it->second.pop_front();
        return h.dialogAnswer_.c_str();
    };
    av_.file_dialog = [](int kind, kh::Text title, const char *initial,
                         const char *filter) -> kh::Path {
        FakeHost &h = H();
        h.events.push_back("file-dialog " + std::to_string(kind) + "|" + String(title) + "|" +
                           (initial != nullptr ? initial : "") + "|" +
                           (filter != nullptr ? filter : ""));
        // An empty queue and the queued word "cancel" have the same result, a null path.
        std::string chosen = "cancel";
        if (!h.fileAnswers.empty()) {
            chosen = h.fileAnswers.front();
            h.fileAnswers.pop_front();
        }
        return chosen == "cancel" ? nullptr : h.Path(chosen);
    };
    monitor_.begin = [](void *) {
        // Logged before the possible raise, so a test sees the call even when it fails;
        // set_duration does the same.
        H().events.push_back("begin");
        RaiseIfAsked("begin");
    };
    monitor_.end = [](void *) { H().events.push_back("end"); };
    monitor_.set_duration = [](std::int32_t n, void *) {
        H().events.push_back("duration " + std::to_string(n));
        RaiseIfAsked("duration");
    };
    monitor_.set_value = [](std::int32_t n, void *) {
        H().events.push_back("value " + std::to_string(n));
    };
    monitor_.set_text = [](kh::Text t, void *) { H().events.push_back("text " + String(t)); };
    av_.app_progress_monitor = [](void **clientData) -> const kh::ProgressMonitor * {
        *clientData = nullptr;
        // The callbacks ignore their client data and go through H(), so the caller can be given
        // null for it.
        return &H().monitor_;
    };

    // ---- drawing on the page view
    av_.view_page_to_device = [](kh::PageView, kh::Matrix *m) { *m = H().pageToDevice; };
    av_.view_invert_polygon = [](kh::PageView, const double *xy, int n) {
        // n counts points, each an x and a y, so three points copy six numbers. The copy is needed
        // because the caller's array may be gone when the test looks.
        H().drawing.push_back({"invert", {}, std::vector<double>(xy, xy + 2 * n)});
    };
    av_.view_draw_polygon = [](kh::PageView, const double *xy, int n, const kh::Color *c) {
        H().drawing.push_back(
            {"polygon", c != nullptr ? *c : kh::Color{}, std::vector<double>(xy, xy + 2 * n)});
    };
    av_.view_scroll_to_rect = [](kh::PageView, const kh::DevRect *r, bool, bool, int margin) {
        // The rectangle and margin go into the text of the entry, leaving its colour and points
        // empty.
        H().drawing.push_back({"scroll " + std::to_string(r->left) + " " + std::to_string(r->top) +
                                   " " + std::to_string(r->right) + " " +
                                   std::to_string(r->bottom) + " " + std::to_string(margin),
                               {},
                               {}});
    };

    // ---- the clipboard
    mac_.clear_scrap = []() { H().events.push_back("clear"); };
    mac_.put_scrap_flavour = [](const char *flavour, const void *, std::size_t size) {
        // Only the flavour and byte count are kept, not the data.
        H().events.push_back(std::string("put ") + flavour + " " + std::to_string(size));
    };

    // ---- texts, paths, files and folders
    asx_.text_from_utf8 = [](const char *s) { return H().Text(s); };
    asx_.text_from_script = [](const char *s, int) { return H().Text(s); };
    asx_.text_utf8 = [](kh::Text t) { return HostCopy(String(t)); };
    asx_.text_unicode_copy = [](kh::Text t, int format, std::size_t *length) {
        return UnicodeCopy(String(t), format, length);
    };
    // Nothing to free here: the string belongs to objects_.
    asx_.text_destroy = [](kh::Text) {};
    asx_.path_from = [](kh::FileSys, const char *kind, const void *data,
                        kh::Path folder) -> kh::Path {
        FakeHost &h = H();
        // The kind decides what `data` is: for "Cstring" a plain character pointer, otherwise a
        // text handle joined to the folder with a colon, so "/tmp" and "a" give "/tmp:a".
        if (std::strcmp(kind, "Cstring") == 0) {
            const char *text = static_cast<const char *>(data);
            h.events.push_back(std::string("path Cstring ") + text);
            return h.Path(text);
        }
        h.events.push_back(std::string("path ") + kind + " " + String(folder) + " + " +
                           String(data));
        return h.Path(String(folder) + ":" + String(data));
    };
    asx_.path_display_text = [](kh::FileSys, kh::Path p) { return H().Text(String(p)); };
    asx_.path_posix = [](kh::FileSys, kh::Path p) { return HostCopy(String(p)); };
    asx_.path_release = [](kh::FileSys, kh::Path) {};
    asx_.file_open = [](kh::FileSys, kh::Path p, int mode) {
        // Mode 1 reads, mode 6 creates or empties the file, and the others open an existing file
        // for update. A failed open gives a null handle.
        FILE *f = std::fopen(String(p).c_str(), mode == 1 ? "rb" : mode == 6 ? "wb" : "r+b");
        return reinterpret_cast<kh::File>(f);
    };
    asx_.file_read = [](kh::File f, void *b, std::size_t n) {
        return static_cast<std::int64_t>(std::fread(b, 1, n, reinterpret_cast<FILE *>(f)));
    };
    asx_.file_write = [](kh::File f, const void *b, std::size_t n) {
        // Logs the size asked for, while the return value is what fwrite accepted.
        H().events.push_back("write " + std::to_string(n));
        return static_cast<std::int64_t>(std::fwrite(b, 1, n, reinterpret_cast<FILE *>(f)));
    };
    asx_.file_size = [](kh::File f) -> std::int64_t {
        struct stat st;
        // fstat works on the open descriptor, so the reading position does not move as it would
        // with a seek to the end.
        if (fstat(fileno(reinterpret_cast<FILE *>(f)), &st) != 0)
            return -1;
        return st.st_size;
    };
    asx_.file_close = [](kh::File f) { std::fclose(reinterpret_cast<FILE *>(f)); };
    // The name is fixed, so repeated calls give the same path for the same tempFolder.
    asx_.temp_path = [](kh::FileSys, kh::Path) { return H().Path(H().tempFolder + "/kiv7"); };
    asx_.special_folder = [](int category, int kind, bool create, kh::FileSys *fs) -> kh::Path {
        FakeHost &h = H();
        *fs = nullptr;
        h.events.push_back("special " + std::to_string(category) + " " + std::to_string(kind) +
                           (create ? " create" : ""));
        // Two pairs are known: category 1 with kind 8, and category 0 with kind 4. Other pairs, or
        // a folder the test left empty, give a null path.
        const std::string *folder = category == 1 && kind == 8   ? &h.pluginsFolder
                                    : category == 0 && kind == 4 ? &h.documentsFolder
                                                                 : nullptr;
        return folder != nullptr && !folder->empty() ? h.Path(*folder) : nullptr;
    };
}

} // namespace kivtest
