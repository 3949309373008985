// The installer's attribute string as the setup bridge reads it.
//
// Input: the bytes of the string; two NUL bytes are added, so that every
// input is a terminated string.
//
// Checks: the list is built or refused as a whole; when built it has one
// node per pair, in order, each key the pair's text before its first '='
// after the first byte and the value the rest, each fitting its field; a
// refusal (a pair without '=', a key of 512 bytes or more, a value of 1024
// bytes or more) leaves no list.
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "setupglue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.append(2, '\0');
  // The model: the pairs as the string holds them.
  std::vector<std::string> pairs;
  for (const char* p = text.c_str(); *p; p += strlen(p) + 1) pairs.emplace_back(p);
  bool valid = true;
  for (auto& p : pairs) {
    size_t eq = p.find('=', 1);
    if (eq == std::string::npos || eq >= SETUP_KEY_SIZE || p.size() - eq - 1 >= SETUP_VALUE_SIZE) valid = false;
  }
  nd* list = reinterpret_cast<nd*>(1);
  int rc = convertAttributeStringToLinkedList(&list, text.c_str());
  FUZZ_CHECK(rc == (valid ? 0 : 1), "verdict");
  if (!valid) {
    FUZZ_CHECK(list == nullptr, "a refused string leaves a list");
    return 0;
  }
  size_t i = 0;
  for (nd* n = list; n; n = n->next, i++) {
    FUZZ_CHECK(i < pairs.size(), "more nodes than pairs");
    size_t eq = pairs[i].find('=', 1);
    FUZZ_CHECK(pairs[i].substr(0, eq) == n->key, "key");
    FUZZ_CHECK(pairs[i].substr(eq + 1) == n->value, "value");
    FUZZ_CHECK(getValueOfKey(list, n->key) != nullptr, "lookup");
  }
  FUZZ_CHECK(i == pairs.size(), "fewer nodes than pairs");
  FreeLinkedList(list);
  return 0;
}
