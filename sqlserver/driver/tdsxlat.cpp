// Character data between the client's code page, the server's character
// set and UTF-16. Between single-byte pages a leading ASCII run is copied as
// it is and the rest goes through the pair's byte table; what the table
// cannot translate alone, and every other pair, goes through UTF-16 with the
// connection's converters.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>

#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsxlattable.h"

namespace tdsw {

namespace {
// Also asked about C types, since translate puts cType into sourceType or targetType. That works
// because SQL_C_CHAR and SQL_C_WCHAR have the same values as SQL_CHAR and SQL_WCHAR.
bool isNarrowType(int type) { return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR; }
bool isWideType(int type) { return type == SQL_WCHAR || type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR; }

// Finds the statement whose scratch buffer and carry a call may use. A connection handle borrows
// the connection's own statement. With no handle or another kind of handle the result is null, and
// the callers then allocate a temporary buffer and keep no carry.
StatementRecord* carryOwner(ConnectionRecord* connection, void* handle) {
  if (!handle) return nullptr;
  uint32_t kind = static_cast<HandleHead*>(handle)->kind;
  if (kind == kStatement) return static_cast<StatementRecord*>(handle);
  if (kind == kConnection) return connection->connectionStatement;
  return nullptr;
}

// Frees the block and clears the pointer and both counters together, because a non-null xlatCarry
// is what the other functions take as the sign of waiting text. The owner must not be null.
void releaseCarry(ConnectionRecord* connection, StatementRecord* owner) {
  SQLFreeMemory(connection, owner->xlatCarry);
  owner->xlatCarry = nullptr;
  owner->xlatCarryUsed = 0;
  owner->xlatCarryLeft = 0;
}

// The statement's UTF-16 scratch of at least `bytes` bytes; it only grows.
uint16_t* wideScratch(StatementRecord* owner, size_t bytes) {
  // The old block is freed before the new one is allocated, since its contents are not kept. A
  // pointer from an earlier call is therefore dead once a later call needs more room.
  if (owner->xlatBufferSize < bytes) {
    free(owner->xlatBuffer);
    owner->xlatBuffer = static_cast<unsigned char*>(malloc(bytes));
    // After a failed allocation the size becomes 0, so the next call tries again instead of
    // returning the null block as if it were large enough.
    owner->xlatBufferSize = owner->xlatBuffer ? static_cast<uint32_t>(bytes) : 0;
  }
  return reinterpret_cast<uint16_t*>(owner->xlatBuffer);
}

int failed(ConnectionRecord* connection, void* handle) {
  // errno carries the converter's reason, so it is read before any other call can change it.
  int reason = errno;
  uint16_t id;
  // A recorded substitution takes precedence over the reason code, but only under reporting modes
  // 1 and 2. In the other modes the reason alone picks the message.
  if (connection->substitutionSeen && (connection->reportConversionErrors == 1 || connection->reportConversionErrors == 2))
    id = kMsgCodePageSubstituted;
  else
    id = reason == -3 ? kMsgCharacterNotConverted : kMsgConversionFailed;
  // Without a handle there is nowhere to post a message, and the caller learns of the failure from
  // the -1 alone.
  if (handle) PostSQLNativeError(handle, id, reason);
  return -1;
}

// Bytes below 0x80 from the start, at most limit of them.
long copyAscii(const unsigned char* in, unsigned char* out, long limit) {
  long k = 0;
  // The two addresses are combined so that one test covers both: a low bit is clear only if it is
  // clear in each. With addresses ending in 0x0 and 0x2 the result ends in 2, so words are ruled
  // out and the copy goes by pairs.
  uintptr_t alignment = reinterpret_cast<uintptr_t>(in) | reinterpret_cast<uintptr_t>(out);
  if ((alignment & 3) == 0) {
    while (k + 4 <= limit) {
      uint32_t word;
      memcpy(&word, in + k, 4);
      // The mask tests the top bit of all four bytes at once. A hit only says that one of them is
      // not ASCII; the byte loop at the end finds which, so the ASCII bytes before it are still
      // copied.
      if (word & 0x80808080u) break;
      memcpy(out + k, &word, 4);
      k += 4;
    }
  } else if ((alignment & 1) == 0) {
    while (k + 2 <= limit) {
      uint16_t pair;
      memcpy(&pair, in + k, 2);
      if (pair & 0x8080u) break;
      memcpy(out + k, &pair, 2);
      k += 2;
    }
  }
  // Finishes what the wider steps left: the tail shorter than a step, the bytes before the first
  // non-ASCII one, or the whole run when an address is odd. With aligned buffers and 7 ASCII
  // bytes, one word is copied above and 3 bytes here.
  while (k < limit && in[k] < 0x80) {
    out[k] = in[k];
    k++;
  }
  return k;
}
// piecewise: one piece of a value read in parts, whose rest past the room
// waits as the statement's carry.
int translate(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
              long capacity, int sqlType, int cType, int direction, int utf8Source, bool byTable, bool piecewise);
int throughUtf16(ConnectionRecord* connection, void* handle, const unsigned char* in, unsigned char* out,
                 long* lengthInOut, long capacity, int cType, int direction, int utf8Source, bool tds70,
                 int sourceType, int targetType, StatementRecord* owner, bool piecewise);

// Single-byte text after its ASCII run (k bytes done): through the table up
// to the first byte it cannot translate alone, from there through UTF-16.
// The bytes past the cut are looked at too, as the measuring conversion
// would, so that an untranslatable byte there fails the same way.
int byTable(ConnectionRecord* connection, void* handle, const XlatTable* table, UConverter* from, UConverter* to,
            const unsigned char* in, unsigned char* out, long* lengthInOut, long capacity, long k, int cType,
            int direction, int utf8Source, int sourceType, int targetType, StatementRecord* owner, bool piecewise) {
  const long length = *lengthInOut;
  // One byte of the room is kept for the terminator. The caller enters only with a capacity above
  // 1, so the limit is at least 1 for text that is not empty.
  const long limit = length < capacity - 1 ? length : capacity - 1;
  long done = k + TranslateBytes(table, in + k, out + k, limit - k);
  if (done == limit) {
    // All that fits is translated, so the bytes past the cut are only searched for one the table
    // cannot handle. With length 10 and capacity 6 the limit is 5. If the other 5 bytes are plain
    // table bytes, done becomes 10, the result is 1 and *lengthInOut stays 10, as one byte gives
    // one byte.
    done = limit + FirstSlowByte(table, in + limit, length - limit);
    if (done == length) {
      out[limit] = 0;
      ResetSubstitutionRecorders(from, to);
      return length > limit ? 1 : 0;
    }
  }
  // From here done is the index of the first byte the table could not take. When it lies past the
  // cut, capacity - done is 0 or negative, which makes throughUtf16 measure the rest without
  // writing: with capacity 6 and done 7 it receives -1.
  long rest = length - done;
  int result = throughUtf16(connection, handle, in + done, out + done, &rest, capacity - done, cType, direction,
                            utf8Source, connection->tdsVersion >= 0x70, sourceType, targetType, owner, piecewise);
  if (result < 0) return result;
  // Past the cut the rest was only measured.
  if (done > limit) out[limit] = 0;
  *lengthInOut = done + rest;
  // A measured rest that converts to no bytes reports 0, although the bytes before it may already
  // exceed the room. The total decides, so the cut is still reported.
  if (result == 0 && done + rest > capacity - 1) result = 1;
  return result;
}
}  // namespace

// The ordinary entry, with the byte table allowed. *lengthInOut goes in as the source's length in
// bytes and comes back as the length of the whole translated text, even when the output was cut.
// The result is 0 when the text fitted, 1 when it was cut and -1 on failure.
int Xlat(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
         long capacity, int sqlType, int cType, int direction, int utf8Source) {
  return translate(connection, handle, source, destination, lengthInOut, capacity, sqlType, cType, direction,
                   utf8Source, true, false);
}

// As Xlat, but when text converted through UTF-16 is longer than the room, the converted rest is
// kept on the statement. A later call with length 0 hands that rest out. This needs a handle that
// leads to a statement; otherwise the text is just cut.
int XlatPiece(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
              long capacity, int sqlType, int cType, int direction, int utf8Source) {
  return translate(connection, handle, source, destination, lengthInOut, capacity, sqlType, cType, direction,
                   utf8Source, true, true);
}

// Leaves out only the byte table. Text that needs no conversion is still copied directly, and a
// leading ASCII run between single-byte pages still skips the converters.
int XlatThroughUtf16(ConnectionRecord* connection, void* handle, const void* source, void* destination,
                     long* lengthInOut, long capacity, int sqlType, int cType, int direction, int utf8Source) {
  return translate(connection, handle, source, destination, lengthInOut, capacity, sqlType, cType, direction,
                   utf8Source, false, false);
}

namespace {
// Tries the cheap cases before the costly ones: waiting carry or empty text, types that need no
// translation, a plain copy, the single-byte path, and last the way through UTF-16. Direction 0
// goes from the client to the server and 1 from the server to the client.
int translate(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
              long capacity, int sqlType, int cType, int direction, int utf8Source, bool useTable, bool piecewise) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  long length = *lengthInOut;
  StatementRecord* owner = carryOwner(connection, handle);
  bool tds70 = connection->tdsVersion >= 0x70;
  // TDS 4.2 carries no UTF-16 text.
  int serverType = !tds70 && isWideType(sqlType) ? SQL_VARCHAR : sqlType;
  // The application's side is described by cType and the server's by serverType, so the direction
  // decides which of them is the source.
  int sourceType = direction == 0 ? cType : serverType;
  int targetType = direction == 0 ? serverType : cType;
  bool translated = (isNarrowType(sqlType) || isWideType(sqlType)) && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR);

