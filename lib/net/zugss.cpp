/*
 * Obtains Kerberos security tokens through a GSS-API library that is chosen by name at run time.
 * createSecurityService builds a ZuGSServices object that holds the library name;
 * setServicePrincipalName then binds the library on first use and imports the target name, and
 * getSecurityToken must come after that. Each getSecurityToken call advances the same context by
 * one step and tells the caller whether the peer's answer has to be fed into another. Calls into
 * the library pass through ZuGSSCallMapper under one global lock, and mapGSSReturn turns their
 * status words into posted errors.
 */
#include "zugss.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstring>

#include "boscatalog.h"
#include "zuconvert.h"
#include "zuerror.h"
#include "zumemory.h"

// Shared by the mapper methods of all objects, so library calls made through them run one at a
// time across threads. It is held for a single call, not for a sequence such as release and
// import.
ZuCriticalSection GSSLock;

namespace {

// Pairs each exported name with the slot under which the wrappers look it up. The list length is
// SlotCount, so a new function needs a slot, a row here and a matching function type below.
const ZuFunctionEntry kGssFunctions[] = {
    {"gss_import_name", ZuGSSCallMapper::ImportName},
    {"gss_acquire_cred", ZuGSSCallMapper::AcquireCred},
    {"gss_init_sec_context", ZuGSSCallMapper::InitSecContext},
    {"gss_delete_sec_context", ZuGSSCallMapper::DeleteSecContext},
    {"gss_release_buffer", ZuGSSCallMapper::ReleaseBuffer},
    {"gss_release_cred", ZuGSSCallMapper::ReleaseCred},
    {"gss_release_name", ZuGSSCallMapper::ReleaseName},
};
const ZuFunctionList gssFunctionList = {kGssFunctions, ZuGSSCallMapper::SlotCount};

// These types must agree with the library's real signatures: the wrappers choose one by hand for
// each slot, and the compiler cannot check it against a function found by name.
typedef ZuGssUInt (*ImportNameF)(ZuGssUInt*, ZuGssBuffer*, const ZuGssOid*, ZuGssName*);
typedef ZuGssUInt (*AcquireCredF)(ZuGssUInt*, ZuGssName, ZuGssUInt, void*, int, ZuGssCred*, void**, ZuGssUInt*);
typedef ZuGssUInt (*InitSecContextF)(ZuGssUInt*, ZuGssCred, ZuGssContext*, ZuGssName, const ZuGssOid*, ZuGssUInt,
                                     ZuGssUInt, void*, ZuGssBuffer*, ZuGssOid**, ZuGssBuffer*, ZuGssUInt*,
                                     ZuGssUInt*);
typedef ZuGssUInt (*DeleteSecContextF)(ZuGssUInt*, ZuGssContext*, ZuGssBuffer*);
typedef ZuGssUInt (*ReleaseBufferF)(ZuGssUInt*, ZuGssBuffer*);
typedef ZuGssUInt (*ReleaseCredF)(ZuGssUInt*, ZuGssCred*);
typedef ZuGssUInt (*ReleaseNameF)(ZuGssUInt*, ZuGssName*);

const uint16_t kErrConversion = 2737;
const uint16_t kErrUnsupported = 2738;
// The two ranges adjoin without a gap: calling errors 1 to 3 become 2740 to 2742, and routine
// errors 1 to 18 become 2743 to 2760. Neither range can grow without renumbering what follows.
const uint16_t kErrCallingBase = 2739;  // + calling error 1..3
const uint16_t kErrRoutineBase = 2742;  // + routine error 1..18
const uint16_t kErrOtherCalling = 2761;
const uint16_t kErrOtherRoutine = 2762;
const uint16_t kErrKrb5Text = 2763;
const uint16_t kErrMinor = 2764;
const uint16_t kErrTokenTooLong = 2766;
const uint16_t kErrNoPrincipal = 2767;

ZuError* postGeneral(uint16_t number) { return zuSetState(addError(number), "HY000", 60); }

// The code is an ICU status when opening a converter failed and a ZuConvertReturn when the
// conversion did, so the number has to be read together with the place that posted it. Text is
// appended only to an error that is not static.
void postConversionFailure(int code) {
  ZuError* e = postGeneral(kErrConversion);
  if (e && !e->isStatic()) {
    char text[64];
    snprintf(text, sizeof text, "Unable to open. Error: %d", code);
    e->appendText(reinterpret_cast<const unsigned char*>(text));
  }
}

// UTF-16 text back to the bytes of ICU's default code page, the inverse of the
// 8-bit createSecurityService, so that a library path survives the round trip.
unsigned char* narrowWithDefaultConverter(const unsigned short* text) {
  // A null converter name selects ICU's default code page. The returned string belongs to the
  // caller, who frees it with ramFree.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(nullptr, &status);
  if (U_FAILURE(status)) {
    postConversionFailure(status);
    return nullptr;
  }
  ZUSIZE_T units = uxUCS2Len(text);
  // Allows four bytes for each UTF-16 unit plus the NUL: 10 units reserve 41 bytes.
  ZUSIZE_T size = units * 4 + 1;
  auto* out = static_cast<unsigned char*>(ramMalloc(size));
  if (!out) {
    ucnv_close(cnv);
    ramAddMemoryError();
    return nullptr;
  }
  ZUSIZE_T written = 0;
  ZuConvertReturn rc = uxUCS2ToAnsi(out, size, const_cast<unsigned short*>(text), static_cast<ZUSSIZE_T>(units),
                                    &written, cnv, 0);
  ucnv_close(cnv);
  // A result that fills the whole buffer is refused too, because the NUL stored at out[written]
  // would then fall outside it.
  if (rc != ZU_CONV_OK || written >= size) {
    ramFree(out);
    postConversionFailure(rc);
    return nullptr;
  }
  out[written] = 0;
  return out;
}

}  // namespace

