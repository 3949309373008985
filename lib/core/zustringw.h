// Counted UTF-16 strings: a view (ZuSubStringW) and an owning or borrowing string (ZuStringW).
#pragma once
#include <unicode/ucnv.h>

#include "zuobject.h"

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
  ZUSIZE_T findSubString(const unsigned short* text, ZUSIZE_T start) const;
  int compare(const ZuObject* other) const override;

  ZUSIZE_T length = 0;
  unsigned short* data = nullptr;
};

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
  int initialize(ZUSIZE_T capacity);
  void initializeWithBuffer(unsigned short* buffer, ZUSIZE_T capacity, ZUSIZE_T len);
  void initializeTakeBuffer(unsigned short* buffer, ZUSIZE_T capacity, ZUSIZE_T len);
  void unInitialize();
  int resize(ZUSIZE_T capacity);
  int concat(unsigned short c);
  int concat(const unsigned short* text, ZUSIZE_T len);
  int concat(const unsigned char* bytes, ZUSIZE_T len);
  int concat(uint32_t value);
  int concat(int32_t value);
  int changeChars(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned short* text, ZUSIZE_T newLen);
  int replaceSubString(const unsigned short* from, ZUSIZE_T fromLen, const unsigned short* to, ZUSIZE_T toLen);
  int replaceSubString(const unsigned short* from, const unsigned short* to);
  int addQuotes(unsigned short quote);
  // 8-bit copy owned by the string until the next call.
  const unsigned char* asCStr(zuCPType cp);

  ZUSIZE_T capacity = 0;
  unsigned char* narrowCopy = nullptr;
  int ownsBuffer = 1;

 protected:
  int ensure(ZUSIZE_T needed);
};

// Length of a NUL-terminated UTF-16 text.
ZUSIZE_T zuStrLenW(const unsigned short* text);
