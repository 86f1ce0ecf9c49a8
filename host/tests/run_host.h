// One kivhost run for the tests: the script goes into a scratch folder, kivhost runs it with the
// plug-ins folder, the arguments, the environment and the working folder the test asks for, and
// its exit status, event log, standard output and standard error come back. A run that does not
// end is killed by a hang guard (an order of magnitude above any run) and fails its test.
#pragma once

#include "host_test_support.h"

#include <string>
#include <utility>
#include <vector>

namespace kivtest
{

// One clipboard flavour as kivhost prints it on standard output.
struct Clip {
    std::string flavour;
    long bytes = -1;
    std::string text; // its lines joined by line feeds
    int lines = 0;
};

// Every "--- clipboard FLAVOUR BYTES" ... "--- end" block of kivhost's standard output, in order.
std::vector<Clip> clipboard_blocks(const std::string &stdoutText);

struct HostRunOptions {
    std::string plugins = KIV_PLUGIN_DIR;                   // the plug-ins folder
    std::string lang{};                                     // --lang, when not empty
    std::vector<std::string> args{};                        // more arguments
    std::vector<std::pair<std::string, std::string>> env{}; // variables set for the run
    std::vector<std::string> unsetEnv{};                    // variables taken away
    std::string workDir{};                                  // the working folder; empty: the test's
};

struct HostRun {
    int status = -1;   // exit status; -1 when kivhost did not exit (a signal, the hang guard)
    bool hung = false; // the hang guard ended it
    std::vector<std::string> log; // the event log's lines
    std::string out, err;         // standard output and error
    std::vector<Clip> clips;      // the clipboard blocks of the output

    bool has(const std::string &line) const;
    bool has_prefix(const std::string &prefix) const { return count_prefix(prefix) > 0; }
    int count_prefix(const std::string &prefix) const;
    // The log lines starting with prefix, in order.
    std::vector<std::string> with_prefix(const std::string &prefix) const;
    // The index of the first log line starting with prefix at or after `from`; -1 when none.
    int index_of(const std::string &prefix, int from = 0) const;
    // The first clipboard block of that flavour, each line with its line feed; empty when none.
    std::string clipboard(const std::string &flavour) const;
    // The event log as one text, each line with its line feed.
    std::string log_text() const;
    // Everything the run gave, for a failure message: the log, standard error and output.
    std::string all() const;
};

// Runs the script; a run that does not end with status 0 copies its standard error to the test's.
HostRun run_host(const std::string &script, const HostRunOptions &options = {});

} // namespace kivtest
