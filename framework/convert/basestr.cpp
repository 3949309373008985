/*
 * Moves text and binary values between an ODBC caller's memory and the internal string classes.
 * Input strings borrow the caller's pointer and make a copy only when a terminator has to be
 * added. The length checks belong before the input constructors, which merely assert a valid
 * length. Output passes the full length to reportLength, clears the null flag and then copies what
 * fits, with a warning when something is cut. For arrays, the output pointers are stepped from row
 * to row.
 */
#include "basestr.h"

#include <cassert>
#include <cstring>
#include <type_traits>

#include "baseerr.h"
#include "but.h"
#include "zuconvert.h"
#include "zustrcopy.h"

// The library routine works on 16-bit units, so it is used only when both addresses are even;
// or-ing them tests both low bits at once.
void baseSwapUnits(void* to, const void* from, uint32_t units) {
  auto* dst = static_cast<unsigned char*>(to);
  const auto* src = static_cast<const unsigned char*>(from);
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 1) == 0) {
    if (units) uxUCS2Swap(reinterpret_cast<unsigned short*>(dst), reinterpret_cast<const unsigned short*>(src), units);
    return;
  }
  // The first byte is saved before the pair is overwritten, so swapping in place works too.
  for (uint32_t i = 0; i < units; i++) {
    unsigned char a = src[2 * i];
    dst[2 * i] = src[2 * i + 1];
    dst[2 * i + 1] = a;
  }
}

// SQL_NTS is the only negative length let through. The error is already posted when this returns
// 1.
int baseCheckInLength(SQLINTEGER length) {
  if (length >= 0 || length == SQL_NTS) return 0;
  addOdbcError(BASE_ERR_INVALID_LENGTH);
  return 1;
}

// Stops at the first bad length, so one call posts at most one error.
int baseCheckInLengths(std::initializer_list<SQLINTEGER> lengths) {
  for (SQLINTEGER length : lengths)
    if (baseCheckInLength(length)) return 1;
  return 0;
}

// The null test must come before text[0] is read. Empty text is refused in both forms: length 0,
// or SQL_NTS with a zero first unit.
int baseCheckStatementText(const unsigned short* text, SQLINTEGER length) {
  const uint16_t kNullPointer = 66;
  if (!text) {
    addOdbcError(kNullPointer);
    return 1;
  }
  if (baseCheckInLength(length)) return 1;
  if (length == 0 || (length == SQL_NTS && !text[0])) {
    addOdbcError(BASE_ERR_INVALID_LENGTH);
    return 1;
  }
  return 0;
}

namespace {

// The wrappers see only lengths the entry points let through.
ZUSIZE_T inLength(SQLINTEGER length, ZUSIZE_T ntsLength) {
  assert(length >= 0 || length == SQL_NTS);
  // Should one slip through, nothing of the caller's text is read.
  return length == SQL_NTS ? ntsLength : length < 0 ? 0 : static_cast<ZUSIZE_T>(length);
}

}  // namespace

// The text is measured only for SQL_NTS, because a counted text need not have a terminator to stop
// at.
BaseInStringW::BaseInStringW(const unsigned short* text, SQLINTEGER length) : callerText(text), lengthArgument(length) {
  ownsBuffer = 0;
  data = const_cast<unsigned short*>(text);
  this->length = text ? inLength(length, length == SQL_NTS ? strLen(text) : 0) : 0;
  // Any growth reallocates: the caller's memory is never written.
  capacity = 0;
}

// Text passed with SQL_NTS already ends in a zero and is returned in place. Counted text is first
// copied, since the terminator may not be written into the caller's memory.
const unsigned short* BaseInStringW::asCStr(ZUSIZE_T offset) {
  if (isCallersText()) {
    if (lengthArgument == SQL_NTS) return callerText ? callerText + offset : nullptr;
    if (ZuStringW::initialize(callerText, length)) return nullptr;
  }
  data[length] = 0;
  return data + offset;
}

BaseInString::BaseInString(const unsigned char* text, SQLINTEGER length) : BaseInString(text, length, zuCPLocale) {}

BaseInString::BaseInString(const unsigned char* text, SQLINTEGER length, zuCPType type)
    : ZuString(type), callerText(text), lengthArgument(length) {
  ownsBuffer = 0;
  data = const_cast<unsigned char*>(text);
  this->length = initialLength = text ? inLength(length, length == SQL_NTS ? BUTSTLEN(text) : 0) : 0;
  // Any growth reallocates: the caller's memory is never written.
  capacity = 0;
}

