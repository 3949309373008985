// The browser reply's records and the AlternateServers list, without a
// network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tdsfailover.h"

using namespace tdsw;

namespace {

// One browser reply with the instance asked for and the port expected from it; a null port means
// the search must fail.
struct PortCase {
  const char* what;
  // A std::string because two cases hold a NUL inside the reply, and the search is given the size
  // beside the data.
  std::string reply;
  const char* instance;
  const char* port;  // null: none
};

class InstancePortTest : public testing::TestWithParam<PortCase> {};

TEST_P(InstancePortTest, TakesOnlyAWholeTcpValueOfTheNamedInstance) {
  const PortCase& c = GetParam();
  // Room for 15 characters and the NUL: the 15-digit value fits and the 16-digit one is refused.
  // The starting "x" shows that a failed search empties the buffer instead of leaving it alone.
  char port[16] = "x";
  const int found = FindInstancePort(c.reply.data(), c.reply.size(), c.instance, port);
  EXPECT_EQ(found, c.port ? 1 : 0);
  EXPECT_EQ(std::string(port), c.port ? c.port : "");
}

// Two records, each ended by an empty field (";;"). FIRST has port 1500 and SQLEXPRESS 1501, so a
// search that mixed up the records would return the wrong number.
const std::string kTwo =
    "ServerName;H;InstanceName;FIRST;IsClustered;No;Version;9.0;tcp;1500;;"
    "ServerName;H;InstanceName;SQLEXPRESS;IsClustered;No;tcp;1501;np;\\\\H\\pipe;;";

// Keys and values alternate: in "Version;tcp;9" the tcp stands in a value's place, so it names no
// port. A last value may end with the reply, as 77 does. "15\0" and "0;;" are separate literals
// because \00 would be read as one octal escape, and the explicit sizes keep the text after the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Replies, InstancePortTest,
    testing::Values(PortCase{"Named", kTwo, "SQLEXPRESS", "1501"}, PortCase{"CaseIgnored", kTwo, "sqlexpress", "1501"},
                    PortCase{"FirstWhenNoneAsked", kTwo, "", "1500"}, PortCase{"NullAsFirst", kTwo, nullptr, "1500"},
                    PortCase{"Unlisted", kTwo, "OTHER", nullptr},
                    PortCase{"RecordWithoutTcp", "ServerName;H;InstanceName;A;np;x;;", "A", nullptr},
                    PortCase{"KeysOutOfOrder", "InstanceName;A;ServerName;H;tcp;1;;", "A", nullptr},
                    PortCase{"ValueTooLong", "ServerName;H;InstanceName;A;tcp;1234567890123456;;", "A", nullptr},
                    PortCase{"FifteenCharacters", "ServerName;H;InstanceName;A;tcp;123456789012345;;", "A",
                             "123456789012345"},
                    PortCase{"TcpAsAValueIsNoKey", "ServerName;H;InstanceName;A;Version;tcp;9;;", "A", nullptr},
                    PortCase{"NoEndingSeparator", "ServerName;H;InstanceName;A;tcp;77", "A", "77"},
                    PortCase{"TcpWithoutValue", "ServerName;H;InstanceName;A;tcp", "A", nullptr},
                    PortCase{"Empty", "", "A", nullptr},
                    PortCase{"PortHoldingANul", std::string("ServerName;H;InstanceName;A;tcp;15\0" "0;;", 36), "A",
                             nullptr},
                    PortCase{"InstanceWithEmbeddedNul", std::string("ServerName;H;InstanceName;A\0B;tcp;5;;", 38),
                             "A", nullptr}),
    [](const testing::TestParamInfo<PortCase>& i) { return std::string(i.param.what); });

struct ListCase {
  const char* what;
  const char* list;
  // 0 when the list parses, otherwise the id of the message for the fault.
  uint16_t id;
  std::vector<std::string> addresses;
  // For an unknown or repeated name this is the name; for a syntax fault it is the rest of the
  // list from where parsing stopped, which is empty when the list just ends.
  std::string offending;
};

class AlternateListTest : public testing::TestWithParam<ListCase> {};

TEST_P(AlternateListTest, ParsesOrNamesTheFault) {
  const ListCase& c = GetParam();
  std::vector<std::string> addresses;
  std::string offending;
  EXPECT_EQ(ParseAlternateServers(c.list, &addresses, &offending), c.id);
  // Addresses are compared on success and the offending text on failure; the other output is left
  // unchecked.
  if (c.id == 0)
    EXPECT_EQ(addresses, c.addresses);
  else
    EXPECT_EQ(offending, c.offending);
}

// A comma starts the next entry and a colon the next attribute of the same one, so
// "(Address=a:ADDR=b)" gives one entry its address twice. Quotes keep the comma of "h2,1433"
// inside the value.
INSTANTIATE_TEST_SUITE_P(
    Lists, AlternateListTest,
    testing::Values(
        ListCase{"Quoted", "(Address=\"h2,1433\", Address=\"h3,1434\")", 0, {"h2,1433", "h3,1434"}, ""},
        ListCase{"ShortNameAndBlanks", " ( ADDR = h2 , Address= \"h3,1\" ) ", 0, {"h2", "h3,1"}, ""},
        ListCase{"One", "(Address=h)", 0, {"h"}, ""},
        ListCase{"UnknownName", "(Host=x)", kMsgAlternateUnknown, {}, "Host"},
        ListCase{"NamesAreCaseSensitive", "(address=x)", kMsgAlternateUnknown, {}, "address"},
        ListCase{"Repeated", "(Address=a:Address=b)", kMsgAlternateRepeated, {}, "Address"},
        ListCase{"RepeatedThroughTheShortName", "(Address=a:ADDR=b)", kMsgAlternateRepeated, {}, "ADDR"},
        ListCase{"NoParenthesis", "Address=a", kMsgAlternateSyntax, {}, "Address=a"},
        ListCase{"Unclosed", "(Address=a", kMsgAlternateSyntax, {}, ""},
        ListCase{"UnclosedQuote", "(Address=\"a,1)", kMsgAlternateSyntax, {}, "\"a,1)"},
        ListCase{"TrailingText", "(Address=a) x", kMsgAlternateSyntax, {}, "x"},
        ListCase{"EmptyValue", "(Address=)", kMsgAlternateSyntax, {}, ")"},
        ListCase{"QuotedEmptyValue", "( Address=  \"\")", kMsgAlternateSyntax, {}, "\"\")"},
        ListCase{"QuotedEmptySecond", "(Address=a, ADDR=\"\")", kMsgAlternateSyntax, {}, "\"\")"},
        ListCase{"MissingEquals", "(Address a)", kMsgAlternateSyntax, {}, "a)"},
        ListCase{"EmptyEntry", "(Address=a,)", kMsgAlternateSyntax, {}, ")"},
        ListCase{"Empty", "()", kMsgAlternateSyntax, {}, ")"}),
    [](const testing::TestParamInfo<ListCase>& i) { return std::string(i.param.what); });

}  // namespace
