// kivhost: a stand-in viewer that loads the plug-in and offers it the host tables. With
// --script it runs a command script and writes every observable act to an event log; with
// documents and no script it opens them in a window where a person uses the plug-in.
#include "dialog_texts.h"
#include "model.h"
#include "script.h"
#include "window.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <gtk/gtk.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kivhost;

// GTK asks for gtk_disable_setlocale() before gtk_init(), and kivhost calls it there. The
// plug-in's toolkit calls it again when it starts inside the running host, which GTK would
// answer with a warning: that call finds the setting in effect and is not passed on. Exported
// from kivhost (host/kivhost.dynlist), so the toolkit's call comes here.
extern "C" void gtk_disable_setlocale(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using Proc = void (*)();
    if (auto real = reinterpret_cast<Proc>(dlsym(RTLD_NEXT, "gtk_disable_setlocale")))
        real();
}

namespace
{

void remove_tree(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            std::string p = dir + "/" + n;
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p);
            else
                unlink(p.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

int usage()
{
    std::fprintf(stderr,
                 "usage: kivhost [--lang ENU|DEU|...] [--host-version MAJOR] [--plugins DIR]\n"
                 "               [--resources DIR] [--documents DIR] --script FILE|- [--log FILE]\n"
                 "       kivhost [the same options without --script] [FILE.pdf ...]   (a window)\n"
                 "test options:  [--no-menu Edit|Extensions] [--hide-table NAME]\n"
                 "               [--table-version NAME=VERSION] [--reuse-handles]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string script, logPath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                return {};
            return argv[++i];
        };
        if (a == "--lang") {
            H.lang = value().substr(0, 3);
        } else if (a == "--host-version") {
            long v;
            if (!to_int(value(), v) || v < 0 || v > 65535)
                return usage();
            H.major = static_cast<int>(v);
        } else if (a == "--plugins") {
            H.pluginsDir = value();
        } else if (a == "--resources") {
            H.resourcesDir = value();
        } else if (a == "--documents") {
            H.documentsDir = value();
        } else if (a == "--script") {
            script = value();
        } else if (a == "--log") {
            logPath = value();
        } else if (a == "--no-menu") {
            H.removedMenus.insert(value());
        } else if (a == "--reuse-handles") {
            H.reuseHandles = true;
        } else if (a == "--hide-table") {
            H.hiddenTables.insert(value());
        } else if (a == "--table-version") {
            std::string v = value();
            std::size_t eq = v.find('=');
            if (eq == std::string::npos)
                return usage();
            H.tableVersions[v.substr(0, eq)] =
                static_cast<std::uint32_t>(std::strtoul(v.c_str() + eq + 1, nullptr, 0));
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            return usage();
        }
    }
    bool window = script.empty();
    if (H.lang.empty() || (!window && !files.empty()))
        return usage();
    ScriptRun run;
    if (!window) {
        std::ifstream f;
        std::istream *in = &std::cin;
        if (script != "-") {
            f.open(script);
            if (!f) {
                std::fprintf(stderr, "kivhost: cannot read %s\n", script.c_str());
                return 2;
            }
            in = &f;
        }
        std::string line;
        while (std::getline(*in, line))
            run.lines.push_back(line);
    }
    FILE *log = nullptr;
    if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "w");
        if (log == nullptr) {
            std::fprintf(stderr, "kivhost: cannot write %s\n", logPath.c_str());
            return 2;
        }
        set_log(log);
    } else if (window) {
        // a person at the window does not read the event log
        log = std::fopen("/dev/null", "w");
        if (log != nullptr)
            set_log(log);
    }
    char tmpl[] = "/tmp/kivhost-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) { // mode 0700
        std::fprintf(stderr, "kivhost: no temporary folder\n");
        return 1;
    }
    H.tmpDir = tmpl;
    if (H.documentsDir.empty())
        H.documentsDir = H.tmpDir + "/Documents"; // private, and gone at exit

    if (H.resourcesDir.empty())
        H.resourcesDir = KIVHOST_RESOURCES;

    gtk_disable_setlocale();
    H.display = gtk_init_check(nullptr, nullptr);
    if (!H.display) {
        std::fprintf(stderr, "kivhost: no display; a plug-in's toolkit cannot start\n");
        logline("no-display");
        if (window) {
            remove_tree(H.tmpDir);
            return 1;
        }
    }
    gFront = window ? window_front() : script_front();
    fill_tables();
    build_host_menus();
    H.tools = {&gHandTool, &gSelectTool};
    H.active = &gHandTool;

    int status;
    if (window) {
        status = run_window(files);
    } else if (H.display) {
        LogWindowTexts();
        static ScriptRun *current = &run;
        static int result = 0;
        g_idle_add(
            [](gpointer) -> gboolean {
                result = run_script(*current);
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        gtk_main();
        status = result;
    } else {
        status = run_script(run);
    }
    H.docs.clear();
    H.closedDocs.clear();
    H.freeDocs.clear();
    remove_tree(H.tmpDir);
    if (log != nullptr) {
        set_log(stderr);
        std::fclose(log);
    }
    return status;
}
