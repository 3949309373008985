// Connection keys: where each value comes from (connection string, the data
// source's section, the driver's parser, the default), the framework's own
// keys read into the connection, and the 8-bit copies of a parser for
// drivers whose hooks take 8-bit text.
#include <cstring>
#include <initializer_list>

#include "baseconn.h"
#include "baseerr.h"
#include "zuappcp.h"
#include "zucharconv.h"
#include "zucodepage.h"
#include "zuconvcache.h"
#include "zuconvert.h"
#include "zuhex.h"
#include "zuini.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zuscramble.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
// Both types are 16 bits wide on the platforms this builds for, so only the pointer type changes
// and the literal is used in place.
inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

const unsigned short* const kOdbcIni = W(u".odbc.ini");
// Bounds the section name as well as a stored value, terminator included, so a name of 2048 units
// or more counts as no section at all.
const ZUSIZE_T kSectionUnits = 2048;
const ZUSIZE_T kDriverEntryUnits = 1024;
// 8388608 bytes is 8 MiB, the cap on both socket buffer sizes; kSocketReadMin is the floor of a
// positive SocketMaxReadSize.
const uint32_t kSocketSizeMax = 8388608;
const int32_t kSocketReadMin = 8192;

// Returns n units plus a terminator that the caller must ramFree, or null with the memory error
// recorded. With a null text the n units stay unset and only the terminator is written, which
// valueOfString uses to get an output buffer.
unsigned short* newUnits(const unsigned short* text, ZUSIZE_T n) {
  unsigned short* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n && text) memcpy(copy, text, n * sizeof(unsigned short));
  copy[n] = 0;
  return copy;
}

// The volatile pointer keeps the compiler from dropping these writes as dead stores when the
// memory is freed or leaves scope right afterwards.
void wipe(void* p, size_t bytes) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (bytes--) *b++ = 0;
}

// The text a connection-string value stands for: a value between equal
// quotes unquoted, a braced value unbraced ("}}" is one '}'), else as given.
unsigned short* valueOfString(const ZuSubStringW& v) {
  const unsigned short* d = v.data;
  ZUSIZE_T n = v.length;
  // At least two units are needed, so a lone quote is not taken for both its opening and its
  // closing one. 'abc" has unequal ends and is kept as given.
  if (n >= 2 && (d[0] == '\'' || d[0] == '"') && d[n - 1] == d[0]) {
    ZuStringW plain;
    if (v.copyQuotedStr(&plain)) return nullptr;
    unsigned short* copy = newUnits(plain.data, plain.length);
    // The value may be a password, so the whole capacity of the temporary is cleared and not just
    // its used length.
    wipe(plain.data, plain.capacity * sizeof(unsigned short));
    return copy;
  }
  if (ZuValueParserW::isBraced(d, n)) {
    // Taking off the braces and halving "}}" can only shorten the text, so n units are enough:
    // "{a}}b}" is 6 units and becomes "a}b", 3 units.
    unsigned short* copy = newUnits(nullptr, n);
    if (!copy) return nullptr;
    copy[ZuValueParserW::valueText(d, n, copy)] = 0;
    return copy;
  }
  return newUnits(d, n);
}

// A key by its short and long names (the long name alone without a short one).
template <class P>
int findKey(P* parser, const typename P::Unit* shortName, const typename P::Unit* longName,
            typename P::Sub*& value) {
  // A key that is not there is no failure: the result is 0 and value stays null. Only the lookup
  // by two names can return 1, so callers must test both the result and value.
  value = nullptr;
  if (!parser) return 0;
  if (shortName && *shortName) return parser->getAttributeValue(shortName, longName, value) ? 1 : 0;
  value = parser->getAttributeValue(longName);
  return 0;
}

// A value the keys own; wiped when released, since some are secrets.
struct KeyValue {
  // Null means that no source had the key; an empty text means that one did, with nothing in it.
  unsigned short* text = nullptr;
  uint16_t source = BASE_SRC_ABSENT;
  ~KeyValue() { release(); }
  void release() {
    if (text) {
      // The length is measured up to the terminator, so text must be NUL-terminated, and the wipe
      // has to come before the free.
      wipe(text, (strLen(text) + 1) * sizeof(unsigned short));
      ramFree(text);
    }
    text = nullptr;
  }
  ZUSIZE_T length() const { return text ? strLen(text) : 0; }
};

