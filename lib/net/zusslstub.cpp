// The TLS socket is not part of this build yet.
#include "zusock.h"

ZuSock* zuCreateTLSSocket() { return nullptr; }