// ---- ZuGSSCallMapper ----------------------------------------------------------

int ZuGSSCallMapper::initialize(const unsigned char* libraryName) {
  // Null and empty names both select the default library, so bind is not handed an empty name.
  if (!libraryName || !*libraryName) libraryName = reinterpret_cast<const unsigned char*>(ZU_GSS_DEFAULT_LIBRARY);
  return bind(libraryName, &gssFunctionList);
}

// Like the other wrappers, this one does not check that the library is bound; callers must have
// made sure of it. The guard covers the lookup of the entry as well as the call.
ZuGssUInt ZuGSSCallMapper::importName(ZuGssUInt* minor, ZuGssBuffer* name, const ZuGssOid* type, ZuGssName* out) {
  ZuCritGuard guard(GSSLock);
  return entry<ImportNameF>(ImportName)(minor, name, type, out);
}

ZuGssUInt ZuGSSCallMapper::acquireCred(ZuGssUInt* minor, ZuGssName name, ZuGssUInt timeReq, void* mechs, int usage,
                                       ZuGssCred* out, void** actualMechs, ZuGssUInt* timeRec) {
  ZuCritGuard guard(GSSLock);
  return entry<AcquireCredF>(AcquireCred)(minor, name, timeReq, mechs, usage, out, actualMechs, timeRec);
}

ZuGssUInt ZuGSSCallMapper::initSecContext(ZuGssUInt* minor, ZuGssCred cred, ZuGssContext* context,
                                          ZuGssName target, const ZuGssOid* mech, ZuGssUInt flags,
                                          ZuGssUInt timeReq, void* bindings, ZuGssBuffer* input,
                                          ZuGssOid** actualMech, ZuGssBuffer* output, ZuGssUInt* retFlags,
                                          ZuGssUInt* timeRec) {
  // The lock is held for the whole step. With Kerberos that may include a request to the key
  // distribution centre, during which other threads wait for their own GSS calls.
  ZuCritGuard guard(GSSLock);
  return entry<InitSecContextF>(InitSecContext)(minor, cred, context, target, mech, flags, timeReq, bindings, input,
                                                actualMech, output, retFlags, timeRec);
}

ZuGssUInt ZuGSSCallMapper::deleteSecContext(ZuGssUInt* minor, ZuGssContext* context, ZuGssBuffer* output) {
  ZuCritGuard guard(GSSLock);
  return entry<DeleteSecContextF>(DeleteSecContext)(minor, context, output);
}

// Meant for buffers the library filled in, such as an output token, and not for a ZuGssBuffer that
// merely wraps memory of this program.
ZuGssUInt ZuGSSCallMapper::releaseBuffer(ZuGssUInt* minor, ZuGssBuffer* buffer) {
  ZuCritGuard guard(GSSLock);
  return entry<ReleaseBufferF>(ReleaseBuffer)(minor, buffer);
}

ZuGssUInt ZuGSSCallMapper::releaseCred(ZuGssUInt* minor, ZuGssCred* cred) {
  ZuCritGuard guard(GSSLock);
  return entry<ReleaseCredF>(ReleaseCred)(minor, cred);
}

ZuGssUInt ZuGSSCallMapper::releaseName(ZuGssUInt* minor, ZuGssName* name) {
  ZuCritGuard guard(GSSLock);
  return entry<ReleaseNameF>(ReleaseName)(minor, name);
}

