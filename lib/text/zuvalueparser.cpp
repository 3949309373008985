/*
 * Splits an attribute string into key and value pairs held in reading order, and lets callers look
 * up, add, replace, remove and write them back. The loop in initialize hands each attribute to
 * parseAttribute, which leaves the first token after it in token, where the loop expects a
 * separator or the end. Lookups that return a value set a flag in used, one per index of
 * attributes, so that keys nobody asked for can be listed afterwards. Code that adds or removes
 * attributes has to keep these flags and cursor in step. Status results are 0 for success and 1
 * for failure.
 */
#include "zuvalueparser.h"

#include <type_traits>

#include "zuerror.h"

namespace {

// syntaxError posts one of the first two; the last two are text appended to that error.
const uint16_t ErrSyntax = 2704;
const uint16_t ErrSyntaxNear = 2705;
const uint16_t ErrRepeatedKey = 2706;
const uint16_t ErrBothKeys = 2707;

}  // namespace

// The reserved keys (DSN, DRIVER, ODBC) are recognised by the comparison the
// lookups make, so a key counts as one exactly when a lookup of it finds it.
template <class Tr>
bool ZuValueParserT<Tr>::isKey(const Sub* key, const char* name) const {
  // A name may have at most 8 characters. No terminator is copied, as the view carries its length.
  Unit units[8];
  ZUSIZE_T n = 0;
  for (; name[n]; n++) units[n] = static_cast<unsigned char>(name[n]);
  return key && attributes.isSameKey(*key, Sub(units, n));
}

template <class Tr>
bool ZuValueParserT<Tr>::isQuoteChar(Unit u) const {
  const unsigned short* q = scanner.quoteChars;
  // A zero never matches, so a quote slot set to 0 stands for no character.
  return u && (u == q[0] || u == q[1] || u == q[2]);
}

template <class Tr>
ZUSIZE_T ZuValueParserT<Tr>::valueText(const Unit* value, ZUSIZE_T len, Unit* out) {
  if (!isBraced(value, len)) {
    for (ZUSIZE_T i = 0; i < len; i++) out[i] = value[i];
    return len;
  }
  // Starts after the opening brace and stops before the closing one, skipping the second '}' of a
  // pair: the 6 units {a}}b} give the 3 units a}b.
  ZUSIZE_T n = 0;
  for (ZUSIZE_T i = 1; i + 1 < len; i++) {
    out[n++] = value[i];
    if (value[i] == '}') i++;
  }
  return n;
}

template <class Tr>
ZuValueParserT<Tr>::ZuValueParserT(const Sub* source, Unit sep, const Unit* ctx, uint32_t duplicates)
    : separator(sep), context(ctx), scanner(source), allowDuplicates(duplicates) {
  attributes.ignoreCase = 1;
  if constexpr (std::is_same<Unit, unsigned char>::value) {
    cpType = source->cpType;
    token.cpType = cpType;
  }
}

template <class Tr>
ZuValueParserT<Tr>::~ZuValueParserT() {
  // Keys and values belong to the dictionary once addAssoc has taken them; until then
  // parseAttribute frees them itself.
  attributes.deleteKeyAndData();
  delete currentKey;
}

// The view refers to the text without copying it; the caller owns the view object.
template <class Tr>
typename Tr::Sub* ZuValueParserT<Tr>::newView(const Unit* text, ZUSIZE_T len) const {
  if constexpr (std::is_same<Unit, unsigned char>::value)
    return new Sub(text, len, cpType);
  else
    return new Sub(text, len);
}

