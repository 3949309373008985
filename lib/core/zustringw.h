// Counted UTF-16 strings: a view (ZuSubStringW) and an owning or borrowing string (ZuStringW).
#pragma once
#include <unicode/ucnv.h>

#include "zuobject.h"

class ZuArray;
class ZuStringW;

// A view owns nothing: a copy shares the same units and the destructor frees none, so the text
// must outlive it. The const of the source is cast away, and getLines does write through data.
class ZuSubStringW : public ZuObject {
 public:
  ZuSubStringW() = default;
  ZuSubStringW(const unsigned short* text, ZUSIZE_T len) : length(len), data(const_cast<unsigned short*>(text)) {}
  explicit ZuSubStringW(const unsigned short* text);
  ~ZuSubStringW() override = default;

  void initialize(const unsigned short* text, ZUSIZE_T len) {
    data = const_cast<unsigned short*>(text);
    length = len;
  }
  ZUSIZE_T findChar(unsigned short c, ZUSIZE_T start) const;
  ZUSIZE_T findSubString(const unsigned short* text, ZUSIZE_T start) const;
  uint16_t countChar(unsigned short c);
  unsigned short indexInSet(const unsigned short** set, unsigned short n) const;
  unsigned short indexInSetCi(const unsigned short** set, unsigned short n) const;
  void rightBlankTrim();
  ZUSIZE_T hash() const;
  int compare(const ZuObject* other) const override;
  int copyQuotedStr(ZuStringW* out) const;
  unsigned short* getCopyUnquoted(unsigned short* dst);
  unsigned short* getCopyQuoted(unsigned short* dst, unsigned short quote);
  int getLines(ZuArray* lines);

  // Counted in UTF-16 units without a terminator, so a surrogate pair counts as 2.
  ZUSIZE_T length = 0;
  unsigned short* data = nullptr;
};

// Adds a buffer to the view. Copying is deleted because two destructors would free the same data.
// Edits can move data, so views taken from the string must be renewed after them.
class ZuStringW : public ZuSubStringW {
 public:
  ZuStringW() = default;
  ~ZuStringW() override;
  ZuStringW(const ZuStringW&) = delete;
  ZuStringW& operator=(const ZuStringW&) = delete;

  int initialize(const unsigned short* text);
  int initialize(const unsigned short* text, ZUSIZE_T len);
  int initialize(const unsigned char* bytes, ZUSIZE_T len, zuCPType cp);
  int initialize(const unsigned char* bytes, ZUSIZE_T len, UConverter* converter);
  // Decodes through the converter of a code-page number.
  int initialize(const unsigned char* bytes, ZUSIZE_T len, int32_t codePage);
  int initialize(ZUSIZE_T capacity);
  void initializeWithBuffer(unsigned short* buffer, ZUSIZE_T capacity, ZUSIZE_T len);
  void initializeTakeBuffer(unsigned short* buffer, ZUSIZE_T capacity, ZUSIZE_T len);
  void unInitialize();
  int resize(ZUSIZE_T capacity);
  // Only an unsigned short appends a character. A plain char such as 'A' is promoted to int and
  // picks the int32_t overload, which appends the digits 65.
  int concat(unsigned short c);
  int concat(const unsigned short* text, ZUSIZE_T len);
  int concat(const unsigned char* bytes, ZUSIZE_T len);
  int concat(uint32_t value);
  int concat(int32_t value);
  int changeChars(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned short* text, ZUSIZE_T newLen);
  int replaceSubString(const unsigned short* from, ZUSIZE_T fromLen, const unsigned short* to, ZUSIZE_T toLen);
  int replaceSubString(const unsigned short* from, const unsigned short* to);
  int replaceSubString(const ZuSubStringW* part, const unsigned short* text, unsigned short len);
  int addQuotes(unsigned short quote);
  ZUSIZE_T removeQuotes();
  int addQuotedChars(ZuSubStringW& text, unsigned short quote);
  int forceEol(int n);
  int insertLineBreaks(ZUSIZE_T width, unsigned short q1, unsigned short q2, unsigned short q3);
  int removeLineBreaks(unsigned short q1, unsigned short q2, unsigned short q3);
  int removeTabs(unsigned short q1, unsigned short q2, unsigned short q3);
  int removeLineFeeds(unsigned short q1, unsigned short q2, unsigned short q3);
  int removeComments();
  // 8-bit copy owned by the string until the next call.
  const unsigned char* asCStr(zuCPType cp);

  // Size of the buffer in UTF-16 units, not bytes, with the terminator's place included: copying a
  // 5-unit text sets it to 6.
  ZUSIZE_T capacity = 0;
  unsigned char* narrowCopy = nullptr;
  // Starts at 1 so that an empty string can allocate on its first append; 0 marks a borrowed
  // buffer, which is neither freed nor resized.
  int ownsBuffer = 1;

 // Grows the buffer to at least `needed` bytes (exactly that many when it grows).
  int ensure(ZUSIZE_T needed);

 protected:
  int collapseRuns(const char* runChars, unsigned short q1, unsigned short q2, unsigned short q3);
};

// Inherits data and length as the unread rest of the target, starting with all of its text. The
// target has to exist until the destructor has run.
class ZuReplaceStringW : public ZuSubStringW {
 public:
  ZuReplaceStringW() = default;
  explicit ZuReplaceStringW(ZuStringW* target);
  ~ZuReplaceStringW() override;
  ZuReplaceStringW(const ZuReplaceStringW&) = delete;
  ZuReplaceStringW& operator=(const ZuReplaceStringW&) = delete;

  int concat(const unsigned short* text, ZUSIZE_T len);
  int addQuotedChars(const unsigned short* text, ZUSIZE_T len, unsigned short quote);
  // Moves all three together so that data stays in step with readPos. n must not exceed length.
  void advance(ZUSIZE_T n) {
    data += n;
    readPos += n;
    length -= n;
  }

  ZuStringW* target = nullptr;
  ZUSIZE_T writePos = 0;
  ZUSIZE_T readPos = 0;
};

// Keyword tests and lookups of a UTF-16 token, upper-casing a short token once.
struct ZuSubStringUpperW {
  // Set this, length and cached = 0 before the first test, as the struct has no initializers.
  const ZuSubStringW* source;
  // Valid only while cached is 1. When the source text changes, cached has to go back to 0.
  unsigned short upper[24];
  ZUSIZE_T length;
  int cached;

  int isEqualUpper(const unsigned short* upperText, ZUSIZE_T len);
  int compareUpper(const unsigned short* upperText, ZUSIZE_T len);
  unsigned short getFirstChar();

 private:
  void fill();
};
