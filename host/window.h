// kivhost's window front end: the host model shown in a GTK 3 window.
#ifndef KIVHOST_WINDOW_H
#define KIVHOST_WINDOW_H

#include "model.h"

#include <string>
#include <vector>

namespace kivhost
{

FrontEnd *window_front();
// Loads the plug-in, opens the documents, runs until the window closes, unloads the plug-in.
int run_window(const std::vector<std::string> &files);

} // namespace kivhost

#endif
