// Column values are never gathered into a row buffer: each read takes the
// value's bytes from the response as the application asks for them. Text
// in the application's code page and binary data go straight into its
// buffer; everything else passes through the statement's 620-byte work
// buffer in pieces, so no allocation depends on a value's size.
#include "tdsgetdata.h"

#include <string.h>
#include <unicode/ucnv.h>

#include "tdsbyteorder.h"
#include "tdscolumns.h"
#include "tdsconv.h"
#include "tdsconvert.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdsstatement.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

const uint32_t kWorkBytes = 620;

bool tds70(const ConnectionRecord* c) { return c->tdsVersion >= 0x70; }
bool textType(uint8_t t) { return t == 0x22 || t == 0x23 || t == 0x63; }
bool twoByteLength(uint8_t t) { return (t & 0xB1) == 0xA1; }
bool fourByteLength(uint8_t t) { return (t & 0xBE) == 0x22; }
bool characterType(uint8_t t) {
  switch (t) {
    case 0x23: case 0x27: case 0x2F: case 0x63: case 0xA7: case 0xAF: case 0xE7: case 0xEF:
      return true;
    default:
      return false;
  }
}
bool dateTimeType(uint8_t t) { return t == 0x3A || t == 0x3D || t == 0x6F; }
bool binaryType(uint8_t t) { return t == 0x22 || t == 0x25 || t == 0x2D || t == 0xA5 || t == 0xAD; }
bool characterForm(int form) { return form == SQL_C_CHAR || form == SQL_C_WCHAR; }
bool variableCharacter(int sqlType) {
  return sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR || sqlType == SQL_WVARCHAR ||
         sqlType == SQL_WLONGVARCHAR;
}

void clearUnits(ConnectionRecord* c) {
  c->unitDelivered = 0;
  c->unitSettled = 0;
}

void releaseCarry(StatementRecord* s) {
  SQLFreeMemory(s, s->xlatCarry);
  s->xlatCarry = nullptr;
  s->xlatCarryUsed = 0;
  s->xlatCarryLeft = 0;
}

// The wire length that is really in the stream: a 7.0 NULL mark is none.
uint32_t bytesOnWire(const ConnectionRecord* c, uint8_t type) {
  int32_t w = c->colWireLength;
  if (tds70(c) && ((twoByteLength(type) && w == 0xFFFF) || w < 0)) return 0;
  return static_cast<uint32_t>(w);
}

int combine(int result, int rc) {
  if (rc == 0) return result;
  if (result == 0 || (rc == -1 && result == 1)) return rc;
  return result;
}

}  // namespace

// The record of a column of the current row: of the COMPUTE row when one
// is current.
ColumnRecord* RowColumn(StatementRecord* s, unsigned column) {
  if (s->currentComputeId) {
    ComputeRecord* compute = GetRequestedCompute(s, s->currentComputeId);
    if (!compute || !compute->columns || column == 0 || column > compute->columns->used) return nullptr;
    return &reinterpret_cast<ComputeColumnRecord*>(compute->columns->slot(column))->column;
  }
  return ColumnAt(s, column);
}
unsigned RowColumnCount(StatementRecord* s) {
  if (s->currentComputeId) {
    ComputeRecord* compute = GetRequestedCompute(s, s->currentComputeId);
    return compute && compute->columns ? compute->columns->used : 0;
  }
  return s->describedColumns;
}


uint16_t ValidColumnConversion(uint8_t t, int cType) {
  if (cType < -28 || cType > 99) return kMsgProgramType;
  switch (cType) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: case SQL_C_DEFAULT:
      return 0;
    case SQL_C_GUID:
      return t == 0x24 || characterType(t) ? 0 : kMsgRestrictedType;
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
      return dateTimeType(t) || characterType(t) ? 0 : kMsgRestrictedType;
    case SQL_C_UTINYINT: case -27: case SQL_C_STINYINT: case SQL_C_SBIGINT: case SQL_C_ULONG: case SQL_C_USHORT:
    case SQL_C_SLONG: case SQL_C_SSHORT: case SQL_C_BIT: case SQL_C_TINYINT: case -5: case SQL_C_NUMERIC:
    case SQL_C_LONG: case SQL_C_SHORT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
      return dateTimeType(t) || binaryType(t) ? kMsgRestrictedType : 0;
    default:
      break;
  }
  if (cType >= 13 && cType <= 18) {
    switch (t) {
      case 0x26: case 0x30: case 0x34: case 0x38: case 0x3C: case 0x6A: case 0x6C: case 0x6E: case 0x7A:
        return 0;
      default:
        return characterType(t) ? 0 : kMsgRestrictedType;
    }
  }
  if (cType >= 19 && cType <= 25) return characterType(t) ? 0 : kMsgRestrictedType;
  return kMsgProgramType;
}

