// The dialog resources, English and German, loaded from memory. One layout serves both
// languages: the dialogs are laid out by sizers, so that labels of either language keep their
// natural size, and each language fills in its own labels.
#include "xrc_resources.h"

#include <cstring>
#include <string_view>

namespace kivplugin
{

namespace
{

// $(KEY) stands for a label of the language.
constexpr const char kLayout[] = R"XRC(<?xml version="1.0" encoding="UTF-8"?>
<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">
  <object class="wxDialog" name="DLG_DIALOG_CONFIGURATION">
    <title>$(CONFIG_TITLE)</title>
    <pos>0,0</pos>
    <style>wxDEFAULT_DIALOG_STYLE</style>
    <object class="wxBoxSizer">
      <orient>wxVERTICAL</orient>
      <object class="sizeritem">
        <flag>wxEXPAND|wxALL</flag>
        <border>8</border>
        <object class="wxBoxSizer">
          <orient>wxHORIZONTAL</orient>
          <object class="sizeritem">
            <flag>wxEXPAND|wxRIGHT</flag>
            <border>12</border>
            <object class="wxBoxSizer">
              <orient>wxVERTICAL</orient>
              <object class="sizeritem">
                <flag>wxEXPAND|wxBOTTOM</flag>
                <border>8</border>
                <object class="wxStaticBoxSizer">
                  <orient>wxVERTICAL</orient>
                  <label>$(SOURCE)</label>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_SOURCE_DOC_XMP">
                      <label>$(SOURCE_XMP)</label>
                      <style>wxRB_GROUP</style>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_SOURCE_PAGE">
                      <label>$(SOURCE_PAGE)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_SOURCE_ALL_PAGES">
                      <label>$(SOURCE_ALL)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_SOURCE_RECTANGLE">
                      <label>$(SOURCE_AREA)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxLEFT|wxTOP|wxBOTTOM</flag>
                    <border>3</border>
                    <object class="wxBoxSizer">
                      <orient>wxHORIZONTAL</orient>
                      <object class="spacer"><size>20,0</size></object>
                      <object class="sizeritem">
                        <object class="wxCheckBox" name="IDC_CHECK_SOURCE_QUICKCOPY">
                          <label>$(QUICKCOPY)</label>
                        </object>
                      </object>
                    </object>
                  </object>
                </object>
              </object>
              <object class="sizeritem">
                <flag>wxEXPAND|wxBOTTOM</flag>
                <border>8</border>
                <object class="wxStaticBoxSizer">
                  <orient>wxVERTICAL</orient>
                  <label>$(ENGINES)</label>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxCheckBox" name="IDC_CHECK_ENGINE_TEXT">
                      <label>$(ENGINE_TEXT)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxCheckBox" name="IDC_CHECK_ENGINE_IMAGE">
                      <label>$(ENGINE_IMAGE)</label>
                    </object>
                  </object>
                </object>
              </object>
              <object class="sizeritem">
                <option>1</option>
                <flag>wxEXPAND</flag>
                <object class="wxStaticBoxSizer">
                  <orient>wxVERTICAL</orient>
                  <label>$(OUTPUT)</label>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_XML">
                      <label>KIVML</label>
                      <style>wxRB_GROUP</style>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_IMAGES">
                      <label>$(IMAGES)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_UNICODE">
                      <label>$(UNICODE)</label>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxLEFT|wxTOP|wxBOTTOM</flag>
                    <border>3</border>
                    <object class="wxBoxSizer">
                      <orient>wxHORIZONTAL</orient>
                      <object class="spacer"><size>20,0</size></object>
                      <object class="sizeritem">
                        <object class="wxCheckBox" name="IDC_CHECK_APPEND">
                          <label>$(APPEND)</label>
                        </object>
                      </object>
                    </object>
                  </object>
                </object>
              </object>
            </object>
          </object>
          <object class="sizeritem">
            <option>1</option>
            <flag>wxEXPAND</flag>
            <object class="wxBoxSizer">
              <orient>wxVERTICAL</orient>
              <object class="sizeritem">
                <flag>wxEXPAND|wxBOTTOM</flag>
                <border>8</border>
                <object class="wxStaticBoxSizer">
                  <orient>wxVERTICAL</orient>
                  <label>$(CONFIGURATION)</label>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxFlexGridSizer">
                      <cols>2</cols>
                      <vgap>6</vgap>
                      <hgap>8</hgap>
                      <growablecols>1</growablecols>
                      <object class="sizeritem">
                        <flag>wxALIGN_CENTER_VERTICAL</flag>
                        <object class="wxStaticText" name="IDC_STATIC_DOCSTYLE">
                          <label>$(DOCSTYLE)</label>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <flag>wxEXPAND</flag>
                        <object class="wxChoice" name="IDC_COMBO_DOCSTYLE">
                          <size>160,-1</size>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <flag>wxALIGN_CENTER_VERTICAL</flag>
                        <object class="wxStaticText" name="IDC_STATIC_GRANULARITY">
                          <label>$(GRANULARITY)</label>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <flag>wxEXPAND</flag>
                        <object class="wxChoice" name="IDC_COMBO_GRANULARITY">
                          <size>160,-1</size>
                        </object>
                      </object>
                    </object>
                  </object>
                  <object class="spacer"><size>0,16</size></object>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxBoxSizer">
                      <orient>wxHORIZONTAL</orient>
                      <object class="sizeritem">
                        <option>1</option>
                        <flag>wxALIGN_CENTER_VERTICAL|wxRIGHT</flag>
                        <border>8</border>
                        <object class="wxStaticText" name="IDC_STATIC">
                          <label>$(CONFIG_FILE)</label>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <flag>wxRIGHT</flag>
                        <border>6</border>
                        <object class="wxButton" name="IDC_BUTTON_CONFIG_FILE">
                          <label>$(LOAD)</label>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <object class="wxButton" name="IDC_BUTTON_CONFIG_SAVE">
                          <label>$(SAVE)</label>
                        </object>
                      </object>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxTextCtrl" name="IDC_EDIT_CONFIG_FILE">
                      <size>330,-1</size>
                      <style>wxTE_READONLY</style>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxALIGN_CENTER_HORIZONTAL|wxALL</flag>
                    <border>6</border>
                    <object class="wxButton" name="IDC_BUTTON_KIV_OPTIONS">
                      <label>$(ADVANCED)</label>
                    </object>
                  </object>
                </object>
              </object>
              <object class="sizeritem">
                <option>1</option>
                <flag>wxEXPAND</flag>
                <object class="wxStaticBoxSizer">
                  <orient>wxVERTICAL</orient>
                  <label>$(DESTINATION)</label>
                  <object class="sizeritem">
                    <flag>wxALL</flag>
                    <border>3</border>
                    <object class="wxRadioButton" name="IDC_RADIO_CLIPBOARD">
                      <label>$(CLIPBOARD)</label>
                      <style>wxRB_GROUP</style>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxBoxSizer">
                      <orient>wxHORIZONTAL</orient>
                      <object class="sizeritem">
                        <option>1</option>
                        <flag>wxALIGN_CENTER_VERTICAL|wxRIGHT</flag>
                        <border>8</border>
                        <object class="wxRadioButton" name="IDC_RADIO_EXT_FILE">
                          <label>$(DIRECTORY)</label>
                        </object>
                      </object>
                      <object class="sizeritem">
                        <object class="wxButton" name="IDC_BUTTON_BROWSE_EXT_FILE">
                          <label>$(BROWSE)</label>
                        </object>
                      </object>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxTextCtrl" name="IDC_EDIT_EXT_FILE">
                      <size>330,-1</size>
                    </object>
                  </object>
                  <object class="sizeritem">
                    <flag>wxEXPAND|wxALL</flag>
                    <border>3</border>
                    <object class="wxStaticText" name="IDC_STATIC_EXT_FILE">
                      <label></label>
                      <size>330,-1</size>
                      <style>wxST_NO_AUTORESIZE|wxST_ELLIPSIZE_MIDDLE</style>
                    </object>
                  </object>
                </object>
              </object>
            </object>
          </object>
        </object>
      </object>
      <object class="sizeritem">
        <flag>wxALIGN_CENTER_HORIZONTAL|wxLEFT|wxRIGHT|wxBOTTOM</flag>
        <border>8</border>
        <object class="wxBoxSizer">
          <orient>wxHORIZONTAL</orient>
          <object class="sizeritem">
            <flag>wxRIGHT</flag>
            <border>30</border>
            <object class="wxButton" name="wxID_OK">
              <label>OK</label>
              <size>90,-1</size>
            </object>
          </object>
          <object class="sizeritem">
            <object class="wxButton" name="wxID_CANCEL">
              <label>$(CANCEL)</label>
              <size>90,-1</size>
            </object>
          </object>
        </object>
      </object>
    </object>
  </object>

