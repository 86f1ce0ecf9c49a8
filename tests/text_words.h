// Text compared word by word with another tool's: white space is not what either tool is judged on.
#ifndef KIV_TESTS_TEXT_WORDS_H
#define KIV_TESTS_TEXT_WORDS_H

#include <string>

// Runs of white space (form feeds included) as one blank, none at either end.
inline std::string words(const std::string &text)
{
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\f' || c == '\r' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

#endif
