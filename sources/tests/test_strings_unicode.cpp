// String tables, the string cache, Unicode conversion, find-text escapes and matrices.
#include "geom.h"
#include "helpers.h"
#include "service.h"
#include "ui_strings.h"
#include "unicode.h"

#include <gtest/gtest.h>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace kivplugin;

namespace
{

// Walks the array up to the entry whose text is null, so an entry with an empty text is still
// read. A repeated id is reported and the walk goes on; emplace leaves the first text in place, so
// later comparisons use that one.
std::map<int, std::string> table(const UIString *t)
{
    std::map<int, std::string> m;
    for (const UIString *p = t; p->text != nullptr; ++p) {
        EXPECT_TRUE(m.emplace(p->id, p->text).second) << "id twice: " << p->id;
    }
    return m;
}

// Collects the printf conversions of a text from left to right. The order counts, because printf
// arguments are matched by position: a translation that swaps a %i and a %s would read the wrong
// argument.
std::vector<std::string> placeholders(const std::string &s)
{
    std::vector<std::string> out;
    // Flags, width and precision are optional, then one letter or a percent sign. Matching "%%" as
    // a whole keeps its second sign from starting a placeholder of its own. A blank is a flag too,
    // so "% o" inside running text would count as a placeholder.
    static const std::regex re("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]");
    // "%0.2f" is stored as "%.2f": without a field width the zero flag has nothing to pad, so both
    // print the same and a table may use either form.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str() == "%0.2f" ? "%.2f" : it->str());
    return out;
}

TEST(StringTables, SameIdsSamePlaceholders)
{
    auto en = table(englResources), de = table(deuResources);
    std::set<int> expected;
    // The pairs are inclusive ranges; the ids between them, such as 5, 6, 48 to 50 and 103, must
    // be absent from both tables. Their sizes are 4 + 41 + 8 + 42 + 11 + 10 + 5 + 1 = 122, the
    // number asserted below, so a new text needs its range and both counts changed together.
    for (auto [a, b] : std::vector<std::pair<int, int>>{
             {1, 4}, {7, 47}, {51, 58}, {61, 102}, {104, 114}, {121, 130}, {132, 136}, {141, 141}})
        for (int i = a; i <= b; ++i)
            expected.insert(i);
    std::set<int> enIds, deIds;
    for (auto &[id, t] : en)
        enIds.insert(id);
    for (auto &[id, t] : de)
        deIds.insert(id);
    // Comparing whole sets catches a missing id as well as one that was added to a table but not
    // to the ranges.
    EXPECT_EQ(enIds, expected);
    EXPECT_EQ(deIds, expected);
    ASSERT_EQ(expected.size(), 122u);
    int compared = 0;
    for (auto &[id, t] : en) {
        // The check has to come before de[id], since operator[] on a map inserts an empty text for
        // an unknown id and would hide that the id is missing.
        ASSERT_TRUE(de.count(id));
        EXPECT_EQ(placeholders(t), placeholders(de[id])) << "id " << id;
        ++compared;
    }
    EXPECT_EQ(compared, 122);
    // the engine keywords and file names are the same in both languages
    for (int id :
         {33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91})
        EXPECT_EQ(en[id], de[id]) << "id " << id;
}

TEST(StringTables, BlanksAreKept)
{
    // Leading blanks belong to the text and differ by language: id 107 starts with two in English
    // and one in German. Trimming the tables would break these comparisons.
    auto en = table(englResources), de = table(deuResources);
    EXPECT_EQ(en[4], " Exception");
    EXPECT_EQ(de[4], " Unerwarteter Fehler");
    EXPECT_EQ(en[63], "  Text Extract based on Zarvek KIV");
    EXPECT_EQ(en[106], " %i image(s) copied");
    EXPECT_EQ(en[107], "  %i image(s) failed to copy%s   Error(s):");
    EXPECT_EQ(de[107], " %i Bild(er) konnte(n) nicht kopiert werden%s   Fehler(s):");
    EXPECT_EQ(en[67], "This plugin works with Acrobat %i-%i");
    // substr counts bytes, not letters. The umlaut takes two bytes in UTF-8, so the 27 letters and
    // blanks up to "geändert" make 28 bytes.
    EXPECT_EQ(de[17].substr(0, 28), "Das Dokument wurde ge\xC3\xA4ndert");
}

// Every text of both tables as the plug-in shows it, one row a string: {id, English, German}.
TEST(StringTables, EveryTextAsShown)
{
    // The umlauts and degree signs in the rows are written directly, unlike the byte escapes used
    // elsewhere, so this source has to be compiled with UTF-8 as its character set for the
    // comparisons to hold.
    struct row {
        int id;
        const char *en, *de;
    };
    const row rows[] = {
        {1, "Plug-Ins", "Plug-Ins"},
        {2, "Zarvek KIV Plugin...", "Zarvek KIV Plugin..."},
        {3, "KIV Tool", "KIV-Werkzeug"},
        {4, " Exception", " Unerwarteter Fehler"},
        {7, "Zarvek KIV Plugin...", "Zarvek KIV Plugin..."},
        {8, "Zarvek KIV...", "Zarvek KIV..."},
        {9, "Based on Zarvek KIV %s", "auf Basis von Zarvek KIV %s"},
        {10, "KIV Find", "KIV Suchen"},
        {11, "KIV Copy", "KIV Kopieren"},
        {12, "KIV Configuration...", "KIV-Konfiguration..."},
        {13, "Find", "Suchen"},
        {14, "Find Again", "Weitersuchen"},
        {15, "No more occurrences of text '", "Kein weiteres Vorkommen von '"},
        {16, "' were found", "' gefunden"},
        {17,
         "Document was changed. To enable KIV tool please save the document, close and open again.",
         "Das Dokument wurde geändert. Um KIV zu benutzen, sichern Sie bitte das Dokument, "
         "schließen es und öffnen es erneut."},
        {18, "KIV was unable to open the document, %s",
         "KIV konnte das Dokument nicht öffnen (%s)"},
        {19, "KIV was unable to open the page, %s", "KIV konnte die Seite nicht öffnen (%s)"},
        {20, "KIV was unable to find the page", "KIV konnte die Seite nicht finden"},
        {21, "KIV cannot process the current temporary document. Please save it and continue",
         "KIV kann das aktuelle Temporärdokument nicht verarbeiten. Bitte speichern Sie es, um "
         "fortzufahren."},
        {22, "No text in selected area", "Kein Text im ausgewählten Bereich"},
        {23, "Select All on Page", "Alles auf der Seite auswählen"},
        {24, "Select All in Document", "Alles im Dokument auswählen"},
        {25, "All in Document", "Alles im Dokument"},
        {26, "Copy Bookmarks to Clipboard", "Lesezeichen in Zwischenablage kopieren"},
        {27, "Copy Document Metadata", "Dokument-Metadaten kopieren"},
        {28, "Zarvek KIV: %i %s processed (%i %s derived from %i %s)",
         "Zarvek KIV: %i %s verarbeitet (%i %s aus %i %s abgeleitet)"},
        {29, "Zarvek KIV: %i %s processed (%i %s derived from %i %s; %i unknown %s)",
         "Zarvek KIV: %i %s verarbeitet (%i %s aus %i %s abgeleitet; %i unbekannte %s)"},
        {30, "Zarvek KIV: %i Bookmarks copied", "Zarvek KIV: %i Lesezeichen kopiert"},
        {31, "No text found in document", "Im Dokument wurde kein Text gefunden"},
        {32, "The password is incorrect. Please try again",
         "Das Kennwort stimmt nicht. Bitte versuchen Sie es erneut"},
        {33, "KIV-Plugin-manual-E.pdf", "KIV-Plugin-manual-E.pdf"},
        {34, "KIV-Plugin-manual-E.pdf", "KIV-Plugin-manual-E.pdf"},
        {35, "KIV-manual.pdf", "KIV-manual.pdf"},
        {36, "Reflowable text.kivoptions", "Reflowable text.kivoptions"},
        {37, "in progress", "wird durchgeführt"},
        {38, "OK", "OK"},
        {39, "No images found in selected area", "Der ausgewählte Bereich enthält keine Bilder"},
        {40, "Cancel", "Abbrechen"},
        {41, "glyph", "glyph"},
        {42, "word", "word"},
        {43, "wordplus", "wordplus"},
        {44, "line", "line"},
        {45, "zone", "zone"},
        {46, "page", "page"},
        {47, "character", "Zeichen"},
        {51, "characters", "Zeichen"},
        {52, "Destination", "Ziel"},
        {53, "Configuration", "Konfiguration"},
        {54, "Save Configuration", "Konfiguration speichern"},
        {55, "RightClick", "Rechtsklick"},
        {56, "Quick Copy", "Quick Copy"},
        {57, "Append to output", "An Ausgabe anhängen"},
        {58, "Empty Clipboard", "Zwischenablage leeren"},
        {61, "File %s cannot be opened for writing", "Konnte Datei %s nicht zum Schreiben öffnen"},
        {62, "Text Extract and Find based on Zarvek KIV",
         "Textextraktion und Suche mit Zarvek KIV"},
        {63, "  Text Extract based on Zarvek KIV", "  Textextraktion mit Zarvek KIV"},
        {64, "Deselect All", "Auswahl aufheben"},
        {65, "Version %s", "Version %s"},
        {66, "This plugin works with Acrobat %i", "Dieses Plugin funktioniert mit Acrobat %i"},
        {67, "This plugin works with Acrobat %i-%i",
         "Dieses Plugin funktioniert mit Acrobat %i-%i"},
        {68, "Couldn't load Zarvek KIV plugin", "Konnte das Zarvek KIV Plugin nicht laden"},
        {69, "Page %i of %i", "Seite %i von %i"},
        {70, "Processed page %i of %i (%s)", "Seite %i von %i verarbeitet (%s)"},
        {71, "Unicode text", "Unicode-Text"},
        {72, "RTF text", "RTF"},
        {73, "KIVML", "KIVML"},
        {74, "Copied %i of %i Bookmarks", "%i von %i Lesezeichen kopiert"},
        {75, "All files", "Alle Dateien"},
        {76, "Text files", "Text-Dateien"},
        {77, "RTF files", "RTF-Dateien"},
        {78, "KIVML files", "KIVML-Dateien"},
        {79, "KIV Configuration files", "KIV-Konfigurationsdateien"},
        {80, "Please choose a valid destination name",
         "Bitte geben Sie einen gültigen Namen für die Ziel an."},
        {81, "book", "book"},
        {82, "business", "business"},
        {83, "fancy", "fancy"},
        {84, "forms", "forms"},
        {85, "generic", "generic"},
        {86, "magazines", "magazines"},
        {87, "papers", "papers"},
        {88, "science", "science"},
        {89, "spacegrid", "spacegrid"},
        {90, "searchengine", "searchengine"},
        {91, "none", "none"},
        {92, "<filename>.xmp", "<Dateiname>.xmp"},
        {93, "<filename>.txt", "<Dateiname>.txt"},
        {94, "<filename>.kivml", "<Dateiname>.kivml"},
        {95, "<filename>_p#_img#_id#.tif/.jpg/.jpx", "<Dateiname>_p#_img#_id#.tif/.jpg/.jpx"},
        {96, "Output", "Ausgabe"},
        {97, "KIVML", "KIVML"},
        {98, "Image files", "Bilddateien"},
        {99, "Plain Unicode text", "Unicode-Text"},
        {100, "Copy XMP Document Metadata", "XMP-Dokumentmetadaten kopieren"},
        {101, "Copy Contents of current Page", "Inhalt der aktuellen Seite kopieren"},
        {102, "Copy Contents of all Pages", "Inhalt aller Seiten kopieren"},
        {104, "No document XMP present", "Keine XMP-Dokumentmetadaten vorhanden"},
        {105, "Zarvek KIV:", "Zarvek KIV:"},
        {106, " %i image(s) copied", " %i Bild(er) kopiert"},
        {107, "  %i image(s) failed to copy%s   Error(s):",
         " %i Bild(er) konnte(n) nicht kopiert werden%s   Fehler(s):"},
        {108, "Image Properties", "Bildeigenschaften"},
        {109, "Image %i: %s (%i x %i bits)%sReference point: (%.2f, %.2f)",
         "Bild %i: %s (%i x %i Bit)%sReferenzpunkt: (%.2f, %.2f)"},
        {110, ", alpha=%0.2f°, beta=%0.2f°", ", alpha=%0.2f°, beta=%0.2f°"},
        {111, "%sWidth x Height: %.2f x %.2f points, %i x %i pixels",
         "%sBreite x Höhe: %.2f x %.2f Punkt, %i x %i Pixel"},
        {112, "%sImage can not be extracted (%s)", "%sBild kann nicht extrahiert werden ('%s')"},
        {113, "Detected %i image(s):%s", "%i Bild(er) gefunden:%s"},
        {114, "%i more image(s)", "Weitere Bilder: %i"},
        {121, "glyph", "Glyphe"},
        {122, "word", "Wort"},
        {123, "line", "Zeile"},
        {124, "zone", "Zone"},
        {125, "page", "Seite"},
        {126, "glyphs", "Glyphen"},
        {127, "words", "Wörter"},
        {128, "lines", "Zeilen"},
        {129, "zones", "Zonen"},
        {130, "pages", "Seiten"},
        {132, "Top-down Coordinate System", "Koordinatenursprung links oben (topdown)"},
        {133, "For Input Coordinates (includebox)", "Für Eingabe-Koordinaten (includebox)"},
        {134, "For Output Coordinates in KIVML", "Für Ausgabe-Koordinaten (KIVML)"},
        {135, "About Zarvek KIV plugin", "Zarvek KIV"},
    };
    auto en = table(englResources), de = table(deuResources);
    int compared = 0;
    for (const row &r : rows) {
        // Stops at an id that either table lacks, before the lookups below could add an empty text
        // under it.
        ASSERT_TRUE(en.count(r.id) && de.count(r.id)) << "id " << r.id;
        EXPECT_EQ(en[r.id], r.en) << "id " << r.id;
        EXPECT_EQ(de[r.id], r.de) << "id " << r.id;
        ++compared;
    }
    // The number follows the rows above: adding or removing a row means changing it too.
    EXPECT_EQ(compared, 120);
}

TEST(StringCache, MissingIdsGiveTheirNumberAndStay)
{
    CService s;
    // Id 6 lies in a gap of both tables, and nothing has been preloaded yet, so this first request
    // has to produce the fallback, the id in decimal digits.
    const char *a = s.GetStringByID(6);
    EXPECT_STREQ(a, "6");
    // EXPECT_EQ on two char pointers compares addresses, where EXPECT_STREQ compares contents. The
    // second request must therefore return the very same pointer, which lets callers keep it
    // between calls.
    EXPECT_EQ(s.GetStringByID(6), a); // cached, same text object
    for (int id : {48, 49, 50, 59, 60, 103, 115, 120, 131})
        EXPECT_EQ(std::string(s.GetStringByID(id)), std::to_string(id));
    // preloading keeps what is cached and adds the table
    s.PreloadResourceStrings();
    // The fallback for 6 was cached before the preload and must survive it. Id 38 is a good probe
    // for the table, as its text is "OK" in both languages.
    EXPECT_STREQ(s.GetStringByID(6), "6");
    EXPECT_STREQ(s.GetStringByID(38), "OK");
    // The flag selects the singular. Wordplus shares its display name with word, unlike the engine
    // keyword "wordplus" under id 43.
    EXPECT_STREQ(s.GetGranularityName(kGranWordPlus, true), "word");
    EXPECT_STREQ(s.GetGranularityName(kGranZone, false), "zones");
    EXPECT_EQ(s.GetRequiredAcrobatVersionMessage(), "This plugin works with Acrobat 8-10");
    EXPECT_TRUE(CService::IsSingular(1));
    // Zero takes the plural, as in "0 pages".
    EXPECT_FALSE(CService::IsSingular(0));
    EXPECT_FALSE(CService::IsSingular(2));
}

TEST(FormatText, LongerThanAnyFixedBuffer)
{
    std::string big(5000, 'x');
    std::string s = FormatText("%s and %i", big.c_str(), 42);
    // The tail " and 42" is 7 characters long, so the result has 5007. A formatter that cut its
    // output at a fixed size would fail here and lose the tail checked next.
    EXPECT_EQ(s.size(), 5000u + 7);
    EXPECT_EQ(s.substr(5000), " and 42");
}

TEST(Utf32ToUtf16, ResultsAndPositions)
{
    // One conversion: the UTF-32 input, the strictness, the room in the target in 16-bit units,
    // and then the expected result code, output and number of source units taken.
    struct Case {
        std::vector<std::uint32_t> in;
        int flags;
        std::size_t room;
        int result;
        // A code point above 0xFFFF becomes two units: 0x1F600 less 0x10000 is 0xF600, whose upper
        // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00. If just one unit
        // of room is left, no half of the pair is written and the source stays on that code point.
        std::vector<std::uint16_t> out;
        // The two kinds of bad input differ in strict mode. A lone surrogate stops the conversion
        // with the source still pointing at it, so 1 is consumed. A value above 0x10FFFF is
        // skipped and the rest converted, so 2 are consumed although the result is still
        // kSourceIllegal. Lenient mode copies the surrogate and replaces the too large value by
        // 0xFFFD.
        std::size_t consumed;
    } cases[] = {
        {{0x41, 0xFFFF}, kStrictConversion, 4, kConversionOK, {0x41, 0xFFFF}, 2},
        {{0x1F600}, kStrictConversion, 4, kConversionOK, {0xD83D, 0xDE00}, 1},
        {{0x10FFFF}, kStrictConversion, 4, kConversionOK, {0xDBFF, 0xDFFF}, 1},
        {{0x41, 0x1F600}, kStrictConversion, 2, kTargetExhausted, {0x41}, 1},
        {{0x41, 0x42}, kStrictConversion, 1, kTargetExhausted, {0x41}, 1},
        {{0x41, 0xD800, 0x42}, kStrictConversion, 4, kSourceIllegal, {0x41}, 1},
        {{0x41, 0xD800, 0x42}, kLenientConversion, 4, kConversionOK, {0x41, 0xD800, 0x42}, 3},
        {{0x110000, 0x42}, kStrictConversion, 4, kSourceIllegal, {0x42}, 2},
        {{0x110000, 0x42}, kLenientConversion, 4, kConversionOK, {0xFFFD, 0x42}, 2},
    };
    for (const auto &c : cases) {
        // One unit more than the converter is told about, filled with a marker that shows a write
        // past the end.
        std::vector<std::uint16_t> buf(c.room + 1, 0xEEEE);
        const std::uint32_t *s = c.in.data();
        std::uint16_t *t = buf.data();
        // The call moves s and t forward, and the checks below measure the output and the consumed
        // input from where they stop.
        int r = CUnicodeConversion::pdc_convertUTF32toUTF16(s, c.in.data() + c.in.size(), t,
                                                            buf.data() + c.room, c.flags);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::vector<std::uint16_t>(buf.data(), t), c.out);
        EXPECT_EQ(static_cast<std::size_t>(s - c.in.data()), c.consumed);
        EXPECT_EQ(buf[c.room], 0xEEEE); // nothing written past the end
    }
}