// An absent text counts as on, and so does one that does not start with '0': "1", "yes" and "" are
// on, "0" and "01" are off. Keys that should be off unless set therefore pass "0" as their
// default.
bool isFlagOn(const unsigned short* text) { return !text || text[0] != '0'; }

// Narrowing for texts that must reach 8-bit hooks: the code page's converter,
// else the low byte of each unit. *out is ramFree'd by the caller.
int toCodePage(const unsigned short* text, ZUSIZE_T n, int32_t codePage, unsigned char** out, ZUSIZE_T* outLength) {
  // Four bytes for each unit plus the terminator: 10 units get 41 bytes. The converter is told of
  // one byte less, so the terminator fits however much it writes.
  size_t room = static_cast<size_t>(n) * 4 + 1;
  unsigned char* buf = static_cast<unsigned char*>(ramMalloc(room));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T written = 0, consumed = 0;
  bool done = false;
  if (UConverter* cnv = zuOpenCodePageConverter(codePage, 0, nullptr)) {
    ZuConvertReturn rc = uxUCS2ToAnsi(buf, room - 1, const_cast<unsigned short*>(text), n, &written, &consumed, cnv, 0);
    zuCloseConverter(cnv, nullptr);
    done = rc == ZU_CONV_OK && written < room;
  }
  // Reached when no converter opens or the conversion does not end cleanly; whatever it wrote is
  // overwritten from the start. Units above 0xFF lose their high byte here, so U+0141 becomes
  // 0x41, 'A'.
  if (!done) {
    for (ZUSIZE_T i = 0; i < n; i++) buf[i] = static_cast<unsigned char>(text[i]);
    written = n;
  }
  buf[written] = 0;
  *out = buf;
  if (outLength) *outLength = written;
  return 0;
}

// The section name as a NUL-terminated copy (null when there is none).
bool sectionName(const ZuStringW& name, unsigned short* out, ZUSIZE_T room) {
  // A name that does not fit with its terminator is refused, not cut, since a shortened name could
  // match another section.
  if (!name.length || name.length >= room) return false;
  memcpy(out, name.data, name.length * sizeof(unsigned short));
  out[name.length] = 0;
  return true;
}

// Asks the driver's own parser, in the text width its hooks use. A return of 1 is a failure; 0
// with *found false means that the driver has no such key and the search may go on. On success
// *out belongs to the caller.
int driverValue(BaseConnection* c, const unsigned short* shortName, const unsigned short* longName,
                unsigned short** out, bool* found) {
  *found = false;
  if (c->hasCap(capUnicodeCompile)) {
    ZuValueParserW* p = nullptr;
    if (c->getDriverValueParserW(&p)) return 1;
    ZuSubStringW* v = nullptr;
    if (findKey(p, shortName, longName, v)) return 1;
    if (!v) return 0;
    *found = true;
    *out = newUnits(v->data, v->length);
    return *out ? 0 : 1;
  }
  // For 8-bit drivers the key names are narrowed to the application's code page for the lookup,
  // and the value found is widened back from it.
  ZuValueParser* p = nullptr;
  if (c->getDriverValueParser(&p)) return 1;
  if (!p) return 0;
  unsigned char* s8 = nullptr;
  unsigned char* l8 = nullptr;
  int rc = 1;
  // rc starts at 1, so a name that cannot be narrowed skips the lookup and ends as a failure.
  // Without a short name s8 stays null and findKey goes by the long name alone.
  if ((!shortName || !toCodePage(shortName, strLen(shortName), c->appCodePage, &s8, nullptr)) &&
      !toCodePage(longName, strLen(longName), c->appCodePage, &l8, nullptr)) {
    ZuSubString* v = nullptr;
    rc = findKey(p, s8, l8, v);
    if (!rc && v) {
      *found = true;
      ZuStringW wide;
      // An empty value skips the conversion and still counts as found, with an empty text as the
      // answer.
      rc = v->length ? wide.initialize(v->data, v->length, c->appCodePage) : 0;
      if (!rc) *out = newUnits(wide.data, wide.length);
      if (!rc && !*out) rc = 1;
    }
  }
  ramFree(s8);
  ramFree(l8);
  return rc;
}

