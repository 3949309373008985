/* A recording ODBC driver for the driver manager: it notes every
   connection string, disconnect and handle release in the file
   WD_RECDRIVER_LOG names, one line each, and answers SQLDriverConnect as
   WD_RECDRIVER_CONNECT scripts it: unset or "ok" connects, "error:TEXT"
   fails with TEXT (HY000), "nodata" gives SQL_NO_DATA. WD_RECDRIVER_DISCONNECT
   "error:TEXT" makes SQLDisconnect fail the same way. SQLGetFunctions
   answers for exactly the functions it exports. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RD_EXPORT __attribute__((visibility("default")))

/* One layout serves environment and connection handles, so the diagnostic functions can read
   either without looking at their type argument. */
typedef struct {
  int kind; /* SQL_HANDLE_ENV or SQL_HANDLE_DBC */
  char state[6];
  char message[512];
  /* While this is 0, state and message are ignored. post sets it and the start of SQLDriverConnect
     clears it. */
  int hasDiag;
  int connected;
} RdHandle;

/* Opens and closes the log for each line, so a line is there to read as soon as the call returns.
   An unset variable or a file that cannot be opened is passed over, so logging does not change
   what the driver answers. */
static void note(const char* what, const char* text, int length) {
  const char* log = getenv("WD_RECDRIVER_LOG");
  if (!log) return;
  FILE* f = fopen(log, "a");
  if (!f) return;
  if (text) {
    fprintf(f, "%s %.*s\n", what, length, text);
  } else {
    fprintf(f, "%s\n", what);
  }
  fclose(f);
}

/* 1 and the text after "error:" when the script says so. */
static int scriptedError(const char* variable, const char** text) {
  const char* v = getenv(variable);
  /* "error:" with nothing after it also matches and gives an empty text. The pointer handed back
     leads into the environment, so post copies it. */
  if (v && strncmp(v, "error:", 6) == 0) {
    *text = v + 6;
    return 1;
  }
  return 0;
}

/* Replaces whatever diagnostic the handle held. Both copies are cut to fit and stay terminated:
   the message keeps at most 511 characters. */
static void post(RdHandle* h, const char* state, const char* text) {
  snprintf(h->state, sizeof h->state, "%s", state);
  snprintf(h->message, sizeof h->message, "%s", text);
  h->hasDiag = 1;
}

RD_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  (void)input;
  if (!output || (type != SQL_HANDLE_ENV && type != SQL_HANDLE_DBC)) return SQL_ERROR;
  /* Zeroed memory means hasDiag 0, so a fresh handle reports no diagnostics. */
  RdHandle* h = calloc(1, sizeof *h);
  if (!h) return SQL_ERROR;
  h->kind = type;
  *output = h;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (!handle) return SQL_INVALID_HANDLE;
  /* The line depends on the type the caller passes, not on the handle's own kind, and it is
     written before the memory goes. */
  note(type == SQL_HANDLE_DBC ? "free dbc" : "free env", NULL, 0);
  free(handle);
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  (void)env;
  (void)attribute;
  (void)value;
  (void)length;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER length) {
  (void)dbc;
  (void)attribute;
  (void)value;
  (void)length;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength,
                                             SQLCHAR* out, SQLSMALLINT outSize, SQLSMALLINT* outLength,
                                             SQLUSMALLINT completion) {
  (void)window;
  (void)completion;
  RdHandle* h = (RdHandle*)dbc;
  if (!h) return SQL_INVALID_HANDLE;
  /* Drops the diagnostic of an earlier attempt, so after a success or SQL_NO_DATA the caller finds
     none. */
  h->hasDiag = 0;
  int n = in ? (inLength == SQL_NTS ? (int)strlen((const char*)in) : inLength) : 0;
  /* Comes before the script is looked at, so refused attempts are in the log too. */
  note("connect", in ? (const char*)in : "", n);
  const char* v = getenv("WD_RECDRIVER_CONNECT");
  const char* text = NULL;
  if (scriptedError("WD_RECDRIVER_CONNECT", &text)) {
    post(h, "HY000", text);
    return SQL_ERROR;
  }
  if (v && strcmp(v, "nodata") == 0) return SQL_NO_DATA;
  if (out && outSize > 0) {
    /* Keeps one place for the terminator: 25 characters into an outSize of 10 copy 9, and out[9]
       ends the text. outLength still gets 25, which shows the caller that the text was cut. */
    int copy = n < outSize - 1 ? n : outSize - 1;
    memcpy(out, in, (size_t)copy);
    out[copy] = '\0';
  }
  if (outLength) *outLength = (SQLSMALLINT)n;
  h->connected = 1;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  RdHandle* h = (RdHandle*)dbc;
  if (!h) return SQL_INVALID_HANDLE;
  note("disconnect", NULL, 0);
  const char* text = NULL;
  if (scriptedError("WD_RECDRIVER_DISCONNECT", &text)) {
    /* Returns before connected is cleared, so a refused disconnect leaves the handle's state as it
       was. */
    post(h, "HY000", text);
    return SQL_ERROR;
  }
  h->connected = 0;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                          SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT size,
                                          SQLSMALLINT* length) {
  (void)type;
  RdHandle* h = (RdHandle*)handle;
  if (!h) return SQL_INVALID_HANDLE;
  /* A handle holds one diagnostic at most, so a caller that walks the records stops at the second. */
  if (record != 1 || !h->hasDiag) return SQL_NO_DATA;
  /* Five characters of SQLSTATE and the terminator, so the caller's buffer needs six bytes. */
  if (state) memcpy(state, h->state, 6);
  if (native) *native = 0;
  int n = (int)strlen(h->message);
  if (message && size > 0) snprintf((char*)message, (size_t)size, "%s", h->message);
  if (length) *length = (SQLSMALLINT)n;
  return SQL_SUCCESS;
}

