// Parameter data sent: the FD:OCA descriptor of the parameters (FDODSC),
// one data row per parameter row (FDODTA) and the externalized LOB values
// (EXTDTA). The callers open and close the objects around the contents.
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "basecvtnum.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdanumeric.h"
#include "drdapagedbuffer.h"
#include "drdastatementrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zuplainarray.h"
#include "zutmpfile.h"
#include "zutmpstream.h"

namespace {
// Under this security mechanism writeSQLDTA and writeEXTDTA send their objects in encrypted
// packets.
const uint16_t kSecmecDataEncryption = 13;
// ODBC errors: string data right truncated, numeric value out of range.
const uint16_t kErrTruncated = 32;
const uint16_t kErrOutOfRange = 34;
const uint16_t kMsgDoesNotFit = 6071;
// Pieces of a value read from its temporary file.
const uint32_t kPiece = 32767;
// The largest EXTDTA with a 2-byte object length (less under encryption).
const uint32_t kShortExtdta = 32757;
const uint32_t kShortExtdtaEncrypted = 32749;

DrdaDescriptor* paramAt(ZuArray& a, uint32_t i) { return static_cast<DrdaDescriptor*>(a.at(i)); }

// An odd type code is the nullable form of the even code below it, so the low bit is masked off.
// These types carry a length in the descriptor that can be patched once the value's real size is
// known.
bool isVarying(uint8_t t) {
  switch (t & 0xFE) {
    case 0x1E:
    case 0x28:
    case 0x2A:
    case 0x32:
    case 0x34:
    case 0x38:
    case 0x3A:
    case 0x3E:
    case 0x40:
      return true;
    default:
      return false;
  }
}

// The lengths of these types count two-byte characters, so byte counts are halved or doubled
// wherever they meet.
bool isGraphic(uint8_t t) { return (t >= 0x36 && t <= 0x3B) || t == 0xCC || t == 0xCD; }

// The decimal's integer digits fit precision - scale places; specials
// never fit a packed or zoned field.
bool decimalFits(const unsigned char* record, uint8_t precision, uint8_t scale) {
  InternalDecimal dec;
  // The record has no guaranteed alignment, so it is copied before its fields are read.
  std::memcpy(&dec, record, sizeof dec);
  if (dec.exponent >= DRDA_DEC_NAN) return false;
  uint32_t count = dec.digitCount < BASE_DECIMAL_DIGITS ? dec.digitCount : BASE_DECIMAL_DIGITS;
  uint32_t first = 0;
  while (first < count && dec.digits[first] == '0') first++;
  // Zero fits any field, whatever its exponent.
  if (first == count) return true;
  // exponent is the position of the point, and leading zeros do not need room. Digits 00123 with
  // exponent 5 have 5 - 2 = 3 integer digits, which fit precision 5 and scale 2 exactly. Digits to
  // the right of the scale are not tested here; the encoder cuts them.
  const int integerDigits = dec.exponent - static_cast<int>(first);
  return integerDigits <= static_cast<int>(precision) - static_cast<int>(scale);
}

int outOfRange() {
  addOdbcError(kErrOutOfRange, kMsgDoesNotFit);
  return 1;
}

int truncated() {
  addOdbcError(kErrTruncated);
  return 1;
}
}  // namespace

// ---- Type adjustments and the descriptor --------------------------------------

