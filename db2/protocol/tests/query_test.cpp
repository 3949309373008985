// Query requests: the OPNQRY chains, the reply walk that creates and feeds
// result sets, and select lists rewritten for character LOBs.
#include <cstring>
#include <string>
#include <vector>

#include "drdadescriptor.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "requestenv.h"
#include "sqldard.h"
#include "zumemory.h"
#include "zustring.h"

using drdapeer::Bytes;
using drdapeer::object;
using drdapeer::u16;
using drdapeer::u32;
using drdatest::SqldaItem;

namespace {

// The parameter layer's stand-in: a fixed SQLDTA body.
int fixedSqldta(DrdaQueryStatementRequest* request, void* context) {
  // The context is the caller's string, which must outlive execute. It holds the inner objects
  // alone; the request puts the 0x2412 header around them.
  const std::string* body = static_cast<const std::string*>(context);
  return request->writeBuffer->append(reinterpret_cast<const unsigned char*>(body->data()),
                                      static_cast<uint32_t>(body->size()));
}

// An INTEGER input parameter of the value.
void integer(DrdaStatementRequest& req, int32_t value) {
  DrdaDescriptor* d = new DrdaDescriptor(&req);
  d->drdaType = 0x02;
  d->length = 4;
  d->paramMode = DRDA_MODE_INPUT;
  // A failed ASSERT returns from this helper alone; the test that called it goes on with a
  // descriptor that was never added.
  ASSERT_EQ(d->data.assureSpace(5), 0);
  memcpy(d->data.data, &value, 4);
  d->dataLength = 4;
  d->isNull = 0;
  ASSERT_EQ(req.paramDescriptors.add(d), 0);
}

// Connects the parts a query needs: names for the package, sections to draw on and a block size.
// Tests either execute a request and parse what sent() returns, or queue a reply and let
// processReply walk it.
class QueryTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    useTestCatalogue();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
    // The atomic chain test opens three queries on one connection and each open names a section,
    // so the pool must hold at least three.
    comm.freeSections = {5, 6, 7};
    comm.queryBlockSize = 65535;
  }
  static drdapeer::Command command(const drdapeer::ParsedDss& dss) {
    drdapeer::Command c;
    std::string why;
    // ASSERT cannot be used in a function that returns a value, so after a parse failure the test
    // goes on with whatever parseCommand left in c.
    EXPECT_TRUE(drdapeer::parseCommand(dss, &c, &why)) << why;
    return c;
  }
};

// ---- OPNQRY ----------------------------------------------------------------------

TEST_F(QueryTest, OpenWithoutParametersIsOneRequest) {
  DrdaQueryStatementRequest req(&comm);
  uint32_t position = 0;
  // The position is moved on by one for the one command written. Callers that do not need it pass
  // null, as the later calls do.
  ASSERT_EQ(req.execute(&position, 0, 0), 0) << errorNumbers();
  EXPECT_EQ(position, 1u);
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].type, 1);
  EXPECT_EQ(chain[0].flags, 0);
  drdapeer::Command c = command(chain[0]);
  EXPECT_EQ(c.codePoint, 0x200C);
  EXPECT_EQ(c.count(0x2113), 1u);
  ASSERT_NE(c.find(0x2114), nullptr);
  // The connection's block size of 65535 as a four-byte number.
  EXPECT_EQ(drdapeer::toHex(c.find(0x2114)->data), "00 00 FF FF");
  ASSERT_NE(c.find(0x215D), nullptr);
  EXPECT_EQ(drdapeer::toHex(c.find(0x215D)->data), "01");

  // Below SQLAM 7: the fixed block size and no QRYCLSIMP.
  comm.sqlamLevel = 6;
  ASSERT_EQ(req.execute(nullptr, 0, 0), 0);
  // sent() returns what was written since it was last called, so index 0 is now the second open.
  // Its block size is 32767 although the connection still asks for 65535.
  c = command(sent()[0]);
  EXPECT_EQ(drdapeer::toHex(c.find(0x2114)->data), "00 00 7F FF");
  EXPECT_EQ(c.count(0x215D), 0u);
}

