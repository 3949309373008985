// Line readers: ZuFileByLine reads a text file line by line through a fixed
// buffer (with one line of push-back and optional unscrambling of each line);
// bosgetbl cuts one line out of text already in memory, keeping line breaks
// that stand inside quotes.
#pragma once
#include <cstdint>

#include "zuobject.h"
#include "zustring.h"

class ZuFileByLine : public ZuObject {
 public:
  static constexpr uint32_t NONE = 0xFFFFFFFFu;
  // Smallest buffer accepted: a long line comes in pieces of size - 4 bytes.
  static constexpr uint32_t MIN_BUFFER = 8;

  ZuFileByLine() = default;
  ~ZuFileByLine() override;
  ZuFileByLine(const ZuFileByLine&) = delete;
  ZuFileByLine& operator=(const ZuFileByLine&) = delete;

  // Opens the file read-only with a buffer of size bytes (at least
  // MIN_BUFFER); a file already open is closed first. Lines keep their line
  // feed and come as stored until the owner sets scrambleMethod. 0, or 1 with
  // the file or memory error.
  int openFile(const char* name, uint32_t size);
  // 1 when the close fails (nothing is freed then).
  int closeFile();
  // The next line, valid until the next read. A line longer than the buffer
  // comes in pieces (complete = 0); at the end of the file an empty line with
  // atEnd = 1. 0, or 1 with the read or memory error (the line is then empty
  // and atEnd is set).
  int getNextLine(ZuSubString& line);
  // The next line holding something other than white space, or the empty
  // line at the end of the file.
  int getNextNonBlankLine(ZuSubString& line);
  // The next getNextLine returns the line returned last again.
  void ungetLine();

  int descriptor = 0;
  char* fileName = nullptr;
  unsigned char* buffer = nullptr;  // size + 1 bytes
  uint32_t size = 0;
  uint32_t count = 0;        // bytes in the buffer
  uint32_t next = NONE;      // buffer position of the next line; NONE: refill
  uint32_t bufferStart = 0;  // file offset of buffer[0]
  uint32_t bufferEnd = 0;    // file offset after the last byte read
  uint32_t lineStart = 0;    // file offset of the line returned last
  uint32_t unget = NONE;     // file offset to read again from
  uint32_t high = 0;         // highest file offset that lines have reached
  uint32_t previousHigh = 0;
  int keepLineFeed = 1;
  int complete = 0;
  int atEnd = 0;
  ZuString work{zuCPLocale};   // the unscrambled copy of a line
  uint32_t scrambleMethod = 0;  // method of decrypt() for every line; 0 none

 private:
  int fill(uint32_t offset, uint32_t at);
  void release();
};

// One line of text from *position into buffer (maximum + 1 bytes): up to an
// unquoted line feed (dropped, with a carriage return before it), a NUL or
// 0x1A. Quotes ' and " open a part that the same quote closes; inside it the
// other kind opens a nested part. A line beginning with ';' comes back as
// ";". length: the bytes stored; -1 at the end of the text (nothing
// changed); -2 when the line does not fit (the buffer holds its first
// maximum bytes and *position stays), or when its end lies past the reach of
// the 16-bit position.
void bosgetbl(const unsigned char* text, uint16_t* position, unsigned char* buffer, uint16_t maximum,
              int16_t* length);
