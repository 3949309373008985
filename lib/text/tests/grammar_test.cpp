/*
 * Tests the lexer, the grammar compiler and the parser with small grammars written inline.
 * Productions and keywords are packed into tables of text and number; the compiler turns them into
 * states and transitions, and the parser follows these with the lexer's tokens, calling ReductProc
 * for nodes and FailProc for failures. A recording subclass logs both callbacks and renders the
 * finished tree as a string, so a whole parse is checked by one comparison. Cases that differ only
 * in their input sit in parameterized tables.
 */
#include <cstring>
#include <string>
#include <vector>

#include "zuparser.h"
#include "zutestenv.h"

namespace {

// Only casts, so the string behind the pointer has to outlive its use.
const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// A keyword or grammar table from (text, number) pairs.
std::string table(const std::vector<std::pair<std::string, uint16_t>>& entries) {
  // Each entry is the text, a null and the two bytes of the number in the machine's own order;
  // {"FROM", 101} takes 4 + 1 + 2 = 7 bytes.
  std::string t;
  for (const auto& e : entries) {
    t += e.first;
    t += '\0';
    t.append(reinterpret_cast<const char*>(&e.second), 2);
  }
  // An empty text ends the table. With no entries at all this null is the whole table, which the
  // "empty text" refusal case uses.
  t += '\0';
  return t;
}

// Keeps static storage because keyword lists and parsers are given a bare pointer into it. The
// numbers come back as token numbers in the expected results.
const std::string kKeywords = table({{"SELECT", 100}, {"FROM", 101}, {"WHERE", 102}, {"DISTINCT", 103}});

struct Tok {
  int16_t number;
  std::string text;
  bool operator==(const Tok& o) const { return number == o.number && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << "{" << t.number << ",'" << t.text << "'}"; }

// Collects tokens up to the end token, which is not recorded. A lexer error is recorded as {-1,
// ""} and stops the list, so a table case can expect it like a token.
std::vector<Tok> lexAll(ZuLexer& lex, int max = 32) {
  std::vector<Tok> out;
  for (int i = 0; i < max; i++) {
    int16_t n;
    const unsigned char* t;
    if (lex.nextToken(&n, &t)) {
      out.push_back({-1, ""});
      break;
    }
    if (n == ZU_TOK_END) break;
    out.push_back({n, t ? reinterpret_cast<const char*>(t) : "<null>"});
  }
  return out;
}

// Leaves and nodes in prefix order, as "number:text" or "[number".
std::string dump(const ZuReduction* r) {
  // Siblings are handled by the loop and children by recursion. A leaf prints as "2:x ", a node as
  // its number and children in brackets, and a node without children as the bare bracketed number.
  // The recursion makes this unfit for very deep trees, so the test with 20000 levels walks its
  // tree itself.
  std::string s;
  for (; r; r = r->next) {
    if (r->child) {
      s += "[" + std::to_string(r->number) + " " + dump(r->child) + "]";
    } else if (r->isTerminal) {
      s += std::to_string(r->number) + ":" + (r->text ? reinterpret_cast<const char*>(r->text) : "") + " ";
    } else {
      s += "[" + std::to_string(r->number) + "]";
    }
  }
  return s;
}

class RecordingParser : public ZuParser {
 public:
  // The grammar is a temporary string in the tests and is gone once the constructor returns, so
  // later parses and changeGoal depend on what was compiled here.
  RecordingParser(const std::string& grammar, const std::string& keywords)
      : ZuParser(U8(grammar.data()), U8(keywords.data())) {}
  // Logged before the base class builds the node, so the list shows the order in which productions
  // were completed.
  ZuReduction* ReductProc(uint16_t number, ZuReduction* first) override {
    reduced.push_back(number);
    return ZuParser::ReductProc(number, first);
  }
  // Returning 0 lets the report go on to the next frame, which a test of nested productions needs;
  // the default of 1 asks to stop.
  int FailProc(int16_t token, const unsigned char* text, uint16_t production, const unsigned char* name,
               ZuStateTransition*) override {
    failures.push_back({token, text ? reinterpret_cast<const char*>(text) : ""});
    failedIn.push_back(production);
    failedName.push_back(name ? reinterpret_cast<const char*>(name) : "");
    return stopAfterFirst ? 1 : 0;
  }
  // Frees the tree after printing it, so callers keep only the text. The text is empty when no
  // tree came back, and rc tells failure apart.
  std::string parseDump(const char* text, int* rc) {
    ZuReduction* tree = nullptr;
    *rc = parse(U8(text), &tree);
    std::string d = tree ? dump(tree) : "";
    delete tree;
    return d;
  }
  std::vector<uint16_t> reduced;
  std::vector<Tok> failures;
  std::vector<uint16_t> failedIn;
  std::vector<std::string> failedName;
  int stopAfterFirst = 1;
};

}  // namespace

class GrammarTest : public ZuTestEnv {};

// ---- lexer ------------------------------------------------------------------------

TEST_F(GrammarTest, LexerSplitsOperatorsAndBacksUpOneCharacter) {
  // The operator is not joined: '!' and '=' arrive as 10 and 23.
  ZuLexer lex(U8("a!=b"), nullptr);
  int16_t n;
  const unsigned char* t;
  std::vector<int16_t> got;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(0, lex.nextToken(&n, &t));
    got.push_back(n);
  }
  EXPECT_EQ((std::vector<int16_t>{2, 10, 23}), got);
  // Goes back by one character, not to the start of the operator, so '=' is read again and '!' is
  // not.
  lex.backup();
  ASSERT_EQ(0, lex.nextToken(&n, &t));
  EXPECT_EQ(23, n);
  EXPECT_STREQ("=", reinterpret_cast<const char*>(t));
  ASSERT_EQ(0, lex.nextToken(&n, &t));
  EXPECT_EQ(2, n);
  EXPECT_STREQ("b", reinterpret_cast<const char*>(t));
  ASSERT_EQ(0, lex.nextToken(&n, &t));
  EXPECT_EQ(ZU_TOK_END, n);
}

