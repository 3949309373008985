// Parameter data received: the triplets of an FD:OCA descriptor (with the
// type redefinitions of MDD and SDA pairs), the output parameter values of
// a CALL's FDODTA and the externalized values of EXTDTA objects.
#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanumeric.h"
#include "drdapagedbuffer.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zumemory.h"
#include "zuplainarray.h"
#include "zutmpfile.h"
#include "zutmpstream.h"

namespace {
// An EXTDTA longer than this goes to the descriptor's temporary file.
const uint32_t kShortValue = 32768;
const unsigned short kTmpMemory = 32768;
const uint16_t kLevelZos7 = 71;
// Bytes reserved for a converted decimal. readParamValue sets this much aside before every value,
// so the fixed-size results of 2 to 16 bytes fit too.
const uint32_t kDecimalRecord = 88;
const uint16_t kSQLCARD = 0x2408;

DrdaDescriptor* paramAt(ZuArray& a, uint32_t i) { return static_cast<DrdaDescriptor*>(a.at(i)); }

// Gives 0, not a wrapped unsigned difference, when the position has passed the segment's end.
uint32_t inSegment(const BufferTmpFile* c) { return c->segmentEnd > c->position ? c->segmentEnd - c->position : 0; }

// Marks the connection's read buffer unusable as well as adding the error, since the position in
// the stream can no longer be relied on. The constant 1 lets a caller return the call directly.
int linkFailure(DrdaNetReadBuffer* r) {
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  r->unusable = 1;
  return 1;
}

bool isLob(uint8_t t) { return t >= 0xC4 && t <= 0xCF; }

// After an EXTDTA, z/OS above version 8 and LUW level 137 from release 50 can
// start an SQLCARD DSS before the segment the reader follows has ended: the
// next read then begins at that DSS's header.
void resyncAfterEXTDTA(const DrdaCommunication* c, DrdaNetReadBuffer* r) {
  const bool zos = c->serverClass == DRDA_CLASS_ZOS && c->serverVersion > 8;
  const bool luw = c->serverLevel == 137 && c->serverRelease > 49;
  BufferTmpFile* b = r->current;
  if ((!zos && !luw) || !b) return;
  const uint32_t total = b->totalLength();
  // Ten bytes are a 6-byte DSS header plus the 4-byte length and code point of its first object.
  // With no more than that left, there is no reply data to look at.
  if (b->position > total || total - b->position <= 10) return;
  CodePoint next;
  // A failed peek is not reported here: the segment is left as it was.
  if (r->peekDSSCodePoint(&next) || next.codePoint != kSQLCARD) return;
  // Ending the segment at the current position makes inSegment give 0, so the following bytes are
  // taken as a new DSS header and not as more data of the old segment.
  b->segmentEnd = b->position;
}
}  // namespace

// ---- Descriptor triplets --------------------------------------------------------

