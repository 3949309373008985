// ENVCHANGE: the server tells of a new database, language, character set
// or packet size.
#include <stdio.h>
#include <string.h>
#include <unicode/ucnv.h>

#include "tdsbyteorder.h"
#include "tdscodepage.h"
#include "tdscolumns.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgBadPacketSize = 20118, kMsgPacketSizeChanged = 20453 };

// A value as 8-bit text (only ASCII is looked at).
void narrowValue(const unsigned char* p, uint32_t n, bool tds70, char* out, size_t size) {
  size_t k = 0;
  // Stops one short of the size to leave room for the closing null. Longer values are cut.
  for (uint32_t i = 0; i < n && k + 1 < size; ++i) {
    unsigned unit = tds70 ? ReadUInt16LE(p + 2 * i) : p[i];
    // Keeping just the low byte would turn some other characters into digits or letters. A
    // question mark makes the later comparisons fail instead.
    out[k++] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  out[k] = 0;
}

int16_t nameInto(ConnectionRecord* c, StatementRecord* s, const unsigned char* p, uint32_t n, bool tds70,
                 uint16_t* name) {
  if (tds70) {
    // Longer names are cut to 128 units, and the null goes behind them, so the target needs room
    // for 129.
    uint32_t kept = n < 128 ? n : 128;
    network_to_intel_ustring(name, p, static_cast<int32_t>(kept));
    name[kept] = 0;
    return 0;
  }
  return ServerTextToUtf16(c, s, p, n, name, 128) < 0 ? -1 : 0;
}

void characterSet(ConnectionRecord* c, StatementRecord* s, const char* value, const unsigned char* old,
                  uint32_t oldLength) {
  int32_t page;
  if (strcmp(value, "iso_1") == 0) {
    snprintf(c->serverCharsetName, sizeof c->serverCharsetName, "%s", "ISO 8859-1");
    c->identifierCodePage = 1;
    page = ucnvUnilibToIANA(1);
  } else {
    // The number starts after a prefix of two characters, so "cp850" gives 850. A value too short
    // for that gives 0.
    const char* digits = strlen(value) > 2 ? value + 2 : "";
    int number = 0;
    // The limit ends the loop once six digits are read, so a long value cannot overflow the
    // number.
    for (const char* d = digits; *d >= '0' && *d <= '9' && number < 100000; ++d) number = number * 10 + (*d - '0');
    snprintf(c->serverCharsetName, sizeof c->serverCharsetName, "Code page %d", number);
    page = ucnvWindowsToIANA(number);
    c->identifierCodePage = number == 850 || number == 437 ? number : 0;
  }
  if (page != c->serverCodePage) {
    c->serverCodePage = page;
    if (c->serverConverter) ucnv_close(c->serverConverter);
    // Cleared before the new converter is opened, so that a failed open leaves null and not a
    // pointer to the closed one.
    c->serverConverter = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // A page without a name would open ICU's default converter.
    const char* name = ucnvIANAidToICUname(page);
    UConverter* converter = name ? ucnv_open(name, &status) : nullptr;
    if (!name) status = U_MISSING_RESOURCE_ERROR;
    if (U_FAILURE(status)) {
      if (converter) ucnv_close(converter);
      addICUError(s, status);
    } else {
      c->serverConverter = converter;
    }
    // Must follow the change of serverCodePage, from which the flag is worked out.
    UpdateSingleByteCodePages(c);
  }
  // The second pointer shares the same converter and does not own it. Without this it would still
  // point to the one closed above.
  c->serverCharsetConverter = c->serverConverter;
  if (oldLength && old[0] == 1) c->serverFlags |= 0x0001;
}

// The input buffer keeps the bytes of the packet being read.
int16_t newPacketSize(ConnectionRecord* c, uint16_t size) {
  if (size == c->packetSize) return 0;
  // The bytes in use are the 8-byte header and the unread data, or the end of the carried bytes if
  // that lies further on. A smaller packet size must not shrink the buffer below them.
  size_t used = 8u + c->inputAvailable;
  if (c->inputCarry && static_cast<size_t>(c->inputCarryAt) + c->inputCarry > used)
    used = static_cast<size_t>(c->inputCarryAt) + c->inputCarry;
  size_t input = size > used ? size : used;
  void* in = SQLReAllocateMemory(c, c->inputBuffer, input);
  if (!in) return -1;
  c->inputBuffer = static_cast<unsigned char*>(in);
  void* out = SQLReAllocateMemory(c, c->outputBuffer, 2u * size - 6);
  if (!out) return -1;
  c->outputBuffer = static_cast<unsigned char*>(out);
  // Set last, so the old size stays in force when an allocation fails.
  c->packetSize = size;
  return 0;
}

}  // namespace

