// The package stand-in the dialogs' Bind and the bind tool load: what its
// createPackage records and answers.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "stubfiles.h"
#include "zutestenv.h"

namespace {

// Loads the stub with dlopen and calls its createPackage twice, steering it through environment
// variables that name the log file, the text to report and the value to return. Both calls write
// to the same log, so one comparison at the end covers their argument vectors in order. TearDown
// clears the variables because they belong to the whole process and would otherwise reach later
// tests.
class PackageStubTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    unsetenv("WD_PKGSTUB_LOG");
    unsetenv("WD_PKGSTUB_OUTPUT");
    unsetenv("WD_PKGSTUB_RESULT");
    ZuTestEnv::TearDown();
  }
};

TEST_F(PackageStubTest, RecordsTheVectorAndAnswersAsScripted) {
  void* h = dlopen(WD_PKGSTUB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  typedef int (*CreatePackage)(int, char**);
  auto create = reinterpret_cast<CreatePackage>(dlsym(h, "createPackage"));
  ASSERT_NE(create, nullptr);
  std::string log = home() + "/argv.log", out = home() + "/out.txt";
  setenv("WD_PKGSTUB_LOG", log.c_str(), 1);
  setenv("WD_PKGSTUB_OUTPUT", "Packages created and bound.\n", 1);
  // Text already in the output file shows that the stub appends to it instead of truncating it.
  std::ofstream(out) << "before\n";
  const char* args[] = {"createPackage", "dsn", "-uid", "U", "-pwd", "p w", "-output", out.c_str()};
  char* argv[8];
  for (int i = 0; i < 8; i++) argv[i] = const_cast<char*>(args[i]);
  EXPECT_EQ(create(8, argv), 0);
  setenv("WD_PKGSTUB_RESULT", "-1", 1);
  // Only the first two arguments count here, so the log gains a two-line record closed by an empty
  // line, and without -output the output file stays as the first call left it.
  EXPECT_EQ(create(2, argv), -1);
  EXPECT_EQ(stubReadAll(log),
            "createPackage\ndsn\n-uid\nU\n-pwd\np w\n-output\n" + out + "\n\ncreatePackage\ndsn\n\n");
  EXPECT_EQ(stubReadAll(out), "before\nPackages created and bound.\n");
  typedef const char* (*Text)();
  auto version = reinterpret_cast<Text>(dlsym(h, "getFileVersionString"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "01.00.0001 (stub)");
  dlclose(h);
}

}  // namespace
