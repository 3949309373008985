/*
 * Builds the login record for TDS 7.0 or TDS 4.2 and runs the logon that sends it.
 * OpenServerConnection opens the socket, has CreateLoginRecord fill a buffer, sends that through
 * the connection's own statement and lets readReply take the answer token by token. The Attempt it
 * returns ends the logon, moves on to 4.2 or starts again at 7.0. What the server reports goes
 * into the ConnectionRecord, while Login carries the decisions and the result between the helpers.
 * tdsVersion must be set before a record is built or a reply read, because both layouts depend on
 * it.
 */
#include "tdslogin.h"

#include <netinet/ether.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "tdsbyteorder.h"
#include "tdsconvert.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// Connections log on from several threads: tzset rewrites the process's
// time-zone globals, so the reading of them is serialised.
int32_t localZoneSeconds() {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  tzset();
  // timezone counts seconds west of UTC: a zone one hour ahead of UTC gives -3600.
  return static_cast<int32_t>(timezone);
}

// Little-endian whatever the host's order, and p needs no alignment: 0x70000000 is stored as 00 00
// 00 70.
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The slot holds a pointer kept as an integer. A null pointer and an empty text both come back as
// nullptr, so callers need one test for "not set".
const uint16_t* slotText(ConnectionRecord* c, unsigned slot) {
  const uint16_t* t = reinterpret_cast<const uint16_t*>(c->attributes[slot]);
  return t && t[0] ? t : nullptr;
}

// The user and password go unless the login is integrated (and not remote).
bool sendsCredentials(ConnectionRecord* c) {
  return c->attributes[kSlotIntegratedSecurity] == 0 || slotText(c, kSlotLoginServerRemote);
}

// Fills six bytes in either case: when GetNode finds no address it leaves zeros, which is why its
// result is not looked at.
void clientId(ConnectionRecord* c, unsigned char* out) {
  const unsigned char* overridden = reinterpret_cast<const unsigned char*>(c->attributes[kSlotClientIdOverride]);
  if (overridden)
    memcpy(out, overridden, 6);
  else
    GetNode(out);
}

const uint16_t kOdbc[] = {'O', 'D', 'B', 'C', 0};

// Fills the fixed part first, then appends the texts behind it. r is not used once the texts are
// being added, since the buffer behind *b may be replaced as it grows.
int login7(ConnectionRecord* c, ExtBuffer** b) {
  (*b)->used = kLogin7Fixed;
  unsigned char* r = (*b)->data();
  // Offsets not written below, such as 56 to 59, go out as zero.
  memset(r, 0, kLogin7Fixed);
  put32(r + 4, 0x70000000u);
  put32(r + 8, static_cast<uint16_t>(c->attributes[kSlotPacketSizeRequested]));
  put32(r + 12, 0x06000000u);
  put32(r + 16, static_cast<uint32_t>(getpid()));
  uint8_t userType = 0;
  const uint16_t* server = c->serverName;
  // A remote server wins over an alternate one. The choice sets both the server name sent and the
  // user type in byte 25.
  if (const uint16_t* remote = slotText(c, kSlotLoginServerRemote)) {
    server = remote;
    userType = 2;
  } else if (const uint16_t* alternate = slotText(c, kSlotLoginServerAlternate)) {
    server = alternate;
    userType = 3;
  }
  r[24] = static_cast<unsigned char>(0xE0 | (c->attributes[kSlotBcpMode] ? 0x10 : 0));
  // The user type sits from bit 4 up: a remote server gives 0x03 | 0x20 = 0x23, and 0xA3 if the
  // login is also integrated.
  r[25] = static_cast<unsigned char>(0x03 | (userType << 4) | (c->attributes[kSlotIntegratedSecurity] ? 0x80 : 0));
  // Minutes in two's complement: -3600 seconds become -60, sent as 0xFFFFFFC4.
  put32(r + 28, static_cast<uint32_t>(localZoneSeconds() / 60));
  clientId(c, r + 72);
  static const uint16_t kEmpty[] = {0};
  bool credentials = sendsCredentials(c);
  // pair is where the text's offset and length go in the fixed part; the order of the table is the
  // order of the texts behind it. A first text of 3 units gets offset 86 and length 3, so the next
  // one starts at 92.
  struct Text {
    uint32_t pair;
    const uint16_t* text;
    bool scrambled;
  } texts[] = {
      {36, c->workstationId, false},
      {40, credentials ? c->userName : kEmpty, false},
      {44, credentials ? c->password : kEmpty, true},
      {48, c->appName, false},
      {52, server, false},
      {60, kOdbc, false},
      {64, c->language, false},
      {68, c->database, false},
      {82, c->attachDbFileName, false},
  };
  for (const Text& t : texts)
    if (AddToLoginRec(c, b, t.pair, t.text, -3, t.scrambled) != 0) return -1;
  // The total length comes last, because each text added raises used.
  put32((*b)->data(), (*b)->used);
  return 0;
}

