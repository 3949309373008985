/*
 * Reads a file line by line through one buffer, and separately cuts single lines out of text in
 * memory (bosgetbl). After openFile, getNextLine looks for the next line feed, calls fill when the
 * buffer holds no whole line, and hands out a view into the buffer or, with a scramble method set,
 * into work. ungetLine merely records a file offset, which the next read finds in the buffer or
 * reads again. NONE stands for "no position" in next, unget and the result of findLineFeed.
 */
#include "zufilebyline.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "bosfile.h"
#include "zumemory.h"
#include "zuscramble.h"

namespace {

uint32_t findLineFeed(const unsigned char* buffer, uint32_t from, uint32_t count) {
  const void* p = memchr(buffer + from, '\n', count - from);
  return p ? static_cast<uint32_t>(static_cast<const unsigned char*>(p) - buffer) : ZuFileByLine::NONE;
}

}  // namespace

ZuFileByLine::~ZuFileByLine() {
  if (descriptor) bosFileClose(descriptor);
  descriptor = 0;
  release();
}

void ZuFileByLine::release() {
  ramFree(fileName);
  fileName = nullptr;
  ramFree(buffer);
  buffer = nullptr;
}

int ZuFileByLine::openFile(const char* name, uint32_t bufferSize) {
  // A second open must not leak the first file.
  if (descriptor) bosFileClose(descriptor);
  descriptor = 0;
  release();
  // A piece of a long line is size - 4 bytes, so a size of 4 would yield empty pieces and no
  // progress; the minimum of 8 gives at least 4 bytes.
  size = bufferSize < MIN_BUFFER ? MIN_BUFFER : bufferSize;
  count = 0;
  next = NONE;
  bufferStart = bufferEnd = lineStart = 0;
  unget = NONE;
  high = previousHigh = 0;
  keepLineFeed = 1;
  complete = 0;
  atEnd = 0;
  scrambleMethod = 0;

  size_t nameLen = strlen(name);
  if (nameLen >= BOS_NAME_SIZE) {
    bosMapError(ENAMETOOLONG, name);
    return 1;
  }
  char path[BOS_NAME_SIZE];
  memcpy(path, name, nameLen + 1);
  int fd = 0;
  if (bosFileOpen(path, 0, &fd)) return 1;
  fileName = static_cast<char*>(ramMalloc(nameLen + 1));
  // One byte more for the NUL that fill writes at buffer[count], where count can equal size.
  buffer = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(size) + 1));
  if (!fileName || !buffer) {
    ramAddMemoryError();
    bosFileClose(fd);
    release();
    return 1;
  }
  memcpy(fileName, name, nameLen + 1);
  buffer[0] = 0;
  // Set last: after a failed open the descriptor is 0 and the buffer null, and getNextLine reports
  // the end of the file.
  descriptor = fd;
  return 0;
}

int ZuFileByLine::closeFile() {
  if (descriptor) {
    if (bosFileClose(descriptor)) return 1;
    descriptor = 0;
  }
  release();
  count = 0;
  next = NONE;
  unget = NONE;
  return 0;
}

// Reads at file offset `offset` into the buffer from position `at` until the
// buffer is full or the file ends. Offsets stay below NONE: a file past 4 GiB
// reads as if it ended there.
int ZuFileByLine::fill(uint32_t offset, uint32_t at) {
  uint32_t want = size - at;
  // Keeps offset + got below NONE: at offset 0xFFFFFFF0 at most 14 bytes are read.
  if (want > NONE - 1 - offset) want = NONE - 1 - offset;
  uint32_t got = 0;
  while (got < want) {
    uint32_t n = 0;
    if (bosFileRead(descriptor, static_cast<int64_t>(offset) + got, buffer + at + got, want - got, &n)) {
      // Forget the buffer; a later call reads again from its start.
      bufferEnd = bufferStart;
      count = 0;
      next = NONE;
      buffer[0] = 0;
      return 1;
    }
    if (!n) break;
    got += n;
  }
  bufferEnd = offset + got;
  count = at + got;
  next = 0;
  buffer[count] = 0;
  return 0;
}

