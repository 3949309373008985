#include "zutestenv.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

// Stand-in module name of the test programs.
const char* BASEHINST = "uxutltest";

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

void ZuTestEnv::SetUp() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zutest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  home_ = buf.data();
  setenv("HOME", home_.c_str(), 1);
  setenv("ODBCINI", (home_ + "/.odbc.ini").c_str(), 1);
  setenv("ODBCINST", (home_ + "/.odbcinst.ini").c_str(), 1);
  setenv("ODBCSYSINI", home_.c_str(), 1);
  setenv("ZU_TMPDIR", home_.c_str(), 1);
  setenv("KW_INSTALLDIR", home_.c_str(), 1);
  unsetenv("ODBC_INI");
  unsetenv("ODBCINSTINI");
  zuAllocSeam::reset();
  list_ = new ZuErrorList(nullptr, 1);
  ASSERT_NE(list_, nullptr);
  ZuErrorKeeper::setErrorList(list_);
}

void ZuTestEnv::TearDown() {
  zuAllocSeam::reset();
  if (list_) {
    // Pop every list a test may have left pushed above ours.
    while (ZuErrorList* top = ZuErrorKeeper::giveUpErrorList()) {
      if (top == list_) break;
    }
    delete list_;
    list_ = nullptr;
  }
  if (!home_.empty()) nftw(home_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ZuTestEnv::errorNumbers() {
  std::string out;
  if (list_->isMemoryPending()) out = "30190*";
  for (ZUSIZE_T i = 0; i < list_->getCount(); i++) {
    if (!out.empty()) out += ",";
    out += std::to_string(list_->errorAt(i)->number);
  }
  return out;
}

std::u16string u16(const char* ascii) {
  std::u16string s;
  for (; *ascii; ascii++) s.push_back(static_cast<unsigned char>(*ascii));
  return s;
}

std::string narrow(const unsigned short* text) {
  std::string s;
  if (!text) return s;
  for (; *text; text++) s.push_back(static_cast<char>(*text < 0x80 ? *text : '?'));
  return s;
}