// A heap copy; braced wraps it in braces with every '}' doubled.
template <class Tr>
typename Tr::Str* ZuValueParserT<Tr>::newCopy(const Unit* text, ZUSIZE_T len, bool braced) const {
  Str* s = new Str;
  if (!s) return nullptr;
  // One unit for the terminator, two for the braces and one for each '}' to double: a}b needs 3 +
  // 1 + 2 + 1 = 7 for {a}}b} and its end.
  ZUSIZE_T room = len + 1;
  if (braced) {
    room += 2;
    for (ZUSIZE_T i = 0; i < len; i++)
      if (text[i] == '}') room++;
  }
  int rc;
  if constexpr (std::is_same<Unit, unsigned char>::value)
    rc = s->initialize(room, cpType);
  else
    rc = s->initialize(room);
  if (!rc && braced) rc = s->concat(static_cast<Unit>('{'));
  if (!rc) {
    if (!braced) {
      if (len) rc = s->concat(text, len);
    } else {
      for (ZUSIZE_T i = 0; i < len && !rc; i++) {
        rc = s->concat(text[i]);
        if (!rc && text[i] == '}') rc = s->concat(text[i]);
      }
      if (!rc) rc = s->concat(static_cast<Unit>('}'));
    }
  }
  if (rc) {
    delete s;
    return nullptr;
  }
  return s;
}

// Only a token of one unit outside the word, number and quoted kinds counts, so a separator inside
// a word or a quoted text does not end an attribute.
template <class Tr>
bool ZuValueParserT<Tr>::isSeparator(const Token& t) const {
  if (t.type == Scanner::KindEnd || t.type == Scanner::KindWord || t.type == Scanner::KindNumber ||
      t.type == Scanner::KindQuoted || t.type == Scanner::KindUnterminated)
    return false;
  return t.length == 1 && t.data && t.data[0] == separator;
}

// The result is 1 even when nothing is posted, so callers can return it directly.
template <class Tr>
uint32_t ZuValueParserT<Tr>::syntaxError() {
  if (quiet) return 1;
  ZuError* e = addError(context ? ErrSyntaxNear : ErrSyntax);
  if (e) {
    const ZUSIZE_T at = token.position;
    *e << static_cast<uint32_t>(at >= restartAt ? at - restartAt : 0);
    if (context) *e << context;
  }
  return 1;
}

template <class Tr>
uint32_t ZuValueParserT<Tr>::initialize() {
  mode = ModeNone;
  restartAt = 0;
  for (;;) {
    scanner.getToken(token);
    if (token.type == Scanner::KindEnd) break;
    // Leading, repeated and trailing separators are skipped here, so empty attributes are no
    // error.
    if (isSeparator(token)) continue;
    if (parseAttribute()) return 1;
    if (token.type == Scanner::KindEnd) break;
    if (!isSeparator(token)) return syntaxError();
  }
  return coverUsed();
}

// A value in braces: from '{' to the '}' that is not doubled. start/len are
// left at 0 when the value does not start with a brace.
template <class Tr>
uint32_t ZuValueParserT<Tr>::readBracedValue(ZUSIZE_T& start, ZUSIZE_T& len) {
  const Unit* text = scanner.text;
  ZUSIZE_T n = scanner.length;
  ZUSIZE_T p = scanner.skipWhiteSpace(scanner.position);
  // A braced value has at least the 2 units of {}, so a len of 0 can tell the caller that there
  // was no brace.
  start = len = 0;
  if (p >= n || text[p] != '{') return 0;
  ZUSIZE_T q = p + 1;
  for (;;) {
    if (q >= n) {
      // An unclosed value is reported at its opening brace rather than at the end of the text.
      token.position = static_cast<uint32_t>(p);
      return syntaxError();
    }
    if (text[q] == '}') {
      if (q + 1 < n && text[q + 1] == '}') {
        q += 2;
        continue;
      }
      break;
    }
    q++;
  }
  start = p;
  len = q + 1 - p;
  // Only the position matters here: scanning goes on right after the closing brace, past
  // separators inside the value.
  Token after;
  after.position = static_cast<uint32_t>(q + 1);
  scanner.unGetToken(after);
  return 0;
}

