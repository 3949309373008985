/*
 * Exercises BlkTmpFile, a byte store that keeps its newest data in two memory blocks of equal size
 * and moves older blocks to a temporary file as the data grows. The tests append, overwrite, read,
 * copy and send data, then compare it with bytes worked out beside it. Small block sizes force
 * spilling early, so that one range crosses the file, the other block and the current block.
 * ScriptSock plays the network peer with prepared bytes and failures, while the last test uses a
 * real loopback connection.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "scriptsock.h"
#include "zublktmpfile.h"
#include "zusock.h"
#include "zutestenv.h"

namespace {

class BlkTmpFileTest : public ZuTestEnv {};

// The check sits inside the helper, so a failed read marks the calling test as failed but lets it
// run on. A count of zero is allowed: &out[0] of an empty string refers to its terminator.
std::string bytesOf(BlkTmpFile& f, uint32_t offset, uint32_t n) {
  std::string out(n, '\0');
  EXPECT_EQ(f.read(offset, &out[0], n), 0) << offset << "+" << n;
  return out;
}

TEST_F(BlkTmpFileTest, OneByteAppendsSpillBlockByBlock) {
  std::string name;
  {
    BlkTmpFile f(8);
    ASSERT_EQ(f.initialize(0), 0);
    // Bytes 1 to 8 fill the first block and bytes 9 to 16 the second. Byte 17 needs a block again,
    // so offsets 0-7 move to the file and spilled becomes 8.
    for (int i = 0; i < 20; i++) {
      unsigned char b = static_cast<unsigned char>('a' + i);
      ASSERT_EQ(f.append(&b, 1), 0);
      if (i == 7) { EXPECT_EQ(f.spillName, nullptr); }
      if (i == 8) {
        // Byte 9: the file exists, the other block was still empty.
        ASSERT_NE(f.spillName, nullptr);
        EXPECT_EQ(f.spilled, 0u);
      }
      if (i == 15) { EXPECT_EQ(f.spilled, 0u); }
      if (i == 16) { EXPECT_EQ(f.spilled, 8u); }
    }
    EXPECT_EQ(f.length, 20u);
    EXPECT_EQ(f.cursor, 20u);
    // The two blocks swap roles through the index. After 20 bytes the file holds offsets 0-7, the
    // other block 8-15 and the current block 16-19, so the full read further down has to join
    // three sources.
    const BlkTmpFile::Block& cur = f.blocks[f.currentBlock];
    const BlkTmpFile::Block& oth = f.blocks[1 - f.currentBlock];
    EXPECT_EQ(oth.start, 8u);
    EXPECT_EQ(oth.used, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(oth.data), 8), "ijklmnop");
    EXPECT_EQ(cur.start, 16u);
    EXPECT_EQ(cur.used, 4u);
    EXPECT_EQ(bytesOf(f, 0, 20), "abcdefghijklmnopqrst");
    name = f.spillName;
    EXPECT_EQ(name.compare(0, home().size() + 1, home() + "/"), 0) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 8);
    // clear keeps the file; later spills start at its beginning again.
    f.clear();
    for (int i = 0; i < 20; i++) {
      unsigned char b = static_cast<unsigned char>('A' + i);
      ASSERT_EQ(f.append(&b, 1), 0);
    }
    // Upper-case letters make leftovers of the first round visible: a stale byte from the file or
    // a block would come back in lower case.
    EXPECT_EQ(std::string(f.spillName), name);
    EXPECT_EQ(bytesOf(f, 0, 20), "ABCDEFGHIJKLMNOPQRST");
  }
  EXPECT_NE(access(name.c_str(), F_OK), 0) << "the destructor removes the spill file";
}

TEST_F(BlkTmpFileTest, ReadsAtAndPastTheEnd) {
  BlkTmpFile f(8);
  ASSERT_EQ(f.initialize(0), 0);
  ASSERT_EQ(f.append("0123456789abcdefghij", 20), 0);
  char c;
  // Offset 20 is the exact end, where reading zero bytes succeeds without a diagnostic. Offset 21
  // fails even for zero bytes, and 19 + 2 runs one byte over.
  EXPECT_EQ(f.read(20, &c, 0), 0);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(f.read(21, &c, 0), 1);
  EXPECT_EQ(f.read(19, &c, 2), 1);
  // A write at the end appends.
  ASSERT_EQ(f.write(20, "XYZ", 3), 0);
  EXPECT_EQ(f.length, 23u);
  EXPECT_EQ(bytesOf(f, 0, 23), "0123456789abcdefghijXYZ");
}

TEST_F(BlkTmpFileTest, GrowingPastFourGigabytesFails) {
  BlkTmpFile f(16);
  ASSERT_EQ(f.initialize(0), 0);
  ASSERT_EQ(f.append("abc", 3), 0);
  // Offsets are 32-bit: stand the file just below the limit.
  f.length = 0xFFFFFFF0u;
  // The start has to move together with length: the block holds 3 bytes, and start + used must
  // still equal length.
  f.blocks[f.currentBlock].start = 0xFFFFFFF0u - 3;
  // 0xFFFFFFF0 + 20 is 0x100000004, which would wrap to 4 in 32 bits. The append has to be refused
  // before it changes length.
  EXPECT_EQ(f.append("0123456789abcdefghij", 20), 1);
  EXPECT_EQ(errorNumbers(), "2725");
  EXPECT_EQ(f.length, 0xFFFFFFF0u);
  ScriptSock s;
  s.give("x");
  EXPECT_EQ(f.appendFromWire(&s, 1, 0, 0, nullptr), 1);
  // Starting two bytes before the end doesn't help: 0xFFFFFFEE + 20 is 0x100000002, still beyond
  // 32 bits.
  EXPECT_EQ(f.write(0xFFFFFFF0ul - 2, "0123456789abcdefghij", 20), 1);
}

TEST_F(BlkTmpFileTest, TypedValuesInBothByteOrders) {
  struct Case {
    unsigned short order;
    const char* stored;
  } cases[] = {{0, "\x02\x01"}, {1, "\x01\x02"}};
  for (const Case& c : cases) {
    BlkTmpFile f(3);  // the second value crosses a block
    ASSERT_EQ(f.initialize(c.order), 0);
    // One leading byte shifts the values that follow. With blocks of 3, the 16-bit value lies at
    // offsets 1-2, the 32-bit one at 3-6 and the 64-bit one at 7-14, so the last two are split
    // between blocks.
    ASSERT_EQ(f.appendInt8(9), 0);
    uint32_t at = f.cursor;
    ASSERT_EQ(f.appendInt16(258), 0);
    ASSERT_EQ(f.appendInt32(0x01020304ul), 0);
    ASSERT_EQ(f.appendInt64(0x0102030405060708ull), 0);
    EXPECT_EQ(bytesOf(f, at, 2), std::string(c.stored, 2));
    EXPECT_EQ(bytesOf(f, at + 2, 4), c.order ? std::string("\x01\x02\x03\x04") : std::string("\x04\x03\x02\x01"));
    // Typed reads start at the cursor and advance it, so it must go back to the first value after
    // the appends left it at the end.
    f.cursor = at;
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    ASSERT_EQ(f.readInt16(&v16), 0);
    ASSERT_EQ(f.readInt32(&v32), 0);
    ASSERT_EQ(f.readInt64(&v64), 0);
    EXPECT_EQ(v16, 258);
    EXPECT_EQ(v32, 0x01020304u);
    EXPECT_EQ(v64, 0x0102030405060708ull);
    // Past the end the cursor moves on and the read fails.
    EXPECT_EQ(f.readInt16(&v16), 1);
    // The three good reads take 2 + 4 + 8 = 14 bytes, and the failed one still adds its 2.
    EXPECT_EQ(f.cursor, at + 16);
  }
}

TEST_F(BlkTmpFileTest, PositionedWritesAndReadsMatchAModel) {
  for (uint32_t blockSize : {8u, 100u, 4096u}) {
    BlkTmpFile f(blockSize);
    ASSERT_EQ(f.initialize(0), 0);
    std::string model;
    // Seeding with the block size gives a repeatable sequence of operations for each size, so a
    // failing step number can be reproduced.
    std::mt19937 rng(blockSize);
    for (int step = 0; step < 3000; step++) {
      uint32_t op = rng() % 10;
      // Lengths run from 0 to 2 * blockSize + 2, which covers empty operations as well as ones
      // longer than both blocks together.
      uint32_t n = rng() % (2 * blockSize + 3);
      std::string data(n, '\0');
      for (char& ch : data) ch = static_cast<char>(rng());
      // An empty model forces an append, because the pointer branch takes a remainder by
      // model.size().
      if (op < 4 || model.empty()) {
        ASSERT_EQ(f.append(data.data(), n), 0);
        model += data;
      } else if (op < 7) {
        uint32_t at = rng() % (model.size() + 1);
        ASSERT_EQ(f.write(at, data.data(), n), 0) << step;
        if (at + n > model.size()) model.resize(at + n);
        model.replace(at, n, data);
      } else if (op < 9) {
        uint32_t at = rng() % (model.size() + 1);
        uint32_t k = rng() % (model.size() - at + 1);
        ASSERT_EQ(bytesOf(f, at, k), model.substr(at, k)) << step;
      } else {
        // A pointer for writing into the data, patched and handed back by the next call.
        uint32_t at = rng() % model.size();
        void* p;
        unsigned long bytes;
        ASSERT_EQ(f.tmpPointer(at, &p, &bytes, 1), 0);
        ASSERT_GT(bytes, 0u);
        // The pointer may cover less than what remains of the data, so the patch is limited to the
        // bytes reported and the model changes by the same count.
        unsigned long k = bytes < 5 ? bytes : 5;
        memset(p, 'P', k);
        model.replace(at, k, std::string(k, 'P'));
        // Reads see the pointer's bytes before they go back.
        ASSERT_EQ(bytesOf(f, at, static_cast<uint32_t>(k)), std::string(k, 'P'));
        ASSERT_EQ(f.tmpPointer(0, &p, &bytes, 0), 0);
      }
      ASSERT_EQ(f.length, model.size());
    }
    EXPECT_GT(f.spilled, 0u);
    EXPECT_EQ(bytesOf(f, 0, static_cast<uint32_t>(model.size())), model) << blockSize;
  }
}

TEST_F(BlkTmpFileTest, CopyTakesAnotherFilesBytes) {
  // The two 16-byte blocks of a hold at most 32 of its 100 bytes, so the copied range 10-89 has to
  // come partly from its file. The different block size of b makes source and target boundaries
  // fall apart.
  BlkTmpFile a(16), b(5);
  ASSERT_EQ(a.initialize(0), 0);
  ASSERT_EQ(b.initialize(0), 0);
  std::string text;
  for (int i = 0; i < 100; i++) text += static_cast<char>('0' + i % 43);
  ASSERT_EQ(a.append(text.data(), text.size()), 0);
  ASSERT_EQ(b.append("head", 4), 0);
  ASSERT_EQ(b.copy(10, &a, 80), 0);
  EXPECT_EQ(b.length, 84u);
  EXPECT_EQ(bytesOf(b, 0, 84), "head" + text.substr(10, 80));
}

// ---------------------------------------------------------------- wire

TEST_F(BlkTmpFileTest, AppendFromWireTakesOneStep) {
  {
    BlkTmpFile f(65536);
    ASSERT_EQ(f.initialize(0), 0);
    ScriptSock s;
    s.give(std::string(100000, 'w'));
    ASSERT_EQ(f.appendFromWire(&s, 100000, 0, 0, nullptr), 0);
    EXPECT_EQ(f.length, 32768u);
    EXPECT_EQ(f.cursor, 32768u);
  }
  {
    BlkTmpFile f(65536);
    ASSERT_EQ(f.initialize(0), 0);
    ScriptSock s;
    s.piece = 10000;
    s.give(std::string(100000, 'w'));
    ASSERT_EQ(f.appendFromWire(&s, 100000, 0, 0, nullptr), 0);
    ASSERT_GE(s.asked.size(), 2u);
    // One call takes at most 32768 bytes here. With 10000 delivered by the first receive, the
    // second asks for the remaining 22768.
    EXPECT_EQ(s.asked[0], 32768u);
    EXPECT_EQ(s.asked[1], 22768u);
    EXPECT_EQ(f.length, 32768u);
  }
  {
    // Small blocks: receives stop at each block's end, older blocks spill.
    BlkTmpFile f(1000);
    ASSERT_EQ(f.initialize(0), 0);
    ScriptSock s;
    std::string data;
    for (int i = 0; i < 5000; i++) data += static_cast<char>(i * 7);
    s.give(data);
    // The wanted length ends the operation but shortens no receive.
    ASSERT_EQ(f.appendFromWire(&s, 2500, 0, 0, nullptr), 0);
    EXPECT_EQ(f.length, 3000u);
    EXPECT_EQ(f.cursor, 3000u);
    EXPECT_EQ(s.asked, (std::vector<uint32_t>{1000, 1000, 1000}));
    EXPECT_EQ(f.spilled, 2000u);  // each block spills before the next receive
    EXPECT_EQ(bytesOf(f, 0, 3000), data.substr(0, 3000));
  }
}

TEST_F(BlkTmpFileTest, ShortWaitWithoutData) {
  BlkTmpFile f(64);
  ASSERT_EQ(f.initialize(0), 0);
  ScriptSock s;
  s.give("abc");
  s.fail(ZU_NET_SHORTWAIT);
  int noData = 0;
  ASSERT_EQ(f.appendFromWire(&s, 10, 0, 1, &noData), 0);
  EXPECT_EQ(noData, 1);
  EXPECT_EQ(f.length, 3u);  // the bytes before it stay
  // The cursor stays where it was before the call although three bytes were added; a completed
  // call moves it to the new end.
  EXPECT_EQ(f.cursor, 0u);
  s.fail(ZU_NET_SHORTWAIT);
  // Without a place to report missing data, the same short wait becomes a failure.
  EXPECT_EQ(f.appendFromWire(&s, 10, 0, 1, nullptr), 1);
  // A time-out is repeated.
  s.fail(ZU_NET_TIMEOUT);
  s.give("defg");
  ASSERT_EQ(f.appendFromWire(&s, 4, 0, 0, &noData), 0);
  EXPECT_EQ(noData, 0);
  EXPECT_EQ(bytesOf(f, 0, 7), "abcdefg");
}

TEST_F(BlkTmpFileTest, WriteToWireSendsFileAndBothBlocks) {
  BlkTmpFile f(10);
  ASSERT_EQ(f.initialize(0), 0);
  std::string data;
  for (int i = 0; i < 47; i++) data += static_cast<char>('A' + i % 26);
  ASSERT_EQ(f.append(data.data(), data.size()), 0);
  ASSERT_EQ(f.spilled, 30u);  // file 0-29, other block 30-39, current 40-46
  // The ranges touch, in turn, all three places, the whole content, file and other block, other
  // and current block, and the current block alone.
  for (auto range : {std::make_pair(5u, 40u), std::make_pair(0u, 47u), std::make_pair(25u, 10u),
                     std::make_pair(33u, 12u), std::make_pair(41u, 6u)}) {
    ScriptSock s;
    ASSERT_EQ(f.writeToWire(range.first, &s, range.second, 0), 0);
    EXPECT_EQ(s.written, data.substr(range.first, range.second)) << range.first;
  }
  ScriptSock s;
  // 40 + 8 is 48, one more than the 47 bytes stored, so the request fails.
  EXPECT_EQ(f.writeToWire(40, &s, 8, 0), 1);
}

TEST_F(BlkTmpFileTest, OverLoopbackTcp) {
  zutest::Listener l;
  ASSERT_TRUE(l.ok());
  ZuTCPIP* sock = static_cast<ZuTCPIP*>(ZuSock::createSocket(ZU_PROTOCOL_TCPIP));
  ASSERT_NE(sock, nullptr);
  ASSERT_EQ(sock->openPipe(U(l.address().c_str())), 0);
  int server = l.accept();
  ASSERT_GE(server, 0);
  std::string data;
  for (int i = 0; i < 70000; i++) data += static_cast<char>(i % 251);
  // The peer writes from its own thread because 70000 bytes may exceed what the socket buffers
  // hold; the write could then block until this thread receives.
  std::thread writer([&] {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t n = ::write(server, data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  BlkTmpFile f(4096);
  ASSERT_EQ(f.initialize(1), 0);
  while (f.length < data.size()) ASSERT_EQ(f.appendFromWire(sock, data.size() - f.length, 0, 0, nullptr), 0);
  writer.join();
  EXPECT_EQ(f.length, data.size());
  EXPECT_GT(f.spilled, 0u);
  EXPECT_EQ(bytesOf(f, 0, static_cast<uint32_t>(data.size())), data);
  // And back: what the file sends arrives unchanged.
  ASSERT_EQ(f.writeToWire(100, sock, 60000, 0), 0);
  // Reading starts after the send has returned, so the 60000 bytes have to fit into the socket
  // buffers. Keep that in mind before raising the count.
  std::string back;
  char buf[8192];
  while (back.size() < 60000) {
    ASSERT_TRUE(zutest::waitReadable(server, 5000));
    ssize_t n = ::read(server, buf, sizeof buf);
    ASSERT_GT(n, 0);
    back.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(back, data.substr(100, 60000));
  close(server);
  delete sock;
}

}  // namespace
