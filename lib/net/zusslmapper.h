// Entry points of the TLS libraries (libssl, libcrypto), bound by name at run
// time, all or nothing, through the call mappers. The names bound are those of
// the 1.1 and later interface; calls that interface dropped are kept as
// wrappers (no-ops for the clean-up calls, the successor for the others).
#pragma once
#include <cstddef>
#include <cstdint>

#include "zucallmapper.h"

// The library's objects are only ever handled through pointers.
struct ZuTlsSsl;
struct ZuTlsCtx;
struct ZuTlsMethod;
struct ZuTlsCipher;
struct ZuTlsX509;
struct ZuTlsX509Store;
struct ZuTlsX509StoreCtx;
struct ZuTlsX509Name;
struct ZuTlsX509NameEntry;
struct ZuTlsX509VerifyParam;
struct ZuTlsAsn1String;
struct ZuTlsBio;
struct ZuTlsBioMethod;
struct ZuTlsPkey;
struct ZuTlsPkcs12;
struct ZuTlsStack;

typedef int (*ZuTlsPasswordCb)(char* buffer, int size, int rwflag, void* userdata);
typedef int (*ZuTlsVerifyCb)(int preverifyOk, ZuTlsX509StoreCtx* storeContext);
typedef long (*ZuTlsBioCb)(ZuTlsBio* channel, int operation, const char* argp, size_t length, int argi, long argl,
                           int ret, size_t* processed);
typedef void (*ZuTlsFreeFn)(void*);
// Entry points of a BIO of our own (the library's BIO_METHOD functions).
typedef int (*ZuTlsBioWriteFn)(ZuTlsBio* bio, const char* data, int length);
typedef int (*ZuTlsBioReadFn)(ZuTlsBio* bio, char* buffer, int length);
typedef long (*ZuTlsBioCtrlFn)(ZuTlsBio* bio, int command, long larg, void* parg);
typedef int (*ZuTlsBioLifeFn)(ZuTlsBio* bio);

// Numbers of the interface that the socket uses.
enum : int {
  ZU_TLS_FILETYPE_PEM = 1,
  ZU_TLS_FILETYPE_ASN1 = 2,
  ZU_TLS_VERIFY_NONE = 0,
  ZU_TLS_VERIFY_PEER = 1,
  ZU_TLS_ERROR_WANT_READ = 2,
  ZU_TLS_ERROR_WANT_WRITE = 3,
  ZU_TLS_ERROR_SYSCALL = 5,
  ZU_TLS_ERROR_ZERO_RETURN = 6,
  ZU_TLS_CTRL_SET_TLSEXT_HOSTNAME = 55,
  ZU_TLS_CTRL_SET_MIN_PROTO_VERSION = 123,
  ZU_TLS_TLSEXT_NAMETYPE_HOST = 0,
  ZU_TLS_VERSION_1_2 = 0x0303,
  ZU_TLS_BIO_C_SET_FILENAME = 108,
  ZU_TLS_BIO_C_GET_FD = 105,
  ZU_TLS_BIO_CTRL_EOF = 2,
  ZU_TLS_BIO_CTRL_PUSH = 6,
  ZU_TLS_BIO_CTRL_POP = 7,
  ZU_TLS_BIO_CTRL_GET_CLOSE = 8,
  ZU_TLS_BIO_CTRL_SET_CLOSE = 9,
  ZU_TLS_BIO_CTRL_FLUSH = 11,
  ZU_TLS_BIO_CTRL_DUP = 12,
  ZU_TLS_BIO_NOCLOSE = 0,
  ZU_TLS_BIO_FLAGS_READ = 0x01,
  ZU_TLS_BIO_FLAGS_WRITE = 0x02,
  ZU_TLS_BIO_FLAGS_IO_SPECIAL = 0x04,
  ZU_TLS_BIO_FLAGS_SHOULD_RETRY = 0x08,
  ZU_TLS_BIO_FLAGS_RETRY_ALL = 0x01 | 0x02 | 0x04 | 0x08,
  ZU_TLS_BIO_TYPE_DESCRIPTOR = 0x0100,
  ZU_TLS_BIO_TYPE_SOURCE_SINK = 0x0400,
  ZU_TLS_BIO_TYPE_START = 128,  // first number of the types the library leaves to applications
  ZU_TLS_BIO_CLOSE_READ = 0x01 | 0x02,  // BIO_CLOSE | BIO_FP_READ
  ZU_TLS_CHECK_NO_WILDCARDS = 0x2
};

