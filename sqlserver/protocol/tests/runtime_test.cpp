// The runtime layer: heaps, critical sections, memory by handle kind and
// the values the library prepares when it is loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsruntime.h"
#include "zutestenv.h"

using namespace tdsw;

namespace {

// Checks the heap, critical section and handle memory calls directly, then the user name, host
// name and SIGPIPE setting that the library prepares on loading. HeapFailAfter makes chosen
// allocations fail; that setting outlives a test, so both fixtures switch it off with -1 on the
// way out. The handle tests build an environment, a connection and the connection's own statement
// on top of the plain fixture. Name readers take the system call as a parameter, so stubs can
// replace it, while the SIGPIPE cases need a fresh process each.
class RuntimeTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    HeapFailAfter(-1);
    ZuTestEnv::TearDown();
  }
};

TEST_F(RuntimeTest, ReAllocZeroKeepsOldBytesAndZeroesTheGrowth) {
  unsigned char* block = static_cast<unsigned char*>(HeapAlloc(1, 0, 10));
  ASSERT_NE(block, nullptr);
  // No byte of the pattern is zero, so a kept byte cannot be confused with a cleared one.
  for (int i = 0; i < 10; ++i) block[i] = static_cast<unsigned char>(0xA0 + i);
  block = static_cast<unsigned char*>(HeapReAlloc(1, 1, block, 20));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(1, 0, block), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0xA0 + i) << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(HeapFree(1, 0, block), 1);
}

TEST_F(RuntimeTest, EmptyBlockHasSizeZeroAndReAllocToZeroReleases) {
  void* block = HeapAlloc(1, 0, 0);
  // A block of size zero is still a real block, which leaves null to mean failure.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(1, 0, block), 0u);
  EXPECT_EQ(HeapReAlloc(1, 0, block, 0), nullptr);  // released (ASan reports a leak otherwise)
}

TEST_F(RuntimeTest, BlocksKeepMallocAlignment) {
  // Sizes that are no multiple of the alignment are included, so an address cannot come out
  // aligned just because of the size.
  for (size_t size : {1, 7, 24, 100}) {
    void* block = HeapAlloc(1, 1, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(max_align_t), 0u) << size;
    HeapFree(1, 0, block);
  }
}

TEST_F(RuntimeTest, HeapsAreTheProcessHeap) {
  // HeapCreate makes no separate heap; it returns the same 1 that the tests above pass as the
  // heap.
  EXPECT_EQ(HeapCreate(), 1u);
  EXPECT_EQ(GetProcessHeap(), 1u);
  EXPECT_EQ(HeapDestroy(1), 1u);
}

TEST_F(RuntimeTest, CriticalSectionsAreRecursiveAndRefuseNull) {
  CRITICAL_SECTION cs;
  ASSERT_EQ(CriticalSectionCreate(&cs), 0);
  EXPECT_EQ(CriticalSectionEnter(&cs), 0);
  EXPECT_EQ(CriticalSectionEnter(&cs), 0);  // the owner enters again
  int other = -1;
  // The try has to come from another thread, as the owner would simply enter again. The join comes
  // before other is read, so the two threads never touch it together.
  std::thread([&] { other = CriticalSectionTryEnter(&cs); }).join();
  EXPECT_NE(other, 0);  // held by this thread
  EXPECT_EQ(CriticalSectionLeave(&cs), 0);
  // Two enters need two leaves; only after this one can another thread get in.
  EXPECT_EQ(CriticalSectionLeave(&cs), 0);
  std::thread([&] {
    other = CriticalSectionTryEnter(&cs);
    // The helper leaves what it entered, or the section would still be held when it is deleted
    // below.
    if (other == 0) CriticalSectionLeave(&cs);
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(CriticalSectionDelete(&cs), 0);
  // Null gives the same 22 from create, enter, try, leave and delete.
  EXPECT_EQ(CriticalSectionCreate(nullptr), 22);
  EXPECT_EQ(CriticalSectionEnter(nullptr), 22);
  EXPECT_EQ(CriticalSectionTryEnter(nullptr), 22);
  EXPECT_EQ(CriticalSectionLeave(nullptr), 22);
  EXPECT_EQ(CriticalSectionDelete(nullptr), 22);
}

// A connection with its own statement: the statement's allocations come
// from the connection's heap, and their failures belong to the statement.
class HandleMemoryTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    connection = static_cast<ConnectionRecord*>(dbc);
    // The statement comes with the connection, so the fixture neither allocates nor frees it by
    // itself.
    statement = connection->connectionStatement;
    ASSERT_NE(statement, nullptr);
  }
  void TearDown() override {
    // Failures are switched off before the handles are freed, so that the cleanup runs on a
    // working heap.
    HeapFailAfter(-1);
    // The connection goes before its environment, the order ODBC asks for.
    tdsw::SQLFreeConnect(dbc);
    tdsw::SQLFreeEnv(env);
    RuntimeTest::TearDown();
  }
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ConnectionRecord* connection = nullptr;
  StatementRecord* statement = nullptr;
};

TEST_F(HandleMemoryTest, FailureOnAStatementFlagsTheStatementNotItsConnection) {
  HeapFailAfter(0);
  EXPECT_EQ(SQLAllocateMemory(statement, 64), nullptr);
  // The error is kept as flag bits in the handle's head, because a diagnostic record would need
  // memory at the very moment there is none.
  EXPECT_EQ(statement->head.diagFlags, kDiagMemoryError | kDiagHasRecords);
  EXPECT_EQ(statement->head.firstDiagnostic, nullptr);  // nothing allocated for it
  EXPECT_EQ(connection->head.diagFlags, 0);
}