// ---- ZuSecurityServices -------------------------------------------------------

ZuSecurityServices* ZuSecurityServices::createSecurityService(const unsigned char* gssLibrary, uint32_t kind) {
  // An empty name would make dlopen hand out the program itself: take the default.
  if (!gssLibrary || !*gssLibrary) return createSecurityService(static_cast<const unsigned short*>(nullptr), kind);
  // The 8-bit path is widened with the default code page, and the ZuGSServices constructor narrows
  // it again with the same one.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(nullptr, &status);
  if (U_FAILURE(status)) {
    postConversionFailure(status);
    return nullptr;
  }
  ZUSIZE_T bytes = static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(gssLibrary)));
  // A code page never needs more UTF-16 units than bytes.
  ZUSIZE_T size = bytes + 1;
  auto* wide = static_cast<unsigned short*>(ramMalloc(size * sizeof(unsigned short)));
  if (!wide) {
    ucnv_close(cnv);
    ramAddMemoryError();
    return nullptr;
  }
  ZUSIZE_T written = 0;
  ZuConvertReturn rc = uxAnsiToUCS2(wide, size, gssLibrary, static_cast<ZUSSIZE_T>(bytes), &written, cnv, 0);
  ucnv_close(cnv);
  // As in the opposite direction, a completely filled buffer counts as failure because the
  // terminator needs one more unit.
  if (rc != ZU_CONV_OK || written >= size) {
    ramFree(wide);
    postConversionFailure(rc);
    return nullptr;
  }
  wide[written] = 0;
  ZuSecurityServices* service = createSecurityService(wide, kind);
  // Freeing the wide text here is fine because the service has already made its own 8-bit copy.
  ramFree(wide);
  return service;
}

// The second parameter is not consulted: the result is a ZuGSServices whatever kind is asked for.
// The library is not loaded yet, so a path that cannot be loaded shows up later, in
// setServicePrincipalName.
ZuSecurityServices* ZuSecurityServices::createSecurityService(const unsigned short* gssLibrary, uint32_t) {
  auto* service = new ZuGSServices(gssLibrary);
  if (!service) return nullptr;  // operator new recorded the memory error
  // A constructor has no return value, so a missing client name is the sign that its conversion or
  // allocation failed.
  if (!service->getGSSClient()) {
    delete service;
    return nullptr;
  }
  return service;
}

// Common answer of the base class's operations: it posts error 2738 and returns 1, and output
// parameters are left as they were.
int ZuSecurityServices::unsupported() {
  postGeneral(kErrUnsupported);
  return 1;
}

int ZuSecurityServices::setServicePrincipalName(const unsigned short*) { return unsupported(); }
int ZuSecurityServices::setServicePrincipalName(const unsigned char*) { return unsupported(); }
int ZuSecurityServices::getSecurityToken(const unsigned char*, uint32_t, unsigned char*, uint32_t, uint32_t*, int*) {
  return unsupported();
}

// ---- ZuGSServices -------------------------------------------------------------

// 1.2.840.113554.1.2.2.1, the Kerberos 5 principal name type.
const unsigned char ZuGSServices::KERBEROS5_MECH_PRINCIPAL_NAME_BYTES[10] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                                             0x12, 0x01, 0x02, 0x02, 0x01};

ZuGSServices::ZuGSServices(const unsigned short* gssLibrary) {
  // The length counts encoded bytes, 10 in all, not the numbers of the identifier: 1.2 packs into
  // 0x2A (1 * 40 + 2) and 840 into 0x86 0x48 (6 * 128 + 72). The elements point at the static
  // array, so nameType owns nothing.
  nameType.length = sizeof KERBEROS5_MECH_PRINCIPAL_NAME_BYTES;
  nameType.elements = const_cast<unsigned char*>(KERBEROS5_MECH_PRINCIPAL_NAME_BYTES);
  if (gssLibrary && *gssLibrary) {
    setGSSClient(gssLibrary);
  } else {
    static const char kDefault[] = ZU_GSS_DEFAULT_LIBRARY;
    // sizeof includes the terminating NUL, so the copy is a complete string. It is allocated, not
    // pointed to, because the destructor and setGSSClient free gssClient.
    gssClient = static_cast<unsigned char*>(ramMalloc(sizeof kDefault));
    if (gssClient)
      memcpy(gssClient, kDefault, sizeof kDefault);
    else
      ramAddMemoryError();
  }
}

