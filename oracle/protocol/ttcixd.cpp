// Bind and define items: their type check, and the coding of one value
// between a caller's row slot and the packet buffers, without copies in
// between.
#include <cstdio>
#include <cstring>

#include "ttcnumber.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "bostime.h"
#include "zudatastream.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

// Indexed by digits - 1, the divisor that leaves that many fraction digits: for 3 digits,
// 123456789 / 1000000 is 123.
const uint32_t ScaleFractions[9] = {100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

bool isLongType(unsigned char t) { return t == 8 || t == 24 || t == 94 || t == 95; }
bool isTextType(unsigned char t) { return t == 1 || t == 8 || t == 94 || t == 96 || t == 97 || t == 9; }
bool isLocator(unsigned char t) { return t >= 112 && t <= 114; }

// The binary float and double order-preserving forms: the sign bit set for
// positives, every bit inverted for negatives.
uint64_t toWire64(uint64_t v) { return (v >> 63) ? ~v : v | (uint64_t(1) << 63); }
// Undoes toWire64, where a set top bit marks a positive. 1.0 travels as 0xBFF0000000000000 and
// -1.0 as 0x400FFFFFFFFFFFFF, so comparing the bytes as unsigned puts -1.0 first.
uint64_t fromWire64(uint64_t v) { return (v >> 63) ? v & ~(uint64_t(1) << 63) : ~v; }
uint32_t toWire32(uint32_t v) { return (v >> 31) ? ~v : v | (1u << 31); }
uint32_t fromWire32(uint32_t v) { return (v >> 31) ? v & ~(1u << 31) : ~v; }

// A binary float or double in wire form: its length, then the bytes most
// significant first.
int16_t writeBinaryBytes(TTCNetWriteBuffer& w, uint64_t bits, unsigned n) {
  unsigned char out[9] = {static_cast<unsigned char>(n)};
  // For n = 4 the shifts are 24, 16, 8 and 0, so only the low n bytes of bits are sent.
  for (unsigned i = 0; i < n; i++) out[1 + i] = static_cast<unsigned char>(bits >> (8 * (n - 1 - i)));
  return w.writeBytes(out, n + 1);
}

// 5 gives 8, while 8 stays 8.
uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

// Size of the length field a row slot holds in front of its value. processFetch fills this field
// and setDataToBuffer reads it back, so the two must agree with this table.
uint32_t ttcPrefixLength(unsigned char type) {
  switch (type) {
    case 6:
      return 1;
    case 9:
    case 15:
      return 2;
    case 8:
    case 24:
    case 94:
    case 95:
      return 4;
    default:
      return 0;
  }
}

TTCError* TTCIxd::addTTCError(int16_t code, TTCErrorSeverity severity) {
  // An item without a statement gets the preset record, so callers such as badType can use the
  // result directly.
  if (!stmt) return &g_oNoErrHandler;
  return stmt->addTTCError(stmt->server, code, severity);
}

TTCBind::~TTCBind() { ramFree(rowLengths); }

// A bind's maxLength leaves out the length prefix, so the step between rows adds it back: type 9
// declared with 2002 bytes has maxLength 2000 and stride 2002.
uint32_t TTCBind::stride() const {
  if (dataType == 9) return maxLength + 2;
  if (isLongType(dataType)) return maxLength + 4;
  return maxLength;
}

// A define's maxLength is the whole slot, so no prefix is added. Types 1 and 181 are padded to a
// multiple of four, 10 bytes becoming 12.
uint32_t TTCDefine::stride() const {
  return dataType == 1 || dataType == 181 ? roundUp4(maxLength) : maxLength;
}

namespace {
// The part of the type table binds and defines share; false for a type
// that has no row there.
bool commonLength(unsigned char type, uint32_t length, uint32_t* out, unsigned char* stored) {
  *stored = type;
  switch (type) {
    case 1: case 5: case 8: case 15: case 23: case 24: case 94: case 95:
      *out = length;
      return true;
    case 2:
      *out = 22;
      return true;
    case 3: case 100:
      *out = 4;
      return true;
    case 4: case 101:
      *out = 8;
      return true;
    case 11:
      *out = 20;
      return true;
    case 12:
      *out = 7;
      return true;
    // Stored as type 11, so the value coding needs only one row id case.
    case 104:
      *out = 20;
      *stored = 11;
      return true;
    // The caller's length is ignored, since a locator has to be kept whole to be sent back.
    case 112: case 113: case 114:
      *out = kTTCLocatorRoom;
      return true;
    case 180: case 231:
      *out = 11;
      return true;
    default:
      return false;
  }
}

int16_t badType(TTCIxd* item) {
  // The record is posted first and its general message then replaced by the more exact one.
  TTCError* e = item->addTTCError(TTC_FAILED, 0);
  e->setMessageId(TTC_MSG_BAD_TYPE);
  return TTC_FAILED;
}
}  // namespace

// Tries the shared table first, then the types that only binds size in their own way. A refused
// type leaves maxLength and dataType as they were, but precision and scale are already reset.
int16_t TTCBind::validateAndSetType(unsigned char type, uint32_t length) {
  precision = 0;
  scale = 0;
  uint32_t room = 0;
  unsigned char stored = type;
  if (type >= 232) return badType(this);
  if (!commonLength(type, length, &room, &stored)) {
    switch (type) {
      case 6:
        room = 22;
        break;
      case 9:
        // The declared length includes the two-byte prefix. Lengths below 2 give 0 instead of
        // wrapping round, and 4100 gives 4098, then 4000.
        room = length < 2 ? 0 : length - 2;
        if (room > 4000) room = 4000;
        break;
      case 96: case 97:
        room = length > 4000 ? 4000 : length;
        break;
      case 102: case 116:
        room = 1;
        break;
      case 181:
        room = 13;
        break;
      default:
        return badType(this);
    }
  }
  maxLength = room;
  dataType = stored;
  return TTC_OK;
}

// Works like the bind's check but keeps the caller's length for these types without the 4000
// limit, since a define describes the caller's buffer.
int16_t TTCDefine::validateAndSetType(unsigned char type, uint32_t length) {
  precision = 0;
  scale = 0;
  uint32_t room = 0;
  unsigned char stored = type;
  if (type >= 232) return badType(this);
  if (!commonLength(type, length, &room, &stored)) {
    switch (type) {
      case 6: case 9: case 96: case 97: case 181:
        room = length;
        break;
      case 102: case 116:
        // The caller's length is not used here: the slot size must already be in maxLength before
        // the call.
        room = maxLength;
        break;
      case 109:
        room = 2000;
        break;
      default:
        return badType(this);
    }
  }
  maxLength = room;
  dataType = stored;
  return TTC_OK;
}

// ---------------------------------------------------------------- binds

int16_t TTCStmt::setDataToBuffer(unsigned char type, unsigned char form, const unsigned char* value, int32_t given) {
  // Codes one value in three steps: find its start and length from the slot's layout, write the
  // types that have a form of their own, and send the rest as a length byte with data or as
  // chunks. Where the slot has a length prefix, that prefix overrides given.
  TTCNetWriteBuffer& w = writeBuffer;
  uint32_t length = given > 0 ? static_cast<uint32_t>(given) : 0;
  const unsigned char* data = value;
  int16_t rc = 0;
  switch (type) {
    case 8: case 24: case 94: case 95: {
      // Copied rather than dereferenced, as a row slot need not be aligned.
      memcpy(&length, value, 4);
      data = value + 4;
      break;
    }
    case 9: case 15: {
      int16_t n;
      memcpy(&n, value, 2);
      // A negative prefix reads as empty rather than as a huge length.
      length = n > 0 ? static_cast<uint32_t>(n) : 0;
      data = value + 2;
      break;
    }
    case 6:
      length = value[0];
      data = value + 1;
      break;
    case 11:
      // The first byte is the count of bytes to send; zero sends a lone zero byte, the form of a
      // null.
      rc = value[0] ? w.writeBytes(value + 1, value[0]) : w.insertByte(0);
      return wrote(rc);
    case 101: {
      uint64_t bits;
      memcpy(&bits, value, 8);
      return wrote(writeBinaryBytes(w, toWire64(bits), 8));
    }
    case 100: {
      uint32_t bits;
      memcpy(&bits, value, 4);
      return wrote(writeBinaryBytes(w, toWire32(bits), 4));
    }
    case 96: case 97:
      // Text ends at its first zero byte, or at the given length if there is none. Form 2 keeps
      // the given length, because zero bytes can be part of its characters.
      if (form != 2) length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), length));
      break;
    case 180: case 231:
      // Bytes 7 to 10 hold the fraction of a second. When all four are zero the value goes out in
      // its short seven-byte form.
      if (length > 7 && !value[7] && !value[8] && !value[9] && !value[10]) length = 7;
      break;
    case 112: case 113: case 114:
      // The leading two bytes count what follows them, so the total is two more. That total is
      // sent here and again as the length byte before the data.
      length = static_cast<uint32_t>(tns::be16(value)) + 2;
      // The locator is read from a buffer of its room and travels whole.
      if (length > kTTCLocatorRoom) return record(TTC_PROTOCOL);
      if ((rc = w.writeSB4(static_cast<int32_t>(length))) != 0) return processTTCError(server, rc, 0);
      break;
    default:
      break;
  }
  switch (type) {
    case 1: case 8: case 9: case 15: case 24: case 94: case 95: case 96: case 97:
      // No data is sent as a single zero length, which processFetch reads back as null.
      if (!length) {
        rc = w.insertByte(0);
        return wrote(rc);
      }
      break;
    default:
      break;
  }
  switch (type) {
    case 3: {
      int32_t v;
      memcpy(&v, value, 4);
      unsigned char num[24];
      LongToNumber(v, num);
      // num[0] counts the bytes after it, so one more is written to include the count itself.
      rc = w.writeBytes(num, 1u + num[0]);
      return wrote(rc);
    }
    case 4: {
      double v;
      memcpy(&v, value, 8);
      unsigned char num[24];
      if (DoubleToNumber(v, num)) return record(TTC_BAD_LENGTH);
      rc = w.writeBytes(num, 1u + num[0]);
      return wrote(rc);
    }
    case 102: case 116: {
      unsigned char out[2] = {static_cast<unsigned char>(length > 255 ? 255 : length), 0};
      rc = w.writeBytes(out, 2);
      return wrote(rc);
    }
    case 112: case 113: case 114:
      if (!(rc = w.insertByte(static_cast<unsigned char>(length)))) rc = w.writeBytes(value, length);
      return wrote(rc);
    default:
      break;
  }
  // One length byte serves up to 252 bytes: 252 goes out as the count and the data, 253 as 0xFE,
  // chunks and a closing zero. Long types are chunked at any length above zero.
  bool chunked = length >= 253 || (isLongType(type) && length);
  if (!chunked) {
    if (!(rc = w.insertByte(static_cast<unsigned char>(length)))) rc = w.writeBytes(data, length);
    return wrote(rc);
  }
  rc = w.insertByte(0xFE);
  if (!rc) rc = w.writeChunks(data, length);
  // The zero count ends the chunks; without it the reader would take the next field for another
  // piece.
  if (!rc) rc = w.insertByte(0);
  return wrote(rc);
}