template <class Tr>
uint32_t ZuValueParserT<Tr>::parseAttribute() {
  if (token.type != Scanner::KindWord) return syntaxError();
  ZUSIZE_T first = token.position;
  ZUSIZE_T last = token.position + token.length;
  // A key may consist of several words; the view runs from the first to the last and includes the
  // white space between them.
  for (;;) {
    scanner.getToken(token);
    if (token.type != Scanner::KindWord) break;
    last = token.position + token.length;
  }
  delete currentKey;
  currentKey = newView(scanner.text + first, last - first);
  if (!currentKey) return 1;
  bool present = attributes.doesExist(currentKey);
  // A repeated DRIVER is let through even without allowDuplicates; its value is still parsed, then
  // dropped below, so the first one stays.
  if (present && !allowDuplicates && !isKey(currentKey, "DRIVER")) {
    syntaxError();
    if (ZuError* e = quiet ? nullptr : appendTextToLastError(ErrRepeatedKey)) *e << static_cast<const Sub&>(token);
    delete currentKey;
    currentKey = nullptr;
    return 1;
  }
  // This key stands alone without a value and is not stored; the token after it is already read,
  // as initialize expects.
  if (isKey(currentKey, "ODBC")) {
    delete currentKey;
    currentKey = nullptr;
    return 0;
  }
  if (token.type != '=') {
    // The first character of a two-character operator is in the high byte of its type: for == that
    // is 0x3D3D >> 8 = 0x3D, which is '='.
    if ((token.type >> 8) != '=' || token.type > 0xFFFF) {
      delete currentKey;
      currentKey = nullptr;
      return syntaxError();
    }
    // ==, =< ...: the rest of the operator belongs to the value.
    Token restart;
    // In a==b the operator is at 1, so scanning restarts at 2 and the value becomes =b.
    restart.position = token.position + 1;
    restartAt = restart.position;
    scanner.unGetToken(restart);
  }
  ZUSIZE_T vstart, vlen;
  if (readBracedValue(vstart, vlen)) {
    delete currentKey;
    currentKey = nullptr;
    return 1;
  }
  Sub* value;
  if (vlen) {
    // The view includes the braces; valueText removes them when the plain text is wanted.
    value = newView(scanner.text + vstart, vlen);
  } else {
    scanner.getDelimitedToken(token, separator);
    if (token.type == Scanner::KindUnterminated) {
      // Reported at the quote left open: the last quote character of the value.
      ZUSIZE_T at = token.length;
      while (at && !isQuoteChar(token.data[at - 1])) at--;
      // For ab'cd the search stops with at = 3, so the position moves on by 2, to the quote.
      if (at) token.position += static_cast<uint32_t>(at - 1);
      delete currentKey;
      currentKey = nullptr;
      return syntaxError();
    }
    value = newView(token.data, token.length);
  }
  if (!value) {
    delete currentKey;
    currentKey = nullptr;
    return 1;
  }
  bool dsn = isKey(currentKey, "DSN");
  bool driver = !dsn && isKey(currentKey, "DRIVER");
  // Whichever of DSN and DRIVER comes first decides the mode, and the other is then ignored:
  // DSN=a;DRIVER=b keeps only DSN.
  if (mode == ModeNone) {
    if (dsn)
      mode = ModeDsn;
    else if (driver)
      mode = ModeDriver;
  }
  bool drop = present || (mode == ModeDriver && dsn) || (mode == ModeDsn && driver);
  if (drop) {
    delete value;
    delete currentKey;
  } else if (attributes.addAssoc(currentKey, value)) {
    delete value;
    delete currentKey;
    currentKey = nullptr;
    return 1;
  }
  // The key is now owned by the dictionary or deleted; a pointer left here would be deleted again
  // by the next attribute or the destructor.
  currentKey = nullptr;
  scanner.getToken(token);
  return 0;
}

template <class Tr>
void ZuValueParserT<Tr>::setQuotingChars(unsigned short q1, unsigned short q2, unsigned short q3) {
  scanner.quoteChars[0] = q1;
  scanner.quoteChars[1] = q2;
  scanner.quoteChars[2] = q3;
}

// Adds to both character sets instead of replacing them; a null or empty list changes nothing.
template <class Tr>
uint32_t ZuValueParserT<Tr>::setValidChars(const Unit* chars) {
  ZUSIZE_T n = unitLen(chars);
  if (!n) return 0;
  if (scanner.validFirstChars.concat(chars, n)) return 1;
  return scanner.validMiddleChars.concat(chars, n) ? 1 : 0;
}

