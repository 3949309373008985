#include "ttcbuffer.h"

#include <cstring>

#include "boscatalog.h"
#include "ttcserver.h"
#include "zuparamstring.h"

namespace {

const uint32_t kVersion10 = 99999;  // versions above it send an extra SB4
// Empty DATA packets taken ahead of a reply.
const uint32_t kMostEmptyPackets = 64;

uint8_t modeByte(uint32_t mode, int index) { return index > 3 ? 0 : static_cast<uint8_t>(mode >> (8 * index)); }

// The listener's error number of a refusal text: the digits of "(ERR=n)";
// false without such a number or above 65535.
bool listenerError(const char* text, uint16_t* number) {
  const char* p = strstr(text, "(ERR=");
  if (!p) return false;
  p += 5;
  uint32_t n = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<uint32_t>(*p - '0');
    if (n > 0xFFFF) return false;
    p++;
  }
  if (p == digits || *p != ')') return false;
  *number = static_cast<uint16_t>(n);
  return true;
}

// What a failed receive in a break's answer records: a gone or silent
// server as such, anything else as a reply out of protocol.
int16_t receiveFailure(int16_t rc) {
  return rc == TTC_LOST || rc == TTC_TIMEOUT ? rc : static_cast<int16_t>(TTC_PROTOCOL);
}

}  // namespace

int16_t TTCBuffer::fail(TTCServer* server, int16_t code) {
  // A break where no recovery can follow (inside the server's error or the
  // break's own answer) leaves the server waiting for a reset.
  if (code == TTC_BREAK) code = TTC_PROTOCOL;
  if (ttcLeavesReplyUnread(code)) server->wire.lose();
  if (server->errorHandler) server->errorHandler->addTTCError(code, 0);
  return code;
}

TTCError* TTCBuffer::addTTCError(TTCServer* server, int16_t code, TTCErrorSeverity severity) {
  if (ttcLeavesReplyUnread(code)) server->wire.lose();
  if (!server->errorHandler) return &g_oNoErrHandler;
  if (code == TTC_BREAK) {
    bool sawError = false;
    int16_t rc = recoverFromBreak(server, &sawError);
    if (sawError && rc) return server->errorHandler->addTTCError(0, severity);
    // A failed recovery has recorded why; once is enough.
    if (rc) {
      if (TTCError* e = server->errorHandler->getLastErrorRecord()) return e;
    }
    // A break that ended the call without the server's error: the reply is
    // out of step.
    if (!rc) rc = TTC_PROTOCOL;
    if (ttcLeavesReplyUnread(rc)) server->wire.lose();
    code = rc;
  }
  return server->errorHandler->addTTCError(code, severity);
}

int16_t TTCBuffer::processTTCError(TTCServer* server, int16_t code, TTCErrorSeverity severity) {
  if (code == TTC_BREAK) {
    // The call ended without its data: the server's error when one follows,
    // else a protocol error, never success.
    bool sawError = false;
    const int16_t rc = recoverFromBreak(server, &sawError);
    if (rc) return rc;
    return fail(server, TTC_PROTOCOL);
  }
  if (ttcLeavesReplyUnread(code)) server->wire.lose();
  if (server->errorHandler) server->errorHandler->addTTCError(code, severity);
  return code ? code : static_cast<int16_t>(TTC_FAILED);
}

int16_t TTCBuffer::recoverFromBreak(TTCServer* server, bool* sawError) {
  readBuffer.status = 0;
  int16_t rc = processMKError(server);
  if (rc) return rc;
  unsigned char code = 0;
  if ((rc = readBuffer.skipBytes(tns::kDataFlags)) != 0 || (rc = readBuffer.getByte(&code)) != 0)
    return fail(server, ttcLeavesReplyUnread(rc) ? rc : static_cast<int16_t>(TTC_PROTOCOL));
  if (code != ttc::kError) return TTC_OK;
  *sawError = true;
  return processTTIOError(server, nullptr, nullptr, nullptr);
}

int16_t TTCBuffer::settleBreak(TTCServer* server) {
  TTCNetReadBuffer& r = readBuffer;
  r.status = 0;
  int16_t rc = r.receive();
  if (rc) return fail(server, rc);
  // processMKError() records its own failure.
  if (r.packetType == tns::kMarker && (rc = processMKError(server)) != 0) {
    server->wire.lose();
    return rc;
  }
  // The packet now current ended the interrupted call: nothing of this one.
  server->wire.breakSent = 0;
  server->wire.breakDeadline = 0;
  r.status = 0;
  r.position = r.dataLength = 0;
  return TTC_OK;
}

