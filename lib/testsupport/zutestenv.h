// Test fixture: a private home and configuration files, and a current error list.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zuerror.h"

class ZuTestEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The keep-all list pushed for the test.
  ZuErrorList& errors() { return *list_; }
  // Numbers of the errors on the list, in list order.
  std::string errorNumbers();
  const std::string& home() const { return home_; }
  // Builds the library's message catalogue from its sources (gencat) into
  // home() and opens it, so that errors carry their real texts; closed again
  // at the end of the test.
  void useLibraryCatalogue();
  // The catalogue of a deliverable: the library's fragments, the
  // framework's, then the module's own (ownFragments: paths separated by
  // ':', may be null), joined by one gencat run into
  // home()/locale/en_US/LC_MESSAGES/<module>.mo and opened.
  void useModuleCatalogue(const char* module, const char* ownFragments);
  // Points ODBCSYSINI at one path for the whole process, a link to home().
  // unixODBC keeps the first ODBCSYSINI it reads until exit, so a test that
  // goes through the driver manager after another one would otherwise read
  // the earlier test's (removed) odbcinst.ini. Call it before the first
  // driver manager call of the test.
  void useStableSystemIniPath();

 private:
  void openCatalogue(const char* module, const std::vector<std::string>& sources);

  std::string home_;
  ZuErrorList* list_ = nullptr;
  bool catalogue_ = false;
  bool systemLink_ = false;
};

// UTF-16 helpers for tests.
std::u16string u16(const char* ascii);
inline const unsigned short* W(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }
std::string narrow(const unsigned short* text);
inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