void DrdaStatementRequest::adjustParamType(DrdaDescriptor* d) {
  // Both getParamMaxRowSize and writeFDODSC call this for the same descriptor, so a second pass
  // must change nothing: the codes assigned here are not mapped on to different ones.
  DrdaCommunication* c = communication;
  // An output-only parameter is described with the nullable code.
  if (d->paramMode == DRDA_MODE_OUTPUT && !(d->drdaType & 1)) d->drdaType++;
  if (d->needsExtDta(c->serverClass)) {
    const uint8_t odd = d->drdaType & 1;
    uint8_t to = 0;
    // The inline type is exchanged for the LOB type whose value travels in an EXTDTA, keeping the
    // nullable bit: 0x35 becomes 0xCB. 0xC6 is the exception and always turns nullable.
    switch (d->drdaType & 0xFE) {
      case 0x2A: to = static_cast<uint8_t>(0xC8 | odd); break;
      case 0x34: to = static_cast<uint8_t>(0xCA | odd); break;
      case 0x3A: to = static_cast<uint8_t>(0xCC | odd); break;
      case 0x40: to = static_cast<uint8_t>(0xCE | odd); break;
      case 0xC6: to = 0xC7; break;
      default: break;
    }
    if (to) {
      d->drdaType = to;
      d->db2Type = DB2TypeFromDrdaType(to);
    }
  }
  // On these servers an output LOB in the range 0xCA to 0xCF is described as a locator instead.
  // 0xC8 and 0xC9 are outside the range and keep their type.
  const bool host = c->serverClass == DRDA_CLASS_ZOS || c->serverClass == DRDA_CLASS_ISERIES;
  if (host && (d->paramMode == DRDA_MODE_OUTPUT || d->paramMode == DRDA_MODE_INPUT_OUTPUT) && d->drdaType >= 0xCA &&
      d->drdaType <= 0xCF) {
    // Fetched later through the locator.
    d->drdaType = 0x1B;
    if (!d->ccsid) d->ccsid = static_cast<uint16_t>(c->serverSbcsCcsid);
    d->db2Type = DB2TypeFromDrdaType(0x1B);
  }
}

int DrdaStatementRequest::writeParamEntry(DrdaDescriptor* d) {
  DrdaNetWriteBuffer* w = writeBuffer;
  // Cleared so that a position from an earlier send is not patched in this one.
  d->lengthPatchPos = 0;
  const uint8_t t = d->drdaType;
  const uint8_t pair = t & 0xFE;
  uint8_t typeByte = t;
  // Precision 34 stands for 16 bytes and precision 16 for 8. drdaType keeps the float code, so
  // writeParamValue recognises the case by overrideType.
  if ((pair == 0x0A || pair == 0x0C) && d->scale == 0 && (d->precision == 34 || d->precision == 16)) {
    // A DECFLOAT value bound as a float.
    d->overrideType = 0xBB;
    typeByte = 0xBB;
    d->length = d->precision == 34 ? 16 : 8;
  }
  if (w->appendInt8(typeByte)) return 1;
  if (isVarying(t) || pair == 0x0A || pair == 0x0C) {
    // A varying type is never announced with length 0; getParamMaxRowSize applies the same
    // minimum.
    if (isVarying(t) && d->length == 0) d->length = 1;
    // Marks where the two length bytes go, directly after the type byte. The row is written later
    // and may correct them through this position.
    d->lengthPatchPos = w->current->totalLength();
    return w->appendInt16(d->length);
  }
  // pair is even, so this means 0x0E or 0x10: decimals carry precision and scale in place of a
  // length.
  if (pair >= 0x0E && pair <= 0x10) return w->appendInt8(d->precision) || w->appendInt8(d->scale);
  if (t >= 0x18 && t <= 0x1D) return w->appendInt16(4);
  // The low byte is the size of the length field that writeLobLength puts in the row, 9 or 4
  // bytes. Both places test longLobLength and must agree.
  if (t >= 0xC8 && t <= 0xCF) return w->appendInt16(communication->longLobLength ? 0x8009 : 0x8004);
  if (t >= 0xC4 && t <= 0xC7) return w->appendInt16(0x8009);
  return w->appendInt16(d->length);
}