TEST_F(GrammarTest, KeywordCaseFollowsTheListsSwitch) {
  ZuKeywordList list(U8(kKeywords.data()));
  ZuLexer lex(U8("select"), &list);
  // The switch is set after the lexer was built and still takes effect, because the lexer consults
  // the list at each lookup. The token text keeps the case it was typed in.
  list.setCaseSensitiveCompare(0);
  EXPECT_EQ((std::vector<Tok>{{100, "select"}}), lexAll(lex));
  list.setCaseSensitiveCompare(1);
  // With case compared, "select" is no keyword and falls back to the plain word number 2.
  lex.newString(U8("select SELECT"));
  EXPECT_EQ((std::vector<Tok>{{2, "select"}, {100, "SELECT"}}), lexAll(lex));
}

struct LexCase {
  const char* text;
  int quotesOff;
  std::vector<Tok> tokens;
};

class LexerTable : public GrammarTest, public ::testing::WithParamInterface<LexCase> {};

TEST_P(LexerTable, Tokens) {
  const LexCase& c = GetParam();
  ZuLexer lex(U8(c.text), nullptr);
  // With no literal quote characters, quote marks come out as ordinary punctuation with numbers of
  // their own instead of 40.
  if (c.quotesOff) lex.setLiteralQuoteChars(0, 0, 0);
  EXPECT_EQ(c.tokens, lexAll(lex));
}

