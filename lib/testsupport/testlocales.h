// Test locales: the library never sets the locale, so the tests build the
// ones they need with localedef into a private directory named by LOCPATH
// and switch to them for a scope.
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace testlocales {

inline bool haveLocaledef() { return system("command -v localedef >/dev/null 2>&1") == 0; }

// The private directory, made once and removed at exit.
inline const std::string& directory() {
  struct Dir {
    std::string path;
    Dir() {
      const char* base = getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zulocales.XXXXXX";
      std::string buf = tmpl;
      if (mkdtemp(&buf[0])) path = buf;
    }
    ~Dir() {
      if (!path.empty()) {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str())) {
        }
      }
    }
  };
  static Dir dir;
  return dir.path;
}

// Builds <dir>/<name> from a locale source and a charmap once; true when it exists.
inline bool build(const std::string& name, const char* source, const char* charmap) {
  const std::string& dir = directory();
  if (dir.empty()) return false;
  std::string out = dir + "/" + name;
  struct stat st;
  if (stat((out + "/LC_CTYPE").c_str(), &st) != 0) {
    // -c: warnings about the source (not ISO C compliant ...) must not stop it.
    std::string cmd = std::string("localedef -c -i ") + source + " -f " + charmap + " '" + out + "' >/dev/null 2>&1";
    if (system(cmd.c_str())) {
    }
  }
  return stat((out + "/LC_CTYPE").c_str(), &st) == 0;
}

// Switches the whole locale for its lifetime and restores "C" afterwards.
class Scope {
 public:
  Scope(const std::string& name, const char* source, const char* charmap) {
    if (!build(name, source, charmap)) return;
    setenv("LOCPATH", directory().c_str(), 1);
    ok_ = setlocale(LC_ALL, name.c_str()) != nullptr;
  }
  ~Scope() {
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace testlocales

// Enters a test locale or ends the test: skipped without localedef, failed
// when localedef is there but the locale cannot be built or selected.
#define ZU_ENTER_LOCALE(var, name, source, charmap)                                    \
  if (!testlocales::haveLocaledef()) GTEST_SKIP() << "localedef is not installed";     \
  testlocales::Scope var(name, source, charmap);                                        \
  ASSERT_TRUE(var.ok()) << "cannot build or select the locale " << name << " (" << source \
                        << ", " << charmap << ")"

#define ZU_LATIN1(var) ZU_ENTER_LOCALE(var, "fr_FR.ISO-8859-1", "fr_FR", "ISO-8859-1")
#define ZU_GBK(var) ZU_ENTER_LOCALE(var, "zh_CN.GBK", "zh_CN", "GBK")
// Decimal comma and a thousands point in LC_NUMERIC.
#define ZU_DECIMAL_COMMA(var) ZU_ENTER_LOCALE(var, "de_DE.UTF-8", "de_DE", "UTF-8")