int DrdaStatementRequest::readMdd(uint32_t tripletLength) {
  // The caller has already consumed the triplet's length and type bytes, so these four are bytes 3
  // to 6 of the MDD.
  uint8_t b[4];
  for (uint8_t& x : b)
    if (readByte(&x)) return 1;
  // b[0..1] the class, b[2] the meta-data type, b[3] its reference type.
  if (b[2] != 1) {
    uint8_t lid = 0;
    if (readByte(&lid)) return 1;
    // Seven bytes are gone by now: length, type, the four in b and the lid. A longer triplet has
    // its rest passed over.
    return tripletLength > 7 ? skipBytes(tripletLength - 7) : 0;
  }
  // The last MDD byte and the whole 12-byte SDA behind it are read in one go: f[0] is the DRDA
  // type, f[1] and f[2] the SDA's own length and type, f[3] its lid, and the numbers after that
  // are big-endian. The caller therefore finds the next triplet after the pair.
  unsigned char f[13];
  for (unsigned char& x : f)
    if (readByte(&x)) return 1;
  DrdaSdaOverride* o = new DrdaSdaOverride;
  if (!o) {
    ramAddMemoryError();
    return 1;
  }
  o->drdaType = f[0];
  o->lid = f[3];
  o->fdocaType = f[4];
  o->ccsid = static_cast<int32_t>(drdaGetU32(f + 5));
  o->charSize = f[9];
  o->mode = f[10];
  o->length = static_cast<int16_t>(drdaGetU16(f + 11));
  // CCSID 65535 means no conversion. If a substitute is configured on the connection, it replaces
  // that value, except while input is being described.
  if (!describingInput && o->ccsid == 65535 && communication->ccsidFor65535 > 0) o->ccsid = communication->ccsidFor65535;
  // Overrides met while a result set is being read belong to the statement that owns it; otherwise
  // they are kept on this request.
  DrdaStatementRequest* target = currentResultSet ? currentResultSet->parent : this;
  if (!target) target = this;
  ZuArray& list = target->sdaOverrides;
  for (uint32_t i = 0; i < list.getCount(); i++) {
    DrdaSdaOverride* old = static_cast<DrdaSdaOverride*>(list.at(i));
    // A lid defined again replaces the old entry in place, so the list holds one entry per lid and
    // the latest definition wins.
    if (old && old->lid == o->lid) {
      old->drdaType = o->drdaType;
      old->fdocaType = o->fdocaType;
      old->ccsid = o->ccsid;
      old->charSize = o->charSize;
      old->mode = o->mode;
      old->length = o->length;
      delete o;
      target->hasSdaOverrides = 1;
      return 0;
    }
  }
  if (list.add(o)) {
    delete o;
    return 1;
  }
  target->hasSdaOverrides = 1;
  return 0;
}

// The parameterMode flag decides whether the entries update the parameter descriptors or are only
// passed over. The restore runs on failure too, so the caller gets the ordinary read buffer back
// either way.
int DrdaStatementRequest::processFDODSC(CodePoint* point, int parameterMode) {
  const int rc = readTriplets(point->endOffset, parameterMode);
  // A value joined across a DSS boundary has been read by now.
  restoreParked();
  return rc;
}

int DrdaStatementRequest::readTriplets(uint32_t end, int parameterMode) {
  for (;;) {
    // The end offset is compared with a position in the ordinary buffer, so a joined piece has to
    // be put away before the test.
    restoreParked();
    if (readBuffer->current->position >= end) return 0;
    uint8_t length = 0, type = 0;
    if (readByte(&length) || readByte(&type)) return 1;
    // The length counts its own two header bytes. A smaller value would make the unsigned
    // subtractions below wrap to a huge skip.
    if (length < 2) return linkFailure(readBuffer);
    switch (type) {
      case 0x70:
      case 0x71:
        if (skipBytes(length - 2u)) return 1;
        break;
      case 0x78:
        if (readMdd(length)) return 1;
        break;
      case 0x76:
      case 0x7F: {
        uint32_t body = length - 2u;
        // Type 0x76 has one more byte, its lid, before the entries; 0x7F starts with them at once.
        if (type == 0x76) {
          if (!body || skipBytes(1)) return body ? 1 : linkFailure(readBuffer);
          body--;
        }
        if (!parameterMode) {
          // The columns of a query are the result set's to read; this
          // layer passes over them.
          if (skipBytes(body)) return 1;
          break;
        }
        const uint32_t before = readBuffer->current->position;
        BufferTmpFile* file = readBuffer->current;
        int rc = updateParameterDescriptions();
        if (rc && type == 0x76) return 1;
        if (rc) break;
        // Entries the parameters did not take are passed over.
        restoreParked();
        // For a 0x76 of length 33 the body is 30 bytes; 8 parameters of 3 bytes take 24, and the
        // other 6 are skipped. The difference of positions means something only while the same
        // buffer is current, hence the comparison with file.
        if (readBuffer->current == file && readBuffer->current->position - before < body &&
            skipBytes(body - (readBuffer->current->position - before)))
          return 1;
        break;
      }
      default: {
        char hex[8];
        snprintf(hex, sizeof hex, "%X", type);
        *addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_BAD_TRIPLET) << reinterpret_cast<const unsigned char*>(hex);
        return 1;
      }
    }
  }
}