// Runs before the base destructor, which therefore finds no pointer to the caller's memory.
BaseInString::~BaseInString() {
  if (isCallersText()) data = nullptr;
}

const unsigned char* BaseInString::asCStr(ZUSIZE_T offset) {
  if (isCallersText()) {
    if (lengthArgument == SQL_NTS) return callerText ? callerText + offset : nullptr;
    if (ZuString::initialize(callerText, length, cpType)) return nullptr;
  }
  data[length] = 0;
  return data + offset;
}

namespace {

// Copies count bytes exchanging the bytes of each pair; an odd last byte
// goes as it is.
void swapCopy(void* to, const void* from, uint32_t count) {
  // With count 5, two pairs are swapped here and byte 4 is copied below.
  baseSwapUnits(to, from, count / 2);
  if (count & 1) static_cast<unsigned char*>(to)[count - 1] = static_cast<const unsigned char*>(from)[count - 1];
}

}  // namespace

void BaseOutString::setValue(const void* data, uint32_t len, unsigned int terminate, short charSize) {
  setValue(data, len, terminate, charSize, 0);
}

void BaseOutString::setValue(const void* data, uint32_t len, unsigned int terminate, short charSize, int swap) {
  reportLength(len);
  clearNullFlag();
  put(data, len, terminate, charSize, swap ? swapCopy : fastMemCopy);
}

// Lengths and room are in bytes. Example: 12 bytes of UTF-16 with a terminator into room 9 leave
// 7, rounded down to 6, and the terminator fills bytes 6 and 7.
void BaseOutString::put(const void* data, uint32_t len, unsigned int terminate, short charSize, Copy copy) {
  if (!buffer) return;
  uint32_t term = terminate ? static_cast<uint32_t>(charSize) : 0;
  uint32_t room = usableBytes();
  auto* out = static_cast<unsigned char*>(buffer);
  if (!room) {
    if (static_cast<uint64_t>(len) + term) addOdbcWarning(BASE_WARN_TRUNCATED);
    return;
  }
  uint32_t n = len;
  // The sum is taken in 64 bits, as a len near the 32-bit limit would wrap and seem to fit.
  if (static_cast<uint64_t>(len) + term > room) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
    // Not even the terminator fits, so the little room there is gets zeros and no data.
    if (room < term) {
      for (uint32_t i = 0; i < room && i < 3; ++i) out[i] = 0;
      return;
    }
    n = room - term;
    // UTF-16 text is cut after a whole unit, so that the terminator is one.
    if (inUnits(charSize)) n &= ~1u;
  }
  if (n) copy(out, data, n);
  for (uint32_t i = 0; i < term; ++i) out[n + i] = 0;
}

// count is in UTF-16 units and is reported as such, while the room is in bytes. Example: 5 units
// need 12 bytes; room 9 takes 3 units, with the terminator at bytes 6 and 7.
void BaseOutString::setValueW(const unsigned short* text, uint32_t count) {
  reportLength(count);
  clearNullFlag();
  if (!buffer) return;
  uint32_t room = usableBytes();
  auto* out = static_cast<unsigned char*>(buffer);
  if (!room) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
    return;
  }
  uint64_t bytes = static_cast<uint64_t>(count) * 2;
  if (bytes + 2 > room) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
    if (room == 1) {
      out[0] = 0;
      return;
    }
    // Whole units only, so no half unit stands before the terminator.
    bytes = (room - 2) & ~1u;
  }
  if (bytes) fastMemCopy(out, text, static_cast<uint32_t>(bytes));
  out[bytes] = 0;
  out[bytes + 1] = 0;
}

void BaseOutString::setStrValue(const BaseInString* text) {
  short charSize = text->cpType == zuCPUTF16 ? 2 : 1;
  setValue(text->data, text->length, 1, charSize);
}

void BaseOutString::setStrValue(const unsigned char* text, zuCPType type) {
  setValue(text, text ? BUTSTLEN(text) : 0, 1, type == zuCPUTF16 ? 2 : 1);
}

void BaseOutString::setStrValue(const unsigned char* text) { setStrValue(text, cpType); }