bool WireLengthFits(uint8_t t, uint32_t n, uint32_t declared) {
  auto sized = [&](bool allowed) { return allowed && (declared == 0 || n == declared); };
  switch (t) {
    case 0x30: case 0x32: case 0x68: return n == 1;                             // INT1, BIT, BITN
    case 0x34: return n == 2;                                                   // INT2
    case 0x38: case 0x3A: case 0x3B: case 0x7A: return n == 4;                  // INT4, DATETIM4, FLT4, MONEY4
    case 0x3C: case 0x3D: case 0x3E: case 0x7F: return n == 8;                  // MONEY, DATETIME, FLT8, INT8
    case 0x26: return sized(n == 1 || n == 2 || n == 4 || n == 8);              // INTN
    case 0x6D: case 0x6E: case 0x6F: return sized(n == 4 || n == 8);            // FLTN, MONEYN, DATETIMN
    case 0x24: return n == 16;                                                  // GUID
    case 0x6A: case 0x6C: return n >= 1 && n <= 17 && (declared == 0 || n <= declared);  // DECIMALN, NUMERICN
    default: return true;
  }
}

int16_t GetTextInformation(ConnectionRecord* c, uint16_t wait, uint8_t, int32_t* lengthOut) {
  int16_t rc = getbytes(c, &c->textPtrLength, 1, nullptr, wait);
  if (rc != 0) return rc;
  if (c->textPtrLength == 0) {
    c->colWireLength = tds70(c) ? -1 : 0;
    *lengthOut = c->colWireLength;
    return 0;
  }
  // The pointer and its 8-byte timestamp.
  rc = getbytes(c, nullptr, c->textPtrLength + 8u, nullptr, wait);
  if (rc != 0) return rc;
  uint32_t length = 0;
  rc = gettokenlen(c, 0x23, &length, wait);
  if (rc != 0) return rc;
  // A value longer than any column can hold is no value.
  if (length > 0x7FFFFFFFu) {
    PostSQLNativeError(ReadErrorTarget(c), kMsgProtocolError, 0xD1);
    return -1;
  }
  c->colWireLength = static_cast<int32_t>(length);
  *lengthOut = c->colWireLength;
  return 0;
}

int16_t GetColDataLength(StatementRecord* s, uint16_t column, uint8_t t, uint16_t wait, int32_t* lengthOut) {
  ConnectionRecord* c = s->connection;
  if (static_cast<int16_t>(column) != c->colNumber) {
    c->colNumber = static_cast<int16_t>(column);
    c->colWireLength = 0;
    clearUnits(c);
  }
  if (t == 0x3A || t == 0x3D) {
    c->colWireLength = t == 0x3A ? 4 : 8;
    *lengthOut = 16;
    return 0;
  }
  if (textType(t)) {
    // A column of a server cursor fetched as its text pointer only.
    const ColumnRecord* r = RowColumn(s, column);
    if (r && (r->formatFlags & kColTextPointer)) t = 0x25;
    else return GetTextInformation(c, wait, t, lengthOut);
  }
  uint32_t length = 0;
  int16_t rc = gettokenlen(c, t, &length, wait);
  if (rc != 0) return rc;
  if (length > 0x7FFFFFFFu && !(length == 0xFFFFFFFFu && tds70(c))) {
    PostSQLNativeError(ReadErrorTarget(c), kMsgProtocolError, 0xD1);
    return -1;
  }
  c->colWireLength = static_cast<int32_t>(length);
  if (t == 0x6F && c->colWireLength > 0)
    *lengthOut = 16;
  else if ((t == 0x6A || t == 0x6C) && c->colWireLength > 0)
    *lengthOut = 19;
  else
    *lengthOut = c->colWireLength;
  return 0;
}

int16_t FlushColData(StatementRecord* s, uint16_t column, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  unsigned count = RowColumnCount(s);
  unsigned start = s->nextColumn ? s->nextColumn - 1u : 0u;
  unsigned end = column ? column - 1u : count;
  if (end > count) end = count;
  int16_t rc = 0;
  unsigned i = start;
  for (; i < end; ++i) {
    if (s->colBytesLeft || s->colPadLeft || s->xlatCarryLeft || (s->stateBits & kStColumnUnread)) {
      // The column read in part: its rest (translated text still held too).
      rc = getbytes(c, nullptr, static_cast<uint32_t>(s->colBytesLeft), nullptr, wait);
      if (rc != 0) break;
      s->colBytesLeft = 0;
      s->colPadLeft = 0;
      s->stateBits &= ~kStColumnUnread;
      releaseCarry(s);
    } else {
      ColumnRecord* r = RowColumn(s, i + 1);
      if (!r) {
        rc = -1;
        PostSQLNativeError(s, kMsgProtocolError, 0xD1);
        break;
      }
      int32_t presented = 0;
      rc = GetColDataLength(s, static_cast<uint16_t>(i + 1), r->serverType, wait, &presented);
      if (rc != 0) break;
      rc = getbytes(c, nullptr, bytesOnWire(c, r->serverType), nullptr, wait);
      if (rc != 0) break;
    }
    clearUnits(c);
  }
  s->nextColumn = static_cast<uint16_t>((i + 1) % (count + 1));
  if (rc == 2) {
    c->unitSettled = 0;
  } else {
    clearUnits(c);
  }
  c->netFlags &= ~0x0004u;
  return rc;
}