// Treats the descriptor's type as a lid and replaces it with the type, and any nonzero CCSID, of
// the matching override. The result tells the caller whether the CCSID may come from a
// redefinition.
int DrdaStatementRequest::applyOverrides(DrdaDescriptor* d) {
  if (!hasSdaOverrides) return 0;
  int applied = 0;
  // Matching uses the type as it was on entry, so a replacement type that equals another entry's
  // lid does not trigger a second override in this loop.
  const uint8_t current = d->drdaType;
  for (uint32_t i = 0; i < sdaOverrides.getCount(); i++) {
    DrdaSdaOverride* o = static_cast<DrdaSdaOverride*>(sdaOverrides.at(i));
    if (!o || o->lid != current) continue;
    d->drdaType = o->drdaType;
    d->db2Type = DB2TypeFromDrdaType(o->drdaType);
    if (o->ccsid) d->ccsid = static_cast<uint16_t>(o->ccsid);
    applied = 1;
  }
  return applied;
}

// Each parameter has a 3-byte entry: a type, then either a 2-byte length or a precision and a
// scale. The caller measures how far this has read and skips what is left.
int DrdaStatementRequest::updateParameterDescriptions() {
  for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
    // A triplet holds at most DRDA_TRIPLET_ENTRIES entries, so a longer list goes on in another
    // one, whose 3 header bytes are passed over here.
    if (i && i % DRDA_TRIPLET_ENTRIES == 0 && skipBytes(3)) return 1;
    uint8_t type = 0;
    if (readByte(&type)) return 1;
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d) {
      // The entry's other two bytes must still be consumed, or all later parameters would be read
      // out of step.
      if (skipBytes(2)) return 1;
      continue;
    }
    if (!applyOverrides(d)) d->db2Type = DB2TypeFromDrdaType(d->drdaType);
    uint16_t length = 0;
    uint8_t scale = 0;
    // The low bit of a type only says that it is nullable, so clearing it lets one test cover both
    // forms.
    const uint8_t pair = type & 0xFE;
    if (pair == 0x0E || pair == 0x10) {
      uint8_t precision = 0;
      if (readByte(&precision) || readByte(&scale)) return 1;
      // Packed decimals hold two digits a byte plus a sign nibble: precision 5 gives 5 / 2 + 1 = 3
      // bytes, precision 31 gives 16. Zoned ones take a byte per digit. readParamValue later uses
      // this length as the number of bytes to read.
      length = pair == 0x0E ? static_cast<uint16_t>(precision / 2 + 1) : precision;
    } else if (readBigU16(&length)) {
      return 1;
    }
    d->drdaType = type;
    d->length = length;
    d->scale = scale;
    d->needsRefresh = 1;
  }
  return 0;
}

// ---- Output parameter values ------------------------------------------------------

int DrdaStatementRequest::readRaw(unsigned char* out, uint32_t n) {
  // Copies piece by piece, so a value may cross segment ends without being joined first. need(1)
  // makes at least one byte available, which keeps k above 0 and the loop moving. A count of 0
  // reads nothing.
  while (n) {
    if (need(1)) return 1;
    BufferTmpFile* c = readBuffer->current;
    uint32_t k = inSegment(c);
    if (k > n) k = n;
    if (c->read(c->position, out, k)) return 1;
    c->position += k;
    out += k;
    n -= k;
  }
  return 0;
}

// Converts n bytes from one CCSID to the other into the descriptor's own buffer. dataLength
// becomes the converted length, which can differ from n.
int DrdaStatementRequest::readText(DrdaDescriptor* d, uint32_t n, uint16_t from, uint16_t to) {
  // The sum is formed in 64 bits so that the 4 extra bytes cannot wrap it before the range test.
  const uint64_t room = static_cast<uint64_t>(maxConvertedStringSize(from, n, to)) + 4;
  if (room > UINT32_MAX || d->data.assureSpace(static_cast<uint32_t>(room))) return 1;
  // The whole text is made available first because a single readString call converts all of it.
  if (n && need(n)) return 1;
  uint32_t got = 0;
  if (readBuffer->readString(from, to, d->data.data, n, static_cast<uint32_t>(room), &got)) return 1;
  d->dataLength = got;
  return 0;
}