template <class Tr>
void ZuValueParserT<Tr>::resetValidChars() {
  scanner.validFirstChars.length = 0;
  scanner.validMiddleChars.length = 0;
}

// A null or unknown key gives attributes.count, so callers test the result against the count.
template <class Tr>
ZUSIZE_T ZuValueParserT<Tr>::indexOf(const Unit* key, ZUSIZE_T len) const {
  if (!key) return attributes.count;
  Sub k(key, len);
  return attributes.getIndexForKey(k);
}

template <class Tr>
typename Tr::Sub* ZuValueParserT<Tr>::getAttributeValue(const Sub* key) {
  ZUSIZE_T i = attributes.getIndexForKey(key);
  if (i >= attributes.count) return nullptr;
  // Marks the attribute as asked for. The returned value stays owned by the dictionary.
  if (i < used.bitCount) used.set(i);
  return static_cast<Sub*>(attributes.getPtrDataAtIndex(i));
}

template <class Tr>
typename Tr::Sub* ZuValueParserT<Tr>::getAttributeValue(const Unit* key) {
  if (!key) return nullptr;
  Sub k(key, unitLen(key));
  return getAttributeValue(&k);
}

template <class Tr>
uint32_t ZuValueParserT<Tr>::getAttributeValue(const Unit* key, const Unit* alternate, Sub*& value) {
  ZUSIZE_T i = indexOf(key, unitLen(key));
  ZUSIZE_T j = indexOf(alternate, unitLen(alternate));
  ZUSIZE_T n = attributes.count;
  // The two names mean the same attribute, so giving both is an error, and value is left
  // untouched. If neither is present the call succeeds with value null.
  if (i < n && j < n) {
    syntaxError();
    if (ZuError* e = quiet ? nullptr : appendTextToLastError(ErrBothKeys)) {
      Sub k(key, unitLen(key));
      Sub a(alternate, unitLen(alternate));
      *e << k << a;
    }
    return 1;
  }
  ZUSIZE_T found = i < n ? i : j;
  if (found >= n) {
    value = nullptr;
    return 0;
  }
  if (found < used.bitCount) used.set(found);
  value = static_cast<Sub*>(attributes.getPtrDataAtIndex(found));
  return 0;
}

template <class Tr>
int ZuValueParserT<Tr>::isAttributeValue(const Unit* key) const {
  return indexOf(key, unitLen(key)) < attributes.count;
}

template <class Tr>
uint16_t ZuValueParserT<Tr>::getUnusedCount() const {
  uint16_t n = 0;
  for (ZUSIZE_T i = 0; i < attributes.count; i++)
    if (!isUsed(i)) n++;
  return n;
}

// Each call goes on from cursor and returns the next unused key, without marking it; null means
// the end, until resetUnused rewinds.
template <class Tr>
typename Tr::Sub* ZuValueParserT<Tr>::getUnusedAttribute() {
  while (cursor < attributes.count) {
    ZUSIZE_T i = cursor++;
    if (!isUsed(i)) return attributes.getSubKeyAtIndex(i);
  }
  return nullptr;
}

// Makes the used flags cover every attribute; new flags start clear.
template <class Tr>
uint32_t ZuValueParserT<Tr>::coverUsed() {
  ZUSIZE_T old = used.bitCount;
  ZUSIZE_T n = attributes.count;
  if (n == old && used.bits) return 0;
  // At least one bit is requested, so that used.bits gets storage even when there are no
  // attributes.
  if (used.resize(n ? n : 1)) return 1;
  used.bitCount = n;
  for (ZUSIZE_T i = old; i < n; i++) used.clear(i);
  return 0;
}

template <class Tr>
uint32_t ZuValueParserT<Tr>::resetUnused() {
  if (coverUsed()) return 1;
  for (ZUSIZE_T i = 0; i < used.bitCount; i++) used.clear(i);
  cursor = 0;
  return 0;
}

