// Described arguments of a called procedure as a test sets them: NUMBER
// arguments of these names (an empty name: the nameless return value).
#pragma once
#include <string>
#include <vector>

#include "or8describe.h"

inline ProcColInfo* or8NumberArguments(const std::vector<std::string>& names) {
  auto* info = new ProcColInfo;
  if (info->allocArguments(static_cast<uint32_t>(names.size()))) {
    delete info;
    return nullptr;
  }
  info->argCount = static_cast<uint32_t>(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    ProcArgument& a = info->args[i];
    a.oraType = 2;
    a.nameLength = static_cast<uint16_t>(names[i].size());
    for (size_t k = 0; k < names[i].size(); k++) a.name[k] = static_cast<unsigned char>(names[i][k]);
  }
  return info;
}
