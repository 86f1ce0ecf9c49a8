// Glyph-name and Unicode tables and the algorithms over them: the resolver of glyph names,
// ligature expansion, approximations, character references and Unicode values given as text.
#include "pc_chartabs.h"

#include "pc_encoding.h"
#include "pc_logging.h"
#include "pc_utf16.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// ---- tables that are part of the engine's definition --------------------------------------------

extern const pdc_code_map tab_cus_and_ligature[] = {
    {0x00DF, 0x0073}, {0x00DF, 0x0073}, {0x0132, 0x0049}, {0x0132, 0x004A}, {0x0133, 0x0069},
    {0x0133, 0x006A}, {0x203C, 0x0021}, {0x203C, 0x0021}, {0x2047, 0x003F}, {0x2047, 0x003F},
    {0x2048, 0x003F}, {0x2048, 0x0021}, {0x2049, 0x0021}, {0x2049, 0x003F}, {0xF634, 0x0020},
    {0xF634, 0x0326}, {0xF635, 0x0020}, {0xF635, 0x0326}, {0xF636, 0x03D6}, {0xF637, 0x0068},
    {0xF638, 0x0030}, {0xF639, 0x0030}, {0xF63A, 0x0032}, {0xF63B, 0x0033}, {0xF63C, 0x0034},
    {0xF63D, 0x0035}, {0xF63E, 0x0036}, {0xF63F, 0x0037}, {0xF640, 0x0038}, {0xF641, 0x0039},
    {0xF642, 0x0025}, {0xF643, 0x0030}, {0xF644, 0x0031}, {0xF645, 0x0032}, {0xF646, 0x0033},
    {0xF647, 0x0034}, {0xF648, 0x0035}, {0xF649, 0x0036}, {0xF64A, 0x0037}, {0xF64B, 0x0038},
    {0xF64C, 0x0039}, {0xF64D, 0x20A1}, {0xF64E, 0x20AC}, {0xF64F, 0x0192}, {0xF650, 0x0023},
    {0xF651, 0x00A3}, {0xF652, 0x00A5}, {0xF653, 0x0024}, {0xF654, 0x00A2}, {0xF655, 0x0030},
    {0xF656, 0x0031}, {0xF657, 0x0032}, {0xF658, 0x0033}, {0xF659, 0x0034}, {0xF65A, 0x0035},
    {0xF65B, 0x0036}, {0xF65C, 0x0037}, {0xF65D, 0x0038}, {0xF65E, 0x0039}, {0xF65F, 0x002C},
    {0xF660, 0x002E}, {0xF661, 0x0030}, {0xF662, 0x0031}, {0xF663, 0x0032}, {0xF664, 0x0033},
    {0xF665, 0x0034}, {0xF666, 0x0035}, {0xF667, 0x0036}, {0xF668, 0x0037}, {0xF669, 0x0038},
    {0xF66A, 0x0039}, {0xF66B, 0x002C}, {0xF66C, 0x002E}, {0xF66D, 0x0103}, {0xF66E, 0x0101},
    {0xF66F, 0x0105}, {0xF670, 0x01FD}, {0xF671, 0x0107}, {0xF672, 0x010D}, {0xF673, 0x0109},
    {0xF674, 0x010B}, {0xF675, 0x010F}, {0xF676, 0x0111}, {0xF677, 0x0115}, {0xF678, 0x011B},
    {0xF679, 0x0117}, {0xF67A, 0x0113}, {0xF67B, 0x014B}, {0xF67C, 0x0119}, {0xF67D, 0x011F},
    {0xF67E, 0x011D}, {0xF67F, 0x0123}, {0xF680, 0x0121}, {0xF681, 0x0127}, {0xF682, 0x0125},
    {0xF683, 0x012D}, {0xF684, 0x0133}, {0xF685, 0x012B}, {0xF686, 0x012F}, {0xF687, 0x0129},
    {0xF688, 0x0135}, {0xF689, 0x0137}, {0xF68A, 0x013A}, {0xF68B, 0x013E}, {0xF68C, 0x013C},
    {0xF68D, 0x0140}, {0xF68E, 0x0144}, {0xF68F, 0x0148}, {0xF690, 0x0146}, {0xF691, 0x014F},
    {0xF692, 0x0151}, {0xF693, 0x014D}, {0xF694, 0x01FF}, {0xF695, 0x0155}, {0xF696, 0x0159},
    {0xF697, 0x0157}, {0xF698, 0x015B}, {0xF699, 0x1E9F}, {0xF69A, 0x015D}, {0xF69B, 0x015F},
    {0xF69C, 0x0167}, {0xF69D, 0x0165}, {0xF69E, 0x0163}, {0xF69F, 0x016D}, {0xF6A0, 0x0171},
    {0xF6A1, 0x016B}, {0xF6A2, 0x0173}, {0xF6A3, 0x016F}, {0xF6A4, 0x0169}, {0xF6A5, 0x1E83},
    {0xF6A6, 0x0175}, {0xF6A7, 0x1E85}, {0xF6A8, 0x1E81}, {0xF6A9, 0x0177}, {0xF6AA, 0x1EF3},
    {0xF6AB, 0x017A}, {0xF6AC, 0x017C}, {0xF6AD, 0x0130}, {0xF6AE, 0x0028}, {0xF6AF, 0x0029},
    {0xF6B0, 0x005B}, {0xF6B1, 0x005D}, {0xF6B2, 0x007B}, {0xF6B3, 0x007D}, {0xF6B4, 0x00A1},
    {0xF6B5, 0x00BF}, {0xF6B6, 0x00AB}, {0xF6B7, 0x00BB}, {0xF6B8, 0x2039}, {0xF6B9, 0x203A},
    {0xF6BA, 0x002D}, {0xF6BB, 0x2013}, {0xF6BC, 0x2014}, {0xF6BD, 0x00B7}, {0xF6BE, 0x006A},
    {0xF6BF, 0x004C}, {0xF6BF, 0x004C}, {0xF6C0, 0x006C}, {0xF6C0, 0x006C}, {0xF6C1, 0x0053},
    {0xF6C1, 0x0327}, {0xF6C2, 0x0073}, {0xF6C2, 0x0327}, {0xF6C3, 0x0020}, {0xF6C3, 0x0326},
    {0xF6C4, 0x0433}, {0xF6C5, 0x0431}, {0xF6C6, 0x0434}, {0xF6C7, 0x043F}, {0xF6C8, 0x0442},
    {0xF6C9, 0x00B4}, {0xF6CA, 0x02C7}, {0xF6CB, 0x00A8}, {0xF6CC, 0x0020}, {0xF6CC, 0x0308},
    {0xF6CC, 0x0301}, {0xF6CD, 0x0020}, {0xF6CD, 0x0308}, {0xF6CD, 0x0300}, {0xF6CE, 0x0060},
    {0xF6CF, 0x02DD}, {0xF6D0, 0x00AF}, {0xF6D1, 0x02D8}, {0xF6D2, 0x02C6}, {0xF6D3, 0x0020},
    {0xF6D3, 0x030F}, {0xF6D4, 0x02D8}, {0xF6D5, 0x02C6}, {0xF6D6, 0x0020}, {0xF6D6, 0x030F},
    {0xF6D7, 0x0020}, {0xF6D7, 0x0308}, {0xF6D7, 0x0301}, {0xF6D8, 0x0020}, {0xF6D8, 0x0308},
    {0xF6D8, 0x0300}, {0xF6D9, 0x00A9}, {0xF6DA, 0x00AE}, {0xF6DB, 0x2122}, {0xF6DC, 0x0031},
    {0xF6DD, 0x0052}, {0xF6DD, 0x0070}, {0xF6DE, 0x2014}, {0xF6DF, 0x00A2}, {0xF6E0, 0x00A2},
    {0xF6E1, 0x002C}, {0xF6E2, 0x002C}, {0xF6E3, 0x0024}, {0xF6E4, 0x0024}, {0xF6E5, 0x002D},
    {0xF6E6, 0x002D}, {0xF6E7, 0x002E}, {0xF6E8, 0x002E}, {0xF6E9, 0x0061}, {0xF6EA, 0x0062},
    {0xF6EB, 0x0064}, {0xF6EC, 0x0065}, {0xF6ED, 0x0069}, {0xF6EE, 0x006C}, {0xF6EF, 0x006D},
    {0xF6F0, 0x006F}, {0xF6F1, 0x0072}, {0xF6F2, 0x0073}, {0xF6F3, 0x0074}, {0xF6F4, 0x02D8},
    {0xF6F5, 0x02C7}, {0xF6F6, 0x02C6}, {0xF6F7, 0x02D9}, {0xF6F8, 0x02DD}, {0xF6F9, 0x0142},
    {0xF6FA, 0x0153}, {0xF6FB, 0x02DB}, {0xF6FC, 0x02DA}, {0xF6FD, 0x0161}, {0xF6FE, 0x02DC},
    {0xF6FF, 0x017E}, {0xF721, 0x0021}, {0xF724, 0x0024}, {0xF726, 0x0026}, {0xF730, 0x0030},
    {0xF731, 0x0031}, {0xF732, 0x0032}, {0xF733, 0x0033}, {0xF734, 0x0034}, {0xF735, 0x0035},
    {0xF736, 0x0036}, {0xF737, 0x0037}, {0xF738, 0x0038}, {0xF739, 0x0039}, {0xF73F, 0x003F},
    {0xF760, 0x0060}, {0xF761, 0x0041}, {0xF762, 0x0042}, {0xF763, 0x0043}, {0xF764, 0x0044},
    {0xF765, 0x0045}, {0xF766, 0x0046}, {0xF767, 0x0047}, {0xF768, 0x0048}, {0xF769, 0x0049},
    {0xF76A, 0x004A}, {0xF76B, 0x004B}, {0xF76C, 0x004C}, {0xF76D, 0x004D}, {0xF76E, 0x004E},
    {0xF76F, 0x004F}, {0xF770, 0x0050}, {0xF771, 0x0051}, {0xF772, 0x0052}, {0xF773, 0x0053},
    {0xF774, 0x0054}, {0xF775, 0x0055}, {0xF776, 0x0056}, {0xF777, 0x0057}, {0xF778, 0x0058},
    {0xF779, 0x0059}, {0xF77A, 0x005A}, {0xF7A1, 0x00A1}, {0xF7A2, 0x00A2}, {0xF7A8, 0x00A8},
    {0xF7AF, 0x00AF}, {0xF7B4, 0x00B4}, {0xF7B8, 0x00B8}, {0xF7BF, 0x00BF}, {0xF7E0, 0x00C0},
    {0xF7E1, 0x00C1}, {0xF7E2, 0x00C2}, {0xF7E3, 0x00C3}, {0xF7E4, 0x00C4}, {0xF7E5, 0x00C5},
    {0xF7E6, 0x00C6}, {0xF7E7, 0x00C7}, {0xF7E8, 0x00C8}, {0xF7E9, 0x00C9}, {0xF7EA, 0x00CA},
    {0xF7EB, 0x00CB}, {0xF7EC, 0x00CC}, {0xF7ED, 0x00CD}, {0xF7EE, 0x00CE}, {0xF7EF, 0x00CF},
    {0xF7F0, 0x00D0}, {0xF7F1, 0x00D1}, {0xF7F2, 0x00D2}, {0xF7F3, 0x00D3}, {0xF7F4, 0x00D4},
    {0xF7F5, 0x00D5}, {0xF7F6, 0x00D6}, {0xF7F8, 0x00D8}, {0xF7F9, 0x00D9}, {0xF7FA, 0x00DA},
    {0xF7FB, 0x00DB}, {0xF7FC, 0x00DC}, {0xF7FD, 0x00DD}, {0xF7FE, 0x00DE}, {0xF7FF, 0x00FF},
    {0xF8E5, 0x23BA}, {0xF8E6, 0x23D0}, {0xF8E7, 0x23AF}, {0xF8E8, 0x00AE}, {0xF8E9, 0x00A9},
    {0xF8EA, 0x2122}, {0xF8EB, 0x239B}, {0xF8EC, 0x239C}, {0xF8ED, 0x239D}, {0xF8EE, 0x23A1},
    {0xF8EF, 0x23A2}, {0xF8F0, 0x23A3}, {0xF8F1, 0x23A7}, {0xF8F2, 0x23A8}, {0xF8F3, 0x23A9},
    {0xF8F4, 0x23AA}, {0xF8F5, 0x23AE}, {0xF8F6, 0x239E}, {0xF8F7, 0x239F}, {0xF8F8, 0x23A0},
    {0xF8F9, 0x23A4}, {0xF8FA, 0x23A5}, {0xF8FB, 0x23A6}, {0xF8FC, 0x23AB}, {0xF8FD, 0x23AC},
    {0xF8FE, 0x23AD}, {0xF8FF, 0x0061}, {0xF8FF, 0x0070}, {0xF8FF, 0x0070}, {0xF8FF, 0x006C},
    {0xF8FF, 0x0065}, {0xFB00, 0x0066}, {0xFB00, 0x0066}, {0xFB01, 0x0066}, {0xFB01, 0x0069},
    {0xFB02, 0x0066}, {0xFB02, 0x006C}, {0xFB03, 0x0066}, {0xFB03, 0x0066}, {0xFB03, 0x0069},
    {0xFB04, 0x0066}, {0xFB04, 0x0066}, {0xFB04, 0x006C}, {0xFB05, 0x017F}, {0xFB05, 0x0074},
    {0xFB06, 0x0073}, {0xFB06, 0x0074}, {0xFB13, 0x0574}, {0xFB13, 0x0576}, {0xFB14, 0x0574},
    {0xFB14, 0x0565}, {0xFB15, 0x0574}, {0xFB15, 0x056B}, {0xFB16, 0x057E}, {0xFB16, 0x0576},
    {0xFB17, 0x0574}, {0xFB17, 0x056D},
};
// The lookups take the row count from this number, so it has to change with every row added or
// removed. Rows must stay ascending by source code because they are found by binary search, and
// rows with the same source must stay adjacent in output order: the three rows of 0xFB03 expand to
// 0x0066 0x0066 0x0069.
extern const int tab_cus_and_ligature_n = 372;