namespace {

// The pieces of one GetColData call.
struct Piece {
  StatementRecord* s;
  ConnectionRecord* c;
  ColumnRecord* r;
  unsigned char* out;
  SQLLEN room;  // bytes left in the caller's buffer
  int16_t target;
  int form;
};

// Source bytes that fit the room left (step units of the target's form).
SQLLEN sourceRoom(const Piece& p, SQLLEN bufferLength) {
  SQLLEN room;
  if (p.target == SQL_C_CHAR) {
    if (p.form == SQL_C_BINARY)
      room = (bufferLength - 1) / 2;
    else if (p.form == SQL_C_WCHAR)
      room = (bufferLength - 1) * 2;
    else
      room = bufferLength - 1;
  } else if (p.target == SQL_C_WCHAR) {
    if (p.form == SQL_C_BINARY) {
      room = (bufferLength - 1) / 2;
    } else if (p.form == SQL_C_WCHAR) {
      room = bufferLength - 2;
      if (room & 1) --room;
      if (p.c->appWcharForm == kWcharUtf8) room = bufferLength - 1;
    } else {
      room = p.c->appWcharForm == kWcharUtf8 ? bufferLength - 1 : (bufferLength - 2) / 2;
    }
  } else {
    room = bufferLength;
  }
  return room < 0 ? 0 : room;
}

// The translated length of the value's rest still in the stream, measured
// without reading it; -1 when the rest is not all in the packet at hand (a
// long value read in pieces) or does not translate.
SQLLEN restTranslatedLength(StatementRecord* s, const ColumnRecord* r, int16_t targetType) {
  ConnectionRecord* c = s->connection;
  const uint32_t left = static_cast<uint32_t>(s->colBytesLeft);
  if (left == 0) return 0;
  if (c->unitDelivered != c->unitSettled || left > static_cast<uint32_t>(c->inputAvailable - c->inputPosition))
    return -1;
  const unsigned char* rest = c->inputBuffer + 8 + c->inputPosition;
  // UTF-16 units in the packet need not be aligned: then measured in a copy.
  unsigned char* copy = nullptr;
  if (reinterpret_cast<uintptr_t>(rest) & 1) {
    copy = static_cast<unsigned char*>(SQLAllocateMemory(s, left));
    if (!copy) return -1;
    memcpy(copy, rest, left);
    rest = copy;
  }
  long length = static_cast<long>(left);
  // Only measured: what the real translation substitutes it reports then.
  const uint32_t seen = c->substitutionSeen;
  int xr = Xlat(c, nullptr, rest, nullptr, &length, 0, r->sqlType, targetType, 1, 0);
  c->substitutionSeen = seen;
  if (copy) SQLFreeMemory(s, copy);
  return xr < 0 ? -1 : static_cast<SQLLEN>(length);
}

bool singleBytePages(const ConnectionRecord* c) {
  return c->clientConverter && c->serverConverter && ucnv_getMaxCharSize(c->clientConverter) == 1 &&
         ucnv_getMaxCharSize(c->serverConverter) == 1;
}

}  // namespace