// Inside quotes nextToken still splits at blanks, so "a b" gives two words between two quote
// tokens, while an empty literal gives one empty word. A quote that is never closed swallows the
// rest into a single token 4, and a control character is an error. Runs such as (+) and ::= come
// out one character at a time.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTable,
    ::testing::Values(LexCase{"'abc'", 0, {{40, "'"}, {2, "abc"}, {40, "'"}}},
                      LexCase{"''", 0, {{40, "'"}, {2, ""}, {40, "'"}}},
                      LexCase{"x \"a b\" y", 0, {{2, "x"}, {40, "\""}, {2, "a"}, {2, "b"}, {40, "\""}, {2, "y"}}},
                      LexCase{"\" ' `", 1, {{32, "\""}, {33, "'"}, {9, "`"}}},
                      LexCase{"a ^ b", 0, {{2, "a"}, {15, "^"}, {2, "b"}}},
                      LexCase{"a (+) b", 0, {{2, "a"}, {18, "("}, {22, "+"}, {19, ")"}, {2, "b"}}},
                      LexCase{"[x] ~ \\ 12 ; ::=", 0,
                              {{27, "["}, {2, "x"}, {29, "]"}, {8, "~"}, {25, "\\"}, {5, "12"}, {31, ";"},
                               {30, ":"}, {30, ":"}, {23, "="}}},
                      LexCase{"a \x01 b", 0, {{2, "a"}, {-1, ""}}},
                      LexCase{"'open", 0, {{4, "'open"}}}));

TEST_F(GrammarTest, LiteralContentsComeWholeBeforeTheClosingQuote) {
  ZuLexer lex(U8("'a b c' z"), nullptr);
  int16_t n;
  const unsigned char* t;
  ASSERT_EQ(0, lex.nextToken(&n, &t));
  EXPECT_EQ(40, n);
  EXPECT_EQ(1, lex.tokenIsLiteral());
  // Takes everything up to the closing quote as one text, blanks included, and leaves that quote
  // as the next token.
  ASSERT_EQ(0, lex.getLiteralContents(&t));
  EXPECT_STREQ("a b c", reinterpret_cast<const char*>(t));
  EXPECT_EQ((std::vector<Tok>{{40, "'"}, {2, "z"}}), lexAll(lex));
  EXPECT_EQ(0, lex.tokenIsLiteral());
  // Outside a literal the call is refused with 1.
  EXPECT_EQ(1, lex.getLiteralContents(&t));
}

TEST_F(GrammarTest, PositionRestoresInsideALiteral) {
  ZuLexer lex(U8("'a b' c"), nullptr);
  int16_t n;
  const unsigned char* t;
  lex.nextToken(&n, &t);  // '
  lex.nextToken(&n, &t);  // a
  // The saved position has to carry the fact that the lexer is within a literal. Without it, the
  // quote after b would be read as an opening one, and the second run would differ from the first.
  ZuLexerPosition at;
  lex.getPosition(&at);
  std::vector<Tok> rest = lexAll(lex);
  EXPECT_EQ((std::vector<Tok>{{2, "b"}, {40, "'"}, {2, "c"}}), rest);
  lex.setPosition(at);
  EXPECT_EQ(rest, lexAll(lex));
}

// ---- compiler and network ------------------------------------------------------------

struct BadGrammar {
  const char* why;
  std::vector<std::pair<std::string, uint16_t>> productions;
};

class GrammarRefusal : public GrammarTest, public ::testing::WithParamInterface<BadGrammar> {};

TEST_P(GrammarRefusal, DoesNotCompile) {
  // SELECT and the other words are known keywords, so a case fails for its stated reason and not
  // for an unknown keyword.
  ZuKeywordList list(U8(kKeywords.data()));
  std::string text = table(GetParam().productions);
  ZuGrammar g(U8(text.data()), &list);
  // A constructor has no return code, so refusal is visible only as compiled staying 0.
  EXPECT_EQ(0, g.compiled) << GetParam().why;
}

