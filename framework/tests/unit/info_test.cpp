// SQLGetInfoW and getInfo over the test driver's table: derived answers,
// the defaults, the adjustments that only the application sees, the shapes
// of what is written, and the TLS method an EncryptionMethod selects.
#include <cstring>
#include <functional>

#include "basetest.h"
#include "zusslsock.h"

namespace {

// Zero-terminated UTF-16 units, the form in which resourceW is read.
const unsigned short kSchemaTerm[] = {'o', 'w', 'n', 'e', 'r', 0};

// What the driver's getAskedForInfo answers for a type.
void scriptInfo(uint16_t type, BaseInfoValType kind, uint32_t number, const char* text = "") {
  TestDriverConnect& s = testDriverControl.connect;
  // Rows are appended, so a test can script several types, but it must do so before it asks for
  // them.
  TestDriverInfo& row = s.info[s.infoCount++];
  row.type = type;
  row.kind = kind;
  row.number = number;
  snprintf(row.text, sizeof row.text, "%s", text);
}

// Gives each test a connection of its own. Tests script the driver's answers or change fields of
// the connection, then ask through SQLGetInfoW as the application does or through getInfo as the
// framework does.
class InfoTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    useDriverCatalogue();
    env_ = newEnv();
    c_ = newConnection(env_, BASE_THREAD_PER_CONNECTION);
  }
  // The SQLSTATEs of the connection's errors in list order, joined by commas; a single error gives
  // just "HY096".
  std::string states() {
    std::string s;
    for (ZUSIZE_T i = 0; i < c_->errorList.getCount(); i++)
      s += (i ? "," : "") + sqlState(c_->errorList.errorAt(i));
    return s;
  }

  BaseEnv* env_ = nullptr;
  TestConnection* c_ = nullptr;
};

// The answer as a string: texts as they are, numbers in decimal.
struct Answer {
  SQLRETURN rc;
  std::string value;
};

// Tells numbers from texts by what was left untouched, because SQLGetInfoW does not report the
// kind. The buffer is filled with 0xAA; a number leaves the byte after it alone, while a text
// writes its terminator there. "N" also has length 2, but its byte 2 is 0, so it is read as text.
Answer applicationAnswer(BaseConnection* c, uint16_t type) {
  unsigned char buffer[512];
  memset(buffer, 0xAA, sizeof buffer);
  SQLSMALLINT length = -1;
  // Two bytes are held back from the length passed in.
  SQLRETURN rc = c->SQLGetInfoW(type, buffer, sizeof buffer - 2, &length);
  if (!SQL_SUCCEEDED(rc)) return {rc, ""};
  if (length == 2 && buffer[2] == 0xAA) {
    uint16_t n;
    // Copied with memcpy because the byte buffer need not be aligned for a number.
    memcpy(&n, buffer, 2);
    return {rc, std::to_string(n)};
  }
  if (length == 4 && buffer[4] == 0xAA && buffer[5] == 0xAA) {
    uint32_t n;
    memcpy(&n, buffer, 4);
    return {rc, std::to_string(n)};
  }
  std::string t;
  // Joins two bytes, low one first, into a UTF-16 unit and keeps its low 8 bits, which is enough
  // for the ASCII texts expected here. The length is in bytes without the terminator, so an empty
  // text gives ''.
  for (SQLSMALLINT i = 0; i + 1 < length; i += 2) t += static_cast<char>(buffer[i] | (buffer[i + 1] << 8));
  return {rc, "'" + t + "'"};
}

// Asks as the framework does and returns the same form as applicationAnswer, so both can be
// compared with one expected string. A nonzero result of getInfo means failure.
std::string internalAnswer(BaseConnection* c, uint16_t type) {
  void* value = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (c->getInfo(type, &value, &kind, &mustFree)) return "<failed>";
  std::string out;
  if (kind == BASE_INFO_TEXT) {
    out = "'" + narrow(static_cast<unsigned short*>(value)) + "'";
    // A text belongs to the caller only when mustFree is set; otherwise it must not be freed.
    if (mustFree) ramFree(value);
  } else {
    // Numbers travel in the pointer itself and are not stored behind it, so the pointer is
    // converted, never followed. A 16-bit kind is then cut to its low 16 bits.
    uint32_t n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    out = std::to_string(kind == BASE_INFO_U16 ? static_cast<uint16_t>(n) : n);
  }
  return out;
}

