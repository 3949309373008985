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

  // The cell being delivered (set by the fetch and get-data loops around
  // the driver's getData, read where the driver converts).
  BaseCellPlan* active = nullptr;
  uint16_t activeColumn = 0;
  // Off: every cell takes the general conversion (the tests compare both).
  bool enabled = true;

 private:
  BaseCellPlan* cells = nullptr;
  uint16_t capacity = 0;
};

// The direct road of plan for one cell: 1 when delivered (nothing posted),
// 0 when the cell must take the general conversion.
int baseDeliverPlanned(BaseStatement* statement, BaseCellPlan* plan, BaseOutString* out, const void* data,
                       long length, InternalType type);
