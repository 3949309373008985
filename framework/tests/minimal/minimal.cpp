// The smallest driver the framework accepts: its connection and statement
// override only what a driver must provide, so every other call shows the
// framework's defaults. Built over both framework builds.
#include <cstring>

#include "baseconn.h"
#include "baseexports.h"
#include "basedesc.h"
#include "basestmt.h"

namespace {
const uint16_t kMsgNoData = 32600;

uintptr_t text(const char16_t* t) { return reinterpret_cast<uintptr_t>(t); }

// What the framework asks of every driver (the connect flow among others),
// in ascending order.
const BaseInfoRow kInfoRows[] = {
    {SQL_DRIVER_VER, text(u"01.00.0000"), BASE_INFO_TEXT},
    {SQL_SEARCH_PATTERN_ESCAPE, text(u"\\"), BASE_INFO_TEXT},
    {SQL_DBMS_NAME, text(u"Minimal"), BASE_INFO_TEXT},
    {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE, BASE_INFO_U16},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_CLOSE, BASE_INFO_U16},
    {SQL_DATA_SOURCE_READ_ONLY, text(u"N"), BASE_INFO_TEXT},
    {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, BASE_INFO_U32},
    {SQL_IDENTIFIER_CASE, SQL_IC_UPPER, BASE_INFO_U16},
    {SQL_IDENTIFIER_QUOTE_CHAR, text(u"\""), BASE_INFO_TEXT},
    {SQL_MAX_SCHEMA_NAME_LEN, 128, BASE_INFO_U16},
    {SQL_MAX_PROCEDURE_NAME_LEN, 128, BASE_INFO_U16},
    {SQL_MAX_CATALOG_NAME_LEN, 0, BASE_INFO_U16},
    {SQL_MAX_TABLE_NAME_LEN, 128, BASE_INFO_U16},
    {SQL_MULT_RESULT_SETS, text(u"N"), BASE_INFO_TEXT},
    {SQL_OUTER_JOINS, text(u"N"), BASE_INFO_TEXT},
    {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY, BASE_INFO_U32},
    {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY, BASE_INFO_U32},
    {SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_COMMITTED, BASE_INFO_U32},
    {SQL_GETDATA_EXTENSIONS, 0, BASE_INFO_U32},
    {SQL_FILE_USAGE, SQL_FILE_NOT_SUPPORTED, BASE_INFO_U16},
    {SQL_KEYWORDS, text(u""), BASE_INFO_TEXT},
    {SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_SENSITIVE, BASE_INFO_U16},
    {SQL_MAX_CHAR_LITERAL_LEN, 0, BASE_INFO_U32},
    {SQL_NEED_LONG_DATA_LEN, text(u"N"), BASE_INFO_TEXT},
    {SQL_MAX_BINARY_LITERAL_LEN, 0, BASE_INFO_U32},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0, BASE_INFO_U32},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0, BASE_INFO_U32},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT, BASE_INFO_U32},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0, BASE_INFO_U32},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, 0, BASE_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, 0, BASE_INFO_U32},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, 0, BASE_INFO_U32}};
const BaseInfoType kInfoTable = {sizeof kInfoRows / sizeof kInfoRows[0], nullptr, kInfoRows};

class MinimalStatement : public BaseStatement {
 public:
  using BaseStatement::BaseStatement;
  // Statements reach no server: compiling keeps the text as it is.
  int prepareCompileW(BaseSqlStringW*) override { return 0; }
  int prepareCompile(BaseSqlString*) override { return 0; }
  // Every statement gives an empty result of one INTEGER column. An
  // asynchronous execution stays pending for one call, so that there is
  // something to cancel.
  int executePreparedStmt() override {
    if ((options.flags & BaseStmtOptions::Async) && !(stmtFlags & AsyncPending)) {
      stmtFlags |= AsyncPending;
      return 0;
    }
    stmtFlags &= ~AsyncPending;
    if (ird->setCount(1)) return 1;
    auto* r = static_cast<BaseIRDRecord*>(ird->record(1));
    r->type = SQL_INTEGER;
    r->length = r->octetLength = 4;
    r->precision = 10;
    r->nullable = SQL_NO_NULLS;
    resultColumns = 1;
    stmtFlags |= ColumnsDescribed;
    return 0;
  }
  // No row, and no row changed.
  int fetchRow(uint16_t* endOfData) override {
    *endOfData = 1;
    return 0;
  }
  int getData(uint16_t, int16_t, BaseOutString*) override {
    addError(kMsgNoData);
    return 1;
  }
  int rowCount(SQLLEN* count) override {
    *count = 0;
    return 0;
  }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return 0; }
};

class MinimalConnection : public BaseConnection {
 public:
  explicit MinimalConnection(BaseEnv* env) : BaseConnection(env) {
    infoTable = &kInfoTable;
    setCap(capAsyncPerStatement, true);
  }
  int allocStatement(BaseStatement** out) override {
    *out = new MinimalStatement(this);
    return *out ? 0 : 1;
  }
  int getDllName(unsigned short* out) override {
    static const char kName[] = WD_DRIVER_NAME ".so";
    for (size_t i = 0; i < sizeof kName; i++) out[i] = static_cast<unsigned char>(kName[i]);
    return 0;
  }
  // No keys of its own, and no server to log on to.
  int connectInitW(ZuValueParserW*) override { return 0; }
  int connectInit(ZuValueParser*) override { return 0; }
  int connectLogon() override { return 0; }
  int setToAllocatedState() override { return 0; }
};
}  // namespace

const BaseDriverModule baseDriverModule = {
    21, [](BaseEnv* env) -> BaseConnection* { return new MinimalConnection(env); }, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr};