int16_t TTCBuffer::processMKError(TTCServer* server) {
  TTCNetReadBuffer& r = readBuffer;
  unsigned char type = 0, skip = 0, value = 1;
  int16_t rc = r.getByte(&type);
  if (!rc) rc = r.getByte(&skip);
  if (!rc && type != 0) rc = r.getByte(&value);
  if (rc) return fail(server, rc);
  if (value == 0) return TTC_OK;
  // Answer with a reset of the same marker type, in a packet of its own:
  // the write buffer may hold the request still to go.
  if ((rc = ttcSendMarker(writeBuffer.socket, writeBuffer.sendLock, type, 2, 0)) != 0) {
    if (rc == TTC_TIMEOUT) server->wire.timedOut = 1;
    return fail(server, rc == TTC_TIMEOUT ? rc : static_cast<int16_t>(TTC_LOST));
  }
  if ((rc = r.receive()) != 0) {
    fail(server, receiveFailure(rc));
    return rc;
  }
  if (r.packetType != tns::kMarker) return TTC_OK;
  value = 0;
  rc = r.getByte(&type);
  if (!rc) rc = r.getByte(&skip);
  if (!rc && type != 0) rc = r.getByte(&value);
  if (rc) return fail(server, rc);
  if (value != 2) return TTC_OK;
  // The server's reset: the break is answered, what follows is in step.
  server->wire.breakSent = 0;
  server->wire.breakDeadline = 0;
  if ((rc = r.receive()) != 0) {
    fail(server, receiveFailure(rc));
    return rc;
  }
  return TTC_OK;
}

int16_t TTCBuffer::processRPAPacket(int16_t* cursorId) {
  uint16_t n = 0;
  int16_t rc = readBuffer.readUB2(&n);
  for (uint32_t i = 0; !rc && i < n; i++) rc = cursorId && n >= 3 && i == 2 ? readBuffer.readSB2(cursorId) : readBuffer.skipSB4();
  return rc;
}

int16_t TTCBuffer::skipKeyValueList() {
  // The longest key or value an entry may declare: a longer one is no
  // entry, and the reply is refused as malformed.
  const uint32_t kEntryRoom = 65535;
  TTCNetReadBuffer& r = readBuffer;
  uint16_t count = 0;
  int16_t rc = r.skipUB2();
  if (!rc) rc = r.readUB2(&count);
  for (uint32_t i = 0; !rc && i < count; i++) {
    uint32_t key = 0, value = 0;
    if ((rc = r.readUB4(&key)) || (rc = r.readUB4(&value))) break;
    if (key > kEntryRoom || value > kEntryRoom) return TTC_PROTOCOL;
    if ((rc = r.skipVCS()) == 0) rc = r.skipUB2();
  }
  return rc;
}

int16_t TTCBuffer::processTTIOError(TTCServer* server, uint32_t* rowCount, rowidType* rowid, int16_t* cursorId) {
  TTCNetReadBuffer& r = readBuffer;
  uint32_t rows = 0;
  uint16_t returnCode = 0;
  int16_t cursor = 0;
  unsigned char statementType = 0, warningFlags = 0;
  rowidType rid;
  if (server->serverVersion > kVersion10) r.skipSB4();
  r.readUB4(&rows);
  r.readUB2(&returnCode);
  r.skipUB2();
  r.skipUB2();
  r.readSB2(&cursor);
  r.skipSB2();
  r.getByte(&statementType);
  r.skipBytes(1);
  r.skipSB2();
  r.skipSB2();
  r.skipBytes(1);
  r.getByte(&warningFlags);
  r.readUB4(&rid.rba);
  r.readUB2(&rid.partition);
  r.getByte(&rid.filler);
  r.readUB4(&rid.block);
  r.readUB2(&rid.slot);
  r.skipUB4();
  r.skipBytes(2);
  r.skipUB2();
  // The reads above are sticky: this one reports the first failure.
  int16_t rc = r.skipUB4();
  if (rc) return fail(server, rc);
  if (rowCount) *rowCount = rows;
  if (cursorId) *cursorId = cursor;
  int16_t result = TTC_OK;
  if (returnCode != 0) {
    unsigned char text[ttc::kWarningText + 1];
    uint32_t n = 0;
    rc = r.readVCS(text, ttc::kWarningText, &n);
    if (rc && rc != TTC_CUT) return fail(server, rc);
    text[n] = 0;
    if (!noDataIsError && returnCode == ttc::kNoDataFound) {
      result = 100;
    } else {
      TTCError* e = addTTCError(server, static_cast<int16_t>(returnCode), 0);
      e->setMessageText(text, n);
      result = TTC_FAILED;
    }
  } else if ((statementType == 24 || statementType == 91 || statementType == 94 || statementType == 97) &&
             warningFlags == 0x21) {
    // Created, but with compilation errors.
    TTCError* e = addTTCError(server, 24344, 0);
    static const unsigned short empty[1] = {0};
    e->setMessageText(empty);
    result = TTC_FAILED;
  }
  if (rowid) *rowid = rid;
  return result;
}

