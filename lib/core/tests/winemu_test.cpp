/*
 * Checks replacements for Windows calls and the text helpers beside them: message boxes that print
 * to standard output, private-profile reading and writing, menu accelerators, the tokenizer
 * buttoken and the growing buffer butxpand. Many tests run a table of inputs and wanted results,
 * clearing the error list between rows where failures are expected. Accelerator tests pass one set
 * through several calls, and butxpand keeps its state in the caller's buffer, pointer and
 * capacity, so the order of calls matters in both. zuAllocSeam makes an allocation fail on
 * purpose.
 */
#include "zuwinemu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testlocales.h"
#include "zuini.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

class WinEmuTest : public ZuTestEnv {
 protected:
  std::string path(const char* name) const { return home() + "/" + name; }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  void put(const char* name, const std::string& text) { std::ofstream(path(name), std::ios::binary) << text; }
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The text of the first error on the list, for messages from the catalogue.
  std::string firstErrorText() {
    ZuError* e = errors().getCount() ? errors().errorAt(0) : nullptr;
    return e ? narrow(e->getErrorTextW()) : std::string();
  }
};

// The caption is printed when there is one and the style is not 0; otherwise its line stays empty
// but the newline remains. A null text prints as an empty line. The answer is 2 whatever the
// style.
TEST_F(WinEmuTest, MessageBoxPrintsAndAnswersTwo) {
  struct Case {
    const char* text;
    const char* caption;
    uint32_t style;
    const char* printed;
  } cases[] = {
      {"Connection failed", "Setup", 16, "Setup:\nConnection failed\n"},
      {"Connection failed", nullptr, 16, "\nConnection failed\n"},
      {"Connection failed", "Setup", 0, "\nConnection failed\n"},
      {nullptr, "Setup", 1, "Setup:\n\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int rc = MessageBox(nullptr, c.text, c.caption, c.style);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(rc, 2);
  }
  testing::internal::CaptureStdout();
  int16_t rc = guiMessageBox(nullptr, "t", "c", 0x30);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "c:\nt\n");
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(SetWindowPos(nullptr, nullptr, 1, 2, 3, 4, 5), 0);
}

