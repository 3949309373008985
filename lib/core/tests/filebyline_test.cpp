/*
 * Exercises a reader that hands out a file line by line through a small buffer, and bosgetbl,
 * which cuts lines from text in memory. The reader is opened with a buffer size, then each call
 * delivers a line or a piece of one and updates complete, atEnd, lineStart and high, which the
 * tests check after the call. lineStart and high are file offsets, so a line can be stepped back
 * to even when the buffer has moved on. bosgetbl keeps no state of its own: the caller passes a
 * position that it advances past each line, and the returned length doubles as the status.
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zufilebyline.h"
#include "zuscramble.h"
#include "zutestenv.h"

namespace {

class FileByLineTest : public ZuTestEnv {
 protected:
  std::string write(const char* name, const std::string& text) {
    std::string p = home() + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return p;
  }
  // The reader overwrites its fields on each call, so they are stored here beside the text they
  // belong to.
  struct Piece {
    std::string text;
    int complete;
    int atEnd;
    uint32_t start;
  };
  // Every line up to and including the empty one at the end.
  static std::vector<Piece> readAll(ZuFileByLine& f) {
    std::vector<Piece> out;
    // The bound ends the loop should atEnd never be set.
    for (int guard = 0; guard < 1000; guard++) {
      ZuSubString line;
      EXPECT_EQ(f.getNextLine(line), 0);
      // The bytes are copied because the next call may reuse the memory that line points to.
      out.push_back({std::string(reinterpret_cast<char*>(line.data), line.length), f.complete, f.atEnd, f.lineStart});
      if (f.atEnd) break;
    }
    return out;
  }
  static std::string next(ZuFileByLine& f) {
    ZuSubString line;
    EXPECT_EQ(f.getNextLine(line), 0);
    return std::string(reinterpret_cast<char*>(line.data), line.length);
  }
};

TEST_F(FileByLineTest, LastLineWithoutLineFeedComesBackWhole) {
  std::string p = write("a.txt", "one\n\ntwo three");
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 64), 0);
  std::vector<Piece> got = readAll(f);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].text, "one\n");
  EXPECT_EQ(got[1].text, "\n");
  EXPECT_EQ(got[2].text, "two three");
  EXPECT_EQ(got[2].complete, 1);
  // The last text does not report the end yet; the empty line after it does. A loop that stops on
  // atEnd therefore still handles the final line. The third line starts at 5, after 4 bytes and 1
  // byte, and its 9 bytes bring high to 14.
  EXPECT_EQ(got[2].atEnd, 0);
  EXPECT_EQ(got[2].start, 5u);
  EXPECT_EQ(got[3].text, "");
  EXPECT_EQ(got[3].atEnd, 1);
  EXPECT_EQ(f.high, 14u);
  EXPECT_EQ(f.closeFile(), 0);
  // A descriptor of 0 marks the reader as closed.
  EXPECT_EQ(f.descriptor, 0);
}

TEST_F(FileByLineTest, LongLineComesInPiecesThroughASmallBuffer) {
  std::string longLine;
  // Running through the alphabet makes a lost or repeated piece show up in the joined text.
  for (int i = 0; i < 40; i++) longLine += static_cast<char>('A' + i % 26);
  std::string p = write("long.txt", "ab\n" + longLine + "\nend\n");
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 16), 0);
  EXPECT_EQ(next(f), "ab\n");
  std::string joined;
  std::vector<size_t> sizes;
  for (;;) {
    std::string piece = next(f);
    joined += piece;
    sizes.push_back(piece.size());
    if (f.complete) break;
    ASSERT_LT(sizes.size(), 10u);
  }
  EXPECT_EQ(joined, longLine + "\n");
  // Pieces of size - 4 while the buffer is full of one line.
  ASSERT_GE(sizes.size(), 3u);
  // With its line feed the line has 41 bytes and a buffer of 16 yields 12 at a time, so the pieces
  // are 12, 12, 12 and 5. Only the last has complete set.
  for (size_t i = 0; i + 1 < sizes.size(); i++) EXPECT_EQ(sizes[i], 12u) << i;
  EXPECT_EQ(joined.back(), '\n');
  EXPECT_EQ(next(f), "end\n");
  EXPECT_EQ(next(f), "");
  EXPECT_EQ(f.atEnd, 1);
}

TEST_F(FileByLineTest, UngetReturnsTheLineAgainAlsoFromAnEarlierBuffer) {
  std::string text;
  for (int i = 0; i < 20; i++) text += "line " + std::to_string(i) + "\n";
  std::string p = write("u.txt", text);
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 16), 0);
  EXPECT_EQ(next(f), "line 0\n");
  uint32_t first = f.lineStart;
  EXPECT_EQ(next(f), "line 1\n");
  uint32_t high = f.high;
  f.ungetLine();
  // Ungetting moves high back to the start of the line, and reading it again brings high to where
  // it was.
  EXPECT_EQ(f.high, f.lineStart);
  EXPECT_EQ(next(f), "line 1\n");
  EXPECT_EQ(f.high, high);
  for (int i = 2; i < 15; i++) EXPECT_EQ(next(f), "line " + std::to_string(i) + "\n");
  EXPECT_GT(f.bufferStart, first);
  // An offset before the buffer reads the file again from there.
  f.unget = first;
  for (int i = 0; i < 20; i++) EXPECT_EQ(next(f), "line " + std::to_string(i) + "\n");

  while (!f.atEnd) next(f);
  // The end can be ungot too, and the next call reports it again.
  f.ungetLine();
  EXPECT_EQ(next(f), "");
  EXPECT_EQ(f.atEnd, 1);
}

TEST_F(FileByLineTest, WithoutLineFeedsAndNonBlankLines) {
  std::string p = write("b.txt", "  \n\t\nx y\n \n\n");
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 32), 0);
  f.keepLineFeed = 0;
  ZuSubString line;
  EXPECT_EQ(f.getNextNonBlankLine(line), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(line.data), line.length), "x y");
  // The blank lines before it take 3 and 2 bytes, line feeds included, though these are not
  // delivered.
  EXPECT_EQ(f.lineStart, 5u);
  EXPECT_EQ(f.getNextNonBlankLine(line), 0);
  // The blank lines that follow are skipped as well. The end comes back as success with an empty
  // line, so a caller has to look at atEnd to recognise it.
  EXPECT_EQ(line.length, 0u);
  EXPECT_EQ(f.atEnd, 1);
}

TEST_F(FileByLineTest, ScrambledLinesAreUnscrambled) {
  std::string a = "first secret\n", b = "second\n";
  // Each line is scrambled on its own, line feed included, since the reader undoes it line by
  // line. The method given here must match scrambleMethod below.
  encrypt(reinterpret_cast<unsigned char*>(&a[0]), static_cast<ZUSIZE_T>(a.size()), 2, nullptr);
  encrypt(reinterpret_cast<unsigned char*>(&b[0]), static_cast<ZUSIZE_T>(b.size()), 2, nullptr);
  std::string p = write("s.txt", a + b);
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 16), 0);
  f.scrambleMethod = 2;
  EXPECT_EQ(next(f), "first secret\n");
  EXPECT_EQ(next(f), "second\n");
  // The buffer still holds the stored form.
  EXPECT_EQ(0, memcmp(f.buffer + (f.lineStart - f.bufferStart), b.data(), b.size()));
  EXPECT_EQ(next(f), "");
}

TEST_F(FileByLineTest, FailuresAreReported) {
  ZuFileByLine f;
  std::string missing = home() + "/missing.txt";
  EXPECT_EQ(f.openFile(missing.c_str(), 64), 1);
  EXPECT_EQ(errorNumbers(), "1509");
  errors().clear();

  std::string p = write("m.txt", "abc\n");
  zuAllocSeam::failAfter(1);  // the name is copied, the buffer is refused
  EXPECT_EQ(f.openFile(p.c_str(), 64), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(errorNumbers(), "30190*");
  // An open that fails halfway gives back what it had taken and leaves the reader closed, so the
  // same object can be opened again below.
  EXPECT_EQ(f.descriptor, 0);
  EXPECT_EQ(f.buffer, nullptr);
  EXPECT_EQ(f.fileName, nullptr);
  errors().clear();

  ASSERT_EQ(f.openFile(p.c_str(), 64), 0);
  f.scrambleMethod = 1;
  // Unscrambling needs memory of its own; when that is refused the call returns 1 and the line is
  // empty, not left in its stored form.
  zuAllocSeam::failAfter(0);
  ZuSubString line;
  EXPECT_EQ(f.getNextLine(line), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(errorNumbers(), "30190*");
  EXPECT_EQ(line.length, 0u);
}

TEST_F(FileByLineTest, TinyBufferStillMakesProgress) {
  std::string p = write("t.txt", "abcdefghij\nk\n");
  ZuFileByLine f;
  ASSERT_EQ(f.openFile(p.c_str(), 1), 0);
  // A size of 1 is raised to the minimum, because pieces of size - 4 would leave no room for a
  // single byte.
  EXPECT_EQ(f.size, ZuFileByLine::MIN_BUFFER);
  std::string joined;
  for (Piece& piece : readAll(f)) joined += piece.text;
  EXPECT_EQ(joined, "abcdefghij\nk\n");
}

// ---- bosgetbl ----

struct Cut {
  std::string text;
  // Either the number of bytes in the line, or -1 when no text is left, or -2 when the line is
  // refused.
  int16_t length;
  std::string line;
  uint16_t position;
};

class BosGetBlTest : public ZuTestEnv {
 protected:
  static Cut cut(const std::string& text, uint16_t start, uint16_t maximum) {
    // The extra byte is for the terminator. Filling with 0xEE keeps a missing terminator from
    // passing as a zero that was there already.
    std::vector<unsigned char> buf(static_cast<size_t>(maximum) + 1, 0xEE);
    uint16_t pos = start;
    int16_t len = 99;
    bosgetbl(reinterpret_cast<const unsigned char*>(text.c_str()), &pos, buf.data(), maximum, &len);
    // For -1 there is no line to read, so the buffer is not looked at; for -2 it holds the part
    // that fitted.
    std::string line = len >= -2 && len != -1 ? std::string(reinterpret_cast<char*>(buf.data())) : "";
    return {text, len, line, pos};
  }
};

TEST_F(BosGetBlTest, Lines) {
  // The length leaves out the line ending, the position steps over it: "crlf" gives 4 and 6. Nor
  // does the ending count towards the maximum, so "exact" fits in 5. A line that is too long
  // leaves the position at its start. A comment shrinks to its ";", and a quote inside it opens
  // nothing. The byte 0x1A ends the text, and the position stops on it.
  struct {
    const char* text;
    uint16_t maximum;
    int16_t length;
    const char* line;
    uint16_t position;
  } cases[] = {
      {"key=value\nnext", 80, 9, "key=value", 10},
      {"key=\"two\nlines\"\nnext", 80, 15, "key=\"two\nlines\"", 16},  // quoted line feed kept
      {"a='x\"y\"z'\nnext", 80, 9, "a='x\"y\"z'", 10},
      {"q=\"a 'b\" c' d\"\nz", 80, 14, "q=\"a 'b\" c' d\"", 15},  // " inside the nested '...' does not close
      {"a='it\"s' b\nrest", 80, 15, "a='it\"s' b\nrest", 15},      // an unclosed nested part runs on
      {"; comment 'open\nnext", 80, 1, ";", 16},
      {"x;y\n", 80, 3, "x;y", 4},
      {"crlf\r\nnext", 80, 4, "crlf", 6},
      {"'in\r\nq'\r\n", 80, 7, "'in\r\nq'", 9},
      {"last line", 80, 9, "last line", 9},
      {"eof\x1Amore", 80, 3, "eof", 3},
      {"\n", 80, 0, "", 1},
      {"exact\n", 5, 5, "exact", 6},
      {"exact\r\n", 5, 5, "exact", 7},
      {"toolong\n", 5, -2, "toolo", 0},
      {"", 80, -1, "", 0},
      {"\x1A", 80, -1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Cut got = cut(c.text, 0, c.maximum);
    EXPECT_EQ(got.length, c.length);
    if (c.length != -1) {
      EXPECT_EQ(got.line, c.line);
    }
    EXPECT_EQ(got.position, c.position);
  }
}

TEST_F(BosGetBlTest, WalksATextLineByLine) {
  const char* text = "[s]\r\n; note\nk=\"v1\nv2\"\n\nlast";
  std::vector<std::string> lines;
  uint16_t pos = 0;
  unsigned char buf[33];
  for (int16_t len = 0; lines.size() < 10;) {
    bosgetbl(U(text), &pos, buf, 32, &len);
    // Only -1 ends the walk; a blank line has length 0 and is kept as an empty entry.
    if (len == -1) break;
    ASSERT_GE(len, 0);
    lines.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[s]", ";", "k=\"v1\nv2\"", "", "last"}));
}

TEST_F(BosGetBlTest, LineEndingPastTheReachOfThePositionIsRefused) {
  std::string text(65540, 'x');
  text[65530] = '\n';
  // The 9 bytes left would fit into 16, but the line ends at 65540, beyond the 65535 a uint16_t
  // position can hold; it would wrap to 4. The line is refused and the position stays.
  Cut got = cut(text, 65531, 16);
  EXPECT_EQ(got.length, -2);
  EXPECT_EQ(got.position, 65531);
  // From 65520 the line feed at 65530 is 10 bytes away, and the position after it, 65531, still
  // fits.
  got = cut(text, 65520, 16);
  EXPECT_EQ(got.length, 10);
  EXPECT_EQ(got.position, 65531);
}

}  // namespace
