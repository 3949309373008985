// Package names on the wire: the fixed and the long body, the three objects
// that carry them, and sections from the connection's pool.
#include <cstring>
#include <string>
#include <vector>

#include "drdapkgnam.h"
#include "requestenv.h"

using drdapeer::Bytes;

namespace {

// Gives the connection the three names every request here takes. The collection is set as nullid
// but the bodies below expect NULLID: encoding upper-cases it, while the rdb name keeps its case.
class PkgNamTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    comm.rdbName = copy("testdb");
    comm.collection = copy("nullid");
    comm.packageName = copy("KWOS510");
  }
  static char* copy(const char* text) {
    size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(ramMalloc(n));
    memcpy(c, text, n);
    return c;
  }
  // The width must be at least the size of s: the subtraction is unsigned and would wrap to a huge
  // count.
  static std::string padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }
  static Bytes body(const DrdaPkgNamCsn& n) {
    return Bytes(reinterpret_cast<const char*>(n.encodedBody), n.encodedLength);
  }
  // The objects written by one writer call, as sent.
  Bytes written(int (DrdaRequest::*writer)(DrdaPkgNamCsn*), DrdaRequest& req, int* rc) {
    // Taken after the caller has written the packet header, so the bytes returned begin at the
    // object's own length field.
    uint32_t start = w.current->totalLength();
    *rc = (req.*writer)(&req.packageName);
    Bytes b(w.current->totalLength() - start, '\0');
    // A writer that fails may add nothing, and then there is nothing to read back.
    if (!b.empty()) w.current->read(start, reinterpret_cast<unsigned char*>(&b[0]), static_cast<uint32_t>(b.size()));
    return b;
  }
};

TEST_F(PkgNamTest, FixedBodyWithSectionFromThePool) {
  // The section is taken from the back of the pool: 3 goes into the object as 0003 and 7 stays.
  comm.freeSections = {7, 3};
  DrdaRequest req(&comm);
  w.writePacketHeader(drda::kTypeRequest, 0);
  int rc = 1;
  Bytes o = written(&DrdaRequest::writePKGNAMCSN, req, &rc);
  ASSERT_EQ(rc, 0);
  const Bytes expected = padded("testdb", 18) + padded("NULLID", 18) + padded("KWOS510A", 18) + "DIVI4DI2";
  // Three fields of 18 and 8 bytes of token make a body of 62; with the 4-byte header and the
  // 2-byte section that is 68, or 0x0044.
  ASSERT_EQ(o.size(), 68u);
  EXPECT_EQ(o.substr(0, 4), drdapeer::hex("0044 2113"));
  EXPECT_EQ(o.substr(4, 62), expected);
  EXPECT_EQ(o.substr(66), drdapeer::hex("0003"));
  EXPECT_EQ(comm.freeSections, std::vector<uint32_t>{7});
  EXPECT_EQ(req.packageName.section, 3);
}

TEST_F(PkgNamTest, LetterChangeRewritesOnlyThePackageId) {
  // Six characters give the fixed form and 19 the long one, so the id's offset is checked in both
  // layouts.
  const char* rdbs[] = {"testdb", "ABCDEFGHIJKLMNOPQRS"};
  for (const char* rdb : rdbs) {
    DrdaPkgNamCsn n(rdb, "nullid", "KWOS510", 1, "DIVI4DI2");
    DrdaRequest req(&comm);
    uint16_t length = req.checkPKGBuffers(&n);
    ASSERT_NE(length, 0);
    Bytes a = body(n);
    n.sectionKind = 'B';
    EXPECT_EQ(req.checkPKGBuffers(&n), length);
    Bytes b = body(n);
    ASSERT_EQ(a.size(), b.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i]) changed.push_back(i);
    ASSERT_EQ(changed.size(), 1u) << rdb;
    // The letter follows the seven characters of KWOS510. In the fixed form the id starts at 36,
    // so byte 43 changes; in the long form it starts at 2+19+2+18+2 = 43, so byte 50 changes.
    EXPECT_EQ(changed[0], n.packageIdOffset + 7u) << rdb;
    EXPECT_EQ(b[changed[0]], 'B');
  }
}