// The record has one fixed size, so used is final from the start and whatever is not written stays
// zero from the memset.
int login42(ConnectionRecord* c, ExtBuffer** b) {
  (*b)->used = kLogin42Size;
  unsigned char* r = (*b)->data();
  memset(r, 0, kLogin42Size);
  bool credentials = sendsCredentials(c);
  // The length byte lies right behind its field: the 30 bytes at 0 have theirs at 30, and the next
  // field starts at 31. Longer texts are cut to max units before conversion.
  auto text = [&](const uint16_t* t, unsigned at, int max) {
    int n = static_cast<int>(unistrlen(t));
    return PutInLoginRec(c, t, n > max ? max : n, r + at, r + at + max, max);
  };
  if (text(c->workstationId, 0, 30) != 0) return -1;
  if (credentials && (text(c->userName, 31, 30) != 0 || text(c->password, 62, 30) != 0)) return -1;
  char process[16];
  // Eight hex digits with leading zeros: process 4660 gives 00001234. The terminating NUL is not
  // copied into the record.
  snprintf(process, sizeof process, "%08x", static_cast<unsigned>(getpid()));
  memcpy(r + 93, process, 8);
  r[123] = 8;
  clientId(c, r + 117);
  const unsigned char fixed[] = {3, 1, 6, 10, 9, 1};
  memcpy(r + 124, fixed, sizeof fixed);
  // The reverse of login7, where the same attribute sets a bit.
  r[130] = c->attributes[kSlotBcpMode] ? 0 : 1;
  const uint16_t* remote = slotText(c, kSlotLoginServerRemote);
  const uint16_t* alternate = slotText(c, kSlotLoginServerAlternate);
  r[132] = remote ? 2 : alternate ? 4 : c->attributes[kSlotIntegratedSecurity] == 1 ? 8 : 0;
  if (text(c->appName, 140, 30) != 0) return -1;
  // Without a remote or alternate server this sends the network address, where login7 sends
  // serverName.
  if (text(remote ? remote : alternate ? alternate : c->networkAddress, 171, 30) != 0) return -1;
  // The remote passwords: the attribute's text, else the password as the
  // one for any server (an empty server name, then its length).
  if (const uint16_t* remotePassword = slotText(c, kSlotRemotePassword)) {
    int n = static_cast<int>(unistrlen(remotePassword));
    if (PutInLoginRec(c, remotePassword, n > 255 ? 255 : n, r + 202, r + 457, 255) != 0) return -1;
  } else if (credentials) {
    // Starts at 0 because PutInLoginRec leaves it alone for an empty password. The field's 255
    // bytes also hold the two length bytes, which leaves 253 for the password: one of 8 bytes
    // gives r[203] = 8 and r[457] = 10.
    unsigned char length = 0;
    int n = static_cast<int>(unistrlen(c->password));
    if (PutInLoginRec(c, c->password, n > 253 ? 253 : n, r + 204, &length, 253) != 0) return -1;
    r[202] = 0;
    r[203] = length;
    r[457] = static_cast<unsigned char>(length + 2);
  } else {
    // Two zero bytes still count: an empty server name and an empty password.
    r[457] = 2;
  }
  const unsigned char version[] = {4, 2, 0, 0};
  memcpy(r + 458, version, 4);
  memcpy(r + 462, "ODBC", 4);
  r[472] = 4;
  const unsigned char program[] = {6, 0, 0, 0};
  memcpy(r + 473, program, 4);
  r[478] = 13;
  r[479] = 17;
  r[511] = 1;
  char size[8];
  SQLULEN asked = c->attributes[kSlotPacketSizeRequested];
  // The remainder keeps the text to six digits, which fit between 557 and the length byte at 563:
  // 4096 is stored as "4096" with length 4.
  snprintf(size, sizeof size, "%s", asked ? std::to_string(static_cast<unsigned>(asked % 1000000)).c_str() : "000");
  size_t n = strlen(size);
  memcpy(r + 557, size, n);
  r[563] = static_cast<unsigned char>(n);
  return 0;
}

}  // namespace