// The gathered text of a copy: what a std::u16string given the same appends holds, across the
// buffer's growth, after a cut and after its release; a length past memory is refused before
// anything is written.
TEST(TextBuffer, HoldsWhatItWasGiven)
{
    // piece lengths around the first capacity (4,096 units) and well past it
    const std::size_t lengths[] = {0, 1, 4095, 1, 1, 5000, 70000, 3, 300000};
    CTextBuffer buffer;
    std::u16string expected;
    // Counting up makes neighbouring units differ, so a block copied to the wrong place shows. The
    // pieces add up to more than 65,536 units, so the counter wraps and a zero unit occurs in the
    // middle, which must not end the text.
    char16_t next = 1;
    // The newline after each piece shifts the sizes: the buffer holds 3 units when the piece of
    // 4095 arrives, so that append runs from 3 to 4098 and crosses the first capacity in
    // mid-piece.
    for (std::size_t n : lengths) {
        std::u16string piece;
        for (std::size_t k = 0; k < n; ++k)
            piece += next++;
        buffer.append(piece);
        expected += piece;
        buffer.push_back(u'\n');
        expected += u'\n';
        ASSERT_EQ(buffer.size(), expected.size());
        ASSERT_TRUE(buffer.view() == expected) << "after a piece of " << n;
    }
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), expected);

    buffer.truncate(10);
    EXPECT_TRUE(buffer.view() == expected.substr(0, 10));
    buffer.truncate(20); // longer: nothing changes
    EXPECT_EQ(buffer.size(), 10u);
    // Appending after a cut continues at unit 10, and nothing of the old tail may reappear.
    buffer.append(u"xyz");
    EXPECT_TRUE(buffer.view() == expected.substr(0, 10) + u"xyz");

    // The buffer holds 13 units here. PTRDIFF_MAX more make a byte count that wraps to 24, and
    // SIZE_MAX more make a unit count that wraps to 12, so an unchecked sum would seem to fit. The
    // source is far shorter than either length, so the refusal must also come before any reading.
    EXPECT_THROW(buffer.append(buffer.data(), PTRDIFF_MAX), std::bad_alloc);
    EXPECT_THROW(buffer.append(buffer.data(), SIZE_MAX), std::bad_alloc);
    EXPECT_TRUE(buffer.view() == expected.substr(0, 10) + u"xyz") << "a refused append keeps";

    // Release gives up the storage, hence the null data pointer, but the object stays usable and
    // the next append starts from empty.
    buffer.release();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
    buffer.append(u"again");
    EXPECT_TRUE(buffer.view() == u"again");
}

