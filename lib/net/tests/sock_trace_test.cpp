// Wire trace: file naming, exact dump layout, masking, the EBCDIC column.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "zusock.h"
#include "zutestenv.h"

namespace {

// Reaches the open trace file.
class TraceSocket : public ZuTCPIP {
 public:
  using ZuSock::logFile;
};

// Trace files appear in the current directory, so each test runs inside its home directory and
// moves back afterwards. The names are numbered from 0.out, and the tests count on that one being
// free when they start.
class SockTraceTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
    ASSERT_EQ(chdir(home().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldDir), 0);
    ZuTestEnv::TearDown();
  }
  // A missing file reads as an empty string, just like an empty one, so a test that cares about
  // the difference asks exists().
  std::string file(const std::string& name) {
    std::ifstream in(home() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) {
    struct stat st;
    // lstat looks at the name itself, so even a link that points nowhere counts as existing.
    return lstat((home() + "/" + name).c_str(), &st) == 0;
  }
  char oldDir[PATH_MAX];
};

// The first eight bytes are ASCII letters with no EBCDIC meaning in the table. Of the last four,
// 0xC1, 0x81 and 0x40 are A, a and space in EBCDIC, while ASCII shows only 0x40, as @.
const unsigned char kTwelve[12] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x00, 0xC1, 0x81, 0x40};

TEST_F(SockTraceTest, TwelveBytesSentExactLayout) {
  TraceSocket s;
  s.setLogging(1);
  EXPECT_EQ(s.isLogging(), 1);
  s.logDataStream(kTwelve, 12, 0, 0);
  // A row holds 8 bytes: 3 characters each in the hex column, 2 each in the other two. The second
  // row has 4 bytes, so 12 blanks pad its hex column to 24 and 8 pad each text column to 16.
  const std::string expected =
      "Sending 12 bytes\n"
      "HEX\t\t\t\tASCII\t\t\tEBCDIC\n"
      "41 42 43 44 45 46 47 48 \tA B C D E F G H \t. . . . . . . . \n"
      "00 C1 81 40             \t. . . @         \t. A a           \n"
      "\n";
  EXPECT_EQ(file("0.out"), expected);
  struct stat st;
  ASSERT_EQ(stat((home() + "/0.out").c_str(), &st), 0);
  // Traces can hold sensitive traffic, so only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SockTraceTest, MultipleOfEightEndsWithABlankLine) {
  TraceSocket s;
  s.setLogging(1);
  // Kind 1 is a read, and the last argument is the size that was asked for.
  s.logDataStream(kTwelve, 8, 1, 100);
  s.logDataStream(kTwelve, 0, 1, 5);
  // This is a row with no bytes: 24, 16 and 16 spaces. It follows a row that is exactly full, and
  // it stands alone when the count is 0.
  const std::string blank = "                        \t                \t                \n";
  const std::string expected =
      "Reading 8 bytes (requested 100)\n"
      "HEX\t\t\t\tASCII\t\t\tEBCDIC\n"
      "41 42 43 44 45 46 47 48 \tA B C D E F G H \t. . . . . . . . \n" +
      blank + "\n" +
      "Reading 0 bytes (requested 5)\n"
      "HEX\t\t\t\tASCII\t\t\tEBCDIC\n" +
      blank + "\n";
  EXPECT_EQ(file("0.out"), expected);
}

TEST_F(SockTraceTest, SummaryKindsAndSummaryOnlyLevel) {
  TraceSocket s;
  // 3 is bit 1, which turns tracing on, plus bit 2.
  s.setLogging(3);  // bit 2: no dumps
  // Each call passes 12 as the count and 34 as the last argument, so a line that swaps the two
  // numbers fails. Kind -4 prints the same line as kind 1, and kind 10 prints nothing.
  struct {
    int kind;
    const char* line;
  } cases[] = {
      {0, "Sending 12 bytes\n"},
      {1, "Reading 12 bytes (requested 34)\n"},
      {-4, "Reading 12 bytes (requested 34)\n"},
      {2, "Changed SO_RCVBUF from 12 to 34\n"},
      {3, "Failed to change SO_RCVBUF from 12 to 34\n"},
      {4, "SO_RCVBUF is 12\n"},
      {5, "Changed SO_SNDBUF from 12 to 34\n"},
      {6, "Failed to change SO_SNDBUF from 12 to 34\n"},
      {7, "SO_SNDBUF is 12\n"},
      {8, "12 desired, SO_RCVBUF is 34, \n"},
      {9, "12 desired. SO_SNDBUF is 34\n"},
      {10, ""},
  };
  std::string expected;
  for (const auto& c : cases) {
    s.logDataStream(kTwelve, 12, c.kind, 34);
    // All the calls write to one file, so the expected text grows along with it and also proves
    // the order.
    expected += c.line;
  }
  EXPECT_EQ(file("0.out"), expected);
  // Kinds other than 0 and 1 never dump, even at a dumping level.
  s.setLogging(1);
  s.logDataStream(kTwelve, 12, -1, 1);
  s.logDataStream(kTwelve, 12, 4, 0);
  expected += "Reading 12 bytes (requested 1)\nSO_RCVBUF is 12\n";
  EXPECT_EQ(file("0.out"), expected);
  s.setLogging(0);
  // Level 0 gives up the file, and the call after it must add nothing.
  EXPECT_EQ(s.logFile, -1);
  s.logDataStream(kTwelve, 12, 0, 0);
  EXPECT_EQ(file("0.out"), expected);
}

