// Prepare and describe: the PRPSQLSTT and DSCSQLSTT chains, SQLDARDs read
// into descriptors at each SQLAM level, the descriptor's own rules and the
// statement reply dispatch.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drdadescriptor.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "requestenv.h"
#include "sqldard.h"
#include "zumemory.h"

using drdapeer::Bytes;
using drdapeer::object;
using drdatest::SqldaItem;

namespace {

// Checks both directions of prepare and describe against bytes built independently of the code
// under test. On the way out, a DrdaStatementRequest writes its chain, sent() takes back what was
// written since the last call, and the parsed DSSs are compared. On the way in, reply() loads a
// chain and either describe() reads one SQLDARD into the shared columns array or processReply()
// walks the whole reply, filling the request's paramDescriptors and resultSets. Both directions
// share comm, so a test sets the SQLAM level, server class or CCSIDs there before it writes or
// reads.
class StatementTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
    // Section 5 is the one a prepare is expected to take: it comes back as the last two bytes of
    // the package name object.
    comm.freeSections = {5};
  }
  void TearDown() override {
    // The descriptors that describe() left in the array are deleted first, before the base class
    // takes down the environment they were read in.
    columns.deleteContents();
    RequestEnv::TearDown();
  }
  // Reads one SQLDARD body as the describe of a prepare does.
  int describe(const Bytes& body, DrdaStatementRequest& req) {
    reply(chainOf({object(0x2411, body)}));
    CodePoint point;
    // Reading the code point consumes the object's header, so processSQLDA starts at the first
    // byte of the body, the SQLCA's null indicator. EXPECT is used because a fatal ASSERT cannot
    // return from a function with a result.
    EXPECT_EQ(r.readCodePoint(&point), 0);
    return req.processSQLDA(&columns, 1);
  }
  DrdaDescriptor* column(ZUSIZE_T i) { return static_cast<DrdaDescriptor*>(columns.at(i)); }

  ZuArray columns;
};

// ---- the descriptor ------------------------------------------------------------

TEST_F(StatementTest, DescriptorNeedsExtDta) {
  // For an input parameter the value decides: a LOB of type 409 travels as EXTDTA only while it is
  // not null, and a descriptor with no mode set never asks for it, even with the same data.
  DrdaDescriptor d;
  d.db2Type = 409;
  d.paramMode = DRDA_MODE_INPUT;
  d.dataLength = 10;
  d.isNull = 0;
  EXPECT_EQ(d.needsExtDta(DRDA_CLASS_LINUX), 1);
  d.isNull = 1;
  EXPECT_EQ(d.needsExtDta(DRDA_CLASS_LINUX), 0);
  d.isNull = 0;
  d.paramMode = DRDA_MODE_UNSET;
  EXPECT_EQ(d.needsExtDta(DRDA_CLASS_LINUX), 0);

  // For an output parameter the length and the server class decide. z/OS changes over between
  // 32766 and 32767, while iSeries already wants EXTDTA at 100 bytes and drops it only at length
  // 0. A change to the limits must keep these classes apart.
  struct Case {
    uint32_t tmpLength;
    int16_t serverClass;
    int expected;
  } cases[] = {{40000, DRDA_CLASS_LINUX, 1}, {40000, DRDA_CLASS_ZOS, 1}, {40000, DRDA_CLASS_ISERIES, 1},
               {100, DRDA_CLASS_LINUX, 0},   {100, DRDA_CLASS_ZOS, 0},   {100, DRDA_CLASS_ISERIES, 1},
               {32766, DRDA_CLASS_ZOS, 0},   {32767, DRDA_CLASS_ZOS, 1}, {0, DRDA_CLASS_ISERIES, 0}};
  DrdaDescriptor out;
  out.drdaType = 0xCF;
  out.paramMode = DRDA_MODE_OUTPUT;
  for (const Case& c : cases) {
    out.tmpLength = c.tmpLength;
    EXPECT_EQ(out.needsExtDta(c.serverClass), c.expected) << c.tmpLength << " " << c.serverClass;
  }
  // A type of the table without the EXTDTA flag is no LOB, whatever its DB2 type.
  out.drdaType = 0x1B;
  out.db2Type = 409;
  out.tmpLength = 40000;
  EXPECT_EQ(out.needsExtDta(DRDA_CLASS_LINUX), 0);
}

