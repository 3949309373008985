// The DRDA state of one connection, as far as the framing needs it: the
// cipher of encrypted DSSs.
#pragma once
#include "drdacrypto.h"
#include "zuobject.h"

class DrdaCommunication : public ZuObject {
 public:
  DrdaCipher cipher;
};
