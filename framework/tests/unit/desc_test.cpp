// Descriptors: stepping bound pointers through row arrays, record counts
// and their allocation failures, copies between kinds, SQLCopyDesc and
// SQLFreeDesc, and statements getting their own descriptors back.
#include <dlfcn.h>

#include "cvtfixture.h"
#include "managertest.h"
#include "zumemory.h"

namespace {

// The conversions' fixture: a connection and one statement.
using DescTest = CvtTest;

// One stepping of the three bound pointers, with the distances expected in bytes. A bindType of 0
// means column-wise binding; another value is the size of a row.
struct StepCase {
  const char* name;
  SQLULEN bindType;
  SQLULEN row;
  SQLLEN offset;  // -1: no bind offset pointer
  bool indicator;
  SQLLEN dataStep;
  SQLLEN lengthStep;
};

// Column-wise data moves by octetLength a row: row 3 with length 10 and offset 100 gives 3 * 10 +
// 100 = 130, and the lengths move 3 * 8 + 100 = 124. Row-wise, the three pointers share one step:
// 2 * 24 + 7 = 55.
TEST_F(DescTest, BumpUpAndBackStepEveryPointerByItsRule) {
  // SQLLEN indicators: the column-wise step of the indicator and length
  // arrays is 8 bytes a row.
  const StepCase cases[] = {
      {"column-wise with offset", 0, 3, 100, true, 130, 3 * 8 + 100},
      {"column-wise first row, no offset", 0, 0, -1, true, 0, 0},
      {"row-wise", 24, 2, -1, true, 48, 48},
      {"row-wise, no indicator", 24, 2, 0, false, 48, 48},
      {"row-wise with offset", 24, 2, 7, true, 55, 55},
  };
  // A record has to exist before axdRecord can return it.
  ASSERT_EQ(stmt->implicitARD->setCount(1), 0);
  BaseAXDRecord* r = stmt->implicitARD->axdRecord(1);
  ASSERT_NE(r, nullptr);
  static char data[4096];
  static SQLLEN indicators[64];
  static SQLLEN lengths[64];
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    SQLLEN offset = c.offset;
    // The descriptor holds the address of the offset, not its value, so the variable must outlive
    // the stepping up and back.
    stmt->implicitARD->bindOffsetPtr = c.offset < 0 ? nullptr : &offset;
    // Set before the step, because column-wise data advances by this length.
    r->octetLength = 10;
    r->dataPtr = data;
    r->indicatorPtr = c.indicator ? indicators : nullptr;
    r->octetLengthPtr = lengths;
    r->bumpUpDataPtr(c.bindType, c.row);
    EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, c.dataStep);
    if (c.indicator)
      EXPECT_EQ(reinterpret_cast<char*>(r->indicatorPtr) - reinterpret_cast<char*>(indicators), c.lengthStep);
    else
      EXPECT_EQ(r->indicatorPtr, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(r->octetLengthPtr) - reinterpret_cast<char*>(lengths), c.lengthStep);
    // Takes the same bind type and row as the step up and must end at the addresses the
    // application bound.
    r->bumpBackDataPtr(c.bindType, c.row);
    EXPECT_EQ(r->dataPtr, static_cast<void*>(data));
    EXPECT_EQ(r->indicatorPtr, c.indicator ? indicators : nullptr);
    EXPECT_EQ(r->octetLengthPtr, lengths);
  }
  // The pointer still refers to a variable local to the loop, so it is cleared before the fixture
  // uses the descriptor again.
  stmt->implicitARD->bindOffsetPtr = nullptr;
}

// Covers the stepping that remembers the bound addresses instead of computing the way back: one
// call returns from however many rows were passed.
TEST_F(DescTest, RowByRowSteppingRestoresTheSavedPointers) {
  ASSERT_EQ(stmt->implicitAPD->setCount(1), 0);
  BaseAXDRecord* r = stmt->implicitAPD->axdRecord(1);
  static char data[256];
  static SQLLEN indicators[8];
  r->octetLength = 10;
  r->dataPtr = data;
  r->indicatorPtr = indicators;
  r->bumpUpDataPtrFirstRow(0);
  r->bumpUpDataPtrOneRow(0);
  // The two calls together move two elements of 10 bytes, and the indicator by two SQLLENs.
  EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, 20);
  EXPECT_EQ(r->indicatorPtr - indicators, 2);
  // No length pointer was bound, and stepping leaves it null.
  EXPECT_EQ(r->octetLengthPtr, nullptr);
  r->bumpBackDataPtrAllRows();
  // Starts from the restored address: with 5 the data moves 5 bytes, not the element length of 10.
  // Had the call before restored nothing, the result would be 25.
  r->bumpUpDataPtrZeroRow(5);
  EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, 5);
  r->bumpBackDataPtrAllRows();
  EXPECT_EQ(r->dataPtr, static_cast<void*>(data));
  EXPECT_EQ(r->indicatorPtr, indicators);
}

