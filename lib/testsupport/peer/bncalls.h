// The few big-number calls of the system's crypto library, loaded by name
// for the tests and benchmarks only; its numbers and contexts stay opaque.
#pragma once

#include <dlfcn.h>

struct BnCalls {
  typedef void* (*New)();
  typedef void (*Free)(void*);
  typedef void* (*Bin2bn)(const unsigned char*, int, void*);
  typedef int (*Bn2binpad)(const void*, unsigned char*, int);
  typedef int (*ModExp)(void*, const void*, const void*, const void*, void*);
  typedef int (*Div)(void*, void*, const void*, const void*, void*);
  void* lib = nullptr;
  New bnNew = nullptr, ctxNew = nullptr;
  Free bnFree = nullptr, ctxFree = nullptr;
  Bin2bn bin2bn = nullptr;
  Bn2binpad bn2binpad = nullptr;
  ModExp modExp = nullptr;
  Div div = nullptr;

  // true when the library and every call were found.
  bool load() {
    lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bnNew = reinterpret_cast<New>(dlsym(lib, "BN_new"));
    ctxNew = reinterpret_cast<New>(dlsym(lib, "BN_CTX_new"));
    bnFree = reinterpret_cast<Free>(dlsym(lib, "BN_free"));
    ctxFree = reinterpret_cast<Free>(dlsym(lib, "BN_CTX_free"));
    bin2bn = reinterpret_cast<Bin2bn>(dlsym(lib, "BN_bin2bn"));
    bn2binpad = reinterpret_cast<Bn2binpad>(dlsym(lib, "BN_bn2binpad"));
    modExp = reinterpret_cast<ModExp>(dlsym(lib, "BN_mod_exp"));
    div = reinterpret_cast<Div>(dlsym(lib, "BN_div"));
    return bnNew && ctxNew && bnFree && ctxFree && bin2bn && bn2binpad && modExp && div;
  }
  ~BnCalls() {
    if (lib) dlclose(lib);
  }
  BnCalls() = default;
  BnCalls(const BnCalls&) = delete;
  BnCalls& operator=(const BnCalls&) = delete;
};