// The start of the text decides: '1', 't' or "on" in either case. So "10" and "ONE" are true,
// while "o" is too short and the blank in " 1" is not skipped.
TEST_F(WinEmuTest, IsTrueStr) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"1", 1},  {"true", 1},  {"T", 1},   {"t", 1},  {"on", 1}, {"ON", 1}, {"oN", 1}, {"ONE", 1}, {"10", 1},
      {"0", 0},  {"yes", 0},   {"off", 0}, {"", 0},   {"o", 0},  {"No", 0}, {" 1", 0}, {"false", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isTrueStr(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST_F(WinEmuTest, PrivateProfileFunctionsUseTheirOwnCaches) {
  put("dsn.ini", "[Sales]\nHost=db1\nPort=1521\n");
  std::string file = path("dsn.ini");
  ZuIniFileCacheList* shared = zuIniCacheList();
  ASSERT_NE(shared, nullptr);
  // Counted before and after, since these calls must not add the file to the shared cache list.
  ZUSIZE_T sharedBefore = shared->count();

  char buf[64];
  EXPECT_EQ(GetPrivateProfileString("Sales", "Host", "none", buf, sizeof buf, file.c_str()), 3);
  EXPECT_STREQ(buf, "db1");
  EXPECT_EQ(GetPrivateProfileInt("Sales", "Port", 7, file.c_str()), 1521u);
  EXPECT_EQ(GetPrivateProfileInt("Sales", "Missing", 7, file.c_str()), 7u);
  EXPECT_EQ(WritePrivateProfileString("Sales", "Host", "db2", file.c_str()), 1);
  EXPECT_EQ(GetPrivateProfileString("Sales", "Host", "none", buf, sizeof buf, file.c_str()), 3);
  EXPECT_STREQ(buf, "db2");
  EXPECT_NE(get("dsn.ini").find("Host=db2"), std::string::npos);
  // A new file is created by the writer.
  EXPECT_EQ(WritePrivateProfileString("New", "K", "v", path("new.ini").c_str()), 1);
  EXPECT_EQ(GetPrivateProfileString("New", "K", "", buf, sizeof buf, path("new.ini").c_str()), 1);
  EXPECT_EQ(shared->count(), sharedBefore);
}

TEST_F(WinEmuTest, PrivateProfileDefaultsWhenTheFileCannotBeRead) {
  std::string missing = path("missing.ini");
  char want[8], got[8];
  // The expected result comes from the reader called with no cache, so the two must agree in
  // length as well as text. Eight bytes leave 7 for the default, "0123456".
  int32_t wantLen = zuGetPrivateProfileString("S", "K", "0123456789", want, sizeof want,
                                              static_cast<ZuIniFileCache*>(nullptr));
  EXPECT_EQ(GetPrivateProfileString("S", "K", "0123456789", got, sizeof got, missing.c_str()), wantLen);
  EXPECT_STREQ(got, want);
  EXPECT_STREQ(got, "0123456");
  EXPECT_EQ(GetPrivateProfileString("S", "K", nullptr, got, sizeof got, nullptr), 0);
  EXPECT_STREQ(got, "");
  EXPECT_EQ(GetPrivateProfileInt("S", "K", 42, missing.c_str()), 42u);
  EXPECT_EQ(WritePrivateProfileString("S", "K", "v", path("no/such/dir.ini").c_str()), 0);
}

TEST_F(WinEmuTest, AcceleratorMarkersWithoutCatalogueAreTheNumber) {
  // No catalogue: message 21800 reads as its number, so 2, 1, 8 and 0 mark.
  unsigned char markers[1024];
  ASSERT_EQ(getMenuAccelerator(markers), 5);
  EXPECT_STREQ(reinterpret_cast<char*>(markers), "21800");
  const unsigned char* text = U("Page 0 of 1");
  // The markers are tried in their order, not by position in the text.
  EXPECT_EQ(findMenuAccelerator(text), text + 10);
  EXPECT_EQ(findMenuAccelerator(U("none here")), nullptr);

  ZuAcceleratorSet used;
  unsigned char buf[32] = "Open";
  ASSERT_EQ(makeDialogText(used, buf, sizeof buf, 0), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "2Open");
  EXPECT_TRUE(used.has('o'));
}

TEST_F(WinEmuTest, MakeDialogText) {
  useLibraryCatalogue();
  unsigned char markers[1024];
  ASSERT_EQ(getMenuAccelerator(markers), 1);
  ASSERT_EQ(markers[0], '&');

  struct Case {
    const char* format;
    int32_t number;
    const char* want;
    unsigned char accelerator;
  } cases[] = {
      {"&File", 0, "&File", 'f'},                  // already marked: unchanged
      {"Format", 0, "F&ormat", 'o'},               // 'f' is taken
      {"  Exit", 0, "  &Exit", 'e'},               // blanks are passed over
      {"Item %d of 9", 12, "&Item 12 of 9", 'i'},  // number filled in
      {"%u%% done", 7, "7% &done", 'd'},           // 7, '%' taken below, then 'd'
      {"fox", 0, "&fox", 'f'},                     // every letter taken
      {"Sa&ve", 0, "Sa&ve", 'v'},
  };
  // One set runs through the table, so rows depend on those above: 'f' from "&File" pushes
  // "Format" on to 'o'. When no letter is free, as for "fox", the first is marked again.
  ZuAcceleratorSet used;
  used.add('7');
  used.add('%');
  used.add('x');
  for (const Case& c : cases) {
    if (!strcmp(c.format, "fox")) used.add('o');
    unsigned char buf[64];
    strcpy(reinterpret_cast<char*>(buf), c.format);
    ASSERT_EQ(makeDialogText(used, buf, sizeof buf, c.number), 0) << c.format;
    EXPECT_STREQ(reinterpret_cast<char*>(buf), c.want) << c.format;
    EXPECT_TRUE(used.has(c.accelerator)) << c.format;
  }
  EXPECT_EQ(errors().getCount(), 0u);

  ZuAcceleratorSet none;
  setAcceleratorKey(none, U("E&xport"));
  EXPECT_TRUE(none.has('x'));
  setAcceleratorKey(none, U("Trailing&"));
  setAcceleratorKey(none, U("Unmarked"));
  for (unsigned c = 0; c < 256; c++) EXPECT_EQ(none.has(static_cast<unsigned char>(c)), c == 'x') << c;
}

TEST_F(WinEmuTest, MakeDialogTextRefusesUnsafeResults) {
  useLibraryCatalogue();
  ZuAcceleratorSet used;
  // "Row 123456" has 10 characters and needs 11 bytes even before a marker is added. Of the
  // conversions in these tests a single %d is accepted; %s, a second %d, %*d and %ld would not
  // match the one 32-bit number passed.
  struct Case {
    const char* format;
    int32_t number;
    ZUSIZE_T size;
    uint16_t error;
  } cases[] = {
      {"Open", 0, 5, ZU_ERR_DIALOG_TEXT_TOO_LONG},  // the marker needs a sixth byte
      {"Row %d", 123456, 10, ZU_ERR_DIALOG_TEXT_TOO_LONG},
      {"Name %s", 1, 64, ZU_ERR_DIALOG_TEXT_FORMAT},
      {"%d of %d", 1, 64, ZU_ERR_DIALOG_TEXT_FORMAT},
      {"%*d", 1, 64, ZU_ERR_DIALOG_TEXT_FORMAT},
      {"%ld", 1, 64, ZU_ERR_DIALOG_TEXT_FORMAT},
  };
  for (const Case& c : cases) {
    errors().clear();
    unsigned char buf[64];
    strcpy(reinterpret_cast<char*>(buf), c.format);
    EXPECT_EQ(makeDialogText(used, buf, c.size, c.number), 1) << c.format;
    // A refusal leaves the buffer as it was; the loop further down checks that no accelerator was
    // recorded either.
    EXPECT_STREQ(reinterpret_cast<char*>(buf), c.format);
    EXPECT_EQ(errorNumbers(), std::to_string(c.error)) << c.format;
  }
  for (unsigned c = 0; c < 256; c++) EXPECT_FALSE(used.has(static_cast<unsigned char>(c)));
  errors().clear();
  unsigned char buf[8] = "Open";
  EXPECT_EQ(makeDialogText(used, buf, 5, 0), 1);
  EXPECT_NE(firstErrorText().find("5 bytes"), std::string::npos) << firstErrorText();
  // A format without conversions is fine with a number.
  unsigned char plain[16] = "Close";
  EXPECT_EQ(makeDialogText(used, plain, sizeof plain, 3), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(plain), "&Close");
}

// ---------------------------------------------------------------- buttoken

struct TokenCase {
  const char* text;
  uint16_t mode;
  const char* token;
  const char* rest;
};

void expectTokens(const TokenCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const TokenCase& c = cases[i];
    unsigned char token[64];
    memset(token, 0x55, sizeof token);
    const unsigned char* p = U(c.text);
    ASSERT_EQ(buttoken(token, &p, c.mode, sizeof token, zuCPLocale), 0) << c.text << " mode " << c.mode;
    EXPECT_STREQ(reinterpret_cast<char*>(token), c.token) << c.text << " mode " << c.mode;
    EXPECT_STREQ(reinterpret_cast<const char*>(p), c.rest) << c.text << " mode " << c.mode;
  }
}

TEST_F(WinEmuTest, ButtokenClasses) {
  const uint16_t K = BUT_TOKEN_KEEP_CASE;
  // The low part of the mode picks which characters one token may hold: 1 keeps x.y=z together, 3
  // keeps dotted names, 4 keeps 12:30.5, while 5 ends at '.' in a.b and at ':' in 12:30. Plain
  // words are folded to capitals unless BUT_TOKEN_KEEP_CASE is added; quoted tokens and {...} keep
  // their case. A doubled quote inside a quoted token becomes one, and the outer quotes stay.
  const TokenCase cases[] = {
      {"  select * from t", 5, "SELECT", " * from t"},
      {"Select x", 5 | K, "Select", " x"},
      {"abc def", 1, "ABC", " def"},
      {"a`b c`d e", 1, "A`B C`D", " e"},
      {"x.y=z,w", 1, "X.Y=Z", ",w"},
      {"key|rest", 1, "KEY", "|rest"},
      {",x", 1, ",", "x"},
      {"(+)", 1, "(+)", ""},
      {"'it''s' x", 5, "'it's'", " x"},
      {"\"Mixed Case\"", 5, "\"Mixed Case\"", ""},
      {"`a``b`", 5, "`a`b`", ""},
      {"12.5x", 5, "12.5", "x"},
      {"12.5.3", 5, "12.5", ".3"},
      {".5+", 5, ".5", "+"},
      {".abc", 5, ".", "abc"},
      {".abc d", 3, ".ABC", " d"},
      {"a.b.c d", 3, "A.B.C", " d"},
      {"a.b", 5, "A", ".b"},
      {"#tmp$1 x", 2, "#TMP$1", " x"},
      {"a\\-b+c", 6, "A-B", "+c"},
      {"a\\xb", 2, "A", "\\xb"},
      {"#x", 5, "#", "x"},
      {"12:30.5 x", 4, "12:30.5", " x"},
      {":host:1", 4, ":HOST:1", ""},
      {"12:30", 5, "12", ":30"},
      {"{fn Now()} x", 5, "{fn Now()}", " x"},
      {"<=1", 5, "<=", "1"},
      {"<>1", 5, "<>", "1"},
      {">=1", 5, ">=", "1"},
      {"!=1", 5, "!=", "1"},
      {"!<1", 5, "!<", "1"},
      {"**2", 5, "**", "2"},
      {"*=2", 5, "*=", "2"},
      {"=*b", 5, "=*", "b"},
      {"||b", 5, "||", "b"},
      {"<a", 5, "<", "a"},
      {"|a", 5, "|", "a"},
      {"(+)x", 5, "(+)", "x"},
      {"(+x", 5, "(", "+x"},
      {"?Param_1 x", 5, "?Param_1", " x"},
      {"?1", 5, "?", "1"},
      {"_a1 b", 5, "_A1", " b"},
      {";x", 5, ";", "x"},
      {"   ", 5, "", ""},
  };
  expectTokens(cases, sizeof cases / sizeof cases[0]);
  // No text reads as the end of the text.
  unsigned char token[8] = "x";
  const unsigned char* none = nullptr;
  EXPECT_EQ(buttoken(token, &none, 5, sizeof token, zuCPLocale), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(token), "");
  EXPECT_EQ(none, nullptr);
}

TEST_F(WinEmuTest, ButtokenUnclosedAndTooLong) {
  useLibraryCatalogue();
  struct Case {
    const char* text;
    uint16_t mode;
    uint16_t size;
    uint16_t error;
    const char* tokenSoFar;
  } cases[] = {
      {"'abc", 5, 64, 2703, "'abc"},
      {"{fn x", 5, 64, 2703, "{fn x"},
      {"abcdef", 5, 4, 2700, "abc"},
      {"'abcdef'", 5, 4, 2700, "'ab"},
      {"abc", 5 | BUT_TOKEN_MOVE, 3, 2700, "ab"},  // too small to hold an address
      {"x", 5, 0, 2700, nullptr},
  };
  for (const Case& c : cases) {
    errors().clear();
    unsigned char token[64] = "unchanged";
    const unsigned char* p = U(c.text);
    EXPECT_EQ(buttoken(token, &p, c.mode, c.size, zuCPLocale), 1) << c.text;
    // On failure the source pointer does not move, so the caller can read the same text again.
    EXPECT_EQ(p, U(c.text)) << c.text;
    EXPECT_EQ(errorNumbers(), std::to_string(c.error)) << c.text;
    if (c.tokenSoFar) {
      // What was read so far stays in the token, one byte less than the size: 4 gives "abc". It is
      // still in lower case, so folding to capitals belongs to a finished token.
      EXPECT_STREQ(reinterpret_cast<char*>(token), c.tokenSoFar) << c.text;
      EXPECT_NE(firstErrorText().find(c.tokenSoFar), std::string::npos) << firstErrorText();
    }
  }
}

TEST_F(WinEmuTest, ButtokenCutsWhenAsked) {
  unsigned char token[4];
  const unsigned char* p = U("abcdef ghi");
  // Three characters and the terminator fit. The rest of the word is read and dropped, so the
  // source stands behind the whole word and the next call does not start in its middle.
  ASSERT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_CUT, sizeof token, zuCPLocale), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(token), "ABC");
  EXPECT_STREQ(reinterpret_cast<const char*>(p), " ghi");
  // A cut quoted string still ends at its closing quote.
  p = U("'a b c' d");
  ASSERT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_CUT, sizeof token, zuCPLocale), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(token), "'a ");
  EXPECT_STREQ(reinterpret_cast<const char*>(p), " d");
}

