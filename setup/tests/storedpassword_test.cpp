// The stored-password form of the data-source dialogs: the writer, the
// reader, their round trip and their failures.
#include "storedpassword.h"

#include <cstring>
#include <random>
#include <string>

#include "scrambled.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

class StoredPasswordTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    zuAllocSeam::reset();
    ZuTestEnv::TearDown();
  }
  // The stored form of clear, "<null>" when none was made.
  static std::string store(const char* clear) {
    char* out = nullptr;
    EXPECT_EQ(getEncryptedHexifiedValue(clear, &out), 0);
    std::string s = out ? out : "<null>";
    ramFree(out);
    return s;
  }
  static std::string read(const std::string& stored, int* rc = nullptr) {
    char* out = nullptr;
    int r = getDehexifiedDecryptedValue(stored.c_str(), &out);
    if (rc) *rc = r;
    std::string s = out ? out : "<null>";
    freeClearValue(out);
    return s;
  }
};

struct StoredRow {
  const char* name;
  const char* clear;
  const char* stored;
};

// Measured against the library's method-3 scrambling.
const StoredRow kStoredRows[] = {
    {"Abc", "abc", "\xff" "F4C76A"},
    // Its last scrambled byte is 0x00: still read back whole.
    {"SecretEndsInZeroByte", "secret", "\xff" "34E6CFEA8000"},
    {"Empty", "", ""},
};

class StoredFormTest : public StoredPasswordTest, public ::testing::WithParamInterface<StoredRow> {};

TEST_P(StoredFormTest, WrittenAndReadBack) {
  const StoredRow& r = GetParam();
  EXPECT_EQ(store(r.clear), r.stored);
  EXPECT_EQ(store(r.clear), scrambledValue(r.clear).substr(*r.clear ? 0 : 1));
  EXPECT_EQ(read(r.stored), r.clear);
}

INSTANTIATE_TEST_SUITE_P(Values, StoredFormTest, ::testing::ValuesIn(kStoredRows),
                         [](const ::testing::TestParamInfo<StoredRow>& i) { return std::string(i.param.name); });

TEST_F(StoredPasswordTest, ReaderForms) {
  // Lower-case digits read as upper-case ones.
  EXPECT_EQ(read("\xff" "f4c76a"), "abc");
  // No marker: clear text, unchanged.
  EXPECT_EQ(read("F4C76A"), "F4C76A");
  EXPECT_EQ(read("plain pw"), "plain pw");
  EXPECT_EQ(read(""), "");
  // The marker alone holds no bytes.
  EXPECT_EQ(read("\xff"), "");
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(getDehexifiedDecryptedValue(nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getDehexifiedDecryptedValue("x", nullptr), 1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StoredPasswordTest, NotAHexDigit) {
  int rc = 0;
  EXPECT_EQ(read("\xff" "12G4", &rc), "<null>");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(errorNumbers(), "2708");
}

TEST_F(StoredPasswordTest, WriterForms) {
  // Already marked: nothing made, out untouched.
  char sentinel = 0;
  char* out = &sentinel;
  EXPECT_EQ(getEncryptedHexifiedValue("\xff" "F4C76A", &out), 0);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(getEncryptedHexifiedValue(nullptr, &out), 0);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(getEncryptedHexifiedValue("abc", nullptr), 1);

  char node[16];
  memset(node, 'x', sizeof node);
  EXPECT_EQ(setEncryptedHexifiedValue("abc", node, sizeof node), 0);
  EXPECT_STREQ(node, "\xff" "F4C76A");
  // A clear value that begins with the marker is stored empty.
  EXPECT_EQ(setEncryptedHexifiedValue("\xff" "abc", node, sizeof node), 0);
  EXPECT_STREQ(node, "");
  EXPECT_EQ(setEncryptedHexifiedValue(nullptr, node, sizeof node), 0);
  EXPECT_STREQ(node, "");
  // Never cut: a cut stored form would read back as another password.
  EXPECT_EQ(setEncryptedHexifiedValue("abcdefgh", node, sizeof node), 1);
  EXPECT_STREQ(node, "");
  EXPECT_EQ(setEncryptedHexifiedValue("abcdefg", node, sizeof node), 0);
  EXPECT_EQ(strlen(node), 15u);
}

TEST_F(StoredPasswordTest, MemoryFailure) {
  char* out = reinterpret_cast<char*>(1);
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(getEncryptedHexifiedValue("abc", &out), 1);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<char*>(1);
  EXPECT_EQ(getDehexifiedDecryptedValue("\xff" "F4C76A", &out), 1);
  EXPECT_EQ(out, nullptr);
  char node[32];
  EXPECT_EQ(setEncryptedHexifiedValue("abc", node, sizeof node), 1);
  zuAllocSeam::reset();
  EXPECT_NE(errorNumbers(), "");
}

// Random 8-byte values round-trip; some of them scramble to a 0x00 byte,
// which a reader that stops at the first zero would cut.
TEST_F(StoredPasswordTest, RandomValuesRoundTrip) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(1, 255);
  int withZero = 0;
  for (int i = 0; i < 20000; i++) {
    std::string clear(8, ' ');
    for (char& c : clear) c = static_cast<char>(byte(random));
    if (static_cast<unsigned char>(clear[0]) == 0xFF) clear[0] = 'a';
    std::string stored = store(clear.c_str());
    ASSERT_EQ(stored.size(), 17u);
    if (stored.find("00") != std::string::npos) {
      for (size_t k = 1; k < stored.size(); k += 2)
        if (stored.compare(k, 2, "00") == 0) {
          withZero++;
          break;
        }
    }
    ASSERT_EQ(read(stored), clear) << i;
  }
  EXPECT_GT(withZero, 100);
}

}  // namespace
