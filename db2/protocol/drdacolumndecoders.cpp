// The column values of a query row: each column's FD:OCA type chooses its
// decoder, which reads at the row buffer's position into the column's
// descriptor. Also the column descriptions the query descriptor completes.
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdanumeric.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zumemory.h"

namespace {
using RS = DrdaResultSetRequest;
// Both decimal decoders clear and fill this many bytes and report it as the data length, whatever
// the column's precision.
const uint32_t kDecimalRecord = 88;
const uint8_t kTripletGroup = 0x76;
const uint8_t kGroupId = 0xD0;
const uint8_t kTripletMdd = 0x78;
// Stands in for a LOB column's maximum when its description left that at 0.
const uint32_t kLobMaxDefault = 0x3FFFFFFF;

enum { kI4, kI2, kI8, kF8, kF4 };
enum { kDate, kTime, kTimestamp };

// The wire type decides once the query descriptor has supplied it. While it is still 0 the DB2
// type is used with its nullable bit cleared, so 404 and 405 both compare as 404.
bool isLobColumn(const DrdaDescriptor* d) {
  if (d->drdaType) return (drdaLobFlags(d->drdaType) & LOB_FLAG_EXTDTA) != 0;
  const unsigned pair = d->db2Type & ~1u;
  return pair == 404 || pair == 408 || pair == 412;
}

// Both flags have to be set, so a LOB without the character flag does not count. Without a wire
// type only the pair 408 and 409 qualifies.
bool isClobColumn(const DrdaDescriptor* d) {
  if (d->drdaType)
    return (drdaLobFlags(d->drdaType) & (LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER)) ==
           (LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER);
  return (d->db2Type & ~1u) == 408;
}
}  // namespace

// By FD:OCA type byte; both members of a nullable pair share a decoder.
namespace {
constexpr RS::Decoder dBF4 = &RS::getColumnDataForRow_DRDA_BF4;
constexpr RS::Decoder dBF8 = &RS::getColumnDataForRow_DRDA_BF8;
constexpr RS::Decoder dBINARY = &RS::getColumnDataForRow_DRDA_BINARY;
constexpr RS::Decoder dCD = &RS::getColumnDataForRow_DRDA_CD;
constexpr RS::Decoder dCM = &RS::getColumnDataForRow_DRDA_CM;
constexpr RS::Decoder dDFP = &RS::getColumnDataForRow_DRDA_DFP;
constexpr RS::Decoder dDate = &RS::getColumnDataForRow_DRDA_Date;
constexpr RS::Decoder dFD = &RS::getColumnDataForRow_DRDA_FD;
constexpr RS::Decoder dI2 = &RS::getColumnDataForRow_DRDA_I2;
constexpr RS::Decoder dI4 = &RS::getColumnDataForRow_DRDA_I4;
constexpr RS::Decoder dI8 = &RS::getColumnDataForRow_DRDA_I8;
constexpr RS::Decoder dLOBs = &RS::getColumnDataForRow_DRDA_LOBs;
constexpr RS::Decoder dTime = &RS::getColumnDataForRow_DRDA_Time;
constexpr RS::Decoder dTimeStamp = &RS::getColumnDataForRow_DRDA_TimeStamp;
constexpr RS::Decoder dVARBIN = &RS::getColumnDataForRow_DRDA_VARBIN;
constexpr RS::Decoder dVCD = &RS::getColumnDataForRow_DRDA_VCD;
constexpr RS::Decoder dVCM = &RS::getColumnDataForRow_DRDA_VCM;
constexpr RS::Decoder dXML = &RS::getColumnDataForRow_DRDA_XML;
constexpr RS::Decoder dZD = &RS::getColumnDataForRow_DRDA_ZD;
}  // namespace

