// Procedure-call escapes against the TDS peer: calls that go out as RPC
// requests (decoded by the peer's own reader), calls that become EXEC text,
// output values and return status back in the application's buffers, and
// executions of one parameter set as sp_executesql and sp_execute.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>

#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsparam.h"
#include "tdsprepare.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

class CallTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    openConverters(conn);
  }
  // The peer, and a connection to it of a 7.0 server with the decimal
  // types and the newer generations.
  void startPeer(std::vector<tdspeer::Procedure> procedures = {}, bool tableMode = false) {
    tdspeer::Options options;
    options.procedures = std::move(procedures);
    options.tableMode = tableMode;
    start({}, options);
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
  }
  short exec(const std::string& text, const std::vector<ParamValue>& params = {}) {
    std::u16string w(text.begin(), text.end());
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), static_cast<SQLINTEGER>(w.size()),
                                params.data(),
                                static_cast<unsigned>(params.size()), 1);
  }
  short prepare(const std::string& text, const std::vector<ParamValue>& params) {
    std::u16string w(text.begin(), text.end());
    return PrepareWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(),
                             static_cast<unsigned>(params.size()));
  }
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  static ParamValue input(int16_t cType, int16_t sqlType, SQLULEN size, const void* data, SQLLEN* indicator) {
    return ParamValue{cType, sqlType, size, 0, data, 0, indicator, 0};
  }
  static ParamValue output(int32_t* value, SQLLEN* indicator, int16_t ioType = SQL_PARAM_OUTPUT) {
    ParamValue v{SQL_C_SLONG, SQL_INTEGER, 10, 0, value, 0, indicator, 0};
    v.ioType = ioType;
    v.outData = value;
    v.bufferLength = 4;
    v.outIndicator = indicator;
    return v;
  }
};

TEST_F(CallTest, CallAloneIsAnRpcWithItsLiteralArguments) {
  startPeer();
  int32_t seven = 7;
  SQLLEN four = 4;
  ASSERT_EQ(exec("{call p(?, 'x''y', 0x0A0B, NULL, 12, 1.5)}", {input(SQL_C_SLONG, SQL_INTEGER, 10, &seven, &four)}),
            SQL_SUCCESS)
      << messages(stmt);
  EXPECT_TRUE(batches().empty());
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "p");
  const std::vector<tdspeer::RpcParam>& a = calls[0].params;
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].type, 0x38);
  EXPECT_EQ(a[0].value, tdspeer::le32(7));
  EXPECT_EQ(a[0].status, 0);
  EXPECT_EQ(a[1].type, 0xA7);
  EXPECT_EQ(a[1].value, "x'y");
  EXPECT_EQ(a[2].type, 0xA5);
  EXPECT_EQ(a[2].value, tdspeer::hex("0A 0B"));
  EXPECT_TRUE(a[3].null);
  EXPECT_EQ(a[4].type, 0x38);
  EXPECT_EQ(a[4].value, tdspeer::le32(12));
  EXPECT_EQ(a[5].type, 0x6C);
  EXPECT_EQ(a[5].precision, 2);
  EXPECT_EQ(a[5].scale, 1);
  EXPECT_EQ(a[5].value.substr(0, 2), tdspeer::hex("01 0F"));
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(CallTest, CallsThatStayTextBecomeExec) {
  startPeer();
  struct Case {
    std::string text;
    std::string batch;
  } cases[] = {
      {"select 1 {call p}", "select 1  EXEC p  "},
      {"{call p(1, DEFAULT, 'a')} select 2", " EXEC p 1,DEFAULT,'a'   select 2"},
      {"{call dbo.p;2}  x", " EXEC dbo.p;2    x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(exec(c.text), SQL_SUCCESS) << messages(stmt);
    ASSERT_FALSE(batches().empty());
    EXPECT_EQ(batches().back(), c.batch);
  }
  EXPECT_TRUE(peer->rpcCalls().empty());
}

// Markers whose implementation record carries a name pass the value by that
// name (the text goes as sp_executesql, each marker as @Pn); a name that is
// not a plain "@name" never reaches the text.
TEST_F(CallTest, NamedMarkersOfExecTextAreWrittenByName) {
  tdspeer::Procedure executeSql;
  executeSql.name = "sp_executesql";
  startPeer({executeSql});
  int32_t one = 1;
  SQLLEN four = 4;
  ParamValue in = input(SQL_C_SLONG, SQL_INTEGER, 10, &one, &four);
  struct Case {
    const char16_t* name;  // of the second marker
    const char* sent;      // empty: refused with 20136
  } cases[] = {
      {u"@b", "select 1  EXEC p @P1,@b=@P2  "},
      {u"@Count_2#", "select 1  EXEC p @P1,@Count_2#=@P2  "},
      {u"", "select 1  EXEC p @P1,@P2  "},
      {u"@b=1;drop table t--", ""},
      {u"b", ""},
      {u"@", ""},
      {u"@b c", ""},
      {u"@b'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent));
    size_t before = peer->rpcCalls().size();
    ASSERT_EQ(SQLSetDescFieldWide(&st->ipd, 2, SQL_DESC_NAME, const_cast<char16_t*>(c.name), SQL_NTS), SQL_SUCCESS);
    short rc = exec("select 1 {call p(?, ?)}", {in, in});
    std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
    if (*c.sent) {
      EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
      ASSERT_EQ(calls.size(), before + 1);
      ASSERT_FALSE(calls.back().params.empty());
      EXPECT_EQ(calls.back().params[0].value, c.sent);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(messages(stmt), "20136");
      EXPECT_EQ(calls.size(), before);
    }
  }
  EXPECT_TRUE(batches().empty());
}

// Sent as language text (a parameter array), the values stand behind the
// names.
TEST_F(CallTest, NamedMarkersOfLanguageText) {
  startPeer();
  int32_t values[] = {1, 2, 3, 4};
  SQLLEN four = 4;
  ASSERT_EQ(SQLSetDescFieldWide(&st->ipd, 1, SQL_DESC_NAME, const_cast<char16_t*>(u"@a"), SQL_NTS), SQL_SUCCESS);
  std::vector<ParamValue> sets;
  for (int32_t& v : values) sets.push_back(input(SQL_C_SLONG, SQL_INTEGER, 10, &v, &four));
  std::u16string text = u"select 1 {call p(?, ?)}";
  EXPECT_EQ(ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS, sets.data(), 2, 2),
            SQL_SUCCESS)
      << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"select 1  EXEC p @a=1,2   select 1  EXEC p @a=3,4  "});
}

