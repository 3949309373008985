/*
 * Calls OpenSSL through function pointers bound by name, so nothing here refers to an OpenSSL
 * symbol directly. Two tables give each C function name a slot number. An initialize call hands
 * the matching table and a name to bind, and must come before the wrappers of that class are used.
 * A wrapper then fetches its slot with entry, cast to the C prototype, and passes arguments and
 * result through unchanged. A few methods at the end of each class replace OpenSSL names that are
 * macros over other functions, and are built on the wrappers or the bound address.
 */
#include "zusslmapper.h"

// Both defaults carry the same major number because libssl and libcrypto work as a pair, and
// mixing majors would break the objects they share. The numbered names are the run-time ones; the
// plain .so names usually come only with development packages.
const char* const ZU_TLS_DEFAULT_SSL_LIB = "libssl.so.3";
const char* const ZU_TLS_DEFAULT_CRYPTO_LIB = "libcrypto.so.3";

namespace {

// Slots of the libssl list.
enum SslSlot : uint32_t {
  // Slot numbers run from 0 without gaps, so the closing count is also the number of functions. A
  // new function goes before the count with the next number, and needs a row in sslEntries and a
  // wrapper using the same slot.
  S_SSL_CONNECT = 0,
  S_SSL_CIPHER_GET_NAME = 1,
  S_SSL_CTX_CHECK_PRIVATE_KEY = 2,
  S_SSL_CTX_CTRL = 3,
  S_SSL_CTX_FREE = 4,
  S_SSL_CTX_LOAD_VERIFY_LOCATIONS = 5,
  S_SSL_CTX_NEW = 6,
  S_SSL_CTX_SET_CERT_STORE = 7,
  S_SSL_CTX_SET_CIPHER_LIST = 8,
  S_SSL_CTX_SET_DEFAULT_PASSWD_CB = 9,
  S_SSL_CTX_SET_DEFAULT_PASSWD_CB_USERDATA = 10,
  S_SSL_CTX_SET_DEFAULT_VERIFY_PATHS = 11,
  S_SSL_CTX_SET_VERIFY = 12,
  S_SSL_CTX_SET_VERIFY_DEPTH = 13,
  S_SSL_CTX_USE_CERTIFICATE = 14,
  S_SSL_CTX_USE_CERTIFICATE_FILE = 15,
  S_SSL_CTX_USE_CERTIFICATE_CHAIN_FILE = 16,
  S_SSL_CTX_USE_PRIVATEKEY = 17,
  S_SSL_CTX_USE_PRIVATEKEY_FILE = 18,
  S_SSL_FREE = 19,
  S_SSL_GET_CURRENT_CIPHER = 20,
  S_SSL_GET_ERROR = 21,
  S_SSL_GET_EX_DATA = 22,
  S_SSL_GET1_PEER_CERTIFICATE = 23,
  S_SSL_GET_RBIO = 24,
  S_SSL_GET_VERIFY_RESULT = 25,
  S_SSL_GET_VERSION = 26,
  S_OPENSSL_INIT_SSL = 27,
  S_SSL_CTX_SET_OPTIONS = 28,
  S_SSL_NEW = 29,
  S_SSL_READ = 30,
  S_SSL_SET_EX_DATA = 31,
  S_SSL_SET_FD = 32,
  S_SSL_SHUTDOWN = 33,
  S_SSL_WRITE = 34,
  S_TLS_CLIENT_METHOD = 35,
  S_SSL_CTRL = 36,
  S_SSL_SET1_HOST = 37,
  S_SSL_SET_HOSTFLAGS = 38,
  S_SSL_GET0_PARAM = 39,
  S_SSL_GET_EX_DATA_X509_STORE_CTX_IDX = 40,
  S_SSL_PENDING = 41,
  S_SSL_GET_VERIFY_MODE = 42,
  S_SSL_SET_BIO = 43,
  // One more than the highest slot: the last function has 43, so there are 44. It must be raised
  // by hand with every added slot, since it also serves as the length of sslEntries.
  S_SLOT_COUNT = 44
};

// Slots of the libcrypto list.
enum CryptoSlot : uint32_t {
  // These numbers are independent of the libssl ones: 0 is ASN1_STRING_get0_data here and
  // SSL_connect there. A slot therefore means something only together with its own list, and a
  // wrapper must not use a constant of the other enum.
  C_ASN1_STRING_GET0_DATA = 0,
  C_ASN1_STRING_LENGTH = 1,
  C_BIO_CTRL = 2,
  C_BIO_FREE = 3,
  C_BIO_NEW = 4,
  C_BIO_SET_CALLBACK_EX = 5,
  C_BIO_S_FILE = 6,
  C_CRYPTO_FREE = 7,
  C_D2I_PKCS12_BIO = 8,
  C_D2I_PKCS8PRIVATEKEY_BIO = 9,
  C_ERR_ERROR_STRING_N = 10,
  C_ERR_GET_ERROR = 11,
  C_ERR_PEEK_ERROR = 12,
  C_ERR_CLEAR_ERROR = 13,
  C_EVP_PKEY_FREE = 14,
  C_EVP_PKEY_NEW = 15,
  C_OPENSSL_INIT_CRYPTO = 16,
  C_PEM_READ_BIO_PRIVATEKEY = 17,
  C_PEM_READ_BIO_X509_AUX = 18,
  C_PKCS12_PARSE = 19,
  C_PKCS12_FREE = 20,
  C_RAND_LOAD_FILE = 21,
  C_RAND_POLL = 22,
  C_RAND_STATUS = 23,
  C_OPENSSL_SK_NUM = 24,
  C_OPENSSL_SK_VALUE = 25,
  C_OPENSSL_SK_POP_FREE = 26,
  C_X509_FREE = 27,
  C_X509_CHECK_HOST = 28,
  C_X509_CHECK_IP_ASC = 29,
  C_X509_GET_SUBJECT_NAME = 30,
  C_X509_NAME_ENTRY_GET_DATA = 31,
  C_X509_NAME_GET_ENTRY = 32,
  C_X509_NAME_GET_INDEX_BY_NID = 33,
  C_X509_NEW = 34,
  C_X509_STORE_ADD_CERT = 35,
  C_X509_STORE_FREE = 36,
  C_X509_STORE_NEW = 37,
  C_X509_STORE_CTX_GET_EX_DATA = 38,
  C_X509_STORE_CTX_GET_ERROR = 39,
  C_OPENSSL_CLEANSE = 40,
  C_X509_VERIFY_PARAM_SET1_IP_ASC = 41,
  C_BIO_METH_NEW = 42,
  C_BIO_METH_FREE = 43,
  C_BIO_METH_SET_WRITE = 44,
  C_BIO_METH_SET_READ = 45,
  C_BIO_METH_SET_CTRL = 46,
  C_BIO_METH_SET_CREATE = 47,
  C_BIO_METH_SET_DESTROY = 48,
  C_BIO_SET_DATA = 49,
  C_BIO_GET_DATA = 50,
  C_BIO_SET_INIT = 51,
  C_BIO_SET_FLAGS = 52,
  C_BIO_CLEAR_FLAGS = 53,
  // Highest slot 53 plus one, and the length given for cryptoEntries, so enum, table and count
  // have to change together.
  C_SLOT_COUNT = 54
};

// The strings must match the exported symbols exactly, including case. They have to be real
// functions, because a name that OpenSSL defines only as a macro cannot be looked up. For example,
// "SSL_read" is tied to slot 30, and ssl_read later asks entry for slot 30.
const ZuFunctionEntry sslEntries[] = {
    {"SSL_connect", S_SSL_CONNECT},
    {"SSL_CIPHER_get_name", S_SSL_CIPHER_GET_NAME},
    {"SSL_CTX_check_private_key", S_SSL_CTX_CHECK_PRIVATE_KEY},
    {"SSL_CTX_ctrl", S_SSL_CTX_CTRL},
    {"SSL_CTX_free", S_SSL_CTX_FREE},
    {"SSL_CTX_load_verify_locations", S_SSL_CTX_LOAD_VERIFY_LOCATIONS},
    {"SSL_CTX_new", S_SSL_CTX_NEW},
    {"SSL_CTX_set_cert_store", S_SSL_CTX_SET_CERT_STORE},
    {"SSL_CTX_set_cipher_list", S_SSL_CTX_SET_CIPHER_LIST},
    {"SSL_CTX_set_default_passwd_cb", S_SSL_CTX_SET_DEFAULT_PASSWD_CB},
    {"SSL_CTX_set_default_passwd_cb_userdata", S_SSL_CTX_SET_DEFAULT_PASSWD_CB_USERDATA},
    {"SSL_CTX_set_default_verify_paths", S_SSL_CTX_SET_DEFAULT_VERIFY_PATHS},
    {"SSL_CTX_set_verify", S_SSL_CTX_SET_VERIFY},
    {"SSL_CTX_set_verify_depth", S_SSL_CTX_SET_VERIFY_DEPTH},
    {"SSL_CTX_use_certificate", S_SSL_CTX_USE_CERTIFICATE},
    {"SSL_CTX_use_certificate_file", S_SSL_CTX_USE_CERTIFICATE_FILE},
    {"SSL_CTX_use_certificate_chain_file", S_SSL_CTX_USE_CERTIFICATE_CHAIN_FILE},
    {"SSL_CTX_use_PrivateKey", S_SSL_CTX_USE_PRIVATEKEY},
    {"SSL_CTX_use_PrivateKey_file", S_SSL_CTX_USE_PRIVATEKEY_FILE},
    {"SSL_free", S_SSL_FREE},
    {"SSL_get_current_cipher", S_SSL_GET_CURRENT_CIPHER},
    {"SSL_get_error", S_SSL_GET_ERROR},
    {"SSL_get_ex_data", S_SSL_GET_EX_DATA},
    {"SSL_get1_peer_certificate", S_SSL_GET1_PEER_CERTIFICATE},
    {"SSL_get_rbio", S_SSL_GET_RBIO},
    {"SSL_get_verify_result", S_SSL_GET_VERIFY_RESULT},
    {"SSL_get_version", S_SSL_GET_VERSION},
    {"OPENSSL_init_ssl", S_OPENSSL_INIT_SSL},
    {"SSL_CTX_set_options", S_SSL_CTX_SET_OPTIONS},
    {"SSL_new", S_SSL_NEW},
    {"SSL_read", S_SSL_READ},
    {"SSL_set_ex_data", S_SSL_SET_EX_DATA},
    {"SSL_set_fd", S_SSL_SET_FD},
    {"SSL_shutdown", S_SSL_SHUTDOWN},
    {"SSL_write", S_SSL_WRITE},
    {"TLS_client_method", S_TLS_CLIENT_METHOD},
    {"SSL_ctrl", S_SSL_CTRL},
    {"SSL_set1_host", S_SSL_SET1_HOST},
    {"SSL_set_hostflags", S_SSL_SET_HOSTFLAGS},
    {"SSL_get0_param", S_SSL_GET0_PARAM},
    {"SSL_get_ex_data_X509_STORE_CTX_idx", S_SSL_GET_EX_DATA_X509_STORE_CTX_IDX},
    {"SSL_pending", S_SSL_PENDING},
    {"SSL_get_verify_mode", S_SSL_GET_VERIFY_MODE},
    {"SSL_set_bio", S_SSL_SET_BIO},
};

// Exact exported names again. The stack functions appear under their untyped OPENSSL_sk names
// because the typed sk_X509 forms exist only in OpenSSL's headers.
const ZuFunctionEntry cryptoEntries[] = {
    {"ASN1_STRING_get0_data", C_ASN1_STRING_GET0_DATA},
    {"ASN1_STRING_length", C_ASN1_STRING_LENGTH},
    {"BIO_ctrl", C_BIO_CTRL},
    {"BIO_free", C_BIO_FREE},
    {"BIO_new", C_BIO_NEW},
    {"BIO_set_callback_ex", C_BIO_SET_CALLBACK_EX},
    {"BIO_s_file", C_BIO_S_FILE},
    {"CRYPTO_free", C_CRYPTO_FREE},
    {"d2i_PKCS12_bio", C_D2I_PKCS12_BIO},
    {"d2i_PKCS8PrivateKey_bio", C_D2I_PKCS8PRIVATEKEY_BIO},
    {"ERR_error_string_n", C_ERR_ERROR_STRING_N},
    {"ERR_get_error", C_ERR_GET_ERROR},
    {"ERR_peek_error", C_ERR_PEEK_ERROR},
    {"ERR_clear_error", C_ERR_CLEAR_ERROR},
    {"EVP_PKEY_free", C_EVP_PKEY_FREE},
    {"EVP_PKEY_new", C_EVP_PKEY_NEW},
    {"OPENSSL_init_crypto", C_OPENSSL_INIT_CRYPTO},
    {"PEM_read_bio_PrivateKey", C_PEM_READ_BIO_PRIVATEKEY},
    {"PEM_read_bio_X509_AUX", C_PEM_READ_BIO_X509_AUX},
    {"PKCS12_parse", C_PKCS12_PARSE},
    {"PKCS12_free", C_PKCS12_FREE},
    {"RAND_load_file", C_RAND_LOAD_FILE},
    {"RAND_poll", C_RAND_POLL},
    {"RAND_status", C_RAND_STATUS},
    {"OPENSSL_sk_num", C_OPENSSL_SK_NUM},
    {"OPENSSL_sk_value", C_OPENSSL_SK_VALUE},
    {"OPENSSL_sk_pop_free", C_OPENSSL_SK_POP_FREE},
    {"X509_free", C_X509_FREE},
    {"X509_check_host", C_X509_CHECK_HOST},
    {"X509_check_ip_asc", C_X509_CHECK_IP_ASC},
    {"X509_get_subject_name", C_X509_GET_SUBJECT_NAME},
    {"X509_NAME_ENTRY_get_data", C_X509_NAME_ENTRY_GET_DATA},
    {"X509_NAME_get_entry", C_X509_NAME_GET_ENTRY},
    {"X509_NAME_get_index_by_NID", C_X509_NAME_GET_INDEX_BY_NID},
    {"X509_new", C_X509_NEW},
    {"X509_STORE_add_cert", C_X509_STORE_ADD_CERT},
    {"X509_STORE_free", C_X509_STORE_FREE},
    {"X509_STORE_new", C_X509_STORE_NEW},
    {"X509_STORE_CTX_get_ex_data", C_X509_STORE_CTX_GET_EX_DATA},
    {"X509_STORE_CTX_get_error", C_X509_STORE_CTX_GET_ERROR},
    {"OPENSSL_cleanse", C_OPENSSL_CLEANSE},
    {"X509_VERIFY_PARAM_set1_ip_asc", C_X509_VERIFY_PARAM_SET1_IP_ASC},
    {"BIO_meth_new", C_BIO_METH_NEW},
    {"BIO_meth_free", C_BIO_METH_FREE},
    {"BIO_meth_set_write", C_BIO_METH_SET_WRITE},
    {"BIO_meth_set_read", C_BIO_METH_SET_READ},
    {"BIO_meth_set_ctrl", C_BIO_METH_SET_CTRL},
    {"BIO_meth_set_create", C_BIO_METH_SET_CREATE},
    {"BIO_meth_set_destroy", C_BIO_METH_SET_DESTROY},
    {"BIO_set_data", C_BIO_SET_DATA},
    {"BIO_get_data", C_BIO_GET_DATA},
    {"BIO_set_init", C_BIO_SET_INIT},
    {"BIO_set_flags", C_BIO_SET_FLAGS},
    {"BIO_clear_flags", C_BIO_CLEAR_FLAGS},
};

}  // namespace

