// Failover and load balancing: the failover keys, the alternate-servers
// text, and the connect loop over the servers and the retry passes.
#include "basefailover.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "baseconn.h"
#include "baseerr.h"
#include "bosproc.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

std::atomic<int32_t> baseFailoverLastServer{-1};
void (*baseFailoverSleep)(uint16_t ms) = bossleep;

uint32_t baseFailoverSeed(uint64_t threadId) {
  // Relaxed load and store: concurrent connects may share a seed, which
  // only affects the order of the servers.
  int32_t last = baseFailoverLastServer.load(std::memory_order_relaxed);
  int32_t next;
  // The id's low 31 bits: a seed left negative would be taken from the id
  // again on every call, and all of a thread's connects would start at one
  // server.
  if (last < 0)
    next = static_cast<int32_t>(static_cast<uint32_t>(threadId) & 0x7FFFFFFFu);
  else if (last <= 1000000000)
    next = last + 9901;
  else
    next = last % 9973;
  baseFailoverLastServer.store(next, std::memory_order_relaxed);
  return static_cast<uint32_t>(next);
}

uint32_t baseFailoverPick(uint32_t* seed, uint32_t count) {
  uint32_t entry = *seed % count;
  *seed += 9973u;
  return entry;
}

namespace {
inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// The default of ALTERNATESERVERS: no alternate servers.
const char16_t kNoServers[] = u"abcdefghijklmnopqrstuvwxyz";
const uint16_t kLongestWait = 65535;

bool noServers(const unsigned short* text) { return !text || !*text || strEqual(text, W(kNoServers)); }

bool isSpace(unsigned short u) { return u == ' ' || (u >= 9 && u <= 13); }

void wipeUnits(unsigned short* text, ZUSIZE_T n) {
  volatile unsigned short* p = text;
  while (n--) *p++ = 0;
}

// A parser of connection-string text as SQLDriverConnectW makes it: ';'
// between pairs, no quoting characters, "_.()" allowed in keys, a repeated
// key kept once.
ZuValueParserW* newParser(const ZuSubStringW* text) {
  ZuValueParserW* p = new ZuValueParserW(text, ';', nullptr, 1);
  if (!p) return nullptr;
  p->setQuotingChars(0, 0, 0);
  if (p->setValidChars(W(u"_.()")) || p->initialize()) {
    delete p;
    return nullptr;
  }
  return p;
}

// One key of the driver's three parallel lists.
struct FailoverItem {
  const unsigned short* longName;      // without its '*'
  const unsigned short* shortName;     // without a '*'; empty when none
  const unsigned short* defaultValue;  // empty when none
  bool optional;
};

ZUSIZE_T listLength(const unsigned short* list) {
  ZUSIZE_T n = 0;
  for (const unsigned short* p = list; p && *p; p += strLen(p) + 1) n++;
  return n;
}

// Item i of a list whose items may be empty (a key without a short name or
// a default): walked by position, not to its first empty item.
const unsigned short* itemAt(const unsigned short* list, ZUSIZE_T i) {
  while (i--) list += strLen(list) + 1;
  return list;
}

// A value of an entry: a view into the alternate-servers text, a driver
// default or an owned text of the primary; null data when absent.
struct Value {
  const unsigned short* data = nullptr;
  ZUSIZE_T length = 0;
};

class Failover {
 public:
  explicit Failover(BaseConnection* c) : c_(c) {}
  ~Failover();
  Failover(const Failover&) = delete;
  Failover& operator=(const Failover&) = delete;

  int readItems();
  int parseServers(const unsigned short* text);
  int readPrimary(ZuValueParserW* parser);
  int run(uint32_t retryCount, uint32_t retryDelay, int loadBalancing);

  // The caller's arguments.
  const unsigned short* connectionString = nullptr;
  SQLLEN length = 0;
  void* window = nullptr;
  uint16_t completion = 0;
  ZuValueParserW* parser = nullptr;
  ZuValueParser** parser8 = nullptr;
  unsigned char** parser8Text = nullptr;

 private:
  Value* entry(ZUSIZE_T i) { return values_ + i * itemCount_; }
  int newEntry();
  int syntaxError() {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_SERVERS_SYNTAX);
    return 1;
  }
  int closeEntry();
  int findItem(const unsigned short* key, ZUSIZE_T n) const;
  int switchTo(ZUSIZE_T index);
  int rebuildNarrowCopy();
  int attempt();
  void restorePrimary();

