// The fetch plan: per result column, what delivering its cells as one C
// type needs and what stays the same from row to row, resolved when a
// column is first delivered and again whenever an input it was resolved
// from differs (the C type, the column's record and its type, scale, sign
// and code page). A cell whose value the plan's direct road can deliver
// exactly (no conversion between code pages, no cut, no range error) goes
// that way; everything else takes the general conversion.
#pragma once
#include <cstdint>

#include "basecvt.h"
#include "basestr.h"

class BaseStatement;
class BaseRecord;
class BaseAXDRecord;
class BaseIRDRecord;

struct BaseCellPlan {
  // How a cell of sourceType is delivered.
  enum Road : uint8_t {
    RoadGeneral = 0,  // the general conversion
    RoadInteger,      // integer into a C integer: range check and store
    RoadDouble,       // DOUBLE or REAL into SQL_C_DOUBLE
    RoadReal,         // REAL into SQL_C_FLOAT
    RoadText          // text in the application's code page into SQL_C_CHAR
  };
  // The inputs the plan was resolved from.
  const BaseRecord* record = nullptr;
  int16_t cType = 0;
  int16_t sqlType = 0;
  int16_t scale = 0;
  uint8_t isUnsigned = 0;
  int32_t codePage = 0;
  // The source type the road was chosen for (-1: none yet).
  InternalType sourceType = static_cast<InternalType>(-1);
  Road road = RoadGeneral;
  // RoadInteger: the C side.
  InternalType target = static_cast<InternalType>(-1);
  // SQLGetData found sqlType convertible to cType (cleared with the inputs).
  uint8_t convertible = 0;
};

// A bound column of the rowset being fetched: what delivering its cells
// needs that stays the same from row to row. The record's pointers step
// from row to row; the rest is read once per rowset.
struct BaseBoundColumn {
  BaseAXDRecord* record = nullptr;
  BaseIRDRecord* result = nullptr;
  BaseCellPlan* cell = nullptr;  // null: the general conversion
  uint16_t column = 0;
  int16_t boundType = 0;  // as bound (SQL_C_DEFAULT resolved into cType)
  int16_t cType = 0;
  zuCPType cpType = zuCPLocale;
  // The framework's bookmark (column 0).
  uint8_t bookmark = 0;
  // Straight to the driver's getData: no long-data road, no full path.
  uint8_t direct = 0;
};

// Cells of a statement's columns, indexed by column number; grown on
// demand (a failed growth leaves the cells to the general road).
class BaseFetchPlan {
 public:
  BaseFetchPlan() = default;
  BaseFetchPlan(const BaseFetchPlan&) = delete;
  BaseFetchPlan& operator=(const BaseFetchPlan&) = delete;
  ~BaseFetchPlan();

  // The cell of column for cType, resolved anew when its inputs changed;
  // null when the plan cannot serve it.
  BaseCellPlan* cell(const BaseStatement* statement, uint16_t column, int16_t cType);
  // Every cell resolved anew at its next use.
  void invalidate();
  // The bound columns of the statement's rowset, in column order, with
  // their cells: 0, or 1 when the plan cannot serve (off, or no memory),
  // and the rowset takes the per-cell road.
  int resolveBound(BaseStatement* statement);

  // The cell being delivered (set by the fetch and get-data loops around
  // the driver's getData, read where the driver converts).
  BaseCellPlan* active = nullptr;
  uint16_t activeColumn = 0;
  // Off: every cell takes the general conversion (the tests compare both).
  bool enabled = true;
  // The bound columns resolved anew at the next rowset (bindings changed,
  // another result).
  void invalidateBound() { boundValid = false; }
  // What resolveBound found, kept while what it was resolved from stays.
  BaseBoundColumn* bound = nullptr;
  uint16_t boundCount = 0;

 private:
  // Room for the cell of column: 0, or 1 when memory ran out.
  int reserve(uint16_t column);
  BaseCellPlan* cells = nullptr;
  uint16_t capacity = 0;
  uint16_t boundCapacity = 0;
  // What the bound columns were resolved from.
  struct BoundKey {
    const void* ard = nullptr;
    const void* ird = nullptr;
    uint16_t highest = 0;
    uint16_t resultColumns = 0;
    int32_t unicodeType = 0;
    uint8_t slow = 0;
    uint8_t streams = 0;
    uint8_t bookmarks = 0;
    bool operator==(const BoundKey& o) const {
      return ard == o.ard && ird == o.ird && highest == o.highest && resultColumns == o.resultColumns &&
             unicodeType == o.unicodeType && slow == o.slow && streams == o.streams && bookmarks == o.bookmarks;
    }
  };
  BoundKey boundKey;
  bool boundValid = false;
  // The kept columns still name the records the descriptors hold.
  bool boundStillHolds(const BaseStatement* statement) const;
};

// The direct road of plan for one cell: 1 when delivered (nothing posted),
// 0 when the cell must take the general conversion.
int baseDeliverPlanned(BaseStatement* statement, BaseCellPlan* plan, BaseOutString* out, const void* data,
                       long length, InternalType type);
