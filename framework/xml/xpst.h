// Saving a described result set and its spooled values as an XML record-set
// document: the column description and the C interface of the writer.
#pragma once
#include <cstdint>

// One result column as the writer sees it.
struct XML_PERSIST_COL_DESC {
  unsigned short* name;  // NUL-terminated UTF-16, owned (array new)
  int32_t sqlType;
  int32_t length;        // 0 for NUMERIC and DECIMAL
  int32_t precision;     // NUMERIC and DECIMAL only
  int32_t scale;         // NUMERIC and DECIMAL only
  int32_t nullable;      // SQL_NULLABLE and the like
  int32_t isUnsigned;
};

class BaseIRD;
// Descriptions of columns 1 to count from the IRD: 0, or 1 when memory
// runs out (nothing left allocated, *out null). A column without a name
// gets an empty one.
int GetColumnInfo(XML_PERSIST_COL_DESC** out, unsigned short count, BaseIRD* ird);
// Frees the names and the array (new[]); null is accepted.
void FreeColumnDesc(XML_PERSIST_COL_DESC* descs, unsigned long count);
// The C type a column of sqlType is read in for the document; 0 when none.
int16_t convertSQLToXMLCType(long sqlType, unsigned long isUnsigned);

// Error numbers of the writer and its interface (texts in the catalogue).
enum : uint16_t {
  XPST_ERR_INITIALIZED = 1000,
  XPST_ERR_DESCRIBE_STATE = 1001,
  XPST_ERR_MEMORY = 1002,
  XPST_ERR_DECLARATION = 1003,
  XPST_ERR_SCHEMA_START = 1004,
  XPST_ERR_SCHEMA_COLUMN = 1005,
  XPST_ERR_SCHEMA_END = 1006,
  XPST_ERR_TABLE_START = 1007,
  XPST_ERR_TABLE_END = 1008,
  XPST_ERR_STATE = 1009,
  XPST_ERR_ROW_START = 1010,
  XPST_ERR_READ_VALUE = 1011,
  XPST_ERR_COLUMN_VALUE = 1012,
  XPST_ERR_ROW_END = 1013,
  XPST_ERR_RENAME_DOCUMENT = 1014,
  XPST_ERR_RENAME_SCHEMA = 1015,
  XPST_ERR_CREATE_DOCUMENT = 1016,
  XPST_ERR_CREATE_SCHEMA = 1017,
  XPST_ERR_START_TAG = 1018,
  XPST_ERR_END_TAG = 1019,
  XPST_ERR_TAG_DATA = 1020,
  XPST_ERR_MODE = 1021,
  XPST_ERR_ARGUMENT = 1022,
  XPST_ERR_SQL_TYPE = 1023,
  XPST_ERR_COLUMN_DECL = 1024,
  XPST_ERR_STRING_DECL = 1025,
  XPST_ERR_INTEGER_DECL = 1026,
  XPST_ERR_REAL_DECL = 1027,
  XPST_ERR_DATE_DECL = 1028,
  XPST_ERR_COLUMN_START = 1029,
  XPST_ERR_COLUMN_TEXT = 1030,
  XPST_ERR_COLUMN_END = 1031,
  XPST_ERR_NOT_NULLABLE = 1032,
  XPST_ERR_PERSIST_MODE = 1034,
  XPST_ERR_NO_ERROR = 1035,
  XPST_ERR_UTF8 = 2737
};

// 0 for success, non-zero for failure (errors on the thread's current list).
extern "C" {
int XPstInit(void* module);
int XPstTerminate();
int XPstCreate(const unsigned short* fileName, unsigned long mode, void** writer);
int XPstDescribeColumns(void* writer, XML_PERSIST_COL_DESC* descs, unsigned long count);
int XPstAppendRowData(void* writer, void* tempData, unsigned long rowCount);
int XPstClose(void* writer);
int XPstCancel(void* writer);
// The text of the thread's last error; per thread, valid until its next call.
const char* XPstGetErrorMessage();
void XPstResetErrors();
int XPstTmpDataCreate(void** tempData);
// length -1 for NULL; the data are the caller's to free with XPstFree.
int XPstTmpDataGetNextData(void* tempData, unsigned char** data, long* length);
int XPstTmpDataSetNextData(void* tempData, void* data, long length);
int XPstTmpDataDestroy(void* tempData);
void XPstFree(void* p);
}