  // Length 0 has two meanings: a request for the rest of an earlier piece when a carry is waiting,
  // and otherwise an empty value, which still gets its terminator.
  if (length == 0) {
    if (owner && owner->xlatCarry && capacity >= 1) {
      long left = owner->xlatCarryLeft;
      // One byte is reserved for the terminator. With 10 bytes waiting and a capacity of 5, 4
      // bytes are copied, *lengthInOut becomes 10 and 6 bytes stay for the next call.
      long n = capacity - 1 < left ? capacity - 1 : left;
      memcpy(out, owner->xlatCarry + owner->xlatCarryUsed, n);
      out[n] = 0;
      *lengthInOut = left;
      if (n == left) {
        releaseCarry(connection, owner);
      } else {
        // The block stays where it is and only the read position moves. It is freed once the last
        // byte has been handed out.
        owner->xlatCarryUsed += static_cast<uint32_t>(n);
        owner->xlatCarryLeft -= static_cast<uint32_t>(n);
      }
      return 0;
    }
    if (!translated) return 0;
    // The terminator is as wide as the target's unit, one byte or two. A buffer too small for it
    // is left untouched and reported as cut.
    if (isNarrowType(targetType)) {
      if (capacity < 1) return 1;
      out[0] = 0;
      return 0;
    }
    if (capacity < 2) return 1;
    out[0] = out[1] = 0;
    return 0;
  }
  // Other type pairs, such as binary data, are not copied here: the destination and *lengthInOut
  // stay as they were.
  if (!translated) return 0;