// Reads entries of a type byte, the new value and the old value, each value led by its length in
// characters. Returns -1 on an error, 1 when the packet size differs from the one asked for,
// otherwise 0.
int16_t ProcessEnvChange(StatementRecord* s, const unsigned char* p, uint32_t length) {
  ConnectionRecord* c = s->connection;
  const bool tds70 = c->tdsVersion == 0x70;
  const uint32_t width = tds70 ? 2 : 1;
  int16_t result = 0;
  // A packet size takes effect after the entries are read: the payload may
  // lie in the input buffer.
  int32_t packetSize = -1;
  for (uint32_t at = 0; at < length;) {
    if (length - at < 2) return PostSQLNativeError(s, kMsgProtocolError, 0xE3), -1;
    uint8_t type = p[at];
    uint32_t n = p[at + 1];
    const unsigned char* value = p + at + 2;
    // Each test subtracts what the earlier ones have proved to be there, so the unsigned
    // difference cannot wrap. The extra 1 is the length byte of the old value.
    if (length - at - 2 < width * n + 1) return PostSQLNativeError(s, kMsgProtocolError, 0xE3), -1;
    uint32_t m = value[width * n];
    const unsigned char* old = value + width * n + 1;
    if (length - at - 3 - width * n < width * m) return PostSQLNativeError(s, kMsgProtocolError, 0xE3), -1;
    // Moves past the entry before it is handled, so types not listed are simply skipped. With
    // two-byte characters and two values of 4, that is 3 + 2 * 8 = 19 bytes.
    at += 3 + width * (n + m);
    switch (type) {
      case 1: case 2:
        if (nameInto(c, s, value, n, tds70, type == 1 ? c->currentDatabase : c->currentLanguage) != 0) return -1;
        if (type == 1) {
          c->connFlags |= kConnTypeCacheStale;
          c->sessionFlags &= static_cast<uint8_t>(~0x08);
        }
        break;
      case 3: {
        if (!tds70) break;
        char text[64];
        narrowValue(value, n, true, text, sizeof text);
        characterSet(c, s, text, old, m);
        break;
      }
      case 4: {
        char text[16];
        narrowValue(value, n, tds70, text, sizeof text);
        long size = 0;
        // The upper limit makes sure narrowValue has not cut the text, since the first digits of a
        // longer number could pass as a valid size.
        bool digits = n > 2 && n < sizeof text;
        for (const char* d = text; digits && *d; ++d) {
          if (*d < '0' || *d > '9') digits = false;
          else size = size * 10 + (*d - '0');
        }
        // The size must fit the 16-bit field and hold a packet.
        if (!digits || size < 512 || size > 32767) {
          FreeErrors(c);
          PostSQLError(c, kMsgBadPacketSize);
          return -1;
        }
        packetSize = size;
        break;
      }
      default:
        break;
    }
  }
  if (packetSize >= 0) {
    if (newPacketSize(c, static_cast<uint16_t>(packetSize)) != 0) return -1;
    SQLULEN& asked = c->attributes[kSlotPacketSizeRequested];
    // Zero means no particular size was asked for, so the server's choice needs no message.
    // Otherwise the attribute is brought in line with the size now in use.
    if (asked && asked != static_cast<SQLULEN>(packetSize)) {
      PostSQLError(c, kMsgPacketSizeChanged);
      asked = static_cast<SQLULEN>(packetSize);
      result = 1;
    }
  }
  return result;
}

void UpdateSingleByteCodePages(ConnectionRecord* c) {
  // The connection counts as single-byte when neither the client's nor the server's code page lies
  // in this range, so this must run again after either one changes.
  auto wide = [](int32_t p) { return p >= 2064 && p <= 2078; };
  c->singleByteCodePages = wide(c->clientCodePage) || wide(c->serverCodePage) ? 0 : 1;
}

}  // namespace tdsw