// Context options (SSL_CTX_set_options bits of the 1.1+ interface).
const uint64_t ZU_TLS_OP_NO_COMPRESSION = uint64_t(1) << 17;
const uint64_t ZU_TLS_OP_NO_SSLv3 = uint64_t(1) << 25;
const uint64_t ZU_TLS_OP_NO_TLSv1 = uint64_t(1) << 26;
const uint64_t ZU_TLS_OP_NO_TLSv1_1 = uint64_t(1) << 28;
const uint64_t ZU_TLS_OP_NO_RENEGOTIATION = uint64_t(1) << 30;

// OPENSSL_init_ssl / OPENSSL_init_crypto flags.
const uint64_t ZU_TLS_INIT_LOAD_CRYPTO_STRINGS = 0x00000002;
const uint64_t ZU_TLS_INIT_ADD_ALL_CIPHERS = 0x00000004;
const uint64_t ZU_TLS_INIT_ADD_ALL_DIGESTS = 0x00000008;
const uint64_t ZU_TLS_INIT_LOAD_CONFIG = 0x00000040;
const uint64_t ZU_TLS_INIT_LOAD_SSL_STRINGS = 0x00200000;

// Default library names.
extern const char* const ZU_TLS_DEFAULT_SSL_LIB;     // "libssl.so.3"
extern const char* const ZU_TLS_DEFAULT_CRYPTO_LIB;  // "libcrypto.so.3"

extern const ZuFunctionList sslFunctionList;
extern const ZuFunctionList cryptoFunctionList;

class ZuSSLCallMapper : public UtlLibCallMapper {
 public:
  // Binds sslFunctionList from the named library: 0 or 1 (null name: 1, nothing posted).
  int initialize(const unsigned char* libraryName);