// Returns -1 without filling the pair when the text is too long or the write fails. An empty text
// still gets its offset, with length 0.
int AddToLoginRec(ConnectionRecord* c, ExtBuffer** b, uint32_t pair, const uint16_t* text, int length,
                  bool scrambled) {
  size_t n = length == -3 ? unistrlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
  // Offset and length are 16-bit fields, so the record must not grow past 65535 bytes.
  if (n > 0xFFFF || (*b)->used + 2 * n > 0xFFFF) return -1;
  // Taken before the write, while used still marks where this text will begin.
  uint32_t offset = (*b)->used;
  unsigned char bytes[2 * 4097];
  unsigned char* out = n <= 4097 ? bytes : nullptr;
  if (!out) return -1;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<unsigned char>(text[i]);
    out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  if (scrambled) {
    // Swaps the halves of the byte, then XORs: 0x61 becomes 0x16, then 0xB3. The cast drops the
    // bits the shift pushes above the byte.
    for (size_t i = 0; i < 2 * n; ++i) {
      unsigned char v = out[i];
      out[i] = static_cast<unsigned char>(((v << 4) | (v >> 4)) ^ 0xA5);
    }
  }
  if (n && WriteToExtBuffer(c, b, out, static_cast<long>(2 * n), 1) != 0) {
    if (scrambled) memset(bytes, 0, 2 * n);
    return -1;
  }
  if (scrambled) memset(bytes, 0, 2 * n);
  // Fetched again because the write may have replaced the buffer. The length stored below counts
  // UTF-16 units, not bytes.
  unsigned char* r = (*b)->data();
  put16(r + pair, static_cast<uint16_t>(offset));
  put16(r + pair + 2, static_cast<uint16_t>(n));
  return 0;
}

// maxBytes may be at most 255, as the count must fit *lengthByte. With a length of 0 or less
// neither field nor *lengthByte is touched, so callers clear them beforehand.
int PutInLoginRec(ConnectionRecord* c, const uint16_t* text, int length, unsigned char* field,
                  unsigned char* lengthByte, int maxBytes) {
  if (length <= 0) return 0;
  unsigned char out[256 + 4];
  // Goes into Xlat as the byte count of the source and comes back as that of the result. Xlat is
  // given one byte more than the field holds, hence the cut after it.
  long n = 2L * length;
  if (c->serverConverter && c->clientConverter) {
    if (Xlat(c, c, text, out, &n, maxBytes + 1, SQL_VARCHAR, SQL_C_WCHAR, 0, 0) < 0) return -1;
    if (n > maxBytes) n = maxBytes;
  } else {
    // No server code page yet: ISO 8859-1.
    n = length > maxBytes ? maxBytes : length;
    // U+00E9 becomes byte E9, while U+20AC has no single-byte form here and becomes '?'.
    for (long i = 0; i < n; ++i) out[i] = text[i] <= 0xFF ? static_cast<unsigned char>(text[i]) : '?';
  }
  memcpy(field, out, static_cast<size_t>(n));
  *lengthByte = static_cast<unsigned char>(n);
  return 0;
}

uint16_t GetNode(unsigned char* address) {
  // Cleared first, so that both failure returns leave a zero address.
  memset(address, 0, 6);
  char host[256];
  if (gethostname(host, sizeof host) != 0) return 65535;
  // gethostname need not terminate a name it had to cut.
  host[sizeof host - 1] = 0;
  struct ether_addr found;
  if (ether_hostton(host, &found) != 0) return 65534;
  memcpy(address, found.ether_addr_octet, 6);
  return 0;
}