int16_t GetColData(StatementRecord* s, void* target, SQLLEN bufferLength, SQLLEN* lengthOut, SQLLEN* indicatorOut,
                   int16_t targetType, uint8_t tdsType, uint16_t column, uint16_t wait, int discardRest) {
  ConnectionRecord* c = s->connection;
  // A column other than the one in hand: the rest of that one goes.
  if (static_cast<int16_t>(column) != c->colNumber) {
    releaseCarry(s);
    s->colPadLeft = 0;
    if (s->colBytesLeft) {
      int16_t rc = getbytes(c, nullptr, static_cast<uint32_t>(s->colBytesLeft), nullptr, wait);
      if (rc != 0) return rc;
      s->colBytesLeft = 0;
    }
  }
  ColumnRecord* r = RowColumn(s, column);
  if (!r) {
    PostSQLNativeError(s, kMsgProtocolError, 0xD1);
    return -1;
  }
  const int32_t row = s->fetchRowIndex + 1;
  bool fresh = !s->colBytesLeft && !s->colPadLeft && !(s->stateBits & kStColumnUnread) && !s->xlatCarryLeft;
  uint32_t wire = 0;
  int32_t presented = 0;
  bool isNull = false;
  unsigned char* out = static_cast<unsigned char*>(target);
  if (fresh) {
    s->colBytesGiven = 0;
    int16_t rc = GetColDataLength(s, column, tdsType, wait, &presented);
    if (rc != 0) return rc;
    wire = bytesOnWire(c, tdsType);
    s->colBytesLeft = static_cast<int32_t>(wire);
    // Fixed-length text and binary that the server sent short are
    // completed to their declared length.
    if (wire && targetType != 0) {
      int32_t pad = 0;
      bool fixedForm = tdsType == 0x27 || tdsType == 0x25 || tdsType == 0xAF || tdsType == 0xAD;
      if (fixedForm && (r->sqlType == SQL_CHAR || r->sqlType == SQL_BINARY)) {
        pad = static_cast<int32_t>(r->columnSize) - static_cast<int32_t>(wire);
      } else if (c->padVarbinary == 1 &&
                 ((r->sqlType == SQL_VARBINARY && targetType == SQL_C_CHAR) || targetType == SQL_C_WCHAR ||
                  (targetType == SQL_C_BINARY && bufferLength > static_cast<SQLLEN>(wire))) &&
                 !(s->execFlags & 0x80)) {
        SQLLEN limit = bufferLength < static_cast<SQLLEN>(r->columnSize) ? bufferLength : r->columnSize;
        pad = static_cast<int32_t>(limit - static_cast<SQLLEN>(wire));
        if (pad > 254) pad = 0;
      }
      s->colPadLeft = pad > 0 ? pad : 0;
    }
    if (!s->colPadLeft) {
      if (tds70(c) && twoByteLength(tdsType))
        isNull = presented == 0xFFFF;
      else if (tds70(c) && fourByteLength(tdsType))
        isNull = presented == -1;
      else
        isNull = presented == 0;
    }
    // The value's bytes stay unread (colBytesLeft): the next column or the
    // next row skips them.
    if (!isNull && !WireLengthFits(tdsType, wire, r->dataLength)) {
      PostSQLErrorEx(s, kMsgProtocolError, row, column);
      return -1;
    }
  } else {
    wire = static_cast<uint32_t>(s->colBytesLeft);
    if (s->colBytesGiven > 0) {
      out += s->colBytesGiven;
      bufferLength -= s->colBytesGiven;
    }
  }
  // Skipping, or finishing an interrupted discard.
  if (targetType == 0 || (c->netFlags & 0x0004)) {
    bool resumed = c->netFlags & 0x0004;
    int16_t rc = getbytes(c, nullptr, static_cast<uint32_t>(s->colBytesLeft), nullptr, wait);
    if (rc != 0) return rc;
    s->colBytesLeft = 0;
    s->colPadLeft = 0;
    s->colBytesGiven = 0;
    clearUnits(c);
    if (resumed) {
      c->netFlags &= ~0x0004u;
      return 1;
    }
    return 0;
  }
  if (c->enableSqlWchar == 0 && targetType == SQL_C_BINARY && r->sqlType == SQL_WLONGVARCHAR) targetType = SQL_C_CHAR;
  if (targetType == SQL_C_DEFAULT) {
    if (r->sqlType == SQL_NUMERIC && r->columnSize == 19 && r->scale == 0)
      targetType = SQL_C_SBIGINT;
    else if (r->sqlType == 0)  // a bigint, whose SQL type the describing calls resolve
      targetType = r->cType;
    else if (c->ansiApp && (r->sqlType == SQL_WCHAR || r->sqlType == SQL_WVARCHAR || r->sqlType == SQL_WLONGVARCHAR))
      targetType = SQL_C_CHAR;
    else
      targetType = static_cast<int16_t>(DefaultCType(r->sqlType));
  }
  if (isNull) {
    if (!indicatorOut) {
      PostSQLErrorEx(s, kMsgIndicatorRequired, s->currentRow, column);
      clearUnits(c);
      return -1;
    }
    s->colBytesGiven = 0;
    *indicatorOut = SQL_NULL_DATA;
    clearUnits(c);
    return 0;
  }

  Piece p{s, c, r, out, bufferLength < 0 ? 0 : bufferLength, targetType, r->cType};
  const int form = p.form;
  const SQLLEN total = static_cast<SQLLEN>(wire) + s->colPadLeft;
  const bool charPair = characterForm(form) && characterForm(targetType);
  const bool direct = (form == SQL_C_CHAR && targetType == SQL_C_CHAR && c->clientCodePage == c->serverCharsetCodePage) ||
                      (targetType == SQL_C_BINARY && form != SQL_C_NUMERIC);
  const bool sized = targetType == SQL_C_CHAR || targetType == SQL_C_WCHAR || targetType == SQL_C_BINARY;
  const unsigned char padByte = characterForm(form) ? 0x20 : 0x00;
  uint16_t message = 0;
  SQLLEN converted = -1;  // what a conversion reported as the value's length
  SQLLEN given = 0;
  bool truncated = false;

  // Translated text that did not fit the last piece comes first.
  if (s->xlatCarryLeft && charPair) {
    long length = 0;
    int xr = XlatPiece(c, s, s->workBuffer, p.out, &length, static_cast<long>(p.room), r->sqlType, targetType, 1, 0);
    if (xr < 0) return -1;
    long n = s->xlatCarryLeft ? static_cast<long>(p.room) - 1 : length;
    if (n < 0) n = 0;
    given += n;
    p.out += n;
    p.room -= n;
  }

  for (;;) {
    uint32_t left = static_cast<uint32_t>(s->colBytesLeft);
    if (left == 0 && s->colPadLeft == 0) break;
    SQLLEN roomSource = sourceRoom(p, p.room);
    uint32_t take = left;
    if (sized && form != SQL_C_NUMERIC && (charPair || form == SQL_C_BINARY || direct))
      take = static_cast<SQLLEN>(left) < roomSource ? left : static_cast<uint32_t>(roomSource);
    if (!direct && take > kWorkBytes) take = kWorkBytes;
    if (take == 0 && roomSource == 0) break;
    unsigned char* into = direct ? p.out : s->workBuffer;
    uint32_t delivered = 0;
    int16_t rc = getbytes(c, into, take, &delivered, wait);
    if (rc == -1) return -1;
    if (rc == 2) {
      s->colPadLeft = 0;
      return 2;
    }
    // The two UTF-16 units of a character beyond the BMP translate as one:
    // a piece that would end between them takes the second along (the work
    // buffer has room for it), so that neither becomes a substitute alone.
    if (!direct && form == SQL_C_WCHAR && targetType == SQL_C_CHAR && take >= 2 && left > take) {
      const unsigned last = s->workBuffer[take - 2] | static_cast<unsigned>(s->workBuffer[take - 1]) << 8;
      const bool atHand = c->unitDelivered == c->unitSettled && c->inputAvailable - c->inputPosition >= 2;
      if (last >= 0xD800 && last <= 0xDBFF && (atHand || wait != kNoWait)) {
        if (getbytes(c, s->workBuffer + take, 2, nullptr, wait) != 0) return -1;
        take += 2;
      }
    }
    s->colBytesLeft -= static_cast<int32_t>(take);
    uint32_t n = take;
    // The pad that still fits behind the bytes.
    uint32_t pad = 0;
    if (s->colPadLeft && s->colBytesLeft == 0) {
      SQLLEN padRoom = sized ? roomSource - static_cast<SQLLEN>(n) : s->colPadLeft;
      const SQLLEN workLeft = n < kWorkBytes ? static_cast<SQLLEN>(kWorkBytes - n) : 0;
      if (!direct && padRoom > workLeft) padRoom = workLeft;
      if (padRoom > 0) {
        pad = s->colPadLeft < padRoom ? static_cast<uint32_t>(s->colPadLeft) : static_cast<uint32_t>(padRoom);
        memset(into + n, padByte, pad);
        s->colPadLeft -= static_cast<int32_t>(pad);
      }
    }
    uint32_t bytes = n + pad;
    SQLLEN written = 0;
    if (direct) {
      written = bytes;
      if (targetType == SQL_C_CHAR && p.room > 0) p.out[bytes] = 0;
    } else if (charPair) {
      long length = static_cast<long>(bytes);
      int xr = XlatPiece(c, s, s->workBuffer, p.out, &length, static_cast<long>(p.room), r->sqlType, targetType, 1, 0);
      if (xr < 0) {
        s->colBytesLeft = 0;
        s->colPadLeft = 0;
        return -1;
      }
      SQLLEN limit = targetType == SQL_C_WCHAR && c->appWcharForm != kWcharUtf8 ? ((p.room & ~1) - 2) : p.room - 1;
      written = length < limit ? length : limit;
      if (written < 0) written = 0;
    } else {
      // A value in the server's form becomes the application's.
      unsigned char numeric[19];
      const unsigned char* source = s->workBuffer;
      SQLLEN sourceBytes = bytes;
      int16_t sourceType = static_cast<int16_t>(form);
      if (form == SQL_C_NUMERIC) {
        memset(numeric, 0, sizeof numeric);
        numeric[0] = static_cast<unsigned char>(r->columnSize);
        numeric[1] = static_cast<unsigned char>(r->scale);
        // TDS 4.2 sends the sign the other way round and the magnitude
        // most significant byte first.
        if (c->tdsVersion == 0x42)
          Decimal42To70(s->workBuffer, bytes < 17 ? bytes : 17, numeric + 2);
        else
          memcpy(numeric + 2, s->workBuffer, bytes < 17 ? bytes : 17);
        source = numeric;
        sourceBytes = sizeof numeric;
      }
      SQLLEN used = 0;
      uint16_t id = ConvertFromServer(c, source, sourceType, sourceBytes, p.out, targetType, p.room, &used);
      if (id == 65535) return -1;
      if (s->colBytesLeft && !sized) {
        // A fixed-size value longer than the work buffer.
        discardRest = 1;
        if (!id) id = kMsgTruncated;
      }
      if (id) message = id;
      converted = used;
      written = used;
      if (targetType == SQL_C_CHAR && written > p.room - 1) written = p.room > 0 ? p.room - 1 : 0;
      if (targetType == SQL_C_WCHAR && written > p.room - 2) written = p.room > 1 ? (p.room - 2) & ~1 : 0;
      if (!sized) written = used;
      // Without a buffer only the length is reported.
      if (!p.out) written = 0;
      if (!sized || message) {
        given += written;
        break;
      }
    }
    given += written;
    p.out += written;
    p.room -= written;
    s->colBytesGiven += static_cast<int32_t>(written);
    if (p.room <= (targetType == SQL_C_CHAR ? 1 : targetType == SQL_C_WCHAR ? 2 : 0)) break;
    if (n == 0 && pad == 0) break;
  }
  bool more = s->colBytesLeft || s->colPadLeft || s->xlatCarryLeft;
  if (more && sized && !message) {
    message = kMsgTruncated;
    truncated = true;
  }
  if (message == kMsgTruncated) truncated = true;
  // The whole translated length of a cut text, while its rest is still
  // at hand: what this call gave, the translated text held back, and the
  // rest in the stream translated; the pad is blanks.
  SQLLEN wholeText = SQL_NO_TOTAL;
  if (truncated && targetType == SQL_C_CHAR && charPair && !direct) {
    if (form == SQL_C_CHAR && singleBytePages(c)) {
      wholeText = total;
    } else {
      SQLLEN rest = restTranslatedLength(s, r, targetType);
      if (rest >= 0) wholeText = given + static_cast<SQLLEN>(s->xlatCarryLeft) + rest + s->colPadLeft;
    }
  }
  // A terminator where nothing was written.
  if (given == 0 && !message && targetType == SQL_C_CHAR && p.room > 0) p.out[0] = 0;
  if (given == 0 && targetType == SQL_C_WCHAR && p.room > 1) p.out[0] = p.out[1] = 0;
  if (discardRest && (s->colBytesLeft || s->colPadLeft)) {
    int16_t rc = getbytes(c, nullptr, static_cast<uint32_t>(s->colBytesLeft), nullptr, wait);
    if (rc != 0) c->netFlags |= 0x0004;
    else s->colBytesLeft = 0;
    s->colPadLeft = 0;
    releaseCarry(s);
  }
  int16_t result = 0;
  if (message) {
    PostSQLErrorEx(s, message, row, column);
    result = message == kMsgTruncated || message == 20413 || message == 20461 ? 1 : -1;
  }
  if (!s->colBytesLeft && !s->colPadLeft) clearUnits(c);
  if (result != -1) {
    if (indicatorOut) *indicatorOut = 0;
    if (lengthOut) {
      SQLLEN reported = given;
      if (form == SQL_C_BINARY && (targetType == SQL_C_CHAR || targetType == SQL_C_WCHAR)) {
        // Two hexadecimal digits a byte.
        reported = truncated ? (targetType == SQL_C_CHAR ? 2 : 4) * total : given;
      } else if (converted >= 0) {
        reported = converted;
      } else if (targetType == SQL_C_CHAR && form == SQL_C_CHAR && !direct) {
        // Translated text need not keep its length.
        reported = !truncated ? given : wholeText;
      } else if (targetType == SQL_C_CHAR && form == SQL_C_CHAR) {
        reported = !variableCharacter(r->sqlType) || truncated ? total : given;
      } else if (targetType == SQL_C_CHAR && form == SQL_C_WCHAR) {
        reported = truncated ? wholeText : given;
      } else if (targetType == SQL_C_WCHAR && form == SQL_C_WCHAR) {
        bool utf8 = c->appWcharForm == kWcharUtf8;
        if (variableCharacter(r->sqlType))
          reported = truncated ? (utf8 ? total / 2 : total) : given;
        else
          reported = utf8 ? (truncated ? SQL_NO_TOTAL : given) : total;
      } else if (targetType == SQL_C_WCHAR && form == SQL_C_CHAR) {
        if (truncated && (c->appWcharForm == kWcharUtf8 || c->singleByteCodePages != 1))
          reported = SQL_NO_TOTAL;
        else if (truncated)
          reported = 2 * total;
        else
          reported = variableCharacter(r->sqlType) ? given : 2 * total;
      } else if (targetType == SQL_C_BINARY && truncated) {
        // What remains of the value, as for every truncated value.
        reported = total;
      }
      *lengthOut = reported;
    }
  }
  if (result != 2) s->colBytesGiven = 0;
  if (result == -1 && c->substitutionSeen && c->reportConversionErrors == 2) result = 1;
  return result;
}

short SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target, SQLLEN bufferLength,
                 SQLLEN* strLenOrInd) {
  StatementRecord* s = static_cast<StatementRecord*>(handle);
  if (!s || s->head.kind != kStatement) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ConnectionRecord* c = s->connection;
  auto refuse = [&](uint16_t id) {
    PostSQLErrorEx(s, id, s->currentRow, column);
    return static_cast<short>(SQL_ERROR);
  };
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != 39) return refuse(kMsgSequenceError);
  if (!(s->stateBits & 0x800) && s->resultKind != 1) return refuse(kMsgSequenceError);
  unsigned visible = s->currentComputeId ? RowColumnCount(s) : s->visibleColumns;
  // Bookmarks come with server cursors; the ARD's own types with bound columns.
  if (column == 0 || column > visible) return refuse(kMsgBadDescriptorIndex);
  int16_t type = targetType;
  // The precisions a numeric or interval target is converted with: the
  // ARD record's when the application asks for its type, else the defaults.
  SQLLEN precision = 38, leading = 2;
  int16_t scale = 0, seconds = 6;
  if (targetType == SQL_ARD_TYPE) {
    const ADRecord* a = s->ard ? ADRecordAt(s->ard, column) : nullptr;
    if (!a) return refuse(kMsgBadDescriptorIndex);
    type = a->type;
    precision = leading = a->length;
    scale = seconds = a->scale;
  }
  if (type == SQL_C_NUMERIC && target && bufferLength >= 2) {
    static_cast<unsigned char*>(target)[0] = static_cast<unsigned char>(precision);
    static_cast<unsigned char*>(target)[1] = static_cast<unsigned char>(scale);
  }
  // The conversions know date-times and intervals by their internal codes.
  if (type >= SQL_C_TYPE_DATE && type <= SQL_C_TYPE_TIMESTAMP) type = static_cast<int16_t>(type - 82);
  if (type >= 101 && type <= 113) type = static_cast<int16_t>(type - 88);
  ColumnRecord* r = RowColumn(s, column);
  if (r) {
    if (uint16_t id = ValidColumnConversion(r->serverType, type)) return refuse(id);
  }
  SQLULEN rowset = s->options[StatementOptionSlot(SQL_ATTR_ROW_ARRAY_SIZE)];
  if (rowset > 1 && s->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] == SQL_CURSOR_FORWARD_ONLY &&
      !((c->connFlags & kConnOdbc2) && !(s->stateBits & 0x8000)))
    return refuse(kMsgCursorPosition);
  unsigned count = RowColumnCount(s);
  // Held for the rest of the call while the connection reads this
  // statement's re-read row.
  struct StateLock {
    CRITICAL_SECTION* held = nullptr;
    ~StateLock() {
      if (held) CriticalSectionLeave(held);
    }
  } stateLock;
  if ((s->stateBits & kStCursorIsOpen) && !(s->stateBits & kStRanWithoutCursor)) {
    // A server cursor's fetch reads its rows whole: the value comes from a
    // re-read of the current row, which stays in the stream while its
    // columns are read.
    if (s->ard && column <= RecordCount(s->ard) && ADRecordAt(s->ard, column)->dataPointer)
      return refuse(kMsgBadDescriptorIndex);
    bool reread = true;
    if (!IsConnectionNotBusyWithMe(s) && (s->stateBits & kStRowReread) && (s->stateBits & kStRowPositioned)) {
      if (s->stateBits & kStColumnDone) {
        CriticalSectionEnter(&c->stateLock);
        stateLock.held = &c->stateLock;
      }
      if ((s->stateBits & kStColumnDone) && !(s->stateBits & kStColumnUnread) &&
          s->nextColumn == (column + 1u) % (count + 1u))
        return SQL_NO_DATA;
      if (s->nextColumn == 0 || column < s->nextColumn) return refuse(kMsgBadDescriptorIndex);
      ColumnRecord* r = RowColumn(s, column);
      reread = r && (r->formatFlags & kColTextPointer);
    }
    if (reread && RereadRowForGetData(s, column) != 0) return SQL_ERROR;
  }
  if (!(s->stateBits & kStRowPositioned)) return refuse(kMsgBusyWithOwnResults);
  bool done = (s->stateBits & kStColumnDone) && !(s->stateBits & kStColumnUnread);
  if (done && ((s->nextColumn && column + 1u == s->nextColumn) || (!s->nextColumn && column == visible)))
    return SQL_NO_DATA;
  if (s->nextColumn == 0 || column < s->nextColumn) return refuse(kMsgBadDescriptorIndex);
  s->stateBits &= ~kStColumnDone;
  if (!target) bufferLength = 0;
  const bool async = IsAsyncOn(s);
  const uint16_t wait = async ? kNoWait : RowReadWait(s);
  auto waited = [&] { return async ? static_cast<short>(SQL_STILL_EXECUTING) : (RowReadTimedOut(s), static_cast<short>(SQL_ERROR)); };

  int16_t result = 0;
  if (column > s->nextColumn) {
    int16_t rc = FlushColData(s, column, wait);
    if (rc == 2) return waited();
    if (rc != 0) return SQL_ERROR;
  }
  if (c->netFlags & kNetInRow) {
    // An interval is converted into a record that carries its precisions,
    // and only the structure reaches the caller.
    IntervalRecord interval;
    const bool staged = type >= 13 && type <= 25 && target && bufferLength >= static_cast<SQLLEN>(sizeof interval.value);
    if (staged) {
      memset(&interval, 0, sizeof interval);
      interval.leadingPrecision = static_cast<int16_t>(leading);
      interval.fractionPrecision = seconds;
    }
    int16_t rc = GetColData(s, staged ? &interval : target, staged ? static_cast<SQLLEN>(sizeof interval) : bufferLength,
                            strLenOrInd, strLenOrInd, type, r ? r->serverType : 0, column, wait, 0);
    if (staged && (rc == 0 || rc == 1) && !(strLenOrInd && *strLenOrInd == SQL_NULL_DATA))
      memcpy(target, &interval.value, sizeof interval.value);
    if (rc == 2) return waited();
    // A value taken whole from the stream (a NULL without an indicator, a
    // failed conversion) still moves retrieval on.
    if (rc == -1 && (s->colBytesLeft || s->colPadLeft || s->xlatCarryLeft)) return SQL_ERROR;
    result = static_cast<int16_t>(combine(result, rc));
    bool textTarget = type == SQL_C_CHAR || type == SQL_C_WCHAR ||
                      (type == SQL_C_DEFAULT && r && characterForm(r->cType));
    if (textTarget && !(strLenOrInd && *strLenOrInd == SQL_NULL_DATA)) {
      if (bufferLength < (type == SQL_C_WCHAR ? 2 : 1))
        s->stateBits |= kStColumnUnread;
      else
        s->stateBits &= ~kStColumnUnread;
    }
    clearUnits(c);
  }
  auto answer = [&] {
    return result == -1 ? static_cast<short>(SQL_ERROR) : result == 1 ? static_cast<short>(SQL_SUCCESS_WITH_INFO)
                                                                      : static_cast<short>(SQL_SUCCESS);
  };
  if (s->colBytesLeft || s->colPadLeft || s->xlatCarryLeft || (s->stateBits & kStColumnUnread)) return answer();
  if (column < count) {
    s->nextColumn = static_cast<uint16_t>((column + 1) % (count + 1));
    s->stateBits |= kStColumnDone;
    return answer();
  }
  // The row's last column: on past the row.
  int16_t rc = FinishRowColumns(s, wait);
  if (rc == -1) result = -1;
  if (rc == 2) return waited();
  return answer();
}

