// The cost of binding parameter arrays in process: 1,000,000 rows of
// (SQL_C_SLONG -> NUMBER, SQL_C_CHAR -> VARCHAR2, SQL_C_TYPE_TIMESTAMP ->
// DATE) converted through bindParam's whole-array chunk, 1000 rows a set,
// beside snprintf of the integers and memcpy of the texts alone.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "baseenv.h"
#include "basesql.h"
#include "or8connection.h"
#include "or8statement.h"
#include "zuerror.h"

// Times the conversion of three parameter arrays by bindParam with no network connection involved.
// main puts an environment, a connection and a statement together by hand, compiles an INSERT with
// three markers, fills an array of Row and describes its members in the application and
// implementation descriptors. It then runs the same conversion twice, first with the three
// parameters of a set one after another and then each parameter on its own, and ends with a
// snprintf and memcpy loop over the same rows as the yardstick. The descriptors must be complete
// before the first bindParam, since the calls themselves carry just a parameter number and the
// chunk type.
const char* BASEHINST = "oradriver";

namespace {

const uint32_t kRowsPerSet = 1000;
const uint32_t kSets = 1000;

// One struct is one row of parameters. Values and their length fields sit side by side, so the
// same step of sizeof(Row) leads from any member to that member in the next row.
struct Row {
  SQLINTEGER number;
  SQLLEN numberInd;
  char text[24];
  SQLLEN textLen;
  SQL_TIMESTAMP_STRUCT when;
};

// Divides by 1000 * 1000 rows, so a loop of 50 ms comes out as 50 ns per row. The figure holds
// only for a loop that has made all kSets passes.
double nsPerRow(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::nano>(d).count() / (double(kRowsPerSet) * kSets);
}

}  // namespace