int DrdaStatementRequest::writeFDODSC(int multiRow) {
  DrdaNetWriteBuffer* w = writeBuffer;
  const uint32_t n = paramDescriptors.getCount();
  const uint32_t first = n < DRDA_TRIPLET_ENTRIES ? n : DRDA_TRIPLET_ENTRIES;
  // The first byte is the group's own length, 3 for its head and 3 for each parameter: 5
  // parameters give 18. It has to fit one byte, which limits the entries in a group.
  if (w->appendInt8(static_cast<uint8_t>(3 + 3 * first)) || w->appendInt8(0x76) || w->appendInt8(0xD0)) return 1;
  for (uint32_t i = 0; i < n; i++) {
    // Parameters beyond a full group continue in a further group with its own length byte.
    if (i && i % DRDA_TRIPLET_ENTRIES == 0) {
      const uint32_t left = n - i;
      const uint32_t entries = left < DRDA_TRIPLET_ENTRIES ? left : DRDA_TRIPLET_ENTRIES;
      if (w->appendInt8(static_cast<uint8_t>(3 + 3 * entries)) || w->appendInt8(0x7F) || w->appendInt8(0x00))
        return 1;
    }
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d) continue;
    // Has to run before the entry is written, because it may change the type code that the entry
    // and later the value are based on.
    adjustParamType(d);
    if (writeParamEntry(d)) return 1;
  }
  static const unsigned char kRow[] = {0x06, 0x71, 0xE4, 0xD0, 0x00, 0x01};
  static const unsigned char kRows[] = {0x06, 0x71, 0xF4, 0xE4, 0x00, 0x00};
  if (w->append(kRow, sizeof kRow)) return 1;
  return multiRow ? w->append(kRows, sizeof kRows) : 0;
}

uint32_t DrdaStatementRequest::getParamMaxRowSize() {
  // The 1 is for the byte that writeFDODTA puts at the start of the row.
  uint32_t size = 1;
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d) continue;
    adjustParamType(d);
    const uint8_t t = d->drdaType;
    // Zoned decimal takes one byte per digit, so its size is the precision.
    if ((t & 0xFE) == 0x10) {
      size += d->precision;
    } else if ((t >= 0x18 && t <= 0x1B) || (t >= 0xC8 && t <= 0xCF)) {
      size += 4;
    } else {
      if (isVarying(t) && d->length == 0) d->length = 1;
      size += d->length;
    }
  }
  return size;
}

int DrdaStatementRequest::hasExtendedParam() {
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (d && d->needsExtDta(communication->serverClass)) return 1;
  }
  return 0;
}

int DrdaStatementRequest::hasLocatorParam() {
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (d && d->drdaType >= 0x18 && d->drdaType <= 0x1D) return 1;
  }
  return 0;
}

int DrdaStatementRequest::hasGraphicParam() {
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    // The overriding type wins because it is the one announced in the descriptor.
    if (d && isGraphic(d->overrideType ? d->overrideType : d->drdaType)) return 1;
  }
  return 0;
}

// ---- The data row -------------------------------------------------------------

int DrdaStatementRequest::writeFDODTA() {
  DrdaNetWriteBuffer* w = writeBuffer;
  // A row is this byte followed by the parameters in descriptor order. A null is the single byte
  // 0xFF; otherwise a nullable type has 0x00 ahead of its value, and a type that is not nullable
  // has the value alone.
  if (w->appendInt8(0x00)) return 1;
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d) continue;
    if (d->isNull) {
      if (w->appendInt8(0xFF)) return 1;
      continue;
    }
    if ((d->drdaType & 1) && w->appendInt8(0x00)) return 1;
    uint32_t written = 0;
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    // Remembered to find out whether writeParamValue posted an error of its own. Only when the
    // last error is unchanged does the general message with the parameter's number, counted from
    // 1, get added.
    ZuError* before = list ? list->getLastError() : nullptr;
    if (writeParamValue(d, &written)) {
      // Every refused value names its parameter.
      list = ZuErrorKeeper::getErrorList();
      if (!list || list->getLastError() == before)
        *addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_PARAM_NOT_WRITTEN) << static_cast<uint32_t>(i + 1);
      return 1;
    }
    // written counts bytes, while the length of a graphic parameter counts characters.
    const uint32_t unit = isGraphic(d->drdaType) ? 2 : 1;
    // The descriptor is already in the buffer when a conversion turns out longer than announced,
    // so its length is patched in place. With length 10 and 14 bytes written, the entry is changed
    // to 14. Types without a remembered position are left alone.
    if (written && written > static_cast<uint32_t>(d->length) * unit && d->lengthPatchPos) {
      unsigned char b[2];
      drdaPutU16(b, static_cast<uint16_t>(written > 0xFFFF ? 0xFFFF : written));
      if (w->segments.patch(w->current, d->lengthPatchPos, b, 2)) return 1;
      d->lengthPatchPos = 0;
    }
  }
  return 0;
}

