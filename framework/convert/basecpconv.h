// Whole values between code pages (IANA numbers: 106 UTF-8, 1013 UTF-16BE,
// 1014 UTF-16LE, 1015 UTF-16 in this machine's order), through ICU
// converters borrowed from a connection's or statement's cache.
#pragma once
#include <cstdint>

#include "zuconvcache.h"

// The conversion state: the cache of the pools whose user converts, its
// substitution mode the connection's REPORTCODEPAGECONVERSIONERRORS.
typedef ZuICUHandleCache ZuConversionInfo;

// Terminated form: the output ends on a character boundary with room for
// the terminator; *truncated = 1 when not all of the source fitted;
// *written (may be null) the bytes written, or with countAll the bytes the
// whole value needs. 0, or 1 after posting the failure.
int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                void* target, uint32_t targetSize, int countAll, uint32_t* written, int* truncated,
                ZuConversionInfo* info);
// Plain form: what fits, no terminator, no boundary cut, no counting.
int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                void* target, uint32_t targetSize, uint32_t* written, int* truncated, ZuConversionInfo* info);

// UTF-16LE text (SQL_NTS counts to the zero unit) into a new buffer of the
// target code page, terminatorSize zero bytes behind; the caller frees *out.
int baseConvertFromUTF16(ZuConversionInfo* info, const unsigned short* text, int64_t length, int32_t targetCodePage,
                         unsigned char** out, uint32_t* outLength, uint32_t bytesPerChar, uint32_t terminatorSize);
// Text of a code page (SQL_NTS counts to the zero byte) into a new UTF-16LE
// buffer with a zero unit; *outLength in units. The caller frees *out.
int baseConvertToUTF16(ZuConversionInfo* info, int32_t sourceCodePage, const unsigned char* text, int64_t length,
                       unsigned short** out, uint32_t* outLength);

class CharacterConverter;
#include "basecvt.h"
#include "zutypes.h"

// The application's side of a conversion (1 its code page, 2 UTF-16, 3
// UTF-8) and the framework's side (2 for the callers of the 8-bit build).
struct zuUnicodeInfo {
  zuCPType application;
  zuCPType framework;
};
// The application's side as given, the framework's UTF-16.
inline void setUnicodeInfo(zuUnicodeInfo* info, zuCPType type) {
  info->application = type;
  info->framework = zuCPUTF16;
}

// Between the application's encoding and the internal one. With *target
// null a buffer is allocated (the caller frees it with ramFree); else
// *targetLength bytes of *target are used. Lengths of UTF-16 sources and
// the offset count units; the reported length counts bytes, or units for
// UTF-16 output with unitsNotBytes. 0, or 1 after posting the failure.
int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                  char** target, int64_t* targetLength, uint32_t offset, const zuUnicodeInfo& info, int toDriver,
                  int unitsNotBytes, int swap, CharacterConverter* converter, int32_t codePage);
// From the start; a copy that fills the target with no room for the
// terminator posts warning 4 (message 6086).
int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                  char** target, int64_t* targetLength, const zuUnicodeInfo& info, int toDriver, int unitsNotBytes,
                  int swap, CharacterConverter* converter, int32_t codePage);

const uint16_t BASE_MSG_COPY_NO_TERMINATOR = 6086;