// In the indirect recursion case the optional part of a can be skipped, so goal reaches a, b and
// goal again without using up a token. Each other case breaks one rule of the notation, such as
// lower-case names without digits, a required production called goal, or names that must be
// defined.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrammarRefusal,
    ::testing::Values(BadGrammar{"capital in a name", {{"Goal ::= SELECT", 1000}}},
                      BadGrammar{"digit in a name", {{"goal ::= x1", 1000}}},
                      BadGrammar{"digit in the production name", {{"goal2 ::= SELECT", 1000}}},
                      BadGrammar{"no ::=", {{"goal SELECT", 1000}}},
                      BadGrammar{"only :=", {{"goal := SELECT", 1000}}},
                      BadGrammar{"unclosed [", {{"goal ::= [ SELECT", 1000}}},
                      BadGrammar{"{ closed by ]", {{"goal ::= { SELECT ]", 1000}}},
                      BadGrammar{"empty alternative", {{"goal ::= SELECT | ", 1000}}},
                      BadGrammar{"no goal", {{"other ::= SELECT", 1000}}},
                      BadGrammar{"undefined name", {{"goal ::= SELECT missing-part", 1000}}},
                      BadGrammar{"special name as production", {{"alphanum ::= SELECT", 1000}}},
                      BadGrammar{"direct left recursion", {{"goal ::= goal FROM | SELECT", 1000}}},
                      BadGrammar{"indirect left recursion",
                                 {{"goal ::= a FROM", 1000}, {"a ::= [ WHERE ] b", 1001}, {"b ::= goal", 1002}}},
                      BadGrammar{"nesting too deep", {{std::string("goal ::= ") + std::string(100, '[') + "SELECT" +
                                                           std::string(100, ']'),
                                                       1000}}},
                      BadGrammar{"empty text", {}}));

TEST_F(GrammarTest, AlternativesOnOneKeywordAreDuplicatesWithTheDefaultLast) {
  ZuKeywordList list(U8(kKeywords.data()));
  // Both alternatives begin with SELECT, so one token has two ways out of the same state, and
  // skipping the brackets is a third.
  std::string text = table({{"goal ::= [ SELECT FROM | SELECT WHERE ] alphanum", 1000}});
  ZuGrammar g(U8(text.data()), &list);
  ASSERT_EQ(1, g.compiled);
  ZuProduction* goal;
  ASSERT_EQ(0, g.getParseTable(&goal));
  // The goal's top state jumps into the state of its only alternative, which
  // holds the optional part.
  ZuParseState* x = goal->getParseTop()->getTransitionList()->nextParseState;
  ZuStateTransition* first = x->getTransitionList();
  ASSERT_NE(nullptr, first);
  ZuStateTransition* second = first->getNextTransition();
  ASSERT_NE(nullptr, second);
  // The flag on both transitions marks a choice that the token alone cannot settle.
  EXPECT_EQ(1, first->duplicate);
  EXPECT_EQ(1, second->duplicate);
  ZuStateTransition* t;
  // The last argument counts the matches to pass over: 0 gives the first, 1 the second, 2 the
  // state's default that skips the optional part, and 3 finds nothing and returns 1.
  ASSERT_EQ(0, x->nextState(100, U8("select"), &t, 0));
  EXPECT_EQ(first, t);
  ASSERT_EQ(0, x->nextState(100, U8("select"), &t, 1));
  EXPECT_EQ(second, t);
  ASSERT_EQ(0, x->nextState(100, U8("select"), &t, 2));
  EXPECT_EQ(x->getOthersState(), t);
  EXPECT_EQ(ActionJump, t->action);
  EXPECT_EQ(1, x->nextState(100, U8("select"), &t, 3));
}