  BaseConnection* c_;
  FailoverItem* items_ = nullptr;
  ZUSIZE_T itemCount_ = 0;
  Value* values_ = nullptr;
  ZUSIZE_T entries_ = 0, room_ = 0;
  unsigned short** primary_ = nullptr;  // entry 0's texts, one per item
  ZuStringW text_;                      // the copy of connectionString
  ZuSubStringW textView_;
  ZuValueParserW* fresh_ = nullptr;  // of the last switch
  ZuValueParser* fresh8_ = nullptr;  // its 8-bit copy when the caller has none
  unsigned char* fresh8Text_ = nullptr;
  bool switched_ = false;
};

Failover::~Failover() {
  for (ZUSIZE_T i = 0; primary_ && i < itemCount_; i++) {
    if (primary_[i]) wipeUnits(primary_[i], strLen(primary_[i]));
    ramFree(primary_[i]);
  }
  ramFree(primary_);
  ramFree(values_);
  ramFree(items_);
  delete fresh_;
  delete fresh8_;
  ramFree(fresh8Text_);
  if (text_.data) wipeUnits(text_.data, text_.length);
}

int Failover::readItems() {
  const unsigned short* longNames = c_->getFailoverAttributes();
  const unsigned short* shortNames = c_->getFailoverShortAttributes();
  const unsigned short* defaults = c_->getFailoverDefaultValues();
  if (!longNames) {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_NO_FAILOVER);
    return 1;
  }
  // The long names, never empty, count the keys; the other two lists have
  // one item per key (empty ones included), then their own empty end item.
  const ZUSIZE_T n = shortNames && defaults ? listLength(longNames) : 0;
  assert(!listLength(longNames) || (shortNames && defaults && !*itemAt(shortNames, n) && !*itemAt(defaults, n)));
  items_ = static_cast<FailoverItem*>(ramCalloc(n ? n : 1, sizeof(FailoverItem)));
  primary_ = static_cast<unsigned short**>(ramCalloc(n ? n : 1, sizeof(unsigned short*)));
  if (!items_ || !primary_) {
    ramAddMemoryError();
    return 1;
  }
  itemCount_ = n;
  for (ZUSIZE_T i = 0; i < n; i++) {
    FailoverItem& item = items_[i];
    item.optional = *longNames == '*';
    item.longName = longNames + (item.optional ? 1 : 0);
    item.shortName = shortNames + (*shortNames == '*' ? 1 : 0);
    item.defaultValue = defaults;
    longNames += strLen(longNames) + 1;
    shortNames += strLen(shortNames) + 1;
    defaults += strLen(defaults) + 1;
  }
  return 0;
}

int Failover::newEntry() {
  if (entries_ == room_) {
    ZUSIZE_T room = room_ ? room_ * 2 : 4;
    void* grown = ramRealloc(values_, room * (itemCount_ ? itemCount_ : 1) * sizeof(Value));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    values_ = static_cast<Value*>(grown);
    room_ = room;
  }
  Value* e = entry(entries_++);
  for (ZUSIZE_T i = 0; i < itemCount_; i++) e[i] = Value();
  return 0;
}

int Failover::findItem(const unsigned short* key, ZUSIZE_T n) const {
  for (ZUSIZE_T i = 0; i < itemCount_; i++)
    if (strEqualCi(key, n, items_[i].longName) || (*items_[i].shortName && strEqualCi(key, n, items_[i].shortName)))
      return static_cast<int>(i);
  return -1;
}

int Failover::readPrimary(ZuValueParserW* from) {
  if (newEntry()) return 1;
  for (ZUSIZE_T i = 0; i < itemCount_; i++) {
    const FailoverItem& item = items_[i];
    if (c_->getConnectionValue(from, *item.shortName ? item.shortName : nullptr, item.longName,
                               *item.defaultValue ? item.defaultValue : nullptr, &primary_[i], nullptr, 0))
      return 1;
    if (primary_[i]) {
      entry(0)[i].data = primary_[i];
      entry(0)[i].length = strLen(primary_[i]);
    }
  }
  return 0;
}

// Every required key present; missing optional keys take their defaults.
int Failover::closeEntry() {
  Value* e = entry(entries_ - 1);
  for (ZUSIZE_T i = 0; i < itemCount_; i++) {
    if (e[i].data) continue;
    if (!items_[i].optional) {
      *addOdbcError(BASE_ERR_GENERAL, BASE_MSG_SERVERS_MISSING_KEY) << items_[i].longName;
      return 1;
    }
    if (*items_[i].defaultValue) {
      e[i].data = items_[i].defaultValue;
      e[i].length = strLen(items_[i].defaultValue);
    }
  }
  return 0;
}