// Nonzero means that the text is not a valid number. processConnectionString then fails the
// connect, unlike for the socket sizes.
int parseU32(const KeyValue& v, uint32_t* out) { return convert(v.text, v.length(), out); }
int parseU16(const KeyValue& v, uint16_t* out) { return convert(v.text, v.length(), out); }

// Socket sizes: a value that does not parse reads 0, its error kept as a
// warning (the connect goes on).
int32_t socketSize(const KeyValue& v) {
  int32_t n = 0;
  if (convert(v.text, v.length(), &n)) {
    ZuErrorKeeper::setLastErrorType(ZU_WARNING);
    return 0;
  }
  return n;
}

// Replaces the field: an absent value leaves it empty instead of keeping an earlier connect's
// text. At most one leading space is dropped, so "  ab" becomes " ab".
int takeText(ZuStringW& field, const KeyValue& v, bool dropLeadingSpace) {
  field.unInitialize();
  if (!v.text) return 0;
  const unsigned short* t = v.text;
  if (dropLeadingSpace && *t == ' ') t++;
  return field.initialize(t);
}
}  // namespace

void BaseTlsSettings::clear() {
  for (ZuStringW* s : {&trustStore, &trustStorePassword, &keyStore, &keyStorePassword, &keyPassword,
                       &hostNameInCertificate, &sslLibName, &cryptoLibName}) {
    // The wipe goes by the current data and length, so it must come before unInitialize.
    if (s->data) wipe(s->data, s->length * sizeof(unsigned short));
    s->unInitialize();
  }
  validateServerCertificate = 1;
}

// Searches the connection string, the data source's section, the driver's parser and the default,
// in that order, and stops at the first that has the key. Returns 1 only on failure; a key found
// nowhere gives 0, a null *out and BASE_SRC_ABSENT. The caller owns *out.
int BaseConnection::getConnectionValue(ZuValueParserW* parser, const unsigned short* shortName,
                                       const unsigned short* longName, const unsigned short* defaultValue,
                                       unsigned short** out, uint16_t* source, uint16_t isPassword) {
  uint16_t ignored;
  if (!source) source = &ignored;
  *source = BASE_SRC_ABSENT;
  *out = nullptr;
  // A connection string that names its driver keeps the section out.
  const bool readSection = !(parser && parser->isAttributeValue(W(u"DRIVER")));
  ZuSubStringW* given = nullptr;
  if (findKey(parser, shortName, longName, given)) return 1;
  // Being present is enough here: "KEY=" gives an empty text and ends the search, whereas an empty
  // entry in the section below counts as missing.
  if (given) {
    *out = valueOfString(*given);
    if (!*out) return 1;
    *source = BASE_SRC_STRING;
    return 0;
  }
  unsigned short section[kSectionUnits];
  if (readSection && sectionName(dataSourceName, section, kSectionUnits)) {
    unsigned short stored[kSectionUnits];
    // The empty default makes a missing entry read as length 0, which lets the search go on to the
    // driver and the default.
    zuGetPrivateProfileStringW(section, longName, W(u""), stored, kSectionUnits, kOdbcIni);
    ZUSIZE_T n = strLen(stored);
    if (isPassword && n && stored[0] == 0xFF) {
      // 0xFF, then the scrambled bytes in hexadecimal (obfuscation only).
      unsigned char bytes[kSectionUnits / 2 + 1];
      // The marker is skipped and two digits make one byte: a stored value of 9 units is the
      // marker and 8 digits, hence 4 bytes. The buffer holds half of the longest stored value, so
      // the decoded bytes fit.
      int bad = wideDehexify(bytes, stored + 1, n - 1);
      if (!bad) {
        // The setup scrambles the value's bytes: unscramble them as bytes,
        // all the whole ones (a scrambled byte may be 0), then widen.
        n = (n - 1) / 2;
        decrypt(bytes, n, 3, static_cast<const unsigned char*>(nullptr));
        // Each byte becomes one unit from 0 to 255. This overwrites the digits in place, which is
        // possible because there are half as many bytes.
        for (ZUSIZE_T i = 0; i < n; i++) stored[i] = bytes[i];
        stored[n] = 0;
      }
      // Done before bad is tested, so that both outcomes leave no plain bytes on the stack.
      wipe(bytes, sizeof bytes);
      if (bad) {
        wipe(stored, sizeof stored);
        return 1;
      }
    }
    if (n) {
      *out = newUnits(stored, n);
      // Cleared before the allocation is checked, so the failing path does not leave the value
      // behind either.
      wipe(stored, sizeof stored);
      if (!*out) return 1;
      *source = BASE_SRC_DSN;
      return 0;
    }
  }
  bool found = false;
  if (driverValue(this, shortName, longName, out, &found)) return 1;
  if (found) {
    *source = BASE_SRC_DRIVER;
    return 0;
  }
  // Success without a value; callers tell it by the null text.
  if (!defaultValue) return 0;
  *out = newUnits(defaultValue, strLen(defaultValue));
  if (!*out) return 1;
  *source = BASE_SRC_DEFAULT;
  return 0;
}

