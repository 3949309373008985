// Describing a statement's result columns and parameters: the column
// attributes, the record readers of SQLGetDescRec and the describe calls.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

struct ColumnRecord;

// The result's visible columns (of the COMPUTE row when one is current),
// 0 without a result; and one of them.
unsigned IrdColumnCount(StatementRecord* statement);
const ColumnRecord* IrdColumn(StatementRecord* statement, unsigned column);

// ASCII text as UTF-16 into units units, terminated (null text: empty).
void AsciiText(uint16_t* out, size_t units, const char* text);

// The attributes answered as text, and the width of the others (2 or 4).
bool IsCharacterAttribute(int field);
int IrdFieldBytes(int field);

// One attribute of a result column: text into text (textBytes bytes,
// terminated; *textLength its length in bytes), numbers into *number.
// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (text cut), SQL_NO_DATA or SQL_ERROR
// (posted on handle).
short GetIRDField(DescriptorRecord* ird, void* handle, unsigned column, int field, uint16_t* text, long textBytes,
                  long* textLength, SQLLEN* number, int functionCode);

// Numbers and text of a descriptor field into the caller's buffer.
short PutDescValue(void* out, SQLINTEGER* lengthOut, SQLLEN value, int bytes);
short PutDescText(void* handle, const uint16_t* text, void* out, SQLINTEGER bufferLength, SQLINTEGER* lengthOut);

// The bound columns of the positioned row into the application's buffers.
// 0, 1 (a warning posted), 2 or -1.
// checkOnce: a column's conversion is checked when its strides are first
// computed (the message on row 0) instead of on every row (on row 1).
int16_t FillBoundColumns(StatementRecord* statement, uint16_t wait, bool checkOnce = false);

short SQLColAttributeWide(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER characterAttribute,
                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numericAttribute);
short SQLDescribeColWide(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                         SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                         SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
short SQLGetDescRecWide(SQLHDESC descriptor, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                        SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
short SQLNumParams(SQLHSTMT statement, SQLSMALLINT* count);
short SQLDescribeParam(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                       SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);

}  // namespace tdsw