// "(" entry { "," entry } ")", an entry pair { ":" pair }, a pair key "="
// value; white space around every token.
int Failover::parseServers(const unsigned short* text) {
  const unsigned short* p = text;
  auto skip = [&p]() {
    while (isSpace(*p)) p++;
  };
  skip();
  if (*p != '(') return syntaxError();
  p++;
  for (;;) {
    if (newEntry()) return 1;
    for (;;) {
      skip();
      const unsigned short* key = p;
      while (*p && *p != '=' && *p != ',' && *p != ')' && *p != ':' && !isSpace(*p)) p++;
      ZUSIZE_T keyLength = static_cast<ZUSIZE_T>(p - key);
      if (!keyLength) return syntaxError();
      int item = findItem(key, keyLength);
      if (item < 0) {
        *addOdbcError(BASE_ERR_GENERAL, BASE_MSG_SERVERS_UNKNOWN_KEY) << ZuSubStringW(key, keyLength);
        return 1;
      }
      Value& v = entry(entries_ - 1)[item];
      if (v.data) {
        *addOdbcError(BASE_ERR_GENERAL, BASE_MSG_SERVERS_REPEATED_KEY) << ZuSubStringW(key, keyLength);
        return 1;
      }
      skip();
      if (*p != '=') return syntaxError();
      p++;
      skip();
      const unsigned short* value = p;
      const unsigned short* end;
      if (*p == '"') {
        value = ++p;
        while (*p && *p != '"') p++;
        if (!*p) return syntaxError();
        end = p++;
        while (value < end && isSpace(*value)) value++;
        while (end > value && isSpace(end[-1])) end--;
      } else {
        while (*p && *p != ':' && *p != ',' && *p != ')' && !isSpace(*p)) p++;
        end = p;
        if (end == value) return syntaxError();
      }
      v.data = value;
      v.length = static_cast<ZUSIZE_T>(end - value);
      skip();
      if (*p == ':') {
        p++;
        continue;
      }
      if (*p != ',' && *p != ')') return syntaxError();
      break;
    }
    if (closeEntry()) return 1;
    if (*p++ == ')') break;
  }
  skip();
  return *p ? syntaxError() : 0;
}

// The 8-bit copy of the fresh parser, for a driver whose hooks take 8-bit
// text; it replaces the caller's copy when there is one.
int Failover::rebuildNarrowCopy() {
  unsigned char* text8 = nullptr;
  ZuValueParser* copy = c_->convertValueParser(fresh_, &text8);
  if (!copy) return 1;
  ZuValueParser** slot = parser8 ? parser8 : &fresh8_;
  unsigned char** textSlot = parser8 && parser8Text ? parser8Text : &fresh8Text_;
  delete *slot;
  ramFree(*textSlot);
  *slot = copy;
  *textSlot = text8;
  return 0;
}

// Resets the connection and gives the driver the caller's keys with the
// entry's server in place of the primary's.
int Failover::switchTo(ZUSIZE_T index) {
  ZuStringW dsn, uid, pwd;
  const bool hadUid = c_->userId.data != nullptr, hadPwd = c_->password.data != nullptr;
  int rc = dsn.initialize(c_->dataSourceName.data, c_->dataSourceName.length) ||
           (hadUid && uid.initialize(c_->userId.data, c_->userId.length)) ||
           (hadPwd && pwd.initialize(c_->password.data, c_->password.length));
  if (!rc) rc = c_->resetToAllocated();
  if (!rc) {
    c_->dataSourceName.unInitialize();
    rc = (dsn.length && c_->dataSourceName.initialize(dsn.data, dsn.length)) ||
         (hadUid && c_->userId.initialize(uid.data, uid.length)) ||
         (hadPwd && c_->password.initialize(pwd.data, pwd.length));
  }
  if (pwd.data) wipeUnits(pwd.data, pwd.length);
  if (rc) return 1;
  switched_ = true;
  delete fresh_;
  fresh_ = newParser(&textView_);
  if (!fresh_) return 1;
  if (c_->processConnectionString(text_.data, static_cast<SQLLEN>(text_.length), fresh_, 0)) return 1;
  const Value* e = entry(index);
  for (ZUSIZE_T i = 0; i < itemCount_; i++) {
    if (parser) {
      fresh_->removeAttribute(items_[i].longName);
      if (*items_[i].shortName) fresh_->removeAttribute(items_[i].shortName);
    }
    // Added as a pair, so a value holding ';' or '}' stays one value.
    if (e[i].data &&
        fresh_->addAttribute(items_[i].longName, strLen(items_[i].longName), e[i].data, e[i].length, nullptr, 0))
      return 1;
  }
  if (fresh_->resetUnused()) return 1;
  if (c_->hasCap(capUnicodeCompile)) return c_->connectInitW(fresh_);
  if (rebuildNarrowCopy()) return 1;
  return c_->connectInit(parser8 ? *parser8 : fresh8_);
}

