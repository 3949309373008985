/*
 * Exercises a sink and a source that keep a value in memory and spill it to a temporary file, and
 * a converter that moves text between code pages out of or into such storage. Bytes pass through
 * the sink's buffer, getDataSource hands them to a source, and drain helpers pull them back while
 * noting where pieces end, so tests compare the cuts and the more flags as well as the content.
 * Reading converters are called until more is 0, writing ones piece by piece with a running total.
 * Errors are compared by number and cleared between steps that are judged separately.
 */
#include "zutmpstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "streamtest.h"
#include "zumemory.h"
#include "zutestenv.h"
#include "zutmpfile.h"

namespace {

const int32_t kLatin1 = 4;
const int32_t kUtf8 = 106;
const int32_t kUtf16LE = 1014;

class TmpStreamTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    // Comes before the base teardown, so that an allocation failure still armed by a test that
    // left early through an ASSERT hits neither the teardown nor the next test.
    zuAllocSeam::reset();
    ZuTestEnv::TearDown();
  }
  std::vector<std::string> tmpFiles() { return streamtest::tmpFilesIn(home()); }
  // Gives -1 when stat fails, which keeps a file that is gone apart from an empty one of size 0.
  static off_t sizeOf(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? st.st_size : -1;
  }
  // Keeps only the permission bits. A failed stat gives 0, so a comparison with 0600 fails for a
  // file that is not there.
  static unsigned modeOf(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

// The result of one getData call. Vectors of these pin down both where a value was cut and on
// which piece more fell to 0.
struct Piece {
  ZUSIZE_T length;
  int more;
  bool operator==(const Piece& o) const { return length == o.length && more == o.more; }
};
// Lets a failed comparison print pieces as {16,1} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << "{" << p.length << "," << p.more << "}"; }

// Drains a source through the pointers it hands out, adding the bytes to data. The end is the null
// pointer, which comes one call after the piece with more 0, so that extra call is tested too.
std::vector<Piece> byPointer(ZuDataSource& s, std::string* data) {
  std::vector<Piece> out;
  // The bound turns a source that never reports its end into a failed comparison instead of a
  // hanging test.
  for (int guard = 0; guard < 1000; guard++) {
    const void* p;
    ZUSIZE_T n;
    int more;
    EXPECT_EQ(0, s.getData(&p, &n, &more));
    if (!p) {
      EXPECT_EQ(0u, n);
      EXPECT_EQ(0, more);
      break;
    }
    out.push_back({n, more});
    data->append(static_cast<const char*>(p), n);
  }
  return out;
}

// Drains a source by having it copy into a caller's buffer. Here more 0 is the end, and the piece
// is recorded before the check, so an empty last piece would show up in the result.
std::vector<Piece> intoBuffers(ZuDataSource& s, ZUSIZE_T size, std::string* data) {
  std::vector<Piece> out;
  std::vector<char> buf(size);
  for (int guard = 0; guard < 1000; guard++) {
    ZUSIZE_T got;
    int more;
    EXPECT_EQ(0, s.getData(buf.data(), size, &got, &more));
    out.push_back({got, more});
    data->append(buf.data(), got);
    if (!more) break;
  }
  return out;
}

// Steps through the alphabet by 7 (A, H, O, V, C and so on). As 7 and 26 share no factor, the text
// repeats only after 26 bytes, and a piece that is lost, doubled or shifted by less than that
// changes the result.
std::string pattern(ZUSIZE_T n) {
  std::string s(n, 0);
  for (ZUSIZE_T i = 0; i < n; i++) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

// ---- sink and source ---------------------------------------------------------

TEST_F(TmpStreamTest, SinkSpillsWholeBuffersAndHandsOverTheFile) {
  // With a 16-byte buffer, 10 + 10 bytes put 16 in the file and leave 4 in memory. The last 5 join
  // those 4 and go out as 9 bytes, which makes 25.
  ZuTmpFileSink sink(16);
  ASSERT_EQ(0, sink.init());
  EXPECT_EQ(ZU_SINK_TMPFILE, sink.type);
  const std::string data = pattern(25);
  ASSERT_EQ(0, sink.writeData(data.data(), 10, 1));
  EXPECT_TRUE(tmpFiles().empty());
  ASSERT_EQ(0, sink.writeData(data.data() + 10, 10, 1));
  // An empty spillName is how a sink shows that it has made no file.
  ASSERT_NE(0, sink.spillName[0]);
  EXPECT_EQ(home(), std::string(sink.spillName).substr(0, home().size()));
  EXPECT_EQ(16, sizeOf(sink.spillName));
  EXPECT_EQ(0600u, modeOf(sink.spillName));
  EXPECT_EQ(4u, sink.used);
  EXPECT_GT(sink.spillHandle, 0);
  ASSERT_EQ(0, sink.writeData(data.data() + 20, 5, 0));  // the final 9-byte write
  EXPECT_EQ(25, sizeOf(sink.spillName));
  // The piece with more 0 closes the handle but keeps the file, which the source then opens
  // through a handle of its own.
  EXPECT_EQ(0, sink.spillHandle);
  EXPECT_EQ(25u, sink.total);

  ZuTmpFileSource src(16);
  ASSERT_EQ(0, sink.getDataSource(&src));
  EXPECT_EQ(1, src.borrowed);
  EXPECT_GT(src.spillHandle, 0);
  std::string back;
  EXPECT_EQ((std::vector<Piece>{{16, 1}, {9, 0}}), byPointer(src, &back));
  EXPECT_EQ(data, back);
  // Into buffers after a rewind, across the file's buffers.
  ASSERT_EQ(0, src.reset());
  back.clear();
  // The second 10-byte buffer takes the last 6 bytes of the first 16-byte block and 4 of the next,
  // so a copy has to continue across a refill.
  EXPECT_EQ((std::vector<Piece>{{10, 1}, {10, 1}, {5, 0}}), intoBuffers(src, 10, &back));
  EXPECT_EQ(data, back);
  // By pieces again after the rewind: the cursor is the piece, not the handle.
  ASSERT_EQ(0, src.reset());
  back.clear();
  EXPECT_EQ((std::vector<Piece>{{16, 1}, {9, 0}}), byPointer(src, &back));
  EXPECT_EQ(data, back);

  // Copied while the sink still holds its file, because the path is needed once more after
  // sink.freeMemory().
  std::string name = sink.spillName;
  src.freeMemory();  // borrowed: the sink's file stays
  EXPECT_EQ(nullptr, src.buffer);
  EXPECT_EQ(0, access(name.c_str(), F_OK));
  sink.freeMemory();
  EXPECT_NE(0, access(name.c_str(), F_OK));
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(TmpStreamTest, SinkThatNeverSpilledHandsOverItsBuffer) {
  ZuTmpFileSink sink(16);
  ASSERT_EQ(0, sink.init());
  ASSERT_EQ(0, sink.writeData("0123456789", 10, 1));
  // 10 + 6 bytes fill the buffer to its last byte. Since this is also the final piece, the value
  // stays in memory and no file appears.
  ASSERT_EQ(0, sink.writeData("abcdef", 6, 0));  // exactly full
  EXPECT_EQ(0, sink.spillName[0]);
  ZuTmpFileSource src;
  ASSERT_EQ(0, sink.getDataSource(&src));
  EXPECT_EQ(0, src.spillHandle);
  // The source uses the sink's own buffer, not a copy, so the sink has to live at least as long.
  // Declaring it first ensures that.
  EXPECT_EQ(sink.buffer, src.buffer);
  std::string back;
  // The fourth piece already carries more 0: a length that is a multiple of the buffer size gets
  // no empty piece at the end.
  EXPECT_EQ((std::vector<Piece>{{4, 1}, {4, 1}, {4, 1}, {4, 0}}), intoBuffers(src, 4, &back));
  EXPECT_EQ("0123456789abcdef", back);
  ASSERT_EQ(0, src.reset());
  back.clear();
  EXPECT_EQ((std::vector<Piece>{{16, 0}}), byPointer(src, &back));
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(TmpStreamTest, SinkDirectBufferWayAndPrepareToCache) {
  ZuTmpFileSink sink(8);
  ASSERT_EQ(0, sink.init());
  const std::string data = pattern(21);
  ZUSIZE_T done = 0;
  while (done < data.size()) {
    void* space;
    ZUSIZE_T size;
    int more;
    // The caller asks for free space, fills it and reports the count through dataWritten. Nothing
    // counts as written until that second call.
    ASSERT_EQ(0, sink.getData(&space, &size, &more));
    EXPECT_EQ(1, more);
    // The space offered may be larger than what is left of the 21 bytes, so the copy is limited to
    // the remainder.
    ZUSIZE_T n = std::min<ZUSIZE_T>(size, static_cast<ZUSIZE_T>(data.size()) - done);
    memcpy(space, data.data() + done, n);
    done += n;
    // Passing 0 with the last bytes ends the value, which flushes the tail and closes the handle
    // as a final writeData does.
    ASSERT_EQ(0, sink.dataWritten(n, done < data.size() ? 1 : 0));
  }
  EXPECT_EQ(21u, sink.total);
  EXPECT_EQ(0, sink.spillHandle);
  std::string name = sink.spillName;
  EXPECT_EQ(21, sizeOf(name.c_str()));
  {
    // The inner block ends this source before the sink empties the file it reads from.
    ZuTmpFileSource src(8);
    ASSERT_EQ(0, sink.getDataSource(&src));
    std::string back;
    byPointer(src, &back);
    EXPECT_EQ(data, back);
  }
  // The cached sink keeps an empty file that the next value rewrites.
  ASSERT_EQ(0, sink.prepareToCache());
  EXPECT_EQ(0, sizeOf(name.c_str()));
  EXPECT_EQ(0u, sink.total);
  // Starts at a different place in the pattern and is shorter than the first value, so leftover
  // bytes or a file that was not cut to 0 would be noticed.
  const std::string second = pattern(30).substr(3, 12);
  ASSERT_EQ(0, sink.writeData(second.data(), 12, 0));
  // The same path is used again; caching a sink does not cost a new file for the next value.
  EXPECT_EQ(name, sink.spillName);
  EXPECT_EQ(12, sizeOf(name.c_str()));
  ZuTmpFileSource src(8);
  ASSERT_EQ(0, sink.getDataSource(&src));
  std::string back;
  EXPECT_EQ((std::vector<Piece>{{8, 1}, {4, 0}}), byPointer(src, &back));
  EXPECT_EQ(second, back);
  src.freeMemory();
  ASSERT_EQ(0, sink.reset());
  EXPECT_EQ(0, sizeOf(name.c_str()));
}

TEST_F(TmpStreamTest, HandOverWithoutAFinalPieceKeepsTheTail) {
  ZuTmpFileSink sink(8);
  const std::string data = pattern(13);
  // 13 bytes overflow the 8-byte buffer, and without a final piece the tail is still in memory.
  // getDataSource has to add it, or the source would end early. The sink also works here without a
  // call to init().
  ASSERT_EQ(0, sink.writeData(data.data(), 13, 1));  // never a piece with more 0
  ZuTmpFileSource src(8);
  ASSERT_EQ(0, sink.getDataSource(&src));
  std::string back;
  byPointer(src, &back);
  EXPECT_EQ(data, back);
}

TEST_F(TmpStreamTest, AppendedSourceOwnsItsFile) {
  // Here the source is filled directly, with no sink behind it, so the file is its own to remove.
  // The order is append, done, then reset before reading.
  ZuTmpFileSource src(16);
  ASSERT_EQ(0, src.init());
  const std::string data = pattern(50);
  ASSERT_EQ(0, src.append(data.data(), 5));
  ASSERT_EQ(0, src.append(data.data() + 5, 40));  // fills up, then whole buffers
  ASSERT_EQ(0, src.append(data.data() + 45, 5));
  // done() writes out what is still buffered; only then does the file hold all 50 bytes.
  ASSERT_EQ(0, src.done());
  ASSERT_NE(0, src.spillName[0]);
  std::string name = src.spillName;
  EXPECT_EQ(50, sizeOf(name.c_str()));
  EXPECT_EQ(0600u, modeOf(name.c_str()));
  ASSERT_EQ(0, src.reset());
  std::string back;
  // 50 bytes are seven pieces of 7 and one of 1. Most of the cuts fall inside the 16-byte blocks
  // of the file.
  EXPECT_EQ((std::vector<Piece>{{7, 1}, {7, 1}, {7, 1}, {7, 1}, {7, 1}, {7, 1}, {7, 1}, {1, 0}}),
            intoBuffers(src, 7, &back));
  EXPECT_EQ(data, back);
  ASSERT_EQ(0, src.reset());
  back.clear();
  EXPECT_EQ((std::vector<Piece>{{16, 1}, {16, 1}, {16, 1}, {2, 0}}), byPointer(src, &back));
  EXPECT_EQ(data, back);
  // The owner empties it by hand and appends a new, also spilled, value.
  src.total = 0;
  // 20 bytes are more than the buffer but fewer than the 50 before, so both the second spill and
  // the new, shorter end are tested.
  const std::string next = pattern(60).substr(10, 20);
  ASSERT_EQ(0, src.append(next.data(), 20));
  ASSERT_EQ(0, src.done());
  ASSERT_EQ(0, src.reset());
  back.clear();
  EXPECT_EQ((std::vector<Piece>{{16, 1}, {4, 0}}), byPointer(src, &back));
  EXPECT_EQ(next, back);
  // Unlike the sink, which keeps an empty file when cached, a source that owns its file removes
  // it.
  EXPECT_EQ(0, src.prepareToCache());
  EXPECT_NE(0, access(name.c_str(), F_OK));
  // Pooled and used again.
  ASSERT_EQ(0, src.append("xyz", 3));
  ASSERT_EQ(0, src.done());
  ASSERT_EQ(0, src.reset());
  back.clear();
  EXPECT_EQ((std::vector<Piece>{{3, 0}}), intoBuffers(src, 10, &back));
  EXPECT_EQ("xyz", back);
}

TEST_F(TmpStreamTest, SinkBufferAllocationFailure) {
  ZuTmpFileSink sink(16);
  // With 0 the very next allocation fails. As init() was not called, that is the one for the
  // buffer inside writeData.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(1, sink.writeData("abc", 3, 0));
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  // The failed write leaves total at 0, so the same call can simply be repeated.
  EXPECT_EQ(0u, sink.total);
  ASSERT_EQ(0, sink.writeData("abc", 3, 0));
  EXPECT_EQ(3u, sink.total);
}

// ---- converter: reading ------------------------------------------------------

// Runs reading converts with buffers of `size` until more is 0.
std::string readAll(ZuTmpFileConverter& c, ZUSIZE_T size, int nullTerminate, std::set<ZUSIZE_T>* positions = nullptr,
                    std::vector<ZUSSIZE_T>* sizes = nullptr) {
  std::string out;
  // One byte more than the converter is told about, so that reading buf[written] stays in bounds
  // even when a buffer is filled completely.
  std::vector<unsigned char> buf(size + 1);
  for (int guard = 0; guard < 10000; guard++) {
    ZUSSIZE_T written = -1;
    int more = -1;
    EXPECT_EQ(0, c.convert(buf.data(), size, nullTerminate, &written, &more));
    // Several output buffers can be filled from one input block and then see the same position.
    // The set reduces them to the distinct block ends.
    if (positions) positions->insert(c.position);
    if (sizes) sizes->push_back(written);
    out.append(reinterpret_cast<char*>(buf.data()), written);
    if (nullTerminate) {
      EXPECT_EQ(0, buf[written]);
    }
    if (!more) break;
  }
  return out;
}

TEST_F(TmpStreamTest, ReadingConverterTakesBlocksOfTheTmpFile) {
  ZuTmpFile file(32768, 1);
  std::string latin(5000, 0);
  std::string utf8;
  for (int i = 0; i < 5000; i++) {
    // Every third character takes two bytes in UTF-8, so 5000 bytes in become 6667 out, and input
    // and output offsets drift apart.
    unsigned char ch = static_cast<unsigned char>(i % 3 == 0 ? 0xE9 : 'a' + i % 26);  // é
    latin[i] = static_cast<char>(ch);
    if (ch == 0xE9)
      utf8 += "\xC3\xA9";
    else
      utf8 += static_cast<char>(ch);
  }
  ASSERT_EQ(0, file.writeHuge(0, latin.data(), 5000));
  ZuTmpFileConverter c(&file, 5000, kLatin1, kUtf8);
  std::set<ZUSIZE_T> positions;
  EXPECT_EQ(utf8, readAll(c, 1000, 0, &positions));
  // Pieces of 2,048, 2,048 and 904 bytes.
  EXPECT_EQ((std::set<ZUSIZE_T>{2048, 4096, 5000}), positions);
  EXPECT_EQ("", errorNumbers());

  // reset starts over; null-terminated buffers never cut a character.
  c.reset(5000);
  EXPECT_EQ(0u, c.position);
  std::vector<ZUSSIZE_T> sizes;
  EXPECT_EQ(utf8, readAll(c, 8, 1, nullptr, &sizes));
  // A buffer of 8 has 7 bytes for text, since one is kept for the terminator.
  for (ZUSSIZE_T n : sizes) EXPECT_LE(n, 7);
}

TEST_F(TmpStreamTest, NullTerminatedUtf16TargetNeedsRoomForItsTerminator) {
  const unsigned char text[] = "abcdefgh";
  ZuTmpFileConverter c(text, 8, kUtf8, kUtf16LE);
  unsigned char buf[16];
  memset(buf, '#', sizeof buf);
  ZUSSIZE_T written = -1;
  int more = -1;
  // The UTF-16 terminator alone takes two bytes, so a buffer of one cannot hold even that. The
  // call still returns 0 and reports 2735, and leaves the buffer untouched.
  EXPECT_EQ(0, c.convert(buf, 1, 1, &written, &more));
  EXPECT_EQ(0, written);
  EXPECT_EQ('#', buf[0]);
  EXPECT_EQ("2735", errorNumbers());
  EXPECT_EQ(2, c.minCharSize);
  errors().clear();

  memset(buf, '#', sizeof buf);
  // 10 bytes less 2 for the terminator leave 8, which is four letters. The '#' at index 10 shows
  // that nothing is written behind the given size.
  EXPECT_EQ(0, c.convert(buf, 10, 1, &written, &more));
  EXPECT_EQ(8, written);
  EXPECT_EQ(1, more);
  EXPECT_EQ(0, memcmp(buf, "a\0b\0c\0d\0\0\0", 10));
  EXPECT_EQ('#', buf[10]);
  EXPECT_EQ("2735", errorNumbers());  // the value goes on
  errors().clear();
  memset(buf, '#', sizeof buf);
  // Goes on with the fifth letter. The rest fits with its terminator, so this time no 2735 is
  // raised.
  EXPECT_EQ(0, c.convert(buf, 16, 1, &written, &more));
  EXPECT_EQ(8, written);
  EXPECT_EQ(0, more);
  EXPECT_EQ(0, memcmp(buf, "e\0f\0g\0h\0\0\0", 10));
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TmpStreamTest, ReadingConverterCutsOnlyBetweenCharacters) {
  // Each euro sign takes three bytes. With a terminator, a buffer of 4 therefore holds exactly one
  // of them, and one of 8 holds two with a byte left over.
  const std::string euro3 = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";  // three euro signs
  struct Case {
    int nullTerminate;
    ZUSIZE_T size;
    std::vector<ZUSSIZE_T> sizes;
  } cases[] = {
      {1, 8, {6, 3}},        // 7 bytes of room: two whole characters
      {1, 4, {3, 3, 3}},
      {0, 4, {4, 4, 1}},     // without a terminator the bytes simply run on
      {0, 9, {9}},
  };
  for (const Case& k : cases) {
    ZuTmpFileConverter c(reinterpret_cast<const unsigned char*>(euro3.data()), 9, kUtf8, kUtf8);
    std::vector<ZUSSIZE_T> sizes;
    EXPECT_EQ(euro3, readAll(c, k.size, k.nullTerminate, nullptr, &sizes)) << k.size;
    EXPECT_EQ(k.sizes, sizes) << k.nullTerminate << " " << k.size;
  }
}

TEST_F(TmpStreamTest, PairSplitBetweenPivotsSurvivesACutAtTheOutputEnd) {
  // The pivot holds 2050 units: 2049 letters and the first half of a pair
  // fill it, and the first buffer ends exactly on that character.
  std::string text(2049, 'a');
  // The literal is split because b, c and d are hex digits and would otherwise be read as part of
  // the \x80 escape.
  text += "\xF0\x9F\x98\x80" "bcd";
  ZuTmpFileConverter c(reinterpret_cast<const unsigned char*>(text.data()), static_cast<ZUSIZE_T>(text.size()),
                       kUtf8, kUtf8);
  std::vector<ZUSSIZE_T> sizes;
  // 2051 less the terminator leaves room for 2050 bytes. After 2049 letters one byte is free, too
  // little for the four-byte character, which must wait for the next buffer in one piece.
  EXPECT_EQ(text, readAll(c, 2051, 1, nullptr, &sizes));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(2049, sizes[0]);
  EXPECT_EQ("2735", errorNumbers());  // the first buffer is cut, nothing else
}

TEST_F(TmpStreamTest, StatefulTargetsReadInBuffersLikeOneConversion) {
  // A byte-order mark once, the encoder's state carried from buffer to
  // buffer, and its closing shift at the very end.
  auto convert = [](const char* to, const char* from, const std::string& text) {
    // Four bytes for each input byte cover even UTF-32, and the extra 16 leave room for a
    // byte-order mark and closing shifts.
    std::string out(text.size() * 4 + 16, '\0');
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_convert(to, from, &out[0], static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &e);
    EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  };
  const std::string mixed = "ab\xC3\xA9" "c\xE4\xB8\xAD\xE6\x96\x87" "d\xF0\x9F\x98\x80" "e\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string japanese = "x\xE6\x97\xA5\xE6\x9C\xAC" "y\xE8\xAA\x9E" "zz\xE3\x81\x82";
  struct Case {
    int32_t target;
    const char* name;
    std::string utf8;
    int repeat;
  } cases[] = {
      {1017, "UTF-32", std::string(40, 'a'), 1},
      {1017, "UTF-32", mixed, 12},
      {1011, "SCSU", mixed + japanese, 12},
      {1020, "BOCU-1", mixed, 12},
      {39, "ISO-2022-JP", japanese + "tail", 12},
      {39, "ISO-2022-JP", japanese, 12},  // ends in a double-byte mode
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < c.repeat; i++) text += c.utf8;
    // ICU converts the whole text in one call, and this serves as the reference for the same text
    // read in buffers.
    const std::string expected = convert(c.name, "UTF-8", text);
    // 13 and 30 are not multiples of 4, so without a terminator a four-byte UTF-32 character is
    // cut by the end of a buffer.
    for (int nullTerminate : {1, 0})
      for (ZUSIZE_T size : {13u, 30u, 200u}) {
        ZuTmpFileConverter conv(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<ZUSIZE_T>(text.size()), kUtf8, c.target);
        const std::string got = readAll(conv, size, nullTerminate);
        // The sizes are compared first, which gives a short message before the two byte strings
        // are printed.
        EXPECT_EQ(got.size(), expected.size()) << c.name << " size " << size << " nt " << nullTerminate;
        EXPECT_EQ(got, expected) << c.name << " size " << size << " nt " << nullTerminate;
      }
  }
}

TEST_F(TmpStreamTest, ReadingConverterOverAMemFileOfTinyBlocks) {
  // Blocks of one byte: most pieces decode to nothing until a character completes.
  MemFile file(1);
  const std::string text = "x\xE2\x82\xACy\xF0\x9F\x98\x80z";
  ASSERT_EQ(0, file.append(text.data(), static_cast<ZUSIZE_T>(text.size())));
  ZuTmpFileConverter c(&file, kUtf8, kUtf8);
  EXPECT_EQ(text, readAll(c, 64, 0));
  // A second converter starts at the beginning of the same file, so reading through the first one
  // has not used it up. Buffers of 3 bytes split UTF-16 units in the middle.
  ZuTmpFileConverter d(&file, kUtf8, kUtf16LE);
  std::string u = readAll(d, 3, 0);
  // The length is given because the text contains zero bytes: six UTF-16 units make 12 bytes.
  EXPECT_EQ(std::string("x\0\xAC\x20y\0\x3D\xD8\x00\xDEz\0", 12), u);
}

TEST_F(TmpStreamTest, EmptyInputEndsAtOnce) {
  // The cast selects the constructor for memory; a bare nullptr would also match the one that
  // takes a file.
  ZuTmpFileConverter c(static_cast<const unsigned char*>(nullptr), 0, kUtf8, kUtf8);
  unsigned char buf[4] = {'#', '#', '#', '#'};
  ZUSSIZE_T written = -1;
  int more = -1;
  EXPECT_EQ(0, c.convert(buf, 4, 1, &written, &more));
  EXPECT_EQ(0, written);
  EXPECT_EQ(0, more);
  // Even with no input the terminator is written, so the caller gets a valid empty string.
  EXPECT_EQ(0, buf[0]);
}

// ---- converter: writing ------------------------------------------------------

TEST_F(TmpStreamTest, WritingConverterCarriesASplitCharacter) {
  ZuTmpFile file(32768, 1);
  ZuTmpFileConverter c(kUtf8, kUtf8, &file);
  ZUSSIZE_T total = -1;
  ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>("a\xE2\x82"), 3, &total));
  // Only the a has been written. The two bytes of the unfinished euro sign are held back and are
  // not yet part of the total.
  EXPECT_EQ(1, total);
  ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>("\xAC" "b"), 2, &total));
  // The total runs on over calls: 1 byte before, 3 for the completed euro sign and 1 for the b.
  EXPECT_EQ(5, total);
  char buf[5];
  ASSERT_EQ(0, file.tmpRead(0, buf, 5));
  EXPECT_EQ("a\xE2\x82\xAC" "b", std::string(buf, 5));

  // One carried byte completing a surrogate pair: more units than the piece has bytes.
  ZuTmpFile wide(32768, 1);
  ZuTmpFileConverter w(kUtf8, kUtf16LE, &wide);
  ASSERT_EQ(0, w.convert(reinterpret_cast<const unsigned char*>("\xF0\x9F\x98"), 3, &total));
  EXPECT_EQ(0, total);
  // A single input byte yields two UTF-16 units here, so the room for units cannot be derived from
  // the size of the piece alone.
  ASSERT_EQ(0, w.convert(reinterpret_cast<const unsigned char*>("\x80"), 1, &total));
  EXPECT_EQ(4, total);
  ASSERT_EQ(0, wide.tmpRead(0, buf, 4));
  EXPECT_EQ(std::string("\x3D\xD8\x00\xDE", 4), std::string(buf, 4));
  EXPECT_EQ("", errorNumbers());

  // reset truncates the written file and starts from offset 0.
  c.reset(0);
  // A file cut back by reset reports endOffset 1, not 0. The total also starts again, so the next
  // two bytes give 2.
  EXPECT_EQ(1u, file.endOffset);
  ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>("zz"), 2, &total));
  EXPECT_EQ(2, total);
}