TEST_F(WinEmuTest, ButtokenMovesALongTokenToTheHeap) {
  // The smallest buffer that holds the address: the address starts at an
  // odd offset and fills the buffer to its end.
  unsigned char storage[1 + BUT_TOKEN_MOVE_MIN_SIZE];
  unsigned char* token = storage + 1;
  const char* text = "   abcdefghijklmnopqrstuvwxyz tail";
  const unsigned char* p = U(text);
  unsigned char* moved = nullptr;
  // Moving comes before cutting when both are asked for, so the token arrives whole.
  ASSERT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_MOVE | BUT_TOKEN_CUT, BUT_TOKEN_MOVE_MIN_SIZE, zuCPLocale, &moved),
            0);
  ASSERT_NE(moved, nullptr);
  // After a move the small buffer holds the first character, a zero and then the heap address,
  // which butTokenHeap reads back. A caller looking at the start still sees a short string. The
  // caller has to free the heap buffer.
  EXPECT_EQ(token[0], 'A');
  EXPECT_EQ(token[1], 0);
  EXPECT_EQ(butTokenHeap(token), moved);
  EXPECT_STREQ(reinterpret_cast<char*>(moved), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_STREQ(reinterpret_cast<const char*>(p), " tail");
  ramFree(moved);

  // A token that fits is not moved.
  p = U("short");
  ASSERT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_MOVE, BUT_TOKEN_MOVE_MIN_SIZE, zuCPLocale, &moved), 0);
  // moved still held the freed address, so the call itself must have set it to null.
  EXPECT_EQ(moved, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(token), "SHORT");

  // The heap buffer cannot be had: the memory error, nothing else.
  p = U("abcdefghijklmnopqrstuvwxyz");
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_MOVE, BUT_TOKEN_MOVE_MIN_SIZE, zuCPLocale, &moved), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(errors().getCount(), 0u);
  EXPECT_EQ(moved, nullptr);

  // Unclosed after the move: 2703, the heap buffer released.
  errors().clear();
  p = U("'abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_MOVE, BUT_TOKEN_MOVE_MIN_SIZE, zuCPLocale, &moved), 1);
  EXPECT_EQ(errorNumbers(), "2703");
  EXPECT_EQ(moved, nullptr);
  // The start of the text is back in the small buffer in place of the address: 9 characters and a
  // terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(token), "'abcdefgh");
}

