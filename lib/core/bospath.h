// Paths, the current directory, the environment, host and user names, mount points.
#pragma once
#include <cstdint>

// Path buffers hold BOS_NAME_SIZE (1024) bytes; names of bosParseName at
// least 129 bytes, extensions at least 4.
const uint32_t BOS_PARSE_NAME_MAX = 128;
const uint32_t BOS_PARSE_EXT_MAX = 3;

void bosfpath(char* path, int unused = 0);
void bospath(char* result, const char* dir, const char* name, const char* ext);
// Length of the result in units; 0 when a part converts to nothing.
int32_t bospath(unsigned short* result, const unsigned short* dir, const unsigned short* name,
                const unsigned short* ext);
void bosmpath(char* path);
int bosParseName(char* path, char* name, char* ext, int report);
int bosParseName(unsigned short* path, unsigned short* name, unsigned short* ext, int report);
void boshpath(char* name);
// New heap list "list<text>:" (ramFree); the old list is freed. Null text: the list unchanged.
char* appendPath(char* list, const char* text);
void bosgtcwd(char* buffer, int slash);
int bosstcwd(const char* dir, short unused = 0);
const char* bosGetEnv(const char* name);
unsigned short* bosGetEnv(const unsigned short* name, unsigned short* buffer, int32_t size);
int bosGetMachineName(char* buffer, uint32_t size);
int bosGetMachineName(unsigned short* buffer, uint32_t size);
int bosGetHostUser(char* buffer, uint32_t size);
int bosGetHostUser(unsigned short* buffer, uint32_t size);

struct ZuBosMountDesc;
// One mount point per call; empty buffer and a null handle at the end.
int bosGetFileSystems(ZuBosMountDesc** handle, char* buffer);

void UpperText(unsigned char* text, uint32_t maxLength);
void LowerText(unsigned char* text, uint32_t maxLength);
