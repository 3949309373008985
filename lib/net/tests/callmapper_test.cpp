#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "zucallmapper.h"
#include "zutestenv.h"

namespace {

const ZuFunctionEntry kGood[] = {{"zuLoadTestAnswer", 0}};
const ZuFunctionList kGoodList = {kGood, 1};
// Slots decide where an address lands, not list positions.
const ZuFunctionEntry kTwo[] = {{"zuLoadTestAnswer", 1}, {"zuLoadTestAnswer", 0}};
const ZuFunctionList kTwoList = {kTwo, 2};
const ZuFunctionEntry kMissing[] = {{"zuLoadTestAnswer", 0}, {"zuNoSuchFunction", 1}};
const ZuFunctionList kMissingList = {kMissing, 2};

class TestMapper : public UtlLibCallMapper {
 public:
  using UtlLibCallMapper::initialize;
  int initialize(const char* name, const ZuFunctionList* list) {
    return bind(reinterpret_cast<const unsigned char*>(name), list);
  }
  int answer(uint32_t slot) const { return entry<int (*)()>(slot)(); }
};

std::string testLib() { return std::string(ZU_LOADTEST_DIR) + "/zuloadtest23.so"; }

// The cache lives for the process and compares name texts, so a test that
// counts new mappers needs texts no earlier test (or repeat) has bound:
// "dir/././lib", each call with more "./" than the last.
std::string freshLibName() {
  static int calls = 0;
  std::string dots;
  for (int i = 0; i <= calls; i++) dots += "./";
  calls++;
  return std::string(ZU_LOADTEST_DIR) + "/" + dots + "zuloadtest23.so";
}

class CallMapperTest : public ZuTestEnv {};

TEST_F(CallMapperTest, BindsAndSharesOneMapperPerNameAndList) {
  TestMapper a, b, c;
  const std::string lib = freshLibName();
  uint32_t before = zuCallMapperCacheCount();
  ASSERT_EQ(0, a.initialize(lib.c_str(), &kGoodList));
  ASSERT_EQ(0, b.initialize(lib.c_str(), &kGoodList));
  EXPECT_EQ(a.mapper, b.mapper);
  EXPECT_EQ(before + 1, zuCallMapperCacheCount());
  EXPECT_EQ(42, a.answer(0));

  // The same file under another name text is another mapper.
  std::string other = freshLibName();
  ASSERT_EQ(0, c.initialize(other.c_str(), &kGoodList));
  EXPECT_NE(a.mapper, c.mapper);
  EXPECT_EQ(before + 2, zuCallMapperCacheCount());

  TestMapper d;
  ASSERT_EQ(0, d.initialize(lib.c_str(), &kTwoList));
  EXPECT_NE(a.mapper, d.mapper);
  EXPECT_EQ(42, d.answer(0));
  EXPECT_EQ(42, d.answer(1));
  EXPECT_EQ("", errorNumbers());
}

TEST_F(CallMapperTest, MissingFunctionFailsNamingItAndIsRetried) {
  useLibraryCatalogue();
  uint32_t before = zuCallMapperCacheCount();
  TestMapper m;
  EXPECT_EQ(1, m.initialize(testLib().c_str(), &kMissingList));
  EXPECT_FALSE(m.isBound());
  ASSERT_EQ("2734", errorNumbers());
  ZuError* e = errors().errorAt(0);
  ASSERT_NE(nullptr, e);
  std::string text = narrow(e->getErrorTextW());
  EXPECT_NE(std::string::npos, text.find("zuNoSuchFunction")) << text;
  EXPECT_NE(std::string::npos, text.find("zuloadtest23.so")) << text;
  errors().clear();
  EXPECT_EQ(1, m.initialize());
  EXPECT_EQ("2734", errorNumbers());
  EXPECT_EQ(before, zuCallMapperCacheCount());
}

TEST_F(CallMapperTest, MissingLibraryNullAndOverlongNames) {
  TestMapper m;
  EXPECT_EQ(1, m.initialize("/nonexistent/libnothing.so", &kGoodList));
  EXPECT_EQ("2733", errorNumbers());
  errors().clear();
  EXPECT_EQ(1, m.initialize(nullptr, &kGoodList));
  std::string longName(1025, 'a');
  EXPECT_EQ(1, m.initialize(longName.c_str(), &kGoodList));
  EXPECT_EQ("", errorNumbers());

  CallMapper raw;
  EXPECT_EQ(1, raw.setDLLName(reinterpret_cast<const unsigned char*>(longName.c_str())));
  EXPECT_EQ(1, raw.initialize());  // no list
  EXPECT_EQ(1, raw.setDLLEntryPoint(reinterpret_cast<const unsigned char*>("x"), 0));  // nothing loaded
}

TEST_F(CallMapperTest, SlotOutsideTheListIsRefused) {
  CallMapper raw;
  ASSERT_EQ(0, raw.setDLLName(reinterpret_cast<const unsigned char*>(testLib().c_str())));
  raw.setFunctionList(&kGoodList);
  ASSERT_EQ(0, raw.initialize());
  EXPECT_EQ(1, raw.setDLLEntryPoint(reinterpret_cast<const unsigned char*>("zuLoadTestAnswer"), 1));
  // A loaded mapper keeps its library: a new name changes nothing.
  EXPECT_EQ(1, raw.setDLLName(reinterpret_cast<const unsigned char*>("other.so")));
}

// The loader takes an empty or relative LD_LIBRARY_PATH entry as the current
// directory; bare names must then never come from there.
TEST_F(CallMapperTest, BareNameIsNeverTakenFromTheCurrentDirectory) {
  auto copyTo = [](const std::string& to) {
    std::ifstream in(testLib(), std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
  };
  std::string libDir = home() + "/libs", cwdDir = home() + "/cwd";
  ASSERT_EQ(0, mkdir(libDir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(cwdDir.c_str(), 0700));
  copyTo(libDir + "/libzuabs.so");
  copyTo(cwdDir + "/libzucwd.so");
  const char* old = getenv("LD_LIBRARY_PATH");
  std::string saved = old ? old : "";
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  ASSERT_EQ(0, chdir(cwdDir.c_str()));
  setenv("LD_LIBRARY_PATH", (libDir + ":").c_str(), 1);

  TestMapper fromCwd, fromAbsolute;
  int cwdResult = fromCwd.initialize("libzucwd.so", &kGoodList);
  std::string cwdErrors = errorNumbers();
  errors().clear();
  // Found through the absolute entry (the loader itself never saw this value).
  int absResult = fromAbsolute.initialize("libzuabs.so", &kGoodList);

  ASSERT_EQ(0, chdir(here));
  if (old)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(1, cwdResult);
  EXPECT_EQ("2733", cwdErrors);
  ASSERT_EQ(0, absResult) << errorNumbers();
  EXPECT_EQ(42, fromAbsolute.answer(0));
}

}  // namespace
