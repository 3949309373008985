// gtest first: the X headers behind setupkeys.h define names it uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setupkeys.h"

namespace {

// Rows for the check that setupConnectionBound, given a description and a key list, returns enough
// room for the longest string those pairs can produce; a separate case table then fixes when
// setupAppendValue braces, doubles or refuses a value.
struct BoundRow {
  const char* name;
  std::string description;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The worst a builder can make of the list: every value braced with each
// character doubled, an empty value replaced by one character.
std::string worstCase(const BoundRow& r) {
  std::string out = "DRIVER={";
  for (char c : r.description) out += std::string(c == '}' ? 2 : 1, c);
  out += "};";
  for (auto& p : r.pairs) {
    out += p.first + "=";
    // An empty value is replaced by "}", the costliest single character: it comes out as "{}}}",
    // four characters for one.
    EXPECT_TRUE(setupAppendValue(&out, p.second.empty() ? std::string("}") : p.second, false));
    out += ';';
  }
  return out;
}

class ConnectionBoundTest : public ::testing::TestWithParam<BoundRow> {};

TEST_P(ConnectionBoundTest, CoversTheBuiltString) {
  const BoundRow& r = GetParam();
  nd* list = nullptr;
  for (auto& p : r.pairs) {
    nd* node = setupNewNode(p.first.c_str(), p.second.c_str());
    ASSERT_NE(node, nullptr);
    AddNodeToList(&list, node);
  }
  // The extra 1 is the terminating zero. A larger bound passes; one that is a byte short fails.
  EXPECT_GE(setupConnectionBound(r.description.c_str(), list), worstCase(r).size() + 1);
  FreeLinkedList(list);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ConnectionBoundTest,
    ::testing::Values(BoundRow{"Empty", "", {}}, BoundRow{"ClosingBraces", "}}}", {{"PWD", "}}}}"}, {"UID", "}"}}},
                      BoundRow{"EmptyValuesReplaced", "d", {{"LoadBalancing", ""}, {"ConnectionRetryDelay", ""}}},
                      BoundRow{"Plain", "Driver Desc", {{"HOST", "h"}, {"PORT", "50000"}}}),
    [](const ::testing::TestParamInfo<BoundRow>& i) { return std::string(i.param.name); });

TEST(AppendValueTest, BracesAndRefusal) {
  // A leading space or a semicolon forces braces. With refuseClose set, a closing brace makes the
  // call fail and leaves out empty, while an opening brace is still accepted.
  struct Case {
    const char* value;
    bool refuseClose;
    bool ok;
    const char* out;
  } cases[] = {{"plain", false, true, "plain"},   {"a;b", false, true, "{a;b}"}, {" x", false, true, "{ x}"},
               {"a}b", false, true, "{a}}b}"},    {"a}b", true, false, ""},     {"a{b", true, true, "{a{b}"},
               {"", false, true, ""}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(setupAppendValue(&out, c.value, c.refuseClose), c.ok) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
  }
}

}  // namespace