uint16_t RowReadWait(const StatementRecord* s) {
  SQLULEN seconds = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)];
  if (!seconds) seconds = ConnectionTimeoutSeconds(s->connection);
  return static_cast<uint16_t>(seconds < kNoWait ? seconds : kNoWait - 1);
}

int16_t RowReadTimedOut(StatementRecord* s) {
  // Without a query time-out the wait was the connection's.
  const bool connectionWait = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)] == 0;
  PostSQLError(s, connectionWait ? uint16_t{kMsgConnectionTimeoutExpired} : TimeoutMessage(s));
  MarkConnectionLost(s->connection);
  return -1;
}

int16_t FinishRowColumns(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  int16_t rc = ProcessTDSStream(s, kStreamRows | kStreamHoldMessages, wait);
  if (rc == 2) return 2;
  // A response that ended gave the connection back: what it holds now is
  // another statement's.
  if (c->busyOwner.load(std::memory_order_relaxed) != s || (c->netFlags & kNetNewRowKind) ||
      (c->tokenByte != 0xD1 && c->tokenByte != 0xD3) || !(c->netFlags & kNetInRow)) {
    s->rowsEnded = 1;
    CleanUphStmt(s, 0);
    s->stateBits &= ~kStRowReread;
  }
  s->nextColumn = 0;
  s->stateBits |= kStColumnDone;
  return rc == -1 ? -1 : 0;
}

}  // namespace tdsw