// One replacement per source code, ascending for the binary search. Some rows point at each other,
// such as 0x00B5 and 0x03BC or 0x0020 and 0x00A0, so a caller that keeps applying the table to its
// own result may never reach an end; each lookup takes one step only. Because this table is asked
// before the expansion table, 0x203C becomes a single 0x0021 here although the other table holds
// two.
extern const pdc_code_map pdc_approximate_unicodes[] = {
    {0x0020, 0x00A0}, {0x0027, 0x2019}, {0x002D, 0x2010}, {0x00A0, 0x0020}, {0x00A1, 0x0021},
    {0x00AD, 0x002D}, {0x00B5, 0x03BC}, {0x00BF, 0x003F}, {0x0110, 0x00D0}, {0x0189, 0x00D0},
    {0x01C0, 0x007C}, {0x01C3, 0x0021}, {0x021A, 0x0162}, {0x021B, 0x0163}, {0x02B9, 0x0027},
    {0x02BA, 0x0022}, {0x02BC, 0x0027}, {0x02C4, 0x005E}, {0x02C6, 0x005E}, {0x02C8, 0x0027},
    {0x02C9, 0x00AF}, {0x02CA, 0x00B4}, {0x02CB, 0x0060}, {0x02CD, 0x005F}, {0x02DA, 0x00B0},
    {0x02DC, 0x007E}, {0x0300, 0x0060}, {0x0301, 0x0027}, {0x0302, 0x005E}, {0x0303, 0x007E},
    {0x0304, 0x00AF}, {0x030A, 0x00B0}, {0x030B, 0x0022}, {0x030E, 0x0022}, {0x0331, 0x005F},
    {0x0332, 0x005F}, {0x037E, 0x003B}, {0x0387, 0x00B7}, {0x0394, 0x2206}, {0x03A9, 0x2126},
    {0x03B2, 0x00DF}, {0x03BC, 0x00B5}, {0x0406, 0x0049}, {0x04C0, 0x0049}, {0x04D5, 0x00E6},
    {0x0589, 0x003A}, {0x05C0, 0x007C}, {0x05C3, 0x003A}, {0x060C, 0x002C}, {0x061B, 0x003B},
    {0x061F, 0x003F}, {0x066A, 0x0025}, {0x066D, 0x002A}, {0x06D4, 0x002E}, {0x2000, 0x2002},
    {0x2001, 0x2003}, {0x2002, 0x0020}, {0x2003, 0x0020}, {0x2004, 0x0020}, {0x2005, 0x0020},
    {0x2006, 0x0020}, {0x2007, 0x202F}, {0x2008, 0x0020}, {0x2009, 0x0020}, {0x200A, 0x0020},
    {0x2010, 0x002D}, {0x2011, 0x002D}, {0x2012, 0x002D}, {0x2013, 0x002D}, {0x2018, 0x0027},
    {0x2019, 0x0027}, {0x201A, 0x002C}, {0x201C, 0x0022}, {0x201D, 0x0022}, {0x2022, 0x00B7},
    {0x202F, 0x00A0}, {0x2032, 0x00B4}, {0x2033, 0x0022}, {0x2035, 0x0060}, {0x2039, 0x003C},
    {0x203A, 0x003E}, {0x203C, 0x0021}, {0x2044, 0x002F}, {0x204E, 0x002A}, {0x204F, 0x003B},
    {0x2052, 0x0025}, {0x2070, 0x00B0}, {0x20E5, 0x005C}, {0x2126, 0x03A9}, {0x212A, 0x004B},
    {0x212B, 0x00C5}, {0x2160, 0x0049}, {0x2205, 0x00D8}, {0x2206, 0x0394}, {0x220F, 0x03A0},
    {0x2211, 0x03A3}, {0x2212, 0x002D}, {0x2215, 0x2044}, {0x2216, 0x005C}, {0x2217, 0x002A},
    {0x2219, 0x00B7}, {0x2223, 0x007C}, {0x2236, 0x003A}, {0x223C, 0x007E}, {0x226A, 0x00AB},
    {0x226B, 0x00BB}, {0x22C5, 0x00B7}, {0x2300, 0x2205}, {0x2303, 0x005E}, {0x2329, 0x003C},
    {0x232A, 0x003E}, {0x266F, 0x0023}, {0x2731, 0x002A}, {0x2758, 0x007C}, {0x2762, 0x0021},
    {0x27E8, 0x003C}, {0x27E9, 0x003E}, {0x3000, 0x0020}, {0x3001, 0x002C}, {0x3002, 0x002E},
    {0x3003, 0x0022}, {0x3008, 0x003C}, {0x3009, 0x003E}, {0x300A, 0x27EA}, {0x300B, 0x27EB},
    {0x301A, 0x27E6}, {0x301B, 0x27E7}, {0x30FB, 0x00B7}, {0xF6C1, 0x015E}, {0xF6C2, 0x015F},
    {0xFFE8, 0x007C},
};
extern const int pdc_approximate_unicodes_n = 131;

// Holds only the fullwidth signs whose replacement can't be computed; the block from 0xFF00 to
// 0xFF5E is handled by a fixed offset in kiv_pdc_get_approximate_uvlist and needs no rows.
extern const pdc_code_map pdc_cjk_unicodes_fullwidth[] = {
    {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}, {0xFFE3, 0x00AF},
    {0xFFE4, 0x00A6}, {0xFFE5, 0x00A5}, {0xFFE6, 0x20A9},
};
extern const int pdc_cjk_unicodes_fullwidth_n = 7;

// Leads from a presentation form back to the plain character. Several forms may share one target,
// as 0xFE33 and 0xFE34 both give 0x005F, so the table can't simply be inverted.
extern const pdc_code_map pdc_cjk_unicode_forms[] = {
    {0xFE30, 0x2025}, {0xFE31, 0x2014}, {0xFE32, 0x2013}, {0xFE33, 0x005F}, {0xFE34, 0x005F},
    {0xFE35, 0x0028}, {0xFE36, 0x0029}, {0xFE37, 0x007B}, {0xFE38, 0x007D}, {0xFE39, 0x3014},
    {0xFE3A, 0x3015}, {0xFE3B, 0x3010}, {0xFE3C, 0x3011}, {0xFE3D, 0x300A}, {0xFE3E, 0x300B},
    {0xFE3F, 0x3008}, {0xFE40, 0x3009}, {0xFE41, 0x300C}, {0xFE42, 0x300D}, {0xFE43, 0x300E},
    {0xFE44, 0x300F}, {0xFE47, 0x005B}, {0xFE48, 0x005D}, {0xFE50, 0x002C}, {0xFE51, 0x3001},
    {0xFE52, 0x002E}, {0xFE54, 0x003B}, {0xFE55, 0x003A}, {0xFE56, 0x003F}, {0xFE57, 0x0021},
    {0xFE58, 0x2014}, {0xFE59, 0x0028}, {0xFE5A, 0x0029}, {0xFE5B, 0x007B}, {0xFE5C, 0x007D},
    {0xFE5D, 0x3014}, {0xFE5E, 0x3015}, {0xFE5F, 0x0023}, {0xFE60, 0x0026}, {0xFE61, 0x002A},
    {0xFE62, 0x002B}, {0xFE63, 0x002D}, {0xFE64, 0x003C}, {0xFE65, 0x003E}, {0xFE66, 0x003D},
    {0xFE68, 0x005C}, {0xFE69, 0x0024}, {0xFE6A, 0x0025}, {0xFE6B, 0x0040},
};
extern const int pdc_cjk_unicode_forms_n = 49;

// The opposite direction to the previous table, for the vertical forms only. The order of the two
// 0x005F rows matters: kiv_pdc_get_vertical_variant takes the first entry, so an underscore
// becomes 0xFE33 and 0xFE34 is never chosen.
extern const pdc_code_map pdc_cjk_vertical_forms[] = {
    {0x0028, 0xFE35}, {0x0029, 0xFE36}, {0x005B, 0xFE47}, {0x005D, 0xFE48}, {0x005F, 0xFE33},
    {0x005F, 0xFE34}, {0x007B, 0xFE37}, {0x007D, 0xFE38}, {0x2013, 0xFE32}, {0x2014, 0xFE31},
    {0x2025, 0xFE30}, {0x3008, 0xFE3F}, {0x3009, 0xFE40}, {0x300A, 0xFE3D}, {0x300B, 0xFE3E},
    {0x300C, 0xFE41}, {0x300D, 0xFE42}, {0x300E, 0xFE43}, {0x300F, 0xFE44}, {0x3010, 0xFE3B},
    {0x3011, 0xFE3C}, {0x3014, 0xFE39}, {0x3015, 0xFE3A},
};
extern const int pdc_cjk_vertical_forms_n = 23;