  <object class="wxDialog" name="DLG_DIALOG_FIND_BASIC">
    <title>$(FIND_TITLE)</title>
    <pos>0,0</pos>
    <style>wxDEFAULT_DIALOG_STYLE</style>
    <object class="wxBoxSizer">
      <orient>wxHORIZONTAL</orient>
      <object class="sizeritem">
        <option>1</option>
        <flag>wxEXPAND|wxALL</flag>
        <border>8</border>
        <object class="wxBoxSizer">
          <orient>wxVERTICAL</orient>
          <object class="sizeritem">
            <flag>wxEXPAND|wxBOTTOM</flag>
            <border>10</border>
            <object class="wxBoxSizer">
              <orient>wxHORIZONTAL</orient>
              <object class="sizeritem">
                <flag>wxALIGN_CENTER_VERTICAL|wxRIGHT</flag>
                <border>8</border>
                <object class="wxStaticText" name="IDC_STATIC">
                  <label>$(FIND_LABEL)</label>
                </object>
              </object>
              <object class="sizeritem">
                <option>1</option>
                <flag>wxALIGN_CENTER_VERTICAL</flag>
                <object class="wxTextCtrl" name="IDC_EDIT_FIND">
                  <style>wxTE_PROCESS_ENTER</style>
                  <size>184,-1</size>
                </object>
              </object>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxTOP|wxBOTTOM</flag>
            <border>2</border>
            <object class="wxCheckBox" name="IDC_CHECK_MATCH_WHOLE_WORD">
              <label>$(WHOLE_WORD)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxTOP|wxBOTTOM</flag>
            <border>2</border>
            <object class="wxCheckBox" name="IDC_CHECK_MATCH_CASE">
              <label>$(MATCH_CASE)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxTOP|wxBOTTOM</flag>
            <border>2</border>
            <object class="wxCheckBox" name="IDC_CHECK_FIND_BACKWARDS">
              <label>$(BACKWARDS)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxTOP|wxBOTTOM</flag>
            <border>2</border>
            <object class="wxCheckBox" name="IDC_CHECK_START_FROM_PAGE">
              <label>$(RESTART)</label>
            </object>
          </object>
        </object>
      </object>
      <object class="sizeritem">
        <flag>wxTOP|wxRIGHT|wxBOTTOM</flag>
        <border>8</border>
        <object class="wxBoxSizer">
          <orient>wxVERTICAL</orient>
          <object class="sizeritem">
            <flag>wxEXPAND|wxBOTTOM</flag>
            <border>5</border>
            <object class="wxButton" name="IDC_BUTTON_FIND">
              <label>$(FIND_BUTTON)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxEXPAND|wxBOTTOM</flag>
            <border>5</border>
            <object class="wxButton" name="IDC_BUTTON_HIGHLIGHT_ALL">
              <label>$(HIGHLIGHT_ALL)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxEXPAND</flag>
            <object class="wxButton" name="IDC_BUTTON_CANCEL">
              <label>$(CANCEL)</label>
            </object>
          </object>
        </object>
      </object>
    </object>
  </object>