TEST_F(GrammarTest, TransitionsMatchQuotesAndWordsByTheirRules) {
  // match returns 0 for a match and 1 otherwise.
  ZuStateTransition dq, lit, foo, word;
  dq.tokenType = 32;
  lit.tokenType = 40;
  foo.tokenType = 2;
  foo.setTokenString(U8("Foo"));
  word.tokenType = 2;
  // The lexer reports either quote as 40, so a transition of type 32 has to look at the text to
  // accept only the double quote, while type 40 takes both.
  EXPECT_EQ(0, dq.match(40, U8("\"")));
  EXPECT_EQ(1, dq.match(40, U8("'")));
  EXPECT_EQ(0, lit.match(40, U8("\"")));
  EXPECT_EQ(0, lit.match(40, U8("'")));
  // A set token string is compared without regard to case, and a null text does not match it. With
  // no string set, as in word, the type alone decides.
  EXPECT_EQ(0, foo.match(2, U8("foo")));
  EXPECT_EQ(0, foo.match(2, U8("FOO")));
  EXPECT_EQ(1, foo.match(2, U8("bar")));
  EXPECT_EQ(1, foo.match(2, nullptr));
  EXPECT_EQ(0, word.match(2, U8("anything")));
  EXPECT_EQ(1, word.match(5, U8("5")));
}

TEST_F(GrammarTest, OversizedElementTablesAreRefused) {
  std::string big(70000, 'x');
  resourceElement e[] = {{big.c_str(), 1000}};
  uint32_t size = 0;
  EXPECT_EQ(nullptr, zuPackResourceElements(e, 1, &size));
  ZuKeywordList list(U8(kKeywords.data()));
  ZuGrammar g(e, 1, &list);
  EXPECT_EQ(0, g.compiled);
  // The same one-element form with a short text compiles, which pins the refusal above on the
  // size.
  resourceElement ok[] = {{"goal ::= SELECT", 1000}};
  ZuGrammar g2(ok, 1, &list);
  EXPECT_EQ(1, g2.compiled);
}

// ---- parser ---------------------------------------------------------------------------

TEST_F(GrammarTest, ParsesIntoTheGoalsNodeWithLeaves) {
  RecordingParser p(table({{"goal ::= SELECT alphanum", 1000}}), kKeywords);
  ASSERT_EQ(1, p.compiled);
  int rc;
  EXPECT_EQ("[1000 100:select 2:x ]", p.parseDump("select x", &rc));
  EXPECT_EQ(0, rc);
  EXPECT_TRUE(p.failures.empty());
}

TEST_F(GrammarTest, LeftOverTextFailsOnceWithItsToken) {
  RecordingParser p(table({{"goal ::= SELECT alphanum", 1000}}), kKeywords);
  int rc;
  // "select x" alone satisfies the goal, so the failure comes from requiring the end of the text,
  // and it names the first token left over.
  p.parseDump("select x y", &rc);
  EXPECT_EQ(1, rc);
  EXPECT_EQ((std::vector<Tok>{{2, "y"}}), p.failures);
  EXPECT_EQ((std::vector<uint16_t>{1000}), p.failedIn);
  EXPECT_EQ("goal", p.failedName[0]);
}

TEST_F(GrammarTest, FailureIsReportedFromTheBottomFrameUp) {
  RecordingParser p(table({{"goal ::= SELECT inner", 1000}, {"inner ::= FROM alphanum", 1001}}), kKeywords);
  p.stopAfterFirst = 0;
  int rc;
  // The 5 fails where inner wants a word, while goal is still open around it. Both frames are
  // reported, the outermost first.
  p.parseDump("select from 5", &rc);
  EXPECT_EQ(1, rc);
  EXPECT_EQ((std::vector<uint16_t>{1000, 1001}), p.failedIn);
  EXPECT_EQ((std::vector<std::string>{"goal", "inner"}), p.failedName);
}

