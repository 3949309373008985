// Parameter binding of a DB2 statement: each bound value becomes a DRDA
// descriptor of the request that carries it, converted whole or gathered in
// pieces in a temporary file; output values go back after execution.
#include <cstring>
#include <new>
#include <vector>

#include "basecvtc.h"
#include "basecvtnum.h"
#include "db2statement.h"
#include "drdadescriptor.h"
#include "drdanumeric.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zuchar.h"
#include "zuconvcache.h"
#include "zumemory.h"
#include "zutmpfile.h"
#include "zutmpstream.h"

namespace {
// Piece kinds of a value.
enum : int32_t { kWhole = 0, kFirstPiece = 1, kLastPiece = 3, kDiscardPieces = 4 };
// Longest value, in bytes, that bindParam still sends under a long type; above it the value goes
// under a LOB type.
const uint32_t kSmallLimit = 32700;
const uint16_t kServerLevelLuw7 = 135;
// Code page number used as the target for pieces of a graphic value, which are therefore stored
// big-endian.
const int32_t kUtf16BE = 1013;

// Recognises the special values that a double conversion may refuse, in any letter case and with
// one optional sign: "-inf" becomes "-INF", then "INF", and matches. The length limit keeps long
// text from being copied, and the null and length test lets convertWhole call this with any value.
bool isSpecialDecFloat(const void* value, SQLLEN length) {
  if (!value || length <= 0 || length > 16) return false;
  std::string t(static_cast<const char*>(value), static_cast<size_t>(length));
  // Only a to z are folded, by arithmetic, so the result does not depend on the process locale.
  for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.erase(0, 1);
  return t == "INF" || t == "INFINITY" || t == "NAN" || t == "SNAN";
}

// A character LOB goes out in EXTDTA as it stands: the server reads it in
// the CCSID its type class was given at logon, single-byte or mixed. 0 for
// any other type.
uint16_t lobWireCcsid(const DrdaDescriptor* d, const DrdaCommunication& c) {
  // The low bit is masked off so that a type and its odd-numbered partner, such as 0xCA and 0xCB,
  // are treated alike.
  switch (d->drdaType & 0xFE) {
    case 0xCA: return static_cast<uint16_t>(c.clientSbcsCcsid);
    case 0xCE: return static_cast<uint16_t>(c.clientMbcsCcsid);
    default: return 0;
  }
}

// The most bytes a text value of length bytes (as bound) takes on the wire:
// UTF-16 stays as long as it is; in UTF-8 an ASCII character takes one byte,
// any other at most three, and a value in pieces is judged by its length.
uint64_t varyingWireBytes(int16_t cType, const void* value, SQLLEN length, int16_t textCcsid, bool graphic,
                          bool utf8App) {
  // Null and other negative length codes count as no bytes, so they cannot turn into huge unsigned
  // numbers.
  if (length <= 0) return 0;
  const uint64_t n = static_cast<uint64_t>(length);
  // Callers ask only whether the 2-byte length is passed: a bound that
  // cannot pass it needs no scan.
  const bool utf8Wire = cType == SQL_C_CHAR && textCcsid == 1208 && !utf8App;
  // The cheap upper bound: 40000 bytes of UTF-16 are 20000 units and at most 60000 bytes of UTF-8,
  // which fits, so no scan follows. With 50000 bytes the bound is 75000 and the text has to be
  // counted.
  const uint64_t most = cType == SQL_C_WCHAR ? (graphic ? n : n / 2 * 3) : utf8Wire ? n * 3 : n;
  if (most <= 0xFFFF) return most;
  if (cType == SQL_C_WCHAR) {
    if (graphic) return n;
    // Pieces are not available as one buffer, so the worst case stands in for the count.
    if (!value) return n / 2 * 3;
    const auto* u = static_cast<const unsigned char*>(value);
    uint64_t bytes = 0;
    for (uint64_t i = 0; i + 1 < n; i += 2) {
      const unsigned unit = u[i] | (u[i + 1] << 8);
      // Each half of a surrogate pair counts two, so a pair adds up to the four bytes it takes in
      // UTF-8. For 50000 bytes of pure ASCII text the sum is 25000, well under the limit.
      bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit < 0xE000) ? 2 : 3;
    }
    return bytes;
  }
  if (cType != SQL_C_CHAR || textCcsid != 1208 || utf8App) return n;
  if (!value) return n * 3;
  const auto* b = static_cast<const unsigned char*>(value);
  uint64_t high = 0;
  for (uint64_t i = 0; i < n; i++) high += b[i] >= 0x80;
  // A high byte is counted once in n and twice more here, three in all: 30000 bytes with 3000 high
  // ones give 36000.
  return n + 2 * high;
}

// An unpaired surrogate in UTF-16 bytes (this machine's order); a buffer off
// a unit boundary is read from a copy.
bool hasLoneSurrogate(const void* value, SQLLEN length) {
  // Whole units only; an odd last byte is left out of the test.
  const size_t units = static_cast<size_t>(length / 2);
  if (reinterpret_cast<uintptr_t>(value) % alignof(unsigned short) == 0)
    return zuHasLoneSurrogate(static_cast<const unsigned short*>(value), units);
  std::vector<unsigned short> copy(units);
  if (units) memcpy(copy.data(), value, units * sizeof(unsigned short));
  return zuHasLoneSurrogate(copy.data(), units);
}