  <object class="wxDialog" name="DLG_DIALOG_OPTIONS">
    <title>$(OPTIONS_TITLE)</title>
    <pos>0,0</pos>
    <style>wxDEFAULT_DIALOG_STYLE</style>
    <object class="wxBoxSizer">
      <orient>wxVERTICAL</orient>
      <object class="sizeritem">
        <option>1</option>
        <flag>wxEXPAND|wxALL</flag>
        <border>10</border>
        <object class="wxNotebook" name="option_pages">
$(OPTION_PAGES)        </object>
      </object>
      <object class="sizeritem">
        <flag>wxLEFT|wxRIGHT</flag>
        <border>12</border>
        <object class="wxCheckBox" name="IDC_CHECK_SET_DEFAULT">
          <label>$(SET_DEFAULT)</label>
        </object>
      </object>
      <object class="sizeritem">
        <flag>wxALIGN_CENTER_HORIZONTAL|wxALL</flag>
        <border>12</border>
        <object class="wxBoxSizer">
          <orient>wxHORIZONTAL</orient>
          <object class="sizeritem">
            <flag>wxRIGHT</flag>
            <border>20</border>
            <object class="wxButton" name="wxID_OK">
              <label>OK</label>
              <size>90,-1</size>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxRIGHT</flag>
            <border>20</border>
            <object class="wxButton" name="wxID_CANCEL">
              <label>$(CANCEL)</label>
              <size>90,-1</size>
            </object>
          </object>
          <object class="sizeritem">
            <object class="wxButton" name="IDC_BUTTON_DEFAULT_OPTIONS">
              <label>$(RESET)</label>
              <size>90,-1</size>
            </object>
          </object>
        </object>
      </object>
    </object>
  </object>

