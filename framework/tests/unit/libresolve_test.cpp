// Libraries that configuration names, resolved by one rule for every user:
// an absolute path as it stands, a bare name only in the install directory,
// the program's own directory and the configured library directories;
// relative paths and the current directory never.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "basetest.h"
#include "baselogon.h"
#include "basetrace.h"
#include "bosload.h"
#include "setupglue.h"
#include "stubfiles.h"

namespace {

enum class Place { Absolute, InstallDir, InstallLib, ZuDir, LibPath, CwdOnly, DotSlash, Relative, Nowhere };

struct ResolveRow {
  const char* name;
  Place place;
  bool loads;
};

const ResolveRow kRows[] = {
    {"Absolute", Place::Absolute, true},   {"InstallDir", Place::InstallDir, true},
    {"InstallLib", Place::InstallLib, true}, {"ZuDir", Place::ZuDir, true},
    {"LibPath", Place::LibPath, true},     {"CwdOnly", Place::CwdOnly, false},
    {"DotSlash", Place::DotSlash, false},  {"Relative", Place::Relative, false},
    {"Nowhere", Place::Nowhere, false},
};

// Plants a copy of a stand-in library where the row says and names it as a
// user would; restores the directory and the variables it changed.
class Planted {
 public:
  Planted(const std::string& home, const std::string& library, const char* fileName, Place place) {
    char cwd[4096];
    cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    saveEnv("ZU");
    saveEnv("ZULIB");
    saveEnv("LD_LIBRARY_PATH");
    saveEnv("WD_STUB_LOAD_LOG");
    log_ = home + "/loads.log";
    setenv("WD_STUB_LOAD_LOG", log_.c_str(), 1);
    unsetenv("ZU");
    unsetenv("ZULIB");
    // Empty elements stand for the current directory: they must be skipped.
    setenv("LD_LIBRARY_PATH", "::.", 1);
    std::string work = home + "/work";
    mkdir(work.c_str(), 0700);
    mkdir((home + "/inst").c_str(), 0700);
    bosSetInstallDir((home + "/inst").c_str());
    EXPECT_EQ(chdir(work.c_str()), 0);
    std::string dir;
    name_ = fileName;
    switch (place) {
      case Place::Absolute:
        dir = home + "/abs";
        name_ = dir + "/" + fileName;
        break;
      case Place::InstallDir:
        dir = home + "/inst";
        break;
      case Place::InstallLib:
        dir = home + "/inst/lib";
        break;
      case Place::ZuDir:
        dir = home + "/zu";
        setenv("ZU", dir.c_str(), 1);
        break;
      case Place::LibPath:
        dir = home + "/libpath";
        setenv("LD_LIBRARY_PATH", (":" + dir).c_str(), 1);
        break;
      case Place::CwdOnly:
        dir = work;
        break;
      case Place::DotSlash:
        dir = work;
        name_ = std::string("./") + fileName;
        break;
      case Place::Relative:
        dir = work + "/sub";
        name_ = std::string("sub/") + fileName;
        break;
      case Place::Nowhere:
        break;
    }
    if (!dir.empty()) {
      mkdir(dir.c_str(), 0700);
      path_ = dir + "/" + fileName;
      stubCopyFile(library, path_);
    }
  }
  ~Planted() {
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    for (auto& v : saved_)
      if (v.second.first)
        setenv(v.first.c_str(), v.second.second.c_str(), 1);
      else
        unsetenv(v.first.c_str());
    bosSetInstallDir(nullptr);
  }
  const std::string& name() const { return name_; }
  // The paths the stand-ins were loaded from.
  std::string loads() const { return stubReadAll(log_); }
  std::string expected() const { return path_ + "\n"; }

 private:
  void saveEnv(const char* name) {
    const char* v = getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  std::string cwd_, log_, name_, path_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

class ResolveTest : public BaseTest, public ::testing::WithParamInterface<ResolveRow> {};

TEST_P(ResolveTest, Resolver) {
  const ResolveRow& r = GetParam();
  Planted p(home(), std::string(WD_TRANSLATE_DIR) + "/wdtranslate_upper.so", "xlate.so", r.place);
  char path[BOS_NAME_SIZE];
  EXPECT_EQ(bosResolveConfiguredLibrary(path, p.name().c_str(), 0), r.loads ? 0 : 1);
  if (r.loads) {
    EXPECT_EQ(std::string(path) + "\n", p.expected());
  } else {
    EXPECT_STREQ(path, "");
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_P(ResolveTest, TranslationLibrary) {
  const ResolveRow& r = GetParam();
  // Before planting: the environment reads the install directory.
  TestConnection* c = newConnection(newEnv(), BASE_THREAD_PER_CONNECTION);
  Planted p(home(), std::string(WD_TRANSLATE_DIR) + "/wdtranslate_upper.so", "xlate.so", r.place);
  ZuErrorKeeper::setErrorList(&c->errorList);
  std::u16string name = u16(p.name().c_str());
  EXPECT_EQ(c->loadTranslationDll(W(name)), r.loads ? 0 : 1);
  ZuErrorKeeper::giveUpErrorList();
  EXPECT_EQ(c->translationHandle != nullptr, r.loads);
  EXPECT_EQ(p.loads(), r.loads ? p.expected() : "");
  // A refusal is the translation library's error, whatever the reason.
  EXPECT_EQ(takeDiagCodes(c->errorList), r.loads ? "" : "E" + std::to_string(BASE_ERR_TRANSLATION_LIBRARY));
}

TEST_P(ResolveTest, TraceLibrary) {
  const ResolveRow& r = GetParam();
  Planted p(home(), std::string(WD_STUBS_DIR) + "/wdtrace1000.so", "wdtrace.so", r.place);
  std::string log = home() + "/trace.log", name = p.name();
  __trcState state = {};
  EXPECT_EQ(LoadTraceDll(&state, &log[0], reinterpret_cast<unsigned char*>(&name[0])), r.loads ? 0 : 1);
  EXPECT_EQ(state.library != nullptr, r.loads);
  EXPECT_EQ(p.loads(), r.loads ? p.expected() : "");
  // Tracing stays off without a diagnostic.
  EXPECT_EQ(errorNumbers(), "");
  FreeTraceDll(&state);
}

TEST_P(ResolveTest, SetupLibrary) {
  const ResolveRow& r = GetParam();
  setupGlueForget();
  Planted p(home(), std::string(WD_STUBS_DIR) + "/wdsetup_entry.so", "wdsetupr.so", r.place);
  std::string name = p.name();
  EXPECT_EQ(loadResourceLib(reinterpret_cast<unsigned char*>(&name[0])), r.loads ? 0 : 1);
  EXPECT_EQ(p.loads(), r.loads ? p.expected() : "");
  EXPECT_EQ(errorNumbers(), "");
  setupGlueForget();
}

// Its name is fixed and bare: an absolute place is never searched.
TEST_P(ResolveTest, LogonBackEnd) {
  const ResolveRow& r = GetParam();
  baseLogonForget();
  Planted p(home(), std::string(WD_STUBS_DIR) + "/setupbackw_entry/libsetupbackw.so", "libsetupbackw.so", r.place);
  bool loads = r.loads && r.place != Place::Absolute;
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_backend(), loads ? 0 : -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("7452") != std::string::npos, !loads) << said;
  EXPECT_EQ(p.loads(), loads ? p.expected() : "");
  baseLogonForget();
}

INSTANTIATE_TEST_SUITE_P(Places, ResolveTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ResolveRow>& i) { return std::string(i.param.name); });

}  // namespace