// The length comes from the enum and not from the array, so the compiler does not notice a slot
// that has no row. With 45 slots and 44 rows the list would claim an element past the end of the
// table.
const ZuFunctionList sslFunctionList = {sslEntries, S_SLOT_COUNT};
const ZuFunctionList cryptoFunctionList = {cryptoEntries, C_SLOT_COUNT};

// The result of bind is returned unchanged. The two classes are initialized separately, each with
// its own library name, so binding one does not make the wrappers of the other usable.
int ZuSSLCallMapper::initialize(const unsigned char* name) { return bind(name, &sslFunctionList); }
int ZuCryptoCallMapper::initialize(const unsigned char* name) { return bind(name, &cryptoFunctionList); }

// The type given to entry must repeat the C prototype exactly. The function was found by name
// alone, so a wrong parameter or result type compiles and goes wrong only in the call. A result of
// 1 means the handshake is complete; for anything else ssl_get_error tells whether to wait and
// call again or give up.
int ZuSSLCallMapper::ssl_connect(ZuTlsSsl* ssl) { return entry<int (*)(ZuTlsSsl*)>(S_SSL_CONNECT)(ssl); }
const char* ZuSSLCallMapper::ssl_cipher_get_name(const ZuTlsCipher* cipher) {
  return entry<const char* (*)(const ZuTlsCipher*)>(S_SSL_CIPHER_GET_NAME)(cipher);
}
// Compares the private key with the certificate already loaded in the context, so it is useful
// only after both have been set. 1 means that they belong together.
int ZuSSLCallMapper::ssl_ctx_check_private_key(const ZuTlsCtx* ctx) {
  return entry<int (*)(const ZuTlsCtx*)>(S_SSL_CTX_CHECK_PRIVATE_KEY)(ctx);
}
// General entry for settings that OpenSSL offers as macros over SSL_CTX_ctrl. The meaning of larg,
// parg and the result depends on the command; ssl_ctx_set_min_tls12 is one use.
long ZuSSLCallMapper::ssl_ctx_ctrl(ZuTlsCtx* ctx, int command, long larg, void* parg) {
  return entry<long (*)(ZuTlsCtx*, int, long, void*)>(S_SSL_CTX_CTRL)(ctx, command, larg, parg);
}
// Drops one reference. Each SSL object made from the context holds its own, so the context memory
// stays until the last of them is freed.
void ZuSSLCallMapper::ssl_ctx_free(ZuTlsCtx* ctx) { entry<void (*)(ZuTlsCtx*)>(S_SSL_CTX_FREE)(ctx); }
// Either file or path may be null, but not both. The file is a bundle of PEM certificates, while
// the directory is searched by hashed file names during verification. 1 is success.
int ZuSSLCallMapper::ssl_ctx_load_verify_locations(ZuTlsCtx* ctx, const char* file, const char* path) {
  return entry<int (*)(ZuTlsCtx*, const char*, const char*)>(S_SSL_CTX_LOAD_VERIFY_LOCATIONS)(ctx, file, path);
}
ZuTlsCtx* ZuSSLCallMapper::ssl_ctx_new(const ZuTlsMethod* method) {
  return entry<ZuTlsCtx* (*)(const ZuTlsMethod*)>(S_SSL_CTX_NEW)(method);
}
// The context takes over the caller's reference to the store and frees the store it had before.
// Calling x509_store_free on it afterwards would release it twice.
void ZuSSLCallMapper::ssl_ctx_set_cert_store(ZuTlsCtx* ctx, ZuTlsX509Store* store) {
  entry<void (*)(ZuTlsCtx*, ZuTlsX509Store*)>(S_SSL_CTX_SET_CERT_STORE)(ctx, store);
}
// Governs the suites up to TLS 1.2 only; TLS 1.3 suites are configured separately and stay enabled
// whatever the list says. 0 means that no cipher of the list could be selected.
int ZuSSLCallMapper::ssl_ctx_set_cipher_list(ZuTlsCtx* ctx, const char* list) {
  return entry<int (*)(ZuTlsCtx*, const char*)>(S_SSL_CTX_SET_CIPHER_LIST)(ctx, list);
}
// The callback supplies the password while an encrypted PEM key is being loaded, so it has to be
// set before ssl_ctx_use_privatekey_file.
void ZuSSLCallMapper::ssl_ctx_set_default_passwd_cb(ZuTlsCtx* ctx, ZuTlsPasswordCb cb) {
  entry<void (*)(ZuTlsCtx*, ZuTlsPasswordCb)>(S_SSL_CTX_SET_DEFAULT_PASSWD_CB)(ctx, cb);
}
// Only the pointer is stored and later passed to the password callback as its last argument, so
// what it points to must live until the loading is done.
void ZuSSLCallMapper::ssl_ctx_set_default_passwd_cb_userdata(ZuTlsCtx* ctx, void* userdata) {
  entry<void (*)(ZuTlsCtx*, void*)>(S_SSL_CTX_SET_DEFAULT_PASSWD_CB_USERDATA)(ctx, userdata);
}
int ZuSSLCallMapper::ssl_ctx_set_default_verify_paths(ZuTlsCtx* ctx) {
  return entry<int (*)(ZuTlsCtx*)>(S_SSL_CTX_SET_DEFAULT_VERIFY_PATHS)(ctx);
}
// The callback is called during the handshake, and its return value decides: 0 ends the handshake
// with a verification failure, 1 goes on even when the check had failed. A callback that returns 1
// without looking at its first argument therefore switches verification off.
void ZuSSLCallMapper::ssl_ctx_set_verify(ZuTlsCtx* ctx, int mode, ZuTlsVerifyCb cb) {
  entry<void (*)(ZuTlsCtx*, int, ZuTlsVerifyCb)>(S_SSL_CTX_SET_VERIFY)(ctx, mode, cb);
}
// Counts the intermediate certificates only. A depth of 2 accepts the peer certificate, two
// intermediates and the trusted root, which is a chain of four.
void ZuSSLCallMapper::ssl_ctx_set_verify_depth(ZuTlsCtx* ctx, int depth) {
  entry<void (*)(ZuTlsCtx*, int)>(S_SSL_CTX_SET_VERIFY_DEPTH)(ctx, depth);
}
// The context takes its own reference, so the caller still has to release x with x509_free. The
// same holds for a key given to ssl_ctx_use_privatekey, released with evp_pkey_free.
int ZuSSLCallMapper::ssl_ctx_use_certificate(ZuTlsCtx* ctx, ZuTlsX509* x) {
  return entry<int (*)(ZuTlsCtx*, ZuTlsX509*)>(S_SSL_CTX_USE_CERTIFICATE)(ctx, x);
}
// Loads a single certificate in the format named by type. When the peer needs intermediates too,
// ssl_ctx_use_certificate_chain_file is the one to use: it reads PEM only, own certificate first
// and the issuers after it.
int ZuSSLCallMapper::ssl_ctx_use_certificate_file(ZuTlsCtx* ctx, const char* file, int type) {
  return entry<int (*)(ZuTlsCtx*, const char*, int)>(S_SSL_CTX_USE_CERTIFICATE_FILE)(ctx, file, type);
}
int ZuSSLCallMapper::ssl_ctx_use_certificate_chain_file(ZuTlsCtx* ctx, const char* file) {
  return entry<int (*)(ZuTlsCtx*, const char*)>(S_SSL_CTX_USE_CERTIFICATE_CHAIN_FILE)(ctx, file);
}
int ZuSSLCallMapper::ssl_ctx_use_privatekey(ZuTlsCtx* ctx, ZuTlsPkey* key) {
  return entry<int (*)(ZuTlsCtx*, ZuTlsPkey*)>(S_SSL_CTX_USE_PRIVATEKEY)(ctx, key);
}
int ZuSSLCallMapper::ssl_ctx_use_privatekey_file(ZuTlsCtx* ctx, const char* file, int type) {
  return entry<int (*)(ZuTlsCtx*, const char*, int)>(S_SSL_CTX_USE_PRIVATEKEY_FILE)(ctx, file, type);
}
// Also releases the BIOs attached to the object, so a BIO handed over with ssl_set_bio must not be
// freed separately.
void ZuSSLCallMapper::ssl_free(ZuTlsSsl* ssl) { entry<void (*)(ZuTlsSsl*)>(S_SSL_FREE)(ssl); }
const ZuTlsCipher* ZuSSLCallMapper::ssl_get_current_cipher(const ZuTlsSsl* ssl) {
  return entry<const ZuTlsCipher* (*)(const ZuTlsSsl*)>(S_SSL_GET_CURRENT_CIPHER)(ssl);
}
// Needs the ret of the call that just failed, on the same thread and before another OpenSSL call.
// It also looks at the thread's error queue, so an old entry there can turn a plain "wait and
// retry" into a failure; err_clear_error before each TLS operation prevents that.
int ZuSSLCallMapper::ssl_get_error(const ZuTlsSsl* ssl, int ret) {
  return entry<int (*)(const ZuTlsSsl*, int)>(S_SSL_GET_ERROR)(ssl, ret);
}
void* ZuSSLCallMapper::ssl_get_ex_data(const ZuTlsSsl* ssl, int index) {
  return entry<void* (*)(const ZuTlsSsl*, int)>(S_SSL_GET_EX_DATA)(ssl, index);
}
// The caller receives a reference of its own and must give it back with x509_free. Null means that
// the peer sent no certificate.
ZuTlsX509* ZuSSLCallMapper::ssl_get1_peer_certificate(const ZuTlsSsl* ssl) {
  return entry<ZuTlsX509* (*)(const ZuTlsSsl*)>(S_SSL_GET1_PEER_CERTIFICATE)(ssl);
}
// The BIO still belongs to the SSL object and is not to be freed by the caller.
ZuTlsBio* ZuSSLCallMapper::ssl_get_rbio(const ZuTlsSsl* ssl) {
  return entry<ZuTlsBio* (*)(const ZuTlsSsl*)>(S_SSL_GET_RBIO)(ssl);
}
// Gives the success code also when the peer presented no certificate at all, so it proves
// something only together with a non-null ssl_get1_peer_certificate.
long ZuSSLCallMapper::ssl_get_verify_result(const ZuTlsSsl* ssl) {
  return entry<long (*)(const ZuTlsSsl*)>(S_SSL_GET_VERIFY_RESULT)(ssl);
}
const char* ZuSSLCallMapper::ssl_get_version(const ZuTlsSsl* ssl) {
  return entry<const char* (*)(const ZuTlsSsl*)>(S_SSL_GET_VERSION)(ssl);
}
int ZuSSLCallMapper::openssl_init_ssl(uint64_t options, const void* settings) {
  return entry<int (*)(uint64_t, const void*)>(S_OPENSSL_INIT_SSL)(options, settings);
}
// Adds bits to those already set and returns the new mask; an option cannot be cleared by leaving
// it out. The type is 64 bits wide on both sides, as libssl 3 declares it.
uint64_t ZuSSLCallMapper::ssl_ctx_set_options(ZuTlsCtx* ctx, uint64_t options) {
  return entry<uint64_t (*)(ZuTlsCtx*, uint64_t)>(S_SSL_CTX_SET_OPTIONS)(ctx, options);
}
// The new object copies the context's settings at this moment. Verification mode, certificates and
// options set on the context later do not reach it, so the context must be fully configured first.
ZuTlsSsl* ZuSSLCallMapper::ssl_new(ZuTlsCtx* ctx) { return entry<ZuTlsSsl* (*)(ZuTlsCtx*)>(S_SSL_NEW)(ctx); }
// May deliver fewer bytes than asked for, since one call returns data of at most one TLS record. 0
// or less is not a byte count and goes to ssl_get_error.
int ZuSSLCallMapper::ssl_read(ZuTlsSsl* ssl, void* buffer, int length) {
  return entry<int (*)(ZuTlsSsl*, void*, int)>(S_SSL_READ)(ssl, buffer, length);
}
int ZuSSLCallMapper::ssl_set_ex_data(ZuTlsSsl* ssl, int index, void* data) {
  return entry<int (*)(ZuTlsSsl*, int, void*)>(S_SSL_SET_EX_DATA)(ssl, index, data);
}
// Wraps the descriptor in a socket BIO that does not own it: ssl_free leaves the descriptor open,
// and closing it remains the socket's task.
int ZuSSLCallMapper::ssl_set_fd(ZuTlsSsl* ssl, int fd) { return entry<int (*)(ZuTlsSsl*, int)>(S_SSL_SET_FD)(ssl, fd); }
// 0 is no error: the closing alert was sent but the peer's has not arrived yet. 1 means both
// directions are closed, a negative value goes to ssl_get_error.
int ZuSSLCallMapper::ssl_shutdown(ZuTlsSsl* ssl) { return entry<int (*)(ZuTlsSsl*)>(S_SSL_SHUTDOWN)(ssl); }
// The length is an int while writePipe takes a uint32_t, so 3000000000 bytes would not fit in one
// call. After a "wait and retry" result the call must normally be repeated with the same buffer
// and length, because part of the record may already be under way.
int ZuSSLCallMapper::ssl_write(ZuTlsSsl* ssl, const void* data, int length) {
  return entry<int (*)(ZuTlsSsl*, const void*, int)>(S_SSL_WRITE)(ssl, data, length);
}
const ZuTlsMethod* ZuSSLCallMapper::tls_client_method() {
  return entry<const ZuTlsMethod* (*)()>(S_TLS_CLIENT_METHOD)();
}
// Counterpart of ssl_ctx_ctrl for one connection. Per-connection settings that OpenSSL offers as
// macros, such as the server name sent in the handshake, go through it.
long ZuSSLCallMapper::ssl_ctrl(ZuTlsSsl* ssl, int command, long larg, void* parg) {
  return entry<long (*)(ZuTlsSsl*, int, long, void*)>(S_SSL_CTRL)(ssl, command, larg, parg);
}
// The name is copied and compared with the peer certificate during verification, so it must be set
// before ssl_connect. A null or empty name removes the check. A mismatch stops the handshake only
// if the verify mode asks for verification.
int ZuSSLCallMapper::ssl_set1_host(ZuTlsSsl* ssl, const char* hostname) {
  return entry<int (*)(ZuTlsSsl*, const char*)>(S_SSL_SET1_HOST)(ssl, hostname);
}
void ZuSSLCallMapper::ssl_set_hostflags(ZuTlsSsl* ssl, unsigned int flags) {
  entry<void (*)(ZuTlsSsl*, unsigned int)>(S_SSL_SET_HOSTFLAGS)(ssl, flags);
}
// Points into the SSL object and must not be freed. It is the parameter that
// x509_verify_param_set1_ip_asc needs when the peer is known by address instead of by name.
ZuTlsX509VerifyParam* ZuSSLCallMapper::ssl_get0_param(ZuTlsSsl* ssl) {
  return entry<ZuTlsX509VerifyParam* (*)(ZuTlsSsl*)>(S_SSL_GET0_PARAM)(ssl);
}
// A verify callback receives only the store context. Passing this index to
// x509_store_ctx_get_ex_data gives it the SSL object, and ssl_get_ex_data leads from there to the
// caller's own data.
int ZuSSLCallMapper::ssl_get_ex_data_x509_store_ctx_idx() {
  return entry<int (*)()>(S_SSL_GET_EX_DATA_X509_STORE_CTX_IDX)();
}
// Bytes already decrypted and held in the SSL object. Polling the descriptor does not show them,
// so this has to be asked before a wait for readability, which could otherwise run out with data
// at hand.
int ZuSSLCallMapper::ssl_pending(const ZuTlsSsl* ssl) { return entry<int (*)(const ZuTlsSsl*)>(S_SSL_PENDING)(ssl); }
int ZuSSLCallMapper::ssl_get_verify_mode(const ZuTlsSsl* ssl) {
  return entry<int (*)(const ZuTlsSsl*)>(S_SSL_GET_VERIFY_MODE)(ssl);
}