int DrdaStatementRequest::writeDecimalValue(DrdaDescriptor* d, int zoned) {
  // The value must be a whole InternalDecimal record, because the codec reads it as one.
  if (!d->data.data || d->data.capacity < sizeof(InternalDecimal)) return outOfRange();
  // The codec drops the digits left of the field: an oversized value
  // would go out as another number.
  if (!decimalFits(d->data.data, d->precision, d->scale)) return outOfRange();
  // Zeroed and large enough for a zoned value of the highest precision a byte can hold, 255.
  unsigned char out[256] = {};
  if (zoned) {
    InternalDectoDrdaZD(out, d->data.data, d->precision, d->scale, d->ccsid, nullptr);
    return writeBuffer->append(out, d->precision);
  }
  InternalDectoDrdaFD(out, d->data.data, d->precision, d->scale);
  // Without a given length the packed size follows from the precision: 15 digits and a sign take
  // 15 / 2 + 1 = 8 bytes. If the length is larger, the rest goes out as the zeros set above.
  const uint32_t n = d->length ? d->length : d->precision / 2u + 1u;
  return writeBuffer->append(out, n < sizeof out ? n : sizeof out);
}

int DrdaStatementRequest::writeDecFloatValue(DrdaDescriptor* d) {
  const uint8_t bytes = static_cast<uint8_t>(d->length & 0xFF);
  unsigned char out[16] = {};
  const InternalType source = DB2ToBaseType(d->db2Type, d->ccsid == 65535, static_cast<long>(d->dataLength));
  // The special values are named by text; anything else is a number.
  char text[16] = {};
  // At most 15 bytes are copied into a zeroed array of 16, so the text always has its closing NUL.
  // A number such as 12 is not recognised as a literal and falls through to the conversion below.
  if (d->dataLength < sizeof text) {
    std::memcpy(text, d->data.data, d->dataLength);
    if (LiteraltoDecFloat(out, reinterpret_cast<unsigned char*>(text), bytes == 16 ? 34 : 16) == 0)
      return writeBuffer->append(out, bytes == 16 ? 16 : 8);
  }
  InternalDecimal dec = {};
  unsigned long got = 0;
  // Any other source type is first converted to the exact decimal record, from which the DECFLOAT
  // is built.
  if (BaseConvertNum(source, static_cast<long>(drdaHostCodePage(static_cast<uint16_t>(communication->applicationCcsid))),
                     d->data.data, static_cast<long>(d->dataLength), IT_DECIMAL, 0, &dec, &got, 34, 16, 1, 0))
    return 1;
  // Refused when the exponent does not fit the 8-byte or 16-byte format.
  if (InternalDecToDrdaDFP(out, reinterpret_cast<unsigned char*>(&dec), bytes, d->scale)) return outOfRange();
  return writeBuffer->append(out, bytes == 16 ? 16 : 8);
}

int DrdaStatementRequest::copyTmpFile(DrdaDescriptor* d) {
  // Only varying values of at most 65535 bytes are read whole.
  ZuPlainArray<unsigned char> whole;
  if (d->tmpLength && (whole.resize(d->tmpLength) || d->tmpFile->readHuge(0, whole.data(), d->tmpLength))) return 1;
  // An empty value sends only its two length bytes.
  return writeBuffer->appendInt16(static_cast<uint16_t>(d->tmpLength)) ||
         (d->tmpLength && writeBuffer->append(whole.data(), d->tmpLength));
}