// One question with both expected answers. When application is null, the call has to fail with
// HY096 and the internal answer is not asked for.
struct InfoCase {
  const char* name;
  std::function<void(TestConnection*)> setup;
  uint16_t type;
  const char* application;  // what SQLGetInfoW writes; null: ODBC error
  const char* internal;     // what getInfo answers the framework; null: the same
};

// Indexes into cursorCapabilities. They are not ODBC's SQL_CURSOR_ values, where forward-only is 0
// and static is 3.
const uint32_t kForward = 3, kStatic = 0, kDynamic = 1, kKeyset = 2;
auto none = [](TestConnection*) {};

// The name of each case becomes part of a test name, so it must be unique and made of letters,
// digits or underscores. Texts are expected in single quotes and numbers without, so an empty text
// '' cannot be taken for 0.
const InfoCase kCases[] = {
    {"CatalogNameWithoutCatalogs", none, SQL_CATALOG_NAME, "'N'", nullptr},
    {"CatalogNameWithCatalogs", [](TestConnection*) { scriptInfo(34, BASE_INFO_U16, 128); }, SQL_CATALOG_NAME,
     "'Y'", nullptr},
    {"PosOperationsFromForwardOnlyAdd", [](TestConnection* c) { c->cursorCapabilities[kForward] = 0x100000; },
     SQL_POS_OPERATIONS, "16", nullptr},
    {"PosOperationsFromScrollableMasks", [](TestConnection* c) { c->cursorCapabilities[kDynamic] = 0x1F; },
     SQL_POS_OPERATIONS, "31", nullptr},
    {"LockTypesFromKeysetMask", [](TestConnection* c) { c->cursorCapabilities[kKeyset] = 0x200000 | 0x100; },
     SQL_LOCK_TYPES, "5", nullptr},
    {"CommitBehaviourCloseForTheApplicationOnly",
     [](TestConnection* c) {
       // The driver answers SQL_CB_DELETE, which is 0, and the framework still sees that. Only the
       // application is told 1, SQL_CB_CLOSE.
       c->workarounds = 0x1;
       scriptInfo(SQL_CURSOR_COMMIT_BEHAVIOR, BASE_INFO_U16, SQL_CB_DELETE);
     },
     SQL_CURSOR_COMMIT_BEHAVIOR, "1", "0"},
    {"RollbackBehaviourPreserveStays", [](TestConnection* c) { c->workarounds = 0x1; },
     SQL_CURSOR_ROLLBACK_BEHAVIOR, "2", nullptr},
    {"UnknownType", none, 9999, nullptr, nullptr},
    // The manager answers it; the driver knows nothing of it.
    {"ManagersOwnVersion", none, SQL_ODBC_VER, nullptr, nullptr},
    {"KeywordsListConcatenated", none, SQL_KEYWORDS, "'ALPHA,BETA'", nullptr},
    // The aliases are the application's only.
    {"Type1011IsKeywords", none, 1011, "'ALPHA,BETA'", "<failed>"},
    {"Type65002IsFileUsage", [](TestConnection*) { scriptInfo(SQL_FILE_USAGE, BASE_INFO_U16, 2); }, 65002, "2",
     "<failed>"},
    {"DefaultOdbcVersion", none, SQL_DRIVER_ODBC_VER, "'03.52'", nullptr},
    {"DefaultStandardYear", none, 10000, "'1995'", nullptr},
    {"DefaultForUpdateText", none, 1023, "'FOR UPDATE OF'", nullptr},
    {"DriverVersionFromTheDriversTable", none, SQL_DRIVER_VER, "'01.00.0000'", nullptr},
    {"ProceduresWithoutProcedureNames", none, SQL_PROCEDURES, "'N'", nullptr},
    {"ProceduresWithProcedureNames", [](TestConnection*) { scriptInfo(33, BASE_INFO_U16, 30); }, SQL_PROCEDURES,
     "'Y'", nullptr},
    {"ProcedureTermWithoutProcedures", none, SQL_PROCEDURE_TERM, "''", nullptr},
    {"SchemaTermWithoutSchemas", [](TestConnection* c) { c->resourceW = kSchemaTerm; }, SQL_SCHEMA_TERM, "''",
     nullptr},
    {"SchemaTermFromTheResource",
     [](TestConnection* c) {
       // The term needs the schema name length of type 32 as well as the resource. The case before
       // this one sets the resource alone and gets an empty text.
       c->setCap(capUnicodeCompile, true);
       c->resourceW = kSchemaTerm;
       scriptInfo(32, BASE_INFO_U16, 30);
     },
     SQL_SCHEMA_TERM, "'owner'", nullptr},
    {"SchemaUsageWithoutSchemas", none, SQL_SCHEMA_USAGE, "0", nullptr},
    {"SchemaUsageWithSchemas", [](TestConnection*) { scriptInfo(32, BASE_INFO_U16, 30); }, SQL_SCHEMA_USAGE,
     "31", nullptr},
    {"CatalogSeparatorWithoutCatalogs", none, SQL_CATALOG_NAME_SEPARATOR, "''", nullptr},
    {"CatalogSeparatorWithCatalogs", [](TestConnection*) { scriptInfo(34, BASE_INFO_U16, 128); },
     SQL_CATALOG_NAME_SEPARATOR, "'.'", nullptr},
    {"CatalogLocationWithoutCatalogs", none, SQL_CATALOG_LOCATION, "0", nullptr},
    {"CatalogLocationWithCatalogs", [](TestConnection*) { scriptInfo(34, BASE_INFO_U16, 128); },
     SQL_CATALOG_LOCATION, "1", nullptr},
    {"CatalogUsageWithoutCatalogs", none, SQL_CATALOG_USAGE, "0", nullptr},
    {"QuotedCaseWithBlankQuote", none, SQL_QUOTED_IDENTIFIER_CASE, "0", nullptr},
    {"QuotedCaseWithQuote", [](TestConnection*) { scriptInfo(29, BASE_INFO_TEXT, 0, "\""); },
     SQL_QUOTED_IDENTIFIER_CASE, "3", nullptr},
    {"OuterJoinCapabilities", none, SQL_OJ_CAPABILITIES, "41", nullptr},
    {"OuterJoinCapabilitiesWithoutOuterJoins", [](TestConnection*) { scriptInfo(38, BASE_INFO_TEXT, 0, "N"); },
     SQL_OJ_CAPABILITIES, "0", nullptr},
    {"DataSourceName", [](TestConnection* c) { c->dataSourceName.initialize(reinterpret_cast<const unsigned short*>(u"wdtest")); },
     SQL_DATA_SOURCE_NAME, "'wdtest'", nullptr},
    {"DatabaseNameFromTheConnection",
     [](TestConnection* c) { c->databaseName.initialize(reinterpret_cast<const unsigned short*>(u"SALES")); },
     SQL_DATABASE_NAME, "'SALES'", nullptr},
    {"DatabaseNameAsCatalogWithoutCatalogs",
     [](TestConnection* c) {
       // The name is set as in the case before, but no catalog name length is scripted, so with
       // this workaround the answer becomes empty.
       c->workarounds = 0x800000;
       c->databaseName.initialize(reinterpret_cast<const unsigned short*>(u"SALES"));
     },
     SQL_DATABASE_NAME, "''", nullptr},
    {"UserName", [](TestConnection* c) { c->userId.initialize(reinterpret_cast<const unsigned short*>(u"scott")); },
     SQL_USER_NAME, "'scott'", nullptr},
    {"MaxUserNameIsTheSchemaLength", [](TestConnection*) { scriptInfo(32, BASE_INFO_U16, 30); },
     SQL_MAX_USER_NAME_LEN, "30", nullptr},
    {"ThreadingModel", [](TestConnection* c) { c->threadingModel = BASE_THREAD_PER_DRIVER; }, 1028, "2", nullptr},
    {"ScrollConcurrencyFromTheDriver", none, SQL_SCROLL_CONCURRENCY, "9", nullptr},
    {"LongQualifiers", [](TestConnection* c) { c->useLongQualifiers = true; }, SQL_MAX_CATALOG_NAME_LEN, "1018",
     nullptr},
    {"NoCatalogLengthWorkaround",
     [](TestConnection* c) {
       // The workaround wins over the long qualifiers: 0 instead of the 1018 of the case before.
       c->useLongQualifiers = true;
       c->workarounds = 0x2;
     },
     SQL_MAX_CATALOG_NAME_LEN, "0", nullptr},
    {"MaxConnectionsDifferForTheFramework", [](TestConnection* c) { c->workarounds = 0x100; },
     SQL_MAX_DRIVER_CONNECTIONS, "0", "1"},
    {"MaxActivitiesUnlimited",
     [](TestConnection* c) {
       // The application reads 0, which ODBC defines as no limit, while the framework goes on
       // seeing the driver's limit of 1.
       c->workarounds2 = 0x80;
       scriptInfo(SQL_MAX_CONCURRENT_ACTIVITIES, BASE_INFO_U16, 1);
       c->setCap(capAllInfoByHook, true);
     },
     SQL_MAX_CONCURRENT_ACTIVITIES, "0", "1"},
    {"MultipleResultsHiddenFromTheApplication",
     [](TestConnection* c) {
       // The driver does support multiple results and the framework must keep knowing it, so only
       // the application's answer turns into "N".
       c->workarounds2 = 0x400;
       scriptInfo(SQL_MULT_RESULT_SETS, BASE_INFO_TEXT, 0, "Y");
     },
     SQL_MULT_RESULT_SETS, "'N'", "'Y'"},
    {"ScrollOptionsWithStaticEmulation", [](TestConnection* c) { c->setCap(capStaticCursorEmulation, true); },
     SQL_SCROLL_OPTIONS, "17", "17"},
    {"FetchDirectionWithStaticEmulation", [](TestConnection* c) { c->setCap(capStaticCursorEmulation, true); },
     SQL_FETCH_DIRECTION, "63", "1"},
    {"FetchDirectionWithBookmarks", [](TestConnection* c) { c->cursorCapabilities[kStatic] = 0x400000; },
     SQL_FETCH_DIRECTION, "129", "1"},
    {"BookmarkPersistence", [](TestConnection* c) { c->cursorCapabilities[kKeyset] = 0x400000; },
     SQL_BOOKMARK_PERSISTENCE, "80", "0"},
    {"StaticAttributes1WithFullEmulation", [](TestConnection* c) { c->cursorCapabilities[kStatic] = 0x800000; },
     SQL_STATIC_CURSOR_ATTRIBUTES1, "57351", "0"},
    {"StaticAttributes2WithFullEmulation", [](TestConnection* c) { c->cursorCapabilities[kStatic] = 0x800000; },
     SQL_STATIC_CURSOR_ATTRIBUTES2, "36873", "0"},
    {"DynamicAttributes1FromEmulatedBits",
     [](TestConnection* c) { c->cursorCapabilities[kDynamic] = 0x10000 | 0x400000; }, SQL_DYNAMIC_CURSOR_ATTRIBUTES1,
     "1032", "0"},
    {"ForwardOnlyAttributes1WithBulkAdd", [](TestConnection* c) { c->cursorCapabilities[kForward] = 0x100000; },
     SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, "65536", "0"},
    {"DriverNameFromTheLibraryName", none, SQL_DRIVER_NAME, "'wdtestdrv.so'", nullptr},
    {"BackquoteWorkaround", [](TestConnection* c) { c->workarounds2 = 0x1; }, SQL_IDENTIFIER_QUOTE_CHAR, "'`'",
     "' '"},
    {"EverythingFromTheHook",
     [](TestConnection* c) {
       // With this capability the scripted row is the answer; without it, the DefaultOdbcVersion
       // case gets "03.52" for the same type.
       c->setCap(capAllInfoByHook, true);
       scriptInfo(SQL_DRIVER_ODBC_VER, BASE_INFO_TEXT, 0, "09.99");
     },
     SQL_DRIVER_ODBC_VER, "'09.99'", nullptr},
};