  <object class="wxDialog" name="DLG_DIALOG_PASSWORD">
    <title>$(PASSWORD_TITLE)</title>
    <pos>0,0</pos>
    <style>wxDEFAULT_DIALOG_STYLE</style>
    <object class="wxBoxSizer">
      <orient>wxHORIZONTAL</orient>
      <object class="sizeritem">
        <option>1</option>
        <flag>wxEXPAND|wxALL</flag>
        <border>10</border>
        <object class="wxBoxSizer">
          <orient>wxVERTICAL</orient>
          <object class="sizeritem">
            <flag>wxBOTTOM</flag>
            <border>10</border>
            <object class="wxStaticText" name="IDC_STATIC">
              <label>$(PASSWORD_NEEDED)</label>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxEXPAND|wxBOTTOM</flag>
            <border>14</border>
            <object class="wxBoxSizer">
              <orient>wxHORIZONTAL</orient>
              <object class="sizeritem">
                <flag>wxALIGN_CENTER_VERTICAL|wxRIGHT</flag>
                <border>8</border>
                <object class="wxStaticText" name="IDC_STATIC">
                  <label>$(PASSWORD_ENTER)</label>
                </object>
              </object>
              <object class="sizeritem">
                <option>1</option>
                <flag>wxALIGN_CENTER_VERTICAL</flag>
                <object class="wxTextCtrl" name="IDC_EDIT_PASSWORD">
                  <size>220,-1</size>
                  <style>wxTE_PASSWORD</style>
                </object>
              </object>
            </object>
          </object>
          <object class="sizeritem">
            <object class="wxCheckBox" name="IDC_CHECK_DO_NOT_SHOW_AGAIN">
              <label>$(DONT_SHOW)</label>
              <checked>0</checked>
            </object>
          </object>
        </object>
      </object>
      <object class="sizeritem">
        <flag>wxTOP|wxRIGHT|wxBOTTOM</flag>
        <border>10</border>
        <object class="wxBoxSizer">
          <orient>wxVERTICAL</orient>
          <object class="sizeritem">
            <flag>wxEXPAND|wxBOTTOM</flag>
            <border>6</border>
            <object class="wxButton" name="wxID_OK">
              <label>OK</label>
              <size>90,-1</size>
            </object>
          </object>
          <object class="sizeritem">
            <flag>wxEXPAND</flag>
            <object class="wxButton" name="wxID_CANCEL">
              <label>$(CANCEL)</label>
              <size>90,-1</size>
            </object>
          </object>
        </object>
      </object>
    </object>
  </object>
</resource>
)XRC";

// One page of the engine-options notebook: a panel named by its number with a label and a
// multi-line field.
constexpr const char kOptionPage[] = R"XRC(          <object class="notebookpage">
            <label>$(PAGE_LABEL)</label>
            <object class="wxPanel" name="$(PAGE_NUMBER)">
              <object class="wxBoxSizer">
                <orient>wxVERTICAL</orient>
                <object class="sizeritem">
                  <flag>wxALL</flag>
                  <border>6</border>
                  <object class="wxStaticText" name="IDC_STATIC">
                    <label>$(PAGE_LABEL)</label>
                  </object>
                </object>
                <object class="sizeritem">
                  <option>1</option>
                  <flag>wxEXPAND|wxLEFT|wxRIGHT|wxBOTTOM</flag>
                  <border>6</border>
                  <object class="wxTextCtrl" name="$(PAGE_FIELD)">
                    <size>720,175</size>
                    <style>wxTE_MULTILINE</style>
                  </object>
                </object>
              </object>
            </object>
          </object>
)XRC";