template <class Tr>
uint32_t ZuValueParserT<Tr>::buildString(Str* out) const {
  ZUSIZE_T total = 1;
  for (ZUSIZE_T i = 0; i < attributes.count; i++) {
    const Sub* k = attributes.getSubKeyAtIndex(i);
    const Sub* v = static_cast<const Sub*>(attributes.getPtrDataAtIndex(i));
    // The 2 covers '=' and a separator. For a=1;b=2 this gives 1 + 4 + 4 = 9, one more than the 7
    // units and terminator need, as the first attribute has no separator.
    total += (k ? k->length : 0) + (v ? v->length : 0) + 2;
  }
  out->length = 0;
  if (out->ensure(total)) return 1;
  for (ZUSIZE_T i = 0; i < attributes.count; i++) {
    const Sub* k = attributes.getSubKeyAtIndex(i);
    const Sub* v = static_cast<const Sub*>(attributes.getPtrDataAtIndex(i));
    if (i && out->concat(separator)) return 1;
    if (k && k->length && out->concat(k->data, k->length)) return 1;
    if (out->concat(static_cast<Unit>('='))) return 1;
    if (v && v->length && out->concat(v->data, v->length)) return 1;
  }
  out->data[out->length] = 0;
  return 0;
}

// Later attributes move down one index and take their used flags with them.
template <class Tr>
void ZuValueParserT<Tr>::removeAt(ZUSIZE_T i) {
  ZUSIZE_T n = attributes.count;
  if (i >= n) return;
  attributes.deleteKeyAndDataAtIndex(i);
  for (ZUSIZE_T j = i; j + 1 < n && j + 1 < used.bitCount; j++) {
    if (used.test(j + 1))
      used.set(j);
    else
      used.clear(j);
  }
  // The bit count does not shrink, so this flag must be clear: after removing one of 3 attributes
  // and adding another, coverUsed sees 3 again and returns without clearing anything.
  if (n - 1 < used.bitCount) used.clear(n - 1);
  // The next unread attribute has moved down too; without this step the walk of getUnusedAttribute
  // would skip it.
  if (cursor > i) cursor--;
}

template <class Tr>
void ZuValueParserT<Tr>::removeAttribute(const Unit* key) {
  removeAt(indexOf(key, unitLen(key)));
}

// Pass value as plain text: one already in braces is wrapped again, {a} becoming {{a}}}, which
// reads back as {a}.
template <class Tr>
uint32_t ZuValueParserT<Tr>::addAttribute(const Unit* key, ZUSIZE_T keyLen, const Unit* value, ZUSIZE_T valueLen,
                                          const Unit* alternate, ZUSIZE_T alternateLen) {
  ZUSIZE_T n = attributes.count;
  ZUSIZE_T i = indexOf(key, keyLen);
  if (i >= n && alternate) i = indexOf(alternate, alternateLen);
  if (!value) valueLen = 0;
  // What the parser cannot read back as it stands goes into braces: white
  // space at either end (by the test the parser trims with), the separator,
  // braces and quote characters (the default ones and the scanner's own).
  bool braced = valueLen && scanner.hasOuterWhiteSpace(value, valueLen);
  for (ZUSIZE_T j = 0; j < valueLen && !braced; j++) {
    Unit u = value[j];
    braced = u == separator || u == '{' || u == '}' || u == '\'' || u == '"' || isQuoteChar(u);
  }
  Str* v = newCopy(value, valueLen, braced);
  if (!v) return 1;
  // An existing attribute keeps its index, its key and its used flag; the copy is made before the
  // old value is deleted, so a failed copy leaves the old value in place.
  if (i < n) {
    ZuObject* old = attributes.getPtrDataAtIndex(i);
    attributes.changeData(*attributes.getSubKeyAtIndex(i), v);
    delete old;
    return 0;
  }
  Str* k = newCopy(key, keyLen, false);
  if (!k) {
    delete v;
    return 1;
  }
  if (attributes.addAssoc(k, v)) {
    delete k;
    delete v;
    return 1;
  }
  return coverUsed();
}

// The header declares these two as extern and the member bodies are here, so another traits type
// needs its own line.
template class ZuValueParserT<ZuValueTraits8>;
template class ZuValueParserT<ZuValueTraitsW>;
