// Counted 8-bit strings: a view (ZuSubString) and an owning or borrowing string (ZuString).
#pragma once
#include "zuobject.h"

class ZuArray;
class ZuString;

// A view of bytes owned elsewhere, which must outlive it. The text is bounded by length and need
// not end in a NUL. ZuString derives from it, so the searches here serve both.
class ZuSubString : public ZuObject {
 public:
  ZuSubString() = default;
  ZuSubString(const unsigned char* text, ZUSIZE_T len) { initialize(text, len); }
  explicit ZuSubString(const unsigned char* text);
  explicit ZuSubString(zuCPType cp) : cpType(cp) {}
  ZuSubString(const unsigned char* text, ZUSIZE_T len, zuCPType cp) { initialize(text, len, cp); }
  ZuSubString(const unsigned char* text, zuCPType cp);
  ~ZuSubString() override = default;

  void initialize(const unsigned char* text, ZUSIZE_T len) { initialize(text, len, zuCPLocale); }
  void initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
    // The const is dropped because data is shared with derived classes that write; a view of
    // constant text must not be passed to methods that modify it, such as getLines.
    data = const_cast<unsigned char*>(text);
    length = initialLength = len;
    cpType = cp;
  }
  ZUSIZE_T findChar(unsigned short c, ZUSIZE_T start) const;
  ZUSIZE_T findSubString(const unsigned char* text, ZUSIZE_T start) const;
  uint16_t countChar(unsigned short c);
  unsigned short indexInSet(const unsigned char** set, unsigned short n) const;
  unsigned short indexInSetCi(const unsigned char** set, unsigned short n) const;
  void rightBlankTrim();
  ZUSIZE_T hash() const;
  int compare(const ZuObject* other) const override;
  int copyQuotedStr(ZuString* out) const;
  unsigned char* getCopyUnquoted(unsigned char* dst);
  unsigned char* getCopyQuoted(unsigned char* dst, unsigned short quote);
  int getLines(ZuArray* lines);

  ZUSIZE_T length = 0;
  // Set together with length by the initializers; trimming and editing change length alone.
  ZUSIZE_T initialLength = 0;
  unsigned char* data = nullptr;
  // Decides how many bytes searches step over for each character.
  zuCPType cpType = zuCPLocale;
};

// Adds a buffer and editing to the view. data may be null until an initializer or the first growth
// allocates it. An edit can move the buffer, so views into it must be rebuilt afterwards.
class ZuString : public ZuSubString {
 public:
  ZuString() = default;
  explicit ZuString(zuCPType cp) : ZuSubString(cp) {}
  ~ZuString() override;
  // Copying is barred because two strings holding the same owned buffer would both free it.
  ZuString(const ZuString&) = delete;
  ZuString& operator=(const ZuString&) = delete;

  int initialize(const unsigned char* text);
  int initialize(const unsigned char* text, zuCPType cp);
  int initialize(const unsigned char* text, ZUSIZE_T len);
  int initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
  int initialize(ZUSIZE_T capacity);
  int initialize(ZUSIZE_T capacity, zuCPType cp);
  // The buffer stays the caller's: it is not freed here, and an edit needing more than capacity
  // bytes fails.
  void initializeWithBuffer(unsigned char* buffer, ZUSIZE_T capacity, ZUSIZE_T len);
  void initializeWithBuffer(unsigned char* buffer, ZUSIZE_T capacity, zuCPType cp, ZUSIZE_T len);
  void initializeTakeBuffer(unsigned char* buffer, ZUSIZE_T capacity, zuCPType cp, ZUSIZE_T len);
  void unInitialize();
  int resize(ZUSIZE_T capacity);
  int concat(unsigned char c);
  int concat(const unsigned char* text);
  int concat(const unsigned char* text, ZUSIZE_T len);
  int concat(uint32_t value);
  int concat(int32_t value);
  int changeBytes(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned char* text, ZUSIZE_T newLen);
  int replaceSubString(const unsigned char* from, ZUSIZE_T fromLen, const unsigned char* to, ZUSIZE_T toLen);
  int replaceSubString(const unsigned char* from, const unsigned char* to);
  int replaceSubString(const ZuSubString* part, const unsigned char* text, unsigned short len);
  int addQuotes(unsigned short quote);
  void removeQuotes();
  int addQuotedBytes(ZuSubString& text, unsigned short quote);
  int forceEol(int n);
  int insertLineBreaks(ZUSIZE_T width, unsigned char q1, unsigned char q2, unsigned char q3);
  int removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3);
  int removeTabs(unsigned char q1, unsigned char q2, unsigned char q3);
  int removeLineFeeds(unsigned char q1, unsigned char q2, unsigned char q3);
  int removeComments();
  // Adds no terminator. Text built with concat has none at its end, so write it before reading the
  // result as a C string.
  const char* c_str() const { return data ? reinterpret_cast<const char*>(data) : ""; }

  // Bytes usable in data, including room for a NUL.
  ZUSIZE_T capacity = 0;
  // Nonzero lets the destructor free data and resize reallocate it.
  int ownsBuffer = 1;

 // Grows the buffer to at least `needed` bytes (exactly that many when it grows).
  int ensure(ZUSIZE_T needed);

 protected:
  int collapseRuns(const char* runChars, unsigned char q1, unsigned char q2, unsigned char q3);
};

// Rewrites a ZuString in place while reading it: the view is the unread rest
// of the target's text, output is written from the start of the buffer.
class ZuReplaceString : public ZuSubString {
 public:
  ZuReplaceString() = default;
  explicit ZuReplaceString(zuCPType cp) : ZuSubString(cp) {}
  explicit ZuReplaceString(ZuString* target);
  ~ZuReplaceString() override;
  ZuReplaceString(const ZuReplaceString&) = delete;
  ZuReplaceString& operator=(const ZuReplaceString&) = delete;

  int concat(const unsigned char* bytes, ZUSIZE_T len);
  int addQuotedBytes(const unsigned char* bytes, ZUSIZE_T len, unsigned char quote);
  // Consumes n bytes of the unread rest.
  void advance(ZUSIZE_T n) {
    data += n;
    readPos += n;
    length -= n;
  }

  // Null for a default-built object, whose destructor then does nothing to any string.
  ZuString* target = nullptr;
  // End of the output in the target's buffer. It stays at or below readPos, and the space between
  // the two is free for writing.
  ZUSIZE_T writePos = 0;
  // Offset of the unread rest; data equals the target's data plus this and is recomputed when the
  // buffer moves.
  ZUSIZE_T readPos = 0;
};

// Tests a view against upper-case keywords, upper-casing a short view once.
struct ZuSubStringUpper {
  // Must stay unchanged while cached is set, because the stored copy is not refreshed.
  const ZuSubString* source;
  unsigned char upper[24];
  // The caller sets this to the source's length and clears cached before the first test; a keyword
  // of another length is rejected at once.
  ZUSIZE_T length;
  int cached;

  int isEqualUpper(const unsigned char* upperText, ZUSIZE_T len);
};
