// kivhost's script front end.
#ifndef KIVHOST_SCRIPT_H
#define KIVHOST_SCRIPT_H

#include "model.h"

#include <string>
#include <vector>

namespace kivhost
{

struct ScriptRun {
    std::vector<std::string> lines;
    int status = 0;
};

FrontEnd *script_front();
// Loads the plug-in before the first command that needs it, runs the lines, unloads it.
int run_script(ScriptRun &run);
bool to_int(const std::string &s, long &v);

} // namespace kivhost

#endif