RD_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                            SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                                            SQLSMALLINT* length) {
  (void)type;
  RdHandle* h = (RdHandle*)handle;
  if (!h) return SQL_INVALID_HANDLE;
  /* The count belongs to no single record, so it is answered before the record check and is 0 when
     nothing was posted. */
  if (field == SQL_DIAG_NUMBER) {
    if (info) *(SQLINTEGER*)info = h->hasDiag ? 1 : 0;
    return SQL_SUCCESS;
  }
  if (record != 1 || !h->hasDiag) return SQL_NO_DATA;
  const char* text = NULL;
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      text = h->state;
      break;
    case SQL_DIAG_MESSAGE_TEXT:
      text = h->message;
      break;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      text = "ODBC 3.0";
      break;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      text = "";
      break;
    case SQL_DIAG_NATIVE:
      if (info) *(SQLINTEGER*)info = 0;
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
  if (info && size > 0) snprintf((char*)info, (size_t)size, "%s", text);
  if (length) *length = (SQLSMALLINT)strlen(text);
  return SQL_SUCCESS;
}

/* Both bulk answers and the single one below come from this table, so it must change together with
   the exported functions. */
static const SQLUSMALLINT kFunctions[] = {SQL_API_SQLALLOCHANDLE,    SQL_API_SQLFREEHANDLE,  SQL_API_SQLSETENVATTR,
                                          SQL_API_SQLSETCONNECTATTR, SQL_API_SQLDRIVERCONNECT, SQL_API_SQLDISCONNECT,
                                          SQL_API_SQLGETDIAGREC,     SQL_API_SQLGETDIAGFIELD, SQL_API_SQLGETFUNCTIONS};

RD_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  (void)dbc;
  if (!supported) return SQL_ERROR;
  size_t count = sizeof kFunctions / sizeof kFunctions[0];
  if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof *supported);
    /* Sixteen functions share an element: id 1001 sets bit 9 of element 62, since 62 * 16 + 9 =
       1001. */
    for (size_t i = 0; i < count; i++) supported[kFunctions[i] >> 4] |= (SQLUSMALLINT)(1 << (kFunctions[i] & 0xF));
    return SQL_SUCCESS;
  }
  if (id == SQL_API_ALL_FUNCTIONS) {
    memset(supported, 0, 100 * sizeof *supported);
    /* This older array is indexed by id and has 100 elements, so a larger id must be left out or
       it would write past the end. */
    for (size_t i = 0; i < count; i++)
      if (kFunctions[i] < 100) supported[kFunctions[i]] = SQL_TRUE;
    return SQL_SUCCESS;
  }
  *supported = SQL_FALSE;
  for (size_t i = 0; i < count; i++)
    if (kFunctions[i] == id) *supported = SQL_TRUE;
  return SQL_SUCCESS;
}