// The row carries only a LOB's length; its bytes come later in an EXTDTA. Clearing valueComplete
// is what makes readOutputRow look for that object.
int DrdaStatementRequest::readLobLength(DrdaDescriptor* d) {
  uint32_t n = 0;
  if (communication->sqlamLevel >= 8 && d->length == 0x8009) {
    unsigned char b[9];
    if (readRaw(b, 9)) return 1;
    if (b[0] != 2) return linkFailure(readBuffer);
    // In the 9-byte form a marker byte is followed by an 8-byte big-endian length, and the low
    // half is taken: 02 00 00 00 00 00 01 00 00 gives 65536.
    n = drdaGetU32(b + 5);
  } else {
    unsigned char b[4];
    if (readRaw(b, 4)) return 1;
    n = drdaGetU32(b);
  }
  d->pendingLobLength = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
  d->inTmpFile = 0;
  d->tmpLength = 0;
  d->valueComplete = 0;
  // An empty LOB is complete at once, so readOutputRow does not count it as pending.
  if (!n) {
    d->dataLength = 0;
    d->valueComplete = 1;
  }
  return 0;
}

// Reads one non-null value in its wire form and stores it in host form. Even and odd types share a
// case because the caller has already consumed the null indicator. Each branch must consume
// exactly the value's bytes, since the next parameter starts right behind them.
int DrdaStatementRequest::readParamValue(DrdaDescriptor* d, int redefined) {
  DrdaNetReadBuffer* r = readBuffer;
  DrdaCommunication* c = communication;
  const uint8_t t = d->drdaType;
  const uint16_t text = static_cast<uint16_t>(c->connectionTextCcsid);
  if (d->data.assureSpace(kDecimalRecord)) return 1;
  unsigned char* v = d->data.data;
  switch (t) {
    case 0x02:
    case 0x03: {
      int32_t x = 0;
      if (need(4) || r->readHostS32(&x)) return 1;
      std::memcpy(v, &x, 4);
      d->dataLength = 4;
      return 0;
    }
    case 0x04:
    case 0x05: {
      uint16_t x = 0;
      if (need(2) || r->readHostU16(&x)) return 1;
      std::memcpy(v, &x, 2);
      d->dataLength = 2;
      return 0;
    }
    case 0x16:
    case 0x17: {
      int64_t x = 0;
      if (need(8) || r->readHostS64(&x)) return 1;
      std::memcpy(v, &x, 8);
      d->dataLength = 8;
      return 0;
    }
    case 0x0A:
    case 0x0B: {
      double x = 0;
      if (need(8) || r->readF64(&x)) return 1;
      std::memcpy(v, &x, 8);
      d->dataLength = 8;
      return 0;
    }
    case 0x0C:
    case 0x0D: {
      float x = 0;
      if (need(4) || r->readF32(&x)) return 1;
      std::memcpy(v, &x, 4);
      d->dataLength = 4;
      return 0;
    }
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x11: {
      // The digits go to a separate buffer because the conversion writes its 88-byte result to v.
      ZuPlainArray<unsigned char> raw;
      if (raw.resize(d->length ? d->length : 1) || readRaw(raw.data(), d->length)) return 1;
      if ((t & 0xFE) == 0x0E)
        DrdaFDtoInternalDec(v, raw.data(), d->length, d->scale);
      else
        DrdaZDtoInternalDec(v, raw.data(), d->length, d->scale, d->ccsid, r->converter);
      d->dataLength = kDecimalRecord;
      return 0;
    }
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D: {
      // A locator: a 4-byte integer in the server's order, kept in the
      // host's as a column's is, and sent back as such.
      int32_t x = 0;
      if (need(4) || r->readHostS32(&x)) return 1;
      std::memcpy(v, &x, 4);
      d->dataLength = 4;
      d->valueComplete = 0;
      d->getDataOffset = 0;
      return 0;
    }
    case 0x1E:
    case 0x1F:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B: {
      uint16_t n = 0;
      if (readBigU16(&n) || d->data.assureSpace(n)) return 1;
      d->dataLength = n;
      return readRaw(d->data.data, n);
    }
    case 0x26:
    case 0x27:
    case 0xC0:
    case 0xC1:
      if (d->data.assureSpace(d->length)) return 1;
      d->dataLength = d->length;
      return readRaw(d->data.data, d->length);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25: {
      // Dates and times arrive as text. The text is converted into a scratch descriptor and then
      // parsed, so that d receives only the internal record.
      DrdaDescriptor scratch;
      const uint16_t from = d->ccsid ? d->ccsid : r->sbcsCcsid;
      const uint16_t to = d->ccsid ? 1208 : text;
      if (readText(&scratch, d->length, from, to)) return 1;
      // Zero-filled, with at most 63 bytes copied in, so the text handed to the parsers is always
      // terminated.
      unsigned char field[64] = {};
      std::memcpy(field, scratch.data.data, scratch.dataLength < 63 ? scratch.dataLength : 63);
      v = d->data.data;
      if ((t & 0xFE) == 0x20) {
        DrdaDtoInternalDate(v, field);
        d->dataLength = 6;
      } else if ((t & 0xFE) == 0x22) {
        DrdaTtoInternalTime(v, field);
        d->dataLength = 6;
      } else {
        DrdaTStoInternalTimestamp(v, field);
        d->dataLength = 16;
      }
      return 0;
    }
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35: {
      uint16_t n = d->length;
      // Types 0x30 and 0x31 have the fixed length of the descriptor; the others send their own
      // 2-byte length first.
      if (t >= 0x32 && readBigU16(&n)) return 1;
      // Binary data under a character type is copied byte for byte.
      if (d->ccsid == 65535) {
        if (d->data.assureSpace(n)) return 1;
        d->dataLength = n;
        return readRaw(d->data.data, n);
      }
      // The descriptor's CCSID is used only if an override was applied for this value; otherwise
      // the server's single-byte default holds.
      const uint16_t from = !d->ccsid || !redefined ? r->sbcsCcsid : d->ccsid;
      return readText(d, n, from, text);
    }
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B: {
      uint16_t chars = d->length;
      if (t >= 0x38 && readBigU16(&chars)) return 1;
      // The length counts double-byte characters, so 10 of them are 20 bytes. The largest, 65535,
      // gives 131070, which is why n has 32 bits.
      const uint32_t n = chars * 2u;
      if (redefined && d->ccsid) {
        const uint16_t to = d->getBaseInternalType() == INTERNAL_UTF16 ? 1200 : 1208;
        return readText(d, n, d->ccsid, to);
      }
      const uint16_t to = c->characterDataCcsid ? static_cast<uint16_t>(c->characterDataCcsid) : 1200;
      const uint64_t room = static_cast<uint64_t>(maxConvertedStringSize(r->dbcsCcsid, n, to)) + 4;
      if (room > UINT32_MAX || d->data.assureSpace(static_cast<uint32_t>(room))) return 1;
      if (n && need(n)) return 1;
      uint32_t got = 0;
      if (r->readDBCString(to, d->data.data, n, static_cast<uint32_t>(room), &got)) return 1;
      d->dataLength = got;
      d->ccsid = to;
      return 0;
    }
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
    case 0x40:
    case 0x41: {
      uint16_t n = d->length;
      if (t >= 0x3E && readBigU16(&n)) return 1;
      return readText(d, n, r->mbcsCcsid, text);
    }
    default:
      if (isLob(t)) return readLobLength(d);
      addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NO_VALUE_FORM);
      return 1;
  }
}

