// Finding files along configured directory lists and loading shared libraries by name.
#pragma once
#include <cstdint>

#include "bosfile.h"  // BOS_NAME_SIZE

// Directory lists of bosLocateFile, tried in this order:
enum : uint32_t {
  BOS_LOCATE_CWD = 0x10,      // the current directory (absolute), only when asked
  BOS_LOCATE_HOME = 0x02,     // HOME
  BOS_LOCATE_ZU = 0x04,       // ZU, then ZULIB
  BOS_LOCATE_LIBPATH = 0x08,  // LD_LIBRARY_PATH, LD_RUN_PATH, then /usr/local/lib
  BOS_LOCATE_PATH = 0x01      // PATH
};

// The release suffix bosdllname appends.
#define BOS_RELEASE_SUFFIX "23"

// Finds name as a regular file. A name holding a '/' is first taken as it
// stands; a bare name is looked for only in the absolute directories of the
// lists the mask selects (never in the current directory unless
// BOS_LOCATE_CWD is asked for, never in a parent). out (BOS_NAME_SIZE bytes,
// may be null) receives the path: 0 when found, else 1 with empty text.
int bosLocateFile(char* out, const char* name, uint32_t mask);

// Appends the release suffix to name (a buffer of size bytes); 1 (name
// unchanged) when it would not fit.
int bosdllname(char* name, uint32_t size = BOS_NAME_SIZE);

// Loads a shared library by name: trailing blanks dropped, the release suffix
// appended when suffix is set, ".so" appended unless the name holds ".so",
// then found with bosLocateFile (ZU, ZULIB and the library path) and opened
// with every symbol bound at once. Null when it is nowhere (no error) or
// when it fails to load (1523 with the path and the loader's message).
void* bosLoadLibrary(const char* name, int suffix);
// The name as Latin-1; null when it does not convert.
void* bosLoadLibrary(const unsigned short* name, int suffix);

// Finds a library that configuration or a caller names (TraceDll, a data
// source's translation library, a setup library's base name): trailing
// blanks dropped, the release suffix when suffix is set, ".so" unless the
// name holds ".so". An absolute path is taken as it stands; a bare name is
// looked for only in the install directory (its lib/ first), the directory
// of the library this code is linked into, then ZU, ZULIB and the library
// path. A name holding '/' that does not start with it is refused: it would
// resolve against the current directory. out (BOS_NAME_SIZE bytes): 0 with
// the path, else 1 with empty text; nothing is posted.
int bosResolveConfiguredLibrary(char* out, const char* name, int suffix);
// Loads what bosResolveConfiguredLibrary finds, every symbol bound at once.
// Null when refused or not found (no error) or when the file fails to load
// (1523 with the path and the loader's message).
void* bosLoadConfiguredLibrary(const char* name, int suffix);
void* bosLoadConfiguredLibrary(const unsigned short* name, int suffix);