int Failover::attempt() {
  if (!parser) return c_->finishConnect();
  if (c_->hasCap(capUnicodeCompile)) return c_->connectLogonDialogStartW(window, completion, fresh_ ? fresh_ : parser);
  return c_->connectLogonDialogStart(window, completion, parser8 ? *parser8 : nullptr);
}

bool timedOut() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  for (ZUSIZE_T i = 0; list && i < list->getCount(); i++)
    if (list->errorAt(i)->stateId == BASE_ERR_TIMEOUT) return true;
  return false;
}

bool serverUnreachable() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  for (ZUSIZE_T i = 0; list && i < list->getCount(); i++) {
    uint16_t n = list->errorAt(i)->stateId;
    if (n == BASE_ERR_NET_LINK_FAILURE || n == BASE_ERR_LINK_FAILURE || n == BASE_ERR_CONNECT_FAILED ||
        n == BASE_ERR_CONNECT_REJECTED || n == BASE_ERR_UNABLE_TO_CONNECT)
      return true;
  }
  return false;
}

void clearList() {
  if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) list->clear();
}

// The login time-out ended the connect: what the servers said before it
// gives way to HYT00.
int loginTimedOut() {
  clearList();
  addOdbcError(BASE_ERR_TIMEOUT);
  return 1;
}

// The output connection string names the primary server.
void Failover::restorePrimary() {
  const Value* e = entry(0);
  for (ZUSIZE_T i = 0; i < itemCount_; i++) {
    const FailoverItem& item = items_[i];
    const bool alias = *item.shortName != 0;
    if (e[i].data) {
      if (parser->addAttribute(item.longName, strLen(item.longName), e[i].data, e[i].length,
                               alias ? item.shortName : nullptr, alias ? strLen(item.shortName) : 0))
        ZuErrorKeeper::setLastErrorType(ZU_WARNING);
    } else {
      parser->removeAttribute(item.longName);
      if (alias) parser->removeAttribute(item.shortName);
    }
  }
  // The 8-bit copy goes back into the parser after this: it keeps the keys
  // the driver saw apart from the servers' ones.
  if (!switched_ || !parser8 || !*parser8) return;
  for (ZUSIZE_T i = 0; i < itemCount_; i++) {
    for (const unsigned short* name : {items_[i].longName, items_[i].shortName}) {
      unsigned char key[128];
      ZUSIZE_T n = strLen(name);
      if (!n || n >= sizeof key) continue;
      for (ZUSIZE_T k = 0; k <= n; k++) key[k] = static_cast<unsigned char>(name[k]);
      (*parser8)->removeAttribute(key);
    }
  }
}