  UConverter* from = direction == 0 ? connection->clientConverter : connection->serverConverter;
  UConverter* to = direction == 0 ? connection->serverConverter : connection->clientConverter;
  bool utf8App = connection->appWcharForm == kWcharUtf8;
  bool bothNarrow = isNarrowType(sourceType) && isNarrowType(targetType);
  bool bothWide = isWideType(sourceType) && isWideType(targetType);
  // Wide text of a UTF-8 application is UTF-8 on its side.
  bool wideIsUtf16 = !(utf8App && (direction == 1 || utf8Source));

  // Both sides have the same form, so the bytes are copied unchanged and *lengthInOut already
  // holds the whole length.
  if ((bothWide && wideIsUtf16) || (bothNarrow && connection->clientCodePage == connection->serverCodePage)) {
    // Wide text is cut at a whole unit and leaves two bytes for the terminator: a capacity of 7
    // gives 6 - 2 = 4 bytes of text. Capacities of 0 and 1 would give a negative room, hence the
    // correction below.
    long room = bothWide ? (capacity & ~1L) - 2 : capacity - 1;
    if (room < 0) room = 0;
    long n = length < room ? length : room;
    // memmove, because the source and destination may overlap, and nothing needs to move when they
    // are the same buffer.
    if (n && in != out) memmove(out, in, n);
    if (capacity > 0) out[n] = 0;
    if (bothWide && capacity >= n + 2) out[n + 1] = 0;
    return length > n ? 1 : 0;
  }

  // Only single-byte pages on both sides qualify, since there one source byte can be matched to
  // one target byte. A capacity above 1 guarantees room for a character beside the terminator.
  if (bothNarrow && connection->singleByteCodePages == 1 && capacity > 1) {
    long limit = length < capacity - 1 ? length : capacity - 1;
    long k = copyAscii(in, out, limit);
    if (k == limit) {
      out[k] = 0;
      // Byte for byte: the whole translated length is the source's.
      return length < capacity ? 0 : 1;
    }
    // The table is absent when the caller ruled it out or none is available for this pair. The
    // rest after the ASCII run then goes through the converters.
    const XlatTable* table = useTable ? ByteXlatTable(connection, from, to) : nullptr;
    if (table)
      return byTable(connection, handle, table, from, to, in, out, lengthInOut, capacity, k, cType, direction,
                     utf8Source, sourceType, targetType, owner, piecewise);
    if (k > 0) {
      long rest = length - k;
      // The rest starts with a byte of 0x80 or above, so the nested call finds no ASCII run and
      // this recursion goes one level deep. Source, destination and capacity all move on by k.
      int result = translate(connection, handle, in + k, out + k, &rest, capacity - k, sqlType, cType, direction,
                             utf8Source, useTable, piecewise);
      // The nested call knows only its own part, so the k bytes already copied are added to give
      // the whole length.
      if (result >= 0) *lengthInOut = k + rest;
      return result;
    }
  }
  return throughUtf16(connection, handle, in, out, lengthInOut, capacity, cType, direction, utf8Source, tds70,
                      sourceType, targetType, owner, piecewise);
}