TEST_F(WinEmuTest, ButtokenTakesDoubleByteCharactersWhole) {
  ZU_GBK(loc);
  // 0x81 0x60 and 0x81 0x61 are single GBK characters whose second bytes
  // are a back-quote and an 'a'.
  const TokenCase cases[] = {
      {"x\x81\x60y z", 1, "X\x81\x60Y", " z"},
      {"a\x81\x61" "b c", 5, "A\x81\x61" "B", " c"},
      {"\x81\x61z", 5, "\x81\x61Z", ""},
      {"'\x81\x60' x", 5, "'\x81\x60'", " x"},
  };
  // Read byte by byte, 0x60 would open a back-quoted part that runs over the blank, and 0x61 would
  // be folded to 0x41, giving a different character.
  expectTokens(cases, sizeof cases / sizeof cases[0]);
  // A character is never split by the end of the buffer.
  unsigned char token[3];
  const unsigned char* p = U("a\x81\x61");
  // 'A' and the terminator leave one byte, too few for the pair, so the character is dropped whole
  // and the source still moves past it.
  EXPECT_EQ(buttoken(token, &p, 5 | BUT_TOKEN_CUT, sizeof token, zuCPLocale), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(token), "A");
  EXPECT_STREQ(reinterpret_cast<const char*>(p), "");
}

