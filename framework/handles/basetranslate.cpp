// The translation library a data source may name: loaded by absolute path
// or by bare name from the configured library directories, and its two
// entries called on character data in place or between buffers.
#include <dlfcn.h>

#include <cstring>

#include "bosload.h"
#include "baseconn.h"
#include "baseerr.h"
#include "basestr.h"
#include "zuconvert.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
// The capacity told to the library leaves out the terminator: callEntry's buffer is one byte
// longer, so a message of the full 512 bytes can still be ended at index 512.
const int16_t kMessageCapacity = 512;

// Returns 1 so that callEntry can hand the result straight on as its own failure.
int translationFailed(const unsigned char* message) {
  *addOdbcError(BASE_ERR_GENERAL, BASE_MSG_TRANSLATION_FAILED) << message;
  return 1;
}

// The library's verdict: a message is a failure whatever it returned.
int callEntry(BaseTranslateEntry entry, uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out,
              int32_t outCapacity, int32_t* outLength) {
  // Zeroed beforehand, and the length starts at 0, so a library that leaves both alone counts as
  // successful.
  unsigned char message[kMessageCapacity + 1] = {};
  int16_t messageLength = 0;
  entry(option, sqlType, in, inLength, out, outCapacity, outLength, message, kMessageCapacity, &messageLength);
  if (messageLength > 0) {
    // The library may report a longer message than it had room for. A length of 20 ends the text
    // at index 20, while 700 is held to index 512, the last byte of the buffer.
    message[messageLength < kMessageCapacity ? messageLength : kMessageCapacity] = 0;
    return translationFailed(message);
  }
  return 0;
}

// For the conversions that write back over the caller's text: the caller goes on using its own
// length, so a result of another length cannot be accepted.
int lengthChanged() {
  addOdbcError(BASE_ERR_GENERAL, BASE_MSG_TRANSLATION_LENGTH);
  return 1;
}

// The entries take signed lengths. Without the clamp 0x80000000 would reach the library as a
// negative number; here it becomes 0x7FFFFFFF.
int32_t clamp32(uint32_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

// Input and output are the same buffer with the same capacity. The library has already written
// there when the length is compared, so the text may be changed even though 1 is returned.
int inPlace(BaseTranslateEntry entry, uint32_t option, int16_t sqlType, void* buffer, uint32_t length) {
  // Preset to the input length, so a library that never writes the output length is taken to have
  // kept it.
  int32_t outLength = clamp32(length);
  if (callEntry(entry, option, sqlType, buffer, clamp32(length), buffer, clamp32(length), &outLength)) return 1;
  // The cast turns a negative length into a large unsigned one, so -1 from the library does not
  // match a length of 10 and is refused.
  return static_cast<uint32_t>(outLength) != length ? lengthChanged() : 0;
}

// Without an entry this is a plain bounded copy, so callers need not ask whether a library is
// loaded. Unlike inPlace, the result may have another length than the input.
int betweenBuffers(BaseTranslateEntry entry, uint32_t option, int16_t sqlType, const void* in, uint32_t inLength,
                   void* out, uint32_t outCapacity, int32_t* outLength) {
  if (entry)
    return callEntry(entry, option, sqlType, const_cast<void*>(in), clamp32(inLength), out, clamp32(outCapacity),
                     outLength);
  // With 10 bytes in and room for 4, 4 are copied, outLength becomes 4 and not 10, the truncation
  // warning is posted, and the call still succeeds.
  uint32_t n = inLength < outCapacity ? inLength : outCapacity;
  // The two buffers may overlap, hence memmove; with nothing to copy the pointers are not touched
  // and may be null.
  if (n) memmove(out, in, n);
  if (outLength) *outLength = clamp32(n);
  if (inLength > outCapacity) addOdbcWarning(BASE_WARN_TRUNCATED);
  return 0;
}

// One error stands for both a library that cannot be loaded and one that lacks an entry.
int refuseLibrary() {
  addOdbcError(BASE_ERR_TRANSLATION_LIBRARY);
  return 1;
}
}  // namespace

// The old library goes first, whatever follows: a null or empty name therefore just switches
// translation off and succeeds, and a failed load leaves the connection without translation. The
// members are set only after the last step that can fail.
int BaseConnection::loadTranslationDll(const unsigned short* name) {
  unloadTranslationDll();
  if (!name || !*name) return 0;
  void* handle = bosLoadConfiguredLibrary(name, 0);
  if (!handle) return refuseLibrary();
  auto toDriverFn = reinterpret_cast<BaseTranslateEntry>(dlsym(handle, "SQLDataSourceToDriver"));
  auto toDataSourceFn = reinterpret_cast<BaseTranslateEntry>(dlsym(handle, "SQLDriverToDataSource"));
  // Both directions are required. A library with one entry is refused whole, so toDriverEntry and
  // toDataSourceEntry are set together or not at all.
  if (!toDriverFn || !toDataSourceFn) {
    dlclose(handle);
    return refuseLibrary();
  }
  // The connection does not own the handle yet, so each failure up to here has to close it.
  if (translationName.initialize(name)) {
    dlclose(handle);
    return 1;
  }
  // From here unloadTranslationDll is responsible for closing the handle.
  translationHandle = handle;
  toDriverEntry = toDriverFn;
  toDataSourceEntry = toDataSourceFn;
  return 0;
}

