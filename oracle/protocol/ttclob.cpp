// The LOB calls: one function 0x60 exchange builds every request and reads
// every reply; character data of varying-width CLOBs travels as one UB2
// value per UTF-16 unit and is converted here on the fly.
#include "ttclob.h"

#include <cstring>

#include "ttcserver.h"
#include "ttcstmt.h"
#include "zuchar.h"
#include "zumemory.h"

namespace {

const uint32_t kVersion10 = 99999;  // newer servers move the offsets
const uint32_t kReadMode = tns::kData | ttc::kLobData << 8;
const uint32_t kCallMode = tns::kData | ttc::kParameters << 8;
const unsigned char kChunked = 0xFE;
const uint32_t kChunk = 255;

bool rawVersion(uint32_t version) { return version == 81600 || version == 81700; }

bool utf16Page(uint32_t codePage) { return codePage == 1013 || codePage == 1014; }

// One character of UTF-8 at p (n bytes left, n > 0) as one or two UTF-16
// units; *used: the bytes it took. A byte that starts no whole, valid
// sequence is U+FFFD on its own, so nothing past n is ever read.
uint32_t decodeUtf8(const unsigned char* p, uint32_t n, uint16_t* units, uint32_t* used) {
  const unsigned char b = p[0];
  *used = 1;
  if (b < 0x80) {
    units[0] = b;
    return 1;
  }
  uint32_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
  uint32_t cp = length == 4 ? b & 0x07u : length == 3 ? b & 0x0Fu : b & 0x1Fu;
  bool ok = length != 0 && length <= n;
  for (uint32_t k = 1; ok && k < length; k++) {
    if ((p[k] & 0xC0) != 0x80) ok = false;
    cp = cp << 6 | (p[k] & 0x3Fu);
  }
  // Overlong three- and four-byte forms and values past U+10FFFF are not characters.
  if (ok && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) ok = false;
  if (!ok) {
    units[0] = 0xFFFD;
    return 1;
  }
  *used = length;
  if (cp < 0x10000) {
    units[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  units[0] = static_cast<uint16_t>(0xD800 | cp >> 10);
  units[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
  return 2;
}

// UTF-16 units of UTF-8 text, as the UB2 form sends them.
uint32_t utf16Units(const unsigned char* p, uint32_t n) {
  uint32_t units = 0;
  uint16_t u[2];
  for (uint32_t i = 0, used = 0; i < n; i += used) units += decodeUtf8(p + i, n - i, u, &used);
  return units;
}

// Bytes as chunks of at most 255, each after its length byte.
void writeChunks(TTCNetWriteBuffer& w, const unsigned char* p, uint32_t n) {
  while (n && !w.status) {
    uint32_t c = n < kChunk ? n : kChunk;
    w.insertByte(static_cast<unsigned char>(c));
    w.writeBytes(p, c);
    p += c;
    n -= c;
  }
}

// Character data in the UB2 form, built in the session's scratch buffer in
// batches and sent batch by batch.
void writeUb2(TTCNetWriteBuffer& w, unsigned char* scratch, const unsigned char* data, uint32_t n, bool utf8) {
  const uint16_t threshold = utf8 ? 0x80 : 0x100;
  if (!utf8) n &= ~1u;
  uint32_t at = 0;
  for (uint32_t i = 0; i < n && !w.status;) {
    // Two Latin-1 units of UTF-16 at a time.
    uint16_t pair[2];
    if (!utf8 && n - i >= 4 && (memcpy(pair, data + i, 4), pair[0] < 0x100 && pair[1] < 0x100)) {
      scratch[at] = 1;
      scratch[at + 1] = static_cast<unsigned char>(pair[0]);
      scratch[at + 2] = 1;
      scratch[at + 3] = static_cast<unsigned char>(pair[1]);
      at += 4;
      i += 4;
      if (at > kTTCLobBatch) {
        writeChunks(w, scratch, at);
        at = 0;
      }
      continue;
    }
    uint16_t units[2];
    uint32_t count = 1, used = 2;
    if (utf8) {
      count = decodeUtf8(data + i, n - i, units, &used);
    } else {
      memcpy(units, data + i, 2);
    }
    i += used;
    for (uint32_t k = 0; k < count; k++) {
      const uint16_t u = units[k];
      if (u < threshold) {
        scratch[at++] = 1;
        scratch[at++] = static_cast<unsigned char>(u);
      } else {
        scratch[at++] = 2;
        scratch[at++] = static_cast<unsigned char>(u >> 8);
        scratch[at++] = static_cast<unsigned char>(u);
      }
    }
    if (at > kTTCLobBatch) {
      writeChunks(w, scratch, at);
      at = 0;
    }
  }
  writeChunks(w, scratch, at);
}

// Where the values of a UB2 read go: UTF-16 (low byte first) or UTF-8,
// never past the room; a surrogate pair becomes one four-byte sequence.
// Storing stops at the first value that does not fit, so that units counts
// exactly what is in the buffer.
struct Ub2Store {
  unsigned char* out;
  uint32_t room;
  bool utf8;
  uint32_t bytes = 0;
  uint32_t units = 0;
  bool stopped = false;
  int32_t high = -1;  // a high surrogate waiting for its partner (UTF-8)

  bool fits(uint32_t n) {
    if (!stopped && room - bytes >= n) return true;
    stopped = true;
    return false;
  }
  void put(uint32_t cp, uint32_t n, uint32_t unitCount) {
    unsigned char* p = out + bytes;
    if (n == 1) {
      p[0] = static_cast<unsigned char>(cp);
    } else if (n == 2) {
      p[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
      p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (n == 3) {
      p[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
      p[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      p[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
      p[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    bytes += n;
    units += unitCount;
    if (bytes == room) stopped = true;
  }
  void single(uint16_t u) {
    uint32_t n = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (fits(n)) put(u, n, 1);
  }
  void value(uint16_t u) {
    if (stopped) return;
    if (!utf8) {
      if (!fits(2)) return;
      out[bytes] = static_cast<unsigned char>(u);
      out[bytes + 1] = static_cast<unsigned char>(u >> 8);
      bytes += 2;
      units++;
      if (bytes == room) stopped = true;
      return;
    }
    if (high >= 0) {
      const uint16_t h = static_cast<uint16_t>(high);
      high = -1;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        if (fits(4)) put(0x10000 + ((h - 0xD800u) << 10) + (u - 0xDC00u), 4, 2);
        return;
      }
      single(h);
      if (stopped) return;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
      return;
    }
    single(u);
  }
  // The common values of a chunk at once: one- and two-byte units into
  // UTF-16, ASCII into UTF-8, while they fit. Returns where it stopped;
  // value() takes the rest, and checks it.
  uint32_t bulk(const unsigned char* p, uint32_t length) {
    uint32_t i = 0;
    if (stopped) return 0;
    unsigned char* o = out + bytes;
    if (!utf8) {
      unsigned char* const end = out + room - 1;
      for (; o < end; o += 2) {
        // Text below U+0100 comes as runs of one-byte values.
        while (end - o >= 8 && length - i >= 8 && p[i] == 1 && p[i + 2] == 1 && p[i + 4] == 1 && p[i + 6] == 1) {
          o[0] = p[i + 1];
          o[1] = 0;
          o[2] = p[i + 3];
          o[3] = 0;
          o[4] = p[i + 5];
          o[5] = 0;
          o[6] = p[i + 7];
          o[7] = 0;
          o += 8;
          i += 8;
        }
        if (o >= end) break;
        if (length - i >= 3 && p[i] == 2) {
          o[0] = p[i + 2];
          o[1] = p[i + 1];
          i += 3;
        } else if (length - i >= 2 && p[i] == 1) {
          o[0] = p[i + 1];
          o[1] = 0;
          i += 2;
        } else {
          break;
        }
      }
    } else if (high < 0) {
      unsigned char* const end = out + room;
      for (; o < end && length - i >= 2 && p[i] == 1 && p[i + 1] < 0x80; o++, i += 2) *o = p[i + 1];
    }
    const uint32_t n = static_cast<uint32_t>(o - (out + bytes));
    units += utf8 ? n : n / 2;
    bytes += n;
    if (bytes == room) stopped = true;
    return i;
  }
  // A high surrogate at the end waits for the next read, which then joins
  // it to its partner; alone it is stored (as three bytes) only when
  // nothing else was, so that reading always moves on.
  void finish() {
    if (high >= 0 && !stopped && !units) single(static_cast<uint16_t>(high));
    high = -1;
  }
};

}  // namespace

void TTCLob::setLobLocatorToEmpty(unsigned char* locator) {
  memset(locator, 0, kTTCLocatorRoom);
  locator[0] = 0x00;
  locator[1] = 0x54;
}

TTCError* TTCLob::addTTCError(int16_t code, TTCErrorSeverity severity) {
  if (!stmt) return &g_oNoErrHandler;
  return stmt->addTTCError(stmt->server, code, severity);
}

int16_t TTCStmt::lobExecute(TTCLob* lob, unsigned char* locator, uint32_t operation, uint32_t* byteCount,
                            unsigned char sb2Flag, uint32_t* unitCount, int32_t dataCodePage, int32_t sourceOffset,
                            unsigned char* data, unsigned char charSetFlag, uint16_t charSetId, int32_t destOffset,
                            uint16_t destLength) {
  (void)lob;  // the operations check it; the call itself needs only the locator
  const uint32_t version = server->serverVersion;
  const uint32_t locatorLength = TTCLob::locatorLength(locator);
  // A locator that announces more than its buffer holds came from a
  // malformed reply: it is neither sent nor read back.
  if (locatorLength > kTTCLocatorRoom) {
    addTTCError(server, TTC_INVALID, 0);
    return TTC_INVALID;
  }
  const bool writes = operation == TTC_LOB_WRITE || operation == TTC_LOB_APPEND;
  const bool raw = rawVersion(version) || !TTCLob::varyingWidth(locator);
  const bool utf8 = dataCodePage == 106;
  const uint8_t amount = byteCount ? 1 : 0;
  if (writes && !raw && !server->lobBuffer) {
    server->lobBuffer = static_cast<unsigned char*>(ramMalloc(kTTCLobBufferSize));
    if (!server->lobBuffer) {
      ramAddMemoryError();
      return TTC_FAILED;
    }
  }

  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(ttc::kFunction);
  w.insertByte(0x60);
  w.insertByte(0);
  w.insertByte(1);
  w.writeSB4(static_cast<int32_t>(locatorLength));
  w.insertByte(0);
  w.writeSB4(destLength);
  if (version <= kVersion10) {
    w.writeSB4(sourceOffset);
    w.writeSB4(destOffset);
  } else {
    w.insertByte(0);
    w.insertByte(0);
  }
  w.insertByte(charSetFlag);
  w.insertByte(version <= kVersion10 ? amount : 0);
  w.insertByte(sb2Flag);
  w.writeUB4(operation);
  w.insertByte(0);
  w.insertByte(0);
  if (version > kVersion10) {
    w.writeSB4(sourceOffset);
    w.writeSB4(destOffset);
    w.insertByte(amount);
  }
  w.writeBytes(locator, locatorLength);
  if (charSetFlag) w.writeUB4(charSetId);
  if (amount) w.writeUB4(unitCount ? *unitCount : 0);
  if (writes) {
    const uint32_t n = byteCount ? *byteCount : 0;
    w.insertByte(ttc::kLobData);
    w.insertByte(kChunked);
    if (raw)
      writeChunks(w, data, n);
    else
      writeUb2(w, server->lobBuffer, data, n, utf8);
    w.insertByte(0);
  }
  if (w.status) return processTTCError(server, w.status, 0);

  TTCNetReadBuffer& r = readBuffer;
  r.status = 0;
  r.position = r.dataLength = 0;
  int16_t rc = callBuffer(operation == TTC_LOB_READ ? kReadMode : kCallMode, nullptr, nullptr, nullptr, server);
  if (rc == 100) {
    flags &= static_cast<uint8_t>(~rowsPending);
    return rc;
  }
  if (rc) {
    addTTCError(server, static_cast<int16_t>(TTC_MSG_LOB_FAILED), 0)->setMessageId(TTC_MSG_LOB_FAILED);
    return rc;
  }

  unsigned char code = 0;
  uint32_t storedBytes = 0, storedUnits = 0;
  if (operation == TTC_LOB_READ) {
    const uint32_t room = byteCount ? *byteCount : 0;
    Ub2Store store{data, room, utf8};
    unsigned char length = 0;
    if ((rc = r.getByte(&length)) != 0) return processTTCError(server, rc, 0);
    const bool chunked = length == kChunked;
    unsigned char chunk[kChunk];
    for (bool first = true;; first = false) {
      if (chunked && (rc = r.getByte(&length)) != 0) return processTTCError(server, rc, 0);
      if (chunked ? length == 0 : !first) break;
      if (raw) {
        const uint32_t left = room - storedBytes;
        const uint32_t take = length < left ? length : left;
        if (take && (rc = r.readBytes(data + storedBytes, take)) != 0) return processTTCError(server, rc, 0);
        if (length > take && (rc = r.skipBytes(length - take)) != 0) return processTTCError(server, rc, 0);
        storedBytes += take;
      } else {
        const unsigned char* p = nullptr;
        if ((rc = r.readBytesPtr(chunk, length, &p)) != 0) return processTTCError(server, rc, 0);
        for (uint32_t i = store.bulk(p, length); i < length;) {
          const unsigned char size = p[i++];
          if (size > 2 || length - i < size) {
            addTTCError(server, TTC_PROTOCOL, 0);
            return utf8 ? static_cast<int16_t>(TTC_FAILED) : static_cast<int16_t>(TTC_PROTOCOL);
          }
          uint16_t u = size == 0 ? 0 : size == 1 ? p[i] : static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
          i += size;
          store.value(u);
        }
      }
      if (!chunked) break;
    }
    if (!raw) {
      store.finish();
      storedBytes = store.bytes;
      storedUnits = store.units;
    }
    if ((rc = r.getByte(&code)) != 0) return processTTCError(server, rc, 0);
    if (code != ttc::kParameters) {
      addTTCError(server, TTC_PROTOCOL, 0);
      return TTC_PROTOCOL;
    }
  }

  r.readBytes(locator, locatorLength);
  if (charSetFlag) r.skipUB2();
  int32_t result = 0;
  if (amount) r.readSB4(&result);
  if (sb2Flag) r.skipSB2();
  if ((rc = r.getByte(&code)) != 0) return processTTCError(server, rc, 0);
  if (code != ttc::kError) {
    addTTCError(server, TTC_PROTOCOL, 0);
    return TTC_PROTOCOL;
  }
  if (amount) {
    if (operation == TTC_LOB_READ) {
      uint32_t units = static_cast<uint32_t>(result);
      if (!raw) {
        // The units in the buffer, never more than the server says it read.
        if (storedUnits > units) {
          addTTCError(server, TTC_PROTOCOL, 0);
          return TTC_PROTOCOL;
        }
        units = storedUnits;
      }
      if (unitCount) *unitCount = units;
      *byteCount = storedBytes;
    } else {
      *byteCount = static_cast<uint32_t>(result);
    }
  }
  rc = processTTIOError(server, nullptr, nullptr, nullptr);
  if (rc == 100) flags &= static_cast<uint8_t>(~rowsPending);
  return rc;
}

// ---------------------------------------------------------------- operations

namespace {

int16_t noLob(TTCStmt* stmt) {
  stmt->addTTCError(stmt->server, TTC_FAILED, 0)->setMessageId(TTC_MSG_NO_LOB);
  return TTC_FAILED;
}

int16_t written(int16_t rc) { return rc == 100 ? static_cast<int16_t>(TTC_OK) : rc; }

}  // namespace

int16_t TTCStmt::lobGetLength(TTCLob* lob, unsigned char* locator, uint32_t* length) {
  if (!lob) return noLob(this);
  *length = 0;
  return lobExecute(lob, locator, TTC_LOB_GET_LENGTH, length, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

int16_t TTCStmt::lobRead(TTCLob* lob, unsigned char* locator, uint32_t* bytes, uint32_t* amount, uint32_t offset,
                         void* buffer, int32_t codePage) {
  // The character-set id comes from the LOB: without one there is no call.
  if (!lob) return noLob(this);
  const int16_t rc = lobExecute(lob, locator, TTC_LOB_READ, bytes, 0, amount, codePage, static_cast<int32_t>(offset),
                                static_cast<unsigned char*>(buffer), 1, lob->charSetId, 0, 0);
  // A read that did not end with its amounts stored nothing the caller may use.
  if (rc) {
    if (bytes) *bytes = 0;
    if (amount) *amount = 0;
  }
  return rc;
}

int16_t TTCStmt::lobWrite(TTCLob* lob, unsigned char* locator, uint32_t offset, const void* data, uint32_t length) {
  if (!lob) return noLob(this);
  if (!length) return TTC_OK;
  uint32_t bytes = length;
  uint32_t units = utf16Page(lob->codePage) ? length / 2 : length;
  return written(lobExecute(lob, locator, TTC_LOB_WRITE, &bytes, 0, &units, static_cast<int32_t>(lob->codePage),
                            static_cast<int32_t>(offset), static_cast<unsigned char*>(const_cast<void*>(data)), 0, 0,
                            0, 0));
}

int16_t TTCStmt::lobAppend(TTCLob* lob, unsigned char* locator, const void* data, uint32_t length) {
  if (!lob) return noLob(this);
  if (!length) return TTC_OK;
  const auto* bytes8 = static_cast<const unsigned char*>(data);
  uint32_t bytes = length;
  uint32_t units = length;
  if (utf16Page(lob->codePage)) {
    units = length / 2;
  } else if (lob->codePage == 106) {
    // In the UB2 form a character beyond U+FFFF goes out as two units, and
    // the amount counts what goes out.
    const bool ub2 = !rawVersion(server->serverVersion) && TTCLob::varyingWidth(locator);
    units = ub2 ? utf16Units(bytes8, length) : zuUTF8CharLen(bytes8, length);
  }
  return written(lobExecute(lob, locator, TTC_LOB_APPEND, &bytes, 0, &units, static_cast<int32_t>(lob->codePage), 0,
                            const_cast<unsigned char*>(bytes8), 0, 0, 0, 0));
}

int16_t TTCStmt::lobFileOpen(TTCLob* lob, unsigned char* locator) {
  if (!lob) return noLob(this);
  uint32_t mode = server->serverVersion < 90000 ? 0 : 11;
  return lobExecute(lob, locator, TTC_LOB_FILE_OPEN, &mode, 1, &mode, 0, 0, nullptr, 0, 0, 0, 0);
}

int16_t TTCStmt::lobCreateTemporary(TTCLob* lob, unsigned char* locator, char form) {
  if (!lob) return noLob(this);
  uint32_t word = 10;
  int32_t dataCodePage = 0;
  int16_t rc;
  if (lob->lobType == 112) {
    const TTCConnData* d = server->connData;
    dataCodePage = d ? (form == 2 ? d->ncharCodePage : d->dbCodePage) : 0;
    rc = lobExecute(lob, locator, TTC_LOB_CREATE_TEMPORARY, &word, 1, &word, dataCodePage, form, nullptr, 1,
                    lob->charSetId, 112, 10);
  } else {
    rc = lobExecute(lob, locator, TTC_LOB_CREATE_TEMPORARY, &word, 1, &word, 0, 0, nullptr, 1, 1, 113, 0);
  }
  if (rc) return rc;
  const bool varying = TTCLob::varyingWidth(locator);
  lob->ub2Form = varying && !rawVersion(server->serverVersion) ? 1 : 0;
  lob->charSetForm = static_cast<uint8_t>(form);
  if (varying)
    lob->codePage = lob->ub2Form == 1 ? 1014 : (server->serverByteOrder == 1 ? 1013 : 1014);
  else
    lob->codePage = static_cast<uint32_t>(dataCodePage);
  return TTC_OK;
}

int16_t TTCStmt::lobFreeTemporary(TTCLob* lob, unsigned char* locator) {
  if (!lob) return noLob(this);
  return lobExecute(lob, locator, TTC_LOB_FREE_TEMPORARY, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}

int16_t TTCStmt::lobFileClose(TTCLob* lob, unsigned char* locator) {
  if (!lob) return noLob(this);
  return lobExecute(lob, locator, TTC_LOB_FILE_CLOSE, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0);
}
