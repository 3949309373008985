// The application code page, found before any connection exists: from the
// connection string, then from private read-only copies of .odbc.ini and
// .odbcinst.ini taken when the library is loaded, else ISO-8859-1 (4).
#pragma once
#include "zutypes.h"

// Value of the integer lookups' default meaning "not set".
const int32_t ZU_CP_NOT_SET = -666666;

// Lookups in the copies taken at load.
int32_t ucnvGetProfileString(const char* section, const char* key, const char* def, char* buffer, int32_t size);
int32_t ucnvGetProfileStringInst(const char* section, const char* key, const char* def, char* buffer, int32_t size);
int32_t ucnvGetProfileInt(const char* section, const char* key, int32_t def);
int32_t ucnvGetProfileIntInst(const char* section, const char* key, int32_t def);
// Lookup over any INI text of `textSize` bytes. Returns the length copied.
int32_t ucnvNWGetProfileString(const char* text, ZUSIZE_T textSize, const char* section, const char* key,
                               const char* def, char* buffer, int32_t size);

int32_t ucnvGetAppCodePageFromDSN(const char* dsn);
// *dsn must be null on entry; a DSN found in the string is handed out (free it with ucnv_free).
int32_t ucnvGetAppCodePage(const unsigned char* text, ZUSIZE_T length, unsigned char** dsn);
int32_t ucnvGetAppCodePageW(const unsigned short* text, ZUSIZE_T length, unsigned short** dsn);

// Takes the copies again from the files the environment names now (what the
// library does once at load; tests and hosts that set the environment later use it).
void ucnvReadIniCopies();