int DrdaStatementRequest::writeVaryingFromTmpFile(DrdaDescriptor* d, uint16_t toCcsid, int convert,
                                                  uint32_t* written) {
  // The limit is applied to the stored size, before any conversion.
  if (d->tmpLength > d->length || !d->tmpFile) return truncated();
  if (!convert) {
    *written = d->tmpLength;
    return copyTmpFile(d);
  }
  if (!d->converter) {
    // Created for the first value and kept in the descriptor; later values reset it to their own
    // length.
    d->converter = new ZuTmpFileConverter(d->tmpFile, d->tmpLength, drdaHostCodePage(d->ccsid),
                                          drdaCcsidToCodePage(toCcsid));
    if (!d->converter) {
      ramAddMemoryError();
      return 1;
    }
  } else {
    d->converter->reset(d->tmpLength);
  }
  // Sized for the widest conversion (one 1252 byte can become three UTF-8
  // bytes), and read on until the converter has delivered everything.
  uint64_t room = maxConvertedStringSize(d->ccsid, d->tmpLength, toCcsid);
  // A floor of 16 bytes gives the converter room to work even for an empty or very short value.
  if (room < 16) room = 16;
  ZuPlainArray<unsigned char> out;
  uint64_t total = 0;
  int more = 1;
  while (more) {
    // Each turn writes behind the bytes already converted, so resize has to preserve them.
    if (room > 0xFFFFFFFFull || out.resize(static_cast<size_t>(room))) {
      ramAddMemoryError();
      return 1;
    }
    ZUSSIZE_T got = 0;
    if (d->converter->convert(out.data() + total, static_cast<ZUSIZE_T>(room - total), 0, &got, &more)) return 1;
    total += static_cast<uint64_t>(got);
    // Doubled when fewer than 16 bytes are free: with 90 of 100 used and more to come, the room
    // becomes 200.
    if (more && room - total < 16) room *= 2;
    // Ends a loop that would otherwise never finish, when the converter reports more but delivers
    // nothing despite enough room.
    if (more && got == 0 && room - total >= 16) break;
  }
  // The length prefix has two bytes, so a longer result cannot be expressed.
  if (total > 0xFFFF) return truncated();
  *written = static_cast<uint32_t>(total);
  return writeBuffer->appendInt16(static_cast<uint16_t>(total)) ||
         (total && writeBuffer->append(out.data(), static_cast<uint32_t>(total)));
}

int DrdaStatementRequest::writeLobLength(uint32_t n, int nineBytes) {
  DrdaNetWriteBuffer* w = writeBuffer;
  if (!nineBytes) return w->appendInt32(n);
  // The long form is a lead byte and two 32-bit words, 9 bytes in all. The first word is zero
  // because n itself has only 32 bits.
  return w->appendInt8(0x02) || w->appendInt32(0) || w->appendInt32(n);
}