// setCount takes the index of the last record and setTrueCount the number of records. As numbering
// starts at 0, setCount(2) and setTrueCount(3) both mean records 0, 1 and 2.
TEST_F(DescTest, CountsKeepOrDropRecords) {
  BaseCofC* cofc = nullptr;
  ASSERT_EQ(stmt->allocCofC(&cofc), 0);
  EXPECT_EQ(cofc->getRecordCount(), 0u);
  ASSERT_EQ(cofc->setTrueCount(3), 0);
  EXPECT_EQ(cofc->getRecordCount(), 3u);
  // A new record belongs to no parameter yet, which -1 marks.
  EXPECT_EQ(static_cast<BaseCofCRecord*>(cofc->record(2))->paramNumber, -1);
  // Remembered to show that changing the count neither moves nor rebuilds the records that stay.
  BaseRecord* kept = cofc->record(1);
  // Setting the current last index changes nothing.
  ASSERT_EQ(cofc->setCount(2), 0);
  EXPECT_EQ(cofc->record(1), kept);
  ASSERT_EQ(cofc->setCount(1), 0);
  EXPECT_EQ(cofc->getRecordCount(), 2u);
  EXPECT_EQ(cofc->record(1), kept);
  // An index past the end gives null rather than a stale record.
  EXPECT_EQ(cofc->record(2), nullptr);
  // Record 0 goes too.
  ASSERT_EQ(cofc->setTrueCount(0), 0);
  EXPECT_EQ(cofc->getRecordCount(), 0u);
  EXPECT_EQ(cofc->record(0), nullptr);
  delete cofc;

  // The statement's own kinds keep their embedded record 0 and their
  // allocation defaults.
  ASSERT_EQ(stmt->ipd->setCount(2), 0);
  // An IPD record gets its own index as parameter number, unlike the -1 of the records above.
  EXPECT_EQ(stmt->ipd->ipdRecord(2)->paramNumber, 2);
  EXPECT_EQ(stmt->ipd->ipdRecord(2)->boundParamType, SQL_PARAM_INPUT);
  ASSERT_EQ(stmt->ird->setCount(1), 0);
  EXPECT_EQ(stmt->ird->record(1)->length, -11);
  ASSERT_EQ(stmt->implicitARD->setCount(70), 0);
  EXPECT_EQ(stmt->implicitARD->axdRecord(70)->appType, SQL_C_DEFAULT);
  EXPECT_EQ(stmt->implicitARD->axdRecord(70)->intervalPrecision, 2);
  // A count of 0 removes the bound records; getCount leaves record 0 out, while getRecordCount
  // includes it.
  ASSERT_EQ(stmt->implicitARD->setCount(0), 0);
  EXPECT_EQ(stmt->implicitARD->getCount(), 0u);
}

// setCount(3) needs records 0 to 3, thus four allocations. With k allowed, the next one fails and
// exactly k records must remain, reachable and counted.
TEST_F(DescTest, AllocationFailureKeepsTheRecordsMadeSoFar) {
  // Four records fit the array's own room: each allocation is a record.
  for (long k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    BaseCofC* cofc = nullptr;
    ASSERT_EQ(stmt->allocCofC(&cofc), 0);
    errors().clear();
    // Armed after allocCofC, so that its allocations are not counted, and reset right after the
    // call under test.
    zuAllocSeam::failAfter(k);
    int rc = cofc->setCount(3);
    zuAllocSeam::reset();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(cofc->getRecordCount(), static_cast<uint16_t>(k));
    for (uint16_t i = 0; i < k; i++) EXPECT_NE(cofc->record(i), nullptr);
    // Running out of memory is recorded as a pending state on the error list, besides the return
    // value of 1.
    EXPECT_TRUE(errors().isMemoryPending());
    // Also shows that a partly filled object can be destroyed.
    delete cofc;
  }
  errors().clear();
}

