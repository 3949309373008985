// The bind tool's body, apart from main for the tests.
#pragma once
#include <cstddef>

// The library file a data source names: its Driver entry in .odbc.ini, or,
// when that names a driver section of odbcinst.ini, that section's Driver.
// 0 with the name in out, 1 (out empty) when the data source has none.
int pkgbindDriverName(const char* dsn, char* out, size_t size);
// Runs the tool: prints its one message to standard output and returns the
// exit status (0, 1 or -1).
int pkgbindMain(int argc, char** argv);
