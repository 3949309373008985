// The driver's own sink and source kinds (type 4): a sink that writes
// parameter data into a new temporary LOB on the server, and a source that
// reads a LOB or BFILE from the server in pieces.
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>

#include "ttclob.h"
#include "zudatastream.h"

class Or8Statement;
class TTCStmt;

// The application's UTF-16 pages: 1013, 1014 and 1015.
inline bool utf16Page(int32_t cp) { return cp >= 1013 && cp <= 1015; }

class ZuLobSink : public ZuDataSink {
 public:
  ZuLobSink() : ZuDataSink(ZU_SINK_DRIVER, 0) {}
  ~ZuLobSink() override;

  void freeMemory() override;
  // The staging buffer; with a statement, the temporary LOB too.
  int init() override;
  // A new temporary LOB for the statement bound last.
  int reset() override;
  // Binds the sink to a statement and creates the temporary LOB (lob: the
  // caller's, taken over; null: a new one). 0, or 1 with the diagnostics.
  int reset(Or8Statement* statement, char form, uint16_t charSet, TTCLob* given, unsigned char* lobLocator);
  int writeData(const void* data, ZUSIZE_T length, int more) override;
  // Not a sink to read from.
  int getData(void** buffer, ZUSIZE_T* size, int* more) override;
  int dataWritten(ZUSIZE_T length, int more) override;
  int prepareToCache() override;
  // Frees the temporary LOB on the server and deletes the TTCLob.
  int16_t lobFreeTemporary();

  Or8Statement* stmt = nullptr;
  TTCLob* lob = nullptr;
  unsigned char* locator = nullptr;  // the caller's, kTTCLocatorRoom bytes
  unsigned char* buffer = nullptr;
  uint32_t bufferSize = 1048576;
  uint32_t filled = 0;
  uint16_t charSetId = 0;
  uint8_t charSetForm = 0;
  uint32_t totalWritten = 0;
  int32_t twoBytesPerChar = 0;

 private:
  int createLob(char form, TTCLob* given, bool rebinding);
  int append(const unsigned char* data, uint32_t length);
  // 8-bit text of a code page the LOB does not take as it stands: converted
  // piece by piece (a character cut between pieces waits in the converter)
  // to UTF-16 for a LOB of UB2 units, else to the database's code page.
  bool convertsText() const;
  int appendConverted(const unsigned char* data, uint32_t length);
  void closeConverter();
  UConverter* textConverter = nullptr;
  int32_t textPage = 0;
  UChar* units = nullptr;
  unsigned char* encoded = nullptr;
  int stage(const unsigned char* data, uint32_t length);
};

class ZuLobSource : public ZuDataSource {
 public:
  ZuLobSource() : ZuDataSource(ZU_SOURCE_DRIVER) {}
  ~ZuLobSource() override;

  void freeMemory() override;
  int init() override;
  // Back to the first byte of the same LOB.
  int reset() override;
  // Binds the source to a LOB (codePage: 0 binary, 106 UTF-8, 1013-1015
  // UTF-16, else a character set's): 0, or 1 with the diagnostics.
  int reset(Or8Statement* statement, TTCLob* source, const unsigned char* lobLocator, int32_t wanted);
  int getData(const void** data, ZUSIZE_T* gotBytes, int* more) override;
  int getData(void* out, ZUSIZE_T room, ZUSIZE_T* gotBytes, int* more) override;
  int prepareToCache() override;

  Or8Statement* stmt = nullptr;
  TTCLob* lob = nullptr;  // not owned
  unsigned char locator[kTTCLocatorRoom] = {};
  unsigned char* buffer = nullptr;
  uint32_t chunkSize = 65536;
  uint32_t position = 0;
  uint32_t bufPos = 0;
  uint32_t bufEnd = 0;
  int32_t codePage = 0;
  uint32_t lobLength = 0xFFFFFFFFu;
  uint32_t unitsPerRead = 0;
  uint32_t maxCharBytes = 0;
  uint32_t minCharBytes = 0;
  int32_t fileOpen = 0;

 private:
  TTCStmt* cursor() const;
  int fetchLength();
  void chooseUnitsPerRead();
  int openFile();
  // Closes a BFILE this source opened: the LOB call's status.
  int16_t closeFile();
  // One read of up to units at the next position into target of room
  // bytes; *bytes and *units: what it stored.
  int readPiece(void* target, uint32_t room, uint32_t units, uint32_t* bytes, uint32_t* read);
  bool allocateBuffer();
};
