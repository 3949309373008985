// The 8-bit build's type list of SQLTables: the rows come from the
// driver's 8-bit type bits.
#include <cstring>

#include "basecatalog.h"
#include "basestmt.h"
#include "zumemory.h"

int addTable(ZuSortedArray* rows, const unsigned char* typeName) {
  auto* row = new TablesRowInfo;
  if (!row) {
    ramAddMemoryError();
    return 1;
  }
  const size_t n = strlen(reinterpret_cast<const char*>(typeName));
  row->tableType = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!row->tableType) {
    ramAddMemoryError();
    delete row;
    return 1;
  }
  // The names are ASCII: each byte is its own unit.
  for (size_t i = 0; i <= n; i++) row->tableType[i] = typeName[i];
  return baseAppendCatalogRow(rows, row);
}

int BaseTablesInfo::getTableTypeRows() {
  static const struct {
    uint16_t bit;
    const char* name;
  } kRows[] = {{0x1, "TABLE"},
               {0x4, "SYSTEM TABLE"},
               {0x10, "SYNONYM"},
               {0x2, "VIEW"},
               {0x8, "ALIAS"},
               {0x20, "GLOBAL_TEMPORARY"},
               {0x40, "LOCAL_TEMPORARY"},
               {0x80, "AUXILIARY"},
               {0x100, "MATERIALIZED"},
               {0x200, "IMPLICIT"}};
  // The result the application reads holds the rows; without one (a bare
  // object) they stay here.
  ZuSortedArray* target = statement->catalogInfoW ? &statement->catalogInfoW->rows : &rows;
  const uint16_t word = static_cast<uint16_t>(tableTypes[0] | (tableTypes[1] << 8));
  for (const auto& r : kRows)
    if ((word & r.bit) && addTable(target, reinterpret_cast<const unsigned char*>(r.name))) return 1;
  return 0;
}
