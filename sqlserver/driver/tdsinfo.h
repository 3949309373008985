// SQLGetInfoW from the driver's static table refined by what the login
// learned of the server, and SQLGetFunctions.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;

enum : uint16_t {
  kMsgInfoTypeNotInTable = 20171,
  kMsgOutOfRange = 20178,
  kResTableTerm = 20002,
  kResSchemaTerm = 20003,
  kResCatalogTerm = 20004,
  kResProcedureTerm = 20005,
};

// One entry of the information table.
struct InfoEntry {
  uint16_t flags;
  uint32_t value;
};

enum : uint16_t {
  kInfoOneChar = 0x1,
  kInfo16 = 0x2,
  kInfo32 = 0x4,
  kInfoText = 0x8,
  kInfoResource = 0x10,
  kInfoQuery = 0x20,
  kInfoRule = 0x40,
  kInfoField = 0x80,
  kInfoNeedsCursorServer = 0x100,  // 0 unless serverFlags has any of 0x1C000
  kInfoNeedsNewServer = 0x200,     // 0 unless serverFlags has any of 0x18000
  kInfoNot42 = 0x400,
  kInfoSplit = 0x800,  // low half TDS 7.0, high half TDS 4.2
};

enum : unsigned { kInfoTableSize = 199 };

// The table's index of an info type, or -1 beyond the table.
int InfoIndex(unsigned infoType);
const InfoEntry& InfoTableEntry(unsigned index);

SQLRETURN SQLGetInfoWide(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                         SQLSMALLINT* stringLength);
SQLRETURN SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT functionId, SQLUSMALLINT* supported);

// Runs a one-answer query for SQLGetInfoW (on a second connection when this
// one is busy) and reads the last column of its first row as UTF-16 into
// answer (units, terminator included): 0, or -1 with the diagnostics on the
// connection.
int RunInfoQuery(ConnectionRecord* connection, const uint16_t* sql, uint16_t* answer, int units);
// A second connection to the same server and login, for queries while
// this one is busy.
short SpawnConnection(ConnectionRecord* connection, ConnectionRecord** spawned);

// One row of the set-up batch, the row's attribute id given (its first
// column): 0, 1 (a warning posted on the statement) or -1 (a read failed).
int16_t ProcessSPInfoRow(ConnectionRecord* connection, int32_t attributeId, struct StatementRecord* statement);
// Every row of every result of the set-up batch the statement is reading:
// the highest result of ProcessSPInfoRow, or -1.
int16_t ReadSetupRows(ConnectionRecord* connection, struct StatementRecord* statement);

// Moves text to its first decimal digit (to its end when none) and counts
// the digits there.
int FindNumber(const uint16_t** text);
void UpdateFuncBit(uint16_t* bitmap, unsigned functionId, int on);
void ReadVersion(uint16_t* major, uint16_t* minor, uint16_t* build);

}  // namespace tdsw
