// Byte-for-byte translation between two single-byte code pages: a 256-entry
// table per converter pair, built once and kept by the connection.
#pragma once
#include <stdint.h>
#include <unicode/ucnv.h>

namespace tdsw {

struct ConnectionRecord;

const int kXlatTableSlots = 8;

// A table entry above 0xFF marks a byte the table cannot translate alone
// (unmapped, substituted, or more than one unit or byte): it goes through
// the converters.
const uint16_t kXlatSlowByte = 0x100;

struct XlatTable {
  const UConverter* from;
  const UConverter* to;
  const char* fromName;
  const char* toName;
  UBool fromFallback;
  UBool toFallback;
  bool usable;  // false: the pair is not byte-for-byte; use the converters
  uint16_t map[256];
};

// The connection's table for the pair, built on first use; null when the
// pair is not byte-for-byte or no table could be had.
const XlatTable* ByteXlatTable(ConnectionRecord* connection, UConverter* from, UConverter* to);

// Translates up to n bytes and stops before the first slow byte; the bytes
// done.
long TranslateBytes(const XlatTable* table, const unsigned char* in, unsigned char* out, long n);
// The offset of the first slow byte among n, or n.
long FirstSlowByte(const XlatTable* table, const unsigned char* in, long n);

// Drops the connection's tables: its converters are about to change.
void FreeXlatTables(ConnectionRecord* connection);

}  // namespace tdsw
