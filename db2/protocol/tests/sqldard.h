// SQLDARD bodies written from the layout of each SQLAM level, apart from
// the reader they test: big-endian integers, 2-byte string lengths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drdapeer.h"

namespace drdatest {

// Builds the bytes of a describe reply body for a chosen SQLAM level out of a list of SqldaItem
// values. sqldard() writes the leading groups and the item count, then has sqldaItem() append each
// entry in list order, with udtGroup() and varString() supplying the nested pieces. The defaults
// describe a nullable 4-byte integer, so a test sets just the fields it is about. Key, generated,
// mode and base table values reach the bytes only from level 7 on, and only while extended is set.
struct SqldaItem {
  uint16_t precision = 0;
  uint16_t scale = 0;
  uint64_t length = 4;
  uint16_t type = 497;
  uint16_t ccsid = 0;
  std::string name;
  bool mixedName = false;  // the name in SQLNAME_m, else SQLNAME_s
  bool udt = false;        // a present SQLUDTGRP
  bool extended = true;    // a present SQLDXGRP (SQLAM 7)
  uint16_t keyMember = 0;
  uint16_t generated = 0;
  uint16_t paramMode = 0;
  std::string baseTable;
};

inline std::string varString(const std::string& s) { return drdapeer::u16(static_cast<unsigned>(s.size())) + s; }

// A lone 0xff stands for an absent group and 0x00 opens a present one. From level 7 a 4-byte
// number and three strings come before the two names that level 6 has.
inline std::string udtGroup(int level, bool present) {
  if (!present) return "\xff";
  std::string b(1, '\0');
  if (level >= 7) b += drdapeer::u32(0) + varString("TESTDB") + varString("S") + varString("");
  return b + varString("MONEY") + varString("");
}

inline std::string sqldaItem(int level, const SqldaItem& i) {
  std::string b = drdapeer::u16(i.precision) + drdapeer::u16(i.scale);
  // The length is 4 bytes wide below level 6 and 8 bytes, high half first, from there on. 1048576
  // gives 00 10 00 00 at level 5 and the same behind four zero bytes at level 6.
  if (level < 6)
    b += drdapeer::u32(static_cast<uint32_t>(i.length));
  else
    b += drdapeer::u32(static_cast<uint32_t>(i.length >> 32)) + drdapeer::u32(static_cast<uint32_t>(i.length));
  b += drdapeer::u16(i.type) + drdapeer::u16(i.ccsid);
  const std::string mixed = i.mixedName ? i.name : "", single = i.mixedName ? "" : i.name;
  if (level < 7) {
    b += varString(mixed) + varString(single) + varString("LABEL") + varString("") + varString("") + varString("");
    if (level == 6) b += udtGroup(level, i.udt);
    return b;
  }
  b += std::string(1, '\0') + drdapeer::u16(0) + varString(mixed) + varString(single) + varString("LABEL") +
       varString("") + varString("COMMENT") + varString("");
  b += udtGroup(level, i.udt);
  if (!i.extended) return b + "\xff";
  b += std::string(1, '\0') + drdapeer::u16(i.keyMember) + drdapeer::u16(1) + drdapeer::u16(i.generated) +
       drdapeer::u16(i.paramMode);
  b += varString("TESTDB") + varString("") + varString("CORR");
  b += varString("") + varString(i.baseTable);
  b += varString("") + varString("APP") + varString("") + varString("COL");
  return b;
}

// With a null SQLCA and, from SQLAM 7, a present SQLDHGRP.
inline std::string sqldard(int level, const std::vector<SqldaItem>& items) {
  std::string b = "\xff";
  if (level >= 7) b += std::string(1, '\0') + std::string(12, '\0') + varString("TESTDB") + varString("") + varString("APP");
  b += drdapeer::u16(static_cast<unsigned>(items.size()));
  for (const SqldaItem& i : items) b += sqldaItem(level, i);
  return b;
}

}  // namespace drdatest
