// The line readers: ZuFileByLine over a file and bosgetbl over text in memory.
//
// Input: byte 0 is the buffer size of ZuFileByLine (modulo 72; below its
// minimum of 8 it takes the minimum); byte 1 holds one bit per line read,
// used in turn: 1 puts the line back and reads it again; byte 2 is bosgetbl's
// maximum line length. The rest is the text.
//
// Checks, ZuFileByLine: the lines and pieces joined are the file; a complete
// line ends with its only line feed, or ends the file; a piece (a line longer
// than the buffer) has no line feed and at most size - 4 bytes; a line put
// back comes again, the same; the end comes within one read per byte, as an
// empty line; getNextNonBlankLine gives the same lines less the blank ones.
// bosgetbl: each line is the text it consumed less a line feed (and a
// carriage return before it) or, for a comment, ";"; a line that does not fit
// leaves the position alone and the buffer ended within its size; the text
// ends within one call per byte.
#include <ctype.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zufilebyline.h"

namespace {

struct Line {
  std::string bytes;
  int complete;
  bool operator==(const Line& o) const { return bytes == o.bytes && complete == o.complete; }
};

std::vector<Line> readAll(const std::string& path, uint32_t bufferSize, uint8_t ungets, const std::string& text,
                          bool nonBlank) {
  ZuFileByLine f;
  FUZZ_CHECK(f.openFile(path.c_str(), bufferSize) == 0, "openFile failed: " + fuzz::errorNumbers());
  const uint32_t size = f.size;
  std::vector<Line> lines;
  for (size_t reads = 0, bit = 0;; reads++) {
    FUZZ_CHECK(reads <= 2 * text.size() + 4, "no end after " + std::to_string(reads) + " reads of " +
                                                 fuzz::show(text));
    ZuSubString line;
    int rc = nonBlank ? f.getNextNonBlankLine(line) : f.getNextLine(line);
    FUZZ_CHECK(rc == 0, "read failed: " + fuzz::errorNumbers());
    if (f.atEnd) {
      FUZZ_CHECK(line.length == 0, "a line at the end");
      break;
    }
    FUZZ_CHECK(line.length > 0 && line.data >= f.buffer && line.data + line.length <= f.buffer + size,
               "line of " + std::to_string(line.length) + " outside the buffer");
    Line l{std::string(reinterpret_cast<char*>(line.data), line.length), f.complete};
    size_t lf = l.bytes.find('\n');
    if (l.complete)
      FUZZ_CHECK(lf == l.bytes.size() - 1 || lf == std::string::npos, "line feeds in " + fuzz::show(l.bytes));
    else
      FUZZ_CHECK(lf == std::string::npos && l.bytes.size() <= size - 4,
                 "piece " + fuzz::show(l.bytes) + " of a buffer of " + std::to_string(size));
    if (!nonBlank && (ungets >> (bit++ % 8)) & 1) {
      f.ungetLine();
      ZuSubString again;
      FUZZ_CHECK(f.getNextLine(again) == 0, "read after ungetLine failed: " + fuzz::errorNumbers());
      Line a{std::string(reinterpret_cast<char*>(again.data), again.length), f.complete};
      FUZZ_CHECK(a == l, "put back " + fuzz::show(l.bytes) + ", read again " + fuzz::show(a.bytes));
    }
    lines.push_back(l);
  }
  return lines;
}

void fileByLine(uint32_t bufferSize, uint8_t ungets, const std::string& text) {
  const std::string path = fuzz::home() + "/lines.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0) {
    perror("writing the text");
    abort();
  }
  std::vector<Line> lines = readAll(path, bufferSize, ungets, text, false);
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    joined += lines[i].bytes;
    if (lines[i].complete && lines[i].bytes.back() != '\n')
      FUZZ_CHECK(i + 1 == lines.size(), "a complete line without line feed before the end: " + fuzz::show(text));
  }
  FUZZ_CHECK(joined == text, "the lines join to " + fuzz::show(joined) + ", the file is " + fuzz::show(text));
  std::vector<Line> filled;
  for (const Line& l : lines) {
    bool blank = true;
    for (unsigned char c : l.bytes) blank = blank && isspace(c);
    if (!blank) filled.push_back(l);
  }
  FUZZ_CHECK(readAll(path, bufferSize, 0, text, true) == filled, "getNextNonBlankLine differs: " + fuzz::show(text));
}

void getbl(uint16_t maximum, const std::string& raw) {
  std::string text = raw;  // the reader stops at a NUL
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.c_str());
  uint16_t pos = 0;
  for (size_t calls = 0;; calls++) {
    FUZZ_CHECK(calls <= text.size() + 1, "no end after " + std::to_string(calls) + " lines of " + fuzz::show(raw));
    uint16_t max = maximum;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[max + 1u]);
    int16_t len = 0;
    uint16_t before = pos;
    bosgetbl(t, &pos, buf.get(), max, &len);
    if (len == -2) {
      FUZZ_CHECK(pos == before && buf[max] == 0, "a line too long moved the position or ran past the buffer");
      max = 0xFFFF;
      buf.reset(new unsigned char[max + 1u]);
      bosgetbl(t, &pos, buf.get(), max, &len);
      if (len == -2) return;  // past the reach of the position
    }
    if (len == -1) {
      FUZZ_CHECK(pos == before && (t[pos] == 0 || t[pos] == 0x1A), "the end before the end of " + fuzz::show(raw));
      return;
    }
    FUZZ_CHECK(len >= 0 && len <= max && buf[len] == 0 && pos > before,
               "line of " + std::to_string(len) + " from " + std::to_string(before) + " to " + std::to_string(pos));
    std::string line(reinterpret_cast<char*>(buf.get()), static_cast<size_t>(len));
    std::string taken = text.substr(before, pos - before);
    bool ok = taken == line || taken == line + "\n" || taken == line + "\r\n" || (line == ";" && taken[0] == ';');
    FUZZ_CHECK(ok, "line " + fuzz::show(line) + " from " + fuzz::show(taken));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint32_t bufferSize = in.byte() % 72;
  uint8_t ungets = in.byte();
  uint16_t maximum = in.byte();
  const std::string text = in.rest();
  fileByLine(bufferSize, ungets, text);
  getbl(maximum, text);
  return 0;
}