TEST_F(CallTest, MalformedCallsAreRefusedBeforeAnythingIsSent) {
  startPeer();
  int32_t one = 1;
  SQLLEN four = 4;
  ParamValue in = input(SQL_C_SLONG, SQL_INTEGER, 10, &one, &four);
  struct Case {
    std::string text;
    std::vector<ParamValue> params;
    std::string posted;
  } cases[] = {
      {"{?=call p(?)}", {in, in}, "20173"},
      {"{call p(?)}", {}, "20114"},
      {"{call p(1}", {}, "20136"},
      {"{call p(1) x}", {}, "20136"},
      {"{call (1)}", {}, "20136"},
      {"{call " + std::string(530, 'a') + "}", {}, "20136"},
      {"{call \"\"}", {}, "20136"},
      {std::string("{call \"p\0q\"}", 12), {}, "20136"},
      {"{call p(1)} {fn ucase(a)}", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    short rc = exec(c.text, c.params);
    if (c.posted.empty()) {
      // Text behind the call: EXEC text and the function kept.
      EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
      continue;
    }
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(messages(stmt), c.posted);
  }
  EXPECT_TRUE(peer->rpcCalls().empty());
}

TEST_F(CallTest, ValueAtExecutionTimeMakesTheCallExecText) {
  startPeer();
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
  EXPECT_EQ(exec("{call p(?)}", {input(SQL_C_CHAR, SQL_VARCHAR, 10, "x", &atExec)}), SQL_NEED_DATA);
  EXPECT_TRUE(peer->rpcCalls().empty());
  EXPECT_TRUE(batches().empty());
}

TEST_F(CallTest, RunOfCallsIsOneRpcBatch) {
  startPeer();
  ASSERT_EQ(exec("{call p(1)};{call q(2)}"), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::Request> rpcs = peer->requests(Kind::Rpc);
  ASSERT_EQ(rpcs.size(), 1u);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].procedure, "p");
  EXPECT_EQ(calls[1].procedure, "q");
  ASSERT_EQ(calls[1].params.size(), 1u);
  EXPECT_EQ(calls[1].params[0].value, tdspeer::le32(2));
  // The separator sits between the two requests.
  const std::string& payload = rpcs[0].payload;
  size_t first = 2 + 2 + 2 + 7;  // p's name and flags, one INT4
  ASSERT_GT(payload.size(), first);
  EXPECT_EQ(static_cast<unsigned char>(payload[first]), 0x80);
  // Both results are there to read.
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA);
}

// A parameter array: one RPC a set in one request, each with its own
// values, where the server takes calls of arrays by RPC; EXEC text where it
// does not, or where a value comes back or is given at execution time.
TEST_F(CallTest, ParameterArrayOfACall) {
  startPeer();
  int32_t values[] = {1, 2, 3, 4, 5, 6};
  char text[] = "ab";
  SQLLEN four = 4, two = 2, atExec = SQL_LEN_DATA_AT_EXEC(0), outLength = 0;
  int32_t out = 0;
  auto sets = [&](bool output, bool laterAtExec) {
    std::vector<ParamValue> v;
    for (int set = 0; set < 3; ++set) {
      v.push_back(input(SQL_C_SLONG, SQL_INTEGER, 10, &values[2 * set], &four));
      if (output) v.push_back(this->output(&out, &outLength, SQL_PARAM_INPUT_OUTPUT));
      else v.push_back(input(SQL_C_CHAR, SQL_VARCHAR, 10, text, set == 2 && laterAtExec ? &atExec : &two));
    }
    return v;
  };
  auto run = [&](const std::vector<ParamValue>& v) {
    std::u16string w = u"{call p(?, ?)}";
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, v.data(), 2, 3);
  };
  // Without the server's leave: EXEC text, one statement a set.
  ASSERT_EQ(run(sets(false, false)), SQL_SUCCESS) << messages(stmt);
  EXPECT_TRUE(peer->rpcCalls().empty());
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches().back(), " EXEC p 1,'ab'    EXEC p 3,'ab'    EXEC p 5,'ab'  ");
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }

  conn->serverFlags |= 0x10;
  ASSERT_EQ(run(sets(false, false)), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::Request> rpcs = peer->requests(Kind::Rpc);
  ASSERT_EQ(rpcs.size(), 1u);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t set = 0; set < 3; ++set) {
    SCOPED_TRACE(set);
    EXPECT_EQ(calls[set].procedure, "p");
    ASSERT_EQ(calls[set].params.size(), 2u);
    EXPECT_EQ(calls[set].params[0].value, tdspeer::le32(values[2 * set]));
    EXPECT_EQ(calls[set].params[1].value, "ab");
  }
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }

  // Values that come back go by RPC too, a set each; a later set's value
  // at execution time makes the array text.
  ASSERT_TRUE(SQL_SUCCEEDED(run(sets(true, false)))) << messages(stmt);
  EXPECT_EQ(peer->rpcCalls().size(), 6u);
  EXPECT_EQ(batches().size(), 1u);
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }
  EXPECT_EQ(run(sets(false, true)), SQL_NEED_DATA) << messages(stmt);
  EXPECT_EQ(peer->rpcCalls().size(), 6u);
}

TEST_F(CallTest, DateEscapeInsideAnRpcIsADateTimeParameter) {
  startPeer();
  ASSERT_EQ(exec("{call p({d '1999-01-02'})}"), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].params.size(), 1u);
  EXPECT_EQ(calls[0].params[0].type, 0x3D);
  int32_t days = 0;
  uint32_t ticks = 0;
  ASSERT_TRUE(tdspeer::dateTimeValue("1999-01-02 00:00:00", &days, &ticks));
  EXPECT_EQ(calls[0].params[0].value, tdspeer::le32(static_cast<uint32_t>(days)) + tdspeer::le32(ticks));
  // As text the escape stays for the server.
  ASSERT_EQ(exec("select 1 {call p({d '1999-01-02'})}"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches().back(), "select 1  EXEC p {d '1999-01-02'}  ");
}

