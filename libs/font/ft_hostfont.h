// Host fonts: a PDF font without an embedded program takes its program from the fonts installed
// on this machine, found by family and style through fontconfig.
//
// Ownership: kiv_fnt_get_hostfont fills the caller's font record; what it allocates (image,
// hostdata, hostfamily) belongs to the record and goes with kiv_fnt_cleanup_font. It sets
// messages and never raises them; only running out of memory raises.
#ifndef KIV_FT_HOSTFONT_H
#define KIV_FT_HOSTFONT_H

#include "ft_font.h"
#include "pc_optparse.h"

#include <string>

// Style bits taken from a font name.
constexpr int FNT_STYLE_BOLD = 1;
constexpr int FNT_STYLE_ITALIC = 2;

// "Bold" 1, "Italic" 2, "BoldItalic" 3.
extern const pdc_keylist fnt_fontstyle_keylist[];

// Family and style a host-font name stands for when the name is not a family by itself: the
// name split at runs of "-", each part trimmed; style words (any case) are OR-ed into *style,
// every other part is appended to *family with one blank between parts. Returns the number of
// parts; with fewer than two, *family is the name as given and *style 0. Logs each style word.
int kiv_fnt_split_hostfont_name(pdc_core *core, const char *name, std::string *family, int *style);

// What the host knows about its fonts.
struct fnt_hostfont_face {
    std::string file; // the file that holds the face
    int id = 0;       // the host's reference of the face (its index in the file)
};

// Status codes of the fontconfig host, logged as the system error code.
constexpr int FNT_HOST_NOFAMILY = -1;  // no installed font has that family name
constexpr int FNT_HOST_NOSTYLE = -2;   // the family has no face in that style
constexpr int FNT_HOST_NOSERVICE = -3; // fontconfig could not be initialised

class fnt_hostfont_service
{
  public:
    virtual ~fnt_hostfont_service() = default;
    // 0 with *face filled when the host has the family in exactly that style (FNT_STYLE_* bits),
    // else a non-zero status. A family the host only substitutes is not had. Never raises.
    virtual int find(pdc_core *core, const std::string &family, int style,
                     fnt_hostfont_face *face) const = 0;
};

// The host as fontconfig sees it: a face whose family names (any of them, compared as fontconfig
// compares families: case and blanks ignored) include the family asked for, bold when its weight
// is demibold or more, italic when its slant is not roman; of several, the one nearest to regular
// or bold weight and normal width, TrueType and OpenType before Type 1.
const fnt_hostfont_service &kiv_fnt_fontconfig_hosts();

// Looks the font up by name among the host's fonts and copies it into the record: the whole
// TrueType or OpenType file as image (filetype "OTF" for CFF outlines, else "TTF"), a Type 1
// file as hostdata. 1 found; 0 an error with its message set (7002 not found when required,
// 7004 format not supported, 7006 the file could not be read); -1 not found (7002 set) when not
// required, or a TrueType image too short to be a font (no message).
int kiv_fnt_get_hostfont(fnt_font *font, const char *name, int required);
// The same with another host (tests).
int kiv_fnt_get_hostfont_ext(fnt_font *font, const char *name, int required,
                             const fnt_hostfont_service &host);

#endif