  int ssl_connect(ZuTlsSsl* ssl);
  const char* ssl_cipher_get_name(const ZuTlsCipher* cipher);
  int ssl_ctx_check_private_key(const ZuTlsCtx* ctx);
  long ssl_ctx_ctrl(ZuTlsCtx* ctx, int command, long larg, void* parg);
  void ssl_ctx_free(ZuTlsCtx* ctx);
  int ssl_ctx_load_verify_locations(ZuTlsCtx* ctx, const char* file, const char* path);
  ZuTlsCtx* ssl_ctx_new(const ZuTlsMethod* method);
  void ssl_ctx_set_cert_store(ZuTlsCtx* ctx, ZuTlsX509Store* store);
  int ssl_ctx_set_cipher_list(ZuTlsCtx* ctx, const char* list);
  void ssl_ctx_set_default_passwd_cb(ZuTlsCtx* ctx, ZuTlsPasswordCb cb);
  void ssl_ctx_set_default_passwd_cb_userdata(ZuTlsCtx* ctx, void* userdata);
  int ssl_ctx_set_default_verify_paths(ZuTlsCtx* ctx);
  void ssl_ctx_set_verify(ZuTlsCtx* ctx, int mode, ZuTlsVerifyCb cb);
  void ssl_ctx_set_verify_depth(ZuTlsCtx* ctx, int depth);
  int ssl_ctx_use_certificate(ZuTlsCtx* ctx, ZuTlsX509* x);
  int ssl_ctx_use_certificate_file(ZuTlsCtx* ctx, const char* file, int type);
  int ssl_ctx_use_certificate_chain_file(ZuTlsCtx* ctx, const char* file);
  int ssl_ctx_use_privatekey(ZuTlsCtx* ctx, ZuTlsPkey* key);
  int ssl_ctx_use_privatekey_file(ZuTlsCtx* ctx, const char* file, int type);
  void ssl_free(ZuTlsSsl* ssl);
  const ZuTlsCipher* ssl_get_current_cipher(const ZuTlsSsl* ssl);
  int ssl_get_error(const ZuTlsSsl* ssl, int ret);
  void* ssl_get_ex_data(const ZuTlsSsl* ssl, int index);
  ZuTlsX509* ssl_get1_peer_certificate(const ZuTlsSsl* ssl);
  ZuTlsBio* ssl_get_rbio(const ZuTlsSsl* ssl);
  long ssl_get_verify_result(const ZuTlsSsl* ssl);
  const char* ssl_get_version(const ZuTlsSsl* ssl);
  int openssl_init_ssl(uint64_t options, const void* settings);
  uint64_t ssl_ctx_set_options(ZuTlsCtx* ctx, uint64_t options);
  ZuTlsSsl* ssl_new(ZuTlsCtx* ctx);
  int ssl_read(ZuTlsSsl* ssl, void* buffer, int length);
  int ssl_set_ex_data(ZuTlsSsl* ssl, int index, void* data);
  int ssl_set_fd(ZuTlsSsl* ssl, int fd);
  int ssl_shutdown(ZuTlsSsl* ssl);
  int ssl_write(ZuTlsSsl* ssl, const void* data, int length);
  const ZuTlsMethod* tls_client_method();
  long ssl_ctrl(ZuTlsSsl* ssl, int command, long larg, void* parg);
  int ssl_set1_host(ZuTlsSsl* ssl, const char* hostname);
  void ssl_set_hostflags(ZuTlsSsl* ssl, unsigned int flags);
  ZuTlsX509VerifyParam* ssl_get0_param(ZuTlsSsl* ssl);
  int ssl_get_ex_data_x509_store_ctx_idx();
  int ssl_pending(const ZuTlsSsl* ssl);
  int ssl_get_verify_mode(const ZuTlsSsl* ssl);
  // The same BIO may be given for both directions; the connection owns it then.
  void ssl_set_bio(ZuTlsSsl* ssl, ZuTlsBio* rbio, ZuTlsBio* wbio);

  // Calls of the old interface, kept for the callers that name them.
  int ssl_library_init();                                    // OPENSSL_init_ssl(0): 1 on success
  void ssl_load_error_strings();                             // OPENSSL_init_ssl with the string flags
  ZuTlsX509* ssl_get_peer_certificate(const ZuTlsSsl* ssl);  // a reference the caller frees
  const ZuTlsMethod* sslv23_client_method();                 // TLS_client_method
  // Set-up wrappers with fixed arguments.
  void ssl_ctx_set_default_password_cb(ZuTlsCtx* ctx, ZuTlsPasswordCb cb) { ssl_ctx_set_default_passwd_cb(ctx, cb); }
  // 1 when the context now refuses every version below TLS 1.2.
  int ssl_ctx_set_min_tls12(ZuTlsCtx* ctx);
};

class ZuCryptoCallMapper : public UtlLibCallMapper {
 public:
  // Binds cryptoFunctionList from the named library: 0 or 1 (null name: 1, nothing posted).
  int initialize(const unsigned char* libraryName);

