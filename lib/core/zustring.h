// Counted 8-bit strings: a view (ZuSubString) and an owning or borrowing string (ZuString).
#pragma once
#include "zuobject.h"

class ZuArray;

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
    data = const_cast<unsigned char*>(text);
    length = initialLength = len;
    cpType = cp;
  }
  ZUSIZE_T findSubString(const unsigned char* text, ZUSIZE_T start) const;
  int compare(const ZuObject* other) const override;

  ZUSIZE_T length = 0;
  ZUSIZE_T initialLength = 0;
  unsigned char* data = nullptr;
  zuCPType cpType = zuCPLocale;
};

class ZuString : public ZuSubString {
 public:
  ZuString() = default;
  explicit ZuString(zuCPType cp) : ZuSubString(cp) {}
  ~ZuString() override;
  ZuString(const ZuString&) = delete;
  ZuString& operator=(const ZuString&) = delete;

  int initialize(const unsigned char* text);
  int initialize(const unsigned char* text, zuCPType cp);
  int initialize(const unsigned char* text, ZUSIZE_T len);
  int initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
  int initialize(ZUSIZE_T capacity);
  int initialize(ZUSIZE_T capacity, zuCPType cp);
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
  int addQuotes(unsigned short quote);
  const char* c_str() const { return data ? reinterpret_cast<const char*>(data) : ""; }

  ZUSIZE_T capacity = 0;
  int ownsBuffer = 1;

 protected:
  int ensure(ZUSIZE_T needed);
};