TEST(FindEscapes, Resolved)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a\\u0041b", "aAb"},
        {"\\U0001F600", "\xF0\x9F\x98\x80"},
        {"\\U00000041", "A"},
        {"\\uZZZZ", "ZZZZ"},
        {"x\\u00e4", "x\xC3\xA4"},
        {"end\\u004", "end\\u004"},
        {"end\\u", "end\\u"},
        {"\\\\u0041", "\\u0041"},
        {"a\\\\\\\\b", "a\\b"},
        {"a\\\\b", "a\\b"},
        {"plain", "plain"},
        {"\\u0041\\u0042", "AB"},
        {"\\U0000004", "\\U0000004"},
        {"\\U0011FFFF", "\xEF\xBF\xBD"},
        {"\\u\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
    };
    int n = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(ResolveFindEscapes(c.in), c.out) << c.in;
        ++n;
    }
    EXPECT_EQ(n, 15);
    std::uint8_t b[2];
    // The bytes come out high byte first, and the return value is the number written.
    EXPECT_EQ(GetIndexAsUns8(0x1234, 2, b), 2);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    // With a width of one the low byte goes to b[0], replacing the 0x12 left there by the call
    // above.
    EXPECT_EQ(GetIndexAsUns8(0x1234, 1, b), 1);
    EXPECT_EQ(b[0], 0x34);
}