TEST_F(SockTraceTest, NamesCountUpAndNeverFollowALink) {
  TraceSocket a;
  a.setLogging(1);
  ASSERT_TRUE(exists("0.out"));
  TraceSocket b;
  b.setLogging(1);
  // Kind 4 writes one short line without a dump, and its count marks which socket wrote to which
  // file.
  b.logDataStream(kTwelve, 1, 4, 0);
  EXPECT_EQ(file("1.out"), "SO_RCVBUF is 1\n");
  // Turning tracing on creates the file but writes nothing to it yet.
  EXPECT_EQ(file("0.out"), "");
  // A link planted under the next name is not followed, nor its target made.
  ASSERT_EQ(symlink((home() + "/target").c_str(), (home() + "/2.out").c_str()), 0);
  TraceSocket c;
  c.setLogging(1);
  c.logDataStream(kTwelve, 2, 4, 0);
  EXPECT_FALSE(exists("target"));
  // The link takes up the name 2.out, so the count moves on to 3.
  EXPECT_EQ(file("3.out"), "SO_RCVBUF is 2\n");
  // Turning tracing on again keeps the open file.
  c.setLogging(5);
  EXPECT_FALSE(exists("4.out"));
}

TEST_F(SockTraceTest, MaskedBytes) {
  TraceSocket s;
  s.setLogging(1);
  // The mark starts at offset 2 and covers 3 bytes, so 43, 44 and 45 turn into stars in all three
  // columns.
  s.maskNextTrace(2, 3);
  s.logDataStream(kTwelve, 8, 0, 0);
  s.logDataStream(kTwelve, 8, 0, 0);  // the mark is spent
  // This masks the dump without a range being given; the summary line still tells the true count.
  s.setTraceMasking(1);
  s.logDataStream(kTwelve, 2, 0, 0);
  const std::string blank = "                        \t                \t                \n";
  const std::string head = "Sending 8 bytes\nHEX\t\t\t\tASCII\t\t\tEBCDIC\n";
  const std::string expected =
      head + "41 42 ** ** ** 46 47 48 \tA B * * * F G H \t. . * * * . . . \n" + blank + "\n" +
      head + "41 42 43 44 45 46 47 48 \tA B C D E F G H \t. . . . . . . . \n" + blank + "\n" +
      "Sending 2 bytes\nHEX\t\t\t\tASCII\t\t\tEBCDIC\n" +
      "** **                   \t* *             \t* *             \n\n";
  EXPECT_EQ(file("0.out"), expected);
}