// clang-format off
const RS::Decoder DrdaResultSetRequest::DrdaTypeFuncArray[208] = {
    /* 0x00 */ nullptr,    nullptr,    dI4,        dI4,        dI2,        dI2,        nullptr,    nullptr,
    /* 0x08 */ nullptr,    nullptr,    dBF8,       dBF8,       dBF4,       dBF4,       dFD,        dFD,
    /* 0x10 */ dZD,        dZD,        nullptr,    nullptr,    nullptr,    nullptr,    dI8,        dI8,
    /* 0x18 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x20 */ dDate,      dDate,      dTime,      dTime,      dTimeStamp, dTimeStamp, dBINARY,    dBINARY,
    /* 0x28 */ dVARBIN,    dVARBIN,    dVARBIN,    dVARBIN,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x30 */ dBINARY,    dBINARY,    dVARBIN,    dVARBIN,    dVARBIN,    dVARBIN,    dCD,        dCD,
    /* 0x38 */ dVCD,       dVCD,       dVCD,       dVCD,       dCM,        dCM,        dVCM,       dVCM,
    /* 0x40 */ dVCM,       dVCM,       nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x48 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x50 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x58 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x60 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x68 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x70 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x78 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x80 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x88 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x90 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0x98 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0xA0 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0xA8 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0xB0 */ nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,    nullptr,
    /* 0xB8 */ nullptr,    nullptr,    dDFP,       dDFP,       nullptr,    nullptr,    nullptr,    nullptr,
    /* 0xC0 */ dBINARY,    dBINARY,    dVARBIN,    dVARBIN,    dXML,       dXML,       dXML,       dXML,
    /* 0xC8 */ dLOBs,      dLOBs,      dLOBs,      dLOBs,      dLOBs,      dLOBs,      dLOBs,      dLOBs,
};
// clang-format on

int DrdaResultSetRequest::protocolFault() {
  // Records the error and returns 1, so that a caller can fail with a plain return of this call.
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  return 1;
}

bool DrdaResultSetRequest::lobColumn(const DrdaDescriptor* d) { return isLobColumn(d); }

int DrdaResultSetRequest::hasLobs() const {
  for (ZUSIZE_T i = 0; i < columns.getCount(); i++)
    if (isLobColumn(static_cast<const DrdaDescriptor*>(columns.at(i)))) return 1;
  return 0;
}

// The index is zero-based and written only on a hit; on 0 the caller's variable keeps its old
// value. A null pointer asks for the yes or no alone.
int DrdaResultSetRequest::hasClobs(uint32_t* first) const {
  for (ZUSIZE_T i = 0; i < columns.getCount(); i++)
    if (isClobColumn(static_cast<const DrdaDescriptor*>(columns.at(i)))) {
      if (first) *first = static_cast<uint32_t>(i);
      return 1;
    }
  return 0;
}

// ---- Row readers ---------------------------------------------------------------

uint32_t DrdaResultSetRequest::rowBytesLeft() const {
  // With no current buffer, or a position at or past the end, the answer is 0, which keeps the
  // unsigned subtraction from wrapping.
  const BufferTmpFile* b = rowReader.current;
  return b && b->totalLength() > b->position ? b->totalLength() - b->position : 0;
}

// Hands back n bytes of the row and steps over them. The result points either into the row buffer
// or at scratch, so scratch must hold n bytes even if it often stays unused.
int DrdaResultSetRequest::rowBytes(uint32_t n, const unsigned char** p, unsigned char* scratch) {
  BufferScope row(this, &rowReader);
  if (ensureWireBytes(n)) return 1;
  BufferTmpFile* b = rowReader.current;
  unsigned char* at = nullptr;
  uint32_t available = 0;
  // Fixed-width values are read in place when they lie in one piece.
  if (!b->tmpPointer(b->position, &at, &available, 0) && available >= n) {
    *p = at;
  } else {
    if (b->read(b->position, scratch, n)) return 1;
    *p = scratch;
  }
  // Moves only once the bytes are in hand; the copying read above takes an explicit position and
  // does not advance it here.
  b->position += n;
  return 0;
}

int DrdaResultSetRequest::rowByte(uint8_t* v) {
  const unsigned char* p;
  unsigned char s[1];
  if (rowBytes(1, &p, s)) return 1;
  *v = p[0];
  return 0;
}

// Reads the length that precedes variable-length values. Unlike readSimple it does not consult the
// server's byte order.
int DrdaResultSetRequest::rowBigU16(uint16_t* v) {
  const unsigned char* p;
  unsigned char s[2];
  if (rowBytes(2, &p, s)) return 1;
  *v = drdaGetU16(p);
  return 0;
}