TEST_F(GrammarTest, SharedStartIsResolvedByGoingBack) {
  RecordingParser p(table({{"goal ::= a | b", 1000},
                           {"a ::= SELECT x-part", 1001},
                           {"b ::= SELECT y-part", 1002},
                           {"x-part ::= FROM alphanum", 1003},
                           {"y-part ::= WHERE alphanum", 1004}}),
                    kKeywords);
  ASSERT_EQ(1, p.compiled);
  int rc;
  // The parser enters a first, since both start with SELECT, and finds at "where" that x-part
  // needs FROM. It then goes back and takes b, and no 1001 shows up in the tree.
  EXPECT_EQ("[1000 [1002 100:select [1004 102:where 2:q ]]]", p.parseDump("select where q", &rc));
  EXPECT_EQ(0, rc);
  // Nodes are made only once the right way is known.
  EXPECT_EQ((std::vector<uint16_t>{1004, 1002, 1000}), p.reduced);
  // The log grows across parses, so it is emptied before the second one.
  p.reduced.clear();
  EXPECT_EQ("[1000 [1001 100:select [1003 101:from 2:t ]]]", p.parseDump("select from t", &rc));
  EXPECT_EQ((std::vector<uint16_t>{1003, 1001, 1000}), p.reduced);
}

TEST_F(GrammarTest, ThirdAlternativeOfOneFrameIsReplayed) {
  RecordingParser p(
      table({{"goal ::= SELECT alphanum FROM | SELECT alphanum WHERE | SELECT number", 1000}}), kKeywords);
  int rc;
  // The first two alternatives want a word after SELECT and fail on 5, so two wrong ways are given
  // up before the third fits.
  EXPECT_EQ("[1000 100:select 5:5 ]", p.parseDump("select 5", &rc));
  EXPECT_EQ(0, rc);
  // Here the first alternative fails only at its third token, so the word already read has to be
  // replayed for the second.
  EXPECT_EQ("[1000 100:select 2:a 102:where ]", p.parseDump("select a where", &rc));
  p.parseDump("select a a", &rc);
  EXPECT_EQ(1, rc);
}