TEST_F(SockTraceTest, EbcdicColumn) {
  // The table takes the first and last code of each run of letters and digits, and bytes just
  // outside the runs, such as 0x8A after i at 0x89, which must give a dot.
  struct {
    unsigned char in;
    char out;
  } cases[] = {{0xC1, 'A'}, {0xC9, 'I'}, {0xD1, 'J'}, {0xD9, 'R'}, {0xE2, 'S'}, {0xE9, 'Z'}, {0x81, 'a'},
               {0x89, 'i'}, {0x91, 'j'}, {0x99, 'r'}, {0xA2, 's'}, {0xA9, 'z'}, {0xF0, '0'}, {0xF9, '9'},
               {0x40, ' '}, {0x4B, '.'}, {0x4C, '<'}, {0x4F, '|'}, {0x50, '&'}, {0x5A, '!'}, {0x5E, ';'},
               {0x60, '-'}, {0x61, '/'}, {0x6B, ','}, {0x6F, '?'}, {0x7A, ':'}, {0x7C, '@'}, {0x7D, '\''},
               {0x7F, '"'}, {0xB9, '`'}, {0x00, '.'}, {0x41, '.'}, {0x80, '.'}, {0x8A, '.'}, {0x90, '.'},
               {0xA1, '.'}, {0xC0, '.'}, {0xCA, '.'}, {0xE1, '.'}, {0xEA, '.'}, {0xFA, '.'}, {0xFF, '.'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(ZuEbcdicToAscii(c.in), static_cast<unsigned char>(c.out));
  }
  // 26 + 26 letters, 10 digits and 25 single codes; every other byte is '.'.
  int mapped = 0;
  // The dot at 0x4B is a real mapping but looks like an unmapped byte, so it is not part of the
  // 87.
  for (int b = 0; b < 256; b++) mapped += ZuEbcdicToAscii(static_cast<unsigned char>(b)) != '.';
  EXPECT_EQ(mapped, 87);
}

TEST_F(SockTraceTest, SocketTracesItsTrafficAndAFailingTraceChangesNothing) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  // The port is still 0, so the system picks a free one, and getsockname reads it back.
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sin), len), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &len);
  const std::string address = "127.0.0.1," + std::to_string(ntohs(sin.sin_port));

  TraceSocket s;
  s.setLogging(1);
  s.receiveBufferSize = 0;
  ASSERT_EQ(s.openPipe(U(address.c_str())), 0);
  int server = accept(lfd, nullptr, nullptr);
  ASSERT_GE(server, 0);
  struct timeval tv = {5, 0};
  // If the data never comes, recv gives up after 5 seconds and the test does not hang.
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(s.writePipe(kTwelve, 12, 0), 0);
  ASSERT_EQ(send(server, "xyz", 3, 0), 3);
  unsigned char buf[64];
  uint32_t received = 0;
  s.readTimeoutSec = 5;
  ASSERT_EQ(s.readPipe(buf, sizeof buf, &received, 0), 0);
  ASSERT_EQ(received, 3u);

  int actualRcv = 0, actualSnd = 0;
  socklen_t ol = sizeof actualRcv;
  // The system decides the real buffer sizes, so the expected lines are built from what the socket
  // reports.
  getsockopt(s.socketDescriptor(), SOL_SOCKET, SO_RCVBUF, &actualRcv, &ol);
  ol = sizeof actualSnd;
  getsockopt(s.socketDescriptor(), SOL_SOCKET, SO_SNDBUF, &actualSnd, &ol);
  const std::string blank = "                        \t                \t                \n";
  // The order follows the calls: the open writes the two buffer lines, then come the write and the
  // read. The read shows 3 bytes received out of the 64 its buffer could take.
  const std::string expected =
      "0 desired, SO_RCVBUF is " + std::to_string(actualRcv) + ", \n" + "0 desired. SO_SNDBUF is " +
      std::to_string(actualSnd) + "\n" +
      "Sending 12 bytes\n"
      "HEX\t\t\t\tASCII\t\t\tEBCDIC\n"
      "41 42 43 44 45 46 47 48 \tA B C D E F G H \t. . . . . . . . \n"
      "00 C1 81 40             \t. . . @         \t. A a           \n"
      "\n"
      "Reading 3 bytes (requested 64)\n"
      "HEX\t\t\t\tASCII\t\t\tEBCDIC\n"
      "78 79 7A                \tx y z           \t. . :           \n"
      "\n";
  EXPECT_EQ(file("0.out"), expected);

  // A trace file that refuses writes: the socket's results stay the same.
  close(s.logFile);
  // Writes to /dev/full fail as if the disk were full. Where that device is missing, a descriptor
  // opened only for reading refuses writes as well.
  s.logFile = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (s.logFile < 0) s.logFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(s.logFile, 0);
  EXPECT_EQ(s.writePipe(kTwelve, 12, 0), 0);
  char got[32];
  // The peer had not read the first 12 bytes yet, so both writes together make 24.
  ASSERT_EQ(recv(server, got, 24, MSG_WAITALL), 24);
  ASSERT_EQ(send(server, "q", 1, 0), 1);
  EXPECT_EQ(s.readPipe(buf, sizeof buf, &received, 0), 0);
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(errorNumbers(), "");
  s.closePipe();
  close(server);
  close(lfd);
}

}  // namespace