int16_t TTCBuffer::processRefuse(TTCServer* server) {
  TTCNetReadBuffer& r = readBuffer;
  char text[ttc::kRefuseText];
  uint32_t n = 0;
  uint16_t length = 0;
  int16_t rc = r.skipBytes(2);
  if (!rc) rc = r.get2BytesR(&length);
  if (!rc) {
    if (vcsStrings) {
      rc = r.readVCS(reinterpret_cast<unsigned char*>(text), ttc::kRefuseText - 1, &n);
      if (rc == TTC_CUT) rc = TTC_OK;
    } else {
      // At most the buffer, and nothing past this packet: a longer text is
      // cut and its rest skipped.
      uint32_t inPacket = r.dataLength - r.position;
      uint32_t whole = length < inPacket ? length : inPacket;
      n = whole < ttc::kRefuseText - 1 ? whole : ttc::kRefuseText - 1;
      rc = r.readBytes(reinterpret_cast<unsigned char*>(text), n);
      if (!rc && whole > n) rc = r.skipBytes(whole - n);
    }
  }
  if (rc) {
    addTTCError(server, rc, 0);
    return rc;
  }
  text[n] = 0;
  uint16_t number = 0;
  if (listenerError(text, &number)) {
    const char* module = server->errorHandler ? static_cast<const char*>(server->errorHandler->resourceModule) : nullptr;
    char message[ttc::kRefuseText];
    if (number >= 12500 && number <= 12526) {
      LoadString(module, static_cast<uint16_t>(number + 600), reinterpret_cast<unsigned char*>(text), ttc::kRefuseText);
    } else {
      LoadString(module, TTC_MSG_LISTENER_ERROR, reinterpret_cast<unsigned char*>(message), sizeof message);
      ZuParamString formatted;
      if (formatted.initialize(reinterpret_cast<unsigned char*>(message)) == 0) {
        formatted << static_cast<uint32_t>(number);
        size_t len = strlen(formatted.c_str());
        if (len >= sizeof text) len = sizeof text - 1;
        memcpy(text, formatted.c_str(), len);
        text[len] = 0;
      }
    }
  }
  TTCError* e = addTTCError(server, TTC_FAILED, 0);
  e->setMessageText(reinterpret_cast<unsigned char*>(text));
  return TTC_FAILED;
}

int16_t TTCBuffer::readAccept(TTCServer* server) {
  TTCNetReadBuffer& r = readBuffer;
  uint16_t sdu = 0, order = 0;
  int16_t rc = r.skipBytes(4);
  if (!rc) rc = r.get2BytesR(&sdu);
  if (!rc) rc = r.skipBytes(2);
  if (!rc) rc = r.get2BytesR(&order);
  if (rc) {
    addTTCError(server, rc, 0);
    return rc;
  }
  if (sdu <= 1023)
    sdu = 1024;
  else if (sdu > tns::kDefaultSdu)
    sdu = tns::kDefaultSdu;
  server->sdu = sdu;
  server->serverByteOrder = static_cast<int16_t>(order);
  return TTC_OK;
}