TEST_F(PkgNamTest, LongRdbNameGivesTheLongFormForAllFields) {
  DrdaPkgNamCsn n("ABCDEFGHIJKLMNOPQRS", "nullid", "KWOS510", 1, "DIVI4DI2");
  DrdaRequest req(&comm);
  // (2+19) + (2+18) + (2+18) + 8 = 69. One name over 18 characters puts a length before all three
  // fields, and the short ones are still padded to 18.
  ASSERT_EQ(req.checkPKGBuffersLongName(&n), 69);
  EXPECT_EQ(body(n), drdapeer::hex("0013") + "ABCDEFGHIJKLMNOPQRS" + drdapeer::hex("0012") + padded("NULLID", 18) +
                         drdapeer::hex("0012") + padded("KWOS510A", 18) + "DIVI4DI2");
}

// The letter needs a byte of the package id's field: an id that fills the
// field goes to the long form rather than losing its letter.
TEST_F(PkgNamTest, PackageIdThatLeavesNoRoomForTheLetter) {
  struct Case {
    const char* id;
    Bytes expected;
  };
  // With the letter, 17 characters make exactly 18 and stay fixed; 18 make 19, which the long form
  // announces as 0x0013.
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQ", padded("testdb", 18) + padded("NULLID", 18) + "ABCDEFGHIJKLMNOPQA" + "DIVI4DI2"},
      {"ABCDEFGHIJKLMNOPQR", drdapeer::hex("0012") + padded("testdb", 18) + drdapeer::hex("0012") +
                                 padded("NULLID", 18) + drdapeer::hex("0013") + "ABCDEFGHIJKLMNOPQRA" + "DIVI4DI2"},
  };
  for (const Case& c : cases) {
    DrdaPkgNamCsn n("testdb", "nullid", c.id, 1, "DIVI4DI2");
    DrdaRequest req(&comm);
    ASSERT_NE(req.checkPKGBuffers(&n), 0);
    EXPECT_EQ(body(n), c.expected) << c.id;
  }
}

TEST_F(PkgNamTest, PkgnamctAndPkgnam) {
  DrdaRequest req(&comm);
  w.writePacketHeader(drda::kTypeRequest, 0);
  int rc = 1;
  Bytes ct = written(&DrdaRequest::writePKGNAMCT, req, &rc);
  ASSERT_EQ(rc, 0);
  Bytes name = written(&DrdaRequest::writePKGNAM, req, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ct.substr(0, 4), drdapeer::hex("0042 2112"));
  EXPECT_EQ(ct.substr(4), body(req.packageName));
  EXPECT_EQ(name.substr(0, 4), drdapeer::hex("003A 210A"));
  // PKGNAM stops after the three padded names, 54 bytes, and leaves out the 8-byte token: 54 + 4 =
  // 58, or 0x003A.
  EXPECT_EQ(name.substr(4), body(req.packageName).substr(0, 54));
  // Neither takes a section.
  EXPECT_EQ(req.packageName.section, 0);
}

TEST_F(PkgNamTest, NoFreeSectionWritesNothing) {
  // An empty pool and one that holds just 0 fail alike, as 0 does not count as a section number.
  const std::vector<uint32_t> pools[] = {{}, {0}};
  for (const std::vector<uint32_t>& pool : pools) {
    // The errors of the previous pool must go, since the check below expects exactly one number.
    errors().deleteContents();
    comm.freeSections = pool;
    DrdaRequest req(&comm);
    w.writePacketHeader(drda::kTypeRequest, 0);
    int rc = 0;
    Bytes o = written(&DrdaRequest::writePKGNAMCSN, req, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(o, "");
    EXPECT_EQ(errorNumbers(), std::to_string(DRDA_MSG_NO_FREE_SECTION));
  }
}

}  // namespace