// Writes one non-null value in the form its drdaType asks for; writeFDODTA has already sent the
// null indicator. written reports the bytes of a value whose announced length may have to be
// raised, and stays 0 where no such correction applies.
int DrdaStatementRequest::writeParamValue(DrdaDescriptor* d, uint32_t* written) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const unsigned char* v = d->data.data;
  const uint8_t t = d->drdaType;
  const uint16_t from = d->ccsid ? d->ccsid : static_cast<uint16_t>(c->connectionTextCcsid);
  *written = 0;
  // The value must be in memory or in a temporary file; without either there is nothing to send.
  if (!v && !(d->inTmpFile && d->tmpFile)) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NO_VALUE_FORM);
    return 1;
  }
  switch (t) {
    case 0x02:
    case 0x03: {
      int32_t x;
      // Copied out because the value buffer may be unaligned. The append function then applies the
      // byte order of the connection.
      std::memcpy(&x, v, 4);
      return w->appendInt32(static_cast<uint32_t>(x));
    }
    case 0x04:
    case 0x05: {
      int16_t x;
      std::memcpy(&x, v, 2);
      return w->appendInt16(static_cast<uint16_t>(x));
    }
    case 0x16:
    case 0x17: {
      int64_t x;
      std::memcpy(&x, v, 8);
      return w->appendInt64(static_cast<uint64_t>(x));
    }
    case 0x0A:
    case 0x0B: {
      if (d->overrideType == 0xBB) {
        // For this server the entry is rewritten as a 16-byte DECFLOAT, starting one byte before
        // the length so that the type byte is replaced too. The position is then cleared, and 16
        // bytes are sent to match.
        if (c->serverClass == DRDA_CLASS_ZOS && c->serverVersion > 8 && d->lengthPatchPos) {
          static const unsigned char kEntry[] = {0xBB, 0x00, 0x10};
          if (w->segments.patch(w->current, d->lengthPatchPos - 1, kEntry, 3)) return 1;
          d->lengthPatchPos = 0;
          return w->append(v, 16);
        }
        // The value buffer holds the DECFLOAT bytes the entry announced.
        return w->append(v, d->length);
      }
      double x;
      std::memcpy(&x, v, 8);
      // The limits are about those of S/390 hexadecimal floating point. A magnitude above 7.2E75,
      // or below 5.4E-79 but not zero, is refused before it is sent.
      if (c->serverClass == DRDA_CLASS_ZOS && (x < -7.2E75 || x > 7.2E75 || (x != 0 && (x < 5.4E-79 && x > -5.4E-79))))
        return outOfRange();
      // The bit pattern travels as an integer, so appendInt64 orders its bytes like those of any
      // other number.
      uint64_t bits;
      std::memcpy(&bits, &x, 8);
      *written = 8;
      return w->appendInt64(bits);
    }
    case 0x0C:
    case 0x0D: {
      if (d->overrideType == 0xBB) return w->append(v, d->length);
      float x;
      std::memcpy(&x, v, 4);
      *written = 4;
      return w->writeF32(x);
    }
    case 0x0E:
    case 0x0F:
      return writeDecimalValue(d, 0);
    case 0x10:
    case 0x11:
      return writeDecimalValue(d, 1);
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D: {
      // Locators are held in the host's order, whatever the server's.
      if (d->dataLength != 4) return w->append(v, d->dataLength);
      int32_t x;
      std::memcpy(&x, v, 4);
      return w->appendInt32(static_cast<uint32_t>(x));
    }
    case 0x1E:
    case 0x1F:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
      // Binary data is never converted, hence the zeros for CCSID and conversion.
      if (d->inTmpFile) return writeVaryingFromTmpFile(d, 0, 0, written);
      *written = d->dataLength;
      return w->appendInt16(static_cast<uint16_t>(d->dataLength)) || w->append(v, d->dataLength);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25: {
      // Zeroed, so that strlen below finds an end whatever the conversion writes.
      unsigned char text[DRDA_TIMESTAMP_TEXT_SIZE + 8] = {};
      if ((t & 0xFE) == 0x20)
        InternalDatetoDrdaD(text, v);
      else if ((t & 0xFE) == 0x22)
        InternalTimetoDrdaT(text, v);
      else
        InternalTimestamptoDrdaTS(text, v);
      unsigned char field[64];
      const uint32_t n = d->length < sizeof field ? d->length : sizeof field;
      const uint32_t have = static_cast<uint32_t>(std::strlen(reinterpret_cast<char*>(text)));
      // The text is cut or filled with blanks to the announced length: 10 characters in a field of
      // 12 get two blanks.
      for (uint32_t i = 0; i < n; i++) field[i] = i < have ? text[i] : ' ';
      return w->append(field, n);
    }
    case 0x26:
    case 0x27:
    case 0xC0:
    case 0xC1: {
      // Fixed binary data is cut to the announced length or filled up with zero bytes, so the row
      // keeps the size the descriptor promised.
      const uint32_t n = d->dataLength < d->length ? d->dataLength : d->length;
      if (w->append(v, n)) return 1;
      for (uint32_t i = n; i < d->length; i++)
        if (w->appendInt8(0)) return 1;
      return 0;
    }
    case 0x30:
    case 0x31:
      return w->writeFixedLengthEncodedString(v, d->dataLength, d->length, from,
                                              static_cast<uint16_t>(c->clientSbcsCcsid));
    case 0x36:
    case 0x37:
      // The value ends in two zero bytes.
      if (d->data.assureSpace(d->dataLength + 2)) return 1;
      d->data.data[d->dataLength] = d->data.data[d->dataLength + 1] = 0;
      // The buffer is read from the descriptor again and not through v, which was taken before
      // assureSpace could move it.
      return w->writeFixedLengthEncodedString(d->data.data, d->dataLength, d->length, from,
                                              static_cast<uint16_t>(c->clientDbcsCcsid));
    case 0x3C:
    case 0x3D:
      return w->writeFixedLengthEncodedString(v, d->dataLength, d->length, from,
                                              static_cast<uint16_t>(c->clientMbcsCcsid));
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
      // Text from a file goes out as stored, while text in memory is converted to the single-byte
      // CCSID of the write buffer.
      if (d->inTmpFile) return writeVaryingFromTmpFile(d, 0, 0, written);
      return w->writeEncodedStringWithLength16(v, d->dataLength, from, w->sbcsCcsid, written);
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B: {
      if (d->inTmpFile) {
        // The file holds two bytes per character and the length counts characters, so 40 bytes
        // need a length of at least 20.
        if (d->tmpLength / 2 > d->length) return truncated();
        *written = d->tmpLength;
        ZuPlainArray<unsigned char> whole;
        if (d->tmpLength && (whole.resize(d->tmpLength) || d->tmpFile->readHuge(0, whole.data(), d->tmpLength)))
          return 1;
        return w->appendInt16(static_cast<uint16_t>(d->tmpLength / 2)) ||
               (d->tmpLength && w->append(whole.data(), d->tmpLength));
      }
      // The writer reports characters; they are doubled below because written is in bytes.
      uint32_t chars = 0;
      if (w->writeDbcStringWithLength16(v, d->dataLength, from, &chars)) return 1;
      *written = chars * 2;
      return 0;
    }
    case 0x3E:
    case 0x3F:
    case 0x40:
    case 0x41:
      // The file is run through a converter only when its CCSID differs from the one being sent.
      if (d->inTmpFile) return writeVaryingFromTmpFile(d, w->mbcsCcsid, d->ccsid != w->mbcsCcsid, written);
      return w->writeEncodedStringWithLength16(v, d->dataLength, from, w->mbcsCcsid, written);
    case 0xBA:
    case 0xBB:
      return writeDecFloatValue(d);
    case 0xC6:
    case 0xC7:
      // For a LOB the row holds only the length. The bytes follow in an EXTDTA object, and
      // writeEXTDTA picks the same source, file or memory.
      return writeLobLength(d->inTmpFile ? d->tmpLength : d->dataLength, 1);
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCE:
    case 0xCF:
      return writeLobLength(d->inTmpFile ? d->tmpLength : d->dataLength, c->longLobLength != 0);
    case 0xCC:
    case 0xCD:
      // A DBCLOB announces characters: 2000 bytes are sent as a length of 1000.
      return writeLobLength((d->inTmpFile ? d->tmpLength : d->dataLength) / 2, c->longLobLength != 0);
    default:
      addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NO_VALUE_FORM);
      return 1;
  }
}