TEST_F(DescTest, CopyDescRefusesAnIrdTargetAndAnUnpreparedIrdSource) {
  // Made without a statement, as an application's own descriptor is; it belongs to the connection.
  BaseAXDWR* explicitDesc = new BaseAXDWR(conn, nullptr, false);
  ASSERT_NE(explicitDesc, nullptr);
  // The source is the argument and the target is the object called. The statement is not prepared,
  // so its IRD describes nothing yet and the copy is refused with HY007.
  EXPECT_EQ(explicitDesc->SQLCopyDesc(stmt->ird), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(explicitDesc->errorList), "64");
  EXPECT_EQ(sqlState(explicitDesc->errorList.errorAt(0)), "HY007");
  // An IRD is refused as a target whatever the source. In both cases the error lands on the
  // target's list, not the source's.
  EXPECT_EQ(stmt->ird->SQLCopyDesc(stmt->implicitAPD), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(stmt->ird->errorList), "73");
  EXPECT_EQ(sqlState(stmt->ird->errorList.errorAt(0)), "HY016");
  delete explicitDesc;
}

TEST_F(DescTest, IrdToArdCopyReportsTheViewOfTheSource) {
  // Set directly instead of preparing, so that the records can be filled by hand; without it the
  // copy would fail with HY007.
  stmt->state = STMT_PREPARED;
  ASSERT_EQ(stmt->ird->setCount(2), 0);
  BaseRecord* ts = stmt->ird->record(1);
  ts->type = SQL_TYPE_TIMESTAMP;
  ts->precision = 23;
  // A negative scale means nothing for a timestamp and arrives as 0, while the decimal's -2 below
  // is a real scale and is kept.
  ts->scale = -3;
  BaseRecord* dec = stmt->ird->record(2);
  dec->type = SQL_DECIMAL;
  dec->scale = -2;
  static const BaseTextTraits::Unit kName[] = {'C', '1', 0};
  // Allocated rather than pointed at the static array, because the test leaves both the name and
  // the data buffer to the record.
  dec->name = static_cast<BaseTextTraits::Unit*>(ramMalloc(sizeof kName));
  memcpy(dec->name, kName, sizeof kName);
  dec->dataPtr = ramMalloc(8);
  // A made-up address that is compared and never followed. It is taken out again at the end,
  // before anything could write a row count through it.
  stmt->ird->rowsProcessedPtr = reinterpret_cast<SQLULEN*>(0x10);

  EXPECT_EQ(stmt->implicitARD->SQLCopyDesc(stmt->ird), SQL_SUCCESS);
  ASSERT_EQ(stmt->implicitARD->getCount(), 2u);
  BaseAXDRecord* a = stmt->implicitARD->axdRecord(1);
  EXPECT_EQ(a->type, SQL_TYPE_TIMESTAMP);
  // The application type of the copy follows the source's type, as an IRD record has none of its
  // own to give.
  EXPECT_EQ(a->appType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(a->scale, 0);
  BaseAXDRecord* b = stmt->implicitARD->axdRecord(2);
  EXPECT_EQ(b->scale, -2);
  // Implementation buffers and the name are never shared.
  EXPECT_EQ(b->dataPtr, nullptr);
  ASSERT_NE(b->name, nullptr);
  // A shared name would be released by two owners.
  EXPECT_NE(b->name, dec->name);
  EXPECT_EQ(b->name[1], '1');

  // To an IPD: the parameter's own precision and scale, input type.
  EXPECT_EQ(stmt->ipd->SQLCopyDesc(stmt->ird), SQL_SUCCESS);
  EXPECT_EQ(stmt->ipd->ipdRecord(1)->paramScale, 0);
  EXPECT_EQ(stmt->ipd->ipdRecord(1)->paramPrecision, 23);
  EXPECT_EQ(stmt->ipd->ipdRecord(2)->reportedParamType, SQL_PARAM_INPUT);
  EXPECT_EQ(stmt->ipd->rowsProcessedPtr, reinterpret_cast<SQLULEN*>(0x10));
  EXPECT_EQ(stmt->ipd->record(2)->dataPtr, nullptr);
  stmt->ird->rowsProcessedPtr = nullptr;
  stmt->ipd->rowsProcessedPtr = nullptr;
}

TEST_F(DescTest, CopyBetweenApplicationDescriptorsFreesTheValidatedList) {
  BaseAXDWR* explicitDesc = new BaseAXDWR(conn, nullptr, false);
  ASSERT_NE(explicitDesc, nullptr);
  // Small numbers stand in for statements, as the list compares the addresses without following
  // them.
  for (int i = 0; i < 9; i++) ASSERT_EQ(explicitDesc->addStmtBound(reinterpret_cast<BaseStatement*>(i + 1)), 0);
  EXPECT_TRUE(explicitDesc->isStmtBound(reinterpret_cast<BaseStatement*>(9)));
  // The list ends with a null entry: nine statements fill 0 to 8, and 9 is the end mark.
  EXPECT_EQ(explicitDesc->stmtBound[9], nullptr);
  ASSERT_EQ(stmt->implicitAPD->setCount(1), 0);
  BaseAXDRecord* r = stmt->implicitAPD->axdRecord(1);
  r->appType = SQL_C_SLONG;
  // Of the two flags, FlagCarried alone reaches the copy, as the last check shows.
  r->flags = BaseRecord::FlagCarried | BaseRecord::FlagUnsigned;
  static SQLLEN ind;
  r->indicatorPtr = &ind;
  stmt->implicitAPD->arraySize = 5;
  stmt->implicitAPD->bindType = 24;
  EXPECT_EQ(explicitDesc->SQLCopyDesc(stmt->implicitAPD), SQL_SUCCESS);
  // The copy replaces the bindings, so statements validated against the old ones must be validated
  // again. The list itself is released too, not just emptied.
  EXPECT_FALSE(explicitDesc->isStmtBound(reinterpret_cast<BaseStatement*>(9)));
  EXPECT_EQ(explicitDesc->stmtBound, nullptr);
  EXPECT_EQ(explicitDesc->arraySize, 5u);
  EXPECT_EQ(explicitDesc->bindType, 24u);
  BaseAXDRecord* c = explicitDesc->axdRecord(1);
  EXPECT_EQ(c->appType, SQL_C_SLONG);
  // Application addresses are copied as they are, unlike the buffers of an IRD, which stay behind.
  EXPECT_EQ(c->indicatorPtr, &ind);
  EXPECT_EQ(c->flags, static_cast<uint32_t>(BaseRecord::FlagCarried));
  delete explicitDesc;
}

TEST_F(DescTest, FreeingAnExplicitArdGivesTheStatementItsOwnBack) {
  BaseAXDWR* explicitDesc = new BaseAXDWR(conn, nullptr, false);
  ASSERT_NE(explicitDesc, nullptr);
  // The constructor enters the descriptor in the connection's list.
  EXPECT_EQ(conn->descriptors.getCount(), 1u);
  // The same descriptor serves rows and parameters, so freeing it has to put back both of the
  // statement's own.
  EXPECT_EQ(stmt->SQLSetStmtAttrW(SQL_ATTR_APP_ROW_DESC, explicitDesc, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLSetStmtAttrW(SQL_ATTR_APP_PARAM_DESC, explicitDesc, 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->currentARD, explicitDesc);
  // Cleared because setting the attributes may have raised it; finding it set afterwards proves
  // that the freeing did it.
  stmt->stmtFlags &= ~BaseStatement::BindingsChanged;
  // Detaches the descriptor from the statements but does not destroy the object, hence the delete
  // that follows.
  EXPECT_EQ(explicitDesc->SQLFreeDesc(), SQL_SUCCESS);
  delete explicitDesc;
  EXPECT_EQ(stmt->currentARD, stmt->implicitARD);
  EXPECT_EQ(stmt->currentAPD, stmt->implicitAPD);
  EXPECT_NE(stmt->stmtFlags & BaseStatement::BindingsChanged, 0u);
  EXPECT_EQ(conn->descriptors.getCount(), 0u);
}

TEST_F(DescTest, FreeingAStatementsOwnDescriptorPostsHY017) {
  // The statement's own descriptors live as long as the statement, so an application cannot free
  // them.
  EXPECT_EQ(stmt->implicitARD->SQLFreeDesc(), SQL_ERROR);
  ASSERT_EQ(odbcNumbers(stmt->implicitARD->errorList), "97");
  EXPECT_EQ(sqlState(stmt->implicitARD->errorList.errorAt(0)), "HY017");
}

TEST_F(DescTest, DefaultParameterTypeFollowsTheSqlType) {
  ASSERT_EQ(stmt->ipd->setCount(2), 0);
  // The two descriptors are matched by record number, so both need the same records.
  ASSERT_EQ(stmt->implicitAPD->setCount(2), 0);
  BaseIPDRecord* p = stmt->ipd->ipdRecord(1);
  p->type = SQL_INTEGER;
  // The APD record still has its default type, so the C type is derived from the SQL type:
  // SQL_INTEGER gives SQL_C_LONG, and SQL_WVARCHAR gives SQL_C_WCHAR.
  EXPECT_EQ(p->getCType(), SQL_C_LONG);
  stmt->ipd->ipdRecord(2)->type = SQL_WVARCHAR;
  EXPECT_EQ(stmt->ipd->ipdRecord(2)->getCType(), SQL_C_WCHAR);
  BaseAXDRecord* a = stmt->implicitAPD->axdRecord(1);
  a->appType = SQL_C_DOUBLE;
  static char buffer[8];
  a->dataPtr = buffer;
  a->octetLength = 8;
  // Once the application names a type it wins over the SQL type. The buffer and its size likewise
  // come from the APD record of the same number.
  EXPECT_EQ(p->getCType(), SQL_C_DOUBLE);
  EXPECT_EQ(p->getParamBuf(), static_cast<void*>(buffer));
  EXPECT_EQ(p->getParamMaxLen(), 8);
}

TEST_F(DescTest, CofCCopyTakesItsOwnValueBuffer) {
  BaseCofC* from = nullptr;
  BaseCofC* to = nullptr;
  ASSERT_EQ(stmt->allocCofC(&from), 0);
  ASSERT_EQ(stmt->allocCofC(&to), 0);
  ASSERT_EQ(from->setTrueCount(2), 0);
  BaseCofCRecord* r = static_cast<BaseCofCRecord*>(from->record(1));
  r->value = ramMalloc(16);
  memcpy(r->value, "abcdef", 6);
  // valueSize is the room in the buffer and valueLength the bytes in use; the copy must report 6,
  // not 16.
  r->valueSize = 16;
  r->valueLength = 6;
  r->cType = SQL_C_CHAR;
  r->reportedParamType = SQL_PARAM_INPUT_OUTPUT;
  ASSERT_EQ(to->copy(from), 0);
  ASSERT_EQ(to->getRecordCount(), 2u);
  BaseCofCRecord* c = static_cast<BaseCofCRecord*>(to->record(1));
  // Both objects are deleted below, so a shared buffer would be freed twice.
  ASSERT_NE(c->value, r->value);
  EXPECT_EQ(memcmp(c->value, "abcdef", 6), 0);
  EXPECT_EQ(*c->getParamLen(), 6);
  EXPECT_EQ(c->getCType(), SQL_C_CHAR);
  // The source sets reportedParamType alone, yet the copy has the value in boundParamType.
  EXPECT_EQ(c->boundParamType, SQL_PARAM_INPUT_OUTPUT);
  delete from;
  delete to;
}

using DescManagerTest = ManagerTest;

TEST_F(DescManagerTest, ModuleExportsTheDescriptorEntries) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
  // module's ODBC entry points from mixing with the driver manager's functions of the same names.
  void* m = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m, nullptr) << dlerror();
  EXPECT_NE(dlsym(m, "SQLCopyDesc"), nullptr);
  dlclose(m);
}

// Repeats the main steps above through the public ODBC calls, so that the driver manager's handles
// and its own checks are part of the path.
TEST_F(DescManagerTest, AllocateCopyBindAndFreeThroughTheManager) {
  ASSERT_NE(connect(), nullptr);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  SQLHDESC ird = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  // An IRD before anything was prepared.
  EXPECT_EQ(SQLCopyDesc(ird, desc), SQL_ERROR);
  // Five characters of SQLSTATE and the terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  // The diagnostic is asked of the target handle, where the failed copy left it.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DESC, desc, 1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY007");
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  // Freed while it is still the statement's row descriptor; the statement must fall back to its
  // own and then be freed normally.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