// Wraps readOutputRow so that the ordinary read buffer is restored on each of its many exits.
int DrdaStatementRequest::updateParameterData() {
  const int rc = readOutputRow();
  restoreParked();
  return rc;
}

int DrdaStatementRequest::readOutputRow() {
  uint8_t group = 0;
  if (readByte(&group)) return 1;
  // The indicator for the row as a whole: 0xFF means that no values follow, and the descriptors
  // are left as they are.
  if (group == 0xFF) return 0;
  const uint32_t count = paramDescriptors.getCount();
  for (uint32_t i = 0; i < count; i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d) return linkFailure(readBuffer);
    // A pointer left from an earlier reply points into bytes that are gone.
    d->directData = nullptr;
    // This must come before the nullable test, because an override can change the type whose low
    // bit is tested.
    const int redefined = applyOverrides(d);
    if (d->drdaType & 1) {
      uint8_t indicator = 0;
      if (readByte(&indicator)) return 1;
      // A null has no bytes after its indicator, so reading goes straight on to the next
      // parameter.
      if (indicator == 0xFF || indicator == 0x80) {
        d->isNull = 1;
        continue;
      }
    }
    d->isNull = 0;
    if (readParamValue(d, redefined)) return 1;
  }
  // LOB values follow the row as EXTDTA objects.
  uint32_t pending = 0;
  DrdaDescriptor* last = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d->isNull && isLob(d->drdaType) && !d->valueComplete) {
      pending++;
      last = d;
    }
  }
  if (!pending) return 0;
  // A single outstanding LOB in the last parameter is peeked for before anything is consumed. If
  // the next object is not an EXTDTA it stays unread for the caller, and the value stays
  // incomplete.
  if (pending == 1 && last == paramAt(paramDescriptors, count - 1)) {
    restoreParked();
    BufferTmpFile* c = readBuffer->current;
    CodePoint next;
    // Within a segment the next object's header follows directly; at its end a DSS header comes
    // first and has to be looked past.
    const int peeked = c->position < c->segmentEnd ? readBuffer->peekCodePoint(&next) : readBuffer->peekDSSCodePoint(&next);
    if (peeked || next.codePoint != DRDA_CP_EXTDTA) return 0;
    if (readBuffer->readCodePoint(&next)) return 1;
    if (storeEXTDTA(&next, last)) return 1;
    restoreParked();
    resyncAfterEXTDTA(communication, readBuffer);
    return 0;
  }
  // Otherwise the EXTDTA objects are matched to the LOB parameters in parameter order, with nulls
  // and empty values left out.
  for (uint32_t i = 0; i < count; i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (d->isNull || !isLob(d->drdaType) || d->valueComplete) continue;
    restoreParked();
    BufferTmpFile* c = readBuffer->current;
    // Running out of received data is no error: the remaining LOBs keep valueComplete at 0.
    if (c->position >= c->totalLength()) return 0;
    CodePoint next;
    if (readBuffer->readCodePoint(&next)) return 1;
    if (next.codePoint == DRDA_CP_EXTDTA) {
      if (storeEXTDTA(&next, d)) return 1;
      restoreParked();
      resyncAfterEXTDTA(communication, readBuffer);
    } else if (skipObject(&next)) {
      return 1;
    }
  }
  return 0;
}

