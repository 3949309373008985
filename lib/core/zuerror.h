// The error model: diagnostics, error lists and the per-thread stack of current lists.
#pragma once
#include "boscatalog.h"
#include "zuarray.h"
#include "zulist.h"
#include "zumemory.h"
#include "zuparamstring.h"

class ZuString;
class ZuSubString;
class ZuSubStringW;

enum ErrorType { ZU_ERROR = 0, ZU_WARNING = 1 };
enum ErrSpecialError { ZU_MEMORY_ERROR = 1, ZU_DUMMY_ERROR = 2 };

// Message number of the memory error.
const uint16_t ZU_ERR_OUT_OF_MEMORY = 30190;

class ZuError : public ZuNode {
 public:
  // Separate bits combined in flags: 0x05 would mark a warning that is also a memory error. The
  // tests below mask one bit each, so a new value needs a bit of its own.
  enum : unsigned char { Warning = 0x01, Static = 0x02, Memory = 0x04, Dummy = 0x08 };

  ZuError(uint16_t number, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t stateId,
          int32_t nativeError);
  ZuError(uint16_t number, const unsigned char* text, UConverter* converter, ErrorType type, uint16_t stateId,
          int32_t nativeError);
  ZuError(uint16_t number, const unsigned char* text, int32_t codePage, ErrorType type, uint16_t stateId,
          int32_t nativeError);
  ZuError(uint16_t number, const unsigned short* text, ErrorType type, uint16_t stateId, int32_t nativeError);
  explicit ZuError(ErrSpecialError kind);
  ~ZuError() override = default;

  const unsigned short* getErrorTextW() const;
  const unsigned char* getErrorText();
  void appendText(const unsigned short* text);
  void appendText(const unsigned char* text);

  // Each insertion returns the error itself, so parameters chain and arrive from left to right;
  // the order in which callers write them matters.
  ZuError& operator<<(const unsigned short* text);
  ZuError& operator<<(const ZuSubStringW& text);
  ZuError& operator<<(uint32_t value);
  // A 64-bit argument converts equally well to this overload and to the unsigned one, which makes
  // the call ambiguous; cast it to a 32-bit type first.
  ZuError& operator<<(int32_t value);
  ZuError& operator<<(const unsigned char* text);
  ZuError& operator<<(const char* text) { return *this << reinterpret_cast<const unsigned char*>(text); }
  ZuError& operator<<(const ZuSubString& text);

  const unsigned char* getInterfaceCode();
  // SQLSTATE by which the error is ordered and reported.
  void effectiveState(unsigned short out[6]) const;
  void setState(const char* sqlstate);
  int compare(const ZuObject* other) const override;

  bool isWarning() const { return flags & Warning; }
  bool isStatic() const { return flags & Static; }
  bool isMemoryError() const { return flags & Memory; }
  bool isDummy() const { return flags & Dummy; }

  int32_t nativeError = 0;
  uint16_t number = 0;
  uint16_t stateId = 0;
  ZuParamStringW message;
  zuCPType cpType = zuCPUTF8;
  unsigned char interfaceCode[6] = {};
  // Room for the five SQLSTATE characters and a terminating zero, in 16-bit units; effectiveState
  // fills an array of the same size.
  unsigned short state[6] = {};
  // Starts at -1, so an untouched row can be told from row 0.
  int32_t row = -1;
  int32_t column = -1;
  unsigned char flags = 0;

 private:
  ZuError& fillText(const unsigned char* text, ZUSIZE_T len);
};

class ZuErrorList : public ZuSortedArray {
 public:
  enum : unsigned char { KeepAll = 0x01, MemoryPending = 0x02 };

  ZuErrorList(void* owner, unsigned int keepAll);
  ~ZuErrorList() override;