// ---------------------------------------------------------------- butxpand

TEST_F(WinEmuTest, ButxpandSizes) {
  // Capacity goes in steps of 512 and is left alone when the free bytes suffice: 500 used plus 12
  // fits in 512. Otherwise it becomes used plus needed, rounded down to a multiple of 512, plus
  // 512: 513 gives 1024 and 1112 gives 1536. A first request of 512 therefore gets 1024.
  struct Case {
    uint16_t startCapacity, used, needed, capacity;
  } cases[] = {
      {0, 0, 0, 512},     {0, 0, 100, 512},   {0, 0, 511, 512},   {0, 0, 512, 1024},
      {512, 500, 12, 512}, {512, 500, 13, 1024}, {512, 512, 600, 1536}, {1024, 0, 1024, 1024},
  };
  for (const Case& c : cases) {
    unsigned char* buffer = nullptr;
    unsigned char* pointer = nullptr;
    uint16_t capacity = 0;
    if (c.startCapacity) {
      // With no buffer yet, asking for 512 less than the wanted capacity gives just that capacity:
      // 0 gives 512 and 512 gives 1024.
      ASSERT_EQ(butxpand(&buffer, &pointer, &capacity, static_cast<uint16_t>(c.startCapacity - 512)), 0);
      ASSERT_EQ(capacity, c.startCapacity);
      memset(buffer, 'x', c.used);
      pointer = buffer + c.used;
    }
    ASSERT_EQ(butxpand(&buffer, &pointer, &capacity, c.needed), 0);
    EXPECT_EQ(capacity, c.capacity) << c.startCapacity << "/" << c.used << "/" << c.needed;
    EXPECT_EQ(pointer - buffer, c.used);
    memset(pointer, 'y', c.needed);  // the sanitizer checks the room
    ramFree(buffer);
  }
}

