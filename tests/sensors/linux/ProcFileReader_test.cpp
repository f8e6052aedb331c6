/*
 * Checks three pieces that work one after another: a reader that keeps a file open and delivers
 * its text by line or whole, a scanner that takes words and numbers out of one line, and helpers
 * that put names and integers into record fields. The reader tests write a file in a temporary
 * directory, open the reader and poll it, partly after rewriting the same file. A pass needs an
 * open reader, and failure comes back as a false result.
 */
#include "sensors/linux/ProcFileReader.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "sensors/LineScanner.h"
#include "sensors/RecordWriter.h"
#include "sensors/linux/ProcFixture.h"

namespace {

// Copies the line views into strings, so the result does not depend on how long the reader keeps
// its text. A caller that passes ok can tell a failed pass from one that found no lines.
std::vector<std::string> readLines(ProcFileReader& reader, bool* ok = nullptr) {
    std::vector<std::string> lines;
    bool result = reader.forEachLine([&](std::string_view line) { lines.emplace_back(line); });
    if (ok) *ok = result;
    return lines;
}

TEST(ProcFileReader, ReadsWholeFileOnEveryPollAndSeesRewrites) {
    testsupport::TempDir dir;
    std::string path = dir.file("stat");
    rewriteInPlace(path, "first\nsecond\n");
    ProcFileReader reader(path);
    ASSERT_TRUE(reader.open());
    EXPECT_TRUE(reader.good());

    bool ok = false;
    EXPECT_EQ(readLines(reader, &ok), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(ok);
    // The file stays open: a rewrite in place is read from its start.
    rewriteInPlace(path, "third\nlast line without newline");
    EXPECT_EQ(readLines(reader), (std::vector<std::string>{"third", "last line without newline"}));
    // An unchanged file must read the same again, so a pass cannot go on from where the last one
    // stopped.
    EXPECT_EQ(readLines(reader), (std::vector<std::string>{"third", "last line without newline"}));

    std::string_view text;
    EXPECT_TRUE(reader.readAll(text));
    EXPECT_EQ(text, "third\nlast line without newline");
    rewriteInPlace(path, "");
    EXPECT_TRUE(reader.readAll(text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(readLines(reader).empty());
}

TEST(ProcFileReader, KeepsLinesWholeAcrossReadPieces) {
    testsupport::TempDir dir;
    std::string path = dir.file("big");
    // Lines longer than one read piece, and lines that straddle piece borders.
    std::string longLine(150 * 1024, 'x');
    // Five lines: 1 byte, 153600 bytes, an empty one, 70001 bytes, and "end" without a line feed.
    std::string text = "a\n" + longLine + "\n\nb" + std::string(70000, 'y') + "\nend";
    rewriteInPlace(path, text);
    ProcFileReader reader(path);
    ASSERT_TRUE(reader.open());
    std::vector<std::string> lines = readLines(reader);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "b" + std::string(70000, 'y'));
    EXPECT_EQ(lines[4], "end");
    std::string_view whole;
    EXPECT_TRUE(reader.readAll(whole));
    EXPECT_EQ(whole, text);
}

TEST(ProcFileReader, MissingOrClosedFileReadsNothing) {
    testsupport::TempDir dir;
    ProcFileReader missing(dir.file("absent"));
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(missing.good());
    bool ok = true;
    EXPECT_TRUE(readLines(missing, &ok).empty());
    EXPECT_FALSE(ok);

    std::string path = dir.file("present");
    rewriteInPlace(path, "x\n");
    ProcFileReader reader(path);
    ASSERT_TRUE(reader.open());
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    // Preset to show that a failed readAll empties the text instead of leaving the old view.
    std::string_view text = "stale";
    EXPECT_FALSE(reader.readAll(text));
    EXPECT_EQ(text, "");
}

TEST(ProcFileReader, ReadErrorEndsThePass) {
    testsupport::TempDir dir;
    // A directory opens but every read fails.
    ProcFileReader reader(dir.file(""));
    ASSERT_TRUE(reader.open());
    bool ok = true;
    EXPECT_TRUE(readLines(reader, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(LineScanner, NumbersStayWithinTheLine) {
    // A refused item stays in place: -3 and x both fail as unsigned numbers and are then read as a
    // signed number and a word.
    LineScanner scanner(" 12\t+7 -3 x");
    uint64_t u = 0;
    int64_t s = 0;
    EXPECT_TRUE(scanner.readU64(u));
    EXPECT_EQ(u, 12u);
    EXPECT_TRUE(scanner.readI64(s));
    EXPECT_EQ(s, 7);
    EXPECT_FALSE(scanner.readU64(u));  // no sign for unsigned numbers
    EXPECT_TRUE(scanner.readI64(s));
    EXPECT_EQ(s, -3);
    EXPECT_FALSE(scanner.readU64(u));
    std::string_view word;
    EXPECT_TRUE(scanner.readWord(word));
    EXPECT_EQ(word, "x");
    EXPECT_FALSE(scanner.readWord(word));
    EXPECT_TRUE(scanner.atEnd());

    // A line cut out of a larger text never reads into what follows it.
    std::string_view text = "cpu 1 2\n3 4";
    // These seven characters are "cpu 1 2". The third number read fails and leaves u at 2.
    LineScanner first(text.substr(0, 7));
    EXPECT_TRUE(first.readWord(word));
    EXPECT_TRUE(first.readU64(u));
    EXPECT_TRUE(first.readU64(u));
    EXPECT_FALSE(first.readU64(u));
    EXPECT_EQ(u, 2u);

    // One above the largest 64-bit value; 4294967296 below is likewise one above the 32-bit limit.
    LineScanner overflow("18446744073709551616 4294967296");
    EXPECT_FALSE(overflow.readU64(u));
    uint32_t small = 0;
    LineScanner tooWide("4294967296");
    EXPECT_FALSE(tooWide.readU32(small));

    std::vector<std::string> lines;
    forEachLineOf("a\n\nb", [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
}

TEST(RecordWriter, NamesArePaddedAndNumbersBigEndian) {
    char field[8];
    // The filling makes bytes that putName left unwritten visible.
    std::memset(field, 'z', sizeof field);
    putName(field, "nvme0n1p1");
    // Seven characters and a closing zero fit, so the name is cut.
    EXPECT_EQ(std::string(field, 8), std::string("nvme0n1\0", 8));
    // The explicit length brings in "cd" behind a zero byte; the name must end at that zero.
    putName(field, std::string_view("ab\0cd", 5));
    EXPECT_EQ(std::string(field, 8), std::string("ab\0\0\0\0\0\0", 8));
    putName(field, "");
    EXPECT_EQ(std::string(field, 8), std::string(8, '\0'));

    uint32_t u32 = 0;
    storeBigEndian(u32, 0x01020304u);
    // Looks at the bytes in memory order, since the round trip alone would also pass if neither
    // function swapped anything.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&u32);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(loadBigEndian(u32), 0x01020304u);
    uint64_t u64 = 0;
    storeBigEndian(u64, 0x0102030405060708ull);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&u64)[0], 1);
    EXPECT_EQ(loadBigEndian(u64), 0x0102030405060708ull);
}

}  // namespace
