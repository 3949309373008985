// Descriptors: their records and fields, the application's own descriptors,
// binding columns and parameters, the consistency rules a record meets
// before it is used, and the parameters of an execution gathered from the
// bound records.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

struct ParamValue;

enum : uint16_t {
  kMsgNameTooLong = 20122,
  kMsgDescField = 20166,
  kMsgAttributeValue = 20167,
  kMsgParamNumber = 20168,
  kMsgInconsistentDesc = 20169,
  kMsgPrecisionScale = 20170,
  kMsgColumnSize = 20172,
  kMsgNoCursorSpec = 20190,
  kMsgSqlType = 20195,
  kMsgModifyIrd = 20194,
  kMsgNotPrepared = 20198,
};

// The internal code of a type the application names: 91..93 as 9..11,
// 101..113 as 13..25; and back.
int16_t InternalType(int type);
int16_t ConciseType(int type);
bool IsDateTimeCode(int type);  // 9..11
bool IsIntervalCode(int type);  // 13..25
bool IsWideSql(int type);       // -8, -9, -10

void SetADRecDefaults(ADRecord* record);
void SetIPDRecDefaults(IPDRecord* record);
void SetTypeDefaults(ADRecord* record, int16_t type);
void SetTypeDefaults(IPDRecord* record, int16_t type);

// The statement's implicit descriptors, and their release with it.
void InitStatementDescriptors(StatementRecord* statement);
void ReleaseStatementDescriptors(StatementRecord* statement);
// Records emptied (memory kept), as SQLFreeStmt's UNBIND and RESET_PARAMS do.
void EmptyDescriptor(DescriptorRecord* descriptor);
// The records array of a descriptor freed with the descriptor.
void FreeDescriptorRecords(DescriptorRecord* descriptor);

int AllocDesc(ConnectionRecord* connection, DescriptorRecord** out);
int FreeDesc(DescriptorRecord* descriptor, StatementRecord* statement, unsigned mask);
// Every descriptor the application allocated on the connection ends (its
// diagnostics, records and memory); the list is emptied.
void ReleaseApplicationDescriptors(ConnectionRecord* connection);

// A record of a descriptor, or null (1-based; 0 is never one of these).
ADRecord* ADRecordAt(DescriptorRecord* descriptor, unsigned record);
IPDRecord* IPDRecordAt(DescriptorRecord* descriptor, unsigned record);
unsigned RecordCount(const DescriptorRecord* descriptor);
// An IPD record stored whole at n (records between the count and n
// empty): 0, or -1 when memory fails.
int StoreIPDRecord(DescriptorRecord* descriptor, unsigned record, const IPDRecord& value);

short SetADRec(DescriptorRecord* descriptor, void* handle, unsigned record, int16_t type, void* dataPtr,
               SQLLEN octetLength, SQLLEN precision, int16_t scale, SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr,
               uint16_t bindFlags);
short SetIPDRec(DescriptorRecord* descriptor, void* handle, unsigned record, int ioType, int16_t sqlType,
                void* dataPtr, SQLLEN octetLength, SQLULEN columnSize, int16_t decimalDigits, uint16_t bindFlags);

int CheckDescConsistency(void* handle, DescriptorRecord* descriptor);
uint16_t CheckDescRecConsistency(DescriptorRecord* descriptor, unsigned record);
uint16_t CheckSqlPrecScale(ConnectionRecord* connection, int sqlType, SQLULEN* columnSize, int16_t* decimalDigits);
// 0 when a parameter's C type may feed its SQL type (internal codes).
bool ValidParamConversion(int cType, int sqlType);

// The values of the current execution from the bound APD and IPD records:
// count values a set, sets sets (the APD's array size), the row-wise or
// column-wise addresses resolved. *out is a block of the statement's heap
// the caller frees (null when nothing is bound). At most markers values a
// set: a binding past the statement's markers is never read, since the
// application may have freed what it points to. 0 or -1 (posted).
int GatherBoundParams(StatementRecord* statement, ParamValue** out, unsigned* count, unsigned* sets,
                      unsigned markers = 0xFFFFFFFFu);

// SQL_DESC_UNSIGNED of an SQL type: false for the signed numeric types
// (NUMERIC to DOUBLE and BIGINT), true for all others.
inline int UnsignedSqlType(int sqlType) {
  return (sqlType >= SQL_NUMERIC && sqlType <= SQL_DOUBLE) || sqlType == SQL_BIGINT ? 0 : 1;
}

short SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                 SQLLEN bufferLength, SQLLEN* strLenOrInd);
short SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLPOINTER value,
                       SQLLEN bufferLength, SQLLEN* strLenOrInd);
short SQLSetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                    SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr, SQLLEN* stringLengthPtr,
                    SQLLEN* indicatorPtr);
short SQLCopyDesc(SQLHDESC source, SQLHDESC target);
short SQLGetDescFieldWide(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                          SQLINTEGER bufferLength, SQLINTEGER* stringLength);
short SQLSetDescFieldWide(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                          SQLINTEGER bufferLength);

}  // namespace tdsw