// Fills whichever length fields are bound directly and leaves the null flag as it is; cutting and
// terminating follow put.
void BaseOutString::setValueHuge(const void* data, uint32_t len, unsigned int terminate, short charSize) {
  if (length32) *length32 = static_cast<SQLINTEGER>(len);
  if (length16) *length16 = static_cast<SQLSMALLINT>(len);
  if (length64) *length64 = len;
  put(data, len, terminate, charSize, memCopyHuge);
}

// NULL can only be told through a length field, so without one this fails before the buffer is
// touched.
int BaseOutString::setNull(short charSize) {
  if (!length32 && !length16 && !length64) {
    addOdbcError(BASE_ERR_INDICATOR_REQUIRED);
    return 1;
  }
  reportLength(SQL_NULL_DATA);
  if (nullFlag)
    *nullFlag = 1;
  else if (nullFlag2)
    *nullFlag2 = 1;
  uint32_t room = usableBytes();
  if (buffer && room) {
    // Zeroes one character, capped at the room, so that the buffer reads as empty text.
    uint32_t n = charSize > 1 ? static_cast<uint32_t>(charSize) : 1;
    if (n > room) n = room;
    memset(buffer, 0, n);
  }
  return 0;
}

void BaseOutString::setOdbcReturnLen(SQLLEN len) { reportLength(len); }

// Gives the data bytes that fit beside a terminator. For UTF-16, a buffer of 9 bytes counts as 8
// and yields 6; one of 3 yields 0.
SQLLEN BaseOutString::getOdbcMaxLen(SQLSMALLINT cType) const {
  if (bufferLength <= 0) return 0;
  switch (cType) {
    case SQL_C_CHAR:
      return bufferLength - 1;
    case SQL_C_WCHAR: {
      if (cpType != zuCPUTF16) return bufferLength - 1;
      // Whole units: an odd last byte holds none.
      const SQLLEN even = bufferLength & ~static_cast<SQLLEN>(1);
      return even < 4 ? 0 : even - 2;
    }
    default:
      return bufferLength;
  }
}

// len is a byte offset, pulled back when the terminator would pass the end. Example: len 20 in a
// 9-byte buffer with charSize 2 gives 7, then 6.
void BaseOutString::zeroTerm(SQLLEN len, short charSize) const {
  if (!buffer || bufferLength <= 0) return;
  auto* out = static_cast<unsigned char*>(buffer);
  SQLLEN n = charSize < 1 ? 1 : (charSize > 3 ? 3 : charSize);
  SQLLEN at = len < 0 ? 0 : len;
  if (at + n > bufferLength) {
    at = bufferLength - n;
    if (at > 0 && inUnits(charSize)) at &= ~static_cast<SQLLEN>(1);
  }
  // The buffer is shorter than the terminator, so all of it is zeroed.
  if (at < 0) {
    at = 0;
    n = bufferLength;
  }
  memset(out + at, 0, static_cast<size_t>(n));
}

// The first bound field wins. The -1 for no field equals SQL_NULL_DATA, so a caller cannot tell
// the two apart.
SQLLEN BaseOutString::getOdbcReturnLen(uint16_t index) const {
  if (length32) return length32[index];
  if (length16) return length16[index];
  if (length64) return length64[index];
  return -1;
}

// With a bindSize, rows are structures and the pointers move by the same distance: 3 rows of 40
// bytes make 120. Without it each array moves by its own element size, so a bufferLength of 20
// moves buffer by 60.
void BaseOutString::step(SQLLEN rows, SQLULEN bindSize) {
  auto move = [](auto*& p, SQLLEN bytes) {
    if (p) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<char*>(p) + bytes);
  };
  if (bindSize) {
    SQLLEN bytes = rows * static_cast<SQLLEN>(bindSize);
    move(buffer, bytes);
    move(length32, bytes);
    move(length64, bytes);
  } else {
    move(buffer, rows * bufferLength);
    move(length32, rows * static_cast<SQLLEN>(sizeof(SQLINTEGER)));
    move(length64, rows * static_cast<SQLLEN>(sizeof(SQLLEN)));
  }
}

void BaseOutString::bumpUp(SQLULEN bindSize, uint16_t count) { step(count, bindSize); }

// A negative row count undoes a bumpUp made with the same arguments.
void BaseOutString::bumpBack(SQLULEN bindSize, uint16_t count) { step(-static_cast<SQLLEN>(count), bindSize); }