TEST_F(TmpStreamTest, WritingConverterSpillsLargeValues) {
  ZuTmpFile file(32768, 1);
  ZuTmpFileConverter c(kLatin1, kUtf8, &file);
  std::string expected;
  std::string piece(7000, 0);
  for (int i = 0; i < 7000; i++) piece[i] = static_cast<char>(i % 2 ? 0xFC : 'u');  // ü
  for (int i = 0; i < 7000; i++) expected += i % 2 ? "\xC3\xBC" : "u";
  ZUSSIZE_T total = 0;
  for (int round = 0; round < 10; round++)
    ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>(piece.data()), 7000, &total));
  // Each round turns 7000 bytes into 3500 + 2 * 3500 = 10500, and total adds up the ten rounds to
  // 105000.
  ASSERT_EQ(static_cast<ZUSSIZE_T>(expected.size() * 10), total);
  ASSERT_NE(nullptr, file.spillName);
  std::string back(total, 0);
  ASSERT_EQ(0, file.readHuge(0, &back[0], static_cast<ZUSIZE_T>(total)));
  // Compared round by round, so that a failure names the first block that went wrong.
  for (int round = 0; round < 10; round++)
    ASSERT_EQ(expected, back.substr(round * expected.size(), expected.size())) << round;
}

TEST_F(TmpStreamTest, WritingConverterIntoMemoryAppendsAndStopsWhenFull) {
  unsigned char mem[8];
  memset(mem, '#', sizeof mem);
  // The converter is told of 6 of the 8 bytes. The last two keep their '#' and show whether it
  // stays within its limit.
  ZuTmpFileConverter c(kLatin1, kUtf8, mem, 6);
  ZUSSIZE_T total = -1;
  ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>("ab"), 2, &total));
  ASSERT_EQ(0, c.convert(reinterpret_cast<const unsigned char*>("\xE9"), 1, &total));
  EXPECT_EQ(4, total);
  EXPECT_EQ("ab\xC3\xA9", std::string(reinterpret_cast<char*>(mem), 4));
  // Four bytes are in use, so c and d still fit and e does not. The call fails with 2735 but keeps
  // what it has stored, and adds no terminator.
  EXPECT_EQ(1, c.convert(reinterpret_cast<const unsigned char*>("cde"), 3, &total));
  EXPECT_EQ("2735", errorNumbers());
  EXPECT_EQ("ab\xC3\xA9" "cd##", std::string(reinterpret_cast<char*>(mem), 8));
}