int Failover::run(uint32_t retryCount, uint32_t retryDelay, int loadBalancing) {
  const uint32_t n = static_cast<uint32_t>(entries_);
  static const unsigned short kEmpty[] = {0};
  const unsigned short* text = connectionString ? connectionString : kEmpty;
  if (n && text_.initialize(text, length == SQL_NTS || length < 0 || !connectionString ? strLen(text)
                                                                                       : static_cast<ZUSIZE_T>(length)))
    return 1;
  textView_.initialize(text_.data, text_.length);
  uint32_t seed = loadBalancing ? baseFailoverSeed(bosGetThreadID()) : 0;
  // Read afresh each time: a logon prompt inside an attempt restarts it.
  int64_t& deadline = c_->loginDeadlineMs;
  for (uint64_t pass = 0;; pass++) {
    for (uint32_t tried = 0;;) {
      const bool first = pass == 0 && tried == 0;
      if (!first && zuDeadlinePassed(deadline)) return loginTimedOut();
      if (n && !(first && !loadBalancing) && switchTo(loadBalancing ? baseFailoverPick(&seed, n) : tried)) return 1;
      // What an earlier attempt marked lost is gone with it.
      c_->clearConnectionLost();
      // Each server of the pass gets its share of the time left (at least a
      // second), so that a silent one leaves time for the others.
      const int64_t whole = deadline;
      int64_t share = whole;
      if (n > 1 && whole) {
        const int64_t now = zuMonotonicMs();
        const int64_t left = whole - now;
        int64_t part = left / static_cast<int64_t>(n - tried);
        if (part < 1000) part = 1000;
        if (part < left) share = now + part;
      }
      deadline = share;
      const int failed = attempt();
      // An attempt that restarted the deadline keeps its own.
      if (deadline == share) deadline = whole;
      const bool shareEnded = failed && share != whole && deadline == whole && !zuDeadlinePassed(whole) &&
                              timedOut();
      if (!failed) {
        if (!first && (c_->connectFlags & BASE_CONNECTED)) {
          addOdbcWarning(BASE_ERR_GENERAL_WARNING, BASE_MSG_ALTERNATE_USED);
          if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) list->moveLastErrorToPos(0);
        }
        if (n && parser) restorePrimary();
        return 0;
      }
      if (!shareEnded && !serverUnreachable()) return 1;
      if (++tried >= n) break;
      clearList();
    }
    if (pass >= retryCount) return 1;
    if (zuDeadlinePassed(deadline)) return loginTimedOut();
    if (retryDelay) {
      // Cut to what is left of the login time-out.
      int64_t ms = retryDelay > kLongestWait / 1000 ? kLongestWait : static_cast<int64_t>(retryDelay) * 1000;
      const int left = zuDeadlinePollMs(deadline);
      if (left >= 0 && left < ms) ms = left;
      baseFailoverSleep(static_cast<uint16_t>(ms));
    }
    clearList();
  }
}
}  // namespace

int BaseConnection::processConnectionFailoverLoadBalancing(unsigned short*& alternateServers, uint32_t& retryCount,
                                                           uint32_t& retryDelay, int& loadBalancing,
                                                           ZuValueParserW* parser) {
  unsigned short* value = nullptr;
  auto read = [&](const char16_t* shortName, const char16_t* longName, const char16_t* def) {
    ramFree(value);
    value = nullptr;
    return getConnectionValue(parser, W(shortName), W(longName), W(def), &value, nullptr, 0);
  };
  // A number that does not parse reads the default; its error stays as a
  // warning.
  auto number = [&](uint32_t def) {
    uint32_t n = 0;
    if (!convert(value, strLen(value), &n)) return n;
    ZuErrorKeeper::setLastErrorType(ZU_WARNING);
    return def;
  };
  alternateServers = nullptr;
  if (read(u"ASRV", u"ALTERNATESERVERS", kNoServers)) return 1;
  if (noServers(value)) {
    ramFree(value);
  } else {
    alternateServers = value;
  }
  value = nullptr;
  int rc = read(u"CRC", u"CONNECTIONRETRYCOUNT", u"0");
  if (!rc) retryCount = number(0);
  if (!rc) rc = read(u"CRD", u"CONNECTIONRETRYDELAY", u"3");
  if (!rc) retryDelay = number(3);
  if (!rc) rc = read(u"LB", u"LOADBALANCING", u"0");
  if (!rc) loadBalancing = value[0] != '0';
  ramFree(value);
  if (rc) {
    ramFree(alternateServers);
    alternateServers = nullptr;
  }
  return rc;
}

int BaseConnection::failoverLoadBalance(const unsigned short* alternateServers, uint32_t retryCount,
                                        uint32_t retryDelay, int loadBalancing, const unsigned short* connectionString,
                                        SQLLEN length, void* window, uint16_t completion, ZuValueParserW* parser,
                                        ZuValueParser** parser8, unsigned char** parser8Text) {
  const bool servers = !noServers(alternateServers);
  // A dialog could change the server under the loop.
  if (completion != SQL_DRIVER_NOPROMPT && (servers || retryCount)) {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_FAILOVER_PROMPT);
    return 1;
  }
  Failover f(this);
  f.connectionString = connectionString;
  f.length = length;
  f.window = window;
  f.completion = completion;
  f.parser = parser;
  f.parser8 = parser8;
  f.parser8Text = parser8Text;
  if (servers && (f.readItems() || f.readPrimary(parser) || f.parseServers(alternateServers))) return 1;
  return f.run(retryCount, retryDelay, loadBalancing);
}
