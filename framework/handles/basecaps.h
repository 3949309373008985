// Driver capability bits: what a driver does itself. Its connection
// constructor sets them after BaseConnection's has run; where a bit is clear
// the framework emulates the feature, refuses it or takes the general path.
#pragma once
#include <cstdint>

enum BaseCapability : uint64_t {
  // Stored in driverFlags bit 0 (BASE_CAP_UNICODE_COMPILE), not in the word.
  capUnicodeCompile = 1ull << 0,
  capForUpdate = 1ull << 1,
  capNoForUpdateAutoCommit = 1ull << 2,
  capNativePosUpdate = 1ull << 3,
  capNativePosDelete = 1ull << 4,
  capCompilePositioned = 1ull << 5,
  capSkipLiteralCheck = 1ull << 6,
  capNumericAlias = 1ull << 7,
  capNativeParams = 1ull << 8,
  capOutputParams = 1ull << 9,
  capReturnValue = 1ull << 10,
  capReturnValueCall = 1ull << 11,
  capAcceptDefaultParam = 1ull << 12,
  capDataAtExecLength = 1ull << 13,
  capLongDataPieces = 1ull << 14,
  capNumericNegativeScale = 1ull << 15,
  capRowCountHook = 1ull << 16,
  capUpdatableJoins = 1ull << 17,
  capGraphicAsChar = 1ull << 18,
  capStreamLongData = 1ull << 19,
  capStaticCursorEmulation = 1ull << 20,
  capLoginTimeout = 1ull << 21,
  capConnectionTimeout = 1ull << 22,
  capQueryTimeout = 1ull << 23,
  capAsyncPerStatement = 1ull << 24,
  capAsyncPerConnection = 1ull << 25,
  capTextForm = 1ull << 26,
  capDtcEnlist = 1ull << 27,
  capDtcLock = 1ull << 28,
  capUnlockedCancel = 1ull << 29,
  capAllInfoByHook = 1ull << 30,
  capFullOuterJoin = 1ull << 31,
  capWideCatalogTypes = 1ull << 32,
  capCaseInsensitiveNames = 1ull << 33,
  capStripTableExtension = 1ull << 34,
  capCatalogSize1024 = 1ull << 35,
  capNoColumnsDescribe = 1ull << 36,
  capTypeInfoScaleAsIs = 1ull << 37,
  // EncryptionMethod: values 0-5 are accepted (else 0-2), and 2 needs the
  // method-2 bit.
  capEncryptUpTo5 = 1ull << 38,
  capEncryptMethod2 = 1ull << 39
};

// Every bit by name, for tests and dumps.
struct BaseCapabilityName {
  BaseCapability bit;
  const char* name;
};
extern const BaseCapabilityName baseCapabilityNames[];
extern const unsigned baseCapabilityCount;
