// Execute requests: the EXCSQLIMM and EXCSQLSTT chains for single rows,
// parameter arrays (multi-row input and atomic chains), procedure calls,
// the reply walk of the execute handlers and the re-execution of rows.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drdadescriptor.h"
#include "drdaexecuterequest.h"
#include "requestenv.h"
#include "sqlcard.h"
#include "sqlstate.h"
#include "zumemory.h"

using drdapeer::Bytes;
using drdapeer::hex;
using drdapeer::object;

namespace {

// A statement with a parameter array; records the rows it is asked to
// convert again.
class ArrayOwner : public DrdaStatementOwner {
 public:
  // The request asks its owner for the array size, so a test chooses between single-row and array
  // execution by setting rows.
  uint32_t parameterArraySize() override { return rows; }
  // Gives every row a value that names it: 100 plus the row index, so row 3 becomes 103. The four
  // bytes go straight into the descriptor's buffer, which must already have room; add() reserves
  // it.
  int rebindParam(uint16_t param, uint32_t row, DrdaDescriptor* d) override {
    rebinds.push_back({param, row});
    int32_t v = static_cast<int32_t>(100 + row);
    memcpy(d->data.data, &v, 4);
    d->dataLength = 4;
    return 0;
  }
  uint32_t rows = 1;
  std::vector<std::pair<uint16_t, uint32_t>> rebinds;
};

// Fixture that runs one execute request against a scripted connection. Tests add parameters, call
// execute and take the sent chain apart with the helpers below, or supply a reply and let the
// request walk it.
class ExecuteTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
    comm.freeSections = {5};
    // CCSID 1208 is UTF-8. It is set for the server, the writer and the reader alike, so statement
    // text is expected on the wire with its bytes unchanged.
    comm.serverSbcsCcsid = 1208;
    w.sbcsCcsid = w.mbcsCcsid = 1208;
    r.sbcsCcsid = r.mbcsCcsid = 1208;
    req.owner = &owner;
  }
  DrdaDescriptor* add(uint8_t type, uint16_t length, uint16_t mode = DRDA_MODE_INPUT) {
    DrdaDescriptor* d = new DrdaDescriptor(&req);
    d->drdaType = type;
    d->length = length;
    d->paramMode = mode;
    EXPECT_EQ(req.paramDescriptors.add(d), 0);
    // Reserved here because setInt and the tests copy values in with memcpy, with no length check
    // of their own.
    EXPECT_EQ(d->data.assureSpace(64), 0);
    return d;
  }
  static void setInt(DrdaDescriptor* d, int32_t v) {
    memcpy(d->data.data, &v, 4);
    // Both fields matter besides the value: a parameter with isNull 0 is expected on the wire as a
    // 00 byte followed by its data.
    d->dataLength = 4;
    d->isNull = 0;
  }
  // Every row of the array, as the statement layer sends them.
  void executeRows(uint32_t rows) {
    owner.rows = rows;
    for (uint32_t i = 0; i < rows; i++) {
      req.currentRow = i;
      // The second argument says that more rows follow. With 10 rows it is 1 for rows 0 to 8 and 0
      // for row 9, which lets the request finish the chain.
      ASSERT_EQ(req.execute(nullptr, i + 1 < rows, 0), 0) << errorNumbers();
    }
  }
  static std::vector<uint16_t> firstCodePoints(const std::vector<drdapeer::ParsedDss>& chain) {
    std::vector<uint16_t> out;
    for (const drdapeer::ParsedDss& d : chain) {
      std::vector<drdapeer::ParsedObject> objects;
      std::string why;
      EXPECT_TRUE(drdapeer::parseObjects(d.payload, &objects, &why)) << why;
      // A DSS without objects yields 0, so the result keeps one entry per DSS and its indexes
      // match those of the chain.
      out.push_back(objects.empty() ? 0 : objects[0].codePoint);
    }
    return out;
  }
  static drdapeer::Command command(const drdapeer::ParsedDss& d) {
    drdapeer::Command c;
    std::string why;
    EXPECT_TRUE(drdapeer::parseCommand(d, &c, &why)) << why;
    return c;
  }
  // The SQLDTA object of a DSS and its FDODSC and FDODTA.
  static void sqldta(const drdapeer::ParsedDss& d, drdapeer::ParsedObject* outer,
                     std::vector<drdapeer::ParsedObject>* inner) {
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    // The re-execution test passes the same vector for two DSSs; clearing it first keeps an early
    // failure here from leaving the previous objects in place.
    inner->clear();
    ASSERT_TRUE(drdapeer::parseObjects(d.payload, &objects, &why)) << why;
    ASSERT_EQ(objects.size(), 1u);
    *outer = objects[0];
    ASSERT_EQ(outer->codePoint, DRDA_CP_SQLDTA);
    ASSERT_TRUE(drdapeer::parseObjects(outer->data, inner, &why)) << why;
    // Callers rely on this pair: inner[0] is read as the description, inner[1] as the row data.
    ASSERT_EQ(inner->size(), 2u);
  }

  // Declared before req, so it is destroyed after it: req holds a pointer to this owner.
  ArrayOwner owner;
  DrdaExecuteStatementRequest req{&comm};
};