// ---- EXTDTA ----------------------------------------------------------------------

int DrdaStatementRequest::processEXTDTA(CodePoint* point, DrdaDescriptor* d) {
  const int rc = storeEXTDTA(point, d);
  restoreParked();
  return rc;
}

// processEXTDTA does not resynchronize by itself, unlike the row path in readOutputRow, so this is
// a separate call.
void DrdaStatementRequest::resyncAfterExtdta() { resyncAfterEXTDTA(communication, readBuffer); }

// Decides where a LOB value goes: nowhere if null, to the temporary file if long, otherwise to
// memory. Without a descriptor the object is still consumed, so that the stream stays in step.
int DrdaStatementRequest::storeEXTDTA(CodePoint* point, DrdaDescriptor* d) {
  if (!d) return skipObject(point);
  d->directData = nullptr;
  d->valueComplete = 1;
  uint64_t n = point->extended || point->streamed ? point->extendedLength : dataLength(point);
  // From this level on a nullable value starts with an indicator byte that counts in the object's
  // length: 101 bytes are 1 indicator and 100 of data. A length of 0 has no room for it.
  if (communication->sqlamLevel >= 7 && d->nullable) {
    if (!n) return linkFailure(readBuffer);
    uint8_t indicator = 0;
    if (readByte(&indicator)) return 1;
    n--;
    if (indicator == 0xFF) {
      d->isNull = 1;
      d->dataLength = d->tmpLength = d->inTmpFile = 0;
      while (n) {
        // The remaining length has 64 bits, so it is passed over in steps that fit the skip count.
        const uint32_t k = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(n);
        if (skipBytes(k)) return 1;
        n -= k;
      }
      return 0;
    }
  }
  d->pendingLobLength = 0;
  // At this level any length goes to memory and is copied out of the network buffer, never left in
  // place.
  if (communication->serverLevel == kLevelZos7) {
    if (n > UINT32_MAX) return linkFailure(readBuffer);
    return processEXTDTAShort(d, static_cast<uint32_t>(n), 0);
  }
  // Exactly 32768 bytes still take the short way; 32769 go to the file.
  if (n > kShortValue) return processEXTDTALong(d, n);
  return processEXTDTAShort(d, static_cast<uint32_t>(n), 1);
}