// Reads the framework's keys into the connection. dataSourceName must already be set, since it
// selects the section the values fall back to. The first failure returns 1 at once, and the fields
// assigned up to then keep their new values.
int BaseConnection::processConnectionString(const unsigned short* text, SQLLEN length, ZuValueParserW* parser,
                                             uint16_t readCredentials, uint16_t, void*) {
  KeyValue v;
  // One KeyValue serves every key: the previous text is wiped and freed before the next lookup, so
  // v.text and v.source must be used before read is called again.
  auto read = [&](const char16_t* longName, const char16_t* shortName, const char16_t* def, uint16_t isPassword) {
    v.release();
    return getConnectionValue(parser, shortName ? W(shortName) : nullptr, W(longName), def ? W(def) : nullptr,
                              &v.text, &v.source, isPassword);
  };
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  if (read(u"DESCRIPTION", u"DESC", nullptr, 0) || read(u"FILEDSN", nullptr, nullptr, 0)) return 1;
  // When it is zero, the user, the password and the two flags that tell where they came from keep
  // their present state.
  if (readCredentials) {
    userId.unInitialize();
    userId8.unInitialize();
    if (password.data) wipe(password.data, password.length * sizeof(unsigned short));
    password.unInitialize();
    // Both flags are cleared first because the code below only sets them; otherwise a mark from an
    // earlier call would outlive a value now given in the string.
    connectFlags &= static_cast<uint8_t>(~(BASE_UID_FROM_DSN | BASE_PWD_FROM_DSN));
    if (read(u"LOGONID", u"UID", nullptr, 0) || takeText(userId, v, false)) return 1;
    if (v.source == BASE_SRC_DSN) connectFlags |= BASE_UID_FROM_DSN;
    if (read(u"PASSWORD", u"PWD", nullptr, 0) || takeText(password, v, false)) return 1;
    if (v.source == BASE_SRC_DSN) connectFlags |= BASE_PWD_FROM_DSN;
  }
  if (read(u"MODIFYSQL", u"MS", u"1", 0)) return 1;
  if (isFlagOn(v.text))
    connectFlags |= BASE_MODIFY_SQL;
  else
    connectFlags &= static_cast<uint8_t>(~BASE_MODIFY_SQL);
  if (read(u"WORKAROUNDS", u"WA", u"0", 0) || parseU32(v, &workarounds)) return 1;
  if (read(u"WORKAROUNDS2", u"WA2", u"0", 0) || parseU32(v, &workarounds2)) return 1;
  if (read(u"WORKAROUNDS3", u"WA3", u"0", 0) || parseU32(v, &workarounds3)) return 1;
  if (read(u"DEFAULTLONGDATABUFFLEN", u"DLDBL", u"1024", 0) || parseU32(v, &u32)) return 1;
  // Kilobytes to bytes without wrapping: a huge setting stays huge.
  uint64_t bytes = static_cast<uint64_t>(u32) * 1024;
  // 1024 gives 1048576 bytes. The largest setting that still fits is 4194303 (4294966272 bytes);
  // from 4194304 on, the result is held at 0xFFFFFFFF.
  defaultLongDataBuffLen = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
  if (read(u"CATALOGOPTIONS", u"CO", u"0", 0) || parseU32(v, &catalogOptions)) return 1;
  if (read(u"MAXROWSETSIZE", u"MRS", u"0", 0) || parseU32(v, &maxRowsetSize)) return 1;
  // Zero, which is also the default, stands for 10000 rows, so later code does not meet a rowset
  // limit of zero from this key.
  if (!maxRowsetSize) maxRowsetSize = 10000;
  if (read(u"FILEHANDLES", u"FH", u"0", 0) || parseU16(v, &u16)) return 1;
  if (read(u"TRANSLATIONSHAREDLIBRARY", nullptr, nullptr, 0) || takeText(translationLibrary, v, false)) return 1;
  // The option is stored before the library is loaded. Without a library name neither step runs,
  // and a failed load fails the whole call.
  if (translationLibrary.length) {
    if (read(u"TRANSLATIONOPTION", nullptr, u"0", 0) || parseU32(v, &translationOption)) return 1;
    if (loadTranslationLibrary()) return 1;
  }
  // Flags read through parseU16 are on for any nonzero number, so "2" is on, and text that is not
  // a number fails the connect. Flags tested by isFlagOn accept any text.
  if (read(u"STATICTOKEYSET", u"STK", u"0", 0) || parseU16(v, &u16)) return 1;
  staticToKeyset = u16 != 0;
  if (read(u"DRIVERCOMPATIBILITY", u"DCOMP", u"0", 0) || parseU16(v, &driverCompatibility)) return 1;
  if (read(u"USELONGQUALIFIERS", u"ULQ", u"0", 0) || parseU16(v, &u16)) return 1;
  useLongQualifiers = u16 != 0;
  if (read(u"USEPOSITIVESCALE", u"UPS", u"1", 0) || parseU16(v, &u16)) return 1;
  usePositiveScale = u16 != 0;
  if (read(u"APPLICATIONUSINGTHREADS", u"AUT", u"1", 0) || parseU16(v, &u16)) return 1;
  // Compares with the old setting, so it must stay ahead of the assignment below: locking is
  // turned off only on the change from on to off.
  if (!u16 && applicationUsingThreads) disableLocking();
  applicationUsingThreads = u16 != 0;
  if (read(u"SETUNICODEWORKAROUNDS", u"SUW", hasCap(capTextForm) ? u"1" : u"0", 0)) return 1;
  // Only the exact text "1" turns this on; "01" or "yes" leaves it off. The default depends on the
  // driver's capTextForm.
  setUnicodeWorkarounds = v.text && strEqual(v.text, W(u"1"));
  if (read(u"THREADCAPABILITY", u"TCA", nullptr, 0)) return 1;
  // Compared without regard to case. An unknown word is no error and leaves the threading model as
  // it was.
  if (v.text) {
    if (strEqualCi(v.text, W(u"THREADSAFE")))
      threadingModel = BASE_THREADSAFE;
    else if (strEqualCi(v.text, W(u"THREADPERDRIVER")))
      threadingModel = BASE_THREAD_PER_DRIVER;
    else if (strEqualCi(v.text, W(u"THREADPERCONNECTION")))
      threadingModel = BASE_THREAD_PER_CONNECTION;
  }
  if (read(u"STATICCURSORLONGCOLBUFFLEN", u"SCLCBL", u"4096", 0) || parseU32(v, &staticCursorLongColBuffLen)) return 1;
  if (staticCursorLongColBuffLen < 80) staticCursorLongColBuffLen = 80;
  if (read(u"REPORTCODEPAGECONVERSIONERRORS", u"RCCE", u"0", 0) || parseU16(v, &reportCodepageConversionErrors))
    return 1;
  if (reportCodepageConversionErrors) {
    // The cache is emptied before the new mode is set, so that converters cached under the earlier
    // mode are not reused.
    pools.cache.clearCache();
    pools.setReportMode(reportCodepageConversionErrors);
  }

  if (read(u"EncryptionMethod", u"EM", u"0", 0) || parseU16(v, &encryptionMethod)) return 1;
  const bool upTo5 = hasCap(capEncryptUpTo5), method2 = hasCap(capEncryptMethod2);
  // Without capEncryptUpTo5 the values 0 and 1 pass, with it 0, 1, 3, 4 and 5; 2 needs
  // capEncryptMethod2 in both cases. So 3 is refused for a driver with neither capability.
  if (encryptionMethod > (upTo5 ? 5 : 2) || (encryptionMethod == 2 && !method2)) {
    uint16_t message = upTo5 ? BASE_MSG_ENCRYPT_0_5 : method2 ? BASE_MSG_ENCRYPT_METHOD2 : BASE_MSG_ENCRYPT_0_2;
    *addOdbcError(BASE_ERR_GENERAL, message) << static_cast<uint32_t>(encryptionMethod);
    return 1;
  }
  BaseTlsSettings& tls = tlsSettings;
  if (read(u"TrustStore", u"TS", nullptr, 0) || takeText(tls.trustStore, v, false)) return 1;
  // The three store and key passwords are read with isPassword set, which makes a scrambled entry
  // in the section readable, and lose one leading space; the other texts are taken as they are.
  if (read(u"TrustStorePassword", u"TSP", nullptr, 1) || takeText(tls.trustStorePassword, v, true)) return 1;
  if (read(u"KeyStore", u"KS", nullptr, 0) || takeText(tls.keyStore, v, false)) return 1;
  if (read(u"KeyStorePassword", u"KSP", nullptr, 1) || takeText(tls.keyStorePassword, v, true)) return 1;
  if (read(u"KeyPassword", u"KP", nullptr, 1) || takeText(tls.keyPassword, v, true)) return 1;
  if (read(u"HostNameInCertificate", u"HNIC", nullptr, 0) || takeText(tls.hostNameInCertificate, v, false)) return 1;
  if (read(u"ValidateServerCertificate", u"VSC", u"1", 0) || parseU16(v, &tls.validateServerCertificate)) return 1;
  if (read(u"SSLLibName", u"SLN", nullptr, 0) || takeText(tls.sslLibName, v, false)) return 1;
  if (read(u"CryptoLibName", u"CLN", nullptr, 0) || takeText(tls.cryptoLibName, v, false)) return 1;

  static const unsigned short kEmpty[] = {0};
  const unsigned short* cpText = text ? text : kEmpty;
  // Any negative length, SQL_NTS included, means NUL-terminated. A null text was replaced by the
  // empty one above because strLen needs something to read.
  ZUSIZE_T cpLength = length == SQL_NTS || length < 0 ? strLen(cpText) : static_cast<ZUSIZE_T>(length);
  unsigned short* foundDsn = nullptr;
  appCodePage = ucnvGetAppCodePageW(cpText, cpLength, &foundDsn);
  if (foundDsn) ucnv_free(foundDsn);
  // The steps below write to characterConverter directly, so the call must succeed first. The two
  // byte sizes also depend on appCodePage, which was set just before.
  if (!getCharacterConverter()) return 1;
  characterConverter->substitution.mode = reportCodepageConversionErrors;
  appCodePageMaxBytes = characterConverter->uxMaxCharSize(appCodePage);
  appCodePageMinBytes = characterConverter->uxMinCharSize(appCodePage);
  // The code page is already known, so the results are dropped. The lookups are made for their
  // effect on the parser, whose unused keys are reported as warnings later.
  if (parser)
    for (const char16_t* key : {u"APPCODEPAGE", u"IANAAPPCODEPAGE", u"ACP", u"IACP"}) parser->getAttributeValue(W(key));

  if (read(u"COLUMNSIZEASCHARACTER", u"CSAC", u"0", 0)) return 1;
  columnSizeAsCharacter = isFlagOn(v.text);
  if (read(u"ENABLEPACKETLOGGING", u"EPL", u"0", 0)) return 1;
  enablePacketLogging = isFlagOn(v.text);
  if (read(u"REPORTBINARYPRECISION", u"RBP", u"1", 0)) return 1;
  // Stricter than isFlagOn: only a text that starts with '1' turns this on.
  reportBinaryPrecision = v.text && v.text[0] == '1';
  if (read(u"SocketSendBufferSize", u"SSBS", u"0", 0)) return 1;
  socketSendBufferSize = socketSize(v);
  if (socketSendBufferSize > static_cast<int32_t>(kSocketSizeMax)) socketSendBufferSize = kSocketSizeMax;
  if (read(u"SocketReceiveBufferSize", u"SRBS", u"0", 0)) return 1;
  socketReceiveBufferSize = socketSize(v);
  if (socketReceiveBufferSize > static_cast<int32_t>(kSocketSizeMax)) socketReceiveBufferSize = kSocketSizeMax;
  if (read(u"SocketMaxReadSize", u"SMRS", u"0", 0)) return 1;
  socketMaxReadSize = socketSize(v);
  // Sizes from 1 to 8191 are raised to 8192. Zero, also what an unreadable value gives, is left
  // alone and not turned into a limit.
  if (socketMaxReadSize > 0 && socketMaxReadSize < kSocketReadMin) socketMaxReadSize = kSocketReadMin;
  if (read(u"GETDATAACTUALLENGTH", u"GDAL", u"0", 0)) return 1;
  getDataActualLength = isFlagOn(v.text);
  if (read(u"EnableFallbackMapping", u"EFM", u"0", 0)) return 1;
  enableFallbackMapping = isFlagOn(v.text);
  characterConverter->setEnableFallbackMapping(enableFallbackMapping);

  driverName.unInitialize();
  if (read(u"DRIVER", u"DRVR", nullptr, 0)) return 1;
  // The string did not name the driver, so its name is looked up under the data source's name in
  // the list of data sources. A missing entry leaves driverName empty without an error.
  if (v.source != BASE_SRC_STRING) {
    unsigned short section[kSectionUnits];
    if (sectionName(dataSourceName, section, kSectionUnits)) {
      unsigned short entry[kDriverEntryUnits];
      zuGetPrivateProfileStringW(W(u"ODBC Data Sources"), section, W(u""), entry, kDriverEntryUnits, kOdbcIni);
      if (entry[0] && driverName.initialize(entry)) return 1;
    }
  } else {
    // Only a braced name counts; the value read is already without braces.
    ZuSubStringW* raw = nullptr;
    // v.text has lost its braces, so the raw value is fetched again to see how it was written.
    // DRIVER={My Driver} sets driverName to "My Driver"; an unbraced DRIVER=/opt/x.so leaves it
    // empty.
    findKey(parser, W(u"DRVR"), W(u"DRIVER"), raw);
    if (raw && raw->length && raw->data[0] == '{' && driverName.initialize(v.text)) return 1;
  }
  return 0;
}