TEST_F(ExecuteTest, MultiRowInsertIsOneCommandWithOneSqldta) {
  for (uint32_t atomicChain : {0u, 1u}) {
    SCOPED_TRACE(atomicChain);
    comm.multiRowInput = 1;
    comm.atomicChain = atomicChain;
    // One request serves both passes. The description expected below has a single column, so the
    // parameter of the first pass must be gone before add() runs again.
    req.reset();
    setInt(add(0x02, 4), 5);
    executeRows(10);
    std::vector<drdapeer::ParsedDss> chain = sent();
    ASSERT_EQ(firstCodePoints(chain), (std::vector<uint16_t>{DRDA_CP_EXCSQLSTT, DRDA_CP_SQLDTA, DRDA_CP_RDBCMM}));
    // 0x40 chains a DSS to the next one and 0x10 says that the next has the same correlation. The
    // command and its data therefore carry 0x50, the data before the separate commit only 0x40,
    // and the last DSS 0.
    EXPECT_EQ(chain[0].flags, 0x50);
    EXPECT_EQ(chain[1].flags, 0x40);
    EXPECT_EQ(chain[2].flags, 0x00);
    drdapeer::Command c = command(chain[0]);
    ASSERT_NE(c.find(DRDA_CP_NBRROW), nullptr);
    EXPECT_EQ(c.find(DRDA_CP_NBRROW)->data, hex("0000000A"));
    if (atomicChain) {
      EXPECT_EQ(c.find(0x2159), nullptr);
    } else {
      ASSERT_NE(c.find(0x2159), nullptr);
      EXPECT_EQ(c.find(0x2159)->data, hex("01"));
    }
    drdapeer::ParsedObject outer;
    std::vector<drdapeer::ParsedObject> inner;
    sqldta(chain[1], &outer, &inner);
    // The bytes 02 00 04 in the first group are the type and length given to add(). The
    // description appears once, however many rows follow.
    EXPECT_EQ(inner[0].data, hex("06 76 D0 02 00 04 06 71 E4 D0 00 01 06 71 F4 E4 00 00"));
    Bytes rows;
    // A row is a 00 indicator and four bytes, high-order byte first, so ten rows make 50 bytes.
    for (int i = 0; i < 10; i++) rows += hex("00 00000005");
    EXPECT_EQ(inner[1].data, rows);
  }
}

TEST_F(ExecuteTest, AtomicChainWithoutMultiRowInputSendsEveryRow) {
  comm.multiRowInput = 0;
  comm.atomicChain = 1;
  setInt(add(0x02, 4), 5);
  executeRows(10);
  std::vector<drdapeer::ParsedDss> chain = sent();
  // The expected chain has 23 DSSs: the begin, ten pairs of command and data, the end and the
  // commit.
  std::vector<uint16_t> expected{DRDA_CP_BGNATMCHN};
  for (int i = 0; i < 10; i++) {
    expected.push_back(DRDA_CP_EXCSQLSTT);
    expected.push_back(DRDA_CP_SQLDTA);
  }
  expected.push_back(DRDA_CP_ENDATMCHN);
  expected.push_back(DRDA_CP_RDBCMM);
  ASSERT_EQ(firstCodePoints(chain), expected);
  EXPECT_EQ(chain[0].type, 5);
  // Each command carries a single row here, so no row count is sent.
  EXPECT_EQ(command(chain[1]).find(DRDA_CP_NBRROW), nullptr);
  EXPECT_EQ(req.atomicChainOpen, 0u);
  // The bound leaves out the last DSS, the only one that may go without the chaining bit.
  for (size_t i = 0; i + 1 < chain.size(); i++) EXPECT_NE(chain[i].flags & 0x40, 0) << i;
}

