// The driver's information, function and browse tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include "baseconn.h"
#include "baseinfo.h"

class Or8Connection;

// SQL_DRIVER_VER and the module's version text.
#define OR8_DRIVER_VERSION "05.30.0157 (B0108, U0075)"

const uint32_t OR8_INFO_ROWS = 85;
const uint16_t NUM_ROWS_SETUPINFO = 45;
// Private items: SlowSpecialColumns and the description cache's counters.
enum : uint16_t { OR8_INFO_SLOW_SPECIAL_COLUMNS = 1021, OR8_INFO_DESC_CACHE = 2222 };

extern const BaseInfoType Or8InfoTable;
extern const BrowseEntry* const SetupInfoTableW;

// SQL_DBMS_VER of a decimal server version ("09.02.0000 Oracle 9.2.0.4.0").
void or8FormatDbmsVersion(uint32_t version, char* out, size_t size);
// The tables and capabilities the constructor gives the framework.
void or8SetDriverTables(Or8Connection* c);