TEST_F(StatementTest, DescriptorInternalTypeByCcsid) {
  DrdaStatementRequest req(&comm);
  // The rows cover the order in which the inputs count. An override type replaces the DRDA type
  // (0x39 with override 0x3F acts as 0x3F), and a descriptor CCSID of 0 falls back to the server's
  // single-byte CCSID where one is set, so 0x32 with 0 and 1208 is foreign text. CCSID 65535 marks
  // character data as binary.
  struct Case {
    uint8_t drdaType;
    uint8_t overrideType;
    uint16_t ccsid;
    int16_t serverSbcs;
    int expected;
  } cases[] = {
      {0x26, 0, 37, 0, IT_CHAR},        {0x26, 0, 0, 0, IT_BINARY},       {0x27, 0, 65535, 0, IT_BINARY},
      {0x2B, 0, 1208, 0, IT_CHAR},      {0x32, 0, 0, 1208, IT_FOREIGN_CHAR}, {0x33, 0, 0, 37, IT_CHAR},
      {0x3F, 0, 1252, 0, IT_CHAR},      {0x3F, 0, 1208, 0, IT_FOREIGN_CHAR}, {0x1B, 0, 13488, 0, IT_UTF16},
      {0x1B, 0, 37, 0, IT_CHAR},        {0x39, 0x3F, 1208, 0, IT_FOREIGN_CHAR}, {0x03, 0, 0, 0, IT_SLONG},
      {0xBB, 0, 0, 0, IT_DOUBLE},       {0x50, 0, 0, 0, IT_BINARY},       {0xCF, 0, 1208, 0, IT_CHAR},
  };
  for (const Case& c : cases) {
    DrdaDescriptor d(&req);
    d.drdaType = c.drdaType;
    d.overrideType = c.overrideType;
    d.ccsid = c.ccsid;
    comm.serverSbcsCcsid = c.serverSbcs;
    EXPECT_EQ(d.getBaseInternalType(), c.expected) << std::hex << int{c.drdaType} << " " << std::dec << c.ccsid;
  }
  // Without an owner, mixed text is 8-bit text.
  DrdaDescriptor alone;
  alone.drdaType = 0x3F;
  alone.ccsid = 1208;
  EXPECT_EQ(alone.getBaseInternalType(), IT_CHAR);
}

TEST_F(StatementTest, DescriptorStringSpace) {
  // The capacities are lower bounds, so a larger allocation also passes. A request for 0
  // characters must still leave room for a terminator, 2 bytes in UTF-16 and 1 otherwise. For
  // CCSID 1252, 1000 characters need 3 * 1000 + 3 = 3003 bytes, which leaves room for growth in a
  // conversion, and UTF-16 needs 2 * 5000 = 10000.
  struct Case {
    uint16_t ccsid;
    uint32_t n;
    uint32_t atLeast;
  } cases[] = {{13488, 0, 2}, {1200, 0, 2}, {65535, 0, 1}, {1252, 1000, 3003}, {1208, 1000, 1000}, {13488, 5000, 10000}};
  for (const Case& c : cases) {
    DrdaDescriptor d;
    d.ccsid = c.ccsid;
    ASSERT_EQ(d.ensureStringSpace(c.n), 0);
    EXPECT_GE(d.data.capacity, c.atLeast) << c.ccsid << " " << c.n;
  }
}

TEST_F(StatementTest, LobDataOnlyOnZosAndISeries) {
  DrdaDescriptor d;
  d.drdaType = 0x1B;
  comm.serverClass = DRDA_CLASS_LINUX;
  EXPECT_EQ(d.initLobData(&comm), 0);
  // Success alone would not show that the call did nothing; the write count proves that no probe
  // went to the server.
  EXPECT_EQ(sock.writes, 0);
  EXPECT_EQ(d.valueComplete, 0u);
  // On z/OS the probe names the LOB type the locator stands for.
  struct Case {
    int16_t serverClass;
    uint16_t level;
    uint8_t drdaType;
    uint16_t ccsid;
    const char* probe;
  } cases[] = {
      {DRDA_CLASS_ISERIES, 0, 0x1B, 13488, "SELECT CAST (? AS DBCLOB(107374183) CCSID 13488) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY"},
      {DRDA_CLASS_ZOS, 71, 0x1D, 1200, "SELECT CAST (? AS DBCLOB(107374183)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY"},
      {DRDA_CLASS_ZOS, 81, 0x1D, 1200, "SELECT CAST (? AS CLOB(2147483647)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY"},
      {DRDA_CLASS_ZOS, 71, 0x1B, 37, "SELECT CAST (? AS CLOB(2147483647)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY"},
      {DRDA_CLASS_ZOS, 71, 0x19, 1200, "SELECT CAST (? AS BLOB(2147483647)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY"},
  };
  // Type, CCSID, class and level together choose the text. The 0x1D rows with CCSID 1200 differ
  // only in level: 71 casts to DBCLOB and 81 to CLOB. Only the iSeries row names the CCSID in the
  // cast.
  for (const Case& c : cases) {
    comm.serverClass = c.serverClass;
    comm.serverLevel = c.level;
    DrdaDescriptor p;
    p.drdaType = c.drdaType;
    p.ccsid = c.ccsid;
    EXPECT_STREQ(p.lobProbeText(&comm), c.probe);
  }
  // A value already fetched is not fetched again.
  comm.serverClass = DRDA_CLASS_ZOS;
  d.valueComplete = 1;
  EXPECT_EQ(d.initLobData(&comm), 0);
  EXPECT_EQ(sock.writes, 0);
  EXPECT_EQ(errorNumbers(), "");
}

// ---- PRPSQLSTT and DSCSQLSTT ---------------------------------------------------