ZuGSServices::~ZuGSServices() {
  // Library objects can be given back only through a bound library, so they are released here,
  // while mapper still exists. Their results are dropped, as a destructor has no caller to report
  // to. The two strings come from ramMalloc and are freed either way, since a principal name may
  // be stored although binding failed.
  if (mapper.isBound()) {
    ZuGssUInt minor = 0;
    if (context) mapper.deleteSecContext(&minor, &context, nullptr);
    if (credential) mapper.releaseCred(&minor, &credential);
    releaseOutputToken();
    if (targetName) mapper.releaseName(&minor, &targetName);
  }
  ramFree(principalName);
  ramFree(gssClient);
}

int ZuGSServices::setGSSClient(const unsigned short* gssLibrary) {
  // Null or empty keeps the present library name and counts as success.
  if (!gssLibrary || !*gssLibrary) return 0;
  unsigned char* name = narrowWithDefaultConverter(gssLibrary);
  if (!name) return 1;
  // The old name is given up only after the new one has been converted. A library already bound
  // stays bound: the name is read again only while mapper is unbound.
  ramFree(gssClient);
  gssClient = name;
  return 0;
}

int ZuGSServices::setServicePrincipalName(const unsigned char* name) {
  if (!name) {
    addError(kErrNoPrincipal);
    return 1;
  }
  // Widens the name and hands it to the UTF-16 overload, so both entries share one set of checks
  // and one import path.
  unsigned short* wide = ramAllocStrW(name, static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(name))));
  if (!wide) return 1;
  int rc = setServicePrincipalName(static_cast<const unsigned short*>(wide));
  ramFree(wide);
  return rc;
}

int ZuGSServices::setServicePrincipalName(const unsigned short* name) {
  if (!name) {
    addError(kErrNoPrincipal);
    return 1;
  }
  ZUSIZE_T units = uxUCS2Len(name);
  // One byte per unit is enough because units above 0xFF are refused below.
  auto* narrow = static_cast<unsigned char*>(ramMalloc(units + 1));
  if (!narrow) {
    ramAddMemoryError();
    return 1;
  }
  for (ZUSIZE_T i = 0; i < units; i++) {
    // Keeping only the low byte would turn such a unit into another
    // character (U+012F into '/'): refuse the name instead.
    if (name[i] > 0xFF) {
      ramFree(narrow);
      postConversionFailure(ZU_CONV_ILLEGAL);
      return 1;
    }
    narrow[i] = static_cast<unsigned char>(name[i]);
  }
  narrow[units] = 0;
  // Reached only when the whole name was accepted, so a refused name leaves the previous principal
  // and imported target in place.
  ramFree(principalName);
  principalName = narrow;
  principalLength = units;

  // Binding waits for the first principal name and is done once; later calls reuse the library.
  // The import then starts with the explicit Kerberos name type, and getSecurityToken falls back
  // to the untyped form if the library rejects it.
  if (!mapper.isBound() && mapper.initialize(gssClient)) return 1;
  return importTarget(true);
}

int ZuGSServices::importTarget(bool withType) {
  // A previously imported name is released first, because the import below overwrites the handle.
  if (targetName) {
    ZuGssUInt minor = 0;
    ZuGssUInt major = mapper.releaseName(&minor, &targetName);
    // Cleared even if the release failed, so the destructor does not release it a second time and
    // getSecurityToken refuses to run without a target.
    targetName = nullptr;
    if (mapGSSReturn(major, minor)) return 1;
  }
  // The buffer refers to principalName directly, and its length excludes the NUL. A null type in
  // the call below asks the library for its default name type.
  ZuGssBuffer buffer = {principalLength, principalName};
  ZuGssUInt minor = 0;
  ZuGssUInt major = mapper.importName(&minor, &buffer, withType ? &nameType : nullptr, &targetName);
  return mapGSSReturn(major, minor);
}

void ZuGSServices::releaseOutputToken() {
  if (!outputToken.value && !outputToken.length) return;
  ZuGssUInt minor = 0;
  mapper.releaseBuffer(&minor, &outputToken);
  // Resetting both fields makes a repeated call return at once, whatever the library left in them.
  outputToken.length = 0;
  outputToken.value = nullptr;
}

ZuGssUInt ZuGSServices::initStep(ZuGssUInt* minor, ZuGssBuffer* input) {
  // The token from the previous step has to go first, since the call below fills the same
  // outputToken and its memory would otherwise be lost.
  releaseOutputToken();
  ZuGssUInt granted = 0;
  // Context is passed by address: the library creates it in the first step and continues it in
  // later ones. The null mechanism and the zero time ask for the library's defaults.
  ZuGssUInt major = mapper.initSecContext(minor, credential, &context, targetName, nullptr, requestFlags, 0, nullptr,
                                          input, nullptr, &outputToken, &granted, nullptr);
  grantedFlags = granted;
  return major;
}

