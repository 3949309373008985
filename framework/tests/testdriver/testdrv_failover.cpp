// The test driver's failover side: the three lists of a driver with alternate servers,
// the server keys each connectInit reads, and logon attempts whose results
// are scripted one by one and whose server keys are recorded.
#include <atomic>
#include <chrono>
#include <thread>

#include "basefailover.h"
#include "testdrv.h"
#include "zumemory.h"

namespace {
inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// One item per key in each list (empty: no short name, no default), each
// list ended by an empty item (the literal's own NUL).
const char16_t kLongNames[] = u"HOSTNAME\0*PORTNUMBER\0*SID\0*SERVICENAME\0";
const char16_t kShortNames[] = u"HOST\0*PORT\0\0\0";
const char16_t kDefaults[] = {0, u'1', u'5', u'2', u'1', 0, 0, 0, 0};

void recordSleep(uint16_t ms) {
  TestDriverConnect& s = testDriverControl.connect;
  if (s.sleepCount < 8) s.sleeps[s.sleepCount] = ms;
  s.sleepCount++;
  if (s.sleepForReal) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// Set once, when the driver is loaded, before any connect can run.
const bool kSleepRecorded = (baseFailoverSleep = recordSleep, true);

template <size_t N>
void record(char (&out)[N], const ZuStringW& text) {
  size_t n = 0;
  for (; text.data && n < text.length && n + 1 < N; n++) out[n] = static_cast<char>(text.data[n]);
  out[n] = 0;
}

// A value of the 8-bit copy as UTF-16 (ASCII in the tests), braces removed.
int takeNarrow(ZuValueParser* parser, const char* shortName, const char* longName, ZuStringW* out, bool* found) {
  ZuSubString* v = nullptr;
  *found = false;
  if (!parser || parser->getAttributeValue(reinterpret_cast<const unsigned char*>(shortName),
                                           reinterpret_cast<const unsigned char*>(longName), v))
    return parser ? 1 : 0;
  if (!v) return 0;
  *found = true;
  ZuString plain;
  if (plain.initialize(v->length + 1)) return 1;
  plain.length = ZuValueParser::valueText(v->data, v->length, plain.data);
  out->unInitialize();
  if (out->initialize(plain.length + 1)) return 1;
  for (ZUSIZE_T i = 0; i < plain.length; i++) out->data[i] = plain.data[i];
  out->length = plain.length;
  out->data[out->length] = 0;
  return 0;
}
}  // namespace

const unsigned short* TestConnection::getFailoverAttributes() { return W(kLongNames); }
const unsigned short* TestConnection::getFailoverShortAttributes() { return W(kShortNames); }
const unsigned short* TestConnection::getFailoverDefaultValues() { return W(kDefaults); }

int TestConnection::readServerKeys(ZuValueParserW* parser) {
  TestDriverConnect& s = *connectScript;
  if (s.setLastServer) {
    baseFailoverLastServer.store(s.lastServer);
    s.setLastServer = 0;
  }
  serverHost.unInitialize();
  serverPort.unInitialize();
  unsigned short* host = nullptr;
  unsigned short* port = nullptr;
  int rc = getConnectionValue(parser, W(u"HOST"), W(u"HOSTNAME"), nullptr, &host, nullptr, 0) ||
           getConnectionValue(parser, W(u"PORT"), W(u"PORTNUMBER"), W(u"1521"), &port, nullptr, 0);
  if (!rc && host) rc = serverHost.initialize(host);
  if (!rc && port) rc = serverPort.initialize(port);
  ramFree(host);
  ramFree(port);
  return rc;
}

// Keys the 8-bit copy lacks come from the data source or the defaults.
int TestConnection::readServerKeys(ZuValueParser* parser) {
  if (readServerKeys(static_cast<ZuValueParserW*>(nullptr))) return 1;
  bool found = false;
  return takeNarrow(parser, "HOST", "HOSTNAME", &serverHost, &found) ||
                 takeNarrow(parser, "PORT", "PORTNUMBER", &serverPort, &found)
             ? 1
             : 0;
}

int TestConnection::scriptedAttempt() {
  TestDriverConnect& s = *connectScript;
  const int32_t i = s.attemptCount++;
  s.lastServer = baseFailoverLastServer.load();
  if (i < 8) {
    TestDriverAttempt& a = s.attempts[i];
    record(a.host, serverHost);
    record(a.port, serverPort);
    record(a.dataSource, dataSourceName);
    record(a.user, userId);
    record(a.password, password);
  }
  if (!s.attemptScript) return -1;
  const uint16_t error = s.attemptErrors[i < 8 ? i : 7];
  if (!error) return 0;
  if (error == BASE_ERR_GENERAL_WARNING) {
    addOdbcWarning(error);
    return 0;
  }
  addOdbcError(error);
  return 1;
}