// Returns the descriptor to the state without gathered pieces. It also runs before the first piece
// and before a whole conversion, so nothing of an earlier value is left to be sent.
void discardPieces(DrdaDescriptor* d) {
  // The converter was built over tmpFile, so it goes before the file does.
  delete d->converter;
  d->converter = nullptr;
  // A file that the descriptor does not own is only forgotten, not deleted.
  if (d->ownsTmpFile) delete d->tmpFile;
  d->tmpFile = nullptr;
  d->tmpLength = 0;
  d->inTmpFile = 0;
}
}  // namespace

// Binds one value, or one piece of it. The steps depend on their order: run the previous row, find
// the request and descriptor, settle the wire type, then convert or gather the value. Returns 0 on
// success and 1 on failure; exceptions from allocation are turned into a posted memory error.
int DB2Statement::bindParam(uint16_t number, const void* value, SQLLEN length, ParamBindChunkType chunk) {
  try {
    DrdaCommunication& c = *communication;
    const int32_t piece = static_cast<int32_t>(chunk);
    // Parameter 1 of a later row means that the previous row is complete, so that row is executed
    // before its values are overwritten. Binding row 2 thus runs row 1; reexecuting suppresses
    // this.
    if (number == 1 && paramRow > 0 && paramArrayKind != 0 && !executeRequest.reexecuting &&
        executeParamRow(paramRow - 1))
      return 1;
    DrdaStatementRequest* r = isQuery ? static_cast<DrdaStatementRequest*>(&queryRequest) : &executeRequest;
    uint16_t index = number;
    if (batchMode) {
      // In a batch, parameters are numbered through all statements but each request counts its own
      // from 1. If a statement starts at parameter 4, number 5 becomes index 2.
      BatchStmt* e = batchOfParam(number);
      if (!e || !e->request) {
        addOdbcError(DB2_ERR_BAD_DESCRIPTOR_INDEX);
        return 1;
      }
      currentBatch = e;
      r = e->request;
      index = static_cast<uint16_t>(number - e->firstParam + 1);
    }
    BaseIPDRecord* p = getParam(number);
    if (!p) {
      addOdbcError(DB2_ERR_BAD_DESCRIPTOR_INDEX);
      return 1;
    }
    // Descriptors are reused from one execution to the next; only an index past the end of the
    // list gets a new one.
    DrdaDescriptor* d = index <= r->paramDescriptors.getCount()
                            ? static_cast<DrdaDescriptor*>(r->paramDescriptors.at(index - 1u))
                            : nullptr;
    const bool fresh = d == nullptr;
    if (fresh) {
      d = new DrdaDescriptor(r);
      if (!d) {
        ramAddMemoryError();
        return 1;
      }
      d->ccsid = 0;
    }
    // The descriptor belongs to the request from here on, whatever follows.
    if (fresh && r->paramDescriptors.add(d)) {
      delete d;
      ramAddMemoryError();
      return 1;
    }
    int16_t sqlType = p->type;
    const int16_t cType = p->getCType();
    const bool wideCall = appUnicodeType == 2;
    // For character and binary types the size is the length; for the rest it is the precision.
    const SQLLEN columnSize = (baseIsCharacterType(sqlType) || baseIsBinaryType(sqlType)) ? p->length : p->precision;
    const bool output = p->boundParamType == SQL_PARAM_OUTPUT;
    const bool isNullValue = length == SQL_NULL_DATA;
    const int16_t textCcsid = c.connectionTextCcsid;
    // The type is settled for a new descriptor, or again where the last pass found that it has to
    // be worked out for each value. Otherwise the descriptor keeps its type and only the value
    // changes.
    if (fresh || d->needsRefresh) {
      d->paramMode = static_cast<uint16_t>(p->boundParamType);
      d->scale = static_cast<uint8_t>(p->scale);
      // length has 16 bits and is cut off at 65535, while dataLength keeps the full size. At this
      // stage dataLength serves as the buffer size for convertWhole, which later replaces it with
      // the size written.
      d->length = static_cast<uint16_t>(columnSize > 0xFFFF ? 0xFFFF : columnSize < 0 ? 0 : columnSize);
      d->precision = static_cast<uint8_t>(p->precision);
      d->dataLength = static_cast<uint32_t>(columnSize < 0 ? 0 : columnSize);
      // A parameter with a recorded cast takes its type from the cast instead of from the
      // application: 448 makes it VARCHAR with the cast's length, anything else INTEGER.
      if (castParamCount && number >= 1 && number <= castParams.size() && castParams[number - 1u].db2Type) {
        const CastParam& cast = castParams[number - 1u];
        if (cast.db2Type == 448) {
          sqlType = SQL_VARCHAR;
          d->length = static_cast<uint16_t>(cast.length);
        } else {
          sqlType = SQL_INTEGER;
          // The record is changed as well, so that later reads of p->type, as in rebindParam, see
          // the integer type.
          p->type = SQL_INTEGER;
        }
      }
      // A value in pieces is judged by the length the application announced
      // for it (the long-data default when it announced none), so that its
      // pieces, the last empty call too, get one type.
      const bool inPieces = piece != kWhole && piece != kDiscardPieces;
      const SQLLEN announced = p->driverValue2;
      // With 100000 bytes announced and a first piece of 8000, judged is 100000 and the value is
      // not small, so every piece picks the LOB type although each alone would fit.
      const SQLLEN judged = inPieces && announced > length ? announced : length;
      const bool small = judged <= static_cast<SQLLEN>(kSmallLimit);
      // 0x3F and 0x41 go with a text CCSID of 1208, UTF-8; other CCSIDs use 0x33 and 0x35.
      const uint8_t varMixed = textCcsid == 1208 ? 0x3F : 0x33;
      const uint8_t longMixed = textCcsid == 1208 ? 0x41 : 0x35;
      bool refresh = false;
      // A server that names no double-byte CCSID has no graphic types.
      const bool graphicServer =
          c.serverDbcsCcsid || c.serverClass == DRDA_CLASS_ZOS || c.serverClass == DRDA_CLASS_ISERIES;
      // A varying value whose wire form can pass its 2-byte length goes as
      // long data, the LOB the server takes; without one it is refused here,
      // before anything is written.
      const bool narrowText = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
      const bool wideText = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
      // Output and null parameters carry no value to measure, so they keep their varying type.
      if ((narrowText || wideText) && !output && !isNullValue &&
          varyingWireBytes(cType, inPieces ? nullptr : value, judged, textCcsid, wideText && graphicServer,
                           connection->appCodePage == 106) > 0xFFFF) {
        if (!c.lobCapable) {
          *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_PARAM_TOO_LONG) << static_cast<uint32_t>(number)
                                                                 << static_cast<uint32_t>(judged);
          return 1;
        }
        // Only the local sqlType changes; the record keeps the type the application bound. The
        // switch below then picks the long or LOB form.
        sqlType = narrowText ? SQL_LONGVARCHAR : SQL_WLONGVARCHAR;
      }
      switch (sqlType) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
          d->drdaType = 0x0F;
          // Packed decimal holds two digits a byte plus a sign half-byte: 15 digits take 8 bytes,
          // 31 take 16.
          d->length = static_cast<uint16_t>(d->precision / 2 + 1);
          // This is buffer room for the converted form, not the wire length above.
          d->dataLength = 88;
          break;
        case SQL_INTEGER:
          d->drdaType = 0x03;
          d->precision = 10;
          d->length = d->dataLength = 4;
          break;
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIT:
          // DB2 gets all three as a two-byte SMALLINT, the smallest integer type used here.
          d->drdaType = 0x05;
          d->precision = 5;
          d->length = d->dataLength = 2;
          break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
          d->drdaType = 0x0B;
          // Precision is counted in bits or in decimal digits, as the connection asks; the wire
          // form is the same.
          d->precision = connection->reportBinaryPrecision ? 53 : 15;
          d->length = d->dataLength = 8;
          break;
        case SQL_REAL:
          d->drdaType = 0x0D;
          d->precision = connection->reportBinaryPrecision ? 24 : 7;
          d->length = d->dataLength = 4;
          break;
        case SQL_TYPE_DATE:
          d->drdaType = 0x21;
          // The 10 is the length of a date as text, such as 2024-01-31, while dataLength is room
          // for the converted value. Time and timestamp make the same distinction with 8 and 26
          // characters.
          d->precision = d->length = 10;
          d->dataLength = 6;
          refresh = true;
          break;
        case SQL_TYPE_TIME:
          d->drdaType = 0x23;
          d->precision = d->length = 8;
          d->dataLength = 6;
          refresh = true;
          break;
        case SQL_TYPE_TIMESTAMP:
          d->drdaType = 0x25;
          d->precision = d->length = 26;
          d->dataLength = 16;
          refresh = true;
          break;
        case SQL_BIGINT:
          // Without BIGINT on the server the value goes as type 0x0B, the eight-byte double used
          // for SQL_DOUBLE, and the reported precision drops to 15.
          d->drdaType = c.bigintCapable ? 0x17 : 0x0B;
          d->precision = c.bigintCapable ? 19 : 15;
          d->length = d->dataLength = 8;
          break;
        case SQL_WCHAR:
        case SQL_WVARCHAR:
          if (!graphicServer) {
            // No graphic type to send it as: UTF-8 mixed text, three bytes
            // at most for each UTF-16 unit.
            d->drdaType = 0x3F;
            d->ccsid = 1208;
            // A column of 100 gives length 300 and dataLength 302, the two extra bytes being added
            // to the buffer size only.
            const SQLLEN bytes = columnSize > 0 ? columnSize * 3 : 0;
            d->length = static_cast<uint16_t>(bytes > 0xFFFF ? 0xFFFF : bytes);
            d->dataLength = static_cast<uint32_t>(bytes + 2);
            refresh = true;
            break;
          }
          d->drdaType = sqlType == SQL_WCHAR ? 0x37 : 0x39;
          if (columnSize > 0) d->length = static_cast<uint16_t>(columnSize > 0xFFFF ? 0xFFFF : columnSize);
          d->ccsid = 1200;
          // Here the size counts characters, so the buffer needs two bytes for each and two more:
          // 20 characters give 42. In a wide call the bound length of a WVARCHAR is already in
          // bytes and is used directly.
          if (!wideCall)
            d->dataLength = d->dataLength * 2 + 2;
          else if (sqlType == SQL_WVARCHAR && cType == SQL_C_WCHAR && !isNullValue && length > 0)
            d->dataLength = static_cast<uint32_t>(length);
          refresh = true;
          break;
        case SQL_WLONGVARCHAR: {
          d->ccsid = 1200;
          const bool luw7 = c.serverLevel == kServerLevelLuw7;
          const bool luw = c.serverClass != DRDA_CLASS_ZOS && c.serverClass != DRDA_CLASS_ISERIES;
          const bool emptyText = length == 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR);
          // An empty or null value goes as long mixed text where the server
          // takes no empty graphic value.
          if ((isNullValue && !luw7) || (!isNullValue && emptyText && !luw7 && !(luw && c.sqlamLevel > 6))) {
            d->drdaType = 0x41;
            d->ccsid = static_cast<uint16_t>(textCcsid);
            d->length = 16350;
          } else if (small) {
            d->drdaType = 0x3B;
            // In a wide call the length was given in bytes, and the graphic type counts two-byte
            // characters, so it is halved for pieces.
            if (piece != kWhole && wideCall) d->length = static_cast<uint16_t>(d->length / 2);
          } else {
            d->drdaType = 0xCD;
          }
          // An output parameter has no value to size the buffer by, so it takes a fixed length:
          // 16350 characters of two bytes are the 32700 of kSmallLimit.
          if (output) d->length = 16350;
          if (!wideCall) d->dataLength = d->dataLength * 2 + 2;
          refresh = piece == kWhole || piece == kFirstPiece;
          break;
        }
        case SQL_BINARY:
          // The option bit makes fixed binary go under the same type as SQL_VARBINARY.
          d->drdaType = (connection->workarounds2 & 131072u) ? 0x29 : 0x27;
          refresh = true;
          break;
        case SQL_VARBINARY:
          d->drdaType = 0x29;
          refresh = true;
          break;
        case SQL_LONGVARBINARY:
          // An output parameter takes the long type whatever its declared size, with the largest
          // length that type is given here.
          d->drdaType = small || output ? 0x2B : 0xC9;
          if (output) d->length = static_cast<uint16_t>(kSmallLimit);
          break;
        case SQL_LONGVARCHAR:
          d->ccsid = static_cast<uint16_t>(textCcsid);
          // A null has no length to judge, so it takes the long type and the long type's limit.
          if (small || isNullValue) {
            d->drdaType = longMixed;
            // Pieces are measured once they are all in, against the type's
            // own limit.
            if (isNullValue || inPieces) d->length = static_cast<uint16_t>(kSmallLimit);
          } else {
            d->drdaType = 0xCB;
          }
          if (output) {
            d->length = static_cast<uint16_t>(kSmallLimit);
            // On z/OS an output column above 32700 is declared as a LOB after all, so that the
            // value is not held to the long type's limit.
            if (c.serverClass == DRDA_CLASS_ZOS && columnSize > static_cast<SQLLEN>(kSmallLimit)) d->drdaType = 0xCB;
          }
          refresh = true;
          break;
        default:
          // SQL_CHAR and SQL_VARCHAR both arrive here, as does any type without a case of its own,
          // and all are sent as varying mixed text.
          d->drdaType = varMixed;
          d->ccsid = static_cast<uint16_t>(textCcsid);
          refresh = true;
          break;
      }
      // Types that leave refresh false keep their wire type for the following binds; the others
      // are settled afresh from the record and the value at the next bind.
      d->needsRefresh = refresh ? 1 : 0;
      d->db2Type = DB2TypeFromDrdaType(d->drdaType);
    } else if (paramRow == 0 && !isNullValue && length > 0 && columnSize > d->length) {
      const bool wide = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR;
      // The size is turned into the unit of the wire type: halved for wide calls, tripled where
      // UTF-16 goes as UTF-8, and then cut to the 16-bit field.
      SQLLEN grown = wide && wideCall ? columnSize / 2 : columnSize;
      if (wide && d->drdaType == 0x3F) grown = columnSize * 3;
      if (grown > 0xFFFF) grown = 0xFFFF;
      if (wide || baseIsCharacterType(sqlType) || baseIsBinaryType(sqlType)) d->length = static_cast<uint16_t>(grown);
    }
    if (d->drdaType == 0x3F && c.serverDbcsCcsid && c.parameterBinding) {
      // The value is converted under the graphic type while overrideType keeps 0x3F. This comes
      // after the block above because that block sets drdaType back whenever it runs.
      d->drdaType = 0x39;
      d->overrideType = 0x3F;
    }
    // An output-only parameter is sent as null: its descriptor gives the type, and no value is
    // read from the application. An input/output parameter does go on to conversion.
    d->isNull = isNullValue || output ? 1 : 0;
    if (d->isNull) return 0;

    if (piece == kWhole) return convertWhole(d, p, number, sqlType, columnSize, value, length);
    if (piece == kDiscardPieces) {
      discardPieces(d);
      return 0;
    }
    if (piece == kFirstPiece) {
      // Pieces left by an earlier, unfinished value are dropped first, so the new file starts at
      // offset zero.
      discardPieces(d);
      d->inTmpFile = 1;
      d->tmpFile = new ZuTmpFile(32768, 1);
      d->ownsTmpFile = 1;
      if (!d->tmpFile) {
        ramAddMemoryError();
        return 1;
      }
    }
    // Later pieces need the file that the first piece created, and a length code such as null
    // cannot be a piece.
    if (!d->tmpFile || length < 0) return 1;
    const int internal = d->getBaseInternalType();
    const bool character = internal == INTERNAL_CHAR || internal == INTERNAL_UTF8 || internal == INTERNAL_UTF16 ||
                           internal == INTERNAL_UNICODE;
    if (!character && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)) {
      // Bytes given as hexadecimal text are gathered as they come and
      // converted whole once the last piece is in.
      if (length && d->tmpFile->writeHuge(d->tmpLength, value, static_cast<ZUSIZE_T>(length))) return 1;
      d->tmpLength += static_cast<uint32_t>(length);
      if (piece != kLastPiece) return 0;
      // The extra byte keeps the buffer non-empty for a value of no pieces and leaves a zero after
      // the text.
      std::vector<unsigned char> text(d->tmpLength + 1u);
      if (d->tmpLength && d->tmpFile->readHuge(0, text.data(), d->tmpLength)) return 1;
      // The text has to be in memory by now, because convertWhole starts by discarding the
      // temporary file.
      return convertWhole(d, p, number, sqlType, columnSize, text.data(), static_cast<SQLLEN>(d->tmpLength));
    }
    int32_t target = 0, source = 0;
    if (character) {
      // Both CCSIDs are UTF-16 on the wire and share one target; other text is converted to the
      // code page of the CCSID it will be labelled with.
      if (d->ccsid == 1200 || d->ccsid == 13488) {
        target = kUtf16BE;
      } else {
        // A character LOB goes out as the pieces left it: in the CCSID the
        // server reads its type class in, as for a whole value.
        const uint16_t wire = lobWireCcsid(d, c);
        d->ccsid = wire ? wire : static_cast<uint16_t>(textCcsid);
        target = drdaHostCodePage(d->ccsid);
      }
      source = connection->appCodePage;
      // Wide values are in the form the connection's wide text takes
      // (UTF-16 unless the application asked for another).
      if (cType == SQL_C_WCHAR) source = connection->appStringCodePage;
    }
    // When the code pages are the same the bytes are written unchanged, and no converter is made.
    if (character && source != target) {
      // One converter over all the pieces: a character that a piece
      // boundary splits is completed by the next piece.
      if (!d->converter) {
        d->converter = new ZuTmpFileConverter(source, target, d->tmpFile);
        if (!d->converter) {
          ramAddMemoryError();
          return 1;
        }
      }
      ZUSSIZE_T total = 0;
      if (length && d->converter->convert(static_cast<const unsigned char*>(value), static_cast<ZUSIZE_T>(length),
                                          &total))
        return 1;
      // total covers all the pieces converted so far, so it replaces tmpLength instead of being
      // added. An empty last piece must leave it alone, or the length would fall to zero.
      if (length) d->tmpLength = static_cast<uint32_t>(total);
    } else if (length) {
      if (d->tmpFile->writeHuge(d->tmpLength, value, static_cast<ZUSIZE_T>(length))) return 1;
      d->tmpLength += static_cast<uint32_t>(length);
    }
    if (piece == kLastPiece) {
      // The sending side reads the file through a converter of its own.
      delete d->converter;
      d->converter = nullptr;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

// Converts a value held in one buffer into the descriptor's data. bindParam uses it for whole
// values and for gathered hexadecimal text, rebindParam for rows sent again. On success dataLength
// is the number of bytes to send.
int DB2Statement::convertWhole(DrdaDescriptor* d, BaseIPDRecord* p, uint16_t number, int16_t sqlType,
                               SQLLEN columnSize, const void* value, SQLLEN length) {
  DrdaCommunication& c = *communication;
  const int16_t cType = p->getCType();
  const int16_t textCcsid = c.connectionTextCcsid;
  discardPieces(d);
  const bool textType =
      sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
  uint64_t room;
  if (textType) {
    // The larger of the declared size and the bound length is taken, then tripled for UTF-8: a
    // size of 20 with 50 bytes bound reserves 150.
    room = d->dataLength > static_cast<uint64_t>(length) ? d->dataLength : static_cast<uint64_t>(length);
    if (textCcsid == 1208) room *= 3;
  } else if (sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARCHAR) {
    // Long text gets its base room from this call. The room below is added only for a character
    // LOB, whose CCSID may need more bytes than the source.
    if (d->ensureStringSpace(length > 0 ? static_cast<uint32_t>(length) : 2)) {
      ramAddMemoryError();
      return 1;
    }
    room = 0;
    if (const uint16_t wire = lobWireCcsid(d, c)) {
      const uint16_t from = cType == SQL_C_WCHAR ? 1200 : static_cast<uint16_t>(c.applicationCcsid);
      room = maxConvertedStringSize(from, length > 0 ? static_cast<unsigned long>(length) : 2, wire);
    }
  } else if (sqlType == SQL_LONGVARBINARY) {
    room = length > 0 ? static_cast<uint64_t>(length) : 2;
  } else {
    room = d->dataLength ? d->dataLength : 2;
  }
  // The limit is checked in 64 bits before the cast: anything up to 0xFFFFFFF0 still fits in 32
  // bits with the 2 added. A room of zero skips the reservation, as the long text case relies on.
  if (room > 0xFFFFFFF0u || (room && d->data.assureSpace(static_cast<uint32_t>(room + 2)))) {
    ramAddMemoryError();
    return 1;
  }
  // Empty text is stored with length zero and skips the conversion, whatever the SQL type. It is
  // still a value, not a null.
  if (length == 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)) {
    d->dataLength = 0;
    if (d->data.data) d->data.data[0] = 0;
    return 0;
  }
  const int internal = d->getBaseInternalType();
  // The CCSID follows the form the value is converted to, not the type the application bound; a
  // value that is not text gets 0.
  d->ccsid = internal == INTERNAL_UNICODE || internal == INTERNAL_UTF8 ? 1208
             : internal == INTERNAL_UTF16                             ? 1200
             : internal == INTERNAL_CHAR ? static_cast<uint16_t>(c.applicationCcsid)
                                         : 0;
  // Character LOBs are labelled with the CCSID the server will read them in, and the code page for
  // the conversion below follows from that label.
  if (const uint16_t wire = internal == INTERNAL_CHAR ? lobWireCcsid(d, c) : 0) d->ccsid = wire;
  // No CCSID but UTF-16 holds an unpaired surrogate: refused as the
  // statement text refuses it, not sent as a substitution character.
  if (cType == SQL_C_WCHAR && value && length > 0 &&
      (internal == INTERNAL_CHAR || internal == INTERNAL_UTF8 || internal == INTERNAL_UNICODE) &&
      connection->appStringCodePage == BASE_CP_UTF16LE && hasLoneSurrogate(value, length)) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  // In a call with a return value the framework counts that marker as parameter 1, so the first
  // argument, number 1 here, is number 2 in its diagnostics.
  const uint16_t frameworkNumber = static_cast<uint16_t>(number + ((stmtFlags & ReturnValueCall) ? 1 : 0));
  long written = 0;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // The count marks which diagnostics were there before the conversion, so that a successful retry
  // removes only the ones added since.
  const ZUSIZE_T before = list ? list->getCount() : 0;
  const uint32_t capacity = d->data.capacity;
  // For character and binary types the conversion is bounded by the column size; for the others it
  // needs the precision.
  const bool sizedByColumn = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR ||
                             sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR ||
                             baseIsBinaryType(sqlType);
  const SQLLEN size = sizedByColumn ? columnSize : p->precision;
  const long codePage = d->ccsid ? drdaHostCodePage(d->ccsid) : connection->appCodePage;
  int failed = convertCToInternal(this, baseCvtSettings(this), cType,
                                  static_cast<unsigned long>(size > 0 ? size : 0), p->scale,
                                  static_cast<unsigned short>(p->flags & BaseRecord::FlagUnsigned ? 1 : 0), value,
                                  static_cast<long>(length), sqlType, static_cast<InternalType>(internal), codePage,
                                  d->data.data, &written, capacity, frameworkNumber);
  // Text such as "NaN" cannot be stored as a double, so on z/OS from version 9 a failed conversion
  // is tried again as a decimal floating-point value. Ordinary text that failed keeps its error.
  if (failed && c.serverClass == DRDA_CLASS_ZOS && c.serverVersion >= 9 && sqlType == SQL_DOUBLE &&
      cType == SQL_C_CHAR && isSpecialDecFloat(value, length)) {
    // The bound value need not end in a zero, and the conversion below takes no length, so it
    // works on a terminated copy.
    std::string text(static_cast<const char*>(value), static_cast<size_t>(length));
    if (d->data.assureSpace(16)) {
      ramAddMemoryError();
      return 1;
    }
    if (LiteraltoDecFloat(d->data.data, reinterpret_cast<const unsigned char*>(text.c_str()), 34) == 0) {
      // The value is accepted after all, so the failed attempt's errors are taken back. Errors
      // marked static are removed from the list but not deleted.
      while (list && list->getCount() > before) {
        ZuError* e = list->removeLastError();
        if (e && !e->isStatic()) delete e;
      }
      d->overrideType = 0xBB;
      d->dataLength = 8;
      return 0;
    }
  }
  if (failed) return 1;
  // The descriptor is reused: after a row with "INF", a row with "1.5" converts normally and must
  // not still be sent as type 0xBB.
  if (d->overrideType == 0xBB && d->drdaType != 0xBB) d->overrideType = 0;
  // From here on the field is the length of the value, no longer the buffer size it was on entry.
  d->dataLength = static_cast<uint32_t>(written);
  return 0;
}