TEST_F(CallTest, OutputValuesAndReturnStatusReachTheirBuffers) {
  tdspeer::Procedure p;
  p.name = "p";
  p.returnStatus = 7;
  p.outputs = {tdspeer::le32(42), std::nullopt};
  startPeer({p});
  int32_t status = -1, in = 5, out = -1, inout = 3;
  SQLLEN statusLength = 0, inLength = 4, outLength = 0, inoutLength = 4;
  std::vector<ParamValue> params{output(&status, &statusLength), input(SQL_C_SLONG, SQL_INTEGER, 10, &in, &inLength),
                                 output(&out, &outLength), output(&inout, &inoutLength, SQL_PARAM_INPUT_OUTPUT)};
  ASSERT_EQ(exec("{?=call p(?, ?, ?)}", params), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The return value's marker is no parameter of the request.
  ASSERT_EQ(calls[0].params.size(), 3u);
  EXPECT_EQ(calls[0].params[0].status, 0);
  EXPECT_EQ(calls[0].params[1].status, 1);
  EXPECT_TRUE(calls[0].params[1].null);
  EXPECT_EQ(calls[0].params[1].type, 0x26);
  EXPECT_EQ(calls[0].params[2].status, 1);
  EXPECT_EQ(calls[0].params[2].value, tdspeer::le32(3));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(statusLength, 4);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(outLength, 4);
  EXPECT_EQ(inoutLength, SQL_NULL_DATA);
  EXPECT_EQ(in, 5);
}

// The same through SQLBindParameter: the bindings carry the directions and
// the buffers the values come back to.
TEST_F(CallTest, BoundOutputParametersGetTheirValues) {
  tdspeer::Procedure p;
  p.name = "p";
  p.returnStatus = 7;
  p.outputs = {tdspeer::le32(42)};
  startPeer({p});
  int32_t status = -1, in = 5, out = -1;
  SQLLEN statusLength = 0, inLength = 4, outLength = 0;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 4,
                                   &statusLength),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 4, &inLength),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &out, 4, &outLength),
            SQL_SUCCESS);
  std::u16string text = u"{?=call p(?, ?)}";
  ASSERT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_EQ(calls[0].params[0].value, tdspeer::le32(5));
  EXPECT_EQ(calls[0].params[1].status, 1);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(statusLength, 4);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(outLength, 4);
}

TEST_F(CallTest, OneSetWithMarkersGoesAsExecuteSql) {
  startPeer({}, true);
  int32_t a = 12;
  SQLLEN four = 4, nts = SQL_NTS;
  std::vector<ParamValue> params{input(SQL_C_SLONG, SQL_INTEGER, 10, &a, &four),
                                 input(SQL_C_CHAR, SQL_VARCHAR, 20, "x\xC3\xA9", &nts)};
  ASSERT_EQ(exec("select * from t where a=? and b=?", params), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "sp_executesql");
  const std::vector<tdspeer::RpcParam>& sent = calls[0].params;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].value, "select * from t where a=@P1 and b=@P2");
  EXPECT_EQ(sent[1].value, "@P1 int,@P2 varchar(20)");
  EXPECT_EQ(sent[2].value, tdspeer::le32(12));
  // The text in the server's code page.
  EXPECT_EQ(sent[3].type, 0xA7);
  EXPECT_EQ(sent[3].value, "x\xE9");
  EXPECT_EQ(sent[3].maxLength, 20u);
  // The canned result is there to fetch.
  size_t rows = 0;
  while (tdsw::SQLFetch(stmt) == SQL_SUCCESS) ++rows;
  EXPECT_EQ(rows, tdspeer::Peer::tableRows().size());
  EXPECT_TRUE(batches().empty());
}

TEST_F(CallTest, ValueThatDoesNotFitIsRefusedBeforeSending) {
  startPeer();
  SQLLEN nts = SQL_NTS;
  EXPECT_EQ(exec("select * from t where b=?", {input(SQL_C_CHAR, SQL_VARCHAR, 3, "12345", &nts)}), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20122");
  EXPECT_TRUE(peer->rpcCalls().empty());
  EXPECT_EQ(exec("select * from t where b=?", {input(SQL_C_CHAR, SQL_VARCHAR, 3, "123  ", &nts)}), SQL_SUCCESS)
      << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params[2].value, "123");
}

TEST_F(CallTest, PreparedWithAHandleExecutesWithTypedValues) {
  startPeer({}, true);
  conn->serverFlags |= 0x0800;
  int32_t a = 9;
  SQLLEN four = 4;
  std::vector<ParamValue> params{input(SQL_C_SLONG, SQL_INTEGER, 10, &a, &four)};
  ASSERT_EQ(prepare("select * from t where a=?", params), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(ExecuteWithParams(stmt, params.data(), 1, 1), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].procedure, "sp_execute");
  ASSERT_EQ(calls[1].params.size(), 2u);
  EXPECT_EQ(calls[1].params[0].value, tdspeer::le32(1));
  EXPECT_EQ(calls[1].params[1].value, tdspeer::le32(9));
  EXPECT_TRUE(batches().empty());
}


// Every allocation of building a call's request may fail: the execution
// fails without sending and without leaking, and the next one succeeds.
TEST_F(CallTest, MemoryFailuresWhileBuildingACallSendNothing) {
  startPeer();
  int32_t seven = 7;
  SQLLEN four = 4, nts = SQL_NTS;
  std::vector<ParamValue> params{input(SQL_C_SLONG, SQL_INTEGER, 10, &seven, &four),
                                 input(SQL_C_CHAR, SQL_WVARCHAR, 10, "ab", &nts)};
  int failures = 0;
  for (int after = 0; after < 200; ++after) {
    HeapFailAfter(after);
    short rc = exec("{call p(?, ?, 'x''y', 0x0A0B, 1.5, {d '1999-01-02'})};{call q(2)}", params);
    HeapFailAfter(-1);
    if (rc == SQL_SUCCESS) break;
    ++failures;
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_TRUE(peer->rpcCalls().empty()) << after;
  }
  EXPECT_GT(failures, 3);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].params.size(), 6u);
  EXPECT_EQ(calls[0].params[1].type, 0xE7);
  EXPECT_EQ(calls[0].params[1].value, "ab");
}