// Walks the lengths inside the payload and accepts it when they end exactly two bytes before its
// end. A message of 3 units with two empty names moves at from 6 to 14, 15 and 16, so length must
// be 18.
int IsTDS70ErrorInfo(const unsigned char* p, uint32_t length) {
  uint64_t at = 4 + 1 + 1;
  if (length < at + 2) return 0;
  at += 2 + 2ull * ReadUInt16LE(p + 6);
  for (int name = 0; name < 2; ++name) {
    if (at >= length) return 0;
    at += 1 + 2ull * p[at];
  }
  return at + 2 == length ? 1 : 0;
}

// A buffer already in *b is used again, so one can serve several attempts. The size asked for is
// the larger of the two fixed parts, and on failure the buffer remains the caller's to free.
int CreateLoginRecord(ConnectionRecord* c, uint8_t version, ExtBuffer** b, void*) {
  if (!*b && CreateExtBuffer(c, b, kLogin42Size, 200) != 0) return -1;
  return version >= 0x70 ? login7(c, b) : login42(c, b);
}

}  // namespace tdsw


#include "tdsdiag.h"
#include "tdsini.h"
#include "tdskeywords.h"
#include "tdspacket.h"
#include "tdssocket.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgOpenFailed = 20117, kMsgPacketSizeNotGranted = 20140, kMsgCloseFailed = 20153 };
enum { kMinimumBuild70 = 491 };

// 30 is the size of the user and password fields in the 4.2 record; longer ones make the logon
// insist on 7.0.
bool longerThan30(const uint16_t* t) { return unistrlen(t) > 30; }

// Case counts and the whole text must match. A shorter t stops the loop at its own NUL.
bool equalsAscii(const uint16_t* t, const char* a) {
  size_t i = 0;
  for (; a[i]; ++i)
    if (t[i] != static_cast<unsigned char>(a[i])) return false;
  return t[i] == 0;
}

// Closes the descriptor but keeps the socket object, so that the next attempt can open it again.
void closeSocket(ConnectionRecord* c) {
  if (!c->socket) return;
  uint32_t e = 0;
  if (c->socket->fd >= 0) c->network.close(c->socket, &e);
}

// The data source's TDS key: "7.0" unless set otherwise.
bool dataSourceStartsAt70(ConnectionRecord* c) {
  // At most 32 characters are copied into the zeroed array, so the name stays terminated.
  char dsn[64] = {};
  for (size_t i = 0; i < 32 && c->dataSourceName[i]; ++i)
    dsn[i] = c->dataSourceName[i] < 0x80 ? static_cast<char>(c->dataSourceName[i]) : '?';
  if (!dsn[0]) return true;
  char value[4] = {};
  MSSQLGetPrivateProfileString(dsn, "TDS", "7.0", value, sizeof value, ".odbc.ini");
  return strcmp(value, "7.0") == 0;
}

// LoggedOn and Failed end the logon. NextProtocol goes from 7.0 to 4.2, and after 4.2 means
// failure; Restart70 goes back to 7.0 once.
enum class Attempt { LoggedOn, Failed, NextProtocol, Restart70 };

struct Login {
  ConnectionRecord* c;
  StatementRecord* cs;
  bool forced70;
  bool versionText70;
  bool appCompat;
  // What a successful OpenServerConnection returns: 1 once a message was posted that did not
  // refuse the login.
  int16_t result = 0;
  // Reading goes on after a refusal so that later messages are posted too; the DONE token then
  // gives Failed.
  bool refused = false;
  // The first failing read or send result; 2 makes OpenServerConnection post kMsgCancelled.
  int16_t readResult = 0;
};