TEST_F(ExecuteTest, CallNamesItsProcedureWithoutResultSetSupport) {
  comm.sqlamLevel = 6;
  comm.procedureResultSets = 0;
  comm.queryBlockSize = 65535;
  req.isCall = 1;
  req.procedureName = copyText("PROC1");
  setInt(add(0x02, 4), 1);
  add(0x02, 4, DRDA_MODE_OUTPUT);
  ASSERT_EQ(req.execute(nullptr, 0, 0), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(firstCodePoints(chain), (std::vector<uint16_t>{DRDA_CP_EXCSQLSTT, DRDA_CP_SQLDTA}));
  drdapeer::Command c = command(chain[0]);
  ASSERT_NE(c.find(0x2113), nullptr);
  EXPECT_EQ(c.find(0x2113)->data.substr(c.find(0x2113)->data.size() - 2), hex("0002"));
  ASSERT_NE(c.find(DRDA_CP_PRCNAM), nullptr);
  // The procedure name is expected in EBCDIC, although every CCSID set in the fixture is 1208.
  EXPECT_EQ(c.find(DRDA_CP_PRCNAM)->data, drdapeer::ebcdic("PROC1"));
  ASSERT_NE(c.find(DRDA_CP_OUTEXP), nullptr);
  EXPECT_EQ(c.find(DRDA_CP_OUTEXP)->data, hex("F1"));
  ASSERT_NE(c.find(DRDA_CP_QRYBLKSZ), nullptr);
  // The connection asks for 65535, but 0x7FFF, which is 32767, goes out.
  EXPECT_EQ(c.find(DRDA_CP_QRYBLKSZ)->data, hex("00007FFF"));
  // The output parameter is described nullable; a CALL chains no commit.
  drdapeer::ParsedObject outer;
  std::vector<drdapeer::ParsedObject> inner;
  sqldta(chain[1], &outer, &inner);
  // Two parameters make the first group 9 bytes long instead of 6, three for each. The output
  // parameter was added as type 02 and appears as 03.
  EXPECT_EQ(inner[0].data.substr(0, 9), hex("09 76 D0 02 00 04 03 00 04"));
  EXPECT_EQ(chain[1].flags, 0x00);
}

TEST_F(ExecuteTest, LargeArraysUseTheExtendedObjectLengths) {
  comm.multiRowInput = 1;
  // By declared length the rows come to at least 100 * 399 = 39900 bytes, more than a two-byte
  // length with its high bit reserved can express (32767).
  DrdaDescriptor* d = add(0x33, 399);
  d->ccsid = 1208;
  memcpy(d->data.data, "x", 1);
  d->dataLength = 1;
  d->isNull = 0;
  executeRows(100);
  EXPECT_EQ(req.fdodtaExtended, 1u);
  EXPECT_EQ(req.sqldtaExtended, 1u);
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 3u);
  drdapeer::ParsedObject outer;
  std::vector<drdapeer::ParsedObject> inner;
  sqldta(chain[1], &outer, &inner);
  // The high bit marks the extended form, and 8 is the header size: length, code point and a
  // four-byte extended length.
  EXPECT_EQ(outer.ll, 0x8008);
  EXPECT_EQ(inner[1].ll, 0x8008);
  // Only 500 bytes are really sent, so the extended form cannot have been chosen from the actual
  // data size.
  EXPECT_EQ(inner[1].data.size(), 100u * 5);
}

TEST_F(ExecuteTest, ImmediateExecutionChainsACommitUnderAutocommit) {
  const std::string text = "insert into t1 values (1)";
  for (uint32_t autocommit : {1u, 0u}) {
    SCOPED_TRACE(autocommit);
    comm.autocommit = autocommit;
    ASSERT_EQ(req.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size())), 0);
    std::vector<drdapeer::ParsedDss> chain = sent();
    std::vector<uint16_t> expected{DRDA_CP_EXCSQLIMM, DRDA_CP_SQLSTT};
    if (autocommit) expected.push_back(DRDA_CP_RDBCMM);
    ASSERT_EQ(firstCodePoints(chain), expected);
    EXPECT_EQ(chain[0].flags, 0x50);
    EXPECT_EQ(chain[1].flags, autocommit ? 0x40 : 0x00);
    // 25 is the byte length of the text, sent as four bytes between the 00 and the text itself.
    EXPECT_EQ(chain[1].payload, object(DRDA_CP_SQLSTT, hex("00") + drdapeer::u32(25) + text + hex("FF")));
  }
}

