// Kerberos security tokens through the GSS-API, bound by name at run time.
// No GSS-API header is used: the few types the library needs are declared
// here with the layout of the C interface (RFC 2744).
#pragma once
#include <cstddef>
#include <cstdint>

#include "zucallmapper.h"
#include "zulock.h"

typedef uint32_t ZuGssUInt;  // OM_uint32
struct ZuGssBuffer {          // gss_buffer_desc
  size_t length;
  void* value;
};
struct ZuGssOid {  // gss_OID_desc
  ZuGssUInt length;
  void* elements;
};
typedef void* ZuGssName;     // gss_name_t
typedef void* ZuGssContext;  // gss_ctx_id_t
typedef void* ZuGssCred;     // gss_cred_id_t

// Context request flags (GSS_C_*_FLAG).
enum : ZuGssUInt {
  ZU_GSS_DELEG_FLAG = 1,
  ZU_GSS_MUTUAL_FLAG = 2,
  ZU_GSS_REPLAY_FLAG = 4,
  ZU_GSS_SEQUENCE_FLAG = 8,
  ZU_GSS_CONF_FLAG = 16,
  ZU_GSS_INTEG_FLAG = 32
};

// Status values the service tests for.
enum : ZuGssUInt {
  ZU_GSS_CONTINUE_NEEDED = 1,
  ZU_GSS_BAD_NAMETYPE = 0x00030000
};

// Base of the Kerberos 5 error table in minor statuses; codes 1 to 239 have
// catalogue texts 7600 + code.
const int32_t ZU_KRB5_ERROR_BASE = -1765328384;
const uint16_t ZU_KRB5_TEXT_BASE = 7600;

// The default GSS-API library: the runtime name, present without development packages.
#define ZU_GSS_DEFAULT_LIBRARY "libgssapi_krb5.so.2"

// Serialises every call into the GSS-API library of the process.
extern ZuCriticalSection GSSLock;

class ZuGSSCallMapper : public UtlLibCallMapper {
 public:
  enum Slot : uint32_t {
    ImportName = 0,
    AcquireCred = 1,
    InitSecContext = 2,
    DeleteSecContext = 3,
    ReleaseBuffer = 4,
    ReleaseCred = 5,
    ReleaseName = 6,
    SlotCount = 7
  };
  using UtlLibCallMapper::initialize;
  // Loads and binds the library of that name (null or empty: the default
  // library): 0 or 1 (2733, 2734).
  int initialize(const unsigned char* libraryName);

  // Each wrapper holds GSSLock around the call.
  ZuGssUInt importName(ZuGssUInt* minor, ZuGssBuffer* name, const ZuGssOid* type, ZuGssName* out);
  ZuGssUInt acquireCred(ZuGssUInt* minor, ZuGssName name, ZuGssUInt timeReq, void* mechs, int usage,
                        ZuGssCred* out, void** actualMechs, ZuGssUInt* timeRec);
  ZuGssUInt initSecContext(ZuGssUInt* minor, ZuGssCred cred, ZuGssContext* context, ZuGssName target,
                           const ZuGssOid* mech, ZuGssUInt flags, ZuGssUInt timeReq, void* bindings,
                           ZuGssBuffer* input, ZuGssOid** actualMech, ZuGssBuffer* output, ZuGssUInt* retFlags,
                           ZuGssUInt* timeRec);
  ZuGssUInt deleteSecContext(ZuGssUInt* minor, ZuGssContext* context, ZuGssBuffer* output);
  ZuGssUInt releaseBuffer(ZuGssUInt* minor, ZuGssBuffer* buffer);
  ZuGssUInt releaseCred(ZuGssUInt* minor, ZuGssCred* cred);
  ZuGssUInt releaseName(ZuGssUInt* minor, ZuGssName* name);
};

class ZuSecurityServices : public ZuObject {
 public:
  // kind is not consulted. A null or empty name takes the default library. The
  // caller deletes the service. Null on failure (2737, or the memory error).
  static ZuSecurityServices* createSecurityService(const unsigned char* gssLibrary, uint32_t kind);
  static ZuSecurityServices* createSecurityService(const unsigned short* gssLibrary, uint32_t kind);

  // The base versions post 2738 (HY000) and return 1.
  virtual int setServicePrincipalName(const unsigned short* name);
  virtual int setServicePrincipalName(const unsigned char* name);
  // One step of the context exchange: 0 or 1.
  virtual int getSecurityToken(const unsigned char* inToken, uint32_t inLength, unsigned char* outBuffer,
                               uint32_t outCapacity, uint32_t* outLength, int* continueNeeded);

 protected:
  int unsupported();
};

class ZuGSServices : public ZuSecurityServices {
 public:
  explicit ZuGSServices(const unsigned short* gssLibrary);
  ~ZuGSServices() override;

  // A non-empty name replaces the stored one; null or empty keeps it.
  int setGSSClient(const unsigned short* gssLibrary);
  int setServicePrincipalName(const unsigned short* name) override;
  int setServicePrincipalName(const unsigned char* name) override;
  int getSecurityToken(const unsigned char* inToken, uint32_t inLength, unsigned char* outBuffer,
                       uint32_t outCapacity, uint32_t* outLength, int* continueNeeded) override;
  // Posts the errors of a status pair: 0 when there is nothing to report, else 1.
  int mapGSSReturn(ZuGssUInt major, ZuGssUInt minor);

  // Context request flags; none by default. A protocol that can carry the
  // acceptor's reply token asks for ZU_GSS_MUTUAL_FLAG and feeds the reply
  // to the next getSecurityToken step until continueNeeded is 0.
  void setRequestFlags(ZuGssUInt flags) { requestFlags = flags; }
  ZuGssUInt getRequestFlags() const { return requestFlags; }
  // Flags the library granted at the last step (ZU_GSS_MUTUAL_FLAG set once
  // the acceptor has proved itself).
  ZuGssUInt getGrantedFlags() const { return grantedFlags; }
  const unsigned char* getGSSClient() const { return gssClient; }

  static const unsigned char KERBEROS5_MECH_PRINCIPAL_NAME_BYTES[10];

 private:
  // Imports the principal name as the target, releasing the old target first.
  int importTarget(bool withType);
  ZuGssUInt initStep(ZuGssUInt* minor, ZuGssBuffer* input);
  void releaseOutputToken();

  ZuGssCred credential = nullptr;
  ZuGssName targetName = nullptr;
  ZuGssContext context = nullptr;
  ZuGssBuffer outputToken = {0, nullptr};
  ZuGssOid nameType;
  ZuGSSCallMapper mapper;
  unsigned char* gssClient = nullptr;
  unsigned char* principalName = nullptr;
  uint32_t principalLength = 0;
  ZuGssUInt requestFlags = 0;
  ZuGssUInt grantedFlags = 0;
};
