// Pieces of small PDF files written by tests: numbered objects, cross-reference stream rows,
// zlib data.
#ifndef KIV_TEST_PDF_BUILD_H
#define KIV_TEST_PDF_BUILD_H

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace kivtest
{

// One row of a cross-reference stream with /W [1 4 2]: type, a 4-byte and a 2-byte field.
inline void xref_row(std::string &rows, int type, uint32_t f2, uint16_t f3)
{
    rows += char(type);
    for (int k = 3; k >= 0; --k)
        rows += char((f2 >> (8 * k)) & 0xFF);
    rows += char(f3 >> 8);
    rows += char(f3 & 0xFF);
}

// data compressed as a zlib stream
inline std::string zlib_packed(const std::string &data)
{
    uLongf n = compressBound(uLong(data.size()));
    std::string packed(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(packed.data()), &n,
                       reinterpret_cast<const Bytef *>(data.data()), uLong(data.size())),
              Z_OK);
    packed.resize(n);
    return packed;
}

// Appends the next object (numbered from 1 in order) to out and its offset to offs.
inline void append_obj(std::string &out, std::vector<size_t> &offs, const std::string &dict,
                       const std::string *stream)
{
    offs.push_back(out.size());
    out += std::to_string(offs.size()) + " 0 obj\n" + dict;
    if (stream != nullptr)
        out += "\nstream\n" + *stream + "\nendstream";
    out += "\nendobj\n";
}

} // namespace kivtest

#endif
