// The About page: what it reads from the driver library and the page on a
// private X server.
#include "xtest.h"

#include <Xm/Label.h>
#include <Xm/Notebook.h>
#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "boscatalog.h"
#include "setupabout.h"
#include "setupstrings.h"
#include "stubfiles.h"

namespace {

class AboutInfoTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // The locale belongs to the whole process, and the date text checked below takes its length
    // from it.
    setlocale(LC_ALL, "C");
  }
};

// The expected size text: whole kilobytes rounded down by the shift, so 500 bytes give "0 kb" and
// 2047 bytes give "1 kb". A path that cannot be read gives an empty string.
std::string kb(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? std::to_string(static_cast<unsigned long long>(st.st_size) >> 10) + " kb" : "";
}

TEST_F(AboutInfoTest, BuiltDriver) {
  EXPECT_EQ(setAboutInfo(DRDAWIRE23_PATH), 0);
  EXPECT_STREQ(fileName, DRDAWIRE23_PATH);
  EXPECT_STREQ(FileVersion, "05.30.0169 (b0104, U0074)");
  EXPECT_STREQ(CompanyName, "Corvane Technologies");
  EXPECT_EQ(fileSize, kb(DRDAWIRE23_PATH));
  EXPECT_EQ(strlen(fileDate), 8u) << fileDate;  // %x in the C locale: mm/dd/yy
  EXPECT_EQ(errorNumbers(), "");
}

// A file that is no library: its size, no texts; what the loader said goes
// with the helper's own list.
TEST_F(AboutInfoTest, NoLibrary) {
  std::string path = home() + "/fake.so";
  std::ofstream(path) << std::string(500, 'x');
  EXPECT_EQ(setAboutInfo(path.c_str()), 0);
  EXPECT_STREQ(fileSize, "0 kb");
  EXPECT_STREQ(CompanyName, "");
  EXPECT_STREQ(FileVersion, "");
  EXPECT_NE(fileDate[0], '\0');
  EXPECT_EQ(errorNumbers(), "");
  std::string missing = home() + "/missing.so";
  // The call before this one left a date and a size behind, so the empty texts below prove that a
  // failed call clears the earlier results.
  EXPECT_NE(setAboutInfo(missing.c_str()), 0);
  EXPECT_STREQ(fileDate, "");
  EXPECT_STREQ(fileSize, "");
  EXPECT_STREQ(CompanyName, "");
}

// A relative path holding '/' would be read against the current directory:
// never loaded.
TEST_F(AboutInfoTest, RelativePathIsNotLoaded) {
  std::string sub = home() + "/sub";
  mkdir(sub.c_str(), 0700);
  stubCopyFile(DRDAWIRE23_PATH, sub + "/lib.so");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // From home() the relative path would resolve to the copy just made, so an empty result cannot
  // come from a file that was not found.
  ASSERT_EQ(chdir(home().c_str()), 0);
  // Seeded with "x" so that an empty text afterwards shows the function wrote to both buffers.
  char company[SETUP_ABOUT_TEXT_SIZE] = "x", version[SETUP_ABOUT_TEXT_SIZE] = "x";
  getCompNameAndVersion("sub/lib.so", company, version, 0);
  EXPECT_STREQ(company, "");
  EXPECT_STREQ(version, "");
  // The same copy under its absolute path gives its version, which pins the refusal above on the
  // form of the path.
  getCompNameAndVersion((sub + "/lib.so").c_str(), company, version, 0);
  EXPECT_STREQ(version, "05.30.0169 (b0104, U0074)");
  // The working directory is shared by the whole process, so later tests need it put back.
  ASSERT_EQ(chdir(cwd), 0);
}

class AboutPageTest : public XTest {};

std::string text(Widget w) { return xmString(w, XmNlabelString); }

// With the catalogue's texts: the rights are said once, on their own line.
TEST_F(AboutPageTest, RightsSaidOnce) {
  ASSERT_EQ(bosSetInstallDir(WD_BUILD_DIR), 0);
  openSetupStrings();
  Widget notebook = XtVaCreateManagedWidget("tabManager1", xmNotebookWidgetClass, shell_, XmNwidth, 560,
                                            XmNheight, 260, nullptr);
  Widget form = createAbtForm(notebook, DRDAWIRE23_PATH);
  // Catalogue and install directory are reset before the first check on the form, because a failed
  // ASSERT returns at once and would leave them set for the next test.
  closeSetupStrings();
  bosSetInstallDir(nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(text(XtNameToWidget(form, "lbRights")), "All rights reserved.");
  const std::string company = text(XtNameToWidget(form, "lbCompany"));
  EXPECT_EQ(company.find("rights"), std::string::npos) << company;
  EXPECT_EQ(company.back(), '.') << company;
}

TEST_F(AboutPageTest, PageShowsTheLibrary) {
  setlocale(LC_ALL, "C");
  Widget notebook = XtVaCreateManagedWidget("tabManager1", xmNotebookWidgetClass, shell_, XmNwidth, 560,
                                            XmNheight, 260, nullptr);
  Widget form = createAbtForm(notebook, DRDAWIRE23_PATH);
  ASSERT_NE(form, nullptr);
  EXPECT_STREQ(XtName(form), "AboutForm");
  Widget version = XtNameToWidget(form, "lbVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(text(version), "05.30.0169 (b0104, U0074)");
  Widget company = XtNameToWidget(form, "lbCompany");
  ASSERT_NE(company, nullptr);
  EXPECT_NE(text(company).find("Corvane Technologies"), std::string::npos) << text(company);
  EXPECT_EQ(text(XtNameToWidget(form, "lbFileName")), DRDAWIRE23_PATH);
  int top = 0, left = 0;
  XtVaGetValues(version, XmNtopOffset, &top, XmNleftOffset, &left, nullptr);
  EXPECT_EQ(top, 25);
  EXPECT_EQ(left, 135);
  // The four icons sit 32 apart from offset 8: 8, 40, 72 and 104.
  for (int i = 1; i <= 4; i++) {
    Widget icon = XtNameToWidget(form, ("lbico" + std::to_string(i)).c_str());
    ASSERT_NE(icon, nullptr) << i;
    unsigned char type = 0;
    Pixmap p = 0;
    int offset = 0;
    XtVaGetValues(icon, XmNlabelType, &type, XmNlabelPixmap, &p, XmNtopOffset, &offset, nullptr);
    EXPECT_EQ(type, XmPIXMAP);
    // Motif's value for a label without a pixmap; an icon that could not be made would still show
    // it.
    EXPECT_NE(p, static_cast<Pixmap>(XmUNSPECIFIED_PIXMAP)) << i;
    EXPECT_EQ(offset, 8 + 32 * (i - 1));
  }
  XtRealizeWidget(shell_);
  // The predicate stays false, so the loop runs to its limit and the page can handle its events
  // before the picture is taken.
  runUntil([] { return false; }, 300);
  screenshot("setup-about-page");
}

}  // namespace
