// A recording host for the plug-in's unit tests. It offers the fifteen tables the plug-in imports,
// their functions answering from fields a test sets (the front document and its pages, the
// folders, the answers to alerts, dialogs and file dialogs, the table versions), and records the
// calls that reach the user, the files or the page view. One exists at a time: made, it takes
// gHost's place; gone, it puts back the tables that were there.
//
// Functions a host may lack (alert_titled, save_dialog, the view's colours) are left out, so the
// tests see the plug-in's way without them; any other function none of the tests needs is left
// out too, and a test that reaches one crashes on it.
#ifndef KIVPLUGIN_TESTS_FAKE_HOST_H
#define KIVPLUGIN_TESTS_FAKE_HOST_H

#include "host.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kivtest
{

// An area inverted, an outline drawn or a scroll on the page view.
struct DrawCall {
    std::string op;             // "invert", "polygon", or "scroll LEFT TOP RIGHT BOTTOM MARGIN"
    kh::Color color{};          // of a polygon
    std::vector<double> points; // x y pairs in device space (not for a scroll)
};

class FakeHost
{
  public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    // ---- the answers ---------------------------------------------------------------------------
    // The one document: in front while its path is not empty, with pageCount pages of 612 x 792
    // points; its view shows currentPage (0-based).
    std::string documentPath;
    int pageCount = 0;
    int currentPage = 0;
    std::string language = "ENU";
    std::string pluginsFolder;   // the application's plug-ins folder; empty: there is none
    std::string documentsFolder; // the user's documents folder; empty: there is none
    std::string tempFolder = "/tmp";
    std::deque<int> alertAnswers; // the buttons chosen, in turn; the first when none is left
    // How the user fills each modal dialog in, by resource name, in turn; a dialog without an
    // answer left runs as the test drives it.
    std::map<std::string, std::deque<std::string>> dialogAnswers;
    std::deque<std::string>
        fileAnswers; // paths chosen in file dialogs; "cancel" or none: cancelled
    kh::Matrix pageToDevice{1, 0, 0, -1, 0, 792};
    // get_table: the version of each table the host has (at first all fifteen at the version
    // the plug-in wants; an erased one is missing), and the tables whose version the support
    // table does not report (it answers 0).
    std::map<std::string, std::uint32_t> tableVersions;
    std::set<std::string> unreportedTables;
    // The progress monitor's calls that raise a host error once recorded, by their event's
    // name ("begin", "duration").
    std::set<std::string> raising;

    // ---- what was recorded ---------------------------------------------------------------------
    // One line per call, in order:
    //   alert ICON [MESSAGE] BUTTON1/BUTTON2/BUTTON3  (a missing button: <null>)
    //   dialog NAME [TITLE]             file-dialog KIND|TITLE|INITIAL|FILTER
    //   page N (the view goes to page N, 1-based)
    //   path Cstring TEXT               path KIND FOLDER + TEXT
    //   special CATEGORY KIND[ create]  write BYTES
    //   begin, end, duration N, value N, text TEXT (the progress monitor)
    //   clear, put FLAVOUR BYTES (the clipboard)
    std::vector<std::string> events;
    std::vector<std::string> alerts; // the alerts' messages, in order
    std::vector<DrawCall> drawing;

    // What follows "NAME " in each event of that name, in order.
    std::vector<std::string> Calls(const std::string &name) const;

    // A text or a path of the host; it lives as long as the host.
    kh::Text Text(const std::string &utf8);
    kh::Path Path(const std::string &posix);
    // The string of a text or a path; empty for none.
    static std::string String(const void *object);

    const kh::CoreTable &Core() const { return core_; }

    // The handles of the one document, its view and its pages.
    static kh::AVDoc Document();
    static kh::PDDoc PDDocument();
    static kh::PageView View();
    static kh::PDPage Page(int index);
    static int PageIndex(kh::PDPage page);

    // The host that exists now; the test program ends when there is none.
    static FakeHost &Current();

  private:
    void Install();

    kivplugin::HostTables saved_;
    std::deque<std::unique_ptr<std::string>> objects_; // texts and paths
    std::string dialogAnswer_;                         // the last one given, for its lifetime
    kh::CoreTable core_{};
    kh::CosTable cos_{};
    kh::PDModelTable pdmodel_{};
    kh::PDFEditWriteTable editWrite_{};
    kh::PDFEditReadTable editRead_{};
    kh::PDSysFontTable sysfont_{};
    kh::PagePDEContentTable pdeContent_{};
    kh::AcroViewTable av_{};
    kh::PDSWriteTable pdsWrite_{};
    kh::PDSReadTable pdsRead_{};
    kh::MacintoshTable mac_{};
    kh::ASExtraTable asx_{};
    kh::PDMetadataTable metadata_{};
    kh::AcroColorTable color_{};
    kh::SupportTable support_{};
    kh::ProgressMonitor monitor_{};
};

} // namespace kivtest

#endif