  const unsigned char* asn1_string_get0_data(const ZuTlsAsn1String* s);
  int asn1_string_length(const ZuTlsAsn1String* s);
  long bio_ctrl(ZuTlsBio* bio, int command, long larg, void* parg);
  int bio_free(ZuTlsBio* bio);
  ZuTlsBio* bio_new(const ZuTlsBioMethod* method);
  void bio_set_callback_ex(ZuTlsBio* bio, ZuTlsBioCb cb);
  const ZuTlsBioMethod* bio_s_file();
  void crypto_free(void* p, const char* file, int line);
  ZuTlsPkcs12* d2i_pkcs12_bio(ZuTlsBio* bio, ZuTlsPkcs12** out);
  ZuTlsPkey* d2i_pkcs8privatekey_bio(ZuTlsBio* bio, ZuTlsPkey** out, ZuTlsPasswordCb cb, void* userdata);
  void err_error_string_n(unsigned long code, char* buffer, size_t length);
  unsigned long err_get_error();
  unsigned long err_peek_error();
  void err_clear_error();
  void evp_pkey_free(ZuTlsPkey* key);
  ZuTlsPkey* evp_pkey_new();
  int openssl_init_crypto(uint64_t options, const void* settings);
  ZuTlsPkey* pem_read_bio_privatekey(ZuTlsBio* bio, ZuTlsPkey** out, ZuTlsPasswordCb cb, void* userdata);
  ZuTlsX509* pem_read_bio_x509_aux(ZuTlsBio* bio, ZuTlsX509** out, ZuTlsPasswordCb cb, void* userdata);
  int pkcs12_parse(ZuTlsPkcs12* p12, const char* password, ZuTlsPkey** key, ZuTlsX509** cert, ZuTlsStack** ca);
  void pkcs12_free(ZuTlsPkcs12* p12);
  int rand_load_file(const char* file, long bytes);
  int rand_poll();
  int rand_status();
  int openssl_sk_num(const ZuTlsStack* stack);
  void* openssl_sk_value(const ZuTlsStack* stack, int index);
  void openssl_sk_pop_free(ZuTlsStack* stack, ZuTlsFreeFn freeFunction);
  void x509_free(ZuTlsX509* x);
  int x509_check_host(ZuTlsX509* x, const char* name, size_t length, unsigned int flags, char** peername);
  int x509_check_ip_asc(ZuTlsX509* x, const char* address, unsigned int flags);
  ZuTlsX509Name* x509_get_subject_name(const ZuTlsX509* x);
  ZuTlsAsn1String* x509_name_entry_get_data(const ZuTlsX509NameEntry* nameEntry);
  ZuTlsX509NameEntry* x509_name_get_entry(const ZuTlsX509Name* name, int index);
  int x509_name_get_index_by_nid(const ZuTlsX509Name* name, int nid, int lastpos);
  ZuTlsX509* x509_new();
  int x509_store_add_cert(ZuTlsX509Store* store, ZuTlsX509* x);
  void x509_store_free(ZuTlsX509Store* store);
  ZuTlsX509Store* x509_store_new();
  void* x509_store_ctx_get_ex_data(const ZuTlsX509StoreCtx* ctx, int index);
  int x509_store_ctx_get_error(const ZuTlsX509StoreCtx* ctx);
  void openssl_cleanse(void* p, size_t length);
  int x509_verify_param_set1_ip_asc(ZuTlsX509VerifyParam* param, const char* address);
  // BIOs of our own.
  ZuTlsBioMethod* bio_meth_new(int type, const char* name);
  void bio_meth_free(ZuTlsBioMethod* method);
  int bio_meth_set_write(ZuTlsBioMethod* method, ZuTlsBioWriteFn write);
  int bio_meth_set_read(ZuTlsBioMethod* method, ZuTlsBioReadFn read);
  int bio_meth_set_ctrl(ZuTlsBioMethod* method, ZuTlsBioCtrlFn ctrl);
  int bio_meth_set_create(ZuTlsBioMethod* method, ZuTlsBioLifeFn create);
  int bio_meth_set_destroy(ZuTlsBioMethod* method, ZuTlsBioLifeFn destroy);
  void bio_set_data(ZuTlsBio* bio, void* data);
  void* bio_get_data(ZuTlsBio* bio);
  void bio_set_init(ZuTlsBio* bio, int init);
  void bio_set_flags(ZuTlsBio* bio, int flags);
  void bio_clear_flags(ZuTlsBio* bio, int flags);

  // Calls of the old interface.
  void evp_cleanup() {}                   // nothing to clean up since 1.1
  int openssl_add_all_algorithms_conf();  // OPENSSL_init_crypto with ciphers, digests and the configuration
  const unsigned char* asn1_string_data(const ZuTlsAsn1String* s) { return asn1_string_get0_data(s); }
  int sk_num(const ZuTlsStack* stack) { return openssl_sk_num(stack); }
  void* sk_value(const ZuTlsStack* stack, int index) { return openssl_sk_value(stack, index); }
  // The address of X509_free, for openssl_sk_pop_free.
  ZuTlsFreeFn x509FreeFunction() const;
};
