// Message texts with numbered parameter markers (%s1, %d2, ... %sx10) filled in call order.
#pragma once
#include "zustring.h"
#include "zustringw.h"

// Declares two parallel message strings, one over UTF-16 text and one over 8-bit text, that add a
// parameter counter and a flag byte to the string class they derive from. A text goes in first
// through an initialize overload, then the values through setParam, setQuotedParam or the shift
// operators. Both classes have the same public shape, so a change to one has its counterpart in
// the other.
class ZuParamStringW : public ZuStringW {
 public:
  ZuParamStringW() = default;
  ~ZuParamStringW() override = default;

  int initialize(const unsigned short* text);
  int initialize(const unsigned short* text, ZUSIZE_T len);
  int initialize(const unsigned char* text, zuCPType cp);
  int initialize(const unsigned char* text, UConverter* converter);
  int initialize(const unsigned char* text, int32_t codePage);
  int initialize(ZUSIZE_T capacity);

  int setParam(const unsigned short* text);
  int setParam(const ZuSubStringW& text);
  // A 64-bit argument converts equally well to this overload and the signed one, so such a call is
  // ambiguous and needs a cast.
  int setParam(uint32_t value);
  int setParam(int32_t value);
  int setQuotedParam(const unsigned short* text, unsigned short quote);
  void buildMatchString(unsigned short* buffer, unsigned short kind);

  // Returns the string so that calls chain; the expression itself carries no result code as
  // setParam does.
  ZuParamStringW& operator<<(const unsigned short* text);
  ZuParamStringW& operator<<(uint32_t value);
  ZuParamStringW& operator<<(int32_t value);
  // A temporary substring does not bind to this non-const reference, while setParam accepts one.
  ZuParamStringW& operator<<(ZuSubStringW& text);

  uint16_t paramCounter = 0;
  unsigned char paramFlags = 0;

 private:
  int fill(unsigned short kind, const unsigned short* value, ZUSIZE_T len);
  int begin(int rc);
};

class ZuParamString : public ZuString {
 public:
  ZuParamString() = default;
  explicit ZuParamString(zuCPType cp) : ZuString(cp) {}
  ~ZuParamString() override = default;

  int initialize(const unsigned char* text);
  int initialize(const unsigned char* text, zuCPType cp);
  int initialize(const unsigned char* text, ZUSIZE_T len);
  int initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
  int initialize(ZUSIZE_T capacity);
  int initialize(ZUSIZE_T capacity, zuCPType cp);

  int setParam(const unsigned char* text);
  int setParam(const ZuSubString& text);
  int setParam(uint32_t value);
  int setParam(int32_t value);
  int setQuotedParam(const unsigned char* text, unsigned char quote);
  void buildMatchString(unsigned char* buffer, unsigned char kind);

  ZuParamString& operator<<(const unsigned char* text);
  ZuParamString& operator<<(uint32_t value);
  ZuParamString& operator<<(int32_t value);
  ZuParamString& operator<<(ZuSubString& text);

  uint16_t paramCounter = 0;
  unsigned char paramFlags = 0;

 private:
  int fill(unsigned char kind, const unsigned char* value, ZUSIZE_T len);
  int begin(int rc);
};