// Output markers of an executed text are declared and passed as OUTPUT (a
// call's return value inside text is assigned to one), and the values come
// back into the buffers.
TEST_F(CallTest, OutputMarkersOfExecuteSqlGetTheirValues) {
  tdspeer::Procedure executeSql;
  executeSql.name = "sp_executesql";
  executeSql.outputs = {tdspeer::le32(5)};
  startPeer({executeSql});
  struct Case {
    std::string text;
    bool outputFirst;
    std::string sent;
    std::string definitions;
  } cases[] = {
      {"exec p ?, ?", false, "exec p @P1, @P2 OUTPUT", "@P1 int,@P2 int OUTPUT"},
      {"select 1 {?=call p(?)}", true, "select 1  EXEC @P1=p @P2  ", "@P1 int OUTPUT,@P2 int"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t in = 2, out = -1;
    SQLLEN four = 4, outLength = 0;
    std::vector<ParamValue> params{input(SQL_C_SLONG, SQL_INTEGER, 10, &in, &four), output(&out, &outLength)};
    if (c.outputFirst) std::swap(params[0], params[1]);
    ASSERT_EQ(exec(c.text, params), SQL_SUCCESS) << messages(stmt);
    std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
    ASSERT_EQ(calls.size(), ++seen);
    const std::vector<tdspeer::RpcParam>& sent = calls.back().params;
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].value, c.sent);
    EXPECT_EQ(sent[1].value, c.definitions);
    EXPECT_EQ(sent[c.outputFirst ? 2 : 3].status, 1);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(outLength, 4);
  }
}

