/* A driver of a few C functions, on nothing but the ODBC headers: the
 * yardstick the fetch benchmarks hold the framework against. One result of
 * four columns (INTEGER, INTEGER, VARCHAR(20), DOUBLE) whose row r holds
 * r, 1000 + r, "value<r>" and r + 0.5, the same values the benchmark
 * scripts into the test driver. Its fetch fills the bound arrays
 * column-wise for the C types the benchmarks bind; nothing is checked
 * that the benchmarks do not need. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RAW_EXPORT __attribute__((visibility("default")))
#define RAW_COLUMNS 4

static SQLULEN rawRowCount = 0;

/* The rows the next execution returns. */
RAW_EXPORT void wdrawdrvSetRows(unsigned long rows) { rawRowCount = rows; }

typedef struct {
  SQLSMALLINT cType;
  SQLPOINTER data;
  SQLLEN length;
  SQLLEN* indicator;
} RawBinding;

typedef struct {
  int kind; /* SQL_HANDLE_ENV, SQL_HANDLE_DBC or SQL_HANDLE_STMT */
  SQLULEN rows;
  SQLULEN next;    /* rows delivered so far */
  SQLULEN current; /* the row SQLGetData reads, 1-based */
  SQLULEN arraySize;
  SQLULEN* rowsFetched;
  SQLUSMALLINT* rowStatus;
  RawBinding bound[RAW_COLUMNS + 1];
} RawHandle;

/* One cell of row r (1-based) as cType into data; the length or
 * SQL_NULL_DATA is what the indicator gets. */
static SQLLEN rawCell(SQLUSMALLINT column, SQLULEN r, SQLSMALLINT cType, SQLPOINTER data, SQLLEN length) {
  switch (column) {
    case 1:
    case 2: {
      SQLINTEGER v = (SQLINTEGER)(column == 1 ? r : 1000 + r);
      if (cType == SQL_C_CHAR) return snprintf((char*)data, (size_t)length, "%d", (int)v);
      memcpy(data, &v, sizeof v);
      return sizeof v;
    }
    case 3: {
      int n = snprintf((char*)data, (size_t)length, "value%u", (unsigned)r);
      return n;
    }
    default: {
      double v = (double)r + 0.5;
      memcpy(data, &v, sizeof v);
      return sizeof v;
    }
  }
}

RAW_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT kind, SQLHANDLE parent, SQLHANDLE* out) {
  (void)parent;
  RawHandle* h = (RawHandle*)calloc(1, sizeof *h);
  if (!h) return SQL_ERROR;
  h->kind = kind;
  h->arraySize = 1;
  *out = h;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT kind, SQLHANDLE handle) {
  (void)kind;
  free(handle);
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  (void)env, (void)attr, (void)value, (void)length;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  (void)dbc, (void)attr, (void)value, (void)length;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                                SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  (void)dbc, (void)dsn, (void)dsnLength, (void)user, (void)userLength, (void)password, (void)passwordLength;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLDisconnect(SQLHDBC dbc) {
  (void)dbc;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                                SQLSMALLINT* outLength) {
  (void)dbc;
  if (type == SQL_DRIVER_ODBC_VER) {
    if (value && length > 0) snprintf((char*)value, (size_t)length, "03.52");
    if (outLength) *outLength = 5;
    return SQL_SUCCESS;
  }
  if (type == SQL_GETDATA_EXTENSIONS) {
    if (value) *(SQLUINTEGER*)value = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND;
    return SQL_SUCCESS;
  }
  if (value && length >= (SQLSMALLINT)sizeof(SQLUINTEGER)) *(SQLUINTEGER*)value = 0;
  if (outLength) *outLength = 0;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLGetDiagRec(SQLSMALLINT kind, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                   SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT length, SQLSMALLINT* outLength) {
  (void)kind, (void)handle, (void)record, (void)state, (void)native, (void)text, (void)length, (void)outLength;
  return SQL_NO_DATA;
}

RAW_EXPORT SQLRETURN SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  RawHandle* s = (RawHandle*)stmt;
  (void)length;
  if (attr == SQL_ATTR_ROW_ARRAY_SIZE) s->arraySize = (SQLULEN)value ? (SQLULEN)value : 1;
  if (attr == SQL_ATTR_ROWS_FETCHED_PTR) s->rowsFetched = (SQLULEN*)value;
  if (attr == SQL_ATTR_ROW_STATUS_PTR) s->rowStatus = (SQLUSMALLINT*)value;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  RawHandle* s = (RawHandle*)stmt;
  (void)text, (void)length;
  s->rows = rawRowCount;
  s->next = s->current = 0;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  (void)stmt;
  *count = RAW_COLUMNS;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                                SQLLEN length, SQLLEN* indicator) {
  RawHandle* s = (RawHandle*)stmt;
  if (column < 1 || column > RAW_COLUMNS) return SQL_ERROR;
  s->bound[column].cType = cType;
  s->bound[column].data = data;
  s->bound[column].length = length;
  s->bound[column].indicator = indicator;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLFetch(SQLHSTMT stmt) {
  RawHandle* s = (RawHandle*)stmt;
  if (s->next >= s->rows) return SQL_NO_DATA;
  SQLULEN n = s->rows - s->next < s->arraySize ? s->rows - s->next : s->arraySize;
  for (SQLUSMALLINT c = 1; c <= RAW_COLUMNS; c++) {
    const RawBinding* b = &s->bound[c];
    if (!b->data) continue;
    /* Column-wise: a cell's stride is its C type's size or the buffer length. */
    const SQLLEN stride = b->cType == SQL_C_CHAR ? b->length : b->cType == SQL_C_DOUBLE ? 8 : 4;
    for (SQLULEN i = 0; i < n; i++) {
      SQLLEN got = rawCell(c, s->next + i + 1, b->cType, (char*)b->data + i * stride, b->length);
      if (b->indicator) b->indicator[i] = got;
    }
  }
  if (s->rowStatus)
    for (SQLULEN i = 0; i < s->arraySize; i++) s->rowStatus[i] = i < n ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
  if (s->rowsFetched) *s->rowsFetched = n;
  s->current = s->next + 1;
  s->next += n;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                                SQLLEN length, SQLLEN* indicator) {
  RawHandle* s = (RawHandle*)stmt;
  if (column < 1 || column > RAW_COLUMNS || !s->current) return SQL_ERROR;
  SQLLEN got = rawCell(column, s->current, cType, data, length);
  if (indicator) *indicator = got;
  return SQL_SUCCESS;
}

RAW_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  RawHandle* s = (RawHandle*)stmt;
  if (option == SQL_CLOSE) s->rows = s->next = s->current = 0;
  if (option == SQL_UNBIND) memset(s->bound, 0, sizeof s->bound);
  return SQL_SUCCESS;
}
