// The bridge to setupback's drda_connect_dialog_back: heap copies of the
// eight texts out, the results copied back cut to the driver's buffers,
// every copy freed. A stand-in entry takes the loaded back end's place.
#include <cstdlib>
#include <cstring>
#include <string>

#include "baselogon.h"
#include "db2test.h"

namespace {

struct Seen {
  int calls = 0;
  void* window = nullptr;
  std::string texts[8];
  char* pointers[8] = {};
  int result = 0;
  std::string replies[8];  // "(null)": a copy that could not be made
} seen;

int standIn(void* window, void*, char** ip, char** port, char** location, char** collection, char** database,
            char** uid, char** pwd, char** choice) {
  char** texts[8] = {ip, port, location, collection, database, uid, pwd, choice};
  seen.calls++;
  seen.window = window;
  for (int i = 0; i < 8; i++) {
    seen.pointers[i] = *texts[i];
    seen.texts[i] = *texts[i] ? *texts[i] : "(null)";
  }
  if (seen.result) return seen.result;
  // As the back end does: each text freed and replaced by a new copy.
  for (int i = 0; i < 8; i++) {
    free(*texts[i]);
    *texts[i] = seen.replies[i] == "(null)" ? nullptr : strdup(seen.replies[i].c_str());
  }
  return 0;
}

class LogonDialogTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    seen = Seen();
    db2LogonBackend.library = &db2LogonBackend;  // stands for the loaded file
    db2LogonBackend.function = reinterpret_cast<void*>(standIn);
    strcpy(ip, "127.0.0.1");
    strcpy(port, "50000");
    strcpy(location, "LOC");
    strcpy(collection, "");
    strcpy(database, "");
    strcpy(user, "u");
    strcpy(pwd, "old");
    strcpy(choice, "0");
  }
  void TearDown() override {
    baseLogonForget(&db2LogonBackend);
    DB2Test::TearDown();
  }
  int dialog(void* window = reinterpret_cast<void*>(0x42)) {
    return drda_connect_dialog(window, conn, ip, port, location, collection, database, user, pwd, choice);
  }
  char ip[129], port[129], location[129], collection[129], database[129], user[129], pwd[129], choice[2];
};

TEST_F(LogonDialogTest, TheConstructorSetsTheBridge) { EXPECT_EQ(conn->connectDialog, drda_connect_dialog); }

TEST_F(LogonDialogTest, OkCopiesTheResultsBackCutToTheBuffers) {
  const std::string longText(300, 'x');
  std::string replies[8] = {"10.0.0.1", "446", longText, "COLL", "", "newuser", "newpass", "25"};
  for (int i = 0; i < 8; i++) seen.replies[i] = replies[i];
  EXPECT_EQ(dialog(), 0);
  ASSERT_EQ(seen.calls, 1);
  // Heap copies of the texts, never the driver's buffers.
  char* buffers[8] = {ip, port, location, collection, database, user, pwd, choice};
  const char* before[8] = {"127.0.0.1", "50000", "LOC", "", "", "u", "old", "0"};
  for (int i = 0; i < 8; i++) {
    EXPECT_NE(seen.pointers[i], buffers[i]) << i;
    EXPECT_EQ(seen.texts[i], before[i]) << i;
  }
  EXPECT_STREQ(ip, "10.0.0.1");
  EXPECT_STREQ(port, "446");
  EXPECT_EQ(std::string(location), std::string(128, 'x'));
  EXPECT_STREQ(collection, "COLL");
  EXPECT_STREQ(database, "");
  EXPECT_STREQ(user, "newuser");
  EXPECT_STREQ(pwd, "newpass");
  EXPECT_STREQ(choice, "2");
}

TEST_F(LogonDialogTest, ANullResultBecomesEmpty) {
  std::string replies[8] = {"h", "1", "(null)", "", "DB", "u", "(null)", "1"};
  for (int i = 0; i < 8; i++) seen.replies[i] = replies[i];
  EXPECT_EQ(dialog(), 0);
  EXPECT_STREQ(location, "");
  EXPECT_STREQ(pwd, "");
  EXPECT_STREQ(database, "DB");
}

TEST_F(LogonDialogTest, CancelLeavesTheBuffers) {
  seen.result = -1;
  EXPECT_EQ(dialog(), -1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_STREQ(location, "LOC");
  EXPECT_STREQ(pwd, "old");
  EXPECT_STREQ(choice, "0");
}

// The back end's OK ran out of memory: a memory error, not a cancel.
TEST_F(LogonDialogTest, BackEndFailureIsAMemoryError) {
  seen.result = 1;
  EXPECT_EQ(dialog(), 1);
  EXPECT_STREQ(pwd, "old");
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(LogonDialogTest, NoWindowShowsNothing) {
  EXPECT_EQ(dialog(nullptr), BASE_LOGON_NO_DIALOG);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(LogonDialogTest, AMissingBackEndIsNoDialog) {
  baseLogonForget(&db2LogonBackend);
  setenv("ZU", home().c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dialog(), BASE_LOGON_NO_DIALOG);
  std::string said = testing::internal::GetCapturedStderr();
  unsetenv("ZU");
  EXPECT_NE(said.find("libsetupback.so"), std::string::npos) << said;
  EXPECT_EQ(seen.calls, 0);
}

}  // namespace