// Also runs when nothing is loaded, as on the first load. The entries point into the library and
// must be cleared along with it, since the conversions test only them. The translation option
// stays as it is.
int BaseConnection::unloadTranslationDll() {
  if (translationHandle) dlclose(translationHandle);
  translationHandle = nullptr;
  translationName.unInitialize();
  toDriverEntry = nullptr;
  toDataSourceEntry = nullptr;
  return 0;
}

int BaseConnection::toDriver(int16_t sqlType, void* buffer, uint32_t length) {
  return toDriverEntry ? inPlace(toDriverEntry, translationOption, sqlType, buffer, length) : 0;
}

int BaseConnection::toDataSource(int16_t sqlType, void* buffer, uint32_t length) {
  return toDataSourceEntry ? inPlace(toDataSourceEntry, translationOption, sqlType, buffer, length) : 0;
}

// The length counts UTF-16 units. With code page 1014 the units go to the library directly, 5
// units as 10 bytes; otherwise the text makes a round trip through UTF-8, and the caller's text is
// overwritten only after every step has succeeded.
int BaseConnection::toDriver(unsigned short* text, uint32_t length) {
  if (!toDriverEntry) return 0;
  // The interface counts bytes.
  if (appStringCodePage == 1014)
    return inPlace(toDriverEntry, translationOption, SQL_WCHAR, text, length * 2);
  auto conversionFailed = [] {
    addOdbcError(BASE_WARN_TRUNCATED, 2737);
    return 1;
  };
  // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its
  // two units. Widening to size_t before multiplying keeps a large length from wrapping in 32
  // bits.
  const size_t capacity = static_cast<size_t>(length) * 3;
  unsigned char* utf8 = static_cast<unsigned char*>(ramMalloc(capacity + 1));
  unsigned short* wide = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(length) + 1) * 2));
  int rc = 0;
  ZUSIZE_T bytes = 0, units = 0;
  if (!utf8 || !wide) {
    ramAddMemoryError();
    rc = 1;
  } else if (uxUTF16ToUTF8(utf8, capacity + 1, text, static_cast<ZUSSIZE_T>(length), &bytes, 0) != ZU_CONV_OK) {
    rc = conversionFailed();
  } else {
    int32_t outLength = clamp32(static_cast<uint32_t>(bytes));
    // The capacity given is the length of the converted text, not the size of the buffer, so the
    // library is not offered room to grow the UTF-8 form.
    if (callEntry(toDriverEntry, translationOption, SQL_WCHAR, utf8, outLength, utf8, outLength, &outLength)) {
      rc = 1;
    } else if (outLength < 0 || static_cast<ZUSIZE_T>(outLength) > capacity) {
      // Checked before outLength serves as a source length: a negative or too large value would
      // send the conversion back beyond the buffer.
      rc = lengthChanged();
    } else {
      // What must stay the same is the number of UTF-16 units, not of UTF-8 bytes: a two-byte
      // character may become a one-byte one. The spare unit leaves room for the terminator, and a
      // longer result shows as truncated.
      ZuConvertReturn back = uxUTF8ToUTF16(wide, static_cast<ZUSIZE_T>(length) + 1, utf8, outLength, &units, 0);
      if (back == ZU_CONV_TRUNCATED || (back == ZU_CONV_OK && units != length))
        rc = lengthChanged();
      else if (back != ZU_CONV_OK)
        rc = conversionFailed();
      else
        memcpy(text, wide, static_cast<size_t>(length) * 2);
    }
  }
  // Every outcome past the allocations comes through here, so both buffers are released once.
  ramFree(utf8);
  ramFree(wide);
  return rc;
}

int BaseConnection::toDriver(int16_t sqlType, const void* in, uint32_t inLength, void* out, uint32_t outCapacity,
                             int32_t* outLength) {
  return betweenBuffers(toDriverEntry, translationOption, sqlType, in, inLength, out, outCapacity, outLength);
}

int BaseConnection::toDataSource(int16_t sqlType, const void* in, uint32_t inLength, void* out,
                                 uint32_t outCapacity, int32_t* outLength) {
  return betweenBuffers(toDataSourceEntry, translationOption, sqlType, in, inLength, out, outCapacity, outLength);
}
