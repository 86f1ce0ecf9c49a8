// The dialog resources, English and German, loaded from memory. Each holds the four dialogs by
// name; their controls come with the dialogs themselves.
#include "xrc_resources.h"

namespace kivplugin {

const char kXrcEnglish[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="DLG_DIALOG_CONFIGURATION"><title>Configuration</title></object>
  <object class="wxDialog" name="DLG_DIALOG_FIND_BASIC"><title>Find</title></object>
  <object class="wxDialog" name="DLG_DIALOG_OPTIONS"><title>Options</title></object>
  <object class="wxDialog" name="DLG_DIALOG_PASSWORD"><title>Password</title></object>
</resource>
)";

const char kXrcGerman[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="DLG_DIALOG_CONFIGURATION"><title>Konfiguration</title></object>
  <object class="wxDialog" name="DLG_DIALOG_FIND_BASIC"><title>Suchen</title></object>
  <object class="wxDialog" name="DLG_DIALOG_OPTIONS"><title>Optionen</title></object>
  <object class="wxDialog" name="DLG_DIALOG_PASSWORD"><title>Kennwort</title></object>
</resource>
)";

// 16 x 16, two colours
const char *const kToolIconXpm[] = {
    "16 16 2 1",        "  c None",         ". c #1F4E8C",      "                ",
    " .............. ", " .            . ", " . .......... . ", " .            . ",
    " . ........   . ", " .            . ", " . .......... . ", " .            . ",
    " . ......     . ", " .            . ", " . .......... . ", " .            . ",
    " .............. ", "                ", "                ",
};

} // namespace kivplugin