int16_t TTCBuffer::callBuffer(uint32_t mode, uint32_t* rowCount, rowidType* rowid, int16_t* cursorId,
                              TTCServer* server) {
  if (!server->connected || server->wire.outOfStep) {
    addTTCError(server, ttc::kNotConnected, 0);
    return ttc::kNotConnected;
  }
  int16_t rc;
  // A break whose answer no call has read yet (a cancel that came as the
  // call ended) is answered first, or it would stand as this reply.
  if (server->wire.breakSent && (rc = settleBreak(server)) != 0) return rc;
  rc = writeBuffer.send();
  if (rc) {
    if (rc == TTC_LOST) server->connected = 0;
    addTTCError(server, rc, 0);
    return rc;
  }
  TTCNetReadBuffer& r = readBuffer;
  bool first = true;
  for (uint32_t empty = 0;; empty++) {
    // A server that only ever sends empty packets is not answering.
    if (empty > kMostEmptyPackets) {
      addTTCError(server, TTC_PROTOCOL, 0);
      return TTC_PROTOCOL;
    }
    if ((rc = r.receive()) != 0) {
      if (rc == TTC_LOST && first) server->connected = 0;
      addTTCError(server, rc, 0);
      return rc;
    }
    first = false;
    if (r.packetType == tns::kRefuse) return processRefuse(server);
    if (r.packetType == tns::kMarker) {
      // processMKError() records its own failure.
      if ((rc = processMKError(server)) != 0) return rc;
      break;
    }
    // Flags and no payload: not yet the reply.
    if (r.packetType == tns::kData && r.packetLength == 10) continue;
    break;
  }

  uint8_t want = modeByte(mode, 0);
  uint8_t type = r.packetType;
  if (want == 1) {
    if (type == tns::kRedirect || type == tns::kResend) return TTC_OK;
    want = 2;
  }
  if (want == 2) {
    if (type == tns::kAccept) return readAccept(server);
    if (type == tns::kRedirect || type == tns::kResend) return TTC_OK;
    addTTCError(server, TTC_FAILED, 0)->setMessageId(TTC_MSG_UNEXPECTED_CONNECT_REPLY);
    return TTC_FAILED;
  }
  if (want != tns::kData || type != tns::kData) {
    addTTCError(server, TTC_PROTOCOL, 0);
    return TTC_PROTOCOL;
  }
  unsigned char& code = replyCode;
  code = 0;
  if ((rc = r.skipBytes(tns::kDataFlags)) != 0 || (rc = r.getByte(&code)) != 0) {
    addTTCError(server, rc, 0);
    return rc;
  }

  for (int index = 1;;) {
    uint8_t expected = modeByte(mode, index);
    if (expected == ttc::kWarning) {
      if (code == ttc::kError) return processTTIOError(server, rowCount, rowid, cursorId);
      if (code != ttc::kWarning) break;
      int16_t number = 0, length = 0;
      rc = r.readSB2(&number);
      if (!rc) rc = r.readSB2(&length);
      if (!rc) rc = r.skipSB2();
      unsigned char text[ttc::kWarningText + 1];
      uint32_t n = 0;
      if (!rc && length > 0) {
        // At most the buffer; the rest is skipped so that the status
        // message behind it reads in step.
        n = static_cast<uint32_t>(length) < ttc::kWarningText ? static_cast<uint32_t>(length) : ttc::kWarningText;
        rc = r.readBytes(text, n);
        if (!rc && static_cast<uint32_t>(length) > n) rc = r.skipBytes(static_cast<uint32_t>(length) - n);
      }
      if (rc) {
        addTTCError(server, rc, 0);
        return rc;
      }
      text[n] = 0;
      addTTCError(server, number, 0)->setMessageText(text, n);
      if ((rc = r.getByte(&code)) != 0) {
        addTTCError(server, rc, 0);
        return rc;
      }
      processTTIOError(server, rowCount, rowid, cursorId);
      return TTC_FAILED;
    }
    if (expected == ttc::kError) {
      if (code == ttc::kError) return processTTIOError(server, rowCount, rowid, cursorId);
      addTTCError(server, TTC_PROTOCOL, 0);
      return TTC_PROTOCOL;
    }
    if (expected == ttc::kDescribe) {
      if (code == ttc::kDescribe || code == ttc::kParameters || code == ttc::kRowHeader) return TTC_OK;
      break;
    }
    if (expected == ttc::kParameters && code == ttc::kParameters) {
      if (modeByte(mode, index + 1) == 0) return TTC_OK;
      if ((rc = processRPAPacket(cursorId)) != 0 || (cursorId && (rc = skipKeyValueList()) != 0) ||
          (rc = r.getByte(&code)) != 0) {
        addTTCError(server, rc, 0);
        return rc;
      }
      index++;
      continue;
    }
    if (code == expected &&
        (expected == ttc::kProtocol || expected == ttc::kDataTypes || expected == ttc::kRowHeader ||
         expected == ttc::kRowData || expected == ttc::kStatus || expected == ttc::kIoVector ||
         expected == ttc::kLobData || expected == ttc::kNetServices)) {
      if (expected == ttc::kStatus && server->serverVersion > kVersion10 && (rc = r.skipSB4()) != 0) {
        addTTCError(server, rc, 0);
        return rc;
      }
      return TTC_OK;
    }
    if (expected == ttc::kRowHeader && code == ttc::kParameters) {
      // Return parameters ahead of the rows; then the rows, or an error.
      if ((rc = processRPAPacket(nullptr)) != 0 || (rc = skipKeyValueList()) != 0 || (rc = r.getByte(&code)) != 0) {
        addTTCError(server, rc, 0);
        return rc;
      }
      continue;
    }
    break;
  }
  if (code == ttc::kError) return processTTIOError(server, rowCount, rowid, cursorId);
  addTTCError(server, TTC_PROTOCOL, 0);
  return TTC_PROTOCOL;
}