TEST_F(StatementTest, PrepareWritesPackageNameDescriptorRequestAndText) {
  comm.extendedSqlda = 1;
  DrdaStatementRequest req(&comm);
  const std::string text = "select id from t1";
  // The third argument asks for a descriptor in the reply and the fourth ends the chain after the
  // text. With both set, the command DSS is still chained to the text (flags 0x50), but the text's
  // own DSS has the 0x40 bit clear, so the server may answer.
  ASSERT_EQ(req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 1, 0), 0);
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].type, 1);
  EXPECT_EQ(chain[0].flags, 0x50);
  drdapeer::Command command;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &command, &why)) << why;
  EXPECT_EQ(command.codePoint, DRDA_CP_PRPSQLSTT);
  ASSERT_NE(command.find(0x2113), nullptr);
  // The name takes up 62 of the object's 64 bytes; the section number is the 2 bytes behind it.
  EXPECT_EQ(command.find(0x2113)->data.substr(62), drdapeer::hex("0005"));
  ASSERT_NE(command.find(0x2116), nullptr);
  EXPECT_EQ(command.find(0x2116)->data, "\xf1");
  ASSERT_NE(command.find(0x2146), nullptr);
  EXPECT_EQ(command.find(0x2146)->data, drdapeer::hex("04"));
  EXPECT_EQ(chain[1].type, 3);
  EXPECT_EQ(chain[1].flags & 0x40, 0);
  // At SQLAM 7 the text is a nullable pair: 0x00, a 4-byte length of 17 and the text in the mixed
  // half, then 0xff for the absent single-byte half.
  EXPECT_EQ(chain[1].payload, object(DRDA_CP_SQLSTT, Bytes(1, '\0') + drdapeer::u32(17) + text + "\xff"));
  EXPECT_STREQ(req.statementText, text.c_str());
  EXPECT_EQ(req.describingInput, 0u);

  // Without a descriptor asked for, no TYPSQLDA; a chained prepare leaves
  // the text's DSS chained to what follows. Below SQLAM 7 the text is a
  // mixed/single pair.
  comm.sqlamLevel = 6;
  // With a mixed CCSID set on the writer, the text goes in the mixed half here too, and the
  // single-byte half is an empty string of length 0, not a null indicator.
  w.mbcsCcsid = 1208;
  ASSERT_EQ(req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 0, 0, 0), 0);
  ASSERT_EQ(req.writeDSCSQLSTT(0), 0);
  chain = sent();
  ASSERT_EQ(chain.size(), 3u);
  ASSERT_TRUE(drdapeer::parseCommand(chain[0], &command, &why)) << why;
  EXPECT_EQ(command.find(0x2116)->data, "\xf0");
  EXPECT_EQ(command.find(0x2146), nullptr);
  EXPECT_EQ(chain[1].flags & 0x40, 0x40);
  EXPECT_EQ(chain[1].payload, object(DRDA_CP_SQLSTT, drdapeer::u16(17) + text + drdapeer::u16(0)));
}

TEST_F(StatementTest, LongTextFormsAndTheEncryptedObject) {
  DrdaStatementRequest req(&comm);
  const std::string text(32763, 'x');
  ASSERT_EQ(req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 1, 0), 0);
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  // The whole text in one SQLSTT: 32769 data bytes take the 4-byte length.
  const Bytes expected = object(DRDA_CP_SQLSTT, Bytes(1, '\0') + drdapeer::u32(32763) + text + "\xff");
  EXPECT_EQ(chain[1].payload, expected);
  EXPECT_EQ(chain[1].type, 3);
  // The data is 1 + 4 + 32763 + 1 = 32769 bytes, more than one DSS segment holds, so the object
  // must go on in a second one.
  ASSERT_EQ(chain[1].segmentLengths.size(), 2u);

  // Under data encryption the object DSS is of type 4 and, decrypted,
  // holds the extended SQLSTT.
  if (!drdapeer::haveDes()) GTEST_SKIP() << "no DES in the system's crypto library";
  comm.securityMechanism = 13;
  // Fixed bytes in place of a key exchange make the run repeatable. They must be in place before
  // deriveDesKey(), since the test decrypts with the same key and vector that the request encrypts
  // with.
  for (int i = 0; i < 32; i++) {
    comm.cipher.sharedSecret[i] = static_cast<unsigned char>(0x11 * i + 3);
    comm.cipher.serverPublicKey[i] = static_cast<unsigned char>(0xA5 ^ i);
  }
  comm.cipher.deriveDesKey();
  ASSERT_EQ(req.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 1, 0), 0);
  chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].type, 4);
  Bytes plain;
  ASSERT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), chain[1].payload, false, &plain));
  // The decrypted data may be longer than the object, because CBC works in whole 8-byte blocks.
  // Only the leading bytes are compared, and the tail is left open.
  ASSERT_GE(plain.size(), expected.size());
  EXPECT_TRUE(plain.substr(0, expected.size()) == expected);
  EXPECT_EQ(plain.substr(0, 8), expected.substr(0, 8));
  // A shorter text keeps the 2-byte length inside the encrypted DSS.
  for (uint32_t n : {32000u, 32760u}) {
    const std::string t(n, 'y');
    ASSERT_EQ(req.writePRPSQLSTT(t.c_str(), n, 1, 1, 0), 0);
    chain = sent();
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), chain[1].payload, false, &plain));
    // The length field counts 4 header bytes and 6 bytes around the text, so 32000 gives 32010.
    // For 32760 the sum is 32770, past the 32767 that 15 bits can hold; the field then becomes
    // 0x8008, the high bit marking an extended length and 8 covering the header with its 4 added
    // bytes.
    EXPECT_EQ(plain.substr(0, 2), n == 32760 ? drdapeer::hex("8008") : drdapeer::u16(n + 10)) << n;
  }
}