TEST_F(WinEmuTest, ButxpandStopsBeforeTheCapacityWraps) {
  unsigned char* buffer = nullptr;
  unsigned char* pointer = nullptr;
  uint16_t capacity = 0;
  int rc = 0;
  uint32_t written = 0;
  while ((rc = butxpand(&buffer, &pointer, &capacity, 1000)) == 0) {
    // Had the 16-bit capacity wrapped, it would fall below what is already written. The largest
    // multiple of 512 it can hold is 65024, which takes 65 rounds of 1000.
    ASSERT_GE(uint32_t(capacity), written + 1000);
    memset(pointer, 'z', 1000);
    pointer += 1000;
    written += 1000;
    ASSERT_LT(written, 70000u);
  }
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_GT(written, 60000u);
  EXPECT_EQ(pointer - buffer, static_cast<ptrdiff_t>(written));
  EXPECT_EQ(buffer[written - 1], 'z');
  ramFree(buffer);

  // A first request that no 16-bit capacity can hold.
  errors().clear();
  unsigned char* none = nullptr;
  unsigned char* at = nullptr;
  uint16_t cap = 0;
  // The next multiple of 512 is 65536, which a uint16_t would hold as 0, so the request is refused
  // and nothing is allocated.
  EXPECT_EQ(butxpand(&none, &at, &cap, 65535), 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cap, 0);
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(WinEmuTest, ButxpandKeepsTheBufferWhenMemoryRunsOut) {
  unsigned char* buffer = nullptr;
  unsigned char* pointer = nullptr;
  uint16_t capacity = 0;
  ASSERT_EQ(butxpand(&buffer, &pointer, &capacity, 10), 0);
  memcpy(buffer, "kept", 4);
  pointer = buffer + 4;
  unsigned char* before = buffer;
  zuAllocSeam::failAfter(0);
  // 4 used plus 600 is more than 512, so new memory is needed. When it cannot be had, buffer,
  // pointer, capacity and content stay as they were, and the caller still owns the old buffer and
  // frees it.
  EXPECT_EQ(butxpand(&buffer, &pointer, &capacity, 600), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(pointer, buffer + 4);
  EXPECT_EQ(capacity, 512);
  EXPECT_EQ(memcmp(buffer, "kept", 4), 0);
  ramFree(buffer);
}

}  // namespace
