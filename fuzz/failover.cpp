// The alternate-servers text (from a data source or a connection string),
// through the connect loop of a connection with an Oracle-like driver's
// failover keys whose every logon fails with a link failure, so that each
// server is tried once.
//
// Built twice: on the UTF-16 framework build with a driver whose hooks take
// UTF-16 (fuzz_failover), and on the 8-bit build with a driver whose hooks
// take 8-bit text (fuzz_failover8), where each switch hands the driver an
// 8-bit copy of the keys in UTF-8.
//
// Input: byte 0 the options (bit 0 load balancing); the rest is the text
// (read as UTF-8 with lone surrogates, fuzz::wide; the 8-bit build skips a
// text with a lone surrogate, which UTF-8 cannot carry).
//
// Checks: the connect fails. When it posts a parse error (6099-6102) no
// server is tried; otherwise the last attempt's link failure is the only
// record, and every server but the primary got a host and a port that
// stand in the text as whole values (a value is never rewritten or split),
// or the port's default.
#include <cstring>
#include <string>
#include <vector>

#include "baseconn.h"
#include "basefailover.h"
#include "fuzzsupport.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

const char16_t kLongNames[] = u"HOSTNAME\0*PORTNUMBER\0*SID\0*SERVICENAME\0";
const char16_t kShortNames[] = u"HOST\0*PORT\0\0\0";
const char16_t kDefaults[] = {0, u'1', u'5', u'2', u'1', 0, 0, 0, 0};
const char kPrimary[] = "<primary>";

#if WD_BASE_UTF16
std::u16string take(unsigned short* text) {
  std::u16string s;
  for (const unsigned short* p = text; p && *p; p++) s += static_cast<char16_t>(*p);
  ramFree(text);
  return s;
}
#else
std::u16string take(unsigned char* text) {
  std::u16string s = text ? fuzz::wide(reinterpret_cast<const char*>(text)) : std::u16string();
  ramFree(text);
  return s;
}

bool loneSurrogate(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      i++;
    else if (u >= 0xD800 && u <= 0xDFFF)
      return true;
  }
  return false;
}
#endif

class FuzzConnection : public BaseConnection {
 public:
#if WD_BASE_UTF16
  FuzzConnection() : BaseConnection(nullptr) { setCap(capUnicodeCompile, true); }
#else
  FuzzConnection() : BaseConnection(nullptr) {}
#endif
  int allocStatement(BaseStatement**) override { return 1; }
  int getDllName(unsigned short* out) override {
    out[0] = 0;
    return 0;
  }
  int setToAllocatedState() override { return 0; }
  const unsigned short* getFailoverAttributes() override { return W(kLongNames); }
  const unsigned short* getFailoverShortAttributes() override { return W(kShortNames); }
  const unsigned short* getFailoverDefaultValues() override { return W(kDefaults); }
  // The server keys the switch gave (none for the primary, whose keys
  // nothing names here).
#if WD_BASE_UTF16
  int connectInitW(ZuValueParserW* parser) override {
    unsigned short* h = nullptr;
    unsigned short* p = nullptr;
    int rc = getConnectionValue(parser, W(u"HOST"), W(u"HOSTNAME"), nullptr, &h, nullptr, 0) ||
             getConnectionValue(parser, W(u"PORT"), W(u"PORTNUMBER"), nullptr, &p, nullptr, 0);
    hostSeen = h != nullptr;
    host = take(h);
    port = take(p);
    return rc;
  }
#else
  int connectInit(ZuValueParser* parser) override {
    auto U8 = [](const char* t) { return reinterpret_cast<const unsigned char*>(t); };
    unsigned char* h = nullptr;
    unsigned char* p = nullptr;
    int rc = getConnectionValue(parser, U8("HOST"), U8("HOSTNAME"), nullptr, &h, nullptr, 0) ||
             getConnectionValue(parser, U8("PORT"), U8("PORTNUMBER"), nullptr, &p, nullptr, 0);
    hostSeen = h != nullptr;
    host = take(h);
    port = take(p);
    return rc;
  }
#endif
  int connectLogon() override {
    tried.push_back(hostSeen ? std::make_pair(host, port) : std::make_pair(std::u16string(), std::u16string()));
    addOdbcError(BASE_ERR_LINK_FAILURE);
    return 1;
  }
  bool hostSeen = false;
  std::u16string host, port;
  std::vector<std::pair<std::u16string, std::u16string>> tried;
};

bool isSpace(char16_t u) { return u == ' ' || (u >= 9 && u <= 13); }

// Whether value stands in text as a whole value: after '=' or an opening
// quote and before ':', ',', ')' or a closing quote (white space aside).
bool wholeValue(const std::u16string& text, const std::u16string& value) {
  for (size_t at = text.find(value); at != std::u16string::npos; at = text.find(value, at + 1)) {
    size_t before = at, after = at + value.size();
    while (before > 0 && isSpace(text[before - 1])) before--;
    while (after < text.size() && isSpace(text[after])) after++;
    if (before == 0 || after == text.size()) continue;
    char16_t b = text[before - 1], a = text[after];
    if ((b == '=' || b == '"') && (a == ':' || a == ',' || a == ')' || a == '"')) return true;
  }
  return false;
}

bool isParseError(uint16_t n) { return n >= BASE_MSG_SERVERS_SYNTAX && n <= BASE_MSG_SERVERS_MISSING_KEY; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const bool balance = in.byte() & 1;
  std::string bytes = in.rest();
  std::u16string text = fuzz::wide(bytes);
  // The text as a key's value ends at its first NUL.
  text = text.substr(0, text.find(u'\0'));
#if !WD_BASE_UTF16
  if (loneSurrogate(text)) return 0;
#endif
  FuzzConnection* c = new FuzzConnection;
  FUZZ_CHECK(c, "connection");
#if WD_BASE_UTF16
  const unsigned short* keys = W(u"");
#else
  // Each switch builds the driver's copy in the code page this names.
  const unsigned short* keys = W(u"IANAAppCodePage=106");
#endif
  int rc = c->failoverLoadBalance(reinterpret_cast<const unsigned short*>(text.c_str()), 0, 0, balance ? 1 : 0, keys,
                                  SQL_NTS, nullptr, 0, nullptr, nullptr, nullptr);
  ZuErrorList& l = fuzz::errors();
  FUZZ_CHECK(rc == 1, "connected " + fuzz::show(bytes));
  bool parseError = false;
  for (ZUSIZE_T i = 0; i < l.getCount(); i++) parseError |= isParseError(l.errorAt(i)->number);
  if (parseError) {
    FUZZ_CHECK(c->tried.empty(), "tried after " + fuzz::errorNumbers() + " " + fuzz::show(bytes));
  } else {
    FUZZ_CHECK(l.getCount() == 1 && l.errorAt(0)->stateId == BASE_ERR_LINK_FAILURE,
               fuzz::errorNumbers() + " " + fuzz::show(bytes));
    FUZZ_CHECK(!c->tried.empty(), "nothing tried " + fuzz::show(bytes));
    for (const auto& t : c->tried) {
      if (t.first.empty() && t.second.empty()) continue;  // the primary
      FUZZ_CHECK(wholeValue(text, t.first), "host " + fuzz::show(t.first) + " " + fuzz::show(bytes));
      FUZZ_CHECK(t.second == u"1521" || wholeValue(text, t.second),
                 "port " + fuzz::show(t.second) + " " + fuzz::show(bytes));
    }
  }
  delete c;
  l.clear();
  return 0;
}
