/*
 * Releases the texts that a connect descriptor and its addresses own, overwriting the password
 * texts with zeros first.
 */
#include "ttcconndata.h"

#include <cstring>
#include <initializer_list>

#include "zumemory.h"

void ttcWipeText16(unsigned short* text) {
  if (!text) return;
  size_t n = 0;
  while (text[n]) n++;
  // For "abc" n is 3, so 6 bytes are cleared; the terminator is zero already.
  memset(text, 0, n * sizeof(unsigned short));
}

TTCAddress::~TTCAddress() {
  ramFree(hostName);
  ramFree(portNumber);
  ramFree(protocol);
}

// The |= adds ownership to whatever flags the array already has.
TTCConnData::TTCConnData() { addresses.flags |= ZuArray::OwnsElements | ZuArray::OwnsData; }

TTCConnData::~TTCConnData() {
  // The secrets leave no copy in freed memory.
  ttcWipeText16(password);
  // These are byte strings, so strlen gives the size; it reads the texts and must run before they
  // are freed.
  for (char* secret : {keyStorePassword, keyPassword, trustStorePassword})
    if (secret) memset(secret, 0, strlen(secret));
  // Each field needs a ramMalloc block of its own: one shared by two fields would be freed twice.
  for (void* p : {static_cast<void*>(hostName), static_cast<void*>(hostName8), static_cast<void*>(portNumber),
                  static_cast<void*>(sid), static_cast<void*>(serviceName), static_cast<void*>(protocol),
                  static_cast<void*>(programName), static_cast<void*>(machineName), static_cast<void*>(osUser),
                  static_cast<void*>(userName), static_cast<void*>(password), static_cast<void*>(typeOfService),
                  static_cast<void*>(gssClient), static_cast<void*>(credentialsCacheFile), static_cast<void*>(ur),
                  static_cast<void*>(keyStore), static_cast<void*>(keyStorePassword), static_cast<void*>(keyPassword),
                  static_cast<void*>(trustStore), static_cast<void*>(trustStorePassword),
                  static_cast<void*>(hostNameInCertificate), static_cast<void*>(sslLibName),
                  static_cast<void*>(cryptoLibName)})
    ramFree(p);
}