// ---------------------------------------------------------------- values

void processTimestamp(const unsigned char* b, uint32_t byteCount, int16_t* year, uint16_t* month, uint16_t* day,
                      uint16_t* hour, uint16_t* minute, uint16_t* second, uint32_t* nanoseconds,
                      signed char tzHours, signed char tzMinutes) {
  // Century and year are each stored plus 100: bytes 120 and 124 give 12000 + 124 - 10100 = 2024.
  // Years before 1 come out negative.
  int y = 100 * b[0] + b[1] - 10100;
  int mo = b[2], d = b[3];
  int s = b[6] - 1;
  // The seven-byte form has no fraction, so bytes 7 to 10 are read only when they are there.
  uint32_t ns = byteCount >= 11 ? (uint32_t(b[7]) << 24 | uint32_t(b[8]) << 16 | uint32_t(b[9]) << 8 | b[10]) : 0;
  // Hour, minute and second are stored plus one. At 20:45 with an offset of +5:30 the minutes
  // reach 75, giving 15 and a carry; the hours reach 26, giving 2 on the next day. A single
  // correction is enough while the offset's minutes stay below 60 and its hours below 24.
  int mi = b[5] - 1 + tzMinutes, carry = 0;
  if (mi < 0) {
    mi += 60;
    carry = -1;
  } else if (mi >= 60) {
    mi -= 60;
    carry = 1;
  }
  int h = b[4] - 1 + tzHours + carry;
  carry = 0;
  if (h < 0) {
    h += 24;
    carry = -1;
  } else if (h >= 24) {
    h -= 24;
    carry = 1;
  }
  // These days cannot cross the end of a month, whatever its length, so the calendar routines are
  // needed only near the edges.
  if ((carry == -1 && d > 1) || (carry == 1 && d < 28)) {
    d += carry;
  } else if (carry) {
    // A year before 1 runs on a later year of the same leap-year status;
    // the move's year change is applied to the year as given, skipping 0.
    int calc = y < 0 ? 399 - y : y;
    int16_t ny;
    uint16_t nm, nd;
    BaseJulianToDate(BaseDateToJulian(static_cast<int16_t>(calc), static_cast<uint16_t>(mo),
                                      static_cast<uint16_t>(d)) + carry,
                     &ny, &nm, &nd);
    // For 31 December of year -1, calc is 400 and the next day falls in 401. The move of 1 gives
    // year 0, which is then replaced by 1.
    int moved = ny - calc;
    int ny2 = y + moved;
    if (ny2 == 0) ny2 = moved > 0 ? 1 : -1;
    y = ny2;
    mo = nm;
    d = nd;
  }
  *year = static_cast<int16_t>(y);
  *month = static_cast<uint16_t>(mo);
  *day = static_cast<uint16_t>(d);
  *hour = static_cast<uint16_t>(h);
  *minute = static_cast<uint16_t>(mi);
  *second = static_cast<uint16_t>(s);
  *nanoseconds = ns;
}