// The sources lie above 0xFFFF, which is why these rows use the 32-bit map type, while the targets
// shown all fit in one 16-bit unit. resolve_at relies on that when it replaces a surrogate pair by
// a single value.
extern const pdc_code32_map tab_ctan_to_cmex[] = {
    {0x10FF00, 0x0028}, {0x10FF01, 0x0029}, {0x10FF02, 0x005B}, {0x10FF03, 0x005D},
    {0x10FF04, 0x230A}, {0x10FF05, 0x230B}, {0x10FF06, 0x2308}, {0x10FF07, 0x2309},
    {0x10FF08, 0x007B}, {0x10FF09, 0x007D}, {0x10FF0A, 0x2329}, {0x10FF0B, 0x232A},
    {0x10FF0C, 0x2223}, {0x10FF0D, 0x2225}, {0x10FF0E, 0x002F}, {0x10FF0F, 0x2216},
    {0x10FF10, 0x0028}, {0x10FF11, 0x0029}, {0x10FF12, 0x0028}, {0x10FF13, 0x0029},
    {0x10FF14, 0x005B}, {0x10FF15, 0x005D}, {0x10FF16, 0x230A}, {0x10FF17, 0x230B},
    {0x10FF18, 0x2308}, {0x10FF19, 0x2309}, {0x10FF1A, 0x007B}, {0x10FF1B, 0x007D},
    {0x10FF1C, 0x2329}, {0x10FF1D, 0x232A}, {0x10FF1E, 0x002F}, {0x10FF1F, 0x2216},
    {0x10FF20, 0x0028}, {0x10FF21, 0x0029}, {0x10FF22, 0x005B}, {0x10FF23, 0x005D},
    {0x10FF24, 0x230A}, {0x10FF25, 0x230B}, {0x10FF26, 0x2308}, {0x10FF27, 0x2309},
    {0x10FF28, 0x007B}, {0x10FF29, 0x007D}, {0x10FF2A, 0x2329}, {0x10FF2B, 0x232A},
    {0x10FF2C, 0x002F}, {0x10FF2D, 0x2216}, {0x10FF2E, 0x002F}, {0x10FF2F, 0x2216},
    {0x10FF44, 0x2329}, {0x10FF45, 0x232A}, {0x10FF46, 0x2294}, {0x10FF47, 0x2294},
    {0x10FF48, 0x222E}, {0x10FF49, 0x222E}, {0x10FF4A, 0x2299}, {0x10FF4B, 0x2299},
    {0x10FF4C, 0x2295}, {0x10FF4D, 0x2295}, {0x10FF4E, 0x2297}, {0x10FF4F, 0x2297},
    {0x10FF50, 0x2211}, {0x10FF51, 0x220F}, {0x10FF52, 0x222B}, {0x10FF53, 0x22C3},
    {0x10FF54, 0x22C2}, {0x10FF55, 0x228E}, {0x10FF56, 0x2227}, {0x10FF57, 0x2228},
    {0x10FF58, 0x2211}, {0x10FF59, 0x220F}, {0x10FF5A, 0x222B}, {0x10FF5B, 0x22C3},
    {0x10FF5C, 0x22C2}, {0x10FF5D, 0x228E}, {0x10FF5E, 0x2227}, {0x10FF5F, 0x2228},
    {0x10FF60, 0x2210}, {0x10FF61, 0x2210}, {0x10FF62, 0x0302}, {0x10FF63, 0x0302},
    {0x10FF64, 0x0302}, {0x10FF65, 0x02DC}, {0x10FF66, 0x02DC}, {0x10FF67, 0x02DC},
    {0x10FF68, 0x005B}, {0x10FF69, 0x005D}, {0x10FF6A, 0x230A}, {0x10FF6B, 0x230B},
    {0x10FF6C, 0x2308}, {0x10FF6D, 0x2309}, {0x10FF6E, 0x007B}, {0x10FF6F, 0x007D},
    {0x10FF70, 0x221A}, {0x10FF71, 0x221A}, {0x10FF72, 0x221A}, {0x10FF73, 0x221A},
    {0x10FF74, 0x221A}, {0x10FF75, 0x221A}, {0x10FF76, 0x221A}, {0x10FF77, 0x21D1},
    {0x10FF78, 0x2191}, {0x10FF79, 0x2193}, {0x10FF7A, 0xFE37}, {0x10FF7B, 0xFE37},
    {0x10FF7C, 0xFE38}, {0x10FF7D, 0xFE38}, {0x10FF7E, 0x21D1}, {0x10FF7F, 0x21D3},
    {0x10FFFB, 0x20D7}, {0x10FFFC, 0x0338},
};
extern const int tab_ctan_to_cmex_n = 110;

// Each row opens a range that runs up to the next row's first code, so a class change needs a new
// row: 0x0061 starts class 13 and 0x007B ends it, which covers 0x0061 to 0x007A. The final row at
// 0x0589 has no range of its own and merely closes the one before it. Inserting a code means
// checking both neighbours, since the new row also shortens the range it falls in.
extern const pdc_range_tab pdc_lowercase_table[] = {
    {0x0000, 0}, {0x0061, 13}, {0x007B, 0}, {0x00DF, 13}, {0x00F7, 0}, {0x00F8, 13},
    {0x0100, 0}, {0x0101, 13}, {0x0102, 0}, {0x0103, 13}, {0x0104, 0}, {0x0105, 13},
    {0x0106, 0}, {0x0107, 13}, {0x0108, 0}, {0x0109, 13}, {0x010A, 0}, {0x010B, 13},
    {0x010C, 0}, {0x010D, 13}, {0x010E, 0}, {0x010F, 13}, {0x0110, 0}, {0x0111, 13},
    {0x0112, 0}, {0x0113, 13}, {0x0114, 0}, {0x0115, 13}, {0x0116, 0}, {0x0117, 13},
    {0x0118, 0}, {0x0119, 13}, {0x011A, 0}, {0x011B, 13}, {0x011C, 0}, {0x011D, 13},
    {0x011E, 0}, {0x011F, 13}, {0x0120, 0}, {0x0121, 13}, {0x0122, 0}, {0x0123, 13},
    {0x0124, 0}, {0x0125, 13}, {0x0126, 0}, {0x0127, 13}, {0x0128, 0}, {0x0129, 13},
    {0x012A, 0}, {0x012B, 13}, {0x012C, 0}, {0x012D, 13}, {0x012E, 0}, {0x012F, 13},
    {0x0130, 0}, {0x0131, 13}, {0x0132, 0}, {0x0133, 13}, {0x0134, 0}, {0x0135, 13},
    {0x0136, 0}, {0x0137, 13}, {0x0139, 0}, {0x013A, 13}, {0x013B, 0}, {0x013C, 13},
    {0x013D, 0}, {0x013E, 13}, {0x013F, 0}, {0x0140, 13}, {0x0141, 0}, {0x0142, 13},
    {0x0143, 0}, {0x0144, 13}, {0x0145, 0}, {0x0146, 13}, {0x0147, 0}, {0x0148, 13},
    {0x014A, 0}, {0x014B, 13}, {0x014C, 0}, {0x014D, 13}, {0x014E, 0}, {0x014F, 13},
    {0x0150, 0}, {0x0151, 13}, {0x0152, 0}, {0x0153, 13}, {0x0154, 0}, {0x0155, 13},
    {0x0156, 0}, {0x0157, 13}, {0x0158, 0}, {0x0159, 13}, {0x015A, 0}, {0x015B, 13},
    {0x015C, 0}, {0x015D, 13}, {0x015E, 0}, {0x015F, 13}, {0x0160, 0}, {0x0161, 13},
    {0x0162, 0}, {0x0163, 13}, {0x0164, 0}, {0x0165, 13}, {0x0166, 0}, {0x0167, 13},
    {0x0168, 0}, {0x0169, 13}, {0x016A, 0}, {0x016B, 13}, {0x016C, 0}, {0x016D, 13},
    {0x016E, 0}, {0x016F, 13}, {0x0170, 0}, {0x0171, 13}, {0x0172, 0}, {0x0173, 13},
    {0x0174, 0}, {0x0175, 13}, {0x0176, 0}, {0x0177, 13}, {0x0178, 0}, {0x017A, 13},
    {0x017B, 0}, {0x017C, 13}, {0x017D, 0}, {0x017E, 13}, {0x0181, 0}, {0x0183, 13},
    {0x0184, 0}, {0x0185, 13}, {0x0186, 0}, {0x0188, 13}, {0x0189, 0}, {0x018C, 13},
    {0x018E, 0}, {0x0192, 13}, {0x0193, 0}, {0x0195, 13}, {0x0196, 0}, {0x0199, 13},
    {0x019C, 0}, {0x019E, 13}, {0x019F, 0}, {0x01A1, 13}, {0x01A2, 0}, {0x01A3, 13},
    {0x01A4, 0}, {0x01A5, 13}, {0x01A6, 0}, {0x01A8, 13}, {0x01A9, 0}, {0x01AB, 13},
    {0x01AC, 0}, {0x01AD, 13}, {0x01AE, 0}, {0x01B0, 13}, {0x01B1, 0}, {0x01B4, 13},
    {0x01B5, 0}, {0x01B6, 13}, {0x01B7, 0}, {0x01B9, 13}, {0x01BB, 0}, {0x01BD, 13},
    {0x01BE, 0}, {0x01C5, 13}, {0x01C7, 0}, {0x01C8, 13}, {0x01CA, 0}, {0x01CB, 13},
    {0x01CD, 0}, {0x01CE, 13}, {0x01CF, 0}, {0x01D0, 13}, {0x01D1, 0}, {0x01D2, 13},
    {0x01D3, 0}, {0x01D4, 13}, {0x01D5, 0}, {0x01D6, 13}, {0x01D7, 0}, {0x01D8, 13},
    {0x01D9, 0}, {0x01DA, 13}, {0x01DB, 0}, {0x01DC, 13}, {0x01DE, 0}, {0x01DF, 13},
    {0x01E0, 0}, {0x01E1, 13}, {0x01E2, 0}, {0x01E3, 13}, {0x01E4, 0}, {0x01E5, 13},
    {0x01E6, 0}, {0x01E7, 13}, {0x01E8, 0}, {0x01E9, 13}, {0x01EA, 0}, {0x01EB, 13},
    {0x01EC, 0}, {0x01ED, 13}, {0x01EE, 0}, {0x01EF, 13}, {0x01F1, 0}, {0x01F2, 13},
    {0x01F4, 0}, {0x01F5, 13}, {0x01F6, 0}, {0x01F9, 13}, {0x01FA, 0}, {0x01FB, 13},
    {0x01FC, 0}, {0x01FD, 13}, {0x01FE, 0}, {0x01FF, 13}, {0x0200, 0}, {0x0201, 13},
    {0x0202, 0}, {0x0203, 13}, {0x0204, 0}, {0x0205, 13}, {0x0206, 0}, {0x0207, 13},
    {0x0208, 0}, {0x0209, 13}, {0x020A, 0}, {0x020B, 13}, {0x020C, 0}, {0x020D, 13},
    {0x020E, 0}, {0x020F, 13}, {0x0210, 0}, {0x0211, 13}, {0x0212, 0}, {0x0213, 13},
    {0x0214, 0}, {0x0215, 13}, {0x0216, 0}, {0x0217, 13}, {0x0218, 0}, {0x0219, 13},
    {0x021A, 0}, {0x021B, 13}, {0x021C, 0}, {0x021D, 13}, {0x021E, 0}, {0x021F, 13},
    {0x0220, 0}, {0x0221, 13}, {0x0222, 0}, {0x0223, 13}, {0x0224, 0}, {0x0225, 13},
    {0x0226, 0}, {0x0227, 13}, {0x0228, 0}, {0x0229, 13}, {0x022A, 0}, {0x022B, 13},
    {0x022C, 0}, {0x022D, 13}, {0x022E, 0}, {0x022F, 13}, {0x0230, 0}, {0x0231, 13},
    {0x0232, 0}, {0x0233, 13}, {0x0294, 0}, {0x0299, 13}, {0x02A1, 0}, {0x02A3, 13},
    {0x02AC, 0}, {0x02AE, 13}, {0x02B9, 0}, {0x02DC, 13}, {0x02DD, 0}, {0x02E0, 13},
    {0x02E5, 0}, {0x0363, 13}, {0x0374, 0}, {0x0390, 13}, {0x0391, 0}, {0x03AC, 13},
    {0x03D0, 0}, {0x03D9, 13}, {0x03DA, 0}, {0x03DB, 13}, {0x03DC, 0}, {0x03DD, 13},
    {0x03DE, 0}, {0x03DF, 13}, {0x03E0, 0}, {0x03E1, 13}, {0x03E2, 0}, {0x03E3, 13},
    {0x03E4, 0}, {0x03E5, 13}, {0x03E6, 0}, {0x03E7, 13}, {0x03E8, 0}, {0x03E9, 13},
    {0x03EA, 0}, {0x03EB, 13}, {0x03EC, 0}, {0x03ED, 13}, {0x03EE, 0}, {0x03EF, 13},
    {0x03F0, 0}, {0x03F8, 13}, {0x03F9, 0}, {0x03FB, 13}, {0x0400, 0}, {0x0430, 13},
    {0x0460, 0}, {0x0461, 13}, {0x0462, 0}, {0x0463, 13}, {0x0464, 0}, {0x0465, 13},
    {0x0466, 0}, {0x0467, 13}, {0x0468, 0}, {0x0469, 13}, {0x046A, 0}, {0x046B, 13},
    {0x046C, 0}, {0x046D, 13}, {0x046E, 0}, {0x046F, 13}, {0x0470, 0}, {0x0471, 13},
    {0x0472, 0}, {0x0473, 13}, {0x0474, 0}, {0x0475, 13}, {0x0476, 0}, {0x0477, 13},
    {0x0478, 0}, {0x0479, 13}, {0x047A, 0}, {0x047B, 13}, {0x047C, 0}, {0x047D, 13},
    {0x047E, 0}, {0x047F, 13}, {0x0480, 0}, {0x0481, 13}, {0x0482, 0}, {0x048B, 13},
    {0x048C, 0}, {0x048D, 13}, {0x048E, 0}, {0x048F, 13}, {0x0490, 0}, {0x0491, 13},
    {0x0492, 0}, {0x0493, 13}, {0x0494, 0}, {0x0495, 13}, {0x0496, 0}, {0x0497, 13},
    {0x0498, 0}, {0x0499, 13}, {0x049A, 0}, {0x049B, 13}, {0x049C, 0}, {0x049D, 13},
    {0x049E, 0}, {0x049F, 13}, {0x04A0, 0}, {0x04A1, 13}, {0x04A2, 0}, {0x04A3, 13},
    {0x04A4, 0}, {0x04A5, 13}, {0x04A6, 0}, {0x04A7, 13}, {0x04A8, 0}, {0x04A9, 13},
    {0x04AA, 0}, {0x04AB, 13}, {0x04AC, 0}, {0x04AD, 13}, {0x04AE, 0}, {0x04AF, 13},
    {0x04B0, 0}, {0x04B1, 13}, {0x04B2, 0}, {0x04B3, 13}, {0x04B4, 0}, {0x04B5, 13},
    {0x04B6, 0}, {0x04B7, 13}, {0x04B8, 0}, {0x04B9, 13}, {0x04BA, 0}, {0x04BB, 13},
    {0x04BC, 0}, {0x04BD, 13}, {0x04BE, 0}, {0x04BF, 13}, {0x04C0, 0}, {0x04C2, 13},
    {0x04C3, 0}, {0x04C4, 13}, {0x04C5, 0}, {0x04C6, 13}, {0x04C7, 0}, {0x04C8, 13},
    {0x04C9, 0}, {0x04CA, 13}, {0x04CB, 0}, {0x04CC, 13}, {0x04CD, 0}, {0x04CE, 13},
    {0x04D0, 0}, {0x04D1, 13}, {0x04D2, 0}, {0x04D3, 13}, {0x04D4, 0}, {0x04D5, 13},
    {0x04D6, 0}, {0x04D7, 13}, {0x04D8, 0}, {0x04D9, 13}, {0x04DA, 0}, {0x04DB, 13},
    {0x04DC, 0}, {0x04DD, 13}, {0x04DE, 0}, {0x04DF, 13}, {0x04E0, 0}, {0x04E1, 13},
    {0x04E2, 0}, {0x04E3, 13}, {0x04E4, 0}, {0x04E5, 13}, {0x04E6, 0}, {0x04E7, 13},
    {0x04E8, 0}, {0x04E9, 13}, {0x04EA, 0}, {0x04EB, 13}, {0x04EC, 0}, {0x04ED, 13},
    {0x04EE, 0}, {0x04EF, 13}, {0x04F0, 0}, {0x04F1, 13}, {0x04F2, 0}, {0x04F3, 13},
    {0x04F4, 0}, {0x04F5, 13}, {0x04F8, 0}, {0x04F9, 13}, {0x0500, 0}, {0x0501, 13},
    {0x0502, 0}, {0x0503, 13}, {0x0504, 0}, {0x0505, 13}, {0x0506, 0}, {0x0507, 13},
    {0x0508, 0}, {0x0509, 13}, {0x050A, 0}, {0x050B, 13}, {0x050C, 0}, {0x050D, 13},
    {0x050E, 0}, {0x050F, 13}, {0x0531, 0}, {0x0561, 13}, {0x0589, 0},
};
extern const int pdc_lowercase_table_n = 479;