int main() {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  BaseEnv* env = nullptr;
  if (BaseEnv::allocate(7, "oradriver", &env) != SQL_SUCCESS) return 1;
  auto* conn = new Or8Connection(env);
  conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
  TTCServer server;
  server.errorHandler = conn->errorHandler;
  server.cachedDescLimit = 8;
  conn->server = &server;
  conn->connData->serverVersion = server.serverVersion = 102010;
  if (conn->setTypeInfoTable()) return 1;
  BaseStatement* s = nullptr;
  if (conn->allocStatement(&s) || s->initialize()) return 1;
  auto* st = static_cast<Or8Statement*>(s);
  static const unsigned short kText[] = {'I', 'N', 'S', 'E', 'R', 'T', ' ', 'I', 'N', 'T', 'O', ' ', 't', ' ',
                                         'V', 'A', 'L', 'U', 'E', 'S', ' ', '(', '?', ',', '?', ',', '?', ')'};
  // The text has no terminator, so its length is counted from the array: 28 characters.
  BaseSqlStringW sql(kText, sizeof kText / sizeof kText[0]);
  sql.getVerb();
  if (sql.scanSql(BASE_SCAN_MARKERS, nullptr)) return 1;
  // Must agree with the three question marks in the text and with the descriptor counts set next.
  st->parameterMarkers = 3;
  if (st->prepareCompileW(&sql) || st->currentAPD->setCount(3) || st->ipd->setCount(3)) return 1;

  std::vector<Row> rows(kRowsPerSet);
  for (uint32_t r = 0; r < kRowsPerSet; r++) {
    // The arithmetic is unsigned and wraps for small r, and the cast brings back the negative
    // value: r = 0 gives -500000, r = 63 gives -1103, r = 64 gives 6816. The column therefore
    // mixes signs and digit counts.
    rows[r].number = static_cast<SQLINTEGER>(r * 7919 - 500000);
    rows[r].numberInd = 4;
    snprintf(rows[r].text, sizeof rows[r].text, "customer %u", r);
    rows[r].textLen = static_cast<SQLLEN>(strlen(rows[r].text));
    // Days stop at 28, so every combination is a real date: r = 59 gives 1979-12-04.
    rows[r].when = {static_cast<SQLSMALLINT>(1970 + r % 50), static_cast<SQLUSMALLINT>(1 + r % 12),
                    static_cast<SQLUSMALLINT>(1 + r % 28), 12, 30, 15, 0};
  }
  st->currentAPD->arraySize = kRowsPerSet;
  // A nonzero bind type means row-wise binding with this many bytes between rows. The pointers set
  // below therefore name row 0 alone.
  st->currentAPD->bindType = sizeof(Row);
  struct Bound {
    int16_t cType, sqlType;
    SQLLEN size;
    void* data;
    SQLLEN length;
    SQLLEN* ind;
  } bound[3] = {{SQL_C_SLONG, SQL_NUMERIC, 10, &rows[0].number, 4, &rows[0].numberInd},
                {SQL_C_CHAR, SQL_VARCHAR, 20, rows[0].text, 24, &rows[0].textLen},
                {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &rows[0].when, sizeof(SQL_TIMESTAMP_STRUCT), nullptr}};
  for (uint16_t n = 1; n <= 3; n++) {
    BaseAXDRecord* a = st->currentAPD->axdRecord(n);
    a->appType = bound[n - 1].cType;
    a->dataPtr = bound[n - 1].data;
    a->octetLength = bound[n - 1].length;
    // One field serves as both length and indicator. The timestamp has neither, which in ODBC
    // means that no value is NULL.
    a->indicatorPtr = a->octetLengthPtr = bound[n - 1].ind;
    BaseIPDRecord* p = st->ipd->ipdRecord(n);
    p->type = bound[n - 1].sqlType;
    p->length = p->octetLength = bound[n - 1].size;
    p->precision = static_cast<int16_t>(bound[n - 1].size);
  }
  const ParamBindChunkType whole = PARAM_CHUNK_ARRAY;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t set = 0; set < kSets; set++)
    for (uint16_t n = 1; n <= 3; n++)
      if (st->bindParam(n, nullptr, 0, whole)) {
        fprintf(stderr, "bindParam failed at set %u parameter %u\n", set, n);
        return 1;
      }
  const double bindNs = nsPerRow(std::chrono::steady_clock::now() - start);

  // Each parameter on its own.
  double perParam[3] = {};
  // The same calls as above, but one parameter runs through all its sets before the next starts,
  // so the three figures can be added up and held against bindNs.
  for (uint16_t n = 1; n <= 3; n++) {
    start = std::chrono::steady_clock::now();
    for (uint32_t set = 0; set < kSets; set++)
      if (st->bindParam(n, nullptr, 0, whole)) return 1;
    perParam[n - 1] = nsPerRow(std::chrono::steady_clock::now() - start);
  }

  std::vector<char> out(kRowsPerSet * 64);
  unsigned long sink = 0;
  start = std::chrono::steady_clock::now();
  for (uint32_t set = 0; set < kSets; set++) {
    for (uint32_t r = 0; r < kRowsPerSet; r++) {
      // Each row owns 64 bytes: the digits in the first 24 and the text from offset 24, where the
      // longest, "customer 999", takes 12.
      char* at = out.data() + r * 64;
      const int k = snprintf(at, 24, "%d", rows[r].number);
      memcpy(at + 24, rows[r].text, static_cast<size_t>(rows[r].textLen));
      sink += static_cast<unsigned long>(k) + static_cast<unsigned char>(at[24]);
    }
    // Tells the compiler that the buffer may be read here, so it can't drop the writes of one set
    // because the next set overwrites them.
    __asm__ __volatile__("" : : "r"(out.data()) : "memory");
  }
  const double baseNs = nsPerRow(std::chrono::steady_clock::now() - start);

  printf("rows: %u (%u sets of %u)\n", kRowsPerSet * kSets, kSets, kRowsPerSet);
  printf("bindParam chunk 5, NUMBER + VARCHAR2 + DATE: %.1f ns/row\n", bindNs);
  printf("  of which NUMBER %.1f, VARCHAR2 %.1f, DATE %.1f ns/row\n", perParam[0], perParam[1], perParam[2]);
  printf("snprintf of the integer + memcpy of the text: %.1f ns/row (%lu)\n", baseNs, sink % 10);
  st->setToAllocatedState(1);
  delete st;
  // The server object lives on main's stack, so the connection lets go of it before it is deleted.
  conn->server = nullptr;
  delete conn;
  BaseEnv::release(env);
  ZuErrorKeeper::giveUpErrorList();
  return 0;
}
