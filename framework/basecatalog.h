// Catalog result objects: a catalog function's whole result, built in
// memory, which fetch and get data read while the prepare kind is
// PREP_CATALOG.
#pragma once
#include <cstdint>

#include "zuobject.h"

class BaseOutString;
class BaseStatement;

class BaseCatalogInfoW : public ZuObject {
 public:
  ~BaseCatalogInfoW() override {}
  // Next row: status 0, or 1 when there are no more rows. 0, else 1.
  virtual int fetch(uint16_t* status);
  // Row row (1-based; 0 before the first): status 0, or 3 beyond the last
  // row (the position is kept). 0, else 1.
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  // Column column of the current row as cType. wideCodePage is the
  // application wide code page this read uses: passed down, never set on
  // the connection, so other statements are not disturbed meanwhile.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) = 0;
};

// The 8-bit twin, for drivers that compile 8-bit text.
class BaseCatalogInfo : public ZuObject {
 public:
  ~BaseCatalogInfo() override {}
  virtual int fetch(uint16_t* status);
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) = 0;
};