void loginAck(Login& l, const unsigned char* p, uint32_t length, Attempt* next) {
  ConnectionRecord* c = l.c;
  // A LOGINACK too short for its program name and version logs nobody on.
  uint32_t nameBytes = length >= 6 ? ((p[1] << 4 | p[2]) == 0x70 ? 2u * p[5] : p[5]) : 0;
  // Six fixed bytes, the program name, then four version bytes. The 7.0 form counts the name in
  // UTF-16 units: 20 units need 6 + 40 + 4 = 50 bytes.
  if (length < 6 || 6 + nameBytes + 4 > length) {
    PostSQLNativeError(l.cs, kMsgProtocolError, 0xAD);
    l.refused = true;
    return;
  }
  // The server's answer replaces the version that was tried: bytes 7 and 0 give 0x70, 4 and 2 give
  // 0x42.
  c->tdsVersion = static_cast<uint8_t>((p[1] << 4) | p[2]);
  const unsigned char* v = p + 6 + nameBytes;
  c->serverMajor = v[0];
  c->serverMinor = v[1];
  c->serverBuild = c->tdsVersion == 0x70 ? ReadUInt16BE(v + 2) : v[2];
  // The build is only whole in the 7.0 form (two bytes).
  if (c->tdsVersion == 0x70 && c->serverMajor == 7 && c->serverBuild < kMinimumBuild70) {
    char text[96];
    snprintf(text, sizeof text, "This driver requires SQL Server 7.0 build %d or later", kMinimumBuild70);
    uint16_t wide[96], state[6] = {'0', '1', '0', '0', '0', 0};
    size_t i = 0;
    for (; text[i]; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    wide[i] = 0;
    PostTextError(c, wide, state, -1, -1, 0, 0);
    l.refused = true;
    return;
  }
  // These three bits class the server, and one at most is set below: 6.50 gets 0x8000, 6.0 gets
  // 0x4000, 7 and later 0x10000 (0x8000 under appCompat). An older major version gets none.
  c->serverFlags &= ~0x1C000u;
  if (c->serverMajor == 6)
    c->serverFlags |= c->serverMinor > 49 ? 0x8000 : 0x4000;
  else if (c->serverMajor >= 7)
    c->serverFlags |= l.appCompat ? 0x8000 : 0x10800;
  // A server of 7 or later that answered in 4.2 is logged on to again with 7.0. This returns
  // before kNetLoggedIn is set.
  if (!l.appCompat && c->tdsVersion == 0x42 && (c->serverFlags & 0x10000)) {
    *next = Attempt::Restart70;
    return;
  }
  if (!(c->serverFlags & 0x1C000)) {
    c->serverFlags = (c->serverFlags & 0xFFFFD847u) | 6;
    c->attributes[kSlotQuotedIdentifiers] = 0;
  } else if ((c->serverFlags & 0x1C000) == 0x4000) {
    c->serverFlags &= ~0x200u;
    const char kName[] = "SQL Server";
    // sizeof counts the NUL, so the terminator is copied as well.
    for (size_t i = 0; i < sizeof kName; ++i) c->serverProductName[i] = static_cast<unsigned char>(kName[i]);
  } else {
    uint32_t units = c->tdsVersion == 0x70 ? p[5] : 0;
    if (c->tdsVersion == 0x70) {
      // Longer names are cut to 128 units, with the terminator behind them.
      uint32_t kept = units < 128 ? units : 128;
      network_to_intel_ustring(c->serverProductName, p + 6, static_cast<int32_t>(kept));
      c->serverProductName[kept] = 0;
    } else {
      uint32_t n = p[5] < 128 ? p[5] : 128;
      for (uint32_t i = 0; i < n; ++i) c->serverProductName[i] = p[6 + i];
      c->serverProductName[n] = 0;
    }
    if (c->serverFlags & 0x10000) c->serverFlags &= ~0x40u;
  }
  // Set last: readReply takes the acknowledgement as valid by this flag, and the returns above
  // leave it clear.
  c->netFlags |= kNetLoggedIn;
}

// The server name field of an INFO 5701 (database changed), the name the
// server gives itself; 8-bit names of the 4.2 layout are ISO 8859-1.
void noteServerName(ConnectionRecord* c, const unsigned char* p, uint32_t length) {
  if (length < 8 || ReadUInt32LE(p) != 5701) return;
  const bool wide = c->tdsVersion == 0x70;
  // Skips the message text to reach the name's length byte: in the 7.0 layout a message of 10
  // units puts it at 28. A payload that ends too soon leaves the name as it was.
  uint64_t at = 8 + (wide ? 2ull : 1ull) * ReadUInt16LE(p + 6);
  if (at >= length) return;
  uint32_t units = p[at++];
  if (at + (wide ? 2ull : 1ull) * units > length) return;
  if (units > 129) units = 129;
  for (uint32_t i = 0; i < units; ++i)
    c->reportedServerName[i] = wide ? ReadUInt16LE(p + at + 2 * i) : p[at + i];
  c->reportedServerName[units] = 0;
}

// Reads the reply to a login record.
Attempt readReply(Login& l, bool attempt42, uint16_t wait) {
  ConnectionRecord* c = l.c;
  bool ack = false;
  for (;;) {
    uint8_t b = 0;
    uint32_t length = 0;
    int16_t rc = getbytes(c, &b, 1, nullptr, wait);
    // Another token ends the attempt before its length sizes anything.
    if (rc == 0 && b != 0xAD && b != 0xE3 && b != 0xAA && b != 0xAB && b != 0xFD) {
      c->unitDelivered = c->unitSettled = 0;
      FlushInputStream(l.cs);
      return Attempt::NextProtocol;
    }
    if (rc == 0) rc = gettokenlen(c, b, &length, wait);
    if (rc == 0 && length > kMaxTokenBytes) {
      PostSQLNativeError(l.cs, kMsgProtocolError, b);
      return Attempt::Failed;
    }
    // The buffer grows but does not shrink, and its recorded size changes after the new block is
    // in place.
    if (rc == 0 && length > c->tokenBufferSize) {
      void* grown = SQLReAllocateMemory(c, c->tokenBuffer, length);
      if (!grown) return Attempt::Failed;
      c->tokenBuffer = static_cast<unsigned char*>(grown);
      c->tokenBufferSize = length;
    }
    if (rc == 0 && length) rc = getbytes(c, c->tokenBuffer, length, nullptr, wait);
    c->unitDelivered = c->unitSettled = 0;
    if (rc != 0) {
      l.readResult = rc;
      return Attempt::Failed;
    }
    unsigned char* p = c->tokenBuffer;
    switch (b) {
      case 0xAD: {
        Attempt next = Attempt::LoggedOn;
        loginAck(l, p, length, &next);
        if (next == Attempt::Restart70) return next;
        ack = !l.refused && (c->netFlags & kNetLoggedIn);
        break;
      }
      case 0xE3:
        if (ProcessEnvChange(l.cs, p, length) == -1) l.refused = true;
        break;
      case 0xAA: case 0xAB: {
        // Decides between posting the message and falling back to 4.2. Unless 7.0 is forced, an
        // empty message falls back, and so does number 4002 in big-endian order (00 00 0F A2) on a
        // 7.0 attempt.
        bool post = l.forced70 ||
                    (length > 0 && (!l.versionText70 || attempt42 || length < 4 || (static_cast<uint32_t>(ReadUInt16BE(p)) << 16 | ReadUInt16BE(p + 2)) != 4002));
        if (!post) {
          FlushInputStream(l.cs);
          return Attempt::NextProtocol;
        }
        // A message not in the exact 7.0 layout shows that the server speaks 4.2. This must
        // precede noteServerName, which picks its character width by tdsVersion.
        if (c->tdsVersion == 0x70 && !IsTDS70ErrorInfo(p, length)) c->tdsVersion = 0x42;
        if (b == 0xAB) noteServerName(c, p, length);
        if (length >= 6) {
          uint8_t cls = p[5];
          PostSQLServerMessage(l.cs, 0, p, static_cast<uint16_t>(length), -1, -1, 0);
          // Classes up to 10 inform and turn the result into 1; higher ones refuse the login.
          if (cls <= 10) {
            if (l.result == 0) l.result = 1;
          } else {
            l.refused = true;
          }
        }
        break;
      }
      case 0xFD: {
        if ((c->netFlags & kNetAttentionSent) && length >= 2 && (ReadUInt16LE(p) & 0x20)) c->attentionAcknowledged = 1;
        ReleaseBusyOwner(c);
        // A DONE without a valid LOGINACK before it is a failed login.
        if (!ack || l.refused) return Attempt::Failed;
        SQLULEN& asked = c->attributes[kSlotPacketSizeRequested];
        // Asking for 4096 while packets stay at 8192 posts a message, returns 1 and puts the
        // default for the server's version in the attribute.
        if (asked && asked != c->packetSize) {
          PostSQLError(c, kMsgPacketSizeNotGranted);
          l.result = 1;
          asked = c->serverMajor >= 7 ? 8192 : 512;
        }
        c->attributes[kSlotConnectionDead] = 0;
        return Attempt::LoggedOn;
      }
      default:
        FlushInputStream(l.cs);
        return Attempt::NextProtocol;
    }
  }
}

// The buffers get the same fixed sizes whatever size is; just packetSize differs. Each pointer is
// stored as soon as it is known, so a failure of the second leaves the first valid.
bool resizePackets(ConnectionRecord* c, uint16_t size) {
  void* in = SQLReAllocateMemory(c, c->inputBuffer, 8192);
  if (!in) return false;
  c->inputBuffer = static_cast<unsigned char*>(in);
  void* out = SQLReAllocateMemory(c, c->outputBuffer, 16378);
  if (!out) return false;
  c->outputBuffer = static_cast<unsigned char*>(out);
  c->packetSize = size;
  return true;
}

}  // namespace