TEST_F(GrammarTest, WordsOfAllAlternativesStartTheProduction) {
  // Entered from another production, each literal first word must count.
  RecordingParser p(table({{"goal ::= p", 1000}, {"p ::= ~foo alphanum | ~bar alphanum", 1001}}), kKeywords);
  int rc;
  EXPECT_EQ("[1000 [1001 2:bar 2:x ]]", p.parseDump("bar x", &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("[1000 [1001 2:FOO 2:x ]]", p.parseDump("FOO x", &rc));
  p.parseDump("baz x", &rc);
  EXPECT_EQ(1, rc);
}

struct ParseCase {
  const char* grammar;
  const char* text;
  int rc;
};

class RepetitionTable : public GrammarTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(RepetitionTable, Parses) {
  RecordingParser p(table({{GetParam().grammar, 1000}}), kKeywords);
  ASSERT_EQ(1, p.compiled) << GetParam().grammar;
  int rc;
  p.parseDump(GetParam().text, &rc);
  EXPECT_EQ(GetParam().rc, rc) << GetParam().grammar << " / " << GetParam().text;
}

// { }* allows no repetition at all and { }+ needs one, hence the failure on empty text. "a," fails
// because the comma needs another word after it, and \\| stands for a bar in the text, not for a
// further alternative.
INSTANTIATE_TEST_SUITE_P(Cases, RepetitionTable,
                         ::testing::Values(ParseCase{"goal ::= alphanum { , alphanum }*", "a", 0},
                                           ParseCase{"goal ::= alphanum { , alphanum }*", "a, b, c", 0},
                                           ParseCase{"goal ::= alphanum { , alphanum }*", "a,", 1},
                                           ParseCase{"goal ::= { alphanum }+", "a b c", 0},
                                           ParseCase{"goal ::= { alphanum }+", "", 1},
                                           ParseCase{"goal ::= [ DISTINCT ] alphanum", "x", 0},
                                           ParseCase{"goal ::= [ DISTINCT ] alphanum", "distinct x", 0},
                                           ParseCase{"goal ::= [ DISTINCT ] alphanum", "distinct", 1},
                                           ParseCase{"goal ::= SELECT \\| alphanum", "select | x", 0},
                                           ParseCase{"goal ::= alphanum ( number )", "f(12)", 0},
                                           ParseCase{"goal ::= alphanum ( number )", "f(x)", 1}));

TEST_F(GrammarTest, LiteralContentsAreOneToken) {
  RecordingParser p(table({{"goal ::= literal-quote-char literal-contents literal-quote-char", 1000}}), kKeywords);
  int rc;
  // Token 41 carries the blank and the comma unsplit; the empty literal in the next parse still
  // yields a 41 leaf, with empty text.
  EXPECT_EQ("[1000 40:' 41:a b, c 40:' ]", p.parseDump("'a b, c'", &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("[1000 40:\" 41: 40:\" ]", p.parseDump("\"\"", &rc));
  // Only the double quote opens a literal from here on, so the single quotes no longer fit the
  // goal.
  p.setLiteralQuoteChars('"', 0, 0);
  p.parseDump("'x'", &rc);
  EXPECT_EQ(1, rc);
}

TEST_F(GrammarTest, ChangedGoalParsesItsOwnLanguage) {
  RecordingParser p(table({{"goal ::= SELECT alphanum", 1000}, {"other ::= FROM number", 1001}}), kKeywords);
  int rc;
  // An unknown name is refused with 1, and the goal can still be changed afterwards.
  EXPECT_EQ(1, p.changeGoal(U8("missing")));
  EXPECT_EQ(0, p.changeGoal(U8("other")));
  EXPECT_EQ("[1001 101:from 5:3 ]", p.parseDump("from 3", &rc));
  // The former goal's language is no longer accepted.
  p.parseDump("select x", &rc);
  EXPECT_EQ(1, rc);
}

TEST_F(GrammarTest, UncompiledParserRefusesEveryText) {
  ZuParser p(U8(table({{"goal ::= [", 1000}}).data()), U8(kKeywords.data()));
  EXPECT_EQ(0, p.compiled);
  // A non-null start value proves that parse stores null itself before refusing, so a caller may
  // delete the result unconditionally.
  ZuReduction* tree = reinterpret_cast<ZuReduction*>(1);
  EXPECT_EQ(1, p.parse(U8("x"), &tree));
  EXPECT_EQ(nullptr, tree);
}

TEST_F(GrammarTest, LongRightRecursionParsesAndFreesWithoutRecursion) {
  RecordingParser p(table({{"goal ::= alphanum [ , goal ]", 1000}}), kKeywords);
  std::string text;
  // Every further ", a" opens another goal inside the previous one, so 20000 words make 20000
  // nested nodes.
  for (int i = 0; i < 20000; i++) text += i ? ", a" : "a";
  ZuReduction* tree = nullptr;
  ASSERT_EQ(0, p.parse(U8(text.c_str()), &tree));
  int depth = 0;
  // In each node the children are the word, the comma and the nested goal, so the step is child,
  // next, next. The innermost node has only the word, which ends the walk.
  for (ZuReduction* r = tree; r; r = r->child ? r->child->next ? r->child->next->next : nullptr : nullptr) depth++;
  EXPECT_EQ(20000, depth);
  // A delete that called itself for each level would be 20000 calls deep here.
  delete tree;
}

TEST_F(GrammarTest, SubtreeDeletionUnlinksItFromItsParent) {
  ZuReduction* root = new ZuReduction(1000, nullptr);
  ZuReduction* a = new ZuReduction(2, U8("a"));
  ZuReduction* b = new ZuReduction(2, U8("b"));
  root->addChild(a);
  root->addChild(b);
  EXPECT_EQ(root, b->getGoal());
  EXPECT_EQ(1, a->terminal());
  EXPECT_EQ(0, root->terminal());
  // Deleting a child directly has to take it out of the sibling list; otherwise deleting root
  // below would reach a freed node.
  delete a;
  EXPECT_EQ(b, root->getChild());
  EXPECT_EQ(nullptr, b->getPrevSibling());
  // Frees b as well, which is why b has no delete of its own.
  delete root;
}
