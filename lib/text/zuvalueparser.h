// Parser of key=value attribute strings (connection strings and the like).
// Attributes keep their reading order; keys are compared without case.
// Values are views into the parsed text, so that text must outlive the parser.
//
// A value that starts with '{' runs to the matching '}', with "}}" standing
// for one '}' inside it; addAttribute writes values that need it in that form,
// so a value holding the separator comes back whole instead of being split
// into attributes of its own.
#pragma once
#include "zuarray.h"
#include "zuscanner.h"
#include "zuseqdict.h"
#include "zustring.h"
#include "zustringw.h"
#include "zutypes.h"

struct ZuValueTraits8 {
  typedef unsigned char Unit;
  typedef ZuSubString Sub;
  typedef ZuString Str;
  typedef ZuToken Token;
  typedef ZuScanner Scanner;
  typedef ZuSeqDictionary Dict;
};
struct ZuValueTraitsW {
  typedef unsigned short Unit;
  typedef ZuSubStringW Sub;
  typedef ZuStringW Str;
  typedef ZuTokenW Token;
  typedef ZuScannerW Scanner;
  typedef ZuSeqDictionaryW Dict;
};

template <class Tr>
class ZuValueParserT : public ZuObject {
 public:
  typedef typename Tr::Unit Unit;
  typedef typename Tr::Sub Sub;
  typedef typename Tr::Str Str;
  typedef typename Tr::Token Token;
  typedef typename Tr::Scanner Scanner;
  typedef typename Tr::Dict Dict;

  enum : uint32_t { ModeNone = 1, ModeDsn = 2, ModeDriver = 3 };

  ZuValueParserT(const Sub* source, Unit separator, const Unit* context, uint32_t allowDuplicates);
  ~ZuValueParserT() override;
  ZuValueParserT(const ZuValueParserT&) = delete;
  ZuValueParserT& operator=(const ZuValueParserT&) = delete;

  uint32_t initialize();
  void setQuotingChars(unsigned short q1, unsigned short q2, unsigned short q3);
  uint32_t setValidChars(const Unit* chars);
  void resetValidChars();

  Sub* getAttributeValue(const Sub* key);
  Sub* getAttributeValue(const Unit* key);
  uint32_t getAttributeValue(const Unit* key, const Unit* alternate, Sub*& value);
  int isAttributeValue(const Sub* key) const { return key && attributes.doesExist(key); }
  int isAttributeValue(const Unit* key) const;
  uint16_t getUnusedCount() const;
  Sub* getAttributeKey(ZUSIZE_T index) const { return attributes.getSubKeyAtIndex(index); }
  Sub* getUnusedAttribute();
  uint32_t resetUnused();
  uint32_t buildString(Str* out) const;
  void removeAttribute(const Unit* key);
  uint32_t addAttribute(const Unit* key, ZUSIZE_T keyLen, const Unit* value, ZUSIZE_T valueLen,
                        const Unit* alternate, ZUSIZE_T alternateLen);
  uint32_t addAttribute(const Unit* key, const Unit* value, const Unit* alternate) {
    return addAttribute(key, unitLen(key), value, unitLen(value), alternate, unitLen(alternate));
  }
  ZUSIZE_T getCount() const { return attributes.count; }

  // Values keep the form they were written in. The text a value stands for:
  // a value in braces without them and with each "}}" read as one '}', any
  // other value as it is. out has room for len units; returns the units written.
  static bool isBraced(const Unit* value, ZUSIZE_T len) { return len >= 2 && value[0] == '{'; }
  static ZUSIZE_T valueText(const Unit* value, ZUSIZE_T len, Unit* out);

  Unit separator;
  const Unit* context;
  Scanner scanner;
  Dict attributes;
  Token token;
  Sub* currentKey = nullptr;
  // The source's encoding, given to every text the parser makes (8-bit only).
  zuCPType cpType = zuCPLocale;
  ZuBitArray used;
  uint32_t cursor = 0;
  uint32_t allowDuplicates;
  uint32_t mode = ModeNone;
  // Where scanning last restarted inside an operator such as "==": error
  // positions count from there.
  ZUSIZE_T restartAt = 0;
  // Non-zero: a syntax error is not posted (initialize still fails), for
  // readers that only look ahead at a text its real parse reports on.
  uint32_t quiet = 0;

 protected:
  static ZUSIZE_T unitLen(const Unit* p) {
    ZUSIZE_T n = 0;
    if (p)
      while (p[n]) n++;
    return n;
  }
  ZUSIZE_T indexOf(const Unit* key, ZUSIZE_T len) const;
  int isUsed(ZUSIZE_T i) const { return i < used.bitCount && used.test(i); }
  uint32_t coverUsed();
  void removeAt(ZUSIZE_T i);

 private:
  uint32_t parseAttribute();
  uint32_t readBracedValue(ZUSIZE_T& start, ZUSIZE_T& len);
  uint32_t syntaxError();
  bool isSeparator(const Token& t) const;
  bool isKey(const Sub* key, const char* name) const;
  bool isQuoteChar(Unit u) const;
  Sub* newView(const Unit* text, ZUSIZE_T len) const;
  Str* newCopy(const Unit* text, ZUSIZE_T len, bool braced) const;
};

extern template class ZuValueParserT<ZuValueTraits8>;
extern template class ZuValueParserT<ZuValueTraitsW>;

class ZuValueParser : public ZuValueParserT<ZuValueTraits8> {
 public:
  ZuValueParser(const ZuSubString* source, unsigned char separator, const unsigned char* context,
                uint32_t allowDuplicates)
      : ZuValueParserT<ZuValueTraits8>(source, separator, context, allowDuplicates) {}
  ~ZuValueParser() override = default;
};

class ZuValueParserW : public ZuValueParserT<ZuValueTraitsW> {
 public:
  ZuValueParserW(const ZuSubStringW* source, unsigned short separator, const unsigned short* context,
                 uint32_t allowDuplicates)
      : ZuValueParserT<ZuValueTraitsW>(source, separator, context, allowDuplicates) {}
  ~ZuValueParserW() override = default;

  using ZuValueParserT<ZuValueTraitsW>::getAttributeValue;
  using ZuValueParserT<ZuValueTraitsW>::removeAttribute;
  // Index of the key, or -1; does not mark it used.
  int32_t getAttributeValue(const unsigned short* key, ZUSIZE_T len) const {
    ZUSIZE_T i = indexOf(key, len);
    return i < attributes.count ? static_cast<int32_t>(i) : -1;
  }
  void removeAttribute(ZUSIZE_T index) { removeAt(index); }
  uint32_t resizeUnused(ZUSIZE_T n) { return used.resize(n) ? 1 : 0; }
};
