/*
 * Pins down the results of the string hashes and string helpers with fixed inputs and exact
 * expected values. The hash tests cover the empty start values, bytes above 0x7f, and chaining,
 * where a hash continued over a second piece must equal the hash of the whole. The helper tests
 * concentrate on edges: blank fields, blank strings, non-ASCII bytes and paths without a directory
 * or a name.
 */
#include "util/FNV1AHash.h"
#include "util/string_util.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

TEST(FNV1AHash, PublishedAndSignExtendedVectors) {
    const unsigned char e9 = 0xE9;
    EXPECT_EQ(FNV1AHash32("", 0), 0x811c9dc5u);
    EXPECT_EQ(FNV1AHash64("", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(FNV1AHash32("abc", 3), 0x1a47e90bu);
    EXPECT_EQ(FNV1AHash64("abc", 3), 0xe71fa2190541574bull);
    // Bytes from 0x80 up are sign-extended: not the published FNV-1a value 0x6c0b6c44.
    EXPECT_EQ(FNV1AHash32(&e9, 1), 0xebf38b44u);
    EXPECT_EQ(FNV1AHash64(&e9, 1), 0x509c33b379fe2ea4ull);
}

TEST(FNV1AHash, AppendChainsAndLengthCountsEveryByte) {
    EXPECT_EQ(FNV1AHashAppend32(FNV1AHash32("abc", 3), "def", 3), FNV1AHash32("abcdef", 6));
    EXPECT_EQ(FNV1AHashAppend64(FNV1AHash64("abc", 3), "def", 3), FNV1AHash64("abcdef", 6));
    // With length 0 the running hash comes back unchanged, whatever the pointer refers to.
    EXPECT_EQ(FNV1AHashAppend32(123u, "x", 0), 123u);
    char field[64] = "node1";
    // The length decides, not the terminator: the 59 zero bytes after "node1" are hashed too and
    // change the result.
    EXPECT_NE(FNV1AHash32(field, sizeof field), FNV1AHash32(field, 5));
}

namespace {

std::vector<std::string> splitAll(const std::string& s, const char* delims, int includeBlanks) {
    std::vector<std::string> out;
    split(s, delims, std::back_inserter(out), includeBlanks);
    return out;
}

}  // namespace

TEST(StringUtil, Split) {
    typedef std::vector<std::string> V;
    EXPECT_EQ(splitAll("a::b:", ":", 0), V({"a", "b"}));
    // With blanks included, the gap between two delimiters and one before a leading delimiter
    // count as fields, but a trailing delimiter adds none.
    EXPECT_EQ(splitAll("a::b:", ":", 1), V({"a", "", "b"}));
    EXPECT_EQ(splitAll(":a", ":", 1), V({"", "a"}));
    EXPECT_EQ(splitAll(":a", ":", 0), V({"a"}));
    EXPECT_EQ(splitAll("", ":", 1), V());
    EXPECT_EQ(splitAll("a,b;c", ",;", 0), V({"a", "b", "c"}));
    EXPECT_EQ(splitAll("abc", ":", 0), V({"abc"}));
}

TEST(StringUtil, TrimAndLower) {
    EXPECT_EQ(trim("  x y \t\r\n"), "x y");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \t \t"), "");
    EXPECT_EQ(trim("x"), "x");
    EXPECT_EQ(tolowerstr("GeNeRiC"), "generic");
    // Only the ASCII T changes; bytes from 0x80 up pass through untouched, so UTF-8 sequences
    // survive.
    EXPECT_EQ(tolowerstr("\xC3\x89T\xE9"), "\xC3\x89t\xE9");
}

TEST(StringUtil, DirBaseName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
    } cases[] = {
        {"/opt/bin/prog", "/opt/bin", "prog"},
        {"prog", ".", "prog"},
        {"/prog", "", "prog"},
        {"dir/", "dir", "."},
        {"", ".", "."},
        {nullptr, ".", "."},
    };
    for (const Case& c : cases) {
        // Prefilled so that an output left unwritten shows up, even where the expected directory
        // is empty, as for "/prog".
        std::string dir = "stale", base = "stale";
        dir_base_name(c.path, dir, base);
        EXPECT_EQ(dir, c.dir) << (c.path ? c.path : "(null)");
        EXPECT_EQ(base, c.base) << (c.path ? c.path : "(null)");
    }
}