// One row of the label table: the key as written between "$(" and ")" in the layout, then its text
// in each language. There is no fallback from one language to the other, so a row needs both texts
// even where they are the same, as with "Quick Copy". Text that never changes, such as "OK" or
// "KIVML", stands directly in the layout and needs no row.
struct Label {
    // The rows are filled by position and the members share one type, so changing this order would
    // swap the languages or the keys without a compile error. The pointers refer to string
    // literals, which live as long as the program. The layout declares itself as UTF-8, so the
    // umlauts in the texts must reach the program as UTF-8 bytes.
    const char *key, *english, *german;
};

// Labels are XML text: "&" and "<" written as entities.
constexpr Label kLabels[] = {
    {"CONFIG_TITLE", "KIV Configuration", "KIV-Konfiguration"},
    {"SOURCE", "Source", "Quelle"},
    {"SOURCE_XMP", "XMP document metadata", "XMP-Metadaten für Dokument"},
    {"SOURCE_PAGE", "Contents of current page", "Inhalt der aktuellen Seite"},
    {"SOURCE_ALL", "Contents of all pages", "Inhalt aller Seiten"},
    {"SOURCE_AREA", "Contents of rectangle", "Inhalt des Rechtecks"},
    {"QUICKCOPY", "Quick Copy", "Quick Copy"},
    {"ENGINES", "Engines", "Engines"},
    {"ENGINE_TEXT", "Enable text engine", "Text-Engine aktivieren"},
    {"ENGINE_IMAGE", "Enable image engine", "Image-Engine aktivieren"},
    {"OUTPUT", "Output", "Ausgabe"},
    {"IMAGES", "Image files", "Bilder"},
    {"UNICODE", "Plain Unicode text", "Unicode-Text"},
    {"APPEND", "Append to output", "An Ausgabe anhängen"},
    {"CONFIGURATION", "Configuration", "Konfiguration"},
    {"DOCSTYLE", "Document style:", "Dokumentart:"},
    {"GRANULARITY", "Granularity/Page mode:", "Granularität/Seitenmodus:"},
    {"CONFIG_FILE", "Configuration file:", "Konfigurationsdatei:"},
    {"LOAD", "Load...", "Laden..."},
    {"SAVE", "Save...", "Speichern..."},
    {"ADVANCED", "Advanced KIV Options...", "Erweiterte KIV-Optionen..."},
    {"DESTINATION", "Destination", "Ziel"},
    {"CLIPBOARD", "Clipboard (not for images)", "Zwischenablage (nicht für Bilder)"},
    {"DIRECTORY", "Directory:", "Verzeichnis:"},
    {"BROWSE", "Browse...", "Auswählen..."},
    {"CANCEL", "Cancel", "Abbrechen"},
    {"FIND_TITLE", "KIV Find", "KIV Suchen"},
    {"FIND_LABEL", "Find:", "Suchen:"},
    {"WHOLE_WORD", "Match whole word", "Ganzes Wort"},
    {"MATCH_CASE", "Match case", "Groß-/Kleinschreibung"},
    {"BACKWARDS", "Find backwards", "Rückwärts"},
    {"RESTART", "Restart on current page", "Auf aktueller Seite neu starten"},
    {"FIND_BUTTON", "Find", "Suchen"},
    {"HIGHLIGHT_ALL", "Highlight all", "Alle hervorheben"},
    {"OPTIONS_TITLE", "Advanced KIV Options", "Erweiterte KIV-Optionen"},
    {"SET_DEFAULT", "Set as default", "Als Standard einstellen"},
    {"RESET", "Reset", "Rücksetzen"},
    {"PASSWORD_TITLE", "Password", "Kennwort"},
    {"PASSWORD_NEEDED", "KIV requires a password for encrypted documents.",
     "KIV benötigt ein Kennwort für verschlüsselte Dokumente."},
    {"PASSWORD_ENTER", "Please enter the password:", "Bitte Kennwort eingeben:"},
    {"DONT_SHOW", "Don't show this message again", "Diese Meldung nicht wieder anzeigen"},
};