TEST_F(QueryTest, OpenWithParametersChainsTheSqldta) {
  DrdaQueryStatementRequest req(&comm);
  // An empty descriptor is enough here: its presence alone makes execute want an SQLDTA.
  req.paramDescriptors.add(new DrdaDescriptor(&req));
  req.sqldtaWriter = nullptr;
  // Without a writer the parameters cannot go: refused before anything is sent.
  EXPECT_EQ(req.execute(nullptr, 0, 0), 1);
  EXPECT_EQ(errorNumbers(), "8422");
  // Drops whatever the refused execute left in the write buffer, so that the chain below is the
  // second one alone.
  w.current->clear();
  std::string body = object(0x0010, "\x0c\x76\xd0\x02\x00\x04") + object(0x147A, Bytes("\x00\x00\x00\x07", 4));
  req.sqldtaWriter = fixedSqldta;
  // The body is sent as it is and compared with the same string, so it need not describe the empty
  // descriptor above.
  req.sqldtaContext = &body;
  ASSERT_EQ(req.execute(nullptr, 0, 0), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  // 0x40 chains the next DSS and 0x10 says that it has the same correlation id, which the command
  // and its data must share.
  EXPECT_EQ(chain[0].flags, 0x50);
  EXPECT_EQ(chain[1].type, 3);
  EXPECT_EQ(chain[1].flags, 0);
  EXPECT_EQ(chain[0].correlation, chain[1].correlation);
  EXPECT_EQ(drdapeer::toHex(chain[1].payload), drdapeer::toHex(object(0x2412, body)));
}

// By default the SQLDTA carries the descriptors' own FDODSC and FDODTA: the
// same object the statement request sends for them.
TEST_F(QueryTest, OpenWithParametersSendsTheirDescriptionAndValues) {
  DrdaStatementRequest plain(&comm);
  integer(plain, 7);
  ASSERT_EQ(plain.writeSQLDTA(0), 0) << errorNumbers();
  // Fetching the reference object here also takes it out of the way, so the chain read below holds
  // the query's DSSs alone.
  std::vector<drdapeer::ParsedDss> expected = sent();
  ASSERT_EQ(expected.size(), 1u);

  DrdaQueryStatementRequest req(&comm);
  integer(req, 7);
  ASSERT_EQ(req.execute(nullptr, 0, 0), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].flags, 0x50);
  EXPECT_EQ(drdapeer::toHex(chain[1].payload), drdapeer::toHex(expected[0].payload));
  // Two payloads could be equal and both lack the values; this makes sure that the data object is
  // there.
  EXPECT_NE(chain[1].payload.find(u16(0x147A)), std::string::npos);
}