// Keeps a given name only if its section has a nonempty Driver entry, else falls back to
// "Default", which is not checked itself. Without a given name, a dataSourceName that is already
// set stays.
int BaseConnection::validateDataSourceName(const ZuSubStringW* name) {
  if (name && name->length) {
    if (dataSourceName.initialize(name->data, name->length)) return 1;
    // Only the first unit is tested, so it does not matter that a longer entry is cut to fit.
    unsigned short driver[8];
    zuGetPrivateProfileStringW(dataSourceName.data, W(u"Driver"), W(u""), driver, 8, kOdbcIni);
    if (!driver[0]) dataSourceName.unInitialize();
  }
  if (!dataSourceName.length) {
    dataSourceName.unInitialize();
    if (dataSourceName.initialize(W(u"Default"))) return 1;
  }
  // The 8-bit copy may still hold the earlier name, so it is dropped whenever this runs.
  dataSourceName8.unInitialize();
  return 0;
}

int BaseConnection::buildConnectString(ZuStringW* out, ZuValueParserW* parser) {
  out->length = 0;
  // Gives out a buffer even when there is neither a parser nor a data source, so that the
  // terminator at the end has somewhere to go.
  if (out->ensure(512)) return 1;
  if (parser && parser->buildString(out)) return 1;
  if (dataSourceName.length) {
    // The 5 is the length of ";DSN=". With a data source named Sales the parser's text is followed
    // by ";DSN=Sales;".
    if (out->concat(W(u";DSN="), 5) || out->concat(dataSourceName.data, dataSourceName.length) || out->concat(static_cast<unsigned short>(';')))
      return 1;
  }
  out->data[out->length] = 0;
  return 0;
}

