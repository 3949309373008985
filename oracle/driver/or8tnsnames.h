// The tnsnames.ora lookup of a ServerName: where the file is, the entry of
// the name (aliases and comment lines), and its descriptions turned into
// connect descriptors with their addresses. Values are taken as the file's
// own text between "=" and the closing parenthesis.
#pragma once
#include <cstdint>

#include "ttcconndata.h"
#include "zuarray.h"
#include "zuscanner.h"
#include "zustring.h"

// Driver messages of the lookup.
enum : uint16_t {
  // No TNS_ADMIN, ORACLE_HOME or TNSNamesFile names a file.
  OR8_MSG_NO_TNSNAMES = 1237,
};
// The ODBC error the lookup posts its own failures under.
enum : uint16_t { OR8_ERR_GENERAL = 60 };

// The file to read: a name already in *file is kept; else TNS_ADMIN (one
// trailing "/" removed unless it is all) with "/tnsnames.ora", else
// ORACLE_HOME with "/network/admin/tnsnames.ora". There is no fallback to
// the working directory: without either setting (or a path longer than a
// file name may be) the lookup fails with ODBC error 60 naming the settings.
// 0 with *file set (a new UTF-16 heap text), or 1.
int Or8FindTNSFile(unsigned short** file);

// Reads the open file into text (lines whose first byte is "#" left out) and
// scans it for the entry of name (any case, aliases separated by commas
// before its "="). 0 with the scanner over text just after the entry's
// opening parenthesis, 1 when there is no such entry or the file cannot be
// read.
int or8FindServerSection(int fd, const unsigned char* name, ZuString* text, ZuScanner* scanner);

// The rest of a DESCRIPTION or an ADDRESS, after its keyword; each adds what
// it leaves open (its own closing parenthesis: -1) to *depth. 0, or 1 when a
// value the entry needs could not be obtained.
int populateDescriptor(TTCConnData* d, ZuScanner* scanner, long* depth);
int populateAddress(TTCAddress* a, ZuScanner* scanner, long* depth);
// "=" and a value: 1 for ON, YES or TRUE in any case, else 0.
int isTrue(ZuScanner* scanner);
// "=" and a value as new UTF-16 text; null when either is missing (or the
// value holds a NUL byte).
unsigned short* allocateValueW(ZuScanner* scanner);

// The lookup of name in the current file (found first when *currentTnsFile
// is null): a new descriptor in descriptors for each DESCRIPTION of the
// entry. 0 when the file was searched (perhaps without finding the entry),
// 1 on failure; *again is set to 1 when the file could not be opened.
int or8GetServerSection(unsigned short** currentTnsFile, ZuArray* descriptors, const unsigned char* name,
                        int* again);