TEST_F(HandleMemoryTest, AllocationsAreZeroedAndFromTheOwnersHeap) {
  EXPECT_EQ(HeapOfHandle(statement), connection->heap);
  EXPECT_EQ(HeapOfHandle(nullptr), GetProcessHeap());
  unsigned char* block = static_cast<unsigned char*>(SQLAllocateMemory(statement, 32));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0);
  memset(block, 0x5A, 32);
  block = static_cast<unsigned char*>(SQLReAllocateMemory(statement, block, 48));
  ASSERT_NE(block, nullptr);
  // Byte 31 is the last old one and byte 47 the last of the growth, so both edges of the copy are
  // checked.
  EXPECT_EQ(block[31], 0x5A);
  EXPECT_EQ(block[47], 0);
  SQLFreeMemory(statement, block);
}

TEST_F(HandleMemoryTest, ReAllocFallsBackToAFreshBlockAndKeepsTheOldOneWhenThatFails) {
  unsigned char* block = static_cast<unsigned char*>(SQLAllocateMemory(connection, 8));
  ASSERT_NE(block, nullptr);
  memset(block, 7, 8);
  HeapFailAfter(0);  // the reallocation fails, the fresh block succeeds
  unsigned char* moved = static_cast<unsigned char*>(SQLReAllocateMemory(connection, block, 16));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved[7], 7);
  EXPECT_EQ(moved[15], 0);
  // A reallocation saved by the fresh block is a success and leaves no memory error behind.
  EXPECT_EQ(connection->head.diagFlags, 0);
  // Both fail: the memory error, and the old block stays the caller's.
  HeapFailAfter(0, 2);
  // The count of 2 covers the reallocation and the fresh block tried after it.
  EXPECT_EQ(SQLReAllocateMemory(connection, moved, 32), nullptr);
  EXPECT_EQ(connection->head.diagFlags, kDiagMemoryError | kDiagHasRecords);
  EXPECT_EQ(moved[7], 7);
  SQLFreeMemory(connection, moved);
}

// The values read at load time, with the system calls replaced.
int failingLogin(char*, size_t) { return 6; }  // ENXIO: no terminal
// Has the shape of getlogin_r. strncpy ends the text only because it is shorter than the buffer.
int fixedLogin(char* buffer, size_t size) {
  strncpy(buffer, "operator7", size);
  return 0;
}
// gethostname reports failure as -1, while getlogin_r returns the error number itself.
int failingHost(char*, size_t) { return -1; }
int fixedHost(char* buffer, size_t size) {
  strncpy(buffer, "db-host.example", size);
  return 0;
}

TEST_F(RuntimeTest, UserNameFallsBackToThePasswordDatabaseWithoutATerminal) {
  // The expected name comes from the password database too, so the test holds for whichever user
  // runs it.
  struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  char name[258];
  ReadUserName(name, sizeof name, failingLogin);
  EXPECT_STREQ(name, entry->pw_name);
  ReadUserName(name, sizeof name, fixedLogin);
  EXPECT_STREQ(name, "operator7");
  // What the library read when it was loaded is one of the two.
  EXPECT_NE(szUserName[0], '\0');
}

TEST_F(RuntimeTest, HostNameFailureLeavesTheComputerNameEmpty) {
  uint16_t name[129];
  // A non-zero first unit shows that the failure path writes the terminator and does not merely
  // leave the buffer alone.
  name[0] = 'x';
  ReadComputerName(name, failingHost);
  EXPECT_EQ(name[0], 0);
  ReadComputerName(name, fixedHost);
  EXPECT_EQ(narrow(name), "db-host.example");
}

// SIGPIPE as the module leaves it, each case in a child process that loads
// tdswire23.so once (this program's own copy of the runtime has already run).
void onPipe(int) {}
void onPipeInfo(int, siginfo_t*, void*) {}

// The values double as the child's exit status, 0 to 3; its failures start at 10 to stay apart
// from them.
enum { kDefault, kHandler, kIgnored, kInfoHandler };

// The child sets the given disposition, loads the module, reads the disposition back and returns
// it as its exit status. Neither the signal change nor the loaded module reaches the test process.
int sigpipeAfterLoad(int before) {
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // The two handler fields may share storage, so only one is set, and SA_SIGINFO tells which.
    if (before == kInfoHandler) {
      action.sa_sigaction = onPipeInfo;
      action.sa_flags = SA_SIGINFO;
    } else {
      action.sa_handler = before == kHandler ? onPipe : before == kIgnored ? SIG_IGN : SIG_DFL;
    }
    sigaction(SIGPIPE, &action, nullptr);
    // Initializers run before dlopen returns, so what is read back next is what loading left.
    void* module = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (!module) _exit(10);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == onPipeInfo) _exit(kInfoHandler);
    if (now.sa_flags & SA_SIGINFO) _exit(12);
    // The C library adds its restorer flag (0x04000000) itself.
    if (now.sa_handler == SIG_IGN) _exit((now.sa_flags & ~0x04000000) == 0 ? kIgnored : 13);
    if (now.sa_handler == onPipe) _exit(kHandler);
    if (now.sa_handler == SIG_DFL) _exit(kDefault);
    _exit(11);
  }
  int status = 0;
  // A child ended by a signal gives -1, which equals none of the dispositions.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RuntimeTest, LoadingIgnoresSigpipeOnlyAtTheDefault) {
  // The default action would end the process on a write to a closed peer; a handler the program
  // chose stays in place.
  EXPECT_EQ(sigpipeAfterLoad(kDefault), kIgnored);
  EXPECT_EQ(sigpipeAfterLoad(kHandler), kHandler);
  EXPECT_EQ(sigpipeAfterLoad(kInfoHandler), kInfoHandler);
  EXPECT_EQ(sigpipeAfterLoad(kIgnored), kIgnored);
}

}  // namespace