TEST(Matrices, ProductsAndShapes)
{
    KIVMatrix t, s, r;
    SetTranslateMatrix(t, 10, 20);
    SetScaleMatrix(s, 2, 3);
    // s times t: scale first, then translate
    KIVMatrix p = t;
    // The product replaces the second argument, so p starts as a copy of t.
    MultipleMatrix(s, p);
    double x = 1, y = 1;
    // A point maps to x' = a x + c y + e and y' = b x + d y + f. For (1, 1) that is 2 + 10 = 12
    // and 3 + 20 = 23; translating first would give 22 and 63.
    EXPECT_DOUBLE_EQ(p.a * x + p.c * y + p.e, 12);
    EXPECT_DOUBLE_EQ(p.b * x + p.d * y + p.f, 23);
    SetRotateMatrix(r, 90);
    // Angles are in degrees, and the cosine of a right angle is not exactly zero in floating
    // point, hence the tolerance. A positive angle turns the x axis towards the y axis.
    EXPECT_NEAR(r.a, 0, 1e-12);
    EXPECT_NEAR(r.b, 1, 1e-12);
    EXPECT_NEAR(r.c, -1, 1e-12);
    KIVMatrix k;
    SetSkewMatrix(k, 45, 0);
    // The first skew angle goes into b as its tangent, so at 45 degrees y grows by one for each
    // unit of x.
    EXPECT_NEAR(k.b, 1, 1e-12);
    EXPECT_NEAR(k.c, 0, 1e-12);
    // The four values are edges, not a corner and a size. The inner rectangle touches the outer
    // one at 10 and still counts as contained, while 11 is outside.
    KivRect outer{0, 0, 10, 10}, inner{1, 1, 10, 9}, out{1, 1, 11, 9};
    EXPECT_TRUE(KivRectContain(outer, inner));
    EXPECT_FALSE(KivRectContain(outer, out));
    int px = -5, py = 50;
    // Moves the point in place to the nearest edge: -5 rises to 0 and 50 drops to 40. The vertical
    // edges are given here with the larger value first.
    FitPointInArea(px, py, KivRect{0, 40, 20, 10});
    EXPECT_EQ(px, 0);
    EXPECT_EQ(py, 40);
}

} // namespace