// Under the data-encryption mechanism the SQLDTA goes in an encrypted
// object DSS that decrypts to the plain one, and the server's encrypted
// query data are read as the plain ones.
TEST_F(QueryTest, EncryptedSqldtaAndEncryptedQueryData) {
  if (!drdapeer::haveDes()) GTEST_SKIP() << "no DES in the system's crypto library";
  DrdaStatementRequest plain(&comm);
  integer(plain, 7);
  ASSERT_EQ(plain.writeSQLDTA(0), 0) << errorNumbers();
  // The reference must be taken before encryption is switched on below, as it has to be the
  // plaintext.
  const Bytes expected = sent().at(0).payload;

  comm.securityMechanism = 13;
  comm.dataEncryption = 1;
  // Stands in for a key exchange: fixed patterns fill the secret and the server's public key, and
  // the DES key is derived once both are complete. Client and simulated server then use the same
  // key.
  for (int i = 0; i < 32; i++) {
    comm.cipher.sharedSecret[i] = static_cast<unsigned char>(0x21 + 7 * i);
    comm.cipher.serverPublicKey[i] = static_cast<unsigned char>(0x3C ^ (5 * i));
  }
  comm.cipher.deriveDesKey();
  // The read buffer finds the cipher through its connection; without this it could not decrypt the
  // reply further down.
  r.communication = &comm;
  DrdaQueryStatementRequest req(&comm);
  integer(req, 7);
  ASSERT_EQ(req.execute(nullptr, 0, 0), 0) << errorNumbers();
  std::vector<drdapeer::ParsedDss> chain = sent();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].type, 1);
  EXPECT_EQ(chain[0].flags, 0x50);
  // Type 4 marks an encrypted object, where the plain SQLDTA went as type 3. The command before it
  // keeps type 1.
  EXPECT_EQ(chain[1].type, 4);
  EXPECT_EQ(chain[1].flags, 0);
  EXPECT_EQ(chain[0].correlation, chain[1].correlation);
  // The command itself stays readable.
  EXPECT_EQ(command(chain[0]).codePoint, 0x200C);
  // The SQLDTA's code point must not be readable in the ciphertext.
  EXPECT_EQ(chain[1].payload.find(u16(0x2412)), std::string::npos);
  ASSERT_EQ(chain[1].payload.size() % 8, 0u);
  Bytes decrypted;
  ASSERT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), chain[1].payload, false, &decrypted));
  ASSERT_GE(decrypted.size(), expected.size());
  EXPECT_EQ(drdapeer::toHex(decrypted.substr(0, expected.size())), drdapeer::toHex(expected));
  // Decrypting leaves the pad on, so the comparison above takes just the leading bytes. Filling up
  // to whole 8-byte blocks adds at most 8.
  EXPECT_LE(decrypted.size() - expected.size(), 8u);

  // The reply: the description in the clear, the query data encrypted.
  std::vector<SqldaItem> items(1);
  items[0].name = "ID";
  drdapeer::Dss sqldard, opened, descriptor, data;
  sqldard.payload = object(0x2411, drdatest::sqldard(7, items));
  opened.payload = object(0x2205, object(0x1149, u16(0u))) + object(0x215B, Bytes(8, '\x05'));
  // Two rows, 41 and 42, then the end of data. A leading FF says that no SQLCA comes with the row;
  // a leading 0 says that one follows, here SQLCODE 100 with SQLSTATE 02000.
  const Bytes rows = Bytes("\xff\x00", 2) + u32(41) + Bytes("\xff\x00", 2) + u32(42) + Bytes(1, '\0') + u32(100) +
                     "02000SQLRI01F\xff\xff" + "\xff";
  // One object in each encrypted DSS.
  const Bytes dsc = object(0x241A, drdapeer::hex("06 76 d0 02 00 04 0971e0540001d00001 0671f0e00000"));
  // Both objects are encrypted separately from the same initial vector, since the cipher chain
  // starts anew with each DSS.
  ASSERT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), dsc, true, &descriptor.payload));
  ASSERT_TRUE(drdapeer::desCbc(comm.cipher.desKey, comm.cipher.dssInitVector(), object(0x241B, rows), true, &data.payload));
  // The reader decides by the DSS type whether to decrypt, so the type has to match the payloads
  // made above.
  descriptor.type = data.type = drda::kTypeEncrypted;
  reply(drdapeer::chain({sqldard, opened, descriptor, data}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  DrdaResultSetRequest* rs = req.resultSets;
  ASSERT_NE(rs, nullptr);
  std::vector<int32_t> ids;
  int ready = 0;
  // The end of the rows is a return of 0 with ready at 0. An error leaves the loop just as
  // quietly, which is why the error list is checked afterwards.
  while (rs->getNextRow(&ready) == 0 && ready && rs->getColumnDataForRow(0) == 0) {
    int32_t v = 0;
    memcpy(&v, static_cast<DrdaDescriptor*>(rs->columns.at(0))->data.data, 4);
    ids.push_back(v);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{41, 42}));
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(QueryTest, AtomicChainOfThreeQueries) {
  comm.atomicChain = 1;
  DrdaQueryStatementRequest a(&comm), b(&comm), c(&comm);
  // Carries the open flag from one request to the next. The first execute finds it at 0 and writes
  // the begin command, the following ones see it set and do not, and the last clears it.
  uint32_t shared = 0;
  a.atomicChainOpen = 0;
  ASSERT_EQ(a.execute(nullptr, 1, 1), 0);
  // The flag is the statement's in the driver; here the requests hand it on.
  shared = a.atomicChainOpen;
  b.atomicChainOpen = shared;
  ASSERT_EQ(b.execute(nullptr, 1, 1), 0);
  c.atomicChainOpen = b.atomicChainOpen;
  // The 0 says that no further query follows, so this execute also writes the end command and
  // closes the frame.
  ASSERT_EQ(c.execute(nullptr, 0, 1), 0);
  EXPECT_EQ(c.atomicChainOpen, 0u);
  std::vector<drdapeer::ParsedDss> chain = sent();
  // One begin, three opens and one end.
  ASSERT_EQ(chain.size(), 5u);
  // Type 5 is a request to which no reply is expected, unlike the opens of type 1.
  EXPECT_EQ(chain[0].type, 5);
  EXPECT_EQ(drdapeer::toHex(chain[0].payload), "00 04 18 03");
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(command(chain[i]).codePoint, 0x200C);
    // The third query is chained too, because the end command still comes after it.
    EXPECT_EQ(chain[i].flags & 0x40, 0x40) << i;
  }
  EXPECT_EQ(drdapeer::toHex(chain[4].payload), "00 04 18 04");
  EXPECT_EQ(chain[4].flags, 0);
  // Without the capability nothing frames the queries.
  comm.atomicChain = 0;
  // The last argument still asks for an atomic chain, but the connection's capability decides: a
  // single open goes out.
  ASSERT_EQ(a.execute(nullptr, 0, 1), 0);
  EXPECT_EQ(sent().size(), 1u);
}