// What sets one page of the notebook apart from the others: the name of its panel, the name of its
// text field, and its label in each language. The rest of the page comes from kOptionPage, which
// is filled once for each row.
struct OptionPage {
    // The number is kept as text because it goes straight into the XML as the panel's name. The
    // number and the field name are the same in both languages, so controls can be found by name
    // whichever document is loaded. As in Label, the order of the members fixes the meaning of
    // each column.
    const char *number, *field, *english, *german;
};
// The order of the rows is the order of the pages in the notebook. The size is written out: a
// fifth row needs a larger number here, while a number larger than the rows given would leave null
// pointers that document() would turn into strings, which is not allowed. The field names must
// stay distinct, since each one names a separate text control.
constexpr OptionPage kOptionPages[4] = {
    {"1", "IDC_EDIT_GEN_OPTIONS", "General options", "Allgemeine Optionen"},
    {"2", "IDC_EDIT_DOC_OPTIONS", "Document options", "Dokument-Optionen"},
    {"3", "IDC_EDIT_PAGE_OPTIONS", "Page options", "Seiten-Optionen"},
    {"4", "IDC_EDIT_IMAGE_OPTIONS", "Image generation options", "Optionen für Bilder"},
};

// Replaces every $(KEY) of `text` by what `value` gives for KEY.
template <class Lookup> std::string fill(std::string_view text, Lookup value)
{
    // The text is walked once from left to right, copying the plain stretches and putting the
    // looked-up value in place of each placeholder. What a lookup returns goes to the output and
    // is not searched again, so a "$(" inside a value would stay as it is.
    std::string out;
    // The extra 1024 bytes are a hint to save reallocations, not a limit. Labels are mostly about
    // as long as their placeholders, but the option pages put into the layout are longer than
    // this, and the string then simply grows.
    out.reserve(text.size() + 1024);
    // Start of the part of the text not yet copied. Everything before it is already in the output,
    // either as it was or replaced.
    std::size_t p = 0;
    // An empty text skips the loop and gives an empty string. A text that ends with a placeholder
    // leaves here too, because the position is then exactly the size.
    while (p < text.size()) {
        // The search starts at p, behind the last placeholder, so none is found twice. A "$"
        // without a bracket after it is ordinary text and is copied with the rest.
        std::size_t at = text.find("$(", p);
        // No placeholder is left. This has to be settled before the position is used below,
        // because npos is no valid offset for the arithmetic there.
        if (at == std::string_view::npos) {
            // The tail behind the last placeholder, or the whole text if it had none. For the
            // layout this is the run of closing tags after the last label.
            out.append(text.substr(p));
            break;
        }
        // The key ends at the first closing bracket, so a key cannot contain one. The templates
        // have to close each "$(" they open, since the result is used below without a test for
        // npos. A value may hold brackets freely, as "Clipboard (not for images)" does, because
        // values do not pass through this search.
        std::size_t end = text.find(')', at);
        // The plain text between the previous placeholder and this one. It is empty when two
        // placeholders touch or when the text begins with one.
        out.append(text.substr(p, at - p));
        // The key is what lies between the brackets: 2 skips "$(", and the length leaves out those
        // two characters. In "<label>$(SAVE)</label>" at is 7 and end is 13, so the key is the 4
        // characters from position 9, "SAVE". The key is a view into the text, so the lookup gets
        // no copy and has to make its own if it wants to return it.
        out.append(value(text.substr(at + 2, end - at - 2)));
        // Goes on behind the closing bracket, which is dropped together with the "$(". In the
        // example above p becomes 14, and the next stretch to copy starts with "</label>".
        p = end + 1;
    }
    // The result owns its characters and keeps no reference to the template or to the strings the
    // lookup returned.
    return out;
}