int16_t OpenServerConnection(ConnectionRecord* c, uint32_t timeout, bool retryRefused) {
  StatementRecord* cs = c->connectionStatement;
  LoadCommLayer(c);
  if (!c->socket) {
    c->socket = static_cast<SocketConnection*>(SQLAllocateMemory(c, c->network.objectSize()));
    if (!c->socket) return -1;
    memset(c->socket, 0, c->network.objectSize());
    // Zero is a valid descriptor, so -1 has to mark the socket as not open.
    c->socket->fd = -1;
    c->socket->owner = c;
  }
  ResetReadState(c);
  if (c->packetSize != 8192 && !resizePackets(c, 8192)) return -1;
  c->reportedServerName[0] = 0;
  // A restart puts these back, so that the second login asks for the same database and language
  // whatever the first reply changed.
  uint16_t savedDatabase[129], savedLanguage[129];
  memcpy(savedDatabase, c->database, sizeof savedDatabase);
  memcpy(savedLanguage, c->language, sizeof savedLanguage);
  c->tdsVersion = 0x40;
  ExtBuffer* record = nullptr;
  if (CreateExtBuffer(c, &record, kLogin42Size, 200) != 0) return -1;

  Login l;
  l.c = c;
  l.cs = cs;
  l.appCompat = ODBCAppCompat.load();
  bool integrated = c->attributes[kSlotIntegratedSecurity] != 0;
  // 7.0 is required when a name or password would not fit the 4.2 fields, or when an integrated
  // login uses a network library other than these two.
  l.forced70 = (!integrated && (longerThan30(c->userName) || longerThan30(c->password))) ||
               (integrated && !equalsAscii(c->networkLibrary, "DBNMPNTW") && !equalsAscii(c->networkLibrary, "DBMSRPCN"));
  l.versionText70 = l.forced70 || dataSourceStartsAt70(c);
  bool try70 = l.versionText70 && !l.appCompat;
  if (l.appCompat) l.forced70 = false;

  Attempt outcome = Attempt::Failed;
  bool restarted = false;
  // The whole logon, each protocol tried and each retried open, within the
  // login time-out.
  int64_t deadline = DeadlineAfter(timeout);
  if (c->connectDeadlineMs && (!deadline || c->connectDeadlineMs < deadline)) deadline = c->connectDeadlineMs;
  // Attempt 0 is TDS 7.0 and attempt 1 is TDS 4.2.
  for (int attempt = try70 ? 0 : 1; attempt < 2; ++attempt) {
    bool is42 = attempt == 1;
    c->tdsVersion = is42 ? 0x42 : 0x70;
    if (!resizePackets(c, is42 ? 512 : 8192)) break;
    // With this flag clear, sendpacket does not reject the login because of a dead mark left by an
    // earlier connection.
    c->netFlags &= ~kNetLoggedIn;
    FreeErrors(cs);
    // The socket: a refused open is tried again each second while the
    // login time-out lasts; without a time-out it is tried once, and the
    // failover's passes are the retries. An instance name the browser could
    // not resolve never opens: it is not waited for.
    uint32_t error = 0;
    c->socket->deadlineMs = deadline;
    const bool retry = retryRefused && !unistrchr(c->networkAddress, '\\');
    while (c->network.openW(c->socket, c->networkAddress, &error) != 1) {
      int64_t left = deadline - MonotonicMs();
      if (!timeout || !retry || left <= 0 || error == 110) {
        PostNetError(c, kMsgOpenFailed, error);
        goto failed;
      }
      // Sleeps no longer than the time left: with 250 ms to go it waits 250 ms, not a second.
      usleep(static_cast<useconds_t>(left < 1000 ? left : 1000) * 1000);
    }
    {
      // Every send and read of the exchange ends by the deadline: no wait
      // of its own is needed (and a rounded one could only be shorter).
      const uint16_t wait = 0;
      ResetReadState(c);
      if (CreateLoginRecord(c, c->tdsVersion, &record, nullptr) != 0) goto failed;
      // Zero makes queuepacket_stmt start a new request with a fresh header and the packet type
      // given.
      cs->requestUsed = 0;
      int16_t rc = queuepacket_stmt(c, cs, record->data(), static_cast<int32_t>(record->used), wait, is42 ? 2 : 16);
      // The record holds the password: it does not stay in memory.
      memset(record->data(), 0, record->used);
      if (rc == 0) rc = sendpacket(c, cs, 1, wait);
      if (rc != 0) {
        l.readResult = rc;
        goto failed;
      }
      outcome = readReply(l, is42, wait);
    }
    if (outcome == Attempt::LoggedOn || outcome == Attempt::Failed) break;
    // Once only: a server that refuses 7.0 and answers 4.2 as a newer one
    // does not keep the login going round.
    if (outcome == Attempt::Restart70 && restarted) outcome = Attempt::Failed;
    if (outcome == Attempt::Failed) break;
    if (outcome == Attempt::Restart70) {
      restarted = true;
      FreeErrors(cs);
      FreeErrors(c);
      memcpy(c->database, savedDatabase, sizeof savedDatabase);
      memcpy(c->language, savedLanguage, sizeof savedLanguage);
      FlushInputStream(cs);
      closeSocket(c);
      l.versionText70 = true;
      // The loop's increment turns this into 0, the 7.0 attempt.
      attempt = -1;
      l.appCompat = false;
      continue;
    }
    closeSocket(c);
  }
  if (outcome == Attempt::LoggedOn) {
    // The deadline covered the logon; later requests must not run into it.
    c->socket->deadlineMs = 0;
    XferErrors(c, cs);
    SQLFreeMemory(c, record);
    return l.result;
  }
failed:
  // Posted before XferErrors, which hands the statement's errors over to the connection.
  if (l.readResult == 2) PostSQLError(cs, kMsgCancelled);
  XferErrors(c, cs);
  ResetReadState(c);
  ReleaseBusyOwner(c);
  closeSocket(c);
  if (record) {
    memset(record->data(), 0, record->capacity);
    SQLFreeMemory(c, record);
  }
  // Freed after closeSocket, which still needs the descriptor. The null pointer then tells
  // sendpacket that there is nothing to send on.
  SQLFreeMemory(c, c->socket);
  c->socket = nullptr;
  c->netFlags &= ~kNetLoggedIn;
  return -1;
}

int16_t CloseServerConnection(ConnectionRecord* c) {
  if (c->socket) {
    uint32_t error = 0;
    // A failed close returns with the socket object and the login state kept, so the call can be
    // repeated.
    if (c->socket->fd >= 0 && !c->network.close(c->socket, &error)) {
      PostNetError(c, kMsgCloseFailed, error);
      return -1;
    }
    c->attributes[kSlotConnectionDead] = 1;
    SQLFreeMemory(c, c->socket);
    c->socket = nullptr;
  }
  c->netFlags &= ~kNetLoggedIn;
  // The login texts, from the server name through the session flags.
  unsigned char* from = reinterpret_cast<unsigned char*>(c->serverName);
  // Clears a range of the record, not named fields: it relies on sessionFlags being declared after
  // serverName, and a field added between them is wiped too.
  unsigned char* to = reinterpret_cast<unsigned char*>(&c->sessionFlags) + sizeof c->sessionFlags;
  memset(from, 0, static_cast<size_t>(to - from));
  return 0;
}

}  // namespace tdsw