// Rebuilds the wide parser's string, narrows it and parses it again as 8-bit text. On success the
// caller owns both results, the parser to delete and *text to ramFree; on failure both are null.
ZuValueParser* BaseConnection::convertValueParser(ZuValueParserW* parser, unsigned char** text) {
  *text = nullptr;
  ZuStringW wide;
  if (!parser || parser->buildString(&wide)) return nullptr;
  ZUSIZE_T n = 0;
  if (toCodePage(wide.data, wide.length, appCodePage, text, &n)) return nullptr;
  // 106 is the registered number of UTF-8; other code pages are handled as the locale's.
  ZuSubString source(*text, n, appCodePage == 106 ? zuCPUTF8 : zuCPLocale);
  ZuValueParser* p = new ZuValueParser(&source, ';', nullptr, 1);
  static const unsigned char kKeyChars[] = "_.()";
  if (p) {
    p->setQuotingChars(0, 0, 0);
    if (p->setValidChars(kKeyChars) || p->initialize()) {
      delete p;
      p = nullptr;
    }
  }
  if (!p) {
    ramFree(*text);
    *text = nullptr;
  }
  return p;
}

// Carries the used marks back by position, not by name, so both parsers must hold the same keys in
// the same order, as after convertValueParser. Marks are only added, and positions beyond either
// bit set are skipped.
int BaseConnection::updateAttributesUsed(const ZuValueParser* from, ZuValueParserW* to) {
  if (!from || !to) return 1;
  for (ZUSIZE_T i = 0; i < from->getCount(); i++)
    if (i < from->used.bitCount && from->used.test(i) && i < to->used.bitCount) to->used.set(i);
  return 0;
}