TEST_F(TmpStreamTest, MissingConverterDataFailsBothDirections) {
  const int32_t kNoData = 2000005039;  // a private code page absent from the ICU data
  const unsigned char text[] = "abc";
  ZuTmpFileConverter r(text, 3, kNoData, kUtf8);
  unsigned char buf[8];
  ZUSSIZE_T written = -1;
  int more = -1;
  // The constructor accepted the unknown code page; the failure appears at the first convert,
  // which also sets written from -1 to 0.
  EXPECT_EQ(1, r.convert(buf, sizeof buf, 0, &written, &more));
  EXPECT_EQ(0, written);
  EXPECT_EQ("2739", errorNumbers());
  errors().clear();
  ZuTmpFile file(32768, 1);
  ZuTmpFileConverter w(kUtf8, kNoData, &file);
  ZUSSIZE_T total = -1;
  EXPECT_EQ(1, w.convert(text, 3, &total));
  EXPECT_EQ(0, total);
  EXPECT_EQ("2739", errorNumbers());
  std::string text0 = narrow(errors().errorAt(0)->getErrorTextW());
  EXPECT_NE(std::string::npos, text0.find("2000005039")) << text0;
}

TEST_F(TmpStreamTest, ConvertersOpenNothingBeforeTheFirstConvert) {
  ZuTmpFile file(32768, 1);
  // Constructors only take note of their arguments. Opening is left to convert, which has a return
  // code to report a failure with.
  ZuTmpFileConverter r(&file, 10, kUtf8, kUtf8);
  EXPECT_EQ(nullptr, r.toUnicodeConverter);
  EXPECT_EQ(nullptr, r.pivot);
  EXPECT_EQ(0, r.writing);
  ZuTmpFileConverter w(kUtf8, kUtf8, &file);
  EXPECT_EQ(1, w.writing);
  EXPECT_EQ(nullptr, w.fromUnicodeConverter);
}

}  // namespace