class InfoCaseTest : public InfoTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoCaseTest, Answers) {
  const InfoCase& k = GetParam();
  // The setup has to come before the first question, as it changes both the connection and the
  // driver's script.
  k.setup(c_);
  Answer a = applicationAnswer(c_, k.type);
  if (!k.application) {
    EXPECT_EQ(a.rc, SQL_ERROR);
    // An unknown type leaves exactly one error, HY096.
    EXPECT_EQ(states(), "HY096");
    return;
  }
  EXPECT_TRUE(SQL_SUCCEEDED(a.rc)) << states();
  EXPECT_EQ(a.value, k.application);
  // The driver name is compared only as the application sees it.
  if (k.type != SQL_DRIVER_NAME) {
    // A null internal answer means that the framework must see the same value as the application.
    EXPECT_EQ(internalAnswer(c_, k.type), k.internal ? k.internal : k.application);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

TEST_F(InfoTest, ScrollConcurrencyDefaultFollowsNativePositioning) {
  // A driver whose own table has no row for it.
  static const BaseInfoRow kRows[] = {{SQL_DRIVER_VER, 0, BASE_INFO_TEXT}};
  // One row and no next table, so a type that is missing here falls through to the defaults. The
  // tables are static because the connection keeps the pointer after the test body has ended.
  static const BaseInfoType kTable = {1, nullptr, kRows};
  c_->infoTable = &kTable;
  // 9 is the ODBC bits 1 and 8, read only and optimistic by values. With native positioned delete
  // it becomes 3, read only and lock.
  EXPECT_EQ(internalAnswer(c_, SQL_SCROLL_CONCURRENCY), "9");
  c_->setCap(capNativePosDelete, true);
  EXPECT_EQ(internalAnswer(c_, SQL_SCROLL_CONCURRENCY), "3");
}

// A buffer length of 0 does not stop a number from being written, since ODBC ignores the length
// for fixed-size answers. The 0xAA bytes after the width show that nothing beyond 2 or 4 bytes was
// touched.
TEST_F(InfoTest, NumbersWriteTheirWidthWhateverTheBufferLength) {
  struct {
    uint16_t type;
    SQLSMALLINT width;
  } rows[] = {{SQL_CURSOR_ROLLBACK_BEHAVIOR, 2}, {SQL_SCHEMA_USAGE, 4}, {SQL_MAX_BINARY_LITERAL_LEN, 4}};
  for (auto& r : rows) {
    unsigned char buffer[8];
    memset(buffer, 0xAA, sizeof buffer);
    SQLSMALLINT length = -1;
    EXPECT_EQ(c_->SQLGetInfoW(r.type, buffer, 0, &length), SQL_SUCCESS) << r.type;
    EXPECT_EQ(length, r.width) << r.type;
    for (int i = r.width; i < 8; i++) EXPECT_EQ(buffer[i], 0xAA) << r.type << " byte " << i;
  }
}

// The check comes before the type is looked at: a text, the driver name, a number and the unknown
// 9999 all give HY090, although 9999 would otherwise be HY096. Neither the length nor the buffer
// may change.
TEST_F(InfoTest, NegativeBufferLengthIsRefusedBeforeAnyAnswer) {
  for (uint16_t type : {static_cast<uint16_t>(SQL_DRIVER_ODBC_VER), static_cast<uint16_t>(SQL_DRIVER_NAME),
                        static_cast<uint16_t>(SQL_CURSOR_ROLLBACK_BEHAVIOR), static_cast<uint16_t>(9999)}) {
    unsigned char buffer[8];
    memset(buffer, 0xAA, sizeof buffer);
    SQLSMALLINT length = -7;
    EXPECT_EQ(c_->SQLGetInfoW(type, buffer, -2, &length), SQL_ERROR) << type;
    // Only one state is expected in every round, so each call has to start with an empty error
    // list.
    EXPECT_EQ(states(), "HY090") << type;
    EXPECT_EQ(length, -7) << type;
    EXPECT_EQ(buffer[0], 0xAA) << type;
  }
}

TEST_F(InfoTest, ShortTextBufferWarnsWithTheFullByteLength) {
  unsigned short buffer[8];
  memset(buffer, 0xAA, sizeof buffer);
  SQLSMALLINT length = -1;
  // "03.52" is 10 bytes; 6 bytes hold two units and the terminator.
  EXPECT_EQ(c_->SQLGetInfoW(SQL_DRIVER_ODBC_VER, buffer, 6, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(narrow(buffer), "03");
  // The fourth unit lies past the 6 bytes passed in and must keep its fill.
  EXPECT_EQ(buffer[3], 0xAAAA);
  EXPECT_EQ(states(), "01004");
  // No buffer: the length alone, no warning.
  EXPECT_EQ(c_->SQLGetInfoW(SQL_KEYWORDS, nullptr, 0, &length), SQL_SUCCESS);
  // "ALPHA,BETA" is 10 characters, so 20 bytes of UTF-16.
  EXPECT_EQ(length, 20);
}

// The default table lists SQL_TABLE_TERM as a resource, but getInfo hands it out as a text that
// the caller has to free. Three rounds show that freeing one answer does not spoil the next.
TEST_F(InfoTest, ResourceTextsAreFreshCopiesEveryCall) {
  c_->setCap(capUnicodeCompile, true);
  c_->resourceW = kSchemaTerm;
  // Without a schema name length the schema term would be empty, so the connection is set up here
  // as in the SchemaTermFromTheResource case.
  scriptInfo(32, BASE_INFO_U16, 30);
  for (int i = 0; i < 3; i++) {
    void* value = nullptr;
    BaseInfoValType kind;
    unsigned int mustFree = 0;
    ASSERT_EQ(c_->getInfo(SQL_TABLE_TERM, &value, &kind, &mustFree), 0);
    EXPECT_EQ(kind, BASE_INFO_TEXT);
    EXPECT_EQ(mustFree, 1u);
    EXPECT_EQ(narrow(static_cast<unsigned short*>(value)), "owner");
    ramFree(value);  // ASan: each answer is its own block
  }
}

// For an ANSI application this text is written in single bytes, so its length is 13 and not 26,
// although the call is the wide one.
TEST_F(InfoTest, AnsiApplicationsGetTextsAbove1010InTheirCodePage) {
  c_->connectFlags |= BASE_APP_ANSI;
  char buffer[64];
  memset(buffer, 0xAA, sizeof buffer);
  SQLSMALLINT length = -1;
  EXPECT_EQ(c_->SQLGetInfoW(1023, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 13);
  EXPECT_STREQ(buffer, "FOR UPDATE OF");
  // Cut: the converted length and warning 4.
  memset(buffer, 0xAA, sizeof buffer);
  // Five bytes hold four characters and the terminator, which leaves "FOR " with its blank. The
  // length is still that of the whole text.
  EXPECT_EQ(c_->SQLGetInfoW(1023, buffer, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 13);
  EXPECT_STREQ(buffer, "FOR ");
  EXPECT_EQ(states(), "01004");
  // No buffer: the converted length alone.
  EXPECT_EQ(c_->SQLGetInfoW(1023, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 13);
  // The manager's own conversions stay UTF-16.
  EXPECT_EQ(applicationAnswer(c_, 10000).value, "'1995'");
  // Type 10000 lies above 1010 as well, yet it stays in UTF-16 like the standard type here;
  // applicationAnswer could not read either of them as single bytes.
  EXPECT_EQ(applicationAnswer(c_, SQL_DRIVER_ODBC_VER).value, "'03.52'");
}

// The order has to be strictly ascending: a falling pair is refused, and so is a type that appears
// twice.
TEST(InfoTables, DefaultsAreSortedAndKindsKnown) {
  EXPECT_TRUE(baseInfoTableSorted(&BASE_DEFAULT_INFO));
  static const BaseInfoRow kUnsorted[] = {{5, 0, BASE_INFO_U16}, {3, 0, BASE_INFO_U16}};
  static const BaseInfoType kBad = {2, nullptr, kUnsorted};
  EXPECT_FALSE(baseInfoTableSorted(&kBad));
  static const BaseInfoRow kDuplicate[] = {{3, 0, BASE_INFO_U16}, {3, 0, BASE_INFO_U16}};
  static const BaseInfoType kTwice = {2, nullptr, kDuplicate};
  EXPECT_FALSE(baseInfoTableSorted(&kTwice));
  // The last two rows are not found in the defaults: 9999 is unknown, and SQL_DRIVER_VER is
  // answered from the driver's own table.
  struct {
    uint16_t type;
    BaseInfoValType kind;
  } rows[] = {{SQL_DATABASE_NAME, BASE_INFO_TEXT}, {SQL_USER_NAME, BASE_INFO_TEXT}, {26, BASE_INFO_U32},
              {72, BASE_INFO_U32},  {107, BASE_INFO_U16}, {SQL_MAX_DRIVER_CONNECTIONS, BASE_INFO_U16},
              {SQL_SCROLL_OPTIONS, BASE_INFO_U32}, {SQL_MAX_INDEX_SIZE, BASE_INFO_SIZE},
              {SQL_TABLE_TERM, BASE_INFO_RESOURCE}, {1023, BASE_INFO_TEXT}, {9999, BASE_INFO_NOT_FOUND},
              {SQL_DRIVER_VER, BASE_INFO_NOT_FOUND}};
  for (auto& r : rows) {
    BaseInfoValType kind;
    // Looks only at the default table and gives the kind without a value.
    findInfoType(r.type, &kind);
    EXPECT_EQ(kind, r.kind) << r.type;
  }
}

// The search goes through the driver's first table, then the table it points to, then the
// defaults, and the first match wins. SQL_DRIVER_ODBC_VER has a default text, but the driver's
// number 5 hides it; SQL_MAX_CURSOR_NAME_LEN is in neither driver table and gets the default 18.
TEST(InfoTables, DriverTableChainsToTheDefaults) {
  static const BaseInfoRow kSecond[] = {{SQL_DRIVER_VER, 7, BASE_INFO_U32}};
  static const BaseInfoType kNext = {1, nullptr, kSecond};
  static const BaseInfoRow kFirst[] = {{SQL_DRIVER_ODBC_VER, 5, BASE_INFO_U32}, {SQL_NULL_COLLATION, 6, BASE_INFO_U16}};
  // Rows must be in ascending order of type within each table, but not across the chain.
  static const BaseInfoType kTable = {2, &kNext, kFirst};
  struct {
    uint16_t type;
    uintptr_t value;
    BaseInfoValType kind;
  } rows[] = {{SQL_DRIVER_ODBC_VER, 5, BASE_INFO_U32},
              {SQL_NULL_COLLATION, 6, BASE_INFO_U16},
              {SQL_DRIVER_VER, 7, BASE_INFO_U32},
              {SQL_MAX_CURSOR_NAME_LEN, 18, BASE_INFO_U16},
              {9999, 0, BASE_INFO_NOT_FOUND}};
  for (auto& r : rows) {
    void* value = nullptr;
    BaseInfoValType kind;
    findInfo(&kTable, r.type, &value, &kind);
    EXPECT_EQ(kind, r.kind) << r.type;
    // When nothing is found only the kind counts; the 0 in the last row is not compared.
    if (kind != BASE_INFO_NOT_FOUND) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(value), r.value) << r.type;
    }
  }
}

// Two settings can share a code: no encryption and ZU_ENCRYPT_METHOD2 both give 4, so the code
// alone does not tell whether encryption was asked for.
TEST(InfoTables, EncryptionMethodSelectsTheSocketsMethod) {
  struct {
    ZuEncryptionMethod method;
    int32_t code;
  } rows[] = {{ZU_ENCRYPT_NONE, 4}, {ZU_ENCRYPT_SSL, 3}, {ZU_ENCRYPT_METHOD2, 4},
              {ZU_ENCRYPT_SSL3, 1}, {ZU_ENCRYPT_SSL2, 0}, {ZU_ENCRYPT_TLS1, 2}};
  for (auto& r : rows) {
    ZuSSLSock socket;
    setSSLMethod(&socket, r.method);
    EXPECT_EQ(socket.methodCode, r.code) << r.method;
  }
}

// Adds nothing to its base; it gives the test below the error list that errorNumbers and errors
// read.
class InfoTlsTest : public ZuTestEnv {};

// The codes that could only mean SSL 2 or 3 never reach a handshake.
TEST_F(InfoTlsTest, OldProtocolSettingsFailBeforeConnecting) {
  for (ZuEncryptionMethod m : {ZU_ENCRYPT_SSL3, ZU_ENCRYPT_SSL2}) {
    ZuSSLSock socket;
    setSSLMethod(&socket, m);
    EXPECT_EQ(socket.openPipe(reinterpret_cast<const unsigned char*>("127.0.0.1,9")), -1);
    // A connection that is merely refused would also return -1, so the test looks for error 7531
    // to show that the protocol setting was the reason.
    EXPECT_NE(errorNumbers().find("7531"), std::string::npos) << errorNumbers();
    // Cleared so that the second round cannot pass on the error left by the first.
    errors().clear();
  }
}

}  // namespace