// Stores the bytes as received, without conversion. tmpLength serves as the next write offset and,
// at the end, as the value's size.
int DrdaStatementRequest::processEXTDTALong(DrdaDescriptor* d, uint64_t n) {
  if (n > UINT32_MAX) return linkFailure(readBuffer);
  d->inTmpFile = 1;
  d->tmpLength = 0;
  d->dataLength = 0;
  // A temporary file from an earlier value is used again, written from offset 0.
  if (!d->tmpFile) {
    d->tmpFile = new ZuTmpFile(kTmpMemory, 1);
    if (!d->tmpFile) {
      ramAddMemoryError();
      return 1;
    }
    d->ownsTmpFile = 1;
  }
  ZuPlainArray<unsigned char> piece;
  if (piece.resize(kShortValue)) return 1;
  uint64_t left = n;
  while (left) {
    if (need(1)) return 1;
    BufferTmpFile* c = readBuffer->current;
    uint32_t k = inSegment(c);
    if (k > kShortValue) k = kShortValue;
    // Three limits apply: the segment, the piece buffer and the value. With segments long enough,
    // 70000 bytes go in pieces of 32768, 32768 and 4464.
    if (k > left) k = static_cast<uint32_t>(left);
    if (c->read(c->position, piece.data(), k)) return 1;
    c->position += k;
    if (d->tmpFile->tmpWrite(d->tmpLength, piece.data(), k)) return 1;
    d->tmpLength += k;
    left -= k;
  }
  // The converter is told the new size, so that it starts over for this value.
  if (d->converter) d->converter->reset(d->tmpLength);
  return 0;
}

// Binary LOBs are copied unchanged and types 0xC4 to 0xC7 are converted to the client's XML CCSID.
// The remaining character types are either left in the network buffer or converted into the
// descriptor's own.
int DrdaStatementRequest::processEXTDTAShort(DrdaDescriptor* d, uint32_t n, int inPlaceAllowed) {
  DrdaCommunication* c = communication;
  d->inTmpFile = d->tmpLength = d->dataLength = 0;
  const uint8_t t = d->drdaType;
  if (t < 0xC4 || t > 0xCF) return 1;
  if (t == 0xC8 || t == 0xC9) {
    if (d->data.assureSpace(n ? n : 1)) return 1;
    d->dataLength = n;
    return readRaw(d->data.data, n);
  }
  if (t <= 0xC7) return readText(d, n, d->ccsid, static_cast<uint16_t>(c->clientXmlCcsid));
  const bool dbclob = t == 0xCC || t == 0xCD;
  const uint16_t target = dbclob ? 1200 : static_cast<uint16_t>(c->clientSbcsCcsid);
  if (inPlaceAllowed && (d->ccsid == target || d->ccsid == 1208) && n) {
    restoreParked();
    BufferTmpFile* f = readBuffer->current;
    unsigned char* p = nullptr;
    uint32_t contiguous = 0;
    // The value can stay in place only if it lies in one piece within the segment; double-byte
    // text must also start at an even address, to be read as 16-bit units.
    if (inSegment(f) >= n && f->tmpPointer(f->position, &p, &contiguous, 0) == 0 && contiguous >= n &&
        (!dbclob || (reinterpret_cast<uintptr_t>(p) & 1) == 0)) {
      // The pointer is borrowed from the network buffer and not owned. readOutputRow and
      // storeEXTDTA clear it before a new value is read.
      d->directData = p;
      d->dataLength = n;
      // Nothing was read through the buffer, so the position has to be moved past the value by
      // hand.
      f->position += n;
      return 0;
    }
  }
  return readText(d, n, d->ccsid, target);
}