TEST_F(ExecuteTest, UpdateReplyOfAnInsertIsWalked) {
  Sqlca ok;
  ok.errd3 = 1;
  // The insert's reply, then that of the chained commit, whose SQLCA
  // counts no rows.
  reply(chainOf({object(0x2218, hex("0006 1149 0000")), sqlcard(ok.bytes()), object(0x220C, hex("0006 1149 0000")),
                 sqlcard(Sqlca().bytes())}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  // Taking the count from the last SQLCA would give 0 here; the insert's count has to survive the
  // commit's reply.
  EXPECT_EQ(req.rowCount, 1);
  EXPECT_EQ(errorNumbers(), "");
  // The walk must consume the whole reply, the commit's part included.
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

TEST_F(ExecuteTest, CallReplyCarriesTheOutputParameters) {
  req.isCall = 1;
  DrdaDescriptor* in = add(0x02, 4);
  setInt(in, 1);
  DrdaDescriptor* out = add(0x03, 4, DRDA_MODE_OUTPUT);
  Bytes dsc = hex("09 76 D0 02 00 04 03 00 04 06 71 E4 D0 00 01");
  // After the leading FF both parameters come back, each behind a 00 indicator: 1 for the input
  // and 0x2A, which is 42, for the output.
  Bytes dta = hex("FF") + hex("00 00000001 00 0000002A");
  reply(chainOf({object(0x2413, object(DRDA_CP_FDODSC, dsc) + object(DRDA_CP_FDODTA, dta)),
                 sqlcard(Sqlca().bytes())}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(out->isNull, 0u);
  int32_t v = 0;
  memcpy(&v, out->data.data, 4);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

// Rows 3 and 7 of ten were marked to be sent again: their own values go,
// and their statuses come back to rows 3 and 7.
TEST_F(ExecuteTest, ReexecutedRowsAreReadAndReportedAtTheirOwnIndex) {
  useTestCatalogue();
  req.isCall = 1;
  comm.procedureResultSets = 0;
  comm.atomicChain = 0;
  comm.autocommit = 0;
  owner.rows = 10;
  // Starts at 0, a value no rebind produces, so a row sent without being converted again would
  // show up in the data checks below.
  setInt(add(0x02, 4), 0);
  ASSERT_EQ(req.setRowCount(10), 0);
  req.arrayMode = 1;
  req.rowTotal = 10;
  for (int i = 0; i < 10; i++) req.rowStatus[i] = DRDA_ROW_SUCCESS;
  req.rowStatus[3] = req.rowStatus[7] = DRDA_ROW_RESEND;
  Sqlca bad;
  bad.sqlcode = -204;
  bad.state = "42704";
  bad.message = "T1";
  // Queued at the socket before the call, because the re-execution sends the rows and reads their
  // replies itself. The first SQLCA answers row 3, the second row 7.
  sock.give(chainOf({sqlcard(Sqlca().bytes()), sqlcard(bad.bytes())}));
  // The call returns 0 even though row 7 fails; the failure shows in that row's status.
  EXPECT_EQ(req.reexecuteWithParamInfos(), 0) << errorNumbers();
  // Parameters are numbered from 1 and rows from 0. Rows not marked for resending are never
  // converted.
  EXPECT_EQ(owner.rebinds, (std::vector<std::pair<uint16_t, uint32_t>>{{1, 3}, {1, 7}}));
  EXPECT_EQ(req.rowStatus[3], DRDA_ROW_SUCCESS);
  EXPECT_EQ(req.rowStatus[7], DRDA_ROW_ERROR);
  EXPECT_EQ(req.rowStatus[0], DRDA_ROW_SUCCESS);
  // The total still counts the full array, not the two rows sent again.
  EXPECT_EQ(req.rowTotal, 10u);
  // The values sent are those of rows 3 and 7.
  std::vector<drdapeer::ParsedDss> chain;
  size_t used = 0;
  std::string why;
  ASSERT_TRUE(drdapeer::parseChain(sock.written, &chain, &used, &why)) << why;
  ASSERT_EQ(firstCodePoints(chain),
            (std::vector<uint16_t>{DRDA_CP_EXCSQLSTT, DRDA_CP_SQLDTA, DRDA_CP_EXCSQLSTT, DRDA_CP_SQLDTA}));
  drdapeer::ParsedObject outer;
  std::vector<drdapeer::ParsedObject> inner;
  sqldta(chain[1], &outer, &inner);
  // 0x67 is 103, the value rebindParam gives row 3; 0x6B below is 107, for row 7.
  EXPECT_EQ(inner[1].data, hex("00 00000067"));
  sqldta(chain[3], &outer, &inner);
  EXPECT_EQ(inner[1].data, hex("00 0000006B"));
}

}  // namespace