// Builds the whole resource document for one language in two passes: first the notebook pages from
// kOptionPage, then the layout with the labels and those finished pages put in. Both languages go
// through the same templates, so their dialogs and controls have the same names and the same
// structure, and differ in the visible texts alone.
std::string document(bool german)
{
    // The pages have to be complete before the layout is filled, because fill() does not look for
    // placeholders in the values it inserts. Put in raw, their "$(PAGE_LABEL)" would reach the
    // reader of the resource unchanged.
    std::string pages;
    // The filled pages are joined without a separator. Each one begins with its own indentation
    // and ends with a line break, which is why "$(OPTION_PAGES)" stands at the left edge of the
    // layout and the closing tag of the notebook follows it on the same line. The lookup holds
    // references to the loop's page and to the language, which is enough because fill() calls it
    // before it returns.
    for (const OptionPage &page : kOptionPages)
        pages += fill(kOptionPage, [&](std::string_view key) -> std::string {
            // A string_view compared with a literal compares the characters, so the key must match
            // exactly, including upper and lower case.
            if (key == "PAGE_NUMBER")
                return page.number;
            // The name given to the page's multi-line text control, for example
            // "IDC_EDIT_DOC_OPTIONS" on page 2. Code that reads or fills the field by name depends
            // on this text, so a change in the table has to be made there too.
            if (key == "PAGE_FIELD")
                return page.field;
            // Any other key gets the page's label, so a new placeholder in kOptionPage needs its
            // own test above this line. "$(PAGE_LABEL)" occurs twice in the template, as the title
            // of the tab and as the text above the field: page 4 in German shows "Optionen für
            // Bilder" in both places.
            return german ? page.german : page.english;
        });
    // The return type has to be written out: the branches return a std::string or a plain
    // character pointer, and the compiler could not deduce one common type from them.
    return fill(kLayout, [&](std::string_view key) -> std::string {
        // This key stands for XML elements and not for a label, so it is answered before the table
        // is searched. A row with the same key in kLabels would have no effect.
        if (key == "OPTION_PAGES")
            return pages;
        // A plain search from the top: if a key were listed twice, the first row would win. It
        // runs once for each placeholder, which costs little because each finished document is
        // kept by the functions below. With german set, "LOAD" gives "Laden...", otherwise
        // "Load...".
        for (const Label &l : kLabels)
            if (key == l.key)
                return german ? l.german : l.english;
        // The key comes back without its "$(" and ")", so the document stays well formed and the
        // dialog can still be laid out: "$(HELP)" with no row in the table would read "HELP". The
        // copy is needed because the key is just a view into the layout.
        return std::string(key); // a missing label shows as its key
    });
}

} // namespace

// The English document, built at the first call and the same string from then on. The caller gets
// a reference and owns nothing; it stays valid until the program's static objects are destroyed at
// exit.
const std::string &XrcEnglish()
{
    // A static local is initialised once, even when several threads make the first call together:
    // the others wait until the text is complete. If building it throws, for instance for lack of
    // memory, it counts as not initialised and the next call tries again.
    static const std::string text = document(false);
    // Returning the reference saves a copy of several kilobytes at each call. The string is const,
    // so a pointer to its characters stays good as well.
    return text;
}

// The German counterpart, with the same lifetime and the same dialog and control names as
// XrcEnglish(). Code that looks up a control by name therefore does not have to know which of the
// two was loaded.
const std::string &XrcGerman()
{
    // Kept apart from the English text, so a language that is never asked for is never built. Both
    // can exist side by side, and neither call changes what the other returned.
    static const std::string text = document(true);
    return text;
}

// 16 x 16, two colours
const char *const kToolIconXpm[] = {
    "16 16 2 1",        "  c None",         ". c #1F4E8C",      "                ",
    " .............. ", " .            . ", " . .......... . ", " .            . ",
    " . ........   . ", " .            . ", " . .......... . ", " .            . ",
    " . ......     . ", " .            . ", " . .......... . ", " .            . ",
    " .............. ", "                ", "                ",
};

} // namespace kivplugin