// Brings keys that a driver hook added or changed in the 8-bit parser back into the wide one. Keys
// missing from the 8-bit side are not removed, and a failure midway leaves the earlier ones
// applied.
int BaseConnection::updateValueParser(ZuValueParser* from, ZuValueParserW* to) {
  if (!from || !to || from->resetUnused()) return 1;
  for (ZUSIZE_T i = 0; i < from->getCount(); i++) {
    const ZuSubString* key = from->getAttributeKey(i);
    const ZuSubString* value = static_cast<const ZuSubString*>(from->attributes.getPtrDataAtIndex(i));
    if (!key) continue;
    ZuString plain;
    ZUSIZE_T vn = value ? value->length : 0;
    if (plain.initialize(vn + 1)) return 1;
    // Both sides are reduced to their plain text before they are compared, since the two parsers
    // may hold the same value with and without braces.
    if (vn) plain.length = ZuValueParser::valueText(value->data, vn, plain.data);
    ZuStringW k, v;
    if (k.initialize(key->data, key->length, appCodePage)) return 1;
    if (plain.length ? v.initialize(plain.data, plain.length, appCodePage) : v.initialize(W(u""))) return 1;
    // An unchanged value keeps the form it was written in ("{X}" stays braced).
    int32_t at = to->getAttributeValue(k.data, k.length);
    if (at >= 0) {
      const ZuSubStringW* old = static_cast<const ZuSubStringW*>(to->attributes.getPtrDataAtIndex(at));
      ZuStringW before;
      if (before.initialize(old->length + 1)) return 1;
      before.length = ZuValueParserW::valueText(old->data, old->length, before.data);
      // With "{a}" in the wide parser and "a" in the other, both plain texts are "a" and the entry
      // is left alone. The comparison is exact, so a change of case alone counts as a change.
      if (before.length == v.length && !memcmp(before.data, v.data, v.length * sizeof(unsigned short))) continue;
    }
    if (to->addAttribute(k.data, k.length, v.data, v.length, nullptr, 0)) return 1;
  }
  return 0;
}

namespace {
// Adds one warning for each key that nothing looked up, so an unknown key does not fail the
// connect. It belongs after the last lookup, or keys still to be read would be reported.
template <class P>
void reportUnused(P* parser) {
  if (!parser) return;
  // Starts again from the first attribute, wherever an earlier walk left the cursor.
  parser->cursor = 0;
  while (typename P::Sub* key = parser->getUnusedAttribute()) *addOdbcWarning(BASE_ERR_BAD_KEY, BASE_MSG_UNUSED_KEY) << *key;
}
}  // namespace

void BaseReportUnusedConnectionAttrs(ZuValueParserW* parser) { reportUnused(parser); }
void BaseReportUnusedConnectionAttrs(ZuValueParser* parser) { reportUnused(parser); }