namespace
{
// Here the two fields are the first and last code of an inclusive range, not a mapping. The ranges
// must be ascending and must not overlap, because kiv_pdc_is_punctuation tests only the nearest
// range that starts at or below the code.
const pdc_code32_map punctuation_ranges[] = {
    {0x0021, 0x0025},   {0x0028, 0x002F},   {0x003A, 0x003F},   {0x005B, 0x005D},
    {0x007B, 0x007E},   {0x00A1, 0x00A7},   {0x00A9, 0x00AE},   {0x00B0, 0x00B7},
    {0x00B9, 0x00BB},   {0x00BF, 0x00BF},   {0x00D7, 0x00D7},   {0x00F7, 0x00F7},
    {0x2010, 0x2014},   {0x2018, 0x2021},   {0x2027, 0x2029},   {0x2030, 0x2037},
    {0x2039, 0x203C},   {0x2044, 0x2049},   {0x207D, 0x207E},   {0x208D, 0x20CF},
    {0x2103, 0x2103},   {0x2109, 0x2109},   {0x2116, 0x2116},   {0x2329, 0x232A},
    {0x23B4, 0x23B5},   {0x275B, 0x2760},   {0x2762, 0x2763},   {0x2768, 0x2775},
    {0x27E6, 0x27EA},   {0x3001, 0x3002},   {0x3005, 0x3005},   {0x3008, 0x3011},
    {0x3014, 0x301F},   {0x303B, 0x303C},   {0x3041, 0x3041},   {0x3043, 0x3043},
    {0x3045, 0x3045},   {0x3047, 0x3047},   {0x3049, 0x3049},   {0x3063, 0x3063},
    {0x3083, 0x3083},   {0x3085, 0x3085},   {0x3087, 0x3087},   {0x308E, 0x308E},
    {0x3095, 0x3098},   {0x309B, 0x309E},   {0x30A0, 0x30A0},   {0x30FB, 0x30FC},
    {0xFF01, 0xFF01},   {0xFF04, 0xFF05},   {0xFF08, 0xFF09},   {0xFF0C, 0xFF0C},
    {0xFF0E, 0xFF0E},   {0xFF1A, 0xFF1B},   {0xFF1F, 0xFF1F},   {0xFF3B, 0xFF3B},
    {0xFF3D, 0xFF3D},   {0xFF5B, 0xFF5B},   {0xFF5D, 0xFF5D},   {0xFF5F, 0xFF65},
    {0xFF70, 0xFF70},   {0xFF9E, 0xFF9F},   {0xFFE0, 0xFFE1},   {0xFFE5, 0xFFE7},
    {0xFFFE, 0xFFFE},   {0x10100, 0x10101}, {0x1039F, 0x1039F}, {0x103D0, 0x103D0},
    {0x1091F, 0x1091F}, {0x1093F, 0x1093F}, {0x10A50, 0x10A58}, {0x12470, 0x12473},
};
} // namespace

