// SQLColumns through unixODBC: isql's "help <table>" lists the columns the
// driver's rows script, in position order.
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "managertest.h"

namespace {

// Feeds isql a "help EMP" command with column rows scripted through the environment, then searches
// its output for the column names and their order.
class ManagerColumnsTest : public ManagerTest {};

TEST_F(ManagerColumnsTest, IsqlHelpListsTheColumns) {
  std::string input = home() + "/help.sql", output = home() + "/isql.out";
  {
    // Closing the stream at the end of this scope flushes the command before isql reads the file.
    std::ofstream out(input);
    out << "help EMP\n";
  }
  // The rows are scripted out of order: SALARY comes first with position 2 in its last cell, EMPNO
  // second with position 1. The listing must show EMPNO first, so passing the rows through
  // unsorted would fail.
  const int status =
      runIsql({"-b", "-v", "wdtest"},
              {TD_ENV_COLUMN_ROWS "=CAT,SCH,EMP,SALARY,4,INTEGER,10,,,,1,,,,,,2;"
                                  "CAT,SCH,EMP,EMPNO,12,VARCHAR,8,,,,0,,,,,,1"},
              output.c_str(), "/usr/bin/isql", input.c_str());
  std::ifstream in(output);
  std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  const size_t empno = printed.find("EMPNO"), salary = printed.find("SALARY");
  EXPECT_NE(empno, std::string::npos) << printed;
  EXPECT_NE(salary, std::string::npos) << printed;
  EXPECT_LT(empno, salary) << printed;
}

}  // namespace