// ---- EXTDTA -------------------------------------------------------------------

int DrdaStatementRequest::appendSwapped(const unsigned char* bytes, uint32_t n) {
  // DBCLOB text in memory is UTF-16 in host order: swapped piece by piece
  // on the way out, so the value itself stays as it is for a second send.
  unsigned char piece[kPiece + 1];
  for (uint32_t at = 0; at < n;) {
    // A piece is at most 32766 bytes, an even number, so no two-byte character is split between
    // pieces.
    uint32_t k = n - at < kPiece - 1 ? n - at : kPiece - 1;
    for (uint32_t i = 0; i + 1 < k; i += 2) {
      piece[i] = bytes[at + i + 1];
      piece[i + 1] = bytes[at + i];
    }
    // The last byte of an odd length has no partner and is copied unchanged.
    if (k & 1) piece[k - 1] = bytes[at + k - 1];
    if (writeBuffer->append(piece, k)) return 1;
    at += k;
  }
  return 0;
}

int DrdaStatementRequest::readTmpPiece(DrdaDescriptor* d, uint32_t offset, unsigned char* piece, uint32_t length) {
  return d->tmpFile->readHuge(offset, piece, length);
}

int DrdaStatementRequest::writeEXTDTA(DrdaDescriptor* d, int lastOfChain, int chainNext) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  uint8_t flags = 0;
  // The chained flag tells the server that another request follows. It is set for a commit that
  // may be chained, for further EXTDTAs, for further rows of an array and for whatever the caller
  // announces.
  if (c->autocommit && mayChainCommit && !isCall) flags |= drda::kChained;
  if (!lastOfChain) flags |= drda::kChained | drda::kSameCorrelation;
  // rowTotal is tested first, because rowTotal - 1 would wrap at 0.
  if (arrayMode && rowTotal && currentRow < rowTotal - 1) flags |= drda::kChained;
  if (chainNext) flags |= drda::kChained;
  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  const uint32_t header = w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject, flags);
  // 0 can be a valid header position, so writeFailed decides whether the call failed.
  if (!header && w->writeFailed) return 1;
  const uint32_t valueLength = d->inTmpFile ? d->tmpLength : d->dataLength;
  // From this level on, a null indicator byte precedes the value and counts towards the object's
  // length.
  const uint32_t indicator = c->sqlamLevel >= 7 ? 1 : 0;
  const uint64_t n = static_cast<uint64_t>(valueLength) + indicator;
  // The indicator is in n and is also taken off the limit. With it and without encryption the
  // limit is 32756, so a value of 32755 bytes still takes the short form and one of 32756 takes
  // the extended form.
  const uint32_t limit = (c->dataEncryption ? kShortExtdtaEncrypted : kShortExtdta) - indicator;
  const bool extended = n > limit;
  const uint32_t at = extended ? w->writeExtendedCodePoint(DRDA_CP_EXTDTA) : w->writeCodePoint(DRDA_CP_EXTDTA);
  if (!at) return 1;
  // The extended form puts 4 more length bytes before the contents. Taking them off gives the
  // position the short form would have, which is what the encrypted header is closed with.
  const uint32_t objectStart = extended ? at - 4 : at;
  if (indicator && w->appendInt8(d->isNull ? 0xFF : 0x00)) return 1;
  if (d->inTmpFile) {
    ZuPlainArray<unsigned char> piece;
    if (valueLength && (piece.resize(kPiece) || !d->tmpFile)) return 1;
    // Read and sent in pieces of 32767 bytes, so the file part of a large LOB is never held whole
    // here.
    for (uint32_t off = 0; off < valueLength;) {
      const uint32_t k = valueLength - off < kPiece ? valueLength - off : kPiece;
      if (readTmpPiece(d, off, piece.data(), k) || w->append(piece.data(), k)) return 1;
      off += k;
    }
  } else if (valueLength) {
    // Only a DBCLOB held in memory is swapped; bytes from a file go out as they are stored.
    const bool dbclob = (d->drdaType & 0xFE) == 0xCC;
    if (dbclob ? appendSwapped(d->data.data, valueLength) : w->append(d->data.data, valueLength)) return 1;
  }
  // The object's length is filled in before the packet header's, since the header encloses the
  // object.
  if (extended ? w->writeExtendedCodePointLen(at) : w->writeCodePointLen(at, 0)) return 1;
  if (encrypted) return w->writeExtendedHeaderLenEncrypted(header, objectStart, c);
  return w->writeHeaderLen(header);
}

int DrdaStatementRequest::writeSQLDTA(int moreFollows) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  const uint32_t header =
      w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject, moreFollows ? drda::kChained : 0);
  if (!header && w->writeFailed) return 1;
  // SQLDTA encloses the descriptor and then the row. The descriptor must be written first: it
  // settles the types and records the length positions that the row relies on. The lengths are
  // closed from the inside out, each covering what was written since its code point.
  const uint32_t sqldta = w->writeCodePoint(DRDA_CP_SQLDTA);
  if (!sqldta) return 1;
  const uint32_t fdodsc = w->writeCodePoint(DRDA_CP_FDODSC);
  if (!fdodsc || writeFDODSC(0) || w->writeCodePointLen(fdodsc, 0)) return 1;
  const uint32_t fdodta = w->writeCodePoint(DRDA_CP_FDODTA);
  if (!fdodta || writeFDODTA() || w->writeCodePointLen(fdodta, 0) || w->writeCodePointLen(sqldta, 0)) return 1;
  // The encrypted packet is closed with the position of its outermost object, SQLDTA, so that
  // everything inside it is included.
  if (encrypted) return w->writeExtendedHeaderLenEncrypted(header, sqldta, c);
  return w->writeHeaderLen(header);
}