// The general step: the source into UTF-16 (unless it is UTF-16), then into
// the target's form.
int throughUtf16(ConnectionRecord* connection, void* handle, const unsigned char* in, unsigned char* out,
                 long* lengthInOut, long capacity, int cType, int direction, int utf8Source, bool tds70,
                 int sourceType, int targetType, StatementRecord* owner, bool piecewise) {
  const long length = *lengthInOut;
  UConverter* from = direction == 0 ? connection->clientConverter : connection->serverConverter;
  UConverter* to = direction == 0 ? connection->serverConverter : connection->clientConverter;
  bool utf8App = connection->appWcharForm == kWcharUtf8;

  // UTF-8 stands in for the application's wide text only from TDS 7.0 on. Such output is a byte
  // string, which is why wideTarget excludes it and the encoder below handles it.
  bool utf8Out = cType == SQL_C_WCHAR && tds70 && direction == 1 && utf8App;
  bool utf8In = cType == SQL_C_WCHAR && tds70 && direction == 0 && utf8Source;
  bool wideTarget = isWideType(targetType) && !utf8Out;
  const uint16_t* wide = reinterpret_cast<const uint16_t*>(in);
  long wideBytes = length;
  uint16_t* scratch = nullptr;  // without a statement: freed at the end
  // Holds a reference to the pointer, not its value, so a block allocated later is freed on every
  // return path. When the destination or the statement's buffer is used instead, scratch stays
  // null and free does nothing.
  struct Free {
    uint16_t*& block;
    ~Free() { free(block); }
  } freeScratch{scratch};

  // Byte text is decoded into UTF-16 first. A source that is UTF-16 already is used in place,
  // through the initial value of wide.
  if (isNarrowType(sourceType) || utf8In) {
    UConverter* decoder = utf8In ? connection->utf8Converter : from;
    // One unit per byte at most, and the terminator.
    size_t need = (static_cast<size_t>(length) + 1) * 2;
    uint16_t* into;
    // Decoding straight into the destination saves a copy, but only if the worst case fits and the
    // address is even. For 10 source bytes that is (10 + 1) * 2 = 22 bytes, whatever the text
    // turns out to need.
    if (wideTarget && static_cast<size_t>(capacity) >= need && !(reinterpret_cast<uintptr_t>(out) & 1)) {
      into = reinterpret_cast<uint16_t*>(out);
    } else if (owner) {
      into = wideScratch(owner, need);
    } else {
      into = scratch = static_cast<uint16_t*>(malloc(need));
    }
    if (!into) {
      if (handle) PostSQLError(handle, kMsgOutOfMemory);
      return -1;
    }
    int units = FastMultiByteToWideChar(connection, decoder, reinterpret_cast<const char*>(in),
                                        static_cast<int>(length), into, static_cast<int>(length));
    if (units < 0) return failed(connection, handle);
    // The decoder was limited to length units and the buffer holds one more, so the terminator
    // fits.
    into[units] = 0;
    wide = into;
    wideBytes = 2L * units;
  }

  if (wideTarget) {
    *lengthInOut = wideBytes;
    if (capacity == 0) return 1;
    // Cuts at a whole unit with two bytes kept for the terminator. For 10 bytes of UTF-16 and a
    // capacity of 9 the room is 8 - 2 = 6: three units are copied, the result is 1 and
    // *lengthInOut says 10.
    long room = (capacity & ~1L) - 2;
    if (room < 0) room = 0;
    long n = wideBytes < room ? wideBytes : room;
    // When the text was decoded directly into the destination it is already in place, and only the
    // terminator has to be set at the cut.
    if (n && reinterpret_cast<const unsigned char*>(wide) != out) memmove(out, wide, n);
    out[n] = 0;
    if (capacity >= n + 2) out[n + 1] = 0;
    return wideBytes > room ? 1 : 0;
  }

  UConverter* encoder = utf8Out ? connection->utf8Converter : to;
  int units = static_cast<int>(wideBytes / 2);
  if (!utf8Out) {
    // There is no room for a character here, so the text is only measured. This also takes the
    // zero and negative capacities that byTable passes for a rest past the cut, for which nothing
    // may be written.
    if (capacity <= 1) {
      int full = FastWideCharToMultiByte(connection, handle, encoder, wide, units, nullptr, 0);
      if (full < 0) return failed(connection, handle);
      if (capacity == 1) out[0] = 0;
      *lengthInOut = full;
      return full > 0 ? 1 : 0;
    }
    // Text from an earlier piece is still waiting and must come out before the new text. Writing
    // the new text directly would put the two in the wrong order, so the direct attempt is
    // skipped.
    const bool carryFirst = piecewise && owner && owner->xlatCarry && owner->xlatCarryLeft;
    int written = carryFirst ? -1
                             : FastWideCharToMultiByte(connection, handle, encoder, wide, units,
                                                       reinterpret_cast<char*>(out), static_cast<int>(capacity - 1));
    if (written >= 0) {
      out[written] = 0;
      *lengthInOut = written;
      return 0;
    }
    // An errno of -1 means that the output did not fit, which is handled below; other values are
    // real failures. With a carry waiting no conversion was attempted, so errno says nothing about
    // this text.
    if (!carryFirst && errno != -1) return failed(connection, handle);
    if (!owner || !piecewise) {
      // Outside a piecewise read no rest is kept, so a second pass without a buffer finds the full
      // length for the caller.
      int full = FastWideCharToMultiByte(connection, handle, encoder, wide, units, nullptr, 0);
      if (full < 0) return failed(connection, handle);
      out[capacity - 1] = 0;
      *lengthInOut = full;
      return 1;
    }
    // Too long for the room: the rest becomes the carry below, so that the
    // next piece starts where this one ended.
  }

  // UTF-8 for the application, or text longer than the room: converted
  // whole into a block that becomes the carry when it does not fit.
  long carried = owner && owner->xlatCarry ? owner->xlatCarryLeft : 0;
  // One UTF-16 unit can take 3 bytes in UTF-8, and a surrogate pair takes 4 for its two units, so
  // 3 per unit is the least that suffices. A converter with wider characters raises it.
  const long widest = encoder && ucnv_getMaxCharSize(encoder) > 3 ? ucnv_getMaxCharSize(encoder) : 3;
  // length counts source bytes and there is at most one unit per byte, so this covers the worst
  // case. With length 10, 3 bytes per unit and 4 carried bytes it is 11 * 3 + 4 = 37.
  long size = (length + 1) * widest + carried;
  unsigned char* block = static_cast<unsigned char*>(SQLAllocateMemory(handle ? handle : connection, size));
  if (!block) {
    // Without a handle no diagnostic can be attached, so errno tells the caller the reason.
    if (!handle) errno = ENOMEM;
    return -1;
  }
  // The waiting text goes to the front of the new block and the old block is released, so a
  // statement holds one carry at a time, in reading order.
  if (carried) {
    memcpy(block, owner->xlatCarry + owner->xlatCarryUsed, carried);
    releaseCarry(connection, owner);
  }
  int written = FastWideCharToMultiByte(connection, handle, encoder, wide, units, reinterpret_cast<char*>(block) + carried,
                                        static_cast<int>(size - carried));
  if (written < 0) {
    SQLFreeMemory(connection, block);
    return failed(connection, handle);
  }
  // The length reported includes the carried bytes, since they are handed out in this call before
  // the new ones.
  long total = carried + written;
  long room = capacity > 0 ? capacity - 1 : 0;
  long n = total < room ? total : room;
  memcpy(out, block, n);
  if (capacity > 0) out[n] = 0;
  *lengthInOut = total;
  // The statement takes over the block, so it is not freed here but when its last byte has been
  // read or a new carry replaces it. With a total of 10 and a capacity of 5, 4 bytes go out now,
  // used is 4 and 6 are left.
  if (total > n && owner) {
    owner->xlatCarry = block;
    owner->xlatCarryUsed = static_cast<uint32_t>(n);
    owner->xlatCarryLeft = static_cast<uint32_t>(total - n);
    return 1;
  }
  // Reached when everything fitted or no statement can hold the rest. In the second case the rest
  // is dropped, and the result of 1 with the full length tells the caller so.
  SQLFreeMemory(connection, block);
  return total > n ? 1 : 0;
}
}  // namespace

}  // namespace tdsw
