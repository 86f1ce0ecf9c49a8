// The dialog resources, English and German, loaded from memory. Each holds the four dialogs by
// name; their controls come with the dialogs themselves (the password dialog has its field and
// check box already).
#include "xrc_resources.h"

namespace kivplugin {

const char kXrcEnglish[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="DLG_DIALOG_CONFIGURATION"><title>Configuration</title></object>
  <object class="wxDialog" name="DLG_DIALOG_FIND_BASIC"><title>Find</title></object>
  <object class="wxDialog" name="DLG_DIALOG_OPTIONS"><title>Options</title></object>
  <object class="wxDialog" name="DLG_DIALOG_PASSWORD"><title>Password</title>
    <object class="wxBoxSizer"><orient>wxVERTICAL</orient>
      <object class="sizeritem"><object class="wxStaticText" name="IDC_STATIC"><label>Please enter the password:</label></object></object>
      <object class="sizeritem"><object class="wxTextCtrl" name="IDC_EDIT_PASSWORD"><style>wxTE_PASSWORD</style></object></object>
      <object class="sizeritem"><object class="wxCheckBox" name="IDC_CHECK_DO_NOT_SHOW_AGAIN"><label>Don&apos;t show this message again</label></object></object>
    </object>
  </object>
</resource>
)";

const char kXrcGerman[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="DLG_DIALOG_CONFIGURATION"><title>Konfiguration</title></object>
  <object class="wxDialog" name="DLG_DIALOG_FIND_BASIC"><title>Suchen</title></object>
  <object class="wxDialog" name="DLG_DIALOG_OPTIONS"><title>Optionen</title></object>
  <object class="wxDialog" name="DLG_DIALOG_PASSWORD"><title>Kennwort</title>
    <object class="wxBoxSizer"><orient>wxVERTICAL</orient>
      <object class="sizeritem"><object class="wxStaticText" name="IDC_STATIC"><label>Bitte Kennwort eingeben:</label></object></object>
      <object class="sizeritem"><object class="wxTextCtrl" name="IDC_EDIT_PASSWORD"><style>wxTE_PASSWORD</style></object></object>
      <object class="sizeritem"><object class="wxCheckBox" name="IDC_CHECK_DO_NOT_SHOW_AGAIN"><label>Diese Meldung nicht mehr anzeigen</label></object></object>
    </object>
  </object>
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