// Ownership of both BIOs passes to the SSL object. If the same BIO is given for reading and
// writing, the call uses up one reference, not two.
void ZuSSLCallMapper::ssl_set_bio(ZuTlsSsl* ssl, ZuTlsBio* rbio, ZuTlsBio* wbio) {
  entry<void (*)(ZuTlsSsl*, ZuTlsBio*, ZuTlsBio*)>(S_SSL_SET_BIO)(ssl, rbio, wbio);
}

// OpenSSL offers SSL_library_init only as a macro, so it is expressed by the real function with
// default options. Repeated calls do no harm, as the library initializes itself once.
int ZuSSLCallMapper::ssl_library_init() { return openssl_init_ssl(0, nullptr); }

void ZuSSLCallMapper::ssl_load_error_strings() {
  openssl_init_ssl(ZU_TLS_INIT_LOAD_SSL_STRINGS | ZU_TLS_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// In libssl 3 the old name is a macro for the get1 function, hence no slot of its own. The result
// is an owned reference, to be released with x509_free.
ZuTlsX509* ZuSSLCallMapper::ssl_get_peer_certificate(const ZuTlsSsl* ssl) { return ssl_get1_peer_certificate(ssl); }

// Despite the name it is not tied to SSL 2 or 3: the method negotiates the highest version both
// sides allow. The lower limit comes from ssl_ctx_set_min_tls12.
const ZuTlsMethod* ZuSSLCallMapper::sslv23_client_method() { return tls_client_method(); }

// Sets a floor and no ceiling, so newer versions stay possible. The long result is reduced to 1 or
// 0, and anything but exactly 1 counts as failure.
int ZuSSLCallMapper::ssl_ctx_set_min_tls12(ZuTlsCtx* ctx) {
  return ssl_ctx_ctrl(ctx, ZU_TLS_CTRL_SET_MIN_PROTO_VERSION, ZU_TLS_VERSION_1_2, nullptr) == 1 ? 1 : 0;
}

// Points into the string object and is valid only as long as that is. The bytes may contain zeros
// and need not end with one, so the length must come from asn1_string_length and not from strlen.
const unsigned char* ZuCryptoCallMapper::asn1_string_get0_data(const ZuTlsAsn1String* s) {
  return entry<const unsigned char* (*)(const ZuTlsAsn1String*)>(C_ASN1_STRING_GET0_DATA)(s);
}
int ZuCryptoCallMapper::asn1_string_length(const ZuTlsAsn1String* s) {
  return entry<int (*)(const ZuTlsAsn1String*)>(C_ASN1_STRING_LENGTH)(s);
}
long ZuCryptoCallMapper::bio_ctrl(ZuTlsBio* bio, int command, long larg, void* parg) {
  return entry<long (*)(ZuTlsBio*, int, long, void*)>(C_BIO_CTRL)(bio, command, larg, parg);
}
int ZuCryptoCallMapper::bio_free(ZuTlsBio* bio) { return entry<int (*)(ZuTlsBio*)>(C_BIO_FREE)(bio); }
ZuTlsBio* ZuCryptoCallMapper::bio_new(const ZuTlsBioMethod* method) {
  return entry<ZuTlsBio* (*)(const ZuTlsBioMethod*)>(C_BIO_NEW)(method);
}
void ZuCryptoCallMapper::bio_set_callback_ex(ZuTlsBio* bio, ZuTlsBioCb cb) {
  entry<void (*)(ZuTlsBio*, ZuTlsBioCb)>(C_BIO_SET_CALLBACK_EX)(bio, cb);
}
const ZuTlsBioMethod* ZuCryptoCallMapper::bio_s_file() { return entry<const ZuTlsBioMethod* (*)()>(C_BIO_S_FILE)(); }
// OpenSSL_free is a macro that adds file and line; here the caller supplies them. Memory allocated
// by OpenSSL, such as the peername of x509_check_host, must be released this way and not with
// free.
void ZuCryptoCallMapper::crypto_free(void* p, const char* file, int line) {
  entry<void (*)(void*, const char*, int)>(C_CRYPTO_FREE)(p, file, line);
}
ZuTlsPkcs12* ZuCryptoCallMapper::d2i_pkcs12_bio(ZuTlsBio* bio, ZuTlsPkcs12** out) {
  return entry<ZuTlsPkcs12* (*)(ZuTlsBio*, ZuTlsPkcs12**)>(C_D2I_PKCS12_BIO)(bio, out);
}
ZuTlsPkey* ZuCryptoCallMapper::d2i_pkcs8privatekey_bio(ZuTlsBio* bio, ZuTlsPkey** out, ZuTlsPasswordCb cb,
                                                       void* userdata) {
  return entry<ZuTlsPkey* (*)(ZuTlsBio*, ZuTlsPkey**, ZuTlsPasswordCb, void*)>(C_D2I_PKCS8PRIVATEKEY_BIO)(bio, out, cb,
                                                                                                          userdata);
}
// Writes at most length bytes including the final zero and shortens the text if needed, so the
// caller's buffer size must be passed as it is.
void ZuCryptoCallMapper::err_error_string_n(unsigned long code, char* buffer, size_t length) {
  entry<void (*)(unsigned long, char*, size_t)>(C_ERR_ERROR_STRING_N)(code, buffer, length);
}
// Removes the oldest error of the calling thread's queue, and 0 means empty; a loop until 0 reads
// them all. err_peek_error returns the same entry but leaves it in place.
unsigned long ZuCryptoCallMapper::err_get_error() { return entry<unsigned long (*)()>(C_ERR_GET_ERROR)(); }
unsigned long ZuCryptoCallMapper::err_peek_error() { return entry<unsigned long (*)()>(C_ERR_PEEK_ERROR)(); }
void ZuCryptoCallMapper::err_clear_error() { entry<void (*)()>(C_ERR_CLEAR_ERROR)(); }
void ZuCryptoCallMapper::evp_pkey_free(ZuTlsPkey* key) { entry<void (*)(ZuTlsPkey*)>(C_EVP_PKEY_FREE)(key); }
ZuTlsPkey* ZuCryptoCallMapper::evp_pkey_new() { return entry<ZuTlsPkey* (*)()>(C_EVP_PKEY_NEW)(); }
int ZuCryptoCallMapper::openssl_init_crypto(uint64_t options, const void* settings) {
  return entry<int (*)(uint64_t, const void*)>(C_OPENSSL_INIT_CRYPTO)(options, settings);
}
ZuTlsPkey* ZuCryptoCallMapper::pem_read_bio_privatekey(ZuTlsBio* bio, ZuTlsPkey** out, ZuTlsPasswordCb cb,
                                                       void* userdata) {
  return entry<ZuTlsPkey* (*)(ZuTlsBio*, ZuTlsPkey**, ZuTlsPasswordCb, void*)>(C_PEM_READ_BIO_PRIVATEKEY)(bio, out, cb,
                                                                                                          userdata);
}
ZuTlsX509* ZuCryptoCallMapper::pem_read_bio_x509_aux(ZuTlsBio* bio, ZuTlsX509** out, ZuTlsPasswordCb cb,
                                                     void* userdata) {
  return entry<ZuTlsX509* (*)(ZuTlsBio*, ZuTlsX509**, ZuTlsPasswordCb, void*)>(C_PEM_READ_BIO_X509_AUX)(bio, out, cb,
                                                                                                        userdata);
}
// On success the key, the certificate and the stack of further certificates belong to the caller.
// They are released with evp_pkey_free, x509_free and openssl_sk_pop_free. A result of 0 covers a
// wrong password as well as a damaged file.
int ZuCryptoCallMapper::pkcs12_parse(ZuTlsPkcs12* p12, const char* password, ZuTlsPkey** key, ZuTlsX509** cert,
                                     ZuTlsStack** ca) {
  return entry<int (*)(ZuTlsPkcs12 * p12, const char*, ZuTlsPkey**, ZuTlsX509**, ZuTlsStack**)>(C_PKCS12_PARSE)(
      p12, password, key, cert, ca);
}
void ZuCryptoCallMapper::pkcs12_free(ZuTlsPkcs12* p12) { entry<void (*)(ZuTlsPkcs12 * p12)>(C_PKCS12_FREE)(p12); }
int ZuCryptoCallMapper::rand_load_file(const char* file, long bytes) {
  return entry<int (*)(const char*, long)>(C_RAND_LOAD_FILE)(file, bytes);
}
int ZuCryptoCallMapper::rand_poll() { return entry<int (*)()>(C_RAND_POLL)(); }
int ZuCryptoCallMapper::rand_status() { return entry<int (*)()>(C_RAND_STATUS)(); }
// Gives -1 for a null stack, so a loop from 0 up to this number simply does nothing when
// PKCS12_parse returned no further certificates.
int ZuCryptoCallMapper::openssl_sk_num(const ZuTlsStack* stack) {
  return entry<int (*)(const ZuTlsStack*)>(C_OPENSSL_SK_NUM)(stack);
}
void* ZuCryptoCallMapper::openssl_sk_value(const ZuTlsStack* stack, int index) {
  return entry<void* (*)(const ZuTlsStack*, int)>(C_OPENSSL_SK_VALUE)(stack, index);
}
// Calls freeFunction for each element and then frees the stack itself. For certificates the
// function comes from x509FreeFunction.
void ZuCryptoCallMapper::openssl_sk_pop_free(ZuTlsStack* stack, ZuTlsFreeFn freeFunction) {
  entry<void (*)(ZuTlsStack*, ZuTlsFreeFn)>(C_OPENSSL_SK_POP_FREE)(stack, freeFunction);
}
void ZuCryptoCallMapper::x509_free(ZuTlsX509* x) { entry<void (*)(ZuTlsX509*)>(C_X509_FREE)(x); }
// Only 1 is a match. 0 means no match, but errors are negative, so testing for non-zero would
// accept a failed check. x509_check_ip_asc follows the same rule.
int ZuCryptoCallMapper::x509_check_host(ZuTlsX509* x, const char* name, size_t length, unsigned int flags,
                                        char** peername) {
  return entry<int (*)(ZuTlsX509*, const char*, size_t, unsigned int, char**)>(C_X509_CHECK_HOST)(x, name, length,
                                                                                                  flags, peername);
}
int ZuCryptoCallMapper::x509_check_ip_asc(ZuTlsX509* x, const char* address, unsigned int flags) {
  return entry<int (*)(ZuTlsX509*, const char*, unsigned int)>(C_X509_CHECK_IP_ASC)(x, address, flags);
}
ZuTlsX509Name* ZuCryptoCallMapper::x509_get_subject_name(const ZuTlsX509* x) {
  return entry<ZuTlsX509Name* (*)(const ZuTlsX509*)>(C_X509_GET_SUBJECT_NAME)(x);
}
ZuTlsAsn1String* ZuCryptoCallMapper::x509_name_entry_get_data(const ZuTlsX509NameEntry* nameEntry) {
  return entry<ZuTlsAsn1String* (*)(const ZuTlsX509NameEntry*)>(C_X509_NAME_ENTRY_GET_DATA)(nameEntry);
}
ZuTlsX509NameEntry* ZuCryptoCallMapper::x509_name_get_entry(const ZuTlsX509Name* name, int index) {
  return entry<ZuTlsX509NameEntry* (*)(const ZuTlsX509Name*, int)>(C_X509_NAME_GET_ENTRY)(name, index);
}
// The search starts after lastpos: -1 begins at entry 0, and if that finds entry 2, passing 2
// continues at entry 3. A negative result means nothing was found and must not go to
// x509_name_get_entry.
int ZuCryptoCallMapper::x509_name_get_index_by_nid(const ZuTlsX509Name* name, int nid, int lastpos) {
  return entry<int (*)(const ZuTlsX509Name*, int, int)>(C_X509_NAME_GET_INDEX_BY_NID)(name, nid, lastpos);
}
ZuTlsX509* ZuCryptoCallMapper::x509_new() { return entry<ZuTlsX509* (*)()>(C_X509_NEW)(); }
// The store takes its own reference, so the caller still releases x.
int ZuCryptoCallMapper::x509_store_add_cert(ZuTlsX509Store* store, ZuTlsX509* x) {
  return entry<int (*)(ZuTlsX509Store*, ZuTlsX509*)>(C_X509_STORE_ADD_CERT)(store, x);
}
void ZuCryptoCallMapper::x509_store_free(ZuTlsX509Store* store) {
  entry<void (*)(ZuTlsX509Store*)>(C_X509_STORE_FREE)(store);
}
ZuTlsX509Store* ZuCryptoCallMapper::x509_store_new() { return entry<ZuTlsX509Store* (*)()>(C_X509_STORE_NEW)(); }
void* ZuCryptoCallMapper::x509_store_ctx_get_ex_data(const ZuTlsX509StoreCtx* ctx, int index) {
  return entry<void* (*)(const ZuTlsX509StoreCtx*, int)>(C_X509_STORE_CTX_GET_EX_DATA)(ctx, index);
}
int ZuCryptoCallMapper::x509_store_ctx_get_error(const ZuTlsX509StoreCtx* ctx) {
  return entry<int (*)(const ZuTlsX509StoreCtx*)>(C_X509_STORE_CTX_GET_ERROR)(ctx);
}
// Overwrites memory in a way the compiler may not drop, which it may do with a memset of a buffer
// that is not read again. Meant for passwords and keys before their memory is released.
void ZuCryptoCallMapper::openssl_cleanse(void* p, size_t length) {
  entry<void (*)(void*, size_t)>(C_OPENSSL_CLEANSE)(p, length);
}
// An address that cannot be parsed gives 0 and sets no address to check against, so the result has
// to be tested before the handshake starts.
int ZuCryptoCallMapper::x509_verify_param_set1_ip_asc(ZuTlsX509VerifyParam* param, const char* address) {
  return entry<int (*)(ZuTlsX509VerifyParam*, const char*)>(C_X509_VERIFY_PARAM_SET1_IP_ASC)(param, address);
}

// Creates an empty method table whose functions are then filled in by the bio_meth_set calls. BIOs
// made from it keep pointing to it, so bio_meth_free may come only after the last of them is gone.
ZuTlsBioMethod* ZuCryptoCallMapper::bio_meth_new(int type, const char* name) {
  return entry<ZuTlsBioMethod* (*)(int, const char*)>(C_BIO_METH_NEW)(type, name);
}
void ZuCryptoCallMapper::bio_meth_free(ZuTlsBioMethod* method) {
  entry<void (*)(ZuTlsBioMethod*)>(C_BIO_METH_FREE)(method);
}
int ZuCryptoCallMapper::bio_meth_set_write(ZuTlsBioMethod* method, ZuTlsBioWriteFn write) {
  return entry<int (*)(ZuTlsBioMethod*, ZuTlsBioWriteFn)>(C_BIO_METH_SET_WRITE)(method, write);
}
int ZuCryptoCallMapper::bio_meth_set_read(ZuTlsBioMethod* method, ZuTlsBioReadFn read) {
  return entry<int (*)(ZuTlsBioMethod*, ZuTlsBioReadFn)>(C_BIO_METH_SET_READ)(method, read);
}
int ZuCryptoCallMapper::bio_meth_set_ctrl(ZuTlsBioMethod* method, ZuTlsBioCtrlFn ctrl) {
  return entry<int (*)(ZuTlsBioMethod*, ZuTlsBioCtrlFn)>(C_BIO_METH_SET_CTRL)(method, ctrl);
}
int ZuCryptoCallMapper::bio_meth_set_create(ZuTlsBioMethod* method, ZuTlsBioLifeFn create) {
  return entry<int (*)(ZuTlsBioMethod*, ZuTlsBioLifeFn)>(C_BIO_METH_SET_CREATE)(method, create);
}
int ZuCryptoCallMapper::bio_meth_set_destroy(ZuTlsBioMethod* method, ZuTlsBioLifeFn destroy) {
  return entry<int (*)(ZuTlsBioMethod*, ZuTlsBioLifeFn)>(C_BIO_METH_SET_DESTROY)(method, destroy);
}
// Attaches the caller's state to a custom BIO, where its read, write and ctrl functions fetch it
// again with bio_get_data.
void ZuCryptoCallMapper::bio_set_data(ZuTlsBio* bio, void* data) {
  entry<void (*)(ZuTlsBio*, void*)>(C_BIO_SET_DATA)(bio, data);
}
void* ZuCryptoCallMapper::bio_get_data(ZuTlsBio* bio) { return entry<void* (*)(ZuTlsBio*)>(C_BIO_GET_DATA)(bio); }
// Until the flag is non-zero, OpenSSL refuses reads and writes on the BIO, so a custom BIO must
// set it once its data is in place.
void ZuCryptoCallMapper::bio_set_init(ZuTlsBio* bio, int init) {
  entry<void (*)(ZuTlsBio*, int)>(C_BIO_SET_INIT)(bio, init);
}
// Only adds bits. A custom read or write that cannot go on sets the retry flags here, which lets
// ssl_get_error report a wait instead of a failure; stale ones have to be removed with
// bio_clear_flags before the next attempt.
void ZuCryptoCallMapper::bio_set_flags(ZuTlsBio* bio, int flags) {
  entry<void (*)(ZuTlsBio*, int)>(C_BIO_SET_FLAGS)(bio, flags);
}
void ZuCryptoCallMapper::bio_clear_flags(ZuTlsBio* bio, int flags) {
  entry<void (*)(ZuTlsBio*, int)>(C_BIO_CLEAR_FLAGS)(bio, flags);
}

// Stands in for a macro. Loading the configuration makes libcrypto read its standard configuration
// file, which can change defaults for the whole process. The result is that of
// openssl_init_crypto, 1 on success.
int ZuCryptoCallMapper::openssl_add_all_algorithms_conf() {
  return openssl_init_crypto(ZU_TLS_INIT_ADD_ALL_CIPHERS | ZU_TLS_INIT_ADD_ALL_DIGESTS | ZU_TLS_INIT_LOAD_CONFIG,
                             nullptr);
}

// openssl_sk_pop_free needs the address of a plain C function, which the x509_free wrapper cannot
// provide. This returns the bound X509_free itself, cast to the general free type, and so also
// needs initialize first.
ZuTlsFreeFn ZuCryptoCallMapper::x509FreeFunction() const {
  return reinterpret_cast<ZuTlsFreeFn>(mapper->entryPoint(C_X509_FREE));
}