// An execution that does not scan for escapes sends its own text, not the
// request of the call before it.
TEST_F(CallTest, NoScanExecutionAfterACallSendsItsText) {
  startPeer();
  ASSERT_EQ(exec("{call p(1)}"), SQL_SUCCESS) << messages(stmt);
  st->options[SQL_ATTR_NOSCAN + 2] = SQL_NOSCAN_ON;
  ASSERT_EQ(exec("select 2"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(peer->rpcCalls().size(), 1u);
  EXPECT_EQ(batches(), std::vector<std::string>{"select 2"});
}

// The return status of a later procedure does not land in the buffer of an
// earlier call's return value.
TEST_F(CallTest, ReturnStatusGoesOnlyToTheCallThatAskedForIt) {
  tdspeer::Procedure p;
  p.name = "p";
  p.returnStatus = 7;
  startPeer({p});
  int32_t status = 0;
  SQLLEN length = 0;
  std::vector<ParamValue> params{output(&status, &length)};
  ASSERT_EQ(exec("{?=call p}", params), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(status, 7);
  // sp_prepare and sp_execute end with their own status 0.
  status = -1;
  conn->serverFlags |= 0x0800;
  ASSERT_EQ(prepare("select 1", {}), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(ExecuteWithParams(stmt, params.data(), 1, 1), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(status, -1);
  // Nor does an execution of text that sends no call.
  ASSERT_EQ(exec("select 2"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(status, -1);
}


// A later call of a run that must be text makes every call of it text.
TEST_F(CallTest, RunWithAValueAtExecutionTimeIsText) {
  startPeer();
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
  EXPECT_EQ(exec("{call p(1)};{call q(?)}", {input(SQL_C_CHAR, SQL_VARCHAR, 10, "x", &atExec)}), SQL_NEED_DATA)
      << messages(stmt);
  EXPECT_TRUE(peer->rpcCalls().empty());
}


// Typed values of other SQL types as RPC parameters: BIGINT as
// NUMERICN(19,0), the nullable forms of NULLs, text for a wide type.
TEST_F(CallTest, ParametersOfOtherTypes) {
  startPeer();
  SQLBIGINT big = -5000000000LL;
  double real = 2.5;
  SQLLEN eight = 8, null = SQL_NULL_DATA, nts = SQL_NTS;
  std::vector<ParamValue> params{input(SQL_C_SBIGINT, SQL_BIGINT, 19, &big, &eight),
                                 input(SQL_C_DOUBLE, SQL_DOUBLE, 15, &real, &eight),
                                 input(SQL_C_SLONG, SQL_INTEGER, 10, nullptr, &null),
                                 input(SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, "1999-01-02 03:04:05", &nts),
                                 input(SQL_C_CHAR, SQL_WCHAR, 4, "\xC3\xA9", &nts)};
  ASSERT_EQ(exec("{call p(?, ?, ?, ?, ?)}", params), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<tdspeer::RpcParam>& a = calls[0].params;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].type, 0x6C);
  EXPECT_EQ(a[0].precision, 19);
  EXPECT_EQ(a[0].scale, 0);
  EXPECT_EQ(static_cast<unsigned char>(a[0].value[0]), 0);  // negative
  EXPECT_EQ(a[0].value.substr(1, 5), tdspeer::hex("00 F2 05 2A 01"));
  EXPECT_EQ(a[1].type, 0x3E);
  double sent = 0;
  ASSERT_EQ(a[1].value.size(), 8u);
  memcpy(&sent, a[1].value.data(), 8);
  EXPECT_EQ(sent, 2.5);
  EXPECT_EQ(a[2].type, 0x26);
  EXPECT_TRUE(a[2].null);
  EXPECT_EQ(a[2].maxLength, 4u);
  EXPECT_EQ(a[3].type, 0x3D);
  int32_t days = 0;
  uint32_t ticks = 0;
  ASSERT_TRUE(tdspeer::dateTimeValue("1999-01-02 03:04:05", &days, &ticks));
  EXPECT_EQ(a[3].value, tdspeer::le32(static_cast<uint32_t>(days)) + tdspeer::le32(ticks));
  // NCHAR(4) padded to its size with ANSI padding on.
  ASSERT_EQ(conn->attributes[kSlotAnsiNullsPaddingWarnings], 1u);
  EXPECT_EQ(a[4].type, 0xEF);
  EXPECT_EQ(a[4].maxLength, 8u);
  EXPECT_EQ(a[4].value, "\xC3\xA9   ");
}

// Wide values of an application whose wide characters are UTF-8.
TEST_F(CallTest, WideValuesOfAUtf8Application) {
  startPeer();
  if (!conn->utf8Converter) {
    UErrorCode status = U_ZERO_ERROR;
    conn->utf8Converter = ucnv_open("UTF-8", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  conn->appWcharForm = kWcharUtf8;
  SQLLEN nts = SQL_NTS;
  std::vector<ParamValue> params{input(SQL_C_WCHAR, SQL_WVARCHAR, 1, "\xC3\xA9", &nts),
                                 input(SQL_C_WCHAR, SQL_VARCHAR, 5, "\xC3\xA9t\xC3\xA9", &nts)};
  ASSERT_EQ(exec("{call p(?, ?)}", params), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_EQ(calls[0].params[0].type, 0xE7);
  EXPECT_EQ(calls[0].params[0].value, "\xC3\xA9");
  EXPECT_EQ(calls[0].params[1].type, 0xA7);
  EXPECT_EQ(calls[0].params[1].value, "\xE9t\xE9");
}

// Servers without the newer generations: no value may follow a default,
// defaults are left out, and a NULL argument makes the call text.
TEST_F(CallTest, OldServersLeaveDefaultsOutAndSendNullsAsText) {
  startPeer();
  // The flags of an older server's login (0x10000, the 7.0 flag, counts
  // among the newer generations), on the 7.0 wire the peer reads.
  conn->serverFlags = 0x4000 | 0x80;
  EXPECT_EQ(exec("{call p(1, DEFAULT, 2)}"), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20156");
  EXPECT_EQ(exec("{call p(1, NULL)}"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{" EXEC p 1,NULL  "});
  ASSERT_EQ(exec("{call p(1, DEFAULT)}"), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The default is sent with its status on any server with a generation.
  ASSERT_EQ(calls[0].params.size(), 2u);
  EXPECT_EQ(calls[0].params[1].status, 2);
  conn->serverFlags = 0x80;
  conn->rpcParamTypesBuilt = 0;
  ASSERT_EQ(exec("{call p(1, DEFAULT)}"), SQL_SUCCESS) << messages(stmt);
  calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params.size(), 1u);
}

// A prepared call is not prepared on the server: each execution sends its
// RPC with the values of that execution.
TEST_F(CallTest, PreparedCallRunsAsItsRpc) {
  startPeer();
  conn->serverFlags |= 0x0800;
  int32_t value = 1;
  SQLLEN four = 4;
  std::vector<ParamValue> params{input(SQL_C_SLONG, SQL_INTEGER, 10, &value, &four)};
  ASSERT_EQ(prepare("{call p(?)}", params), SQL_SUCCESS) << messages(stmt);
  EXPECT_TRUE(peer->rpcCalls().empty());
  for (int32_t run = 1; run <= 2; ++run) {
    value = 10 * run;
    ASSERT_EQ(ExecuteWithParams(stmt, params.data(), 1, 1), SQL_SUCCESS) << messages(stmt);
    std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(run));
    EXPECT_EQ(calls.back().procedure, "p");
    ASSERT_EQ(calls.back().params.size(), 1u);
    EXPECT_EQ(calls.back().params[0].value, tdspeer::le32(static_cast<uint32_t>(value)));
  }
  EXPECT_TRUE(batches().empty());
}

}  // namespace

namespace {

// A batch of calls: each call's return status and output values land in
// that call's parameters, also when a call asks for no status or the
// server returns fewer values than a call has output parameters.
TEST_F(CallTest, EachCallOfABatchGetsItsOwnStatusAndValues) {
  tdspeer::Procedure p, q;
  p.name = "p";
  p.returnStatus = 7;
  p.outputs = {tdspeer::le32(42)};
  q.name = "q";
  q.returnStatus = 9;
  q.outputs = {tdspeer::le32(43)};
  startPeer({p, q});
  struct Case {
    const char* text;
    // Per marker: 's' a return value, 'o' an output.
    const char* markers;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"{?=call p(?)};{?=call q(?)}", "soso", {7, 42, 9, 43}},
      // p's status is not q's.
      {"{call p(?)};{?=call q(?)}", "oso", {42, 9, 43}},
      // A call without markers between: the later status waits for its call.
      {"{?=call p};{call q(?)};{?=call p(?)}", "soso", {7, 43, 7, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int32_t> values(strlen(c.markers), -1);
    std::vector<SQLLEN> lengths(values.size(), 0);
    std::vector<ParamValue> params;
    for (size_t i = 0; i < values.size(); ++i) params.push_back(output(&values[i], &lengths[i]));
    ASSERT_EQ(exec(c.text, params), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(values, c.expected);
  }
}

// The end of one call of a batch comes as the server's in-batch bit or
// behind the call's status: either way the next call's values go to its
// own markers, not to the first call's unanswered ones.
TEST_F(CallTest, NextCallOfABatchStartsAtItsOwnMarkers) {
  const uint8_t kInBatch = 0x80;
  struct Case {
    const char* name;
    tdspeer::Bytes reply;
  };
  const Case cases[] = {
      {"in-batch bit", tdspeer::returnValueInt("", 42) + tdspeer::doneProc(tdspeer::kDoneMore | kInBatch) +
                           tdspeer::returnValueInt("", 43) + tdspeer::doneProc(0)},
      {"status", tdspeer::returnValueInt("", 42) + tdspeer::returnStatus(0) + tdspeer::doneProc(tdspeer::kDoneMore) +
                     tdspeer::returnValueInt("", 43) + tdspeer::returnStatus(0) + tdspeer::doneProc(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tdspeer::Options options;
    tdspeer::Step step = tdspeer::step(Kind::Rpc, "", c.reply);
    start({step}, options);
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
    int32_t values[3] = {-1, -1, -1};
    SQLLEN lengths[3] = {};
    std::vector<ParamValue> params{output(&values[0], &lengths[0]), output(&values[1], &lengths[1]),
                                   output(&values[2], &lengths[2])};
    ASSERT_EQ(exec("{call p(?, ?)};{call q(?)}", params), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(values[0], 42);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 43);
    closeSocket();
  }
}

// A parameter array of a call with output values and a return status goes
// as one RPC a set; each set's answer lands in that set's buffers.
TEST_F(CallTest, ParameterArrayWithOutputsGoesAsOneRpcASet) {
  tdspeer::Bytes reply;
  for (int set = 0; set < 3; ++set)
    reply += tdspeer::returnStatus(set + 1) + tdspeer::returnValueInt("", 11 + set) +
             tdspeer::doneProc(set < 2 ? tdspeer::kDoneMore : 0);
  start({tdspeer::step(Kind::Rpc, "", reply)});
  conn->serverFlags = 0x10000 | 0x18000 | 0x80 | 0x10;
  int32_t status[3] = {-1, -1, -1}, in[3] = {5, 6, 7}, out[3] = {-1, -1, -1};
  SQLLEN statusLength[3] = {}, inLength[3] = {4, 4, 4}, outLength[3] = {};
  std::vector<ParamValue> v;
  for (int set = 0; set < 3; ++set) {
    v.push_back(output(&status[set], &statusLength[set]));
    v.push_back(input(SQL_C_SLONG, SQL_INTEGER, 10, &in[set], &inLength[set]));
    v.push_back(output(&out[set], &outLength[set]));
  }
  std::u16string w = u"{?=call p(?, ?)}";
  ASSERT_EQ(ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, v.data(), 3, 3),
            SQL_SUCCESS)
      << messages(stmt);
  EXPECT_TRUE(batches().empty());
  std::vector<tdspeer::Request> rpcs = peer->requests(Kind::Rpc);
  ASSERT_EQ(rpcs.size(), 1u);
  std::vector<tdspeer::RpcCall> calls;
  std::string why;
  ASSERT_TRUE(tdspeer::decodeRpc(rpcs[0].payload, tdspeer::kTds70, &calls, &why)) << why;
  ASSERT_EQ(calls.size(), 3u);
  for (int set = 0; set < 3; ++set) {
    SCOPED_TRACE(set);
    ASSERT_EQ(calls[set].params.size(), 2u);
    EXPECT_EQ(calls[set].params[0].value, tdspeer::le32(static_cast<uint32_t>(in[set])));
    EXPECT_EQ(calls[set].params[1].status, 1);
    EXPECT_EQ(status[set], set + 1);
    EXPECT_EQ(out[set], 11 + set);
  }
  while (tdsw::SQLMoreResults(stmt) == SQL_SUCCESS) {
  }
  // A batch of several calls a set stays text: each answer ends a set.
  SQLLEN two = 2;
  char text[] = "ab";
  std::vector<ParamValue> inputs;
  for (int set = 0; set < 3; ++set) inputs.push_back(input(SQL_C_CHAR, SQL_VARCHAR, 10, text, &two));
  w = u"{call p(?)};{call q}";
  ASSERT_TRUE(SQL_SUCCEEDED(
      ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, inputs.data(), 1, 3)))
      << messages(stmt);
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), 1u);
  EXPECT_EQ(batches().size(), 1u);
}

}  // namespace

namespace {

// A RETURNVALUE of a sized type (type information info) whose value has
// length bytes.
tdspeer::Bytes returnValueOf(uint8_t type, const tdspeer::Bytes& info, uint32_t length) {
  tdspeer::Bytes body = tdspeer::u8(0) + tdspeer::u8(1) + tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(type) +
                        info + tdspeer::u8(length) + tdspeer::Bytes(length, '\x41');
  return tdspeer::u8(0xAC) + tdspeer::le16(static_cast<unsigned>(body.size())) + body;
}

}  // namespace

// An output value shorter or longer than its type is a protocol error for
// that value: nothing is read past its bytes, nothing lands in the buffer,
// and the next output value arrives as sent.
TEST_F(CallTest, AnOutputValueOfAWrongLengthIsAProtocolError) {
  const tdspeer::Bytes decimal = tdspeer::u8(5) + tdspeer::u8(10) + tdspeer::u8(2);
  const struct {
    const char* name;
    uint8_t type;
    tdspeer::Bytes info;
    std::vector<uint32_t> valid;
  } types[] = {
      {"INTN(1)", 0x26, tdspeer::u8(1), {1}},     {"INTN(2)", 0x26, tdspeer::u8(2), {2}},
      {"INTN(4)", 0x26, tdspeer::u8(4), {4}},     {"INTN(8)", 0x26, tdspeer::u8(8), {8}},
      {"BITN", 0x68, tdspeer::u8(1), {1}},        {"FLTN(4)", 0x6D, tdspeer::u8(4), {4}},
      {"FLTN(8)", 0x6D, tdspeer::u8(8), {8}},     {"MONEYN(4)", 0x6E, tdspeer::u8(4), {4}},
      {"MONEYN(8)", 0x6E, tdspeer::u8(8), {8}},   {"DATETIMN(4)", 0x6F, tdspeer::u8(4), {4}},
      {"DATETIMN(8)", 0x6F, tdspeer::u8(8), {8}}, {"GUID", 0x24, tdspeer::u8(16), {16}},
      {"DECIMALN(10,2)", 0x6A, decimal, {1, 2, 3, 4, 5}},
  };
  for (const auto& t : types) {
    for (uint32_t n = 1; n <= 20; ++n) {
      if (std::find(t.valid.begin(), t.valid.end(), n) != t.valid.end()) continue;
      SCOPED_TRACE(std::string(t.name) + " of " + std::to_string(n));
      start({tdspeer::step(Kind::Rpc, "",
                           returnValueOf(t.type, t.info, n) + tdspeer::returnValueInt("", 42) + tdspeer::doneProc(0))});
      conn->serverFlags = 0x10000 | 0x18000 | 0x80;
      // The value would go out as text: every conversion reads the bytes.
      char text[64];
      memset(text, 0x7E, sizeof text);
      SQLLEN textLength = -7, second = 0;
      int32_t next = -1;
      ParamValue first{SQL_C_CHAR, SQL_VARCHAR, 60, 0, text, 0, &textLength, 0};
      first.ioType = SQL_PARAM_OUTPUT;
      first.outData = text;
      first.bufferLength = sizeof text;
      first.outIndicator = &textLength;
      EXPECT_EQ(exec("{call p(?, ?)}", {first, output(&next, &second)}), SQL_ERROR);
      EXPECT_NE(messages(stmt).find("20154"), std::string::npos) << messages(stmt);
      EXPECT_EQ(text[0], 0x7E);
      EXPECT_EQ(textLength, -7);
      EXPECT_EQ(next, 42);
      closeSocket();
    }
  }
}

// A DECIMALN output value under 7.0: a sign byte of 1 for positive before
// a little-endian magnitude (the 4.2 layout: prep42_test.cpp).
TEST_F(CallTest, DecimalOutputValuesInTheirLayout) {
  const struct {
    uint8_t version;
    tdspeer::Bytes value;
    const char* expected;
  } cases[] = {
      {0x70, tdspeer::Bytes("\x01\xE2\x04\x00\x00", 5), "12.50"},
      {0x70, tdspeer::Bytes("\x00\xD5\x02\x00\x00", 5), "-7.25"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.version) + " " + k.expected);
    const tdspeer::Bytes body = tdspeer::u8(0) + tdspeer::u8(1) + tdspeer::le16(0) + tdspeer::le16(0) +
                                tdspeer::u8(0x6A) + tdspeer::u8(5) + tdspeer::u8(10) + tdspeer::u8(2) +
                                tdspeer::u8(static_cast<uint8_t>(k.value.size())) + k.value;
    start({tdspeer::step(Kind::Rpc, "",
                         tdspeer::u8(0xAC) + tdspeer::le16(static_cast<unsigned>(body.size())) + body +
                             tdspeer::doneProc(0))});
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
    conn->tdsVersion = k.version;
    char text[32];
    memset(text, 0x7E, sizeof text);
    SQLLEN textLength = 0;
    ParamValue out{SQL_C_CHAR, SQL_VARCHAR, 30, 0, text, 0, &textLength, 0};
    out.ioType = SQL_PARAM_OUTPUT;
    out.outData = text;
    out.bufferLength = sizeof text;
    out.outIndicator = &textLength;
    short rc = exec("{call p(?)}", {out});
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
    EXPECT_STREQ(text, k.expected);
    closeSocket();
  }
}

namespace {

// An output value: the type byte, then its type information, length and
// bytes as the token carries them.
struct OutputType {
  const char* name;
  uint8_t type;
  tdspeer::Bytes rest;
  bool character;  // converts to both character C types
};

std::vector<OutputType> outputTypes() {
  using tdspeer::Bytes;
  using tdspeer::le16;
  using tdspeer::le32;
  using tdspeer::u8;
  const Bytes wide("h\0\xE9\0l\0l\0o\0", 10);  // "héllo"
  return {
      {"INT1", 0x30, u8(7), false},
      {"BIT", 0x32, u8(1), false},
      {"INT2", 0x34, le16(300), false},
      {"INT4", 0x38, le32(70000), false},
      {"INT8", 0x7F, le32(5) + le32(1), false},
      {"INTN(4)", 0x26, u8(4) + u8(4) + le32(42), false},
      {"INTN(8)", 0x26, u8(8) + u8(8) + le32(9) + le32(0), false},
      {"BITN", 0x68, u8(1) + u8(1) + u8(1), false},
      {"FLT4", 0x3B, Bytes("\x00\x00\xC0\x3F", 4), false},
      {"FLT8", 0x3E, Bytes("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), false},
      {"FLTN(8)", 0x6D, u8(8) + u8(8) + Bytes("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), false},
      {"DATETIME", 0x3D, le32(45000) + le32(300 * 3600), false},
      {"DATETIMN(4)", 0x6F, u8(4) + u8(4) + le16(45000) + le16(600), false},
      {"MONEY", 0x3C, le32(0) + le32(125000), false},
      {"MONEYN(4)", 0x6E, u8(4) + u8(4) + le32(125000), false},
      {"GUID", 0x24, u8(16) + u8(16) + Bytes("0123456789abcdef", 16), false},
      {"DECIMALN(10,2)", 0x6A, u8(5) + u8(10) + u8(2) + u8(5) + Bytes("\x01\xE2\x04\x00\x00", 5), false},
      {"NUMERICN(10,2)", 0x6C, u8(5) + u8(10) + u8(2) + u8(5) + Bytes("\x00\xD5\x02\x00\x00", 5), false},
      {"VARCHAR", 0x27, u8(20) + u8(5) + Bytes("hello"), true},
      {"BIGVARCHAR", 0xA7, le16(20) + le16(5) + Bytes("12:30"), true},
      {"BIGCHAR", 0xAF, le16(20) + le16(2) + Bytes("42"), true},
      {"NVARCHAR", 0xE7, le16(40) + le16(10) + wide, true},
      {"NCHAR", 0xEF, le16(40) + le16(10) + wide, true},
      {"BIGVARBINARY", 0xA5, le16(20) + le16(3) + Bytes("\x01\x02\x03", 3), false},
  };
}

// Every C type an output parameter may be bound as, and whether its size is
// fixed (the buffer is then a heap block of exactly that size, and the
// buffer length given is deliberately another).
struct OutputCType {
  SQLSMALLINT type;
  size_t size;  // 0: sized by the buffer length
};

std::vector<OutputCType> outputCTypes() {
  std::vector<OutputCType> out = {
      {SQL_C_CHAR, 0},          {SQL_C_WCHAR, 0},           {SQL_C_BINARY, 0},
      {SQL_C_BIT, 1},           {SQL_C_STINYINT, 1},        {SQL_C_UTINYINT, 1},
      {SQL_C_TINYINT, 1},       {SQL_C_SSHORT, 2},          {SQL_C_USHORT, 2},
      {SQL_C_SHORT, 2},         {SQL_C_SLONG, 4},           {SQL_C_ULONG, 4},
      {SQL_C_LONG, 4},          {SQL_C_SBIGINT, 8},         {SQL_C_UBIGINT, 8},
      {SQL_C_FLOAT, 4},         {SQL_C_DOUBLE, 8},          {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
      {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},           {SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)},
      {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)}, {SQL_C_GUID, sizeof(SQLGUID)},
  };
  for (SQLSMALLINT t = SQL_C_INTERVAL_YEAR; t <= SQL_C_INTERVAL_MINUTE_TO_SECOND; ++t)
    out.push_back({t, sizeof(SQL_INTERVAL_STRUCT)});
  return out;
}

}  // namespace

// Every output type into every C type through the binding calls: nothing is
// written outside a buffer (fixed-size types take their own size whatever
// the buffer length says; ASan checks the heap blocks), a character result
// ends inside its buffer, and character data, narrow or wide, reaches both
// character C types.
TEST_F(CallTest, EveryOutputTypeIntoEveryCType) {
  for (const OutputType& t : outputTypes()) {
    SCOPED_TRACE(t.name);
    const tdspeer::Bytes body =
        tdspeer::u8(0) + tdspeer::u8(1) + tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(t.type) + t.rest;
    tdspeer::Step answer = tdspeer::step(Kind::Rpc, "", tdspeer::u8(0xAC) +
                                                            tdspeer::le16(static_cast<unsigned>(body.size())) + body +
                                                            tdspeer::doneProc(0));
    answer.repeat = true;
    start({answer});
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
    for (const OutputCType& k : outputCTypes()) {
      SCOPED_TRACE(k.type);
      const SQLLEN declared = k.size ? static_cast<SQLLEN>(k.size) : 24;
      std::unique_ptr<unsigned char[]> block(new unsigned char[static_cast<size_t>(declared)]);
      memset(block.get(), 0x7E, static_cast<size_t>(declared));
      SQLLEN length = 0;
      ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
      ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, k.type, SQL_VARCHAR, 20, 0, block.get(),
                                       k.size ? 200 : declared, &length),
                SQL_SUCCESS)
          << messages(stmt);
      std::u16string text = u"{call p(?)}";
      const SQLRETURN rc = SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
      EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc;
      tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
      if (t.character && k.type == SQL_C_CHAR) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
        EXPECT_NE(memchr(block.get(), 0, static_cast<size_t>(declared)), nullptr);
      }
      if (t.character && k.type == SQL_C_WCHAR) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << messages(stmt);
        const uint16_t* units = reinterpret_cast<const uint16_t*>(block.get());
        bool ended = false;
        for (SQLLEN i = 0; i < declared / 2; ++i) ended = ended || units[i] == 0;
        EXPECT_TRUE(ended);
      }
    }
    closeSocket();
  }
}

// A procedure's return status into every fixed-size C type: the structure's
// size is written, whatever the buffer length says (ASan checks the blocks).
TEST_F(CallTest, ReturnStatusIntoEveryFixedCType) {
  tdspeer::Step answer =
      tdspeer::step(Kind::Rpc, "", tdspeer::returnStatus(5) + tdspeer::doneProc(0));
  answer.repeat = true;
  start({answer});
  conn->serverFlags = 0x10000 | 0x18000 | 0x80;
  for (const OutputCType& k : outputCTypes()) {
    if (!k.size) continue;
    SCOPED_TRACE(k.type);
    std::unique_ptr<unsigned char[]> block(new unsigned char[k.size]);
    memset(block.get(), 0x7E, k.size);
    SQLLEN length = 0;
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Pairs the conversion table refuses are refused at the bind.
    if (tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, k.type, SQL_VARCHAR, 20, 0, block.get(), 215, &length) !=
        SQL_SUCCESS) {
      EXPECT_NE(k.type, SQL_C_INTERVAL_DAY_TO_SECOND) << messages(stmt);
      continue;
    }
    std::u16string text = u"{?=call p}";
    const SQLRETURN rc = SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc;
    if (k.type == SQL_C_SLONG) {
      EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
      int32_t got = 0;
      memcpy(&got, block.get(), 4);
      EXPECT_EQ(got, 5);
    }
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
  closeSocket();
}

// A return status that does not fit its text buffer, then a reply that
// breaks the protocol: the call fails with both errors, and no further
// result is promised after it.
TEST_F(CallTest, FailedStatusBeforeABrokenReplyFailsTheCall) {
  const struct {
    const char* name;
    tdspeer::Bytes tail;
    const char* messages;
  } cases[] = {
      {"UnknownTokenWithoutDone", tdspeer::u8(0x42) + tdspeer::returnStatus(1), "20124 20147"},
      {"RowWithoutDescription", tdspeer::u8(0xD1) + tdspeer::returnStatus(1) + tdspeer::doneProc(0), "20124 20154"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({tdspeer::step(Kind::Rpc, "", tdspeer::returnStatus(2038004089) + c.tail)});
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
    char text[4];
    memset(text, 0x7E, sizeof text);
    SQLLEN length = 0;
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, text, sizeof text,
                                     &length),
              SQL_SUCCESS);
    std::u16string call = u"{?=call p}";
    EXPECT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&call[0]), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(messages(stmt), c.messages);
    EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(conn->busyOwner, nullptr);
    closeSocket();
  }
}

// NVARCHAR and NCHAR output values read back as the text they hold, in
// both character C types.
TEST_F(CallTest, WideOutputValuesIntoBothCharacterTypes) {
  const tdspeer::Bytes wide("h\0\xE9\0l\0l\0o\0", 10);
  for (uint8_t type : {uint8_t{0xE7}, uint8_t{0xEF}}) {
    SCOPED_TRACE(type);
    const tdspeer::Bytes body = tdspeer::u8(0) + tdspeer::u8(1) + tdspeer::le16(0) + tdspeer::le16(0) +
                                tdspeer::u8(type) + tdspeer::le16(40) + tdspeer::le16(10) + wide;
    tdspeer::Step answer = tdspeer::step(Kind::Rpc, "", tdspeer::u8(0xAC) +
                                                            tdspeer::le16(static_cast<unsigned>(body.size())) + body +
                                                            tdspeer::doneProc(0));
    answer.repeat = true;
    start({answer});
    conn->serverFlags = 0x10000 | 0x18000 | 0x80;
    std::u16string call = u"{call p(?)}";
    SQLWCHAR units[16] = {};
    SQLLEN length = 0;
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, units,
                                     sizeof units, &length),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&call[0]), SQL_NTS)))
        << messages(stmt);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(units)), u"h\u00e9llo");
    EXPECT_EQ(length, 10);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    char narrow[16] = {};
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_WVARCHAR, 20, 0, narrow,
                                     sizeof narrow, &length),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(stmt, reinterpret_cast<SQLWCHAR*>(&call[0]), SQL_NTS)))
        << messages(stmt);
    EXPECT_STREQ(narrow, "h\xC3\xA9llo");  // the client's UTF-8
    closeSocket();
  }
}