int ZuGSServices::getSecurityToken(const unsigned char* inToken, uint32_t inLength, unsigned char* outBuffer,
                                   uint32_t outCapacity, uint32_t* outLength, int* continueNeeded) {
  if (!targetName || !mapper.isBound()) {
    addError(kErrNoPrincipal);
    return 1;
  }
  // The first step has no token from the peer, so a null or zero-length inToken becomes an empty
  // buffer.
  ZuGssBuffer input = {0, nullptr};
  if (inToken && inLength) {
    input.length = inLength;
    input.value = const_cast<unsigned char*>(inToken);
  }
  ZuGssUInt minor = 0;
  ZuGssUInt major = initStep(&minor, &input);
  // Compares the complete status, so the fallback is taken only when no other bits are set along
  // with the bad name type.
  if (major == ZU_GSS_BAD_NAMETYPE) {
    // The library does not know the Kerberos name type: take its default.
    if (importTarget(false)) return 1;
    // Tried once more with the same input; a second rejection goes to mapGSSReturn like any other
    // failure.
    major = initStep(&minor, &input);
  }
  if (mapGSSReturn(major, minor)) return 1;
  if (outputToken.length) {
    // The library has already completed its step when the size is checked, so the context has
    // moved on even though the caller gets an error. The token stays in outputToken until the next
    // step or the destructor releases it.
    if (!outBuffer || outputToken.length > outCapacity) {
      addError(kErrTokenTooLong);
      return 1;
    }
    memcpy(outBuffer, outputToken.value, outputToken.length);
    // Written only when there is a token; otherwise the caller's value stays as it was, so it
    // should be set to 0 before the call.
    if (outLength) *outLength = static_cast<uint32_t>(outputToken.length);
  }
  // 1 means the peer's reply must be passed to another call of this method.
  if (continueNeeded) *continueNeeded = (major & ZU_GSS_CONTINUE_NEEDED) ? 1 : 0;
  return 0;
}

int ZuGSServices::mapGSSReturn(ZuGssUInt major, ZuGssUInt minor) {
  // A zero major status is success and minor is not looked at.
  if (major == 0) return 0;
  // The status word has three parts: the calling error in the top 8 bits, the routine error in the
  // next 8 and supplementary flags in the low 16. Each part that is set posts its own error, so
  // one status can leave several: 0x010D0000 posts 2740 for calling error 1 and 2755 for routine
  // error 13.
  ZuGssUInt calling = major & 0xFF000000u;
  if (calling) {
    ZuGssUInt c = calling >> 24;
    if (c >= 1 && c <= 3) {
      addError(static_cast<uint16_t>(kErrCallingBase + c));
    } else if (ZuError* e = addError(kErrOtherCalling)) {
      *e << static_cast<uint32_t>(calling);
    }
  }
  ZuGssUInt routine = major & 0x00FF0000u;
  if (routine) {
    ZuGssUInt r = routine >> 16;
    if (r >= 1 && r <= 18) {
      addError(static_cast<uint16_t>(kErrRoutineBase + r));
    } else {
      // An unknown routine error carries minor in its own message, so the method returns here and
      // does not post it again below.
      if (ZuError* e = addError(kErrOtherRoutine)) *e << static_cast<uint32_t>(routine) << static_cast<int32_t>(minor);
      return 1;
    }
  }
  // Flags alone, such as the request for another step, are success as long as minor is 0; with a
  // non-zero minor they count as failure.
  if (!calling && !routine && minor == 0) return 0;
  if (minor == 0) return 1;
  // Minor arrives unsigned although Kerberos codes are negative 32-bit numbers. The cast restores
  // the sign, and subtracting in 64 bits cannot overflow. A minor of the base plus 7 gives 7 and
  // selects text number ZU_KRB5_TEXT_BASE + 7.
  int64_t code = static_cast<int64_t>(static_cast<int32_t>(minor)) - ZU_KRB5_ERROR_BASE;
  if (code >= 1 && code <= 239) {
    unsigned short text[1024];
    int n = winGetString(text, static_cast<uint16_t>(ZU_KRB5_TEXT_BASE + code));
    // A text that starts with a digit is not used as a message; such a code, like one outside 1 to
    // 239, is posted as a plain signed number below.
    if (n > 0 && !(text[0] >= '0' && text[0] <= '9')) {
      if (ZuError* e = addError(kErrKrb5Text)) *e << static_cast<const unsigned short*>(text);
      return 1;
    }
  }
  if (ZuError* e = addError(kErrMinor)) *e << static_cast<int32_t>(minor);
  return 1;
}