int ZuFileByLine::getNextLine(ZuSubString& line) {
  line.initialize(buffer, 0, zuCPLocale);
  if (!buffer) {
    complete = 1;
    atEnd = 1;
    return 0;
  }
  uint32_t lf = NONE;
  bool refill = false;
  if (unget != NONE) {
    // Reuses the buffer when it still holds the offset: with bufferStart 100, count 50 and unget
    // 120, next becomes 20.
    if (next != NONE && unget >= bufferStart && unget - bufferStart < count) {
      next = unget - bufferStart;
      unget = NONE;
      lf = findLineFeed(buffer, next, count);
    } else {
      refill = true;
    }
  } else if (next != NONE && next < count) {
    lf = findLineFeed(buffer, next, count);
  } else {
    refill = true;
  }

  int rc = 0;
  if (refill) {
    uint32_t offset = unget != NONE ? unget : bufferEnd;
    unget = NONE;
    bufferStart = offset;
    rc = fill(offset, 0);
    if (!rc) lf = findLineFeed(buffer, 0, count);
  } else if (lf == NONE) {
    // A partial line: keep it at the start and read on after it.
    uint32_t keep = count - next;
    memmove(buffer, buffer + next, keep);
    // Moves with the dropped bytes, so that it stays the file offset of buffer[0]; lineStart and
    // ungetLine depend on that.
    bufferStart += next;
    rc = fill(bufferEnd, keep);
    if (!rc) lf = findLineFeed(buffer, 0, count);
  }
  if (rc) {
    complete = 1;
    atEnd = 1;
    return 1;
  }

  lineStart = bufferStart + next;
  uint32_t from = next, len, advance;
  if (lf != NONE) {
    // advance counts the line feed even when len leaves it out; otherwise the next read would
    // start on it and return an empty line.
    advance = lf + 1 - next;
    len = keepLineFeed ? advance : advance - 1;
    complete = 1;
    atEnd = 0;
  } else if (count == size) {
    // A piece; the last 4 bytes begin the next one, so that no multi-byte
    // character is cut.
    len = advance = size - 4 - next;
    complete = 0;
    atEnd = 0;
  } else {
    len = advance = count - next;
    complete = 1;
    atEnd = len == 0;
  }
  next += advance;
  previousHigh = high;
  if (bufferStart + next > high) high = bufferStart + next;

  if (!scrambleMethod) {
    line.initialize(buffer + from, len, zuCPLocale);
    return 0;
  }
  if (work.ensure(len + 1)) {
    complete = 1;
    atEnd = 1;
    return 1;
  }
  // Decrypts a copy: the buffer must keep the stored bytes, since ungetLine can have the same line
  // served from it again.
  memcpy(work.data, buffer + from, len);
  work.data[len] = 0;
  work.length = len;
  decrypt(work.data, len, static_cast<unsigned short>(scrambleMethod), static_cast<const unsigned char*>(nullptr));
  line.initialize(work.data, len, zuCPLocale);
  return 0;
}

int ZuFileByLine::getNextNonBlankLine(ZuSubString& line) {
  for (;;) {
    if (getNextLine(line)) return 1;
    if (atEnd) return 0;
    for (ZUSIZE_T i = 0; i < line.length; i++)
      if (!isspace(line.data[i])) return 0;
  }
}

void ZuFileByLine::ungetLine() {
  unget = lineStart;
  if (high > previousHigh) high = previousHigh = lineStart;
}

void bosgetbl(const unsigned char* text, uint16_t* position, unsigned char* buffer, uint16_t maximum,
              int16_t* length) {
  // The length goes back as a signed 16-bit number, so a maximum of 40000 is cut to 32767.
  const uint32_t limit = maximum > INT16_MAX ? INT16_MAX : maximum;
  uint32_t i = *position;
  if (text[i] == 0 || text[i] == 0x1A) {
    *length = -1;
    return;
  }
  uint32_t n = 0;
  unsigned char outer = 0, inner = 0;
  bool comment = false;
  for (;; i++) {
    unsigned char c = text[i];
    if (c == 0 || c == 0x1A) break;
    if (comment) {
      if (c == '\n') {
        i++;
        break;
      }
      continue;
    }
    if (!outer) {
      if (c == '\n') {
        i++;
        break;
      }
      // Skips the carriage return here and lets the next round end the line at the line feed.
      // Inside quotes both are stored.
      if (c == '\r' && text[i + 1] == '\n') continue;
      if (c == '"' || c == '\'') outer = c;
    } else if (inner) {
      if (c == inner) inner = 0;
    } else if (c == outer) {
      outer = 0;
    } else if (c == '"' || c == '\'') {
      inner = c;
    }
    // Tested after the line-end checks, so a line of exactly limit bytes still fits.
    if (n == limit) {
      buffer[limit] = 0;
      *length = -2;
      return;
    }
    buffer[n++] = c;
    if (n == 1 && c == ';') comment = true;
  }
  buffer[n] = 0;
  if (i > 0xFFFFu) {
    // The position cannot name the end of this line.
    *length = -2;
    return;
  }
  *position = static_cast<uint16_t>(i);
  *length = static_cast<int16_t>(n);
}