TEST_F(StatementTest, DescribeInputAsksForTheExtendedDescriptor) {
  // The same request class serves both directions, so describingInput has to change with the
  // command written. The descriptor type is 5 for the extended form and 1 for the standard one,
  // where a prepare with the extended form asks for 4.
  for (uint32_t extended : {1u, 0u}) {
    comm.extendedSqlda = extended;
    DrdaStatementRequest req(&comm);
    ASSERT_EQ(req.writeDSCSQLSTT(0), 0);
    EXPECT_EQ(req.describingInput, 1u);
    std::vector<drdapeer::ParsedDss> chain = sent();
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].flags & 0x40, 0);
    drdapeer::Command command;
    std::string why;
    ASSERT_TRUE(drdapeer::parseCommand(chain[0], &command, &why)) << why;
    EXPECT_EQ(command.codePoint, DRDA_CP_DSCSQLSTT);
    ASSERT_NE(command.find(0x2146), nullptr);
    EXPECT_EQ(command.find(0x2146)->data, Bytes(1, extended ? '\x05' : '\x01'));
    EXPECT_NE(command.find(0x2113), nullptr);
  }
}

// ---- SQLDARD -----------------------------------------------------------------------

TEST_F(StatementTest, SqldardItemsAtSqlam7) {
  DrdaStatementRequest req(&comm);
  // Each item isolates one rule: a LOB, an empty name, a name of digits, a decimal named "0", a
  // key column with optional groups present, and a timestamp without the SQLDXGRP. They share one
  // reply, so a group read with the wrong size also spoils the items behind it.
  std::vector<SqldaItem> items(6);
  items[0].type = 409;
  items[0].length = 1048576;
  items[0].ccsid = 1208;
  items[0].name = "DOC";
  items[0].baseTable = "T1";
  items[1].name = "";
  items[2].name = "007";
  items[3].name = "0";
  items[3].type = 485;
  items[3].precision = 10;
  items[3].scale = 2;
  items[4].name = "ID";
  items[4].mixedName = true;
  items[4].keyMember = 1;
  items[4].generated = 1;
  items[4].udt = true;
  items[5].type = 393;
  items[5].length = 26;
  items[5].name = "TS";
  items[5].extended = false;
  ASSERT_EQ(describe(drdatest::sqldard(7, items), req), 0) << errorNumbers();
  ASSERT_EQ(columns.getCount(), 6u);
  // A LOB column's own length is capped at 32700, while the server's full length survives in
  // lobMaxLength.
  EXPECT_EQ(column(0)->length, 32700);
  EXPECT_EQ(column(0)->lobMaxLength, 1048576);
  EXPECT_EQ(column(0)->drdaType, 0xCF);
  EXPECT_EQ(column(0)->db2Type, 409);
  EXPECT_STREQ(column(0)->name, "DOC");
  EXPECT_STREQ(column(0)->baseTableName, "T1");
  EXPECT_EQ(column(0)->paramMode, DRDA_MODE_COLUMN);
  // An empty name is replaced by the column's position counted from 1, so index 1 becomes "2".
  // "007" keeps its text but counts as unnamed, whereas a plain "0" is taken as a real name.
  struct Name {
    const char* name;
    uint32_t unnamed;
  } names[] = {{"DOC", 0}, {"2", 1}, {"007", 1}, {"0", 0}, {"ID", 0}, {"TS", 0}};
  for (int i = 0; i < 6; i++) {
    EXPECT_STREQ(column(i)->name, names[i].name) << i;
    EXPECT_EQ(column(i)->unnamed, names[i].unnamed) << i;
  }
  // The length of a decimal comes from its precision, not from the length on the wire: 10 / 2 + 1
  // = 6 packed bytes, though the item said 4.
  EXPECT_EQ(column(3)->length, 6);
  EXPECT_EQ(column(3)->precision, 10);
  EXPECT_EQ(column(3)->scale, 2);
  EXPECT_EQ(column(3)->nullable, 1u);
  EXPECT_EQ(column(3)->drdaType, 0x0F);
  EXPECT_EQ(column(4)->keyMember, 1u);
  EXPECT_EQ(column(4)->generated, 1u);
  // A generated column is reported as not updatable (0). The timestamp item, which has no SQLDXGRP
  // to tell, gets 2 instead.
  EXPECT_EQ(column(4)->updatable, 0);
  EXPECT_EQ(column(4)->nullable, 1u);
  // Precision and scale were sent as 0 and are worked out from the length: 26 characters less the
  // 20 up to and including the decimal point leave a scale of 6.
  EXPECT_EQ(column(5)->precision, 26);
  EXPECT_EQ(column(5)->scale, 6);
  EXPECT_EQ(column(5)->drdaType, 0x25);
  EXPECT_EQ(column(5)->updatable, 2);
  // Ending exactly at the end of the reply shows that every optional group was read with its right
  // size, which the names alone would not prove for the last item.
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

TEST_F(StatementTest, SqldardLayoutsOfSqlam6And5) {
  std::vector<SqldaItem> items(2);
  items[0].type = 449;
  items[0].length = 40;
  items[0].ccsid = 1208;
  items[0].name = "NAME";
  items[0].udt = true;
  items[1].type = 497;
  items[1].length = 4;
  items[1].name = "ID";
  // Both levels take the same items, but the builder writes the UDT group only at level 6 and the
  // 8-byte length only from there. The array is emptied for each level because a second describe
  // would otherwise reuse the descriptors already in it.
  for (int level : {6, 5}) {
    SCOPED_TRACE(level);
    columns.deleteContents();
    comm.sqlamLevel = static_cast<int16_t>(level);
    DrdaStatementRequest req(&comm);
    ASSERT_EQ(describe(drdatest::sqldard(level, items), req), 0) << errorNumbers();
    ASSERT_EQ(columns.getCount(), 2u);
    EXPECT_STREQ(column(0)->name, "NAME");
    EXPECT_EQ(column(0)->length, 40);
    EXPECT_EQ(column(0)->drdaType, 0x3F);
    EXPECT_EQ(column(0)->ccsid, 1208);
    EXPECT_STREQ(column(1)->name, "ID");
    EXPECT_EQ(column(1)->precision, 10);
    EXPECT_EQ(r.current->position, r.current->totalLength());
  }
  // The SQLAM 6 layout read at level 5 leaves bytes behind: the two differ.
  columns.deleteContents();
  comm.sqlamLevel = 5;
  DrdaStatementRequest req(&comm);
  // The result is left unchecked on purpose, as only the end position matters. A level 5 reader
  // takes 4 of the 8 length bytes, so the fields after them are read from the wrong place.
  describe(drdatest::sqldard(6, items), req);
  EXPECT_NE(r.current->position, r.current->totalLength());
}

TEST_F(StatementTest, DescribeAgainKeepsTheDescriptorsAndTheirCcsid) {
  DrdaStatementRequest req(&comm);
  std::vector<SqldaItem> items(1);
  items[0].type = 449;
  items[0].length = 10;
  items[0].ccsid = 1208;
  items[0].name = "A";
  ASSERT_EQ(describe(drdatest::sqldard(7, items), req), 0);
  DrdaDescriptor* first = column(0);
  items[0].ccsid = 37;
  items[0].length = 20;
  ASSERT_EQ(describe(drdatest::sqldard(7, items), req), 0);
  ASSERT_EQ(columns.getCount(), 1u);
  // The second describe updates the descriptor in place, so pointers held to it stay valid. The
  // length follows the new reply, 10 to 20, but the CCSID of the first describe is kept.
  EXPECT_EQ(column(0), first);
  EXPECT_EQ(column(0)->ccsid, 1208);
  EXPECT_EQ(column(0)->length, 20);
}

// Server lengths are checked against the reply before anything is read.
TEST_F(StatementTest, SqldardLengthsBeyondTheReplyAreRefused) {
  // Each body is well formed up to one length that promises more than follows: 5000 items with
  // none behind the count, a single-byte name of 0x7000 bytes with only two present, and a
  // database name of 65535 bytes with none. The embedded zeros are why the pieces are built with
  // explicit sizes.
  struct Case {
    const char* what;
    Bytes body;
  } cases[] = {
      {"item count", Bytes("\xff\xff", 2) + drdapeer::u16(5000)},
      {"name length", Bytes("\xff\xff", 2) + drdapeer::u16(1) + drdapeer::u16(0) + drdapeer::u16(0) +
                          drdapeer::u32(0) + drdapeer::u32(4) + drdapeer::u16(497) + drdapeer::u16(0) +
                          Bytes(1, '\0') + drdapeer::u16(0) + drdapeer::u16(0) + drdapeer::u16(0x7000) + "AB"},
      {"group length", Bytes("\xff", 1) + Bytes(1, '\0') + Bytes(12, '\0') + drdapeer::u16(0xFFFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors().deleteContents();
    columns.deleteContents();
    // The previous case left the reader marked unusable; without the reset the flag checked below
    // could be left over from it.
    r.unusable = 0;
    DrdaStatementRequest req(&comm);
    EXPECT_EQ(describe(c.body, req), 1);
    EXPECT_EQ(errorNumbers(), "8348");
    EXPECT_EQ(r.unusable, 1u);
    EXPECT_EQ(columns.getCount(), 0u);
  }
}

TEST_F(StatementTest, BaseTableNameKeepsRoomForItsTerminator) {
  DrdaStatementRequest req(&comm);
  std::vector<SqldaItem> items(1);
  items[0].name = std::string(200, 'N');
  items[0].baseTable = std::string(200, 'T');
  ASSERT_EQ(describe(drdatest::sqldard(7, items), req), 0);
  EXPECT_EQ(std::string(column(0)->baseTableName), std::string(128, 'T'));
  EXPECT_EQ(std::string(column(0)->name), std::string(128, 'N'));
  EXPECT_EQ(errorNumbers(), "");
}

// On a UTF-8 connection a name is cut at 128 characters, not bytes: a
// hundred euro signs (300 bytes) stay whole, 130 ASCII letters keep 128,
// and a cut at the buffer never splits a character.
TEST_F(StatementTest, Utf8NamesAreCutByCharacters) {
  comm.connectionTextCcsid = 1208;
  // Connection and reply both use UTF-8, so the names can be compared with the very bytes that
  // were sent.
  r.sbcsCcsid = r.mbcsCcsid = 1208;
  std::string euros;
  for (int i = 0; i < 130; i++) euros += "\xe2\x82\xac";
  DrdaStatementRequest req(&comm);
  std::vector<SqldaItem> items(3);
  items[0].name = euros.substr(0, 300);
  items[1].name = euros;
  items[2].name = std::string(130, 'N');
  ASSERT_EQ(describe(drdatest::sqldard(7, items), req), 0) << errorNumbers();
  EXPECT_EQ(std::string(column(0)->name), euros.substr(0, 300));
  // 128 characters of three bytes pass the buffer: 127 of them fit.
  EXPECT_EQ(std::string(column(1)->name), euros.substr(0, 381));
  EXPECT_EQ(std::string(column(2)->name), std::string(128, 'N'));
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StatementTest, SqlcaErrorStillReadsTheDescriptors) {
  DrdaStatementRequest req(&comm);
  std::vector<SqldaItem> items(1);
  items[0].name = "X";
  Bytes body = drdatest::sqldard(7, items);
  // An SQLCA of SQLCODE -204 in place of the null one.
  Bytes sqlca = Bytes(1, '\0') + drdapeer::u32(static_cast<uint32_t>(-204)) + "42704" + "SQLRI01F" + "\xff" + "\xff";
  // Dropping the first byte removes the null indicator of the builder's SQLCA. The call returns 1
  // for the error, yet the column behind it is filled in, so callers cannot take a failure to mean
  // that no descriptors exist.
  body = sqlca + body.substr(1);
  EXPECT_EQ(describe(body, req), 1);
  ASSERT_EQ(columns.getCount(), 1u);
  EXPECT_STREQ(column(0)->name, "X");
  EXPECT_EQ(errors().getCount(), 1u);
}

// An SQLDARD of 1000 items spans continued segments and takes the 4-byte
// length; the walk reads every name and goes on behind it.
TEST_F(StatementTest, ContinuedSqldardOfAThousandItems) {
  std::vector<SqldaItem> items(1000);
  for (int i = 0; i < 1000; i++) {
    char name[8];
    snprintf(name, sizeof name, "C%04d", i + 1);
    items[i].name = name;
  }
  const Bytes body = drdatest::sqldard(7, items);
  // Guards the premise of the test. Each item takes 92 bytes and the part before the items 31, so
  // the body is 92031 bytes, far beyond a 2-byte length.
  ASSERT_GT(body.size(), 32767u);
  DrdaStatementRequest req(&comm);
  const Bytes entry = object(0x2113, Bytes(64, 'e'));
  reply(chainOf({object(0x2411, body) + object(0x2139, entry + entry)}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  ASSERT_EQ(req.paramDescriptors.getCount(), 1000u);
  for (int i = 0; i < 1000; i++)
    ASSERT_EQ(std::string(static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i))->name), items[i].name) << i;
  EXPECT_EQ(req.multipleResultSets, 1u);
  EXPECT_EQ(errorNumbers(), "");
}

// ---- the statement reply dispatch ----------------------------------------------------

class Recorded : public DrdaResultSetRequest {
 public:
  using DrdaResultSetRequest::DrdaResultSetRequest;
  int processCodePoint(CodePoint* point, int* more, int* failed) override {
    // The code point is noted before it is passed on, so the record shows what was delivered even
    // when the base class fails on it.
    seen.push_back(point->codePoint);
    return DrdaResultSetRequest::processCodePoint(point, more, failed);
  }
  std::vector<uint16_t> seen;
};

class RecordingRequest : public DrdaStatementRequest {
 public:
  using DrdaStatementRequest::DrdaStatementRequest;
  // Makes every result set the request creates a Recorded, which is what allows the unchecked
  // casts to Recorded in the dispatch test.
  DrdaResultSetRequest* createResultSet(int kind) override { return new Recorded(this, kind); }
};

TEST_F(StatementTest, DispatchOfStatementReplies) {
  RecordingRequest req(&comm);
  EXPECT_EQ(req.handledCodePoints[0x2110], 0);
  EXPECT_NE(req.handledCodePoints[0x2411], 0);
  EXPECT_EQ(req.handledCodePoints[0x220C], 2);
  // A PKGSNLST holds one PKGNAMCSN for each result set of a call: each
  // makes one. RDBNAM goes to the request base, which passes over it.
  {
    RecordingRequest lists(&comm);
    const Bytes entry = object(0x2113, Bytes(64, 'e'));
    reply(chainOf({object(0x2110, "TESTDB") + object(0x2139, entry + entry)}));
    EXPECT_EQ(lists.processReply(), 0) << errorNumbers();
    EXPECT_EQ(lists.multipleResultSets, 1u);
    ASSERT_NE(lists.resultSets, nullptr);
    ASSERT_NE(lists.resultSets->next, nullptr);
    EXPECT_EQ(lists.resultSets->next->next, nullptr);
    reply(chainOf({object(0x2139, entry)}));
    EXPECT_EQ(lists.processReply(), 0);
    // The flag follows the latest reply and is cleared by a list with one entry, while the new
    // result set is still appended behind the two earlier ones.
    EXPECT_EQ(lists.multipleResultSets, 0u);
    // The server's record goes back as it came, whatever the package's
    // letter would make of its name.
    DrdaResultSetRequest* last = lists.resultSets->next->next;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->packageName.encode(lists.writeBuffer, 1208), 62u);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(last->packageName.encodedBody), 62), Bytes(62, 'e'));
    // The entry is 64 letters 'e': the first 62 are the name and the last two, 0x65 0x65, are read
    // as the section.
    EXPECT_EQ(last->packageName.section, 0x6565);
  }

  // A CALL's PKGNAMCSN makes a result set; the objects of a query go to
  // the current one.
  reply(chainOf({object(0x2113, Bytes(64, 'p')) + object(0x2113, Bytes(64, 'q'))}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  ASSERT_NE(req.resultSets, nullptr);
  ASSERT_NE(req.resultSets->next, nullptr);
  EXPECT_EQ(req.resultSets->kind, 2);
  req.currentResultSet = req.resultSets;
  Recorded* first = static_cast<Recorded*>(req.resultSets);
  Recorded* second = static_cast<Recorded*>(req.resultSets->next);
  // The walk runs on past query data instead of stopping for the rows.
  req.replyState = 2;
  reply(chainOf({object(0x2205, object(0x1149, drdapeer::u16(0))) + object(0x211F, "\xf1") +
                 object(0x2149, "\xf1") + object(0x241B, "rows") + object(0x211F, "\xf0") +
                 object(0x2205, "")}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(first->queryOpen, 1u);
  EXPECT_EQ(first->cursorHold, 1u);
  EXPECT_EQ(second->queryOpen, 1u);  // the first one was started already
  // 0x2205 and 0x211F are missing from the list because they do not reach the result set's
  // processCodePoint, though their effect shows in queryOpen and cursorHold. The later 0x211F of
  // 0xf0 leaves the first set's hold at 1.
  EXPECT_EQ(first->seen, (std::vector<uint16_t>{0x2113, 0x2149, 0x241B}));
  // OPNQFLRM and an SQLCA of end of data close the query.
  reply(chainOf({object(0x2212, "") + object(0x2408, Bytes(1, '\0') + drdapeer::u32(100) + "02000SQLRI01F\xff\xff")}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(first->queryOpen, 0u);
  EXPECT_EQ(first->queryEnded, 1u);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StatementTest, UnitOfWorkAndQueryDataWithoutAResultSet) {
  DrdaStatementRequest req(&comm);
  reply(chainOf({object(0x220C, object(0x2115, "\x02")), object(0x220C, object(0x2115, "\x01"))}));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  // One call is made for each 0x220C object, in reply order: disposition 2, a rollback, arrives as
  // 1 and disposition 1, a commit, as 0.
  EXPECT_EQ(hooks.ended, (std::vector<int>{1, 0}));
  // TYPDEFOVR sets the reply's CCSIDs.
  reply(chainOf({object(0x0035, object(0x119C, drdapeer::u16(37)) + object(0x119E, drdapeer::u16(1208)))}));
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(r.sbcsCcsid, 37);
  EXPECT_EQ(r.mbcsCcsid, 1208);
  reply(chainOf({object(0x241B, "rows")}));
  EXPECT_EQ(req.processReply(), 1);
  EXPECT_EQ(errorNumbers(), "1202");
}

class BatchOwner : public DrdaStatementOwner {
 public:
  DrdaBatchElement* currentBatchElement() override { return current; }
  void setCurrentBatchElement(DrdaBatchElement* e) override { current = e; }
  // Keeps the id instead of the pointer, so the test can check both which element was finished and
  // how often.
  void copyBatchErrors(DrdaBatchElement* e) override { copied.push_back(e->correlationId); }
  DrdaBatchElement* current = nullptr;
  std::vector<uint16_t> copied;
};

TEST_F(StatementTest, BatchRepliesGoToTheirElements) {
  BatchOwner owner;
  DrdaStatementRequest req(&comm), one(&comm), two(&comm);
  req.owner = &owner;
  ZuErrorList firstList(nullptr, 1), secondList(nullptr, 1);
  DrdaBatchElement e1, e2;
  e1.correlationId = 1;
  e1.next = &e2;
  e1.errors = &firstList;
  e1.request = &one;
  e2.correlationId = 2;
  e2.errors = &secondList;
  e2.request = &two;
  owner.current = &e1;
  // The walk switches the keeper's list as it moves between elements, so the fixture's own list is
  // taken out first and kept for putting back.
  ZuErrorList* outer = ZuErrorKeeper::giveUpErrorList();
  ZuErrorKeeper::setErrorList(&firstList);

  const Bytes entry = object(0x2113, Bytes(64, 'e'));
  const Bytes error = Bytes(1, '\0') + drdapeer::u32(static_cast<uint32_t>(-204)) + "42704SQLRI01F\xff\xff";
  // The first DSS keeps the default correlation and counts for e1. The other two carry 2: the
  // first of them moves the walk on to e2, and the second finds e2 already current.
  std::vector<drdapeer::Dss> dsss(3);
  dsss[0].payload = object(0x2408, "\xff");
  dsss[1].correlation = 2;
  dsss[1].payload = object(0x2408, error);
  dsss[2].correlation = 2;
  dsss[2].payload = object(0x2139, entry + entry);
  reply(drdapeer::chain(dsss));
  int rc = req.processReply();
  // The outcome is saved and the outer list restored before any check runs, because the two batch
  // lists are locals that must not stay with the keeper after the test ends.
  ZuErrorList* current = ZuErrorKeeper::getErrorList();
  ZuErrorKeeper::giveUpErrorList();
  ZuErrorKeeper::setErrorList(outer);

  EXPECT_EQ(rc, 1);
  EXPECT_EQ(current, &secondList);
  EXPECT_EQ(owner.current, &e2);
  // Just one copy, for the element being left: moving from 1 to 2 triggers it, and the second DSS
  // with correlation 2 does not.
  EXPECT_EQ(owner.copied, std::vector<uint16_t>{1});
  EXPECT_EQ(firstList.getCount(), 0u);
  EXPECT_EQ(secondList.getCount(), 1u);
  EXPECT_EQ(e1.prepareSeen, 1u);
  EXPECT_EQ(e2.prepareSeen, 1u);
  EXPECT_EQ(two.multipleResultSets, 1u);
  EXPECT_EQ(one.multipleResultSets, 0u);
  EXPECT_EQ(req.multipleResultSets, 0u);
}

}  // namespace

namespace {

// Reads the file as raw bytes. A file that cannot be opened yields an empty result instead of an
// error, so callers check the size before relying on it.
drdapeer::Bytes fixture(const char* name) {
  std::ifstream in(std::string(DRDA_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return drdapeer::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replies of a real server to PRPSQLSTT, replayed through the walk. At
// SQLAM 6 that server sends the SQLCA's RDB name as an RDBNAM object.
TEST_F(StatementTest, ReplayedDerbyDescribe) {
  comm.serverClass = DRDA_CLASS_NT;
  for (int level : {7, 6}) {
    SCOPED_TRACE(level);
    comm.sqlamLevel = static_cast<int16_t>(level);
    const drdapeer::Bytes wire = fixture(level == 7 ? "sqldard7.reply" : "sqldard6.reply");
    ASSERT_FALSE(wire.empty());
    DrdaStatementRequest req(&comm);
    reply(wire);
    EXPECT_EQ(req.processReply(), 0) << errorNumbers();
    EXPECT_EQ(r.current->position, r.current->totalLength());
    ASSERT_EQ(req.paramDescriptors.getCount(), 4u);
    const char* names[] = {"ID", "NAME", "AMOUNT", "TS"};
    for (int i = 0; i < 4; i++) {
      DrdaDescriptor* d = static_cast<DrdaDescriptor*>(req.paramDescriptors.at(i));
      EXPECT_STREQ(d->name, names[i]);
      // The item layout below SQLAM 7 has no field for the base table, so the name stays empty
      // there.
      EXPECT_STREQ(d->baseTableName, level == 7 ? "T1" : "");
    }
  }
  // A reply that ends inside the SQLDARD is a read beyond it.
  comm.sqlamLevel = 7;
  drdapeer::Bytes cut = fixture("sqldard7.reply");
  DrdaStatementRequest req(&comm);
  // Skips 6 bytes of DSS header and 4 of object header, then wraps 120 bytes of the body in a new
  // object whose lengths are correct. Only the SQLDARD's own content is cut short, so the failure
  // must come from reading its fields.
  reply(chainOf({object(0x2411, cut.substr(10, 120))}));
  EXPECT_EQ(req.processReply(), 1);
  EXPECT_NE(errorNumbers(), "");
}

// 1000 columns from the same server: one SQLDARD in continued segments.
TEST_F(StatementTest, ReplayedDerbyDescribeOfAThousandColumns) {
  comm.serverClass = DRDA_CLASS_NT;
  const drdapeer::Bytes wire = fixture("sqldard1000.reply");
  // A reply of this size cannot fit in one segment, so passing this check means the continued path
  // is really taken.
  ASSERT_GT(wire.size(), 32767u);
  DrdaStatementRequest req(&comm);
  reply(wire);
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(r.current->position, r.current->totalLength());
  ASSERT_EQ(req.paramDescriptors.getCount(), 1000u);
  EXPECT_STREQ(static_cast<DrdaDescriptor*>(req.paramDescriptors.at(0))->name, "C0001");
  EXPECT_STREQ(static_cast<DrdaDescriptor*>(req.paramDescriptors.at(999))->name, "C1000");
}

}  // namespace
