/*
 * Pairs each capability bit with its own spelling, so that code holding a bit can print it and a
 * loop can visit them all.
 */
#include "basecaps.h"

// The # operator makes the text from the enumerator itself, so a renamed bit cannot keep a stale
// name: capForUpdate gives {capForUpdate, "capForUpdate"}.
#define BASE_CAP(n) {n, #n}

// Rows follow bit order, so row 21 is capLoginTimeout, 1 << 21. Nothing ties the table to the
// enum: a new bit needs its row added by hand.
const BaseCapabilityName baseCapabilityNames[] = {
    BASE_CAP(capUnicodeCompile),
    BASE_CAP(capForUpdate),
    BASE_CAP(capNoForUpdateAutoCommit),
    BASE_CAP(capNativePosUpdate),
    BASE_CAP(capNativePosDelete),
    BASE_CAP(capCompilePositioned),
    BASE_CAP(capSkipLiteralCheck),
    BASE_CAP(capNumericAlias),
    BASE_CAP(capNativeParams),
    BASE_CAP(capOutputParams),
    BASE_CAP(capReturnValue),
    BASE_CAP(capReturnValueCall),
    BASE_CAP(capAcceptDefaultParam),
    BASE_CAP(capDataAtExecLength),
    BASE_CAP(capLongDataPieces),
    BASE_CAP(capNumericNegativeScale),
    BASE_CAP(capRowCountHook),
    BASE_CAP(capUpdatableJoins),
    BASE_CAP(capGraphicAsChar),
    BASE_CAP(capStreamLongData),
    BASE_CAP(capStaticCursorEmulation),
    BASE_CAP(capLoginTimeout),
    BASE_CAP(capConnectionTimeout),
    BASE_CAP(capQueryTimeout),
    BASE_CAP(capAsyncPerStatement),
    BASE_CAP(capAsyncPerConnection),
    BASE_CAP(capTextForm),
    BASE_CAP(capDtcEnlist),
    BASE_CAP(capDtcLock),
    BASE_CAP(capUnlockedCancel),
    BASE_CAP(capAllInfoByHook),
    BASE_CAP(capFullOuterJoin),
    BASE_CAP(capWideCatalogTypes),
    BASE_CAP(capCaseInsensitiveNames),
    BASE_CAP(capStripTableExtension),
    BASE_CAP(capCatalogSize1024),
    BASE_CAP(capNoColumnsDescribe),
    BASE_CAP(capTypeInfoScaleAsIs),
    BASE_CAP(capEncryptUpTo5),
    BASE_CAP(capEncryptMethod2),
};
#undef BASE_CAP

// Counted here because the header declares the array without a bound, where sizeof would not
// compile.
const unsigned baseCapabilityCount = sizeof baseCapabilityNames / sizeof baseCapabilityNames[0];