// Only the value is converted anew; the descriptor keeps the type bindParam gave it. An error in
// conversion is returned after the pointers have been moved back.
int DB2Statement::rebindParam(uint16_t param, uint32_t row, DrdaDescriptor* d) {
  // A row sent again: its value is read from the application's arrays once
  // more, the bound pointers moved to the row and back.
  try {
    BaseIPDRecord* p = getParam(param);
    const uint16_t number = static_cast<uint16_t>(param + ((stmtFlags & ReturnValueCall) ? 1 : 0));
    // A parameter with no application record has nothing to read again, so the descriptor is left
    // as it is and this counts as success.
    if (!p || !currentAPD || number > currentAPD->getCount()) return 0;
    BaseAXDRecord* a = currentAPD->axdRecord(number);
    // Each move to the row is undone below with the same bind type and row; leaving between the
    // two would leave the record pointing at the wrong row.
    a->bumpUpDataPtr(currentAPD->bindType, row);
    const void* value = a->dataPtr;
    // The indicator pointer comes first and the length pointer stands in for it; with neither, the
    // record's fixed length holds.
    const SQLLEN* indicator = a->indicatorPtr ? a->indicatorPtr : a->octetLengthPtr;
    SQLLEN length = a->octetLength;
    // A copy of the bytes works even if the application's array is not aligned for SQLLEN.
    if (indicator) memcpy(&length, indicator, sizeof length);
    const int16_t cType = p->getCType();
    if (length == SQL_NTS && value) {
      if (cType == SQL_C_WCHAR) {
        const auto* u = static_cast<const uint16_t*>(value);
        SQLLEN n = 0;
        while (u[n]) n++;
        // The length is in bytes: three UTF-16 units before the terminator give 6.
        length = n * 2;
      } else {
        length = static_cast<SQLLEN>(strlen(static_cast<const char*>(value)));
      }
    }
    int rc = 0;
    // A null data pointer is sent as a null value, the same as the null indicator.
    if (length == SQL_NULL_DATA || !value) {
      d->isNull = 1;
    } else {
      d->isNull = 0;
      const SQLLEN columnSize =
          (baseIsCharacterType(p->type) || baseIsBinaryType(p->type)) ? p->length : p->precision;
      // It takes the statement's own number, param, because convertWhole adds the return value's
      // offset itself.
      rc = convertWhole(d, p, param, p->type, columnSize, value, length);
    }
    a->bumpBackDataPtr(currentAPD->bindType, row);
    return rc;
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

// Hands the server's output values to the application once the statement has run. The first value
// that cannot be delivered ends the loop with 1, and the values before it have then already been
// written.
int DB2Statement::processOutputParams() {
  DrdaStatementRequest* r = batchMode && currentBatch ? currentBatch->request : &executeRequest;
  const bool returnValue = (stmtFlags & ReturnValueCall) != 0;
  if (returnValue && !batchMode) {
    // The procedure's return value is not among the descriptors: it comes from the reply's
    // lastSqlerrd1 and is delivered as parameter 1, a four-byte integer.
    int32_t v = executeRequest.lastSqlerrd1;
    if (convertInternalToC(this, 1, &v, 4, INTERNAL_SLONG)) return 1;
  }
  const uint16_t count = getNumParams();
  for (uint16_t n = 1; n <= count; n++) {
    BaseIPDRecord* p = getParam(n);
    // Only input parameters are skipped; input/output ones are delivered like output ones.
    if (!p || p->boundParamType == SQL_PARAM_INPUT) continue;
    DrdaStatementRequest* owner = r;
    uint16_t index = n;
    if (batchMode) {
      BatchStmt* e = batchOfParam(n);
      if (!e) continue;
      // The parameters may belong to different statements of the batch, so the request is looked
      // up for each one.
      owner = e->request;
      index = static_cast<uint16_t>(n - e->firstParam + 1);
    }
    if (index > owner->paramDescriptors.getCount()) continue;
    auto* d = static_cast<DrdaDescriptor*>(owner->paramDescriptors.at(index - 1u));
    // Descriptors do not count the return value but the application does, so descriptor 1 is
    // delivered as parameter 2 in such a call.
    const uint16_t delivered = static_cast<uint16_t>(n + (returnValue ? 1 : 0));
    if (d->isNull) {
      // A null goes out with length -1, SQL_NULL_DATA, and no data; the type given with it does
      // not matter.
      if (convertInternalToC(this, delivered, nullptr, -1, INTERNAL_BINARY)) return 1;
      continue;
    }
    if (drdaLobFlags(d->drdaType) & LOB_FLAG_LOCATOR) {
      // A host server answers a LOB output with a locator: its value first.
      if (d->initLobData(communication)) return 1;
      if (activeResultSet) activeResultSet->storedContinuationLength = 0;
      // Reading the locator can itself show that the value is null, so the test is repeated.
      if (d->isNull) {
        if (convertInternalToC(this, delivered, nullptr, -1, INTERNAL_BINARY)) return 1;
        continue;
      }
    }
    const InternalType type = static_cast<InternalType>(d->getBaseInternalType());
    if (d->inTmpFile && d->tmpFile) {
      // The extra byte keeps the buffer non-empty when the value has no bytes.
      std::vector<unsigned char> whole(d->tmpLength + 1);
      if (d->tmpLength && d->tmpFile->readHuge(0, whole.data(), d->tmpLength)) return 1;
      const unsigned char* value = whole.data();
      uint32_t length = d->tmpLength;
      // The file holds the server's bytes; text is delivered from the
      // client's code page.
      std::vector<unsigned char> converted;
      // CCSID 65535 marks data that must not be converted, so it counts as no source code page,
      // like a missing CCSID.
      const int32_t from = d->ccsid && d->ccsid != 65535 ? drdaHostCodePage(d->ccsid) : 0;
      const int32_t to = drdaHostCodePage(static_cast<uint16_t>(communication->clientSbcsCcsid));
      // Only single-byte and mixed text is converted here; binary and Unicode values go on
      // unchanged, and convertInternalToC handles them by their type.
      if (type == INTERNAL_CHAR && from && to && from != to && length) {
        // Room for any character in any code page: at most four bytes for
        // each source byte.
        converted.resize(static_cast<size_t>(length) * 4 + 4);
        uint32_t n = 0;
        int truncated = 0;
        if (convertData(from, value, length, to, converted.data(), static_cast<uint32_t>(converted.size()), &n,
                        &truncated))
          return 1;
        value = converted.data();
        length = n;
      }
      if (convertInternalToC(this, delivered, value, static_cast<long>(length), type)) return 1;
      continue;
    }
    if (convertInternalToC(this, delivered, d->data.data, static_cast<long>(d->dataLength), type)) return 1;
  }
  return 0;
}

// Drops the descriptors of every request, so that the next bind starts with new ones and settles
// each type again. A nonzero keepDescribe on a z/OS or iSeries server also clears resultDescribed,
// and doDescrParam will then describe the statement again.
int DB2Statement::unbindParams(uint16_t keepDescribe) {
  if (keepDescribe &&
      (communication->serverClass == DRDA_CLASS_ZOS || communication->serverClass == DRDA_CLASS_ISERIES))
    resultDescribed = 0;
  if (batchMode) {
    // The batch's requests have lists of their own, apart from the two ordinary requests below,
    // and both sets are emptied.
    for (BatchStmt* e = batch; e; e = e->nextStmt())
      if (e->request) e->request->paramDescriptors.deleteContents();
  }
  queryRequest.paramDescriptors.deleteContents();
  executeRequest.paramDescriptors.deleteContents();
  return 0;
}

// Describes one parameter from the server's answer, asking the server only if no descriptors are
// there yet. Each output pointer may be null, and that item is then left out.
int DB2Statement::doDescrParam(uint16_t number, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                               int16_t* nullable) {
  DrdaStatementRequest* r;
  uint16_t index = number;
  if (batchMode) {
    BatchStmt* e = batchOfParam(number);
    if (!e) {
      addOdbcError(DB2_ERR_BAD_DESCRIPTOR_INDEX);
      return 1;
    }
    currentBatch = e;
    if (!resultDescribed && calcBatchNumResultCols()) return 1;
    // Set again because describing the batch may have moved currentBatch to another statement.
    currentBatch = e;
    r = e->request;
    index = static_cast<uint16_t>(number - e->firstParam + 1);
  } else {
    if (!resultDescribed && calcNumResultCols()) return 1;
    r = isQuery ? static_cast<DrdaStatementRequest*>(&queryRequest) : &executeRequest;
  }
  // With markers but no descriptors, a describe request is sent now. Its reply fills the list that
  // is read below.
  if (!r->paramDescriptors.getCount() && parameterMarkers) {
    if (r->writeDSCSQLSTT(0) || r->submitRequest()) return 1;
    auto* e = dynamic_cast<DrdaExecuteStatementRequest*>(r);
    if (e ? e->processReply() : r->processReply()) return 1;
  }
  const bool returnValue = (stmtFlags & ReturnValueCall) != 0 && !batchMode;
  // The return value counts as one more parameter: with two descriptors, numbers 1 to 3 are valid,
  // 3 being the second descriptor.
  const uint32_t described = static_cast<uint32_t>(r->paramDescriptors.getCount()) + (returnValue ? 1 : 0);
  if (number < 1 || index > described) {
    addOdbcError(DB2_ERR_BAD_DESCRIPTOR_INDEX);
    return 1;
  }
  // The server describes no return value, so the answer is fixed: an INTEGER of 10 digits that may
  // be null.
  if (returnValue && number == 1) {
    if (sqlType) *sqlType = SQL_INTEGER;
    if (columnSize) *columnSize = 10;
    if (digits) *digits = 0;
    if (nullable) *nullable = SQL_NULLABLE;
    return 0;
  }
  // One is taken off for the zero-based list and one more for the return value: number 3 in such a
  // call reads position 1.
  auto* d = static_cast<DrdaDescriptor*>(r->paramDescriptors.at(index - 1u - (returnValue ? 1 : 0)));
  const BaseTypeInfoW* ti = db2->getTypeInfoFromDB2Type(d->db2Type, d->length, d->ccsid == 65535 ? 1 : 0, 0);
  // A DB2 type without an entry in the type table is reported as SQL_CHAR.
  if (sqlType) *sqlType = ti ? ti->dataType : SQL_CHAR;
  if (digits) *digits = d->scale;
  if (nullable) *nullable = d->nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  if (columnSize) {
    // DB2 marks a nullable type by an odd number, so the low bit is cleared first: 496 and 497 are
    // both INTEGER.
    switch (d->db2Type & ~1u) {
      // Date, time and numeric types report their precision.
      case 384:
      case 388:
      case 392:
      case 480:
      case 488:
      case 484:
      case 492:
      case 496:
      case 500:
        *columnSize = d->precision;
        break;
      // LOB types report their maximum length, since it can exceed the 16-bit length field. An
      // unknown or negative maximum becomes 0 and does not turn into a huge unsigned size.
      case 404:
      case 408:
      case 412:
        *columnSize = static_cast<SQLULEN>(d->lobMaxLength > 0 ? d->lobMaxLength : 0);
        break;
      case 996:
        *columnSize = 53;
        break;
      default:
        *columnSize = d->length;
    }
  }
  return 0;
}