namespace {
// The local time of a 13-byte UTC value with its offset, as text; the
// number of characters written (no terminator).
uint32_t timestampTzText(const unsigned char* v, uint32_t room, char* out) {
  // The offset bytes are biased by 20 and 60, so 25 and 90 mean +5:30.
  int tzh = v[11] - 20, tzm = v[12] - 60;
  int16_t y;
  uint16_t mo, d, h, mi, s;
  uint32_t ns;
  processTimestamp(v, 13, &y, &mo, &d, &h, &mi, &s, &ns, static_cast<signed char>(tzh),
                   static_cast<signed char>(tzm));
  char text[64];
  int n = snprintf(text, sizeof text, "%s%04d-%02u-%02u %02u:%02u:%02u", y < 0 ? "-" : "", y < 0 ? -y : y, mo, d, h,
                   mi, s);
  if (room > 28) {
    // Date and time take 19 characters, the point 1 and the offset 7. Subtracting 28 leaves one
    // spare for the sign of a negative year: room 34 gives 6 digits and 33 characters.
    uint32_t digits = room - 28;
    if (digits > 9) digits = 9;
    // The division cuts surplus digits off and does not round them.
    n += snprintf(text + n, sizeof text - n, ".%0*u", static_cast<int>(digits), ns / ScaleFractions[digits - 1]);
  }
  // With zero hours only the minutes can carry the sign, so -0:30 is still shown as "-00:30".
  bool negative = tzh < 0 || (tzh == 0 && tzm < 0);
  n += snprintf(text + n, sizeof text - n, " %c%02d:%02d", negative ? '-' : '+', tzh < 0 ? -tzh : tzh,
                tzm < 0 ? -tzm : tzm);
  uint32_t len = static_cast<uint32_t>(n);
  if (len > room) len = room;
  memcpy(out, text, len);
  return len;
}
}  // namespace

