// Secrets are cleared in all the storage a string held before it is released.
#include "secret.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/string.h>

using namespace kivplugin;

namespace
{

// What each released block held when it was handed back.
std::vector<std::string> gReleased;

template <class T> struct RecordingAllocator {
    using value_type = T;
    RecordingAllocator() = default;
    template <class U> RecordingAllocator(const RecordingAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n)
    {
        gReleased.emplace_back(reinterpret_cast<const char *>(p), n * sizeof(T));
        ::operator delete(p);
    }
    bool operator==(const RecordingAllocator &) const { return true; }
};
using RecordedString = std::basic_string<char, std::char_traits<char>, RecordingAllocator<char>>;

bool all_zero(const std::string &bytes) { return bytes.find_first_not_of('\0') == bytes.npos; }

TEST(Secret, WipeClearsTheWholeBlockBeforeItIsReleased)
{
    const std::string secret = "correct horse battery staple, forty characters";
    struct Case {
        const char *what;
        std::size_t shorter; // the length of a value assigned over the secret, kept in place
    } cases[] = {{"the secret itself", secret.size()},
                 {"a shorter value over it", 3},
                 {"an empty value over it", 0}};
    int n = 0;
    for (const Case &c : cases) {
        gReleased.clear();
        RecordedString s(secret.c_str());
        s.assign(secret.c_str(), c.shorter); // same block: the tail still holds the secret
        WipeString(s);
        EXPECT_TRUE(s.empty()) << c.what;
        ASSERT_EQ(gReleased.size(), 1u) << c.what;
        EXPECT_GE(gReleased[0].size(), secret.size()) << c.what;
        EXPECT_TRUE(all_zero(gReleased[0])) << c.what;
        ++n;
    }
    EXPECT_EQ(n, 3);
    // the recording sees the secret when nothing wipes it
    gReleased.clear();
    {
        RecordedString s(secret.c_str());
        s.assign("abc");
    }
    ASSERT_EQ(gReleased.size(), 1u);
    EXPECT_NE(gReleased[0].find("battery staple"), std::string::npos);
}

TEST(Secret, ToolkitStringIsClearedWhereItIsStored)
{
    wxString s = wxString::FromUTF8("geheim \xC3\xA4 password of some length");
    const wxStringCharType *buffer = s.wx_str();
    const std::size_t length = s.length();
    WipeString(s);
    EXPECT_TRUE(s.empty());
    // clear() keeps the buffer of this toolkit string: the characters there are gone
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < length; ++i)
        nonzero += buffer[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonzero, 0u);
}

} // namespace
