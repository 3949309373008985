// Binding of a library loaded by name to a fixed list of entry points.
// A binding is all or nothing and is shared, once made, by every user of the
// same library name text and list.
#pragma once
#include <cstdint>

#include "zuobject.h"

// One listed function: its name and the slot of the address table that
// receives its address.
struct ZuFunctionEntry {
  const char* name;
  uint32_t slot;
};

// A static, constant list of functions (compared by identity).
struct ZuFunctionList {
  const ZuFunctionEntry* entries;
  uint32_t count;
};

enum : uint32_t { ZU_LIBNAME_MAX = 1024 };

class CallMapper : public ZuObject {
 public:
  CallMapper();
  ~CallMapper() override;

  // 1 (nothing changed) when a library is loaded already or the name is
  // longer than ZU_LIBNAME_MAX bytes; else 0.
  int setDLLName(const unsigned char* name);
  void setFunctionList(const ZuFunctionList* list) { functionList = list; }
  // Loads the library and binds every listed function: 0 or 1 (2733, 2734).
  int initialize();
  // Binds one name to a slot of the loaded library: 0 or 1 (2734).
  int setDLLEntryPoint(const unsigned char* function, uint32_t slot);

  void* entryPoint(uint32_t slot) const { return entryPoints[slot]; }

  void** entryPoints = nullptr;
  void* libraryHandle = nullptr;
  unsigned char libraryName[ZU_LIBNAME_MAX + 1];
  int initialized = 0;
  const ZuFunctionList* functionList = nullptr;
};

class UtlLibCallMapper : public ZuObject {
 public:
  ~UtlLibCallMapper() override;

  // Finds or creates the shared mapper of this object's name and list: 0 or 1.
  int initialize();
  bool isBound() const { return mapper != nullptr; }

  CallMapper* mapper = nullptr;      // shared, not owned
  unsigned char* libraryName = nullptr;  // owned
  const ZuFunctionList* functionList = nullptr;

 protected:
  // Stores a heap copy of name and the list, then binds: 0 or 1. A null name
  // fails with 1 and posts nothing.
  int bind(const unsigned char* name, const ZuFunctionList* list);
  // The address in a slot, as the function type F; only after a successful
  // initialize.
  template <typename F>
  F entry(uint32_t slot) const {
    return reinterpret_cast<F>(mapper->entryPoint(slot));
  }
};

// Number of mappers in the process-wide cache (for tests and traces).
uint32_t zuCallMapperCacheCount();