int16_t TTCStmt::readTrailer(int16_t* indicator) {
  int16_t scratch = 0;
  // The field has to be consumed even when the caller does not want the indicator, or the next
  // read would start in the wrong place.
  int16_t* ind = indicator ? indicator : &scratch;
  int16_t rc = 0;
  if (cursorType == kCursorOall8) {
    // From version 92000 on, this cursor type sends no trailer, and the indicator keeps what the
    // caller derived from the value.
    if (server->serverVersion < 92000 && !(rc = readBuffer.readSB2(ind))) rc = readBuffer.skipSB4();
  } else {
    rc = readBuffer.readSB2(ind);
  }
  return rc;
}

// Reads one column value into its row slot. Types 11, 102 and 116 have their own layout and return
// early; the others go through a length byte, the data, the trailer and last the slot's prefix.
// Data that does not fit, or that has no buffer, is still read past, since the next value follows
// directly in the same stream.
int16_t TTCStmt::processFetch(unsigned char type, unsigned char* buffer, uint32_t room, uint16_t* lengthOut,
                              int16_t* indicatorOut, uint32_t* fullLength, bool* cut) {
  if (cut) *cut = false;
  TTCNetReadBuffer& r = readBuffer;
  int16_t indicatorScratch = 0;
  int16_t* indicator = indicatorOut ? indicatorOut : &indicatorScratch;
  const bool oall8 = cursorType == kCursorOall8;
  const bool newer = server->serverVersion >= 92000;
  // In this mode the slot holds a pointer to a ZuMultiMemorySource instead of the value, so no
  // length prefix is kept or written.
  const bool inMemory = (flags & longsInMemory) && isLongType(type);
  const bool text = isTextType(type);
  uint32_t prefix = inMemory ? 0 : ttcPrefixLength(type);
  // A slot smaller than its prefix leaves no room for data, so left becomes 0 and the value is
  // skipped.
  unsigned char* at = buffer ? buffer + (room < prefix ? room : prefix) : nullptr;
  uint32_t left = buffer ? (room > prefix ? room - prefix : 0) : 0;
  uint32_t length = 0, whole = 0;
  int16_t rc = 0;
  unsigned char L = 0;

  if (type == 11) {
    unsigned char rid[24] = {0};
    if ((rc = r.readRID(rid)) != 0) return readFailed(rc);
    if (buffer) memcpy(buffer, rid, room < 20 ? room : 20);
    if (!rid[0]) {
      *indicator = -1;
      length = 0;
    } else {
      *indicator = 0;
      length = 20;
    }
    // Where a trailer is sent, its indicator replaces the one derived from the row id.
    if (!(oall8 && newer) && (rc = readTrailer(indicator)) != 0) return readFailed(rc);
    if (lengthOut) *lengthOut = static_cast<uint16_t>(length);
    if (fullLength) *fullLength = length;
    return TTC_OK;
  }
  if (type == 102 || type == 116) {
    if (cursorType == kCursorOall8 || cursorType == kCursorOutBinds) {
      // For these types the slot is a statement object that receives the cursor, not a byte
      // buffer.
      if ((rc = processOall8RefCursor(reinterpret_cast<TTCStmt*>(buffer))) != 0) return rc;
      if ((rc = r.readSB2(indicator)) != 0) return readFailed(rc);
    } else {
      int16_t id = 0;
      if ((rc = r.readSB2(&id)) != 0) return readFailed(rc);
      if (buffer) {
        auto* target = reinterpret_cast<TTCStmt*>(buffer);
        target->cursorId = id;
        target->state = 32;
        target->cursorType = kCursorOlder;
      }
      if ((rc = readTrailer(indicator)) != 0) return readFailed(rc);
    }
    if (lengthOut) *lengthOut = 2;
    if (fullLength) *fullLength = 2;
    return TTC_OK;
  }
  if (isLocator(type)) {
    // A locator is preceded by a presence field. When that is zero no length byte follows, only
    // the trailer.
    int16_t present = 0;
    if ((rc = r.readSB2(&present)) != 0) return readFailed(rc);
    *indicator = -1;
    if (!present) {
      if ((rc = readTrailer(indicator)) != 0) return readFailed(rc);
      if (lengthOut) *lengthOut = 0;
      if (fullLength) *fullLength = 0;
      return TTC_OK;
    }
  }

  if ((rc = r.getByte(&L)) != 0) return readFailed(rc);
  // 0xFE announces pieces, each with its own length byte, up to a zero one. The byte read next is
  // the first piece's length.
  const bool chunked = L == 0xFE;
  if (chunked && (rc = r.getByte(&L)) != 0) return readFailed(rc);
  // Kept apart because L is reused for each piece and is zero again after a chunked value.
  const bool hadValue = L != 0;
  ZuMultiMemorySource* source = nullptr;
  if (inMemory && buffer) memcpy(&source, buffer, sizeof source);

  if (!L) {
    if (source) source->init();
    if (oall8 && newer)
      *indicator = -1;
    else if ((rc = readTrailer(indicator)) != 0)
      return readFailed(rc);
  } else {
    *indicator = 0;
    if (type == 101 || type == 100 || type == 4 || type == 3) {
      unsigned char bytes[255];
      if (chunked) return record(TTC_PROTOCOL);
      // The wire forms of these two types have fixed sizes, so another length means the stream is
      // not what was expected.
      if ((type == 101 && L != 8) || (type == 100 && L != 4)) {
        record(TTC_PROTOCOL);
        return type == 101 ? TTC_PROTOCOL : TTC_FAILED;
      }
      if ((rc = r.readBytes(bytes, L)) != 0) return readFailed(rc);
      if (type == 101) {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v = v << 8 | bytes[i];
        v = fromWire64(v);
        if (at && left >= 8) memcpy(at, &v, 8);
        length = 8;
      } else if (type == 100) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | bytes[i];
        v = fromWire32(v);
        if (at && left >= 4) memcpy(at, &v, 4);
        length = 4;
      } else if (type == 4) {
        double d = 0;
        NumberToDouble(bytes, static_cast<char>(L), &d);
        if (at && left >= 8) memcpy(at, &d, 8);
        length = 8;
      } else {
        long long v = 0;
        int16_t n = NumberToBigInt(bytes, static_cast<char>(L), &v, 0);
        // The range is tested in 64 bits before narrowing, so 2147483648 is reported instead of
        // turning into a negative number.
        if ((n && n != -99) || v > INT32_MAX || v < INT32_MIN) return record(TTC_BAD_LENGTH);
        int32_t v32 = static_cast<int32_t>(v);
        if (at && left >= 4) memcpy(at, &v32, 4);
        length = 4;
      }
      whole = length;
    } else if (type == 181 && !(server->connData && server->connData->fetchTswtzAsTimestamp)) {
      unsigned char v[13] = {0};
      uint32_t got = 0;
      // The 13 bytes, whatever the pieces; surplus bytes are skipped.
      for (;;) {
        // Pieces of 7 and 8 bytes give takes of 7 and 6, with the last 2 skipped.
        uint32_t take = L < sizeof v - got ? L : static_cast<uint32_t>(sizeof v - got);
        if ((rc = r.readBytes(v + got, take)) != 0 || (rc = r.skipBytes(L - take)) != 0) return readFailed(rc);
        got += take;
        whole += L;
        if (!chunked || (rc = r.getByte(&L)) != 0 || !L) break;
      }
      if (rc) return readFailed(rc);
      // Seven bytes are the least that hold a full date and time.
      if (got < 7) return record(TTC_PROTOCOL);
      // Without offset bytes, the biased zeros 20 and 60 are put in, so the text ends in +00:00
      // rather than -20:-60.
      if (got < 13) v[11] = 20, v[12] = 60;
      char textOut[64];
      length = timestampTzText(v, room, textOut);
      if (at) memcpy(at, textOut, length < left ? length : left);
      if (length > left) length = left;
    } else if (source) {
      // The whole value, piece by piece, straight from the packet buffer.
      source->init();
      for (;;) {
        uint32_t need = L;
        while (need) {
          const unsigned char* p = nullptr;
          uint32_t avail = 0;
          if ((rc = r.readRemainingBytesPtr(&avail, &p)) != 0) return readFailed(rc);
          // A piece can run past the current packet, so each turn takes only what is available
          // there.
          uint32_t take = avail < need ? avail : need;
          if (source->append(p, take)) {
            ZuError cause(ZU_MEMORY_ERROR);
            return blkFileError(this, &cause);
          }
          // Reading through the pointer does not consume anything by itself; the position has to
          // be moved by hand.
          r.position += take;
          need -= take;
        }
        whole += L;
        if (!chunked) break;
        if ((rc = r.getByte(&L)) != 0) return readFailed(rc);
        if (!L) break;
      }
      length = whole;
    } else {
      const bool locator = isLocator(type);
      uint32_t keep = locator ? (left < kTTCLocatorRoom ? left : kTTCLocatorRoom) : left;
      bool first = true;
      for (;;) {
        uint32_t take = L < keep ? L : keep;
        if (at) {
          if ((rc = r.readBytes(at + length, take)) != 0) return readFailed(rc);
        } else {
          // With no buffer nothing is kept and the whole piece is skipped below.
          take = 0;
        }
        if ((rc = r.skipBytes(L - take)) != 0) return readFailed(rc);
        if (locator && first) {
          // Whatever follows the locator goes back to the server with it:
          // one that does not fit its buffer whole is refused.
          if (L < 2 || (at && take < 2)) return record(TTC_PROTOCOL);
          // The same sum as in setDataToBuffer: the leading count leaves out its own two bytes.
          if (at && static_cast<uint32_t>(tns::be16(at)) + 2 > kTTCLocatorRoom) return record(TTC_PROTOCOL);
        }
        first = false;
        // length counts the bytes stored and whole the bytes sent. With 10 bytes left and pieces
        // of 6 and 8, 6 and then 4 are stored, so length is 10, whole is 14 and the value counts
        // as cut.
        length += take;
        keep -= take;
        whole += L;
        if (!chunked) break;
        if ((rc = r.getByte(&L)) != 0) return readFailed(rc);
        if (!L) break;
      }
      // Clears what an earlier row may have left, so a seven-byte value in a longer slot has a
      // zero fraction.
      if ((type == 180 || type == 231 || type == 181) && at && length < left) memset(at + length, 0, left - length);
    }
    if ((rc = readTrailer(indicator)) != 0) return readFailed(rc);
  }
  if (!whole) whole = length;
  // NUMBER bytes that are no number are no value of the type.
  if ((type == 2 || type == 6) && at && length && !NumberWellFormed(at, length)) return record(TTC_PROTOCOL);

  // Written last because a chunked value's length is known only after its final piece. A null gets
  // a zero length here too.
  if (buffer && room >= prefix) {
    if (type == 9 || type == 15) {
      uint16_t n = static_cast<uint16_t>(length);
      memcpy(buffer, &n, 2);
    } else if (type == 6) {
      buffer[0] = static_cast<unsigned char>(length);
    }
  }
  if (isLongType(type)) {
    // Two further fields follow a long value from these servers, but not a null; left unread, they
    // would be taken for the next column.
    if (hadValue && oall8 && newer) {
      if ((rc = r.skipSB2()) != 0 || (rc = r.skipSB4()) != 0) return readFailed(rc);
    }
    if (!inMemory && buffer && room >= 4) memcpy(buffer, &length, 4);
  }
  // The 16-bit length stops at 65535 instead of wrapping, so 70000 does not look like 4464;
  // fullLength carries the real size.
  if (lengthOut) *lengthOut = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  if (fullLength) *fullLength = whole;
  // A call without a buffer skips the value on purpose, which does not count as cutting it.
  if (cut) *cut = buffer && whole > length;
  return TTC_OK;
}
