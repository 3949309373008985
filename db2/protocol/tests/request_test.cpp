// The reply walk: dispatch by code point, the generic reply messages, and
// values that a DSS boundary splits.
#include <cstring>
#include <string>
#include <vector>

#include "../../../framework/tests/unit/bareconn.h"
#include "baseenv.h"
#include "baseerr.h"
#include "requestenv.h"
#include "sqlstate.h"
#include "zumemory.h"
// This program's replaceable allocation functions.
#define ZU_THROWING_NEW_DEFINITIONS
#include "zuthrowingnew.h"

using drdapeer::Bytes;
using drdapeer::Dss;
using drdapeer::hex;
using drdapeer::object;
using drdapeer::u32;

namespace {

const uint16_t kProbeCollection = 0xD001;
const uint16_t kProbeValue = 0xD002;
const uint16_t kProbeFiller = 0xD003;

// A request class of its own: it knows the logon's parameters and two probe
// objects and hands everything else to the generic table, as the request
// classes do.
class ProbeRequest : public DrdaRequest {
 public:
  using DrdaRequest::DrdaRequest;
  int processCodePoint(CodePoint* p, int* more, int* failed) override {
    seen.push_back(p->codePoint);
    switch (p->codePoint) {
      case 0x112E:  // PRDID
      case 0x002F:  // TYPDEFNAM
      case 0x0035:  // TYPDEFOVR
      case kProbeFiller:
        readBuffer->current->position = p->endOffset;
        return 0;
      case kProbeCollection:
        return 0;
      case kProbeValue:
        if (ensureWireBytes(4) || readBuffer->readU32(&value)) return 1;
        return 0;
      default:
        return DrdaRequest::processCodePoint(p, more, failed);
    }
  }
  std::vector<uint16_t> seen;
  uint32_t value = 0;
};


class RequestTest : public RequestEnv {};

TEST_F(RequestTest, AccrdbrmParametersAreWalkedOneByOne) {
  Bytes accrdbrm = object(0x2201, object(0x1149, be16(0)) + object(0x112E, "CSS10140") + object(0x002F, "QTDSQLASC"));
  reply(chainOf({accrdbrm}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.seen, (std::vector<uint16_t>{0x2201, 0x1149, 0x112E, 0x002F}));
  EXPECT_EQ(errorNumbers(), "");
}

// The ACCRDB reply of Derby 10.14 as captured: ACCRDBRM, then its own
// object 0xC000 with isolation 2 and schema "DBUSER".
TEST_F(RequestTest, DerbySessionObjectAfterAccrdbrmIsPassedOver) {
  reply(hex("0039 D052 0002 0033 2201 0006 1149 0000 000C 112E 4353533130313430"
            "000D 002F 5154445351 4C415343 0010 0035 0006 119C 04B8 0006 119E 04B8"
            "0019 D002 0002 0013 C000 0005 C001 02 000A C002 444255534552"));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(req.seen, (std::vector<uint16_t>{0x2201, 0x1149, 0x112E, 0x002F, 0x0035, 0xC000}));
  EXPECT_EQ(r.current->position, r.current->totalLength());
}

// The driver's own texts come from its connection.
class TextConnection : public BareConnection {
 public:
  explicit TextConnection(BaseEnv* env) : BareConnection(env) {}
  void getDriverResourceStr(uint16_t id, unsigned char* out) override {
    if (id == DRDA_MSG_UNKNOWN_CODE_POINT) strcpy(reinterpret_cast<char*>(out), "Unknown reply object %s1.");
  }
};

TEST_F(RequestTest, UnknownCodePointEndsTheWalkWith1248) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
  TextConnection* c = new TextConnection(env);
  ZuErrorKeeper::setErrorList(&c->errorList);
  reply(chainOf({object(0x2299, be16(1)), object(0x1149, be16(0))}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 1);
  ZuErrorKeeper::giveUpErrorList();
  ASSERT_EQ(c->errorList.count, 1u);
  ZuError* e = c->errorList.errorAt(0);
  EXPECT_EQ(e->number, DRDA_MSG_UNKNOWN_CODE_POINT);
  EXPECT_EQ(text(e), "Unknown reply object 2299.");
  // The walk stopped at the unknown object.
  EXPECT_EQ(req.seen, (std::vector<uint16_t>{0x2299}));
  delete c;
  EXPECT_EQ(BaseEnv::release(env), SQL_SUCCESS);
}

// The room for a resource-limit reply's text comes from the library's heap:
// without it the walk fails with the memory error; the C++ heap, refusing
// throughout, is never asked.
TEST_F(RequestTest, ResourceLimitTextRoomComesFromTheLibrarysHeap) {
  const Bytes rsclmtrm = object(0x1233, object(0x112D, hex("C1C2C3")));
  for (long failAfter : {-1L, 0L}) {
    SCOPED_TRACE(failAfter);
    errors().clear();
    reply(chainOf({rsclmtrm}));
    int rc = 0;
    {
      DrdaRequest req(&comm);
      zuThrowingNew::Scope noCppHeap;
      zuAllocSeam::failAfter(failAfter);
      rc = req.processReply();
      zuAllocSeam::reset();
    }
    EXPECT_EQ(zuThrowingNew::thrown(), 0);
    EXPECT_EQ(rc, 1);
    if (failAfter < 0)
      EXPECT_EQ(errorNumbers(), "1219");
    else
      EXPECT_TRUE(errors().isMemoryPending());
  }
  errors().clear();
}

TEST_F(RequestTest, PermanentAgentErrorClosesTheSocketWithLinkFailure) {
  reply(chainOf({object(0x1232, object(0x1149, be16(64)))}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 1);
  EXPECT_EQ(sock.closes, 1);
  ASSERT_EQ(errorNumbers(), "1211");
  EXPECT_EQ(stateOf(errors().errorAt(0)), "08S01");
  EXPECT_EQ(errors().errorAt(0)->stateId, DRDA_ERR_LINK_FAILURE);
}

// A reply message that reports a failure lets the walk read the rest.
TEST_F(RequestTest, FailedCommandStillReadsTheRestOfTheReply) {
  reply(chainOf({object(0x220D, object(0x1149, be16(8))), object(0x2299, "")}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 1);
  EXPECT_EQ(errorNumbers(), "1210,1248");
}

TEST_F(RequestTest, SyntaxErrorCodesMapToTheirMessages) {
  struct Case {
    uint8_t code;
    const char* numbers;
  };
  const Case cases[] = {{0x01, "1220"}, {0x07, "1222"}, {0x0C, "1223"}, {0x14, "1231"},
                        {0x1B, "1238"}, {0x1D, "1239"}, {0x1C, "1240"}, {0x00, "1240"}, {0x1E, "1240"}};
  for (const Case& c : cases) {
    errors().deleteContents();
    reply(chainOf({object(0x124C, object(0x1149, be16(8)) + object(0x000C, be16(0x112E)) +
                                      object(0x114A, std::string(1, static_cast<char>(c.code))))}));
    ProbeRequest req(&comm);
    EXPECT_EQ(req.processReply(), 1) << int(c.code);
    EXPECT_EQ(errorNumbers(), c.numbers) << int(c.code);
  }
}

TEST_F(RequestTest, QueryInstanceIdIsKept) {
  reply(chainOf({object(0x215B, hex("0102030405060708"))}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 0);
  ASSERT_EQ(req.packageName.queryInstanceIdLength, 8);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(req.packageName.queryInstanceId), 8), hex("0102030405060708"));
}

// The record holds 64 bytes; a longer id is the server's error, not cut.
TEST_F(RequestTest, QueryInstanceIdLongerThanItsRecordIsAProtocolError) {
  useTestCatalogue();
  reply(chainOf({object(0x215B, Bytes(65, '\x7f'))}));
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 1);
  ASSERT_EQ(errorNumbers(), std::to_string(DRDA_ERR_PROTOCOL));
  EXPECT_EQ(stateOf(errors().errorAt(0)), "08S01");
  EXPECT_EQ(req.packageName.queryInstanceIdLength, 0);
  EXPECT_EQ(req.packageName.queryInstanceId[0], 0);
}

// One continued DSS: the probe value starts 2 bytes before the first
// segment ends, so a continuation header lies inside it.
Bytes splitValueReply(uint32_t value) {
  const uint32_t fillerData = 32761 - 14;
  Bytes inner = object(kProbeFiller, Bytes(fillerData, 'f')) + object(kProbeValue, u32(value));
  Dss d;
  d.payload = object(kProbeCollection, inner);
  return drdapeer::frame(d);
}

TEST_F(RequestTest, ValueAcrossASegmentEndIsJoined) {
  reply(splitValueReply(0x11223344));
  ASSERT_EQ(r.current->totalLength(), 32771u);
  ProbeRequest req(&comm);
  EXPECT_EQ(req.processReply(), 0);
  EXPECT_EQ(req.value, 0x11223344u);
  EXPECT_EQ(req.seen, (std::vector<uint16_t>{kProbeCollection, kProbeFiller, kProbeValue}));
  // The reply's own buffer is back, read to its end.
  EXPECT_EQ(r.current, r.own);
  EXPECT_EQ(r.current->position, r.current->totalLength());
  EXPECT_EQ(errorNumbers(), "");
}

// ---- Objects longer than one segment -----------------------------------------

// Skips every object of one code point as the handlers do: with its bytes
// made readable first, or straight to its end offset.
class SkipRequest : public DrdaRequest {
 public:
  SkipRequest(DrdaCommunication* c, uint16_t skipped, bool ensure) : DrdaRequest(c), skipped(skipped), ensure(ensure) {}
  int processCodePoint(CodePoint* p, int* more, int* failed) override {
    seen.push_back(p->codePoint);
    if (p->codePoint == skipped) return skipObject(p, ensure);
    return DrdaRequest::processCodePoint(p, more, failed);
  }
  uint16_t skipped;
  bool ensure;
  std::vector<uint16_t> seen;
};

struct SkipCase {
  const char* name;
  uint16_t codePoint;
  Bytes skipped;   // the skipped object as it lies in its DSS
  bool ownDss;     // the reply message follows in a DSS of its own
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

const Bytes kEnduowrm = object(0x220C, object(0x1149, be16(4)));

Bytes sized(uint16_t codePoint, uint32_t ll) { return object(codePoint, Bytes(ll - 4, 's')); }

const SkipCase kSkipCases[] = {
    {"LL32762InItsOwnDss", 0x146C, sized(0x146C, 32762), true},
    {"LL32765InItsOwnDss", 0x146C, sized(0x146C, 32765), true},
    {"LL32762InTheSameDss", 0x146C, sized(0x146C, 32762), false},
    {"Extended40000", 0x146C, object(0x146C, Bytes(40000, 'x')), true},
    {"ExtendedInTheSameDss", 0x146C, object(0x146C, Bytes(40000, 'x')), false},
    {"StreamedOverTwoSegments", 0x241B, drdapeer::streamed(0x241B, Bytes(32761 + 1000 - 4, 'r')), true},
    {"StreamedOverThreeSegments", 0x241B, drdapeer::streamed(0x241B, Bytes(32761 + 32765 + 10, 'r')), true},
};

class SkipTest : public RequestEnv, public ::testing::WithParamInterface<std::tuple<SkipCase, bool>> {};

// Whatever its length form, a skipped object leaves the walk at the object
// after it: nothing of the reply is lost or read twice.
TEST_P(SkipTest, TheObjectAfterASkippedOneIsRead) {
  const SkipCase& c = std::get<0>(GetParam());
  Dss first;
  first.type = drda::kTypeObject;
  first.payload = c.skipped;
  if (c.ownDss) {
    Dss second;
    second.correlation = 2;
    second.payload = kEnduowrm;
    reply(drdapeer::chain({first, second}));
  } else {
    first.payload += kEnduowrm;
    reply(drdapeer::frame(first));
  }
  SkipRequest req(&comm, c.codePoint, std::get<1>(GetParam()));
  EXPECT_EQ(req.processReply(), 0) << errorNumbers();
  EXPECT_EQ(req.seen, (std::vector<uint16_t>{c.codePoint, 0x220C, 0x1149}));
  EXPECT_EQ(r.current, r.own);
  EXPECT_EQ(r.current->position, r.current->totalLength());
  EXPECT_EQ(errorNumbers(), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, SkipTest, ::testing::Combine(::testing::ValuesIn(kSkipCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SkipCase, bool>>& i) {
                           return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Ensured" : "ToItsEnd");
                         });

// A PRCCNVRM of LL 32767: its last parameter's header starts k bytes
// before the segment end, so the continuation header lies inside it.
Bytes prccnvrmSplitAt(uint32_t k) {
  const Bytes head = object(0x1149, be16(8)) + object(0x113F, "\x01");
  const uint32_t before = 32761 - 4 - static_cast<uint32_t>(head.size()) - k;  // the SRVDGN's bytes
  Bytes params = head + object(0x1153, Bytes(before - 4, 'd'));
  params += object(0x2110, Bytes(32767 - 4 - params.size() - 4, 'n'));
  return object(0x1245, params);
}

TEST_F(RequestTest, ReplyMessageWithASplitParameterHeaderPostsItsMessage) {
  for (uint32_t k : {1u, 2u, 3u}) {
    SCOPED_TRACE(k);
    errors().clear();
    Bytes message = prccnvrmSplitAt(k);
    ASSERT_EQ(message.size(), 32767u);
    reply(chainOf({message, kEnduowrm}));
    ProbeRequest req(&comm);
    EXPECT_EQ(req.processReply(), 1);
    EXPECT_EQ(errorNumbers(), "1217");
    EXPECT_EQ(r.unusable, 0u);
    EXPECT_EQ(req.seen, (std::vector<uint16_t>{0x1245, 0x220C, 0x1149}));
    EXPECT_EQ(r.current->position, r.current->totalLength());
  }
}

}  // namespace