// ---- reply walk ----------------------------------------------------------------

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// The second column's value of every row still to come.
std::vector<std::string> secondColumnValues(DrdaResultSetRequest* rs) {
  // Stops at the end of the rows and at an error alike, so callers must check the error list to
  // tell a short result from a complete one. Values are copied by dataLength, not up to a NUL.
  std::vector<std::string> values;
  int ready = 0;
  while (rs->getNextRow(&ready) == 0 && ready && rs->getColumnDataForRow(0) == 0) {
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(rs->columns.at(1));
    values.emplace_back(reinterpret_cast<char*>(d->data.data), d->dataLength);
  }
  return values;
}

// The description of ID INTEGER and NAME VARCHAR(40) in UTF-8.
std::vector<SqldaItem> idAndName() {
  // The first item keeps the defaults, which serve as the INTEGER column. The second one's length
  // of 40 goes with the 00 28 in the query descriptors below; a test that changes one changes
  // both.
  std::vector<SqldaItem> items(2);
  items[0].name = "ID";
  items[1].type = 449;
  items[1].length = 40;
  items[1].ccsid = 1208;
  items[1].name = "NAME";
  return items;
}

TEST_F(QueryTest, ReplyWalkCreatesAndFeedsTheResultSet) {
  DrdaQueryStatementRequest req(&comm);
  std::vector<SqldaItem> items = idAndName();
  const Bytes dsc = drdapeer::hex("09 76 d0 02 00 04 33 00 28 0971e0540001d00001 0671f0e00000");
  // Row one is the number 1, a 0 for not null, the length 5 and alpha; row two carries 2 and beta
  // in the same way. The closing entry has SQLCODE 100 and no columns.
  const Bytes rows = Bytes("\xff\x00", 2) + u32(1) + u8(0) + u16(5) + "alpha" + Bytes("\xff\x00", 2) + u32(2) + u8(0) +
                     u16(4) + "beta" + u8(0) + u32(100) + "02000SQLRI01F\xff\xff" + "\xff";
  // The description comes first and creates the result set; the open reply then fills it in:
  // 0x211F sets cursorHold, 0x2150 the updatability and 0x215B the eight bytes of query instance
  // id checked below.
  reply(chainOf({object(0x2411, drdatest::sqldard(7, items)),
                 object(0x2205, object(0x1149, u16(0u))) + object(0x2102, u16(0x2417)) + object(0x211F, "\xf1") +
                     object(0x215B, Bytes(8, '\x05')) + object(0x2150, "\x01"),
                 object(0x241A, dsc) + object(0x241B, rows),
                 object(0x220B, object(0x1149, u16(4))) + object(0x2408, u8(0) + u32(100) + "02000SQLRI01F\xff\xff"),
                 object(0xC000, object(0xC001, u16(2)))}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  DrdaResultSetRequest* rs = req.resultSets;
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(req.currentResultSet, rs);
  EXPECT_EQ(rs->queryOpen, 1u);
  EXPECT_EQ(rs->cursorHold, 1u);
  EXPECT_EQ(rs->updatability, 1);
  EXPECT_EQ(rs->packageName.queryInstanceIdLength, 8);
  ASSERT_EQ(rs->columns.getCount(), 2u);
  EXPECT_STREQ(static_cast<DrdaDescriptor*>(rs->columns.at(1))->name, "NAME");
  // The walk stopped at the rows; they are read before the rest.
  EXPECT_EQ(secondColumnValues(rs), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(errorNumbers(), "");
  // The rest of the reply, the 0xC000 object after it included, ends the query.
  int ready = 1;
  EXPECT_EQ(rs->getNextRow(&ready), 0) << errorNumbers();
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rs->queryOpen, 0u);
  // The whole result came with the open reply, so neither a fetch nor a close had to be sent.
  EXPECT_EQ(sock.writes, 0);
}

// A server that prepares the statement again describes the result anew in
// the reply of a later open, ahead of the query descriptor: the result set
// takes the new description and the rows that came with it.
TEST_F(QueryTest, OpenAfterTheServerPreparedAgainDeliversItsRows) {
  DrdaQueryStatementRequest req(&comm);
  std::vector<SqldaItem> items = idAndName();
  const Bytes opened = object(0x2205, object(0x1149, u16(0u))) + object(0x215B, Bytes(8, '\x05'));
  // The end-of-data entry closes the rows of both executions, so each result is complete in its
  // own reply.
  const Bytes end = u8(0) + u32(100) + "02000SQLRI01F\xff\xff" + "\xff";
  const Bytes ended = object(0x220B, object(0x1149, u16(4))) + object(0x2408, u8(0) + u32(100) + "02000SQLRI01F\xff\xff");
  reply(chainOf({object(0x2411, drdatest::sqldard(7, items)), opened,
                 object(0x241A, drdapeer::hex("09 76 d0 02 00 04 33 00 28 0971e0540001d00001 0671f0e00000")) +
                     object(0x241B, Bytes("\xff\x00", 2) + u32(1) + u8(0) + u16(5) + "alpha" + end),
                 ended}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  DrdaResultSetRequest* rs = req.resultSets;
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(secondColumnValues(rs), (std::vector<std::string>{"alpha"}));
  // Kept to see that the second description counts as a change of columns, even though the result
  // set object stays the same.
  const uint32_t generation = rs->columnsGeneration;

  // The next execution: the description now comes after OPNQRYRM.
  req.setToPrepared();
  // Name and length both change, and the descriptor below says 00 3c, 60 bytes, to match. Stale
  // columns would show as NAME and 40.
  items[1].length = 60;
  items[1].name = "LABEL";
  reply(chainOf({opened, object(0x2411, drdatest::sqldard(7, items)),
                 object(0x241A, drdapeer::hex("09 76 d0 02 00 04 33 00 3c 0971e0540001d00001 0671f0e00000")) +
                     object(0x241B, Bytes("\xff\x00", 2) + u32(2) + u8(0) + u16(5) + "gamma" + end),
                 ended}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(req.resultSets, rs);
  // The later description must refill the existing set, not append a second one.
  EXPECT_EQ(rs->next, nullptr);
  EXPECT_EQ(req.currentResultSet, rs);
  EXPECT_NE(rs->columnsGeneration, generation);
  ASSERT_EQ(rs->columns.getCount(), 2u);
  const DrdaDescriptor* d = static_cast<DrdaDescriptor*>(rs->columns.at(1));
  EXPECT_STREQ(d->name, "LABEL");
  EXPECT_EQ(d->length, 60);
  EXPECT_EQ(secondColumnValues(rs), (std::vector<std::string>{"gamma"}));
  EXPECT_EQ(errorNumbers(), "");
}

// Tells the reply walk which batch element the results belong to. The test sets the element by
// hand and leaves it the same for the whole reply.
class BatchOwner : public DrdaStatementOwner {
 public:
  DrdaBatchElement* currentBatchElement() override { return current; }
  DrdaBatchElement* current = nullptr;
};

// Under a batch the walk passes the element's prepare, describe and
// execution stages: the description of the query, then its input, then
// the query described again at its open, all kept by the element's request.
TEST_F(QueryTest, BatchElementKeepsItsStagesResults) {
  BatchOwner owner;
  // req walks the reply while element is the batch element's own request; the checks below tell
  // which of the two received the results.
  DrdaQueryStatementRequest req(&comm), element(&comm);
  req.owner = &owner;
  // A number set by hand, so that the result set's package name can be traced back to the
  // element's request.
  element.packageName.section = 6;
  DrdaBatchElement e;
  e.request = &element;
  owner.current = &e;
  // Three different descriptions: one column at the prepare, one parameter, then two columns at
  // the open. Finding two columns at the end proves that the last one replaced the first.
  std::vector<SqldaItem> columns(2), params(1), first(1);
  columns[0].name = first[0].name = "ID";
  columns[1].type = 449;
  columns[1].length = 40;
  columns[1].ccsid = 1208;
  columns[1].name = "NAME";
  params[0].name = "P";
  const Bytes dsc = drdapeer::hex("09 76 d0 02 00 04 33 00 28 0971e0540001d00001 0671f0e00000");
  const Bytes rows = Bytes("\xff\x00", 2) + u32(1) + u8(0) + u16(5) + "alpha" + Bytes("\xff\x00", 2) + u32(2) + u8(0) +
                     u16(4) + "beta" + u8(0) + u32(100) + "02000SQLRI01F\xff\xff" + "\xff";
  // All three descriptions have the code point 0x2411, so their order alone tells the stages
  // apart: prepare, then input, then execution. Swapping two of them would put parameters where
  // columns belong.
  reply(chainOf({object(0x2411, drdatest::sqldard(7, first)), object(0x2411, drdatest::sqldard(7, params)),
                 object(0x2411, drdatest::sqldard(7, columns)),
                 object(0x2205, object(0x1149, u16(0u))) + object(0x215B, Bytes(8, '\x05')),
                 object(0x241A, dsc) + object(0x241B, rows)}));
  ASSERT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(e.prepareSeen, 1u);
  EXPECT_EQ(e.describeSeen, 1u);
  EXPECT_EQ(e.executionSeen, 1u);
  // The request that read the reply must keep nothing for itself, neither a result set nor
  // parameters.
  EXPECT_EQ(req.resultSets, nullptr);
  EXPECT_EQ(req.paramDescriptors.getCount(), 0u);
  EXPECT_EQ(element.paramDescriptors.getCount(), 1u);
  DrdaResultSetRequest* rs = element.resultSets;
  ASSERT_NE(rs, nullptr);
  // Two descriptions of the query still make one result set.
  EXPECT_EQ(rs->next, nullptr);
  EXPECT_EQ(element.currentResultSet, rs);
  EXPECT_EQ(rs->packageName.section, 6);
  EXPECT_EQ(rs->packageName.queryInstanceIdLength, 8);
  EXPECT_EQ(rs->queryOpen, 1u);
  ASSERT_EQ(rs->columns.getCount(), 2u);
  EXPECT_EQ(secondColumnValues(rs), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(QueryTest, OpenReplyWithoutAResultSetFails) {
  DrdaQueryStatementRequest req(&comm);
  // No description came before the open reply and the request has no result set from earlier, so
  // the walk has nothing to open and fails.
  reply(chainOf({object(0x2205, object(0x1149, u16(0u)))}));
  EXPECT_EQ(req.processReply(), 1);
}

// ---- select lists with character LOBs ------------------------------------------

struct RewriteCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Chooses the wrapping: VARCHAR(...) for iSeries, CAST(... AS LONG VARCHAR) for the Linux class.
  int16_t serverClass;
  const char* sql;
  // 408 and 409 are the CLOB types, the odd one nullable; both get wrapped. 497 is a nullable
  // INTEGER and stays as it is.
  std::vector<std::pair<const char*, uint16_t>> columns;  // name, DB2 type
  // Compared byte for byte, so the blanks that the rewriting leaves behind are part of it, as in
  // VARCHAR(C  ).
  const char* expected;
};

class RewriteTest : public QueryTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTest, Text) {
  const RewriteCase& c = GetParam();
  comm.serverClass = c.serverClass;
  DrdaQueryStatementRequest req(&comm);
  DrdaResultSetRequest* rs = new DrdaResultSetRequest(&req, 2);
  // The statement text says nothing about types: the rewriting takes them from the columns of the
  // current result set, which a describe would otherwise have filled.
  req.resultSets = req.currentResultSet = rs;
  for (const auto& col : c.columns) {
    DrdaDescriptor* d = new DrdaDescriptor(&req);
    snprintf(d->name, sizeof d->name, "%s", col.first);
    d->db2Type = col.second;
    rs->columns.add(d);
  }
  ZuString sql;
  ASSERT_EQ(sql.initialize(reinterpret_cast<const unsigned char*>(c.sql)), 0);
  // Success does not mean that the text changed: a select list with its own CAST, or a statement
  // that ends after SELECT, returns 0 and stays as it was.
  ASSERT_EQ(req.fixupSqlForClobs(&sql), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sql.data), sql.length), c.expected);
}

// An alias stays outside the wrapping, so T.B X becomes CAST(T.B  AS LONG VARCHAR) X, and an
// expression such as F(C) is wrapped whole. A star is first spelled out from the column names,
// since there is no item to wrap otherwise; names such as FROM, lower or 1A then need quotes to
// keep their meaning.
INSTANTIATE_TEST_SUITE_P(
    Clobs, RewriteTest,
    ::testing::Values(RewriteCase{"ISeriesLastColumn",
                                  DRDA_CLASS_ISERIES,
                                  "SELECT A, B, C FROM T",
                                  {{"A", 497}, {"B", 497}, {"C", 409}},
                                  "SELECT A, B, VARCHAR(C  ) FROM T"},
                      RewriteCase{"QualifiedWithAlias",
                                  DRDA_CLASS_LINUX,
                                  "SELECT A, T.B X, C FROM T",
                                  {{"A", 497}, {"B", 409}, {"C", 497}},
                                  "SELECT A, CAST(T.B  AS LONG VARCHAR) X, C FROM T"},
                      RewriteCase{"Star",
                                  DRDA_CLASS_LINUX,
                                  "SELECT * FROM T",
                                  {{"A", 497}, {"B", 409}},
                                  "SELECT  A ,CAST(B AS LONG VARCHAR)  FROM T"},
                      RewriteCase{"StarOnISeries",
                                  DRDA_CLASS_ISERIES,
                                  "SELECT * FROM T",
                                  {{"A", 497}, {"B", 408}},
                                  "SELECT  A ,VARCHAR(B)  FROM T"},
                      RewriteCase{"FunctionOfAClob",
                                  DRDA_CLASS_LINUX,
                                  "SELECT F(C) FROM T",
                                  {{"C", 409}},
                                  "SELECT CAST(F(C)  AS LONG VARCHAR) FROM T"},
                      RewriteCase{"CastLeftAlone",
                                  DRDA_CLASS_LINUX,
                                  "SELECT CAST(C AS VARCHAR(10)), D FROM T",
                                  {{"C", 409}, {"D", 497}},
                                  "SELECT CAST(C AS VARCHAR(10)), D FROM T"},
                      RewriteCase{"CastLeftAloneAtTheEnd",
                                  DRDA_CLASS_LINUX,
                                  "SELECT D, CAST(C AS VARCHAR(10)) FROM T",
                                  {{"D", 497}, {"C", 409}},
                                  "SELECT D, CAST(C AS VARCHAR(10)) FROM T"},
                      RewriteCase{"EndsAfterTheVerb", DRDA_CLASS_LINUX, "SELECT", {{"A", 409}}, "SELECT"},
                      // Names that are not ordinary identifiers go in delimited, quotes doubled.
                      RewriteCase{
                          "StarWithDelimitedNames",
                          DRDA_CLASS_LINUX,
                          "SELECT * FROM T",
                          {{"MY COL", 497}, {"A\"B", 409}, {"FROM", 497}, {"X_1#@$", 497}, {"lower", 497}},
                          "SELECT  \"MY COL\" ,CAST(\"A\"\"B\" AS LONG VARCHAR) ,\"FROM\" ,X_1#@$ ,\"lower\"  FROM T"},
                      RewriteCase{"StarWithLeadingDigit",
                                  DRDA_CLASS_LINUX,
                                  "SELECT * FROM T",
                                  {{"1A", 497}, {"", 497}},
                                  "SELECT  \"1A\" ,\"\"  FROM T"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

}  // namespace
