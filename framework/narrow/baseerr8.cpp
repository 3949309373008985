// The 8-bit build's server diagnostics: the server's message text is
// converted with the converter the DRDA layer opened for its CCSID, or from
// a code page, instead of by a code-page type.
#include "baseerr.h"

BaseError::BaseError(uint16_t n, const unsigned char* text, UConverter* converter, ErrorType type, uint16_t sid,
                     int32_t native)
    : ZuError(n, text, converter, type, sid, native) {
  row = -1;
  column = -1;
}

BaseError::BaseError(uint16_t n, const unsigned char* text, int32_t codePage, ErrorType type, uint16_t sid,
                     int32_t native)
    : ZuError(n, text, codePage, type, sid, native) {
  row = -1;
  column = -1;
}

namespace {
// The row and column the list is tracking now. A failed allocation has
// posted the memory error already.
ZuError* placed(const BaseErrorList* list, BaseError* e) {
  if (!e) return nullptr;
  if (list->rowNumberSource) e->row = static_cast<int32_t>(*list->rowNumberSource + 1);
  if (list->columnNumberSource) e->column = *list->columnNumberSource;
  return e;
}

template <typename Encoding>
ZuError* addNativeException(uint16_t odbcError, int32_t native, const unsigned char* text, ErrorType type,
                            Encoding encoding) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return &DummyError;
  // Error number 0: the text is the server's, not a catalogue message.
  ZuError* e = list->allocError(0, text, encoding, type, odbcError, native);
  return e ? ZuErrorKeeper::addError(e) : list->getDummyError();
}
}  // namespace

ZuError* BaseErrorList::allocError(uint16_t n, const unsigned char* text, UConverter* converter, ErrorType type,
                                   uint16_t sid, int32_t native) {
  return placed(this, new BaseError(n, text, converter, type, sid, native));
}

ZuError* BaseErrorList::allocError(uint16_t n, const unsigned char* text, int32_t codePage, ErrorType type,
                                   uint16_t sid, int32_t native) {
  return placed(this, new BaseError(n, text, codePage, type, sid, native));
}

ZuError* addNativeError(uint16_t odbcError, int32_t native, const unsigned char* text, UConverter* converter) {
  return addNativeException(odbcError, native, text, ZU_ERROR, converter);
}
ZuError* addNativeError(uint16_t odbcError, int32_t native, const unsigned char* text, int32_t codePage) {
  return addNativeException(odbcError, native, text, ZU_ERROR, codePage);
}
ZuError* addNativeWarning(uint16_t odbcError, int32_t native, const unsigned char* text, UConverter* converter) {
  return addNativeException(odbcError, native, text, ZU_WARNING, converter);
}
ZuError* addNativeWarning(uint16_t odbcError, int32_t native, const unsigned char* text, int32_t codePage) {
  return addNativeException(odbcError, native, text, ZU_WARNING, codePage);
}
