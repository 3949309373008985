/*
 * Checks streaming code-page conversion by comparing the bytes that reach a sink piece by piece
 * with expected bytes, often taken from one ICU conversion of the whole text. In the output
 * direction a test binds source and sink with reset and pulls with convert; to read on into a
 * small buffer it resets the sink, calls resetSink and converts again. In the input direction the
 * test refills one memory source per piece, calls resetSource and convert, and can end the text
 * with flushSink. Error numbers collect in the test environment, so a test that expects silence
 * compares errorNumbers() with an empty string at its end.
 */
#include "zucharstream.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "streamtest.h"
#include "zucodepage.h"
#include "zutestenv.h"
#include "zutmpstream.h"

namespace {

// The same numbers go to the converters under test and, in icu(), to ucnvIANAidToICUname, so a
// number must mean the same code page to both or the comparison is worthless.
const int32_t LATIN1 = 4, UTF8 = 106, UTF16BE = 1013, UTF16LE = 1014, SJIS = 2024, CP949 = 2000000036;
// Targets that keep state between characters or start with a byte-order mark.
const int32_t ISO2022JP = 39, SCSU = 1011, UTF32 = 1017, BOCU1 = 1020;

using streamtest::feed;
using streamtest::memorySource;
using streamtest::PieceSource;
using streamtest::RecordingSink;

// The reference: ICU converting the whole text at once.
std::string icu(int32_t from, int32_t to, const std::string& text) {
  // Four output bytes per input byte plus 16 leave room for the widest growth used here: one
  // Latin-1 byte becomes 4 bytes of UTF-32 plus a 4-byte mark, and gets a buffer of 20.
  std::string out(text.size() * 4 + 16, '\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = ucnv_convert(ucnvIANAidToICUname(to), ucnvIANAidToICUname(from), &out[0],
                           static_cast<int32_t>(out.size()), text.data(), static_cast<int32_t>(text.size()), &e);
  // An ASSERT macro needs a void function, so a failed reference conversion is recorded here and
  // the function goes on with the length ICU returned.
  EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Sample text with one-, two-, three- and four-byte UTF-8 characters.
const std::string kMixedUTF8 = "ab\xC3\xA9" "c\xE4\xB8\xAD\xE6\x96\x87" "d\xF0\x9F\x98\x80" "e\xC3\xBC\xE2\x82\xAC";
// Text every code page of the tests can hold (Japanese and Korean).
const std::string kJapaneseUTF8 = "x\xE6\x97\xA5\xE6\x9C\xAC" "y\xE8\xAA\x9E" "zz\xE3\x81\x82";
const std::string kKoreanUTF8 = "k\xED\x95\x9C\xEA\xB5\xAD" "o\xEC\x96\xB4";

class CharStreamTest : public ZuTestEnv {
 protected:
  // Reads a whole value through a memory sink of `size` bytes per call, the
  // way an application reads a long column; returns the pieces.
  std::vector<std::string> readInPieces(ZuCharConverter& cc, ZuMemorySink& sink, unsigned char* buffer,
                                        ZUSIZE_T size, int* calls) {
    std::vector<std::string> pieces;
    // The limit turns a converter that stops making progress into a failed comparison instead of
    // an endless loop. The break on the last piece skips the increment, so a value read in one
    // piece leaves *calls at 0.
    for (*calls = 0; *calls < 10000; ++*calls) {
      // The fill goes one byte past the size given to the sink, so callers must supply size + 1
      // bytes. It also keeps bytes of the previous read from passing as new output.
      memset(buffer, 0xEE, size + 1);
      sink.buffer = buffer;
      sink.size = size;
      // The sink takes up its new buffer before resetSink tells the converter about it. This also
      // happens before the first convert, so a resetSink straight after reset must not lose or
      // skip any text.
      sink.reset();
      if (cc.resetSink() || cc.convert()) {
        ADD_FAILURE() << errorNumbers();
        break;
      }
      // used leaves out the terminator, so the pieces can be joined without zero bytes in between.
      pieces.emplace_back(reinterpret_cast<char*>(buffer), sink.used);
      if (!sink.truncated) break;
    }
    return pieces;
  }
};

// ---------------------------------------------------------------- output

TEST_F(CharStreamTest, LastSpaceHoldsOnlyWholeCharactersAndTheTerminator) {
  std::string e = "\xE9";  // U+00E9 in Latin-1
  unsigned char buffer[3];
  ZuMemorySink sink(buffer, 3, 0);
  sink.external = 1;
  ZuCharConverter cc;
  ASSERT_EQ(cc.init(), 0);
  // The last argument asks for a terminator. The character takes two bytes in UTF-8, so with the
  // zero byte it fills the space of 3 exactly, and used is 2.
  ASSERT_EQ(cc.reset(memorySource(e), &sink, LATIN1, UTF8, 1), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("\xC3\xA9\0", 3));
  EXPECT_EQ(sink.used, 2u);
  EXPECT_EQ(sink.truncated, 0);

  // Two bytes leave one after the terminator's room: nothing fits.
  memset(buffer, 0xEE, 3);
  // reset sees the sink while its size is still 3; the smaller size counts only after sink.reset
  // and resetSink. The character then stays pending in the converter, and the read yields an empty
  // terminated string marked as truncated.
  ASSERT_EQ(cc.reset(memorySource(e), &sink, LATIN1, UTF8, 1), 0);
  sink.size = 2;
  sink.reset();
  ASSERT_EQ(cc.resetSink(), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(sink.used, 0u);
  EXPECT_EQ(sink.truncated, 1);
  EXPECT_EQ(buffer[0], 0);
  // A 3-byte space then takes the character.
  sink.size = 3;
  sink.reset();
  ASSERT_EQ(cc.resetSink(), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("\xC3\xA9\0", 3));
  EXPECT_EQ(sink.truncated, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, Utf16LittleToBigEndianSwapsEveryUnit) {
  // Unit i has the low byte 0x41 + i and the high byte i, except units 7 and 8, which become
  // 0xD848 and 0xDC49, a valid surrogate pair. The two bytes of a unit always differ, so a unit
  // left unswapped shows up.
  std::string le;
  for (int i = 0; i < 20; i++) {
    le += static_cast<char>(0x41 + i);
    le += static_cast<char>(i == 7 ? 0xD8 : i == 8 ? 0xDC : i);
  }
  std::string be = le;
  for (size_t i = 0; i < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  // One piece, and pieces that split units.
  for (auto sizes : {std::vector<size_t>{40}, std::vector<size_t>{3, 5, 1, 31}}) {
    // One space of 64 bytes takes all 40, so the output is never cut and only the source pieces
    // matter. The sizes 3, 5, 1 and 31 cut after bytes 3 and 9, both in the middle of a unit.
    RecordingSink sink(1, 64, 1);
    ZuCharConverter cc;
    ASSERT_EQ(cc.reset(new PieceSource(le, sizes), &sink, UTF16LE, UTF16BE, 0), 0);
    ASSERT_EQ(cc.convert(), 0) << errorNumbers();
    EXPECT_EQ(sink.all(), be) << sizes.size();
    EXPECT_EQ(sink.pieces.back().more, 0);
  }
}

TEST_F(CharStreamTest, StreamsLikeOneConversionWhateverThePieces) {
  struct Case {
    int32_t from, to;
    std::string utf8;
  } cases[] = {
      {LATIN1, UTF8, "caf\xC3\xA9 na\xC3\xAFve \xC3\xBC"}, {UTF8, UTF16LE, kMixedUTF8},
      {UTF8, UTF16BE, kMixedUTF8},  {UTF16LE, UTF8, kMixedUTF8},
      {UTF16BE, UTF8, kMixedUTF8},  {UTF16LE, SJIS, kJapaneseUTF8},
      {SJIS, UTF8, kJapaneseUTF8},  {SJIS, UTF16LE, kJapaneseUTF8},
      {CP949, UTF16BE, kKoreanUTF8}, {UTF16BE, CP949, kKoreanUTF8},
      {UTF8, LATIN1, "plain \xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 40; i++) text += c.utf8;
    // Input and expected text both come from ICU and the same UTF-8 original, so neither depends
    // on the converter being tested.
    std::string input = icu(UTF8, c.from, text);
    std::string expected = icu(UTF8, c.to, text);
    for (int direct : {1, 0})
      for (ZUSIZE_T space : {7u, 64u, 5000u}) {
        // A space of 7 bytes cuts the output often, and at places that are not unit boundaries in
        // UTF-16. The space of 5000 holds the whole output of each case, the longest being 960
        // bytes, which leaves only the source pieces as a cause of error.
        RecordingSink sink(direct, space);
        ZuCharConverter cc;
        ASSERT_EQ(cc.reset(new PieceSource(input, {1, 2, 3, 5, 8, 13, 301}), &sink, c.from, c.to, 0), 0);
        ASSERT_EQ(cc.convert(), 0) << errorNumbers();
        EXPECT_EQ(sink.all(), expected) << c.from << "->" << c.to << " direct " << direct << " space " << space;
        ASSERT_FALSE(sink.pieces.empty());
        EXPECT_EQ(sink.pieces.back().more, 0);
      }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, RepeatedReadsNeverEndInsideACharacter) {
  struct Case {
    int32_t from, to;
    std::string utf8;
  } cases[] = {
      {UTF16LE, UTF8, kMixedUTF8},    {LATIN1, UTF8, "\xC3\xA9\xC3\xA8x\xC3\xA0"},
      {UTF8, UTF16LE, kMixedUTF8},    {UTF8, UTF16BE, kMixedUTF8},
      {UTF16LE, SJIS, kJapaneseUTF8}, {UTF8, CP949, kKoreanUTF8},
      {UTF16BE, UTF16LE, kMixedUTF8}, {UTF16LE, UTF16BE, kMixedUTF8},
      // Equal code pages: copied, cut back to a boundary.
      {UTF8, UTF8, kMixedUTF8},       {UTF16LE, UTF16LE, kMixedUTF8},
      {SJIS, SJIS, kJapaneseUTF8},    {CP949, CP949, kKoreanUTF8},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 6; i++) text += c.utf8;
    std::string input = icu(UTF8, c.from, text);
    std::string expected = icu(UTF8, c.to, text);
    // A UTF-16 target ends with a two-byte zero unit, the others here with a single zero byte.
    const ZUSIZE_T term = c.to == UTF16LE || c.to == UTF16BE ? 2 : 1;
    for (ZUSIZE_T size : {5u, 6u, 7u, 9u, 16u, 100u, 301u}) {
      // The largest character takes 4 bytes in UTF-8 and in UTF-16. Size 5 is therefore enough
      // with a one-byte terminator but is skipped for UTF-16, where reading starts at 6; below
      // that a read could deliver nothing and never advance.
      if (size < 4 + term) continue;  // too small for the largest character
      for (int last : {0, 1}) {
        std::vector<unsigned char> buffer(size + 1);
        ZuMemorySink sink(buffer.data(), size, 0);
        sink.external = 1;
        ZuCharConverter cc;
        ASSERT_EQ(cc.reset(new PieceSource(input, {3, 11, 7}), &sink, c.from, c.to, 1), 0);
        // Set after reset so that it replaces what reset left there. The joined text must be the
        // same whether or not the converter starts out believing that the source is at its last
        // piece.
        cc.lastPiece = last;
        int calls = 0;
        std::vector<std::string> pieces = readInPieces(cc, sink, buffer.data(), size, &calls);
        std::string joined;
        const bool wide = term == 2;
        // Narrow targets are checked by converting each piece from its code page to the same code
        // page with ICU. A piece that ended inside a character would fail there or come back
        // changed.
        for (size_t i = 0; i < pieces.size(); i++) {
          const std::string& p = pieces[i];
          joined += p;
          if (wide) {
            // UTF-16: every piece but the last fills its space to the last
            // whole unit (the halves of a pair may part, as units do).
            EXPECT_EQ(p.size() % 2, 0u);
            // Example: size 9 less the 2-byte terminator leaves 7, rounded down to 6 bytes or
            // three units. A shorter piece here would mean the converter gave up space it could
            // have filled.
            if (i + 1 < pieces.size())
              EXPECT_EQ(p.size(), (size - term) & ~size_t{1}) << c.from << "->" << c.to << " size " << size;
          } else {
            // Every piece is whole text of the target code page.
            EXPECT_EQ(icu(c.to, c.to, p), p) << c.from << "->" << c.to << " size " << size;
          }
          // The terminator has to fit behind the text within the size the sink was given, even
          // when the piece is full.
          EXPECT_LE(p.size() + term, size);
        }
        EXPECT_EQ(joined, expected) << c.from << "->" << c.to << " size " << size << " last " << last;
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, StatefulTargetsReadInPiecesLikeOneConversion) {
  // A byte-order mark once, and the encoder's state (window, mode) carried
  // from space to space exactly as the decoder of the joined text needs it.
  // SCSU picks its windows by looking ahead in the input it is given, so
  // text that arrives in pieces encodes validly but not byte for byte as in
  // one conversion: there the joined text must decode to the original.
  struct Case {
    int32_t from, to;
    std::string utf8;
  } cases[] = {
      {LATIN1, UTF32, "a"},
      {LATIN1, UTF32, "caf\xC3\xA9 cr\xC3\xA8me"},
      {UTF8, UTF32, kMixedUTF8},
      {UTF8, SCSU, kMixedUTF8 + kJapaneseUTF8},
      {UTF8, BOCU1, kMixedUTF8 + kKoreanUTF8},
      {UTF16LE, SCSU, kJapaneseUTF8 + "plain ascii " + kKoreanUTF8},
      {UTF8, ISO2022JP, kJapaneseUTF8 + "ascii"},
      {SJIS, ISO2022JP, kJapaneseUTF8},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 40; i++) text += c.utf8;
    const std::string input = icu(UTF8, c.from, text);
    const std::string expected = icu(UTF8, c.to, text);
    for (ZUSIZE_T size : {13u, 30u, 200u}) {
      std::vector<unsigned char> buffer(size + 1);
      ZuMemorySink sink(buffer.data(), size, 0);
      sink.external = 1;
      ZuCharConverter cc;
      ASSERT_EQ(cc.reset(new PieceSource(input, {5, 64, 9}), &sink, c.from, c.to, 1), 0);
      int calls = 0;
      std::vector<std::string> pieces = readInPieces(cc, sink, buffer.data(), size, &calls);
      std::string joined;
      for (const std::string& p : pieces) joined += p;
      EXPECT_EQ(icu(c.to, UTF8, joined), text) << c.from << "->" << c.to << " size " << size;
      if (c.to != SCSU) {
        // For 40 times "a" in UTF-32 the expected length is 164 bytes: one mark of 4 and 40
        // characters of 4. A mark written again in each space would make the joined text 4 bytes
        // longer every time.
        EXPECT_EQ(joined.size(), expected.size()) << c.from << "->" << c.to << " size " << size;
        EXPECT_EQ(joined, expected) << c.from << "->" << c.to << " size " << size;
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

// Reads a value through sinks whose spaces have odd sizes; what each sink
// holds must be the whole conversion without gaps.
struct OddSpaceCase {
  int32_t from, to;
  std::string utf8;
};
// The targets are all UTF-16, so a space of odd length cannot end between two units. The converter
// has to put the first byte of a unit at the end of one space and the second at the start of the
// next.
const OddSpaceCase kOddSpaceCases[] = {
    {LATIN1, UTF16LE, "abcdefghij"},
    {LATIN1, UTF16BE, "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"},
    {UTF8, UTF16LE, kMixedUTF8},
    {UTF8, UTF16BE, kMixedUTF8},
    {UTF16LE, UTF16BE, kMixedUTF8},
    {UTF16BE, UTF16LE, kMixedUTF8},
    {SJIS, UTF16LE, kJapaneseUTF8},
};

TEST_F(CharStreamTest, OddSpacesThatAreNotTheLastAreFilledToTheirEnd) {
  for (const OddSpaceCase& c : kOddSpaceCases) {
    std::string text;
    for (int i = 0; i < 7; i++) text += c.utf8;
    const std::string input = icu(UTF8, c.from, text);
    const std::string expected = icu(UTF8, c.to, text);
    for (std::vector<size_t> pieces : {std::vector<size_t>{1000}, std::vector<size_t>{3, 1, 4, 1, 5}}) {
      SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " pieces " +
                   std::to_string(pieces.size()));
      {
        // The odd 17, like the 5 for the memory chunks below, makes units straddle the spaces.
        // Comparing total as well as the content catches a space that was counted as full although
        // its last byte was never written.
        ZuTmpFileSink spill(17);
        spill.external = 1;
        ASSERT_EQ(spill.init(), 0);
        ZuCharConverter cc;
        ASSERT_EQ(cc.reset(new PieceSource(input, pieces), &spill, c.from, c.to, 0), 0);
        ASSERT_EQ(cc.convert(), 0) << errorNumbers();
        EXPECT_EQ(spill.total, expected.size());
        EXPECT_EQ(streamtest::contentsOf(spill), expected);
      }
      {
        ZuMultiMemorySink chunks(5);
        chunks.external = 1;
        ZuCharConverter cc;
        ASSERT_EQ(cc.reset(new PieceSource(input, pieces), &chunks, c.from, c.to, 0), 0);
        ASSERT_EQ(cc.convert(), 0) << errorNumbers();
        EXPECT_EQ(streamtest::chunksOf(chunks), expected);
      }
      // Every space but the last is full; the last one (with a terminator)
      // still ends between characters.
      for (ZUSIZE_T space : {1u, 5u, 9u}) {
        // Six spaces of at most 9 bytes hold 54 bytes, while the shortest expected text has 112.
        // The value therefore always runs past the last space, which makes the cut at the end part
        // of the test.
        RecordingSink sink(1, space, 6);
        ZuCharConverter cc;
        ASSERT_EQ(cc.reset(new PieceSource(input, pieces), &sink, c.from, c.to, 1), 0);
        ASSERT_EQ(cc.convert(), 0) << errorNumbers();
        ASSERT_EQ(sink.pieces.size(), 6u) << space;
        for (size_t i = 0; i + 1 < sink.pieces.size(); i++) EXPECT_EQ(sink.pieces[i].bytes.size(), space) << i;
        const std::string got = sink.all();
        const size_t lastSize = sink.pieces.back().bytes.size();
        EXPECT_EQ(got, expected.substr(0, got.size())) << space;
        // Example with space 5: the first five spaces take 25 bytes and end inside a unit. The
        // last has 3 bytes beside the terminator, one to complete that unit and two for another,
        // so the text ends at 28. A space of 1 is left out because a two-byte terminator cannot
        // fit.
        if (space >= 5) {
          EXPECT_EQ(got.size() % 2, 0u) << space;  // the joined text ends on a unit
          EXPECT_LE(lastSize + 2, space);
          EXPECT_EQ(sink.after(0), 0);
        }
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, InputIntoOddSpacesFillsThemToTheirEnd) {
  for (const OddSpaceCase& c : kOddSpaceCases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    const std::string input = icu(UTF8, c.from, c.utf8 + c.utf8);
    const std::string expected = icu(UTF8, c.to, c.utf8 + c.utf8);
    std::vector<std::string> pieces;
    // Pieces of 7 bytes also split two-byte units in UTF-16 sources, so input and output are cut
    // at unrelated places.
    for (size_t at = 0; at < input.size(); at += 7) pieces.push_back(input.substr(at, 7));
    // The end of the text is announced in one of two ways: with the last piece, or only by
    // flushSink afterwards. Both must produce the same bytes, and flushSink must do no harm when
    // the end has already been handled.
    for (bool markLast : {true, false}) {
      ZuMultiMemorySink chunks(5);
      chunks.external = 1;
      // The test keeps this pointer after handing the source to reset, because feed refills the
      // same object for each piece.
      auto* source = new ZuMemorySource();
      ZuCharConverterInput in;
      ASSERT_EQ(in.init(), 0);
      ASSERT_EQ(in.reset(source, &chunks, c.from, c.to), 0);
      ASSERT_EQ(feed(in, *source, pieces, markLast), 0) << errorNumbers();
      ASSERT_EQ(in.flushSink(), 0) << errorNumbers();
      EXPECT_EQ(chunks.total, expected.size());
      EXPECT_EQ(streamtest::chunksOf(chunks), expected) << markLast;
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, CopyKeepsTheFirstByteOfACutCharacterForTheNextSpace) {
  std::string text = "ab\xC3\xA9z";  // the space of 4 ends after 0xC3
  unsigned char buffer[5];
  ZuMemorySink sink(buffer, 4, 0);
  sink.external = 1;
  ZuCharConverter cc;
  ASSERT_EQ(cc.reset(memorySource(text), &sink, UTF8, UTF8, 1), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sink.used + 1), std::string("ab\0", 3));
  EXPECT_EQ(sink.truncated, 1);
  // Three bytes fit beside the terminator, but the third is a lead byte without its partner, so it
  // is held back and counted here. The second read puts it in front of 0xA9 and 'z', which with
  // the terminator fill the 4 bytes exactly.
  EXPECT_EQ(cc.carryCount, 1u);
  sink.reset();
  ASSERT_EQ(cc.resetSink(), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sink.used + 1), std::string("\xC3\xA9z\0", 4));
  EXPECT_EQ(sink.truncated, 0);
}

TEST_F(CharStreamTest, FailedStepIsReportedUntilRebinding) {
  struct Case {
    int32_t from, to;
    std::string input;
    ReportCodePageErrors mode;
  } cases[] = {
      {UTF8, LATIN1, "a\xE4\xB8\xAD", ZU_CP_ERROR},  // unmappable, mode error
      {UTF16LE, LATIN1, std::string("a\0b", 3), ZU_CP_SUBSTITUTE},  // the value ends inside a unit
  };
  for (const Case& c : cases) {
    errors().clear();
    RecordingSink sink(1, 64);
    // The error mode is given to the constructor, since the reset below takes none. Substitution
    // deals with characters the target lacks, not with a 3-byte UTF-16 value that stops half way
    // through a unit, so the second case fails despite its mode.
    ZuCharConverter cc(nullptr, nullptr, c.from, c.to, 0, c.mode);
    ASSERT_EQ(cc.init(), 0);
    ASSERT_EQ(cc.reset(memorySource(c.input), &sink, c.from, c.to, 0), 0);
    EXPECT_EQ(cc.convert(), 1);
    EXPECT_EQ(cc.convert(), 1);
    EXPECT_EQ(errorNumbers(), "2737,2737") << c.from;
    errors().clear();
    // Rebinding clears the failure. The UTF-16 case switches to a Latin-1 source because the two
    // bytes of "ok" would otherwise be read as the single unit 0x6B6F.
    ASSERT_EQ(cc.reset(memorySource("ok"), &sink, c.from == UTF16LE ? LATIN1 : c.from, c.to, 0), 0);
    EXPECT_EQ(cc.convert(), 0);
    EXPECT_EQ(errorNumbers(), "");
  }
}

// A high surrogate may be the last unit of a space while more text follows, but not the last unit
// of the value. The converter can tell the two apart only by finding out whether the source has
// ended, also when the space is already full.
TEST_F(CharStreamTest, LoneHighSurrogateEndingTheLastSpaceFails) {
  auto utf16 = [](std::initializer_list<unsigned> units, int32_t codePage) {
    std::string s;
    for (unsigned u : units) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      s += codePage == UTF16BE ? hi : lo;
      s += codePage == UTF16BE ? lo : hi;
    }
    return s;
  };
  struct Case {
    int32_t from, to;
  } cases[] = {
      {UTF16LE, UTF16LE}, {UTF16BE, UTF16BE},  // copied
      {UTF16LE, UTF16BE}, {UTF16BE, UTF16LE},  // swapped
  };
  for (const Case& c : cases)
    for (ZUSIZE_T size : {6u, 16u}) {  // exactly full after the unit, room left
      std::vector<unsigned char> buffer(size + 1);
      ZuMemorySink sink(buffer.data(), size, 0);
      sink.external = 1;
      ZuCharConverter cc;
      // One converter and one sink serve all the piece lists of a size, so each reset must also
      // clear the sticky error of the round before. With pieces of 2 and 2 the surrogate arrives
      // alone, after the first unit has gone through.
      for (std::vector<size_t> pieces : {std::vector<size_t>{4}, std::vector<size_t>{2, 2}}) {
        errors().clear();
        sink.reset();
        ASSERT_EQ(cc.reset(new PieceSource(utf16({0x0041, 0xD800}, c.from), pieces), &sink, c.from, c.to, 1), 0);
        EXPECT_EQ(cc.convert(), 1) << c.from << "->" << c.to << " size " << size;
        EXPECT_EQ(cc.stickyError, static_cast<uint32_t>(U_TRUNCATED_CHAR_FOUND));
        EXPECT_EQ(cc.convert(), 1);
        EXPECT_EQ(errorNumbers(), "2737,2737") << c.from << "->" << c.to << " size " << size;
      }
      // Rebound: the same unit with its low surrogate in a later piece arrives whole.
      const std::string expected = utf16({0x0041, 0xD800, 0xDC00}, c.to);
      // Pieces of 4 and 2 part the pair between its halves; 3 and 3 cut through the high surrogate
      // itself. The three units take 6 bytes, so size 6 needs a second read for the low surrogate,
      // while size 16 delivers them in one.
      for (std::vector<size_t> pieces : {std::vector<size_t>{4, 2}, std::vector<size_t>{3, 3}}) {
        errors().clear();
        ASSERT_EQ(cc.reset(new PieceSource(utf16({0x0041, 0xD800, 0xDC00}, c.from), pieces), &sink, c.from, c.to, 1),
                  0);
        int calls = 0;
        std::vector<std::string> got = readInPieces(cc, sink, buffer.data(), size, &calls);
        std::string joined;
        for (const std::string& p : got) joined += p;
        EXPECT_EQ(joined, expected) << c.from << "->" << c.to << " size " << size;
        EXPECT_EQ(buffer[sink.used], 0);
        EXPECT_EQ(buffer[sink.used + 1], 0);
        EXPECT_EQ(errorNumbers(), "");
      }
    }
}

TEST_F(CharStreamTest, SubstitutionIsReportedOnceAsWarning) {
  RecordingSink sink(1, 64);
  ZuCharConverter cc(nullptr, nullptr, UTF8, LATIN1, 0, ZU_CP_REPORT);
  ASSERT_EQ(cc.init(), 0);
  ASSERT_EQ(cc.reset(memorySource("a\xE4\xB8\xAD" "b"), &sink, UTF8, LATIN1, 0), 0);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(sink.all(), "a\x1A" "b");
  EXPECT_EQ(errorNumbers(), "2736");
  EXPECT_TRUE(errors().getLastError()->isWarning());
  // Converting again after the end succeeds without output to report on, so the warning list must
  // still hold a single 2736.
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(errorNumbers(), "2736");
}

TEST_F(CharStreamTest, CalculateSinkBytesFromTheCodePages) {
  struct Case {
    int32_t from, to;
    ZUSIZE_T bytes, chars;
    uint32_t expected;
  } cases[] = {
      {UTF16LE, LATIN1, 10, ZU_UNKNOWN_BYTES, 5},
      {LATIN1, UTF8, 10, ZU_UNKNOWN_BYTES, ZU_UNKNOWN_BYTES},
      {LATIN1, UTF16LE, 10, ZU_UNKNOWN_BYTES, 20},
      {UTF8, UTF16LE, 10, 4, 8},
      {UTF8, UTF8, 10, 4, 10},
      {UTF16LE, UTF16LE, ZU_UNKNOWN_BYTES, 4, 8},
      {UTF8, LATIN1, ZU_UNKNOWN_BYTES, ZU_UNKNOWN_BYTES, ZU_UNKNOWN_BYTES},
      {UTF8, LATIN1, 10, ZU_UNKNOWN_BYTES, ZU_UNKNOWN_BYTES},
  };
  for (const Case& c : cases) {
    RecordingSink sink(1, 64);
    ZuCharConverter cc;
    // A length is known only if both sides allow it: 10 bytes of UTF-16 are 5 of Latin-1, 10 of
    // Latin-1 are 20 of UTF-16, and 4 characters make 8 bytes of UTF-16. Equal code pages keep a
    // known byte count, even when a character count is given too. Latin-1 to UTF-8 stays unknown
    // because a character may take one byte or two.
    ASSERT_EQ(cc.reset(memorySource("x"), &sink, c.from, c.to, 0), 0);
    cc.calculateSinkBytes(c.bytes, c.chars);
    EXPECT_EQ(cc.remainingBytes, c.expected) << c.from << "->" << c.to;
  }
}

TEST_F(CharStreamTest, SpillLearnsTheConvertedLength) {
  std::string text;
  // Each round adds 5 bytes of Latin-1 that become 6 in UTF-8, so 1500 bytes turn into 1800. The
  // length cannot be told from the byte count alone, which is why the value is converted into the
  // spill first.
  for (int i = 0; i < 300; i++) text += "caf\xE9 ";  // Latin-1
  const std::string expected = icu(LATIN1, UTF8, text);
  ZuTmpFileSink spill(512);
  spill.external = 1;
  ASSERT_EQ(spill.init(), 0);
  auto* spillSource = new ZuTmpFileSource(512);
  std::vector<unsigned char> buffer(expected.size() + 1);
  ZuMemorySink sink(buffer.data(), static_cast<ZUSIZE_T>(buffer.size()), 0);
  sink.external = 1;
  ZuCharConverter cc;
  ZuDataSource* original = memorySource(text);
  ASSERT_EQ(cc.reset(original, &sink, LATIN1, UTF8, 1), 0);
  ZuDataSource* old = nullptr;
  ASSERT_EQ(cc.calculateSinkBytes(&spill, spillSource, &old), 0) << errorNumbers();
  // The converter now reads from the spill source and has given the first source back through old,
  // so the caller must delete it.
  EXPECT_EQ(old, original);
  delete old;
  EXPECT_EQ(cc.remainingBytes, expected.size());
  // The spill holds text that is already UTF-8, so the source code page has to change with the
  // source; otherwise convert would encode the text a second time.
  EXPECT_EQ(cc.sourceCodePage, UTF8);
  ASSERT_EQ(cc.convert(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), sink.used), expected);
  EXPECT_EQ(buffer[sink.used], 0);
  EXPECT_EQ(sink.truncated, 0);
  EXPECT_EQ(cc.remainingBytes, 0u);
  cc.dropSource();
}

TEST_F(CharStreamTest, ConvertersComeFromAndGoBackToTheCache) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  {
    RecordingSink sink(1, 64);
    ZuCharConverter cc;
    // The cache is attached before init and reset, so that it is in place when the converters are
    // opened.
    cc.handleCache = &cache;
    ASSERT_EQ(cc.init(), 0);
    ASSERT_EQ(cc.reset(memorySource("\xE9t\xE9"), &sink, LATIN1, UTF8, 0), 0);
    ASSERT_EQ(cc.convert(), 0);
    EXPECT_EQ(sink.all(), "\xC3\xA9t\xC3\xA9");
    // Both pointers must be null afterwards, because the cache may hand the converters to someone
    // else while this object still exists.
    ASSERT_EQ(cc.prepareToCache(), 0);
    EXPECT_EQ(cc.toUnicodeConverter, nullptr);
    EXPECT_EQ(cc.fromUnicodeConverter, nullptr);
  }
  uint32_t idle = 0;
  // The sum runs over all entries, so the check does not depend on where the cache files the
  // Latin-1 and the UTF-8 converter, one of each.
  for (uint32_t i = 0; i < cache.count; i++) idle += cache.entries[i].idleCount;
  EXPECT_EQ(idle, 2u);
  cache.clearCache();
}

TEST_F(CharStreamTest, PivotAllocationFailureIsReported) {
  ZuCharConverter cc(nullptr, nullptr, LATIN1, UTF8, 0, ZU_CP_SUBSTITUTE);
  // Failure is switched on after the constructor has run and off again before the checks, so that
  // init alone meets it. init must return 1 and leave a pending memory error.
  zuAllocSeam::failAfter(0);
  int r = cc.init();
  zuAllocSeam::reset();
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(errors().isMemoryPending());
}

// ---------------------------------------------------------------- input

TEST_F(CharStreamTest, InputPiecesArriveAsOneContinuousText) {
  struct Case {
    int32_t from, to;
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {LATIN1, UTF8, {"caf", "\xE9", " cr\xE8me"}, "caf\xC3\xA9 cr\xC3\xA8me"},
      // A character split between pieces is completed by the next one.
      {UTF8, LATIN1, {"caf\xC3", "\xA9 cr\xC3", "\xA8me"}, "caf\xE9 cr\xE8me"},
      {UTF8, UTF16LE, {"\xF0\x9F", "\x98\x80" "a"}, std::string("\x3D\xD8\x00\xDE" "a\0", 6)},
      {UTF16LE, UTF8, {std::string("\x3D", 1), std::string("\xD8\x00\xDE", 3), std::string("a\0", 2)},
       "\xF0\x9F\x98\x80" "a"},
      {UTF8, UTF8, {"ab", "", "cd"}, "abcd"},
  };
  for (const Case& c : cases)
    for (int direct : {1, 0})
      for (bool markLast : {true, false}) {
        // Spaces of 3 bytes cut the output as well: U+1F600 is 3D D8 00 DE in UTF-16LE, so its
        // fourth byte lands in the second space.
        RecordingSink sink(direct, 3);
        auto* source = new ZuMemorySource();
        ZuCharConverterInput in;
        ASSERT_EQ(in.init(), 0);
        ASSERT_EQ(in.reset(source, &sink, c.from, c.to), 0);
        ASSERT_EQ(feed(in, *source, c.pieces, markLast), 0) << errorNumbers();
        // Counted before flushSink so that an extra, empty piece after a marked end is noticed.
        size_t n = sink.pieces.size();
        ASSERT_EQ(in.flushSink(), 0);
        if (markLast) {
          EXPECT_EQ(sink.pieces.size(), n) << "flushSink after the end adds nothing";
        }
        EXPECT_EQ(sink.all(), c.expected) << c.from << "->" << c.to << " direct " << direct << " " << markLast;
        ASSERT_FALSE(sink.pieces.empty());
        EXPECT_EQ(sink.pieces.back().more, 0);
      }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, EmptyPieceWithoutBufferWhileALeadAndAnOddByteWait) {
  // A piece of no bytes may come without a buffer; here it comes while a lead
  // surrogate and half of the next unit wait for the rest.
  const unsigned char text[] = {'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 'b', 0};
  for (int32_t to : {UTF16LE, UTF16BE, UTF8})
    for (int direct : {0, 1}) {
      SCOPED_TRACE(std::to_string(to) + " direct " + std::to_string(direct));
      RecordingSink sink(direct, 3);
      auto* source = new ZuMemorySource();
      ZuCharConverterInput in;
      ASSERT_EQ(in.init(), 0);
      ASSERT_EQ(in.reset(source, &sink, UTF16LE, to), 0);
      // Each of the 8 bytes comes as a piece of its own, followed by an empty one, which makes 16
      // converts. What waits in the converter has to survive a piece that brings nothing.
      for (size_t i = 0; i < sizeof text; i++)
        for (bool empty : {false, true}) {
          source->data = empty ? nullptr : text + i;
          source->length = empty ? 0 : 1;
          ASSERT_EQ(in.resetSource(), 0);
          // The end is announced with the empty piece after the last byte, so the converter must
          // finish the text while its source pointer is null. The flag is assigned anew for each
          // piece, after resetSource.
          in.lastPiece = empty && i + 1 == sizeof text;
          ASSERT_EQ(in.convert(), 0) << errorNumbers();
        }
      const std::string expected = to == UTF16LE   ? std::string("a\0\x3D\xD8\x00\xDE" "b\0", 8)
                                   : to == UTF16BE ? std::string("\0a\xD8\x3D\xDE\x00\0b", 8)
                                                   : std::string("a\xF0\x9F\x98\x80" "b");
      EXPECT_EQ(sink.all(), expected);
    }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, ExactFitIntoUtf16IsNotReportedAsCut) {
  for (int32_t from : {LATIN1, UTF8}) {
    SCOPED_TRACE(from);
    // Three UTF-16 units fill the 6 bytes and no terminator is written. The space is full before
    // the end is known, since the last piece is not marked, and flushSink must then close the text
    // without calling it truncated.
    unsigned char buffer[6];
    ZuMemorySink sink(buffer, sizeof buffer, 0);
    sink.external = 1;
    auto* source = new ZuMemorySource();
    ZuCharConverterInput in;
    ASSERT_EQ(in.init(), 0);
    ASSERT_EQ(in.reset(source, &sink, from, UTF16LE), 0);
    ASSERT_EQ(feed(in, *source, {"ab", "c"}, false), 0) << errorNumbers();
    ASSERT_EQ(in.flushSink(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sink.used), std::string("a\0b\0c\0", 6));
    EXPECT_EQ(sink.truncated, 0);
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharStreamTest, InputCopyFillsEachSpace) {
  std::string data(10000, 'q');
  RecordingSink sink(1, 4096);
  auto* source = new ZuMemorySource();
  ZuCharConverterInput in(nullptr, nullptr, UTF8, UTF8, ZU_CP_SUBSTITUTE);
  ASSERT_EQ(in.init(), 0);
  ASSERT_EQ(in.reset(source, &sink, UTF8, UTF8), 0);
  // A single piece of 10000 bytes is spread over spaces of 4096, 4096 and 1808 bytes, and more
  // drops to 0 only with the third.
  ASSERT_EQ(feed(in, *source, {data}, true), 0);
  ASSERT_EQ(sink.pieces.size(), 3u);
  EXPECT_EQ(sink.pieces[0].bytes.size(), 4096u);
  EXPECT_EQ(sink.pieces[1].bytes.size(), 4096u);
  EXPECT_EQ(sink.pieces[2].bytes.size(), 1808u);
  EXPECT_EQ(sink.pieces[0].more, 1);
  EXPECT_EQ(sink.pieces[1].more, 1);
  EXPECT_EQ(sink.pieces[2].more, 0);
  EXPECT_EQ(sink.all(), data);
}

// ---------------------------------------------------------------- copy only

TEST_F(CharStreamTest, SimpleCopyCutsOnCharacterBoundaries) {
  struct Case {
    int32_t codePage;
    std::string text;
    ZUSIZE_T size;
    std::string first;  // what the first call delivers
  } cases[] = {
      // 6 bytes, 2 kept for the terminator: 4 of 5 bytes.
      {UTF16LE, std::string("A\0B\0C", 5), 6, std::string("A\0B\0", 4)},
      // A lead surrogate is never the last unit.
      {UTF16LE, std::string("A\0\x3D\xD8\x00\xDE", 6), 6, std::string("A\0", 2)},
      {UTF16BE, std::string("\0A\xD8\x3D\xDE\x00", 6), 6, std::string("\0A", 2)},
      // UTF-8: the space ends 1 and 2 bytes into a 3-byte character.
      {UTF8, "ab\xE4\xB8\xAD", 4, "ab"},
      {UTF8, "ab\xE4\xB8\xAD", 5, "ab"},
      {UTF8, "ab\xE4\xB8\xAD", 6, "ab\xE4\xB8\xAD"},
      // Shift_JIS, found by decoding.
      {SJIS, "a\x93\xfa\x96\x7b", 3, "a"},
      {SJIS, "a\x93\xfa\x96\x7b", 4, "a\x93\xfa"},
      {LATIN1, "abcdef", 4, "abc"},
  };
  // The copy is stricter than ZuCharConverter, whose UTF-16 pieces may part a surrogate pair: here
  // the pair moves to the next call as a whole, even though this leaves two bytes of the space
  // unused.
  for (const Case& c : cases) {
    std::vector<unsigned char> buffer(c.size + 1, 0xEE);
    ZuMemorySink sink(buffer.data(), c.size, 0);
    sink.external = 1;
    ZuSimpleCharConverter sc;
    ASSERT_EQ(sc.init(), 0);
    ASSERT_EQ(sc.reset(reinterpret_cast<const unsigned char*>(c.text.data()), static_cast<ZUSIZE_T>(c.text.size()),
                       &sink, c.codePage, 1),
              0);
    ASSERT_EQ(sc.convert(), 0);
    std::string got(reinterpret_cast<char*>(buffer.data()), sink.used);
    EXPECT_EQ(got, c.first) << c.codePage << " size " << c.size;
    const ZUSIZE_T term = c.codePage == UTF16LE || c.codePage == UTF16BE ? 2 : 1;
    for (ZUSIZE_T i = 0; i < term; i++) EXPECT_EQ(buffer[sink.used + i], 0);
    EXPECT_EQ(sink.truncated, c.first.size() < c.text.size() ? 1 : 0);
    // The next call continues right after what was delivered.
    std::string rest;
    // The 5-byte UTF-16 value shows that an incomplete end is passed on, not refused: the second
    // call delivers its odd last byte. The limit of 20 calls stops a copy that no longer advances.
    for (int call = 0; call < 20 && sink.truncated; call++) {
      sink.reset();
      ASSERT_EQ(sc.resetSink(), 0);
      ASSERT_EQ(sc.convert(), 0);
      rest.append(reinterpret_cast<char*>(buffer.data()), sink.used);
    }
    EXPECT_EQ(c.first + rest, c.text) << c.codePage << " size " << c.size;
  }
}

TEST_F(CharStreamTest, SimpleCopyWithoutTerminatorFillsTheSpace) {
  unsigned char buffer[4];
  ZuMemorySink sink(buffer, 4, 0);
  sink.external = 1;
  ZuSimpleCharConverter sc;
  std::string text = "ab\xE4\xB8\xAD";
  ASSERT_EQ(sc.reset(reinterpret_cast<const unsigned char*>(text.data()), 5, &sink, UTF8, 0), 0);
  // The total is set before convert so that it can be counted down: 5 bytes less the 4 delivered
  // leave 1. Without a terminator the space is filled to its end, here two bytes into the
  // three-byte character.
  sc.calculateSinkBytes(5, ZU_UNKNOWN_BYTES);
  ASSERT_EQ(sc.convert(), 0);
  EXPECT_EQ(sink.used, 4u);
  EXPECT_EQ(sink.truncated, 1);
  EXPECT_EQ(sc.remainingBytes, 1u);
}

TEST_F(CharStreamTest, SimpleCopyCannotRestart) {
  ZuSimpleCharConverter sc;
  // This converter is bound to a plain buffer, and reset without arguments is refused with an
  // error. The spill form of calculateSinkBytes is refused as well, so callers must check both
  // results.
  EXPECT_EQ(sc.reset(), 1);
  EXPECT_EQ(errorNumbers(), "2737");
  EXPECT_EQ(sc.calculateSinkBytes(nullptr, nullptr, nullptr), 1);
}

}  // namespace
