// Numeric literals beyond the server's 38 digits: with
// SupportNumericPrecisionGreaterThan38 a SELECT's long numeric select-list
// items go out as quoted text under a generated alias, and the describing
// calls present those columns as numerics of the literal's precision.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"

namespace tdsw {

struct ConnectionRecord;
struct StatementRecord;
struct ColumnRecord;

enum { kEmulatedColumnsMax = 512, kEmulationMinItem = 39 };

// The rewritten text of text (length units) into *buffer; *lengthInOut
// becomes its length in units. 0, or -1 when the text is no SELECT or a
// write fails (the text then goes out as it stands).
int DoLargePrecision(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** buffer,
                     const uint16_t* text, int* lengthInOut);
// Frees the recorded columns of an earlier rewrite.
void FreeLargePrecision(StatementRecord* statement);
// The emulated column a result column stands for (its name is the
// generated alias), or -1.
int EmulatedColumn(const StatementRecord* statement, const ColumnRecord& column);

}  // namespace tdsw
