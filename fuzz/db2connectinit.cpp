// The DB2 keys of a connect over any connection string.
//
// Input: the connection string, as the 8-bit driver parser gets it.
//
// Checks:
// - connectInit ends with 0 or 1, and 1 always leaves a diagnostic;
// - the package name is the prefix (at most 2 characters) and a known
//   isolation suffix;
// - collections are at most 128 characters, the section pool at most 65535
//   entries counting down to 1;
// - the security mechanism is one the logon knows;
// - a GSS library from the connection string carries no directory.
#include <cstring>
#include <memory>
#include <string>

#include "db2connection.h"
#include "drdalogin.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  std::unique_ptr<DB2Connection> c(new DB2Connection(nullptr));
  ZuSubString source(data, size);
  ZuValueParser parser(&source, ';', nullptr, 1);
  if (parser.initialize()) return 0;
  const int rc = c->connectInit(&parser);
  FUZZ_CHECK(rc == 0 || rc == 1, "result " + std::to_string(rc));
  if (rc) {
    FUZZ_CHECK(fuzz::anyError(), "failure without a diagnostic");
    return 0;
  }
  const DrdaCommunication& m = c->comm;
  const size_t prefix = c->packagePrefix ? strlen(c->packagePrefix) : 0;
  FUZZ_CHECK(prefix <= 2, "prefix of " + std::to_string(prefix));
  FUZZ_CHECK(m.packageName && strlen(m.packageName) == prefix + 5, "package name");
  static const char* const kSuffixes[] = {"OU510", "OC510", "OR510", "OS510", "ON510"};
  bool known = false;
  for (const char* s : kSuffixes) known |= !strcmp(m.packageName + prefix, s);
  FUZZ_CHECK(known, std::string("suffix ") + (m.packageName + prefix));
  FUZZ_CHECK(!m.collection || strlen(m.collection) <= 128, "collection");
  FUZZ_CHECK(!m.packageCollection || strlen(m.packageCollection) <= 128, "package collection");
  FUZZ_CHECK(m.freeSections.size() <= 65535, "pool of " + std::to_string(m.freeSections.size()));
  for (size_t i = 0; i < m.freeSections.size(); i++)
    FUZZ_CHECK(m.freeSections[i] == m.freeSections.size() - i, "pool order");
  const uint16_t mech = m.securityMechanism;
  FUZZ_CHECK(mech == 3 || mech == 4 || mech == 7 || mech == 9 || mech == 11 || mech == 13,
             "mechanism " + std::to_string(mech));
  FUZZ_CHECK(!m.gssLibraryName || !strchr(m.gssLibraryName, '/'), "GSS library with a directory");
  return 0;
}