namespace
{

// Name tables are ordered by signed-byte comparison, which is strcmp order for ASCII names.
int cmp_name(const char *a, const char *b) { return strcmp(a, b); }

// Index of the first row with the name, or -1.
template <typename Row> int find_first_name(const char *name, const Row *tab, int n)
{
    // A null name, a null table or an empty table counts as not found, which lets the name lookups
    // below pass their arguments on unchecked.
    if (name == nullptr || tab == nullptr || n < 1)
        return -1;
    // Stopping at the first row that isn't smaller, rather than at any equal row, matters for
    // names with several rows: glyphname2codelist walks forward from here and would lose the
    // leading values if it began in the middle.
    int lo = 0, hi = n; // first row whose name is >= name
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (cmp_name(kiv_pdc_row_name(tab[mid]), name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // When every name in the table is smaller, lo ends at n, so the bound has to be tested before
    // the row is read.
    return (lo < n && cmp_name(kiv_pdc_row_name(tab[lo]), name) == 0) ? lo : -1;
}

// Lower-bound search like the one for names, so a code with several rows yields the index of its
// first. For 0xFB03 that is the row with 0x0066, from which the caller reads the whole sequence.
// An empty table skips the loop and gives -1.
int find_first_code(uint16_t code, const pdc_code_map *tab, int n)
{
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (tab[mid].src < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (lo < n && tab[lo].src == code) ? lo : -1;
}

// Reports that a result list is full, with the source line as the message argument so that the
// place can be told apart. The callers return or break right after it and keep the counts in range
// themselves, so they don't depend on the error call leaving the function.
void raise_overflow(pdc_core *core, int line)
{
    kiv_pdc_error(core, 1510, "pc_chartabs", kiv_pdc_errprintf(core, "%d", line), nullptr, nullptr);
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters that is_hex accepts; anything else falls through to the last line and
// gives a meaningless number. Lower and upper case agree: both 'b' and 'B' give 11.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Describes names made of a prefix followed by one or more groups of hex digits, each group
// standing for one code.
struct name_scheme {
    const char *prefix;
    int prefixlen;
    // Digits per code. resolve_at also derives the output space it demands from this number, so a
    // new length needs a look at that check too.
    int grouplen;
};

// The index of a row is what pdc_get_unicode_namescheme returns, and its callers index this array
// with it. Prefixes are matched with case, so "uni" with four digits and "UNIC" with four digits
// are separate rows.
constexpr name_scheme nslist[] = {
    {"uni", 3, 4},
    {"u", 1, 5},
    {"UNIC", 4, 4},
    {"U", 1, 8},
};

// Endings without a dot, matched directly against the end of a name: "Asmall" ends in "small" and
// leaves "A". The first entry that matches is the one removed.
const char *const pdc_glyph_name_suffixes[] = {"alt",   "fitted",   "inferior", "oldstyle",
                                               "small", "superior", "swash",    "text"};

// Parses an unsigned number: decimal, or hexadecimal after "x"/"0x" (hex forced: no prefix
// needed). Returns false for anything that is not entirely a number or exceeds max.
bool parse_unsigned(std::string_view s, bool hex, unsigned long max, unsigned long *out)
{
    // A leading "0x" or "x" switches to hexadecimal, so "65" and "x41" both give 65. "0x" must be
    // tested first, since its initial zero would otherwise be read as a decimal digit and the "x"
    // rejected.
    if (!hex && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        hex = true;
    } else if (!hex && !s.empty() && (s[0] == 'x' || s[0] == 'X')) {
        s.remove_prefix(1);
        hex = true;
    } else if (hex && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // With hex already forced the "0x" is optional and is dropped here, while a bare "x" is
        // not accepted and fails as a non-digit.
        s.remove_prefix(2);
    }
    // Catches an empty text as well as a prefix with nothing behind it, such as "0x". On every
    // false return the output is left untouched, so a caller must not read it then.
    if (s.empty())
        return false;
    unsigned long v = 0;
    for (char c : s) {
        unsigned long d;
        if (hex) {
            if (!is_hex(c))
                return false;
            d = static_cast<unsigned long>(hexval(c));
        } else {
            if (c < '0' || c > '9')
                return false;
            d = static_cast<unsigned long>(c - '0');
        }
        v = v * (hex ? 16 : 10) + d;
        // The limit is tested after each digit instead of at the end, so a long digit string is
        // given up at the first excess. With a limit of 0x10FFFF the value before the test is at
        // most 0x10FFFFFF, which fits an unsigned long.
        if (v > max)
            return false;
    }
    *out = v;
    return true;
}

int write_utf16(uint32_t cp, uint16_t *out) { return pdc_utf16_encode(cp, out); }

} // namespace

// ---- table lookups
// -------------------------------------------------------------------------------

namespace
{
// Collects the codes of all adjacent rows that carry the name, in table order. The result stops at
// PDC_MAX_UVLIST entries without an error, so out must have room for that many. Returns 0 for an
// unknown name.
template <typename Row>
int glyphname2codelist(const char *name, const Row *tab, int n, uint16_t *out)
{
    int i = find_first_name(name, tab, n);
    if (i < 0)
        return 0;
    int k = 0;
    for (; i < n && k < PDC_MAX_UVLIST && strcmp(kiv_pdc_row_name(tab[i]), name) == 0; ++i)
        out[k++] = tab[i].code;
    return k;
}
} // namespace

int kiv_pdc_glyphname2code(const char *name, const pdc_glyph_row *tab, int n)
{
    // Where a name has several rows only the code of the first is returned. Callers must test for
    // a negative result, not for zero, because 0 could be a stored code while -1 can't be one.
    int i = find_first_name(name, tab, n);
    return i < 0 ? -1 : tab[i].code;
}

int kiv_pdc_glyphname2codelist(const char *name, const pdc_glyph_row *tab, int n, uint16_t *out)
{
    return glyphname2codelist(name, tab, n, out);
}

int kiv_pdc_glyphname2codelist(const char *name, const pdc_glyph_tab *tab, int n, uint16_t *out)
{
    return glyphname2codelist(name, tab, n, out);
}

// Needs a table ordered by code, unlike the name lookups, which need name order; this is why each
// name set has a separate table for the reverse direction. If a code occurred in several rows,
// which of their names is returned would depend on where the search lands.
const char *kiv_pdc_code2glyphname(uint16_t code, const pdc_glyph_row *tab, int n)
{
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (tab[mid].code == code)
            return kiv_pdc_row_name(tab[mid]);
        if (tab[mid].code < code)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// The sign of limit selects what happens when the rows don't fit: a positive limit raises the
// overflow error, a negative one cuts the list off silently at its absolute value. In both cases
// the entries already written stay valid and are counted in the result. Returns 0 when the code
// has no row.
int kiv_pdc_code2codelist(pdc_core *core, uint16_t code, const pdc_code_map *tab, int n,
                          uint16_t *out, int limit)
{
    int i = find_first_code(code, tab, n);
    if (i < 0)
        return 0;
    int max = limit < 0 ? -limit : limit;
    int k = 0;
    for (; i < n && tab[i].src == code; ++i) {
        if (k >= max) {
            if (limit > 0)
                raise_overflow(core, __LINE__);
            break;
        }
        out[k++] = tab[i].dst;
    }
    return k;
}

// Returns the target of an exact match or -1. The table must be ascending by source, and sources
// are taken to be unique, as any matching row ends the search.
int kiv_pdc_unicode2unicode(uint32_t code, const pdc_code32_map *tab, int n)
{
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (tab[mid].src == code)
            return static_cast<int>(tab[mid].dst);
        if (tab[mid].src < code)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// With exact set, only a code that opens a range is found; otherwise the class of the range
// containing the code is returned. For 0x00E9 in the lowercase table the exact search gives -2,
// while the range search finds the row 0x00DF and gives 13. The value -2 means no class in both
// modes.
int kiv_pdc_code2charclasstype(uint16_t code, int exact, const pdc_range_tab *tab, int n)
{
    if (exact) {
        int lo = 0, hi = n - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            if (tab[mid].first == code)
                return tab[mid].cls;
            if (tab[mid].first < code)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return -2;
    }
    // the last row only closes the range before it
    if (n < 2 || code < tab[0].first || code >= tab[n - 1].first)
        return -2;
    // The search excludes the closing row. The guard above has made sure that row 0 starts at or
    // below the code, so the search always ends on a valid row.
    int lo = 0, hi = n - 2; // last row whose first code is <= code
    while (lo < hi) {
        // The midpoint is rounded up because lo is set to mid without adding one. With lo 0 and hi
        // 1 a midpoint rounded down would be 0 and the loop would never end.
        int mid = lo + (hi - lo + 1) / 2;
        if (tab[mid].first <= code)
            lo = mid;
        else
            hi = mid - 1;
    }
    return tab[lo].cls;
}

int kiv_pdc_adobe2unicode(const char *name)
{
    return kiv_pdc_glyphname2code(name, tab_agl2uni, tab_agl2uni_n);
}

const char *kiv_pdc_unicode2adobe(uint16_t value)
{
    const char *name = kiv_pdc_code2glyphname(value, tab_uni2agl, tab_uni2agl_n);
    // Control codes without a name of their own, 0x00 to 0x1F and 0x7F to 0x9F, are reported as
    // the notdef glyph. For other codes null remains the sign that no name exists, so callers have
    // to handle both.
    if (name == nullptr && (value <= 0x1F || (value >= 0x7F && value <= 0x9F)))
        name = kiv_pdc_get_notdef_glyphname();
    return name;
}

const char *kiv_pdc_get_notdef_glyphname() { return ".notdef"; }

int kiv_pdc_newadobe2unicodelist(const char *name, uint16_t *out)
{
    return kiv_pdc_glyphname2codelist(name, tab_diffagl2uni, tab_diffagl2uni_n, out);
}

const char *kiv_pdc_unicode2newadobe(uint16_t value)
{
    return kiv_pdc_code2glyphname(value, tab_uni2diffagl, tab_uni2diffagl_n);
}

int kiv_pdc_zadb2unicode(const char *name)
{
    return kiv_pdc_glyphname2code(name, tab_zadb2uni, tab_zadb2uni_n);
}

const char *kiv_pdc_unicode2zadb(uint16_t value)
{
    return kiv_pdc_code2glyphname(value, tab_uni2zadb, tab_uni2zadb_n);
}

// The three tables are asked in a fixed order and the first that knows the name supplies the whole
// list; results are never merged. Reordering the calls would change the values of names present in
// more than one table. out needs PDC_MAX_UVLIST entries.
int kiv_pdc_misnamed2unicodelist(const char *name, uint16_t *out)
{
    int n = kiv_pdc_glyphname2codelist(name, tab_misnamed2uni, tab_misnamed2uni_n, out);
    if (n == 0)
        n = kiv_pdc_glyphname2codelist(name, tab_ibm_misnamed2uni, tab_ibm_misnamed2uni_n, out);
    if (n == 0)
        n = kiv_pdc_glyphname2codelist(name, tab_ctan_misnamed2uni, tab_ctan_misnamed2uni_n, out);
    return n;
}

const char *kiv_pdc_unicode2misnamed(uint16_t value)
{
    return kiv_pdc_code2glyphname(value, tab_uni2misnamed, tab_uni2misnamed_n);
}

int kiv_pdc_glyphname2altunicode(const char *name)
{
    return kiv_pdc_glyphname2code(name, tab_double_mappping, tab_double_mappping_n);
}

int kiv_pdc_utf32pua2unicode(uint32_t value)
{
    return kiv_pdc_unicode2unicode(value, tab_ctan_to_cmex, tab_ctan_to_cmex_n);
}

const char *kiv_pdc_sid2name(int sid)
{
    // The id is an index into the standard name array, so anything outside it gives null instead
    // of a read past the ends.
    if (sid < 0 || sid >= pc_standard_glyph_names_n)
        return nullptr;
    return kiv_pdc_pooled_name(pc_standard_glyph_names[sid]);
}

int kiv_pdc_is_std_charname(const char *name)
{
    if (name == nullptr)
        return 0;
    const uint32_t *end = pc_standard_latin_charset + pc_standard_latin_charset_n;
    // The array holds handles into the name pool, so the comparison turns each one into its text
    // first. The binary search requires the handles to be ordered by strcmp of those names, not by
    // their numeric value.
    const uint32_t *it =
        std::lower_bound(pc_standard_latin_charset, end, name, [](uint32_t a, const char *b) {
            return strcmp(kiv_pdc_pooled_name(a), b) < 0;
        });
    // The search yields the position where the name would belong, which may be the end or a
    // different name, hence both tests.
    return (it != end && strcmp(kiv_pdc_pooled_name(*it), name) == 0) ? 1 : 0;
}

int kiv_pdc_get_vertical_variant(pdc_core *core, int value)
{
    uint16_t list[PDC_MAX_UVLIST];
    // The table covers 16-bit codes only. Values outside are returned unchanged, as is every code
    // without a vertical form, so the result can be used directly without a check for failure.
    if (value < 0 || value > 0xFFFF)
        return value;
    int n = kiv_pdc_code2codelist(core, static_cast<uint16_t>(value), pdc_cjk_vertical_forms,
                                  pdc_cjk_vertical_forms_n, list, PDC_MAX_UVLIST);
    return n > 0 ? list[0] : value;
}

int kiv_pdc_is_lowercase_char(int value)
{
    if (value >= 0x61 && value <= 0x7A)
        return 1;
    // The a to z range is already answered, so everything else below 0x7B can be refused at once.
    // The upper bound has to come before the cast, which would otherwise fold a code such as
    // 0x10061 onto 0x0061.
    if (value < 0x7B || value > 0xFFFF)
        return 0;
    // Codes from 0x0589 on lie behind the table's closing row, get -2 and therefore count as not
    // lowercase.
    return kiv_pdc_code2charclasstype(static_cast<uint16_t>(value), 0, pdc_lowercase_table,
                                      pdc_lowercase_table_n) == 13
               ? 1
               : 0;
}

int kiv_pdc_is_punctuation(int codepoint)
{
    if (codepoint < 0)
        return 0;
    uint32_t cp = static_cast<uint32_t>(codepoint);
    const pdc_code32_map *end = std::end(punctuation_ranges);
    // upper_bound finds the first range that starts after the code, so the only range that can
    // contain the code is the one before it. For 0x2026 it finds 0x2027, the step back gives
    // 0x2018 to 0x2021, and since 0x2026 lies above 0x2021 the answer is 0.
    const pdc_code32_map *it =
        std::upper_bound(std::begin(punctuation_ranges), end, cp,
                         [](uint32_t v, const pdc_code32_map &r) { return v < r.src; });
    // No range starts at or below the code, so there is nothing to step back to.
    if (it == std::begin(punctuation_ranges))
        return 0;
    --it;
    return cp <= it->dst ? 1 : 0;
}

// Accepts the characters that may occur in a reference from its '&' onwards. The closing ';' is
// not among them, so a scan built on this test stops there.
int kiv_pdc_is_valid_charref(int c)
{
    return (c == '#' || c == '&' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
               ? 1
               : 0;
}

// Replaces the whole structure, so the functions, the opaque pointer, the policy and the failure
// count have to be set after this call; anything set earlier is lost.
void kiv_pdc_init_char_callback(pdc_char_callback *cb) { *cb = pdc_char_callback{}; }

// ---- approximations and name schemes ------------------------------------------------------------

int kiv_pdc_get_approximate_uvlist(pdc_core *core, int value, uint16_t *out)
{
    // The approximation tables hold 16-bit codes, so larger or negative values have none. The
    // result is a count, and 0 means that out holds nothing useful.
    if (value < 0 || value > 0xFFFF)
        return 0;
    uint16_t v = static_cast<uint16_t>(value);
    // The sources are tried in order and the first hit ends the search. The single-character table
    // comes before the expansion table, so 0xF6C1 gives 0x015E instead of the two values 0x0053
    // 0x0327. out must hold PDC_MAX_UVLIST entries, since any of the calls may fill that many.
    int n = kiv_pdc_code2codelist(core, v, pdc_approximate_unicodes, pdc_approximate_unicodes_n,
                                  out, PDC_MAX_UVLIST);
    if (n == 0)
        n = kiv_pdc_code2codelist(core, v, tab_cus_and_ligature, tab_cus_and_ligature_n, out,
                                  PDC_MAX_UVLIST);
    // The fullwidth forms run parallel to ASCII at a distance of 0xFEE0: 0xFF21 minus 0xFEE0 is
    // 0x0041, and 0xFF00 becomes the space 0x0020.
    if (n == 0 && v >= 0xFF00 && v <= 0xFF5E) {
        out[0] = static_cast<uint16_t>(v - 0xFEE0);
        n = 1;
    }
    if (n == 0)
        n = kiv_pdc_code2codelist(core, v, pdc_cjk_unicodes_fullwidth, pdc_cjk_unicodes_fullwidth_n,
                                  out, PDC_MAX_UVLIST);
    if (n == 0)
        n = kiv_pdc_code2codelist(core, v, pdc_cjk_unicode_forms, pdc_cjk_unicode_forms_n, out,
                                  PDC_MAX_UVLIST);
    return n;
}

// Returns the index of the scheme in nslist that the first len characters of name follow, or -1.
// The name may carry several groups: "uni00410042" has 11 characters, 8 of them after the prefix,
// which makes two groups of four.
int pdc_get_unicode_namescheme(const char *name, int len)
{
    if (name == nullptr || len < 0)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(nslist)); ++i) {
        const name_scheme &ns = nslist[i];
        // At least one full group is required, so the bare prefix "uni" or a short name such as
        // "u41" is left to the ordinary name tables.
        if (len < ns.prefixlen + ns.grouplen || strncmp(name, ns.prefix, ns.prefixlen) != 0)
            continue;
        int rest = len - ns.prefixlen;
        // An incomplete last group rules the scheme out as a whole; no part of the name is used.
        if (rest % ns.grouplen != 0)
            continue;
        bool ok = true;
        for (int k = ns.prefixlen; k < len && ok; ++k)
            ok = is_hex(name[k]);
        if (ok)
            return i;
    }
    return -1;
}

int kiv_pdc_resolve_unicodename(const char *name)
{
    if (name == nullptr)
        return -1;
    int len = static_cast<int>(strlen(name));
    int i = pdc_get_unicode_namescheme(name, len);
    // Unlike resolve_at, this function accepts exactly one group, because it can return only one
    // value: "uni0041" gives 65, while "uni00410042" gives -1.
    if (i < 0 || len != nslist[i].prefixlen + nslist[i].grouplen)
        return -1;
    uint32_t v = 0;
    for (int k = nslist[i].prefixlen; k < len; ++k)
        v = (v << 4) | static_cast<uint32_t>(hexval(name[k]));
    return static_cast<int>(v);
}

// ---- ligature and corporate-use expansion -------------------------------------------------------

namespace
{

// Decides by range alone whether a value may be expanded and which class it gets. 0x00DF, 0x0132
// and 0x0133 have rows in the expansion table but lie outside these ranges, so glyph-name
// resolution keeps them whole; only kiv_pdc_get_approximate_uvlist, which doesn't ask here, splits
// them.
int ligature_kind(int value)
{
    if (value >= 0xF600 && value <= 0xF8FF)
        return PDC_GLC_CUS;
    if ((value >= 0x203C && value <= 0x2049) || (value >= 0xFB00 && value <= 0xFB17))
        return PDC_GLC_LIGATURE;
    return 0;
}

// Writes the value or its expansion into out, which has room for `room` entries. Raises 1510
// (and writes nothing) when the expansion does not fit. Returns the number written.
int expand_value(pdc_core *core, int value, int flags, uint16_t *out, int *classes, int room)
{
    if (room < 1) {
        raise_overflow(core, __LINE__);
        return 0;
    }
    int kind = ligature_kind(value);
    // The expansion goes to a local list first, because its length is known only afterwards and
    // out may have fewer free entries than PDC_MAX_UVLIST.
    uint16_t seq[PDC_MAX_UVLIST];
    int n = 0;
    if (kind != 0 && (flags & (PDC_GLF_EXPAND | PDC_GLF_EXPAND2)))
        n = kiv_pdc_code2codelist(core, static_cast<uint16_t>(value), tab_cus_and_ligature,
                                  tab_cus_and_ligature_n, seq, PDC_MAX_UVLIST);
    // Reached when expansion was not requested, when the value is outside the ranges, or when it
    // lies inside them but has no row. The value then stands for itself, so a successful call
    // always writes at least one entry.
    if (n == 0) {
        seq[0] = static_cast<uint16_t>(value);
        n = 1;
    }
    if (n > room) {
        raise_overflow(core, __LINE__);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        out[i] = seq[i];
        // The class is added to the bits already there, so the array must be initialised by the
        // caller. It is added even if the value was not expanded: 0xFB03 without an expansion flag
        // is one entry marked as ligature, and with the flag three entries, each marked.
        if (classes != nullptr)
            classes[i] |= kind;
    }
    return n;
}

} // namespace

// out needs room for PDC_MAX_UVLIST entries. classes may be null; otherwise its entries must have
// been set before, as bits are only added.
int kiv_pdc_resolve_ligatures(pdc_core *core, int value, int flags, uint16_t *out, int *classes)
{
    return expand_value(core, value, flags, out, classes, PDC_MAX_UVLIST);
}

// ---- glyph-name resolution ----------------------------------------------------------------------

namespace
{

// Suffix stripping resolves the rest again; real names carry one or two suffixes, so a short
// cap keeps hostile names from recursing deeply.
constexpr int MAX_SUFFIX_DEPTH = 8;

// Runs the mappings of one stage on the whole name. Returns 0 when none applies, a negative
// result unchanged, or the number of values written with the class MAPPING.
int run_mappings(pdc_core *core, int stage, const char *name, pdc_glyph_mapping **mappings,
                 int nmappings, uint16_t *out, int *classes, int room)
{
    // The mappings are tried in array order and the first that returns anything but 0 decides,
    // whether with values or with a negative result. Null entries are skipped.
    for (int i = 0; i < nmappings; ++i) {
        if (mappings[i] == nullptr)
            continue;
        // The mapping writes to a local list because it isn't told how much room is left at out,
        // which in a nested call of resolve_at can be less than a full list.
        uint16_t buf[PDC_MAX_UVLIST];
        int n = kiv_pdc_execute_glyph_mapping(core, stage, name, mappings[i], buf);
        if (n == 0)
            continue;
        if (n < 0)
            return n;
        // A result that is too long raises the error and is then cut to the room, which keeps the
        // copy below inside out and classes.
        if (n > room) {
            raise_overflow(core, __LINE__);
            n = room;
        }
        for (int k = 0; k < n; ++k) {
            out[k] = buf[k];
            // Assigned, not added: a mapped value carries no other class, and bits from an earlier
            // attempt at the same entry are removed.
            classes[k] = PDC_GLC_MAPPING;
        }
        return n;
    }
    return 0;
}

// Writes the resolution of name at out (room entries). Returns the number written (>= 1 unless
// an error is pending) or a negative mapping result.
int resolve_at(pdc_core *core, const char *name, int flags, pdc_glyph_mapping **mappings,
               int nmappings, uint16_t *out, int *classes, int room, int depth)
{
    // A null name is resolved like the notdef glyph, so mappings that know that name still apply.
    if (name == nullptr)
        name = ".notdef";
    if (room < 1) {
        raise_overflow(core, __LINE__);
        return 0;
    }

    // Mappings of stage 0 see the complete name before anything is split or stripped, so they
    // override all built-in tables, including the special names handled next.
    int n = run_mappings(core, 0, name, mappings, nmappings, out, classes, room);
    if (n != 0)
        return n;

    // Such names have no usable components: splitting "_" leaves only empty parts, and a leading
    // dot leaves nothing before the suffix. Only the stage 1 mappings can still supply a value;
    // without one the result is a single 0.
    if (name[0] == '.' || strcmp(name, "_") == 0) {
        n = run_mappings(core, 1, name, mappings, nmappings, out, classes, room);
        if (n != 0)
            return n;
        out[0] = 0;
        classes[0] = strcmp(name, ".null") == 0 ? PDC_GLC_MISNAMED : PDC_GLC_AGL;
        return 1;
    }

    std::string_view whole(name);
    // Counts the underscores plus one, so "f_i" has two components. The LIGNAME class follows from
    // the name's form and is set even if the flags forbid splitting, which is why ncomp is reset
    // to 1 only after initclass has been chosen.
    size_t ncomp = static_cast<size_t>(std::count(whole.begin(), whole.end(), '_')) + 1;
    int initclass = ncomp >= 2 ? PDC_GLC_LIGNAME : 0;
    // Every free entry is set, not only the first, because later steps add bits with |= and may
    // reach any of them. In a nested call this also overwrites bits the outer call had put on its
    // current entry.
    for (int i = 0; i < room; ++i)
        classes[i] = initclass;
    bool split = (flags & PDC_GLF_LIGATURES) != 0;
    if (!split)
        ncomp = 1;

    // Remembers whether the name ended without a known value: -1 if the last component processed
    // was unknown or if there was none, else 0. Only -1 lets the stage 1 mappings run after the
    // loop.
    int marker = -1;
    int pos = 0;
    std::string look;
    size_t start = 0;
    // Each pass handles one component and appends its values at pos. The lookups run from the most
    // specific to the least: hex name, main glyph list, newer list, the zadb table, misnamed
    // glyphs, and last the removal of a known ending. The first that knows the component ends the
    // pass.
    for (size_t c = 0; c < ncomp && !kiv_pdc_in_error(core); ++c) {
        size_t end = split ? whole.find('_', start) : std::string_view::npos;
        std::string_view comp = whole.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moved on before any of the continue statements below, so a skipped or unknown component
        // can't be read a second time.
        start = end == std::string_view::npos ? whole.size() : end + 1;
        if (pos >= room) {
            raise_overflow(core, __LINE__);
            break;
        }
        // Doubled, leading or trailing underscores produce empty parts, which add no value. The
        // marker keeps its state, so a name of underscores only still reaches the stage 1
        // mappings.
        if (comp.empty())
            continue;
        size_t dot = comp.find('.');
        if (dot != std::string_view::npos)
            classes[pos] |= PDC_GLC_SUFFIX;
        // With NOSUFFIX the text from the first dot on is ignored, so "a.sc" is looked up as "a";
        // without it the full "a.sc" must be in a table. The copy in a string is needed because
        // the table lookups expect a terminated name and comp is only a view into the longer one.
        look.assign((flags & PDC_GLF_NOSUFFIX) && dot != std::string_view::npos
                        ? comp.substr(0, dot)
                        : comp);
        marker = 0;

        int len = static_cast<int>(look.size());
        // Six characters is the shortest possible match, "u" with five digits, so shorter
        // components skip the scheme test.
        int scheme = len >= 6 ? pdc_get_unicode_namescheme(look.c_str(), len) : -1;
        if (scheme >= 0) {
            const name_scheme &ns = nslist[scheme];
            for (int g = ns.prefixlen; g < len && !kiv_pdc_in_error(core); g += ns.grouplen) {
                // Derives the free entries demanded from the group length: one for four digits,
                // two for five digits, five for eight digits. This always covers the surrogate
                // pair that a longer group can produce.
                if (pos + ns.grouplen - 4 > room - 1 || pos >= room) {
                    raise_overflow(core, __LINE__);
                    break;
                }
                classes[pos] |= PDC_GLC_UNINAME;
                // Hex names are recognised but not evaluated without this flag. The whole
                // component gives a single 0 marked unknown, however many groups it has, and since
                // the marker stays 0 the stage 1 mappings are not asked.
                if (!(flags & PDC_GLF_UNINAMES)) {
                    out[pos] = 0;
                    classes[pos] |= PDC_GLC_UNKNOWN;
                    ++pos;
                    break;
                }
                uint32_t v = 0;
                for (int k = 0; k < ns.grouplen; ++k)
                    v = (v << 4) | static_cast<uint32_t>(hexval(look[g + k]));
                // Values below 0x10000 take the same way as table values, so "uniFB01" is split
                // into 0x0066 0x0069 when the flags ask for expansion. The number of entries
                // written varies, so pos advances by the return value.
                if (v < 0x10000) {
                    pos += expand_value(core, static_cast<int>(v), flags, out + pos, classes + pos,
                                        room - pos);
                } else if (v > 0x10FFFF) {
                    kiv_pdc_error(core, 1505, kiv_pdc_errprintf(core, "%04X", v), nullptr, nullptr,
                                  nullptr);
                    break;
                } else if (pos + 2 > room) {
                    raise_overflow(core, __LINE__);
                    break;
                } else {
                    // Larger values occupy two entries, both marked as surrogates so that a reader
                    // can tell them from two separate characters: "u1F600" gives 0xD83D 0xDE00.
                    write_utf16(v, out + pos);
                    classes[pos] |= PDC_GLC_SURROGATE;
                    classes[pos + 1] |= PDC_GLC_SURROGATE;
                    pos += 2;
                }
            }
            continue;
        }

        const char *lname = look.c_str();
        int v = kiv_pdc_adobe2unicode(lname);
        if (v >= 0) {
            classes[pos] |= PDC_GLC_AGL;
            // The ALTVALUE class only tells that a second value exists. Whether that value is used
            // depends on the flags: ALLALT takes it for every name, GREEKALT only if it is 0x0394,
            // 0x03A9 or 0x03BC. Otherwise the value of the main list stays.
            int alt = kiv_pdc_glyphname2altunicode(lname);
            if (alt >= 0) {
                classes[pos] |= PDC_GLC_ALTVALUE;
                if ((flags & PDC_GLF_ALLALT) || ((flags & PDC_GLF_GREEKALT) &&
                                                 (alt == 0x0394 || alt == 0x03A9 || alt == 0x03BC)))
                    v = alt;
            }
            // If the value expands to several entries, only the first carries the AGL class set
            // above; the others get just the ligature or corporate-use class from expand_value.
            pos += expand_value(core, v, flags, out + pos, classes + pos, room - pos);
            continue;
        }

        uint16_t list[PDC_MAX_UVLIST];
        int nl = kiv_pdc_newadobe2unicodelist(lname, list);
        // The class must name the table that supplied the list, so it is changed together with nl
        // when the search moves on to the misnamed glyphs.
        int found_class = PDC_GLC_AGL2;
        if (nl == 0 && !(flags & PDC_GLF_NOZADB)) {
            v = kiv_pdc_zadb2unicode(lname);
            if (v >= 0) {
                classes[pos] |= PDC_GLC_ZADB;
                // Written directly, without ligature expansion. No further room check is needed
                // because pos was tested at the top of the loop and nothing has been written
                // since.
                out[pos++] = static_cast<uint16_t>(v);
                continue;
            }
        }
        if (nl == 0) {
            nl = kiv_pdc_misnamed2unicodelist(lname, list);
            found_class = PDC_GLC_MISNAMED;
            // A private value above the 16-bit range is stored as a surrogate pair and can be
            // exchanged for an ordinary character. The pair 0xDBFF 0xDF00 is 0x10FF00, which the
            // table maps to 0x0028, so the list shrinks from two entries to one. If there is no
            // row, the pair is kept as it is.
            if (nl == 2 && (flags & PDC_GLF_CMEX) && pdc_utf16_pair_of(list) >= 0) {
                uint32_t cp = static_cast<uint32_t>(pdc_utf16_pair_of(list));
                int mapped = cp >= 0xF0000 ? kiv_pdc_utf32pua2unicode(cp) : -1;
                if (mapped > 0) {
                    list[0] = static_cast<uint16_t>(mapped);
                    nl = 1;
                }
            }
        }
        if (nl > 0) {
            // Each value of the list may expand in turn, so the room is tested again for every one
            // of them instead of once for the list.
            for (int k = 0; k < nl && !kiv_pdc_in_error(core); ++k) {
                if (pos >= room) {
                    raise_overflow(core, __LINE__);
                    break;
                }
                classes[pos] |= found_class;
                pos += expand_value(core, list[k], flags, out + pos, classes + pos, room - pos);
            }
            continue;
        }

        // unknown
        if (ncomp >= 2)
            continue;
        // Reached only by names treated as a single component. An unknown part of a split name is
        // dropped without leaving an entry, so if just the first part of a two-part name is known,
        // the result holds that part's value alone.
        bool stripped = false;
        if (depth < MAX_SUFFIX_DEPTH) {
            for (const char *suffix : pdc_glyph_name_suffixes) {
                size_t sl = strlen(suffix);
                // The comparison of lengths requires at least one character before the ending, so
                // the name "small" itself is not reduced to an empty name.
                if (sl < look.size() && look.compare(look.size() - sl, sl, suffix) == 0) {
                    std::string rest = look.substr(0, look.size() - sl);
                    // The shortened name runs through the complete resolution, including the stage
                    // 0 mappings, and writes straight to the current position with the room that
                    // is left. "Asmall" thus ends up with the value of "A". The depth argument
                    // bounds names built from many endings.
                    int r = resolve_at(core, rest.c_str(), flags, mappings, nmappings, out + pos,
                                       classes + pos, room - pos, depth + 1);
                    if (r < 0)
                        return r;
                    // Once an ending was removed the nested result counts as final, even if it is
                    // an unknown 0. The nested call has already asked the stage 1 mappings for the
                    // shorter name, and the marker keeps the outer call from asking them again for
                    // the full one.
                    pos += r;
                    stripped = true;
                    break;
                }
            }
        }
        if (!stripped) {
            out[pos] = 0;
            classes[pos] |= PDC_GLC_UNKNOWN;
            ++pos;
            marker = -1;
        }
    }

    // After an error the mappings must not run and no placeholder may be added; the caller gets
    // the number of entries completed so far, which can be 0.
    if (kiv_pdc_in_error(core))
        return pos;
    if (marker == -1 && nmappings > 0) {
        // Separate arrays keep the entries written by the loop intact until a mapping has really
        // answered.
        uint16_t mout[PDC_MAX_UVLIST];
        int mcls[PDC_MAX_UVLIST];
        n = run_mappings(core, 1, name, mappings, nmappings, mout, mcls, room);
        if (n < 0)
            return n;
        if (n > 0) {
            // The mapping was given the full name, so its values replace everything from the first
            // entry on and are not appended.
            std::copy(mout, mout + n, out);
            std::copy(mcls, mcls + n, classes);
            return n;
        }
        out[0] = 0;
        classes[0] |= PDC_GLC_UNKNOWN;
        return 1;
    }
    // All components were empty or unknown parts of a split name. One entry with value 0 is
    // returned, so a caller without a pending error can rely on at least one.
    if (pos == 0) {
        out[0] = 0;
        classes[0] |= PDC_GLC_UNKNOWN;
        return 1;
    }
    return pos;
}

} // namespace

int kiv_pdc_resolve_glyphname(pdc_core *core, const char *name, int flags,
                              pdc_glyph_mapping **mappings, int nmappings, uint16_t *out,
                              int *classes)
{
    // A null mapping array forces the count to 0, whatever the caller passed. out and classes must
    // both have PDC_MAX_UVLIST entries, because resolve_at initialises the whole class array at
    // the start.
    return resolve_at(core, name, flags, mappings, mappings ? nmappings : 0, out, classes,
                      PDC_MAX_UVLIST, 0);
}

int kiv_pdc_classify_glyphname(pdc_core *core, const char *name, int *classes)
{
    uint16_t out[PDC_MAX_UVLIST];
    // Zeroed because the resolution can return before it has touched the classes.
    int cls[PDC_MAX_UVLIST] = {};
    int n = kiv_pdc_resolve_glyphname(core, name, 0x1F, nullptr, 0, out, cls);
    // Stays 65535 if every component was recognised. Unknown entries are written with the value 0,
    // so that is what the caller gets for a name that couldn't be resolved. The classes of all
    // entries are added to the caller's variable, which has to be initialised beforehand.
    int result = 65535;
    for (int i = 0; i < n; ++i) {
        *classes |= cls[i];
        if (cls[i] & PDC_GLC_UNKNOWN)
            result = out[i];
    }
    return result;
}

// ---- character references -----------------------------------------------------------------------

namespace
{

// Counted in characters and including the '&' and ';' when the text has them.
constexpr int MAX_CHARREF = 63;

// The keyword list is reinterpreted as an array of these rows, so the members and their order must
// match the real rows exactly. A row with a null word ends the list.
struct keyrow { // layout of the option parser's keyword rows
    const char *word;
    int code;
};

// Binary search with strcmp, so the names are case-sensitive and the table must be in that same
// order. Returns -1 for an unknown name.
int html_lookup(const char *name)
{
    int lo = 0, hi = pdc_html_charnames_n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(kiv_pdc_pooled_name(pdc_html_charnames[mid].name), name);
        if (c == 0)
            return pdc_html_charnames[mid].code;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Resolves the body of a reference. Returns the number of units, 0 with *errnum set (or 0 for
// a failure without a message).
int charref_body(pdc_core *core, const std::string &body, pdc_char_callback *cb, uint16_t *out,
                 int single, int *errnum)
{
    bool logtext = kiv_pdc_logg_is_enabled(core, 5, trc_text);
    if (body.empty()) {
        *errnum = 1522;
        return 0;
    }
    // Numeric form: "#65" is decimal and "#x41" hexadecimal, both giving 0x0041. Surrogate codes
    // are refused because they are no characters by themselves and would form a broken half of a
    // pair in the output. The range test after the || is safe to evaluate only because parsing
    // succeeded by then.
    if (body[0] == '#') {
        unsigned long v;
        if (!parse_unsigned(std::string_view(body).substr(1), false, 0x10FFFF, &v) ||
            (v >= 0xD800 && v <= 0xDFFF)) {
            *errnum = 1521;
            return 0;
        }
        if (logtext)
            kiv_pdc_logg(core, "\t\t\tU+%04X\n", static_cast<unsigned>(v));
        return write_utf16(static_cast<uint32_t>(v), out);
    }
    if (body[0] == '.') {
        if (logtext)
            kiv_pdc_logg(core, "\t\t\tfont-specific charref: \"%s\"\n", body.c_str());
        // A font code, written in hexadecimal without a prefix and at most 0xFF: ".#41" asks the
        // callback for code 65, not 41. Only the font can answer, so a missing callback is the
        // same error as a malformed number.
        if (body.size() > 1 && body[1] == '#') {
            unsigned long code;
            if (cb == nullptr || cb->code2unicode == nullptr ||
                !parse_unsigned(std::string_view(body).substr(2), true, 0xFF, &code)) {
                *errnum = 1526;
                return 0;
            }
            int uv = cb->code2unicode(cb->opaque, static_cast<int>(static_cast<uint8_t>(code)));
            // Only a positive code point is a success. An answer of -1 is reported with message
            // 1526, while any other failing answer leaves the error number at 0, so the reference
            // fails without a message.
            if (uv > 0 && uv <= 0x10FFFF) {
                if (logtext)
                    kiv_pdc_logg(core, "\t\t\tU+%04X (font-specific)\n", uv);
                return write_utf16(static_cast<uint32_t>(uv), out);
            }
            *errnum = uv == -1 ? 1526 : 0;
            return 0;
        }
        const char *gname = body.c_str() + 1;
        // The font's own naming takes precedence over the general tables. Unlike with the code
        // form above, a failing answer is not final here: the search goes on with the general
        // resolution.
        if (cb != nullptr && cb->glyphname2unicode != nullptr) {
            int uv = cb->glyphname2unicode(cb->opaque, gname);
            if (uv > 0 && uv <= 0x10FFFF) {
                if (logtext)
                    kiv_pdc_logg(core, "\t\t\tU+%04X (font-specific)\n", uv);
                return write_utf16(static_cast<uint32_t>(uv), out);
            }
        }
        uint16_t list[PDC_MAX_UVLIST];
        int n = kiv_pdc_glyphname2utf16(core, gname, list);
        // The resolver marks unknown names with the value 0, so a count of one or more is not
        // enough to show success.
        if (n == 0 || list[0] == 0) {
            *errnum = 1524;
            return 0;
        }
        // A caller that can take only one character sets single, and then a name that stands for a
        // sequence is an error instead of being cut to its first unit.
        if (n >= 2 && single) {
            *errnum = 1525;
            return 0;
        }
        if (logtext)
            kiv_pdc_logg(core, "\t\t\tU+%04X (general)\n", list[0]);
        std::copy(list, list + n, out);
        return n;
    }
    // Everything without '#' or '.' at the front is looked up as a character name such as "amp".
    int v = html_lookup(body.c_str());
    if (v < 0) {
        *errnum = 1522;
        return 0;
    }
    if (logtext)
        kiv_pdc_logg(core, "\t\t\tU+%04X\n", static_cast<unsigned>(v));
    out[0] = static_cast<uint16_t>(v);
    return 1;
}

} // namespace

int kiv_pdc_charref2unicodelist(pdc_core *core, const char *text, int len, int charlen,
                                int /*flags*/, pdc_char_callback *cb, uint16_t *out, int single,
                                int verbose)
{
    // Any width other than 2 is treated as bytes, so the division and the indexing below work with
    // 1 or 2 only.
    if (charlen != 2)
        charlen = 1;
    // Indexes by character, not by byte. The 16-bit unit is copied with memcpy because the text
    // pointer carries no alignment guarantee, and it is read in the machine's byte order. Only the
    // low byte is kept, which is enough for the ASCII characters references consist of.
    auto char_at = [&](int i) -> char {
        if (charlen == 1)
            return text[i];
        uint16_t u;
        memcpy(&u, text + 2 * i, 2);
        return static_cast<char>(u & 0xFF);
    };
    int nchars;
    if (text == nullptr) {
        nchars = 0;
    } else if (len > 0) {
        // A positive len counts bytes: 10 bytes of 16-bit text are 5 characters. Otherwise the
        // text is a bare name that ends with a zero character.
        nchars = len / charlen;
    } else {
        nchars = 0;
        // The scan stops at 65 characters even if no terminator was seen. That already exceeds the
        // limit of 63, so the exact length is of no interest and a long text isn't read to its
        // end.
        while (nchars <= MAX_CHARREF + 1 && char_at(nchars) != 0)
            ++nchars;
    }

    std::string body;
    std::string shown; // the text named in messages
    int errnum = 0;
    int n = 0;
    // An overlong text is not resolved at all; its first 63 characters are kept for the message.
    if (nchars > MAX_CHARREF) {
        errnum = 1520;
        for (int i = 0; i < std::min(nchars, MAX_CHARREF); ++i)
            shown += char_at(i);
    } else {
        // With a length given, the delimiters are removed if present: "&amp;" has 5 characters,
        // first becomes 1 and last becomes 4, leaving "amp". A bare name is used whole, so a '&'
        // in it is part of the name.
        int first = 0, last = nchars;
        if (len > 0) {
            if (nchars > 0 && char_at(0) == '&')
                first = 1;
            // The comparison with first prevents last from falling below it for a text such as
            // "&".
            if (last > first && char_at(last - 1) == ';')
                --last;
        }
        for (int i = first; i < last; ++i)
            body += char_at(i);
        // The message always shows the delimited form when a length was given, even if the input
        // lacked one of the delimiters.
        shown = (len > 0 ? "&" : "") + body + (len > 0 ? ";" : "");
        n = charref_body(core, body, cb, out, single, &errnum);
    }
    if (n > 0)
        return n;

    // Under this policy a failure looks like a success with one unit to the caller. Only the
    // counter tells that a replacement took place, and no message is issued.
    if (cb != nullptr && cb->policy == PDC_POLICY_REPLACE) {
        ++cb->nfailures;
        out[0] = cb->replchar;
        return 1;
    }
    out[0] = 0;
    // Some font answers fail with error number 0 and are deliberately silent here, though they are
    // still handled by the policy below.
    if (errnum != 0) {
        // Under the error policy, verbose selects between raising the error now and only storing
        // it, so that the caller can raise it later. All other cases, including a missing callback
        // structure, give a warning.
        if (cb != nullptr && cb->policy == PDC_POLICY_ERROR) {
            if (verbose)
                kiv_pdc_error(core, errnum, shown.c_str(), nullptr, nullptr, nullptr);
            else
                kiv_pdc_set_errmsg(core, errnum, shown.c_str(), nullptr, nullptr, nullptr);
        } else {
            kiv_pdc_warning(core, errnum, shown.c_str(), nullptr, nullptr, nullptr);
        }
    }
    if (cb == nullptr)
        return 0;
    // Failures under the error policy are not counted, as the return value already tells the
    // caller about them.
    if (cb->policy != PDC_POLICY_ERROR)
        ++cb->nfailures;
    // The policy value itself is the result and shares its range with the unit counts of
    // successful calls. The 0 written to out[0] above is what lets a caller tell a failure from a
    // count.
    return cb->policy;
}

int kiv_pdc_string2unicode(pdc_core *core, const char *text, int keyflag, pdc_char_callback *cb,
                           const pdc_keylist *keys, int verbose)
{
    if (text == nullptr || text[0] == 0)
        return -1;
    // A single character always stands for itself and is never read as a number: "7" gives 55, the
    // code of the digit. The cast keeps bytes from 0x80 on positive, so they can't collide with
    // the failure value -1.
    if (text[1] == 0)
        return static_cast<unsigned char>(text[0]);
    // Keywords come before numbers and references, so a keyword hides a character name of the same
    // spelling. A negative keyflag compares with case, any other value without.
    if (keys != nullptr) {
        for (const keyrow *k = reinterpret_cast<const keyrow *>(keys); k->word != nullptr; ++k) {
            bool hit = keyflag < 0 ? strcmp(k->word, text) == 0 : strcasecmp(k->word, text) == 0;
            if (hit)
                return k->code;
        }
    }
    std::string_view s(text);
    unsigned long v = 0;
    bool isnum;
    // After "U+" the rest is always hexadecimal, so "U+20AC" gives 8364. A text with this prefix
    // can't be anything else, so a malformed number is an error at once and isn't tried as a
    // character name.
    if (s.size() >= 2 && (s[0] == 'U' || s[0] == 'u') && s[1] == '+') {
        isnum = parse_unsigned(s.substr(2), true, 0xFFFFFFFFul, &v);
        if (!isnum) {
            kiv_pdc_set_errmsg(core, 1511, text, nullptr, nullptr, nullptr);
            if (verbose)
                kiv_pdc_rethrow(core);
            return -1;
        }
    } else {
        // Without the prefix a number is decimal or starts with "x" or "0x": "65" and "0x41" both
        // give 65. If this fails there is no error yet, because the text may still be a character
        // name.
        isnum = parse_unsigned(s, false, 0xFFFFFFFFul, &v);
    }
    if (isnum) {
        // The parser's limit is wider than Unicode on purpose of this test: a number such as
        // 0x110000 is recognised as one and reported with message 1511, instead of being looked up
        // as a name.
        if (v < 0x110000 && (v < 0xD800 || v > 0xDFFF))
            return static_cast<int>(v);
        kiv_pdc_set_errmsg(core, 1511, text, nullptr, nullptr, nullptr);
        if (verbose)
            kiv_pdc_rethrow(core);
        return -1;
    }

    pdc_char_callback local;
    // Without a callback structure a failure would issue a warning. The local one selects the
    // error policy, so the message is only stored and this function decides whether to raise it.
    if (cb == nullptr) {
        kiv_pdc_init_char_callback(&local);
        local.policy = PDC_POLICY_ERROR;
        cb = &local;
    }
    uint16_t units[PDC_MAX_UVLIST];
    // Length 0 means a bare name without '&' and ';', such as "euro". Single is set because only
    // one character can be returned, and verbose is off so that the error is stored here and
    // raised below.
    int n = kiv_pdc_charref2unicodelist(core, text, 0, 1, 0, cb, units, 1, 0);
    // The test for a nonzero unit is needed because a failure returns the policy value, which must
    // not be mistaken for a count of one. It also means that a reference to character 0 is treated
    // as a failure.
    if (n == 1 && units[0] != 0)
        return units[0];
    // A numeric reference above 0xFFFF arrives as two surrogate units and is joined to one code
    // point again; two units that form no pair are not accepted.
    if (n == 2 && pdc_utf16_pair_of(units) >= 0)
        return pdc_utf16_pair_of(units);
    // Raises the error stored by the call above. Under the other policies the failure was already
    // handled there, so only -1 is returned.
    if (verbose && n == PDC_POLICY_ERROR)
        kiv_pdc_rethrow(core);
    return -1;
}