// Reads a fixed-width number of at most 8 bytes, the size of the scratch array and of the space
// reserved. The value is put together arithmetically and then copied out in the host's own order,
// so the host's byte order does not matter.
int DrdaResultSetRequest::readSimple(DrdaDescriptor* d, uint32_t n, int what) {
  const unsigned char* p;
  unsigned char s[8];
  if (rowBytes(n, &p, s) || d->data.assureSpace(8)) return 1;
  const bool big = rowReader.serverBigEndian != 0;
  uint64_t v = 0;
  // Big-endian bytes 00 00 01 02 are shifted by 24, 16, 8 and 0 and give 258; little-endian 02 01
  // 00 00, shifted by 0, 8, 16 and 24, gives the same.
  for (uint32_t i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (big ? 8 * (n - 1 - i) : 8 * i);
  unsigned char* out = d->data.data;
  switch (what) {
    case kI4: {
      int32_t x = static_cast<int32_t>(static_cast<uint32_t>(v));
      memcpy(out, &x, 4);
      break;
    }
    case kI2: {
      int16_t x = static_cast<int16_t>(static_cast<uint16_t>(v));
      memcpy(out, &x, 2);
      break;
    }
    case kI8: {
      int64_t x = static_cast<int64_t>(v);
      memcpy(out, &x, 8);
      break;
    }
    case kF8: {
      double x;
      // Hexadecimal floating point is converted only after the byte order is settled, because the
      // conversion works on a host double.
      if (rowReader.hexFloat) {
        memcpy(&x, &v, 8);
        x = ibm2IeeeDoubleFloat(x);
      } else {
        memcpy(&x, &v, 8);
      }
      memcpy(out, &x, 8);
      break;
    }
    // Serves kF4. The four bytes sit in the low half of v, so they are narrowed to 32 bits before
    // being viewed as a float.
    default: {
      uint32_t bits = static_cast<uint32_t>(v);
      float x;
      memcpy(&x, &bits, 4);
      if (rowReader.hexFloat) x = ibm2IeeeSingleFloat(x);
      memcpy(out, &x, 4);
      break;
    }
  }
  d->dataLength = n;
  d->data.length = n;
  return 0;
}

// n bytes of text converted straight into the column's buffer, sized for
// space characters.
int DrdaResultSetRequest::rowText(DrdaDescriptor* d, uint32_t n, uint16_t from, uint16_t to, uint32_t space) {
  // The space covers growth in conversion and is the caller's estimate; readString below is given
  // the real capacity as its limit.
  if (d->ensureStringSpace(space)) return 1;
  BufferScope row(this, &rowReader);
  if (ensureWireBytes(n)) return 1;
  uint32_t got = 0;
  if (from == 0xFFFF) {
    // Bytes without a character set come back as they are.
    if (d->data.assureSpace(n ? n : 1)) return 1;
    BufferTmpFile* b = rowReader.current;
    if (n && b->read(b->position, d->data.data, n)) return 1;
    b->position += n;
    got = n;
  } else if (rowReader.readString(from, to, d->data.data, n, d->data.capacity, &got)) {
    return 1;
  }
  // This is the length after conversion, which can differ from the n bytes taken from the row.
  d->dataLength = got;
  d->data.length = got;
  return 0;
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_I4(DrdaDescriptor* d) { return readSimple(d, 4, kI4); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_I2(DrdaDescriptor* d) { return readSimple(d, 2, kI2); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_I8(DrdaDescriptor* d) { return readSimple(d, 8, kI8); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_BF8(DrdaDescriptor* d) { return readSimple(d, 8, kF8); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_BF4(DrdaDescriptor* d) { return readSimple(d, 4, kF4); }

int DrdaResultSetRequest::getColumnDataForRow_DRDA_FD(DrdaDescriptor* d) {
  unsigned char s[256];
  const unsigned char* p;
  // The limit must hold before the read, since a value split between pieces of the buffer is
  // copied into s.
  if (d->length > sizeof s) return protocolFault();
  if (rowBytes(d->length, &p, s) || d->data.assureSpace(kDecimalRecord)) return 1;
  // The column's buffer is reused from row to row, so the record starts from zeros rather than
  // from the last value.
  memset(d->data.data, 0, kDecimalRecord);
  DrdaFDtoInternalDec(d->data.data, p, d->length, d->scale);
  d->dataLength = d->data.length = kDecimalRecord;
  return 0;
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_ZD(DrdaDescriptor* d) {
  unsigned char s[256];
  const unsigned char* p;
  if (d->length > sizeof s) return protocolFault();
  if (rowBytes(d->length, &p, s) || d->data.assureSpace(kDecimalRecord)) return 1;
  // The decoder marks the sign in place: it works on a copy.
  if (p != s) memcpy(s, p, d->length);
  memset(d->data.data, 0, kDecimalRecord);
  // The CCSID and converter go along because zoned digits are characters in the server's encoding,
  // unlike the packed form above.
  DrdaZDtoInternalDec(d->data.data, s, d->length, d->scale, d->ccsid, rowReader.converter);
  d->dataLength = d->data.length = kDecimalRecord;
  return 0;
}

// Dates, times and timestamps arrive as text of d->length bytes. The text is converted into a work
// buffer, terminated, and parsed into the internal structure chosen by what.
int DrdaResultSetRequest::rowDateTime(DrdaDescriptor* d, int what) {
  // The server's length must fit the work buffer with its terminator.
  if (d->length >= DRDA_DATETIME_WORK) {
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_MSG_DATETIME_TOO_LONG);
    return 1;
  }
  unsigned char work[DRDA_DATETIME_WORK];
  // The parsers read fixed places of the longest form: a short text reads
  // zeros there.
  memset(work, 0, 64);
  // A column with its own CCSID is converted to UTF-8 (1208); otherwise the row's single-byte
  // CCSID is converted to the connection's text CCSID.
  const uint16_t from = d->ccsid ? d->ccsid : rowReader.sbcsCcsid;
  const uint16_t to = d->ccsid ? 1208 : static_cast<uint16_t>(communication->connectionTextCcsid);
  BufferScope row(this, &rowReader);
  // Sixteen bytes cover the largest of the three results, the timestamp; a date or a time fills 6.
  if (ensureWireBytes(d->length) || d->data.assureSpace(16)) return 1;
  uint32_t got = 0;
  if (rowReader.readString(from, to, work, d->length, DRDA_DATETIME_WORK - 1, &got)) return 1;
  // The clamp keeps the terminator inside the array even if the reported length reaches its size.
  work[got < DRDA_DATETIME_WORK ? got : DRDA_DATETIME_WORK - 1] = 0;
  switch (what) {
    case kDate:
      DrdaDtoInternalDate(d->data.data, work);
      d->dataLength = 6;
      break;
    case kTime:
      DrdaTtoInternalTime(d->data.data, work);
      d->dataLength = 6;
      break;
    default:
      DrdaTStoInternalTimestamp(d->data.data, work);
      d->dataLength = 16;
      break;
  }
  d->data.length = d->dataLength;
  return 0;
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_Date(DrdaDescriptor* d) { return rowDateTime(d, kDate); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_Time(DrdaDescriptor* d) { return rowDateTime(d, kTime); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_TimeStamp(DrdaDescriptor* d) { return rowDateTime(d, kTimestamp); }

int DrdaResultSetRequest::getColumnDataForRow_DRDA_BINARY(DrdaDescriptor* d) {
  // 0xFFFF is passed through so that rowText copies the bytes unconverted, while 0 falls back to
  // the row's single-byte CCSID.
  const uint16_t from = d->ccsid == 0xFFFF ? 0xFFFF : d->ccsid ? d->ccsid : rowReader.sbcsCcsid;
  return rowText(d, d->length, from, static_cast<uint16_t>(communication->connectionTextCcsid), d->length);
}

// The value starts with a two-byte length counted in bytes. Only that many bytes follow, so the
// declared column length plays no part here.
int DrdaResultSetRequest::getColumnDataForRow_DRDA_VARBIN(DrdaDescriptor* d) {
  uint16_t n = 0;
  if (rowBigU16(&n)) return 1;
  const uint16_t from = d->ccsid == 0xFFFF ? 0xFFFF : d->ccsid ? d->ccsid : rowReader.sbcsCcsid;
  return rowText(d, n, from, static_cast<uint16_t>(communication->connectionTextCcsid), n);
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_CD(DrdaDescriptor* d) {
  // The length counts double-byte characters. Ten characters are 20 bytes on the wire and reserve
  // 40 for the result, enough for UTF-8, where a 16-bit unit takes at most 3 bytes.
  const uint32_t bytes = 2u * d->length;
  if (d->ccsid) return rowText(d, bytes, d->ccsid, d->getBaseInternalType() == INTERNAL_UTF16 ? 1200 : 1208, 2 * bytes);
  const uint16_t to =
      communication->characterDataCcsid ? static_cast<uint16_t>(communication->characterDataCcsid) : 1208;
  d->ccsid = to;
  return rowText(d, bytes, rowReader.dbcsCcsid, to, 2 * bytes);
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_VCD(DrdaDescriptor* d) {
  uint16_t n = 0;
  if (rowBigU16(&n)) return 1;
  // The product is formed in 32 bits: the largest count, 65535, gives 131070 bytes and would not
  // fit the 16-bit length.
  const uint32_t bytes = 2u * n;
  if (d->ccsid) return rowText(d, bytes, d->ccsid, d->getBaseInternalType() == INTERNAL_UTF16 ? 1200 : 1208, 2 * bytes);
  const uint16_t to =
      communication->characterDataCcsid ? static_cast<uint16_t>(communication->characterDataCcsid) : 1208;
  d->ccsid = to;
  return rowText(d, bytes, rowReader.dbcsCcsid, to, 2 * bytes);
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_CM(DrdaDescriptor* d) {
  // UTF-8 output reserves three bytes for each source byte, so a length of 20 reserves 60. The
  // other branch keeps the wire length as its space.
  if (d->getBaseInternalType() == INTERNAL_UTF8)
    return rowText(d, d->length, d->ccsid ? d->ccsid : rowReader.mbcsCcsid, 1208, 3u * d->length);
  return rowText(d, d->length, rowReader.mbcsCcsid, static_cast<uint16_t>(communication->connectionTextCcsid),
                 d->length);
}

// Same choice of CCSIDs as the fixed-length form, but the size comes from the two-byte prefix, and
// the space has one byte more than the estimate.
int DrdaResultSetRequest::getColumnDataForRow_DRDA_VCM(DrdaDescriptor* d) {
  uint16_t n = 0;
  if (rowBigU16(&n)) return 1;
  if (d->getBaseInternalType() == INTERNAL_UTF8)
    return rowText(d, n, d->ccsid ? d->ccsid : rowReader.mbcsCcsid, 1208, 3u * n + 1);
  return rowText(d, n, rowReader.mbcsCcsid, static_cast<uint16_t>(communication->connectionTextCcsid), n + 1u);
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_DFP(DrdaDescriptor* d) {
  unsigned char s[16];
  const unsigned char* p;
  // Only the 8-byte and 16-byte decimal formats exist, and s holds no more than 16. The bytes are
  // then stored as they arrived, without a change of byte order.
  if (d->length != 8 && d->length != 16) return protocolFault();
  if (rowBytes(d->length, &p, s) || d->data.assureSpace(16)) return 1;
  memcpy(d->data.data, p, d->length);
  d->dataLength = d->data.length = d->length;
  return 0;
}

// The row itself carries just the length of such a value; the bytes travel apart from it in an
// EXTDTA object. This sets up the pending state from the length and then lets readLobValue look
// for the bytes.
int DrdaResultSetRequest::rowLob(DrdaDescriptor* d, int xml) {
  d->valueComplete = 0;
  d->getDataOffset = 0;
  if (xml) {
    uint16_t x = static_cast<uint16_t>(communication->serverXmlCcsid);
    // XML text takes the server's XML CCSID, or the row's double-byte one if that is 0, replacing
    // whatever the column had.
    d->ccsid = x ? x : rowReader.dbcsCcsid;
  }
  uint64_t length = 0;
  const unsigned char* p;
  unsigned char s[9];
  // XML values, and LOBs from SQLAM level 8 on, use nine bytes: one that is skipped here, then a
  // 64-bit length. Older levels send a plain 32-bit length for a LOB.
  if (xml || communication->sqlamLevel >= 8) {
    if (rowBytes(9, &p, s)) return 1;
    length = drdaGetU64(p + 1);
  } else {
    if (rowBytes(4, &p, s)) return 1;
    length = drdaGetU32(p);
  }
  // Only the low 32 bits would be kept: a larger value is refused, never
  // wrapped into a short one.
  if (length > INT32_MAX) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_TOO_LARGE);
    return 1;
  }
  // The check above makes this cast exact. The pending length is set before the value is sought,
  // so it remains if none has arrived yet.
  d->pendingLobLength = static_cast<int32_t>(length);
  d->tmpLength = 0;
  d->inTmpFile = 0;
  // An empty value is complete at once; going on would wait for an EXTDTA and might trigger an
  // exchange with the server.
  if (length == 0) {
    d->dataLength = 0;
    d->data.length = 0;
    d->valueComplete = 1;
    return 0;
  }
  return readLobValue(d);
}

// Finds the bytes of the pending value, first in an object already held, then in the buffered
// reply, and at last by asking the server for more. A return of 0 does not prove that a value was
// read: it is also the result when the value stays pending.
int DrdaResultSetRequest::readLobValue(DrdaDescriptor* d) {
  // The held object is detached before it is used, so it cannot be taken a second time for another
  // column.
  if (heldExtdta) {
    CodePoint* point = heldExtdta;
    heldExtdta = nullptr;
    return takeExtdta(point, d);
  }
  // The search runs on the statement's buffer, not on the row reader from which the length came.
  BufferScope statement(this, statementBuffer);
  int exchanged = 0;
  for (;;) {
    BufferTmpFile* f = statementBuffer->current;
    if (!f) return 1;
    if (f->position >= f->totalLength()) {
      // The value comes with the reply to the next CNTQRY.
      if (exchanged || !queryOpen || endOfQueryData) return 0;
      if (continueQuery()) return 1;
      // If continueQuery put nothing into the writer there is no request to send, and the value
      // stays pending.
      if (!statementWriter->current || statementWriter->current->totalLength() == 0) return 0;
      if (submitRequest(0, nullptr)) return 1;
      exchanged = 1;
      continue;
    }
    CodePoint next;
    // Inside the current segment the next thing is a code point; at its end, or at position 0, a
    // DSS header comes first and needs the other peek. Peeking consumes nothing, so an object that
    // is not wanted stays for the reply walk.
    const int peeked =
        f->position && f->position < f->segmentEnd ? statementBuffer->peekCodePoint(&next) : statementBuffer->peekDSSCodePoint(&next);
    // At SQLAM 8 these servers may send the next block before the value:
    // it waits for the rows while the value is asked for again.
    const DrdaCommunication* c = communication;
    if (!peeked && next.codePoint == drda::kQRYDTA && d->drdaType >= 0xC8 && c->sqlamLevel >= 8 &&
        c->serverLevel == 137 && c->serverRelease >= 50 && !spareHeld) {
      if (holdEarlyBlock()) return 1;
      // The held block was not the value, so one more exchange is allowed for it.
      exchanged = 0;
      continue;
    }
    // Anything but an EXTDTA stays for the walk; the value stays pending.
    if (peeked || next.codePoint != drda::kEXTDTA) return 0;
    if (statementBuffer->readCodePoint(&next)) return 1;
    return takeExtdta(&next, d);
  }
}

int DrdaResultSetRequest::getColumnDataForRow_DRDA_XML(DrdaDescriptor* d) { return rowLob(d, 1); }
int DrdaResultSetRequest::getColumnDataForRow_DRDA_LOBs(DrdaDescriptor* d) { return rowLob(d, 0); }

// Types 0x18 to 0x1F are handled before the table, whose entries for them are null. The remaining
// types go through the table.
int DrdaResultSetRequest::decodeColumn(DrdaDescriptor* d) {
  const unsigned char t = d->drdaType;
  // These types carry a four-byte integer in the row. The state for reading in parts is reset here
  // because readSimple does not touch it.
  if (t >= 0x18 && t <= 0x1D) {
    d->valueComplete = 0;
    d->getDataOffset = 0;
    if (t <= 0x19) d->inTmpFile = 0;
    return readSimple(d, 4, kI4);
  }
  if (t == 0x1E || t == 0x1F) {
    uint16_t n = 0;
    // The operator stops after a failed length read, so rowText never runs with a count that did
    // not arrive.
    return rowBigU16(&n) || rowText(d, n, 0xFFFF, 0xFFFF, n);
  }
  // A type at or beyond the limit is not looked up, and it ends in the same error as a null table
  // entry.
  Decoder decoder = t < DRDA_TYPE_COUNT ? DrdaTypeFuncArray[t] : nullptr;
  if (!decoder) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NO_DECODER);
    return 1;
  }
  return (this->*decoder)(d);
}

// Decodes the row up to its last column, whichever column was asked for. The argument serves only
// for the early return when that column is already decoded; 0 skips this test. Values have no
// index in the row, so a column's position is known only after those before it are read.
int DrdaResultSetRequest::getColumnDataForRow(unsigned long column) {
  parent->currentResultSet = this;
  const ZUSIZE_T count = columns.getCount();
  if (endOfData || (column && column <= columnsDecoded)) return 0;
  // A walk that a column's read starts does not decode the row again.
  if (decoding) return 0;
  // The destructor clears the flag on every return path, errors included. If it stayed set, later
  // calls would return 0 without decoding anything.
  struct Mark {
    uint32_t& flag;
    explicit Mark(uint32_t& f) : flag(f) { flag = 1; }
    ~Mark() { flag = 0; }
  } mark(decoding);
  const uint32_t generation = columnsGeneration;
  // A reply walked while the row is read may describe the columns anew: the
  // row then fits no description, and the old ones are gone.
  auto redescribed = [&]() {
    if (columnsGeneration == generation) return false;
    protocolFault();
    return true;
  };
  while (columnsDecoded < count) {
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(columns.at(columnsDecoded));
    d->isNull = 0;
    // Only nullable columns have an indicator byte before the value; reading one for another
    // column would shift the rest of the row.
    if (d->nullable) {
      uint8_t indicator = 0;
      if (rowByte(&indicator)) return 1;
      // Fetching the byte may have walked a reply that replaced the descriptions, so this check
      // must come before d is written again.
      if (redescribed()) return 1;
      // Any indicator but 0 is null, 0x01 as much as 0xFF.
      if (indicator) {
        d->isNull = 1;
        d->dataLength = 0;
      }
    }
    // A null column has no bytes after its indicator, so its decoder must not run.
    if (!d->isNull && decodeColumn(d)) return 1;
    if (redescribed()) return 1;
    // Counts a column only after its value is in place and its description is known to be current.
    columnsDecoded++;
  }
  return 0;
}

// ---- Column descriptions from the query descriptor ------------------------------

DrdaDescriptor* DrdaResultSetRequest::appendColumn() {
  DrdaDescriptor* d = new DrdaDescriptor(parent);
  // A nonzero result from add means the list did not take the descriptor, so it is deleted here;
  // on success the list keeps it.
  if (!d || columns.add(d)) {
    delete d;
    ramAddMemoryError();
    return nullptr;
  }
  d->paramMode = DRDA_MODE_COLUMN;
  return d;
}

// Works in two passes. The first walks a copy of the descriptor, checks the triplets, applies type
// redefinitions and counts the column entries. The second goes back to the first group triplet and
// lets updateColumnDescriptions fill the columns from the read buffer.
int DrdaResultSetRequest::readQueryDescriptor(CodePoint* point) {
  const uint32_t n = dataLength(point);
  if (need(n)) return 1;
  BufferTmpFile* c = readBuffer->current;
  const uint32_t start = c->position;
  ZuPlainArray<unsigned char> body;
  if (body.resize(n) || (n && c->read(start, body.data(), n))) return 1;
  const unsigned char* b = body.data();
  // The group descriptor: one triplet, continued by others of its kind.
  uint32_t at = 0, group = UINT32_MAX, entries = 0;
  while (at + 3 <= n) {
    const uint32_t length = b[at];
    // A length below 3 cannot cover the triplet's own header, and 0 would keep the loop in place.
    // One that passes the end would read outside the copy.
    if (length < 3 || at + length > n) return protocolFault();
    const bool isGroup = b[at + 1] == kTripletGroup && b[at + 2] == kGroupId;
    // The group ends at the first triplet of another kind, which guarantees that the triplets read
    // in the second pass are adjacent.
    if (group != UINT32_MAX && !isGroup) break;
    if (group == UINT32_MAX && b[at + 1] == kTripletMdd) {
      // A type redefinition (MDD and its SDA) for the entries that follow;
      // both lie inside the descriptor.
      if (length < 7 || (b[at + 4] == 1 && at + 19 > n)) return protocolFault();
      // readMdd reads from the buffer, not from the copy, and starts after the length and type
      // bytes. How far it got is taken back from the buffer's position afterwards.
      c->position = start + at + 2;
      if (parent->readMdd(length)) return 1;
      // It must have moved forward and stayed inside the descriptor, otherwise the loop might not
      // end or might continue beyond the body.
      if (c->position <= start + at || c->position > start + n) return protocolFault();
      at = c->position - start;
      continue;
    }
    if (isGroup) {
      if (group == UINT32_MAX) group = at;
      // After the three header bytes come entries of three bytes each. A length of 12 gives 9 / 3
      // = 3 entries; 13 leaves a remainder and is refused.
      if ((length - 3) % 3) return protocolFault();
      entries += (length - 3) / 3;
    }
    at += length;
  }
  if (group == UINT32_MAX) return protocolFault();
  // Columns are created only when none exist yet; existing ones are kept and updated in place.
  if (columns.getCount() == 0) {
    for (uint32_t i = 0; i < entries; i++)
      if (!appendColumn()) return 1;
  }
  // The second pass needs an entry for each column, so too few entries is a fault. Surplus entries
  // are left unread.
  if (columns.getCount() > entries) return protocolFault();
  c->position = start + group;
  int rc = updateColumnDescriptions();
  // The position goes to the end of the descriptor whatever the update returned and however many
  // entries it used.
  c->position = start + n;
  return rc;
}

// Gives each column its type, length, precision, scale and CCSID from its three-byte entry: the
// type, then a 16-bit field. The buffer must stand on the first group triplet, as
// readQueryDescriptor leaves it.
int DrdaResultSetRequest::updateColumnDescriptions() {
  BufferTmpFile* c = readBuffer->current;
  DrdaCommunication* comm = communication;
  uint32_t left = 0;  // entries left in the triplet at hand
  for (ZUSIZE_T i = 0; i < columns.getCount(); i++) {
    if (left == 0) {
      // A triplet holds 84 entries at most: the next one's header follows.
      unsigned char h[3];
      if (c->read(c->position, h, 3)) return 1;
      c->position += 3;
      // With 90 columns the first triplet has length 255 and gives 84 entries; the next has length
      // 21 and gives the other 6.
      left = (h[0] - 3u) / 3u;
      if (left == 0) return protocolFault();
    }
    unsigned char e[3];
    if (c->read(c->position, e, 3)) return 1;
    c->position += 3;
    left--;
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(columns.at(i));
    const uint16_t field = drdaGetU16(e + 1);
    d->drdaType = e[0];
    // An entry may name a type that the descriptor redefined.
    const uint16_t describedType = d->db2Type;
    // A matching redefinition sets the type; otherwise it is derived from the wire type. The next
    // line puts the earlier type back for a column that was already described, which is why it was
    // saved first.
    if (!parent->hasSdaOverrides || !parent->applyOverrides(d)) d->db2Type = DB2TypeFromDrdaType(e[0]);
    if (d->described) d->db2Type = describedType;
    const unsigned char t = d->drdaType;
    d->scale = 0;
    // The odd member of each type pair is the nullable one: 0x02 is not nullable, 0x03 is.
    d->nullable = t & 1;
    // This default must come before the switch, where some types replace or clear it.
    if (!d->ccsid) d->ccsid = static_cast<uint16_t>(comm->serverSbcsCcsid);
    const uint16_t for65535 = static_cast<uint16_t>(comm->ccsidFor65535);
    // The field is taken as a length first; the decimal cases below reread its two bytes as
    // precision and scale.
    d->length = field;
    switch (t) {
      case 0x02:
      case 0x03:
        d->precision = 10;
        d->dataLength = 4;
        if (d->data.assureSpace(4)) return 1;
        break;
      case 0x04:
      case 0x05:
        d->precision = 5;
        break;
      case 0x0A:
      case 0x0B:
        d->precision = 15;
        break;
      case 0x0C:
      case 0x0D:
        d->precision = 7;
        break;
      case 0x0E:
      case 0x0F:
        d->precision = e[1];
        d->scale = e[2];
        // Packed decimal holds two digits a byte plus a sign nibble: precision 5 takes 5 / 2 + 1 =
        // 3 bytes, precision 31 takes 16.
        d->length = static_cast<uint16_t>(d->precision / 2 + 1);
        break;
      case 0x10:
      case 0x11:
        d->precision = e[1];
        d->scale = e[2];
        // Zoned decimal uses one byte for each digit, so the length equals the precision.
        d->length = d->precision;
        break;
      case 0x16:
      case 0x17:
        d->precision = 19;
        d->dataLength = 8;
        if (d->data.assureSpace(8)) return 1;
        break;
      case 0x18:
      case 0x19:
        d->ccsid = 0;
        break;
      case 0x24:
      case 0x25:
        d->scale = 6;
        break;
      case 0xBA:
      case 0xBB:
        if (field != 8 && field != 16) return protocolFault();
        // The 8-byte format holds 16 digits and the 16-byte format 34; another size is refused
        // before any row is read.
        d->precision = field == 8 ? 16 : 34;
        break;
      default:
        if ((t >= 0x26 && t <= 0x2B) || (t >= 0xC0 && t <= 0xC3)) {
          // Binary types take this setting whatever CCSID they had, while the character types
          // below take it only in place of 0xFFFF.
          d->ccsid = for65535;
        } else if (t >= 0x30 && t <= 0x41) {
          if (d->ccsid == 0xFFFF) d->ccsid = for65535;
        } else if ((t >= 0xC6 && t <= 0xC9) || (t >= 0xCA && t <= 0xCF && comm->lobCapable)) {
          // The 16-bit field is no use as a size here, because the length of such a value comes
          // with each row.
          d->length = 0;
          if (comm->sqlamLevel <= 6) parent->outputOverrideNeeded = 1;
          if (d->lobMaxLength == 0) d->lobMaxLength = kLobMaxDefault;
          // For types 0xC6 and 0xC7 rowLob sets a CCSID again when a value is read.
          if (t <= 0xC9) d->ccsid = 0;
        }
        break;
    }
    // Done after the switch, when the type, length and CCSID assigned above are final.
    d->internalTypeOverride = static_cast<uint8_t>(d->getBaseInternalType());
  }
  return 0;
}