  // Virtual, so a derived list can return an object of its own; comparing an address with that of
  // MemoryError therefore does not recognise every memory error.
  virtual ZuError* getMemoryError();
  virtual ZuError* getDummyError();
  // The four overloads take the same parameters as the four text constructors of ZuError; keep the
  // two sets and any overrides in step.
  virtual ZuError* allocError(uint16_t number, const unsigned char* text, zuCPType cp, ErrorType type,
                              uint16_t stateId, int32_t nativeError);
  virtual ZuError* allocError(uint16_t number, const unsigned char* text, UConverter* converter, ErrorType type,
                              uint16_t stateId, int32_t nativeError);
  virtual ZuError* allocError(uint16_t number, const unsigned char* text, int32_t codePage, ErrorType type,
                              uint16_t stateId, int32_t nativeError);
  virtual ZuError* allocError(uint16_t number, const unsigned short* text, ErrorType type, uint16_t stateId,
                              int32_t nativeError);

  ZuError* removeFirstError();
  ZuError* removeLastError();
  ZuError* getLastError();
  int isExistingError() const;
  int isWarningOnly() const;
  int getErrorsMix() const;
  int concatErrors(ZuString* out, unsigned short separator);
  void setWarningAfterPos(ZUSIZE_T pos);
  void appendTextStartingAtPos(const unsigned char* text, ZUSIZE_T pos);
  void moveLastErrorToPos(ZUSIZE_T pos);
  ZuError* getFirstNode();
  // Takes no position, so the place of the walk has to be kept in the list: two walks over one
  // list cannot be interleaved. A loop over errorAt() with its own index has no such limit.
  ZuError* getNextNode();
  ZuError* getNodeAtPos(ZUSIZE_T pos);
  // Empties the list: destroys every error and clears the pending memory error.
  void clear();
  // Puts the diagnostics into their reading order (one sort, after the call's work).
  int sortErrors();
  // Neither the index nor the type is checked: i must lie below the element count, and the element
  // must be a ZuError for the cast to hold.
  ZuError* errorAt(ZUSIZE_T i) const { return static_cast<ZuError*>(data[i]); }
  bool isMemoryPending() const { return listFlags & MemoryPending; }

  void* owner;
  // Has no initial value here, like owner, so a constructor must set it before isMemoryPending()
  // reads it.
  unsigned char listFlags;
  ZuErrorList* previous = nullptr;
  void** slotAddress = nullptr;
  ZUSIZE_T cursor = 0;
};

// Static access to the current list. Callers have to allow for there being none: loadLocked in
// zuini.cpp tests getErrorList() for null before it asks for the last error's number.
class ZuErrorKeeper {
 public:
  static void setErrorList(ZuErrorList* list);
  static ZuErrorList* giveUpErrorList();
  static void setErrorList(ZuErrorList* list, ZuThreadInfo* entry);
  static ZuErrorList* giveUpErrorList(ZuThreadInfo* entry);
  static ZuErrorList* getErrorList();
  static ZuError* addError(ZuError* error);
  static void addMemoryError();
  static ZuError* getLastError();
  static uint16_t getLastErrorNumber();
  static int32_t getLastNativeError();
  static void setLastErrorType(ErrorType type);
  static ZuError* appendTextToLastError(const unsigned char* text);
  static ZuError* appendTextToLastError(const unsigned short* text);
  static void clearLastError();
  static void* getOwnerOfList();
};

// The library's static errors (the framework's lists return their own).
extern ZuError MemoryError;
// One object for the whole process. Static objects in other source files cannot count on it being
// constructed before them.
extern ZuError DummyError;

// The callers in zuini.cpp test the returned pointer for null before they insert parameters; do
// the same.
ZuError* addError(uint16_t n);
ZuError* addWarning(uint16_t n);
// Gives e its SQLSTATE and state id; null and the library's static errors
// (memory, dummy) are left as they are. Returns e.
ZuError* zuSetState(ZuError* e, const char* sqlstate, uint16_t stateId);
ZuError* addError(uint16_t n, const unsigned short* text);
ZuError* addError(uint16_t n, const unsigned char* text);
ZuError* addDatabaseError(uint16_t n, int32_t nativeError, const unsigned char* text, ErrorType type, zuCPType cp);
ZuError* appendTextToLastError(uint16_t n);
ZuError* appendTextToErrorAtPos(uint16_t n, ZUSIZE_T pos);

