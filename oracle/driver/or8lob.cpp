// The LOB sink and source, and the connection hooks that make them.
#include "or8lob.h"

#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "or8statement.h"
#include "zucharconv.h"
#include "zuconvert.h"
#include "zumemory.h"

namespace {

// Bytes at the end of p[0..n) that start a UTF-8 character the bytes do not
// finish (0 to 3).
uint32_t cutTail(const unsigned char* p, uint32_t n) {
  // Looks back over at most three bytes for the lead byte of the last character and compares the
  // length it announces with the bytes present. After E2 82 the lead byte is found at k = 2 and
  // announces 3, so the answer is 2; after E2 82 AC the 3 bytes are there and it is 0. Three
  // continuation bytes also give 0, because even a four-byte character is complete then.
  for (uint32_t k = 1; k <= 3 && k <= n; k++) {
    const unsigned char b = p[n - k];
    if ((b & 0xC0) == 0x80) continue;
    const uint32_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > k ? k : 0;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- hooks

ZuDataSink* Or8Connection::getDriverSink(ZuDataSinkType type) {
  // Another kind: the error the framework's own hook posts.
  if (type != ZU_SINK_DRIVER) {
    addOdbcError(BASE_ERR_GENERAL);
    return nullptr;
  }
  auto* sink = new ZuLobSink();  // null with the memory error posted
  if (!sink) return nullptr;
  if (sink->init()) {
    delete sink;
    return nullptr;
  }
  return sink;
}

ZuDataSource* Or8Connection::getDriverSource(ZuDataSourceType type) {
  if (type != ZU_SOURCE_DRIVER) {
    addOdbcError(BASE_ERR_GENERAL);
    return nullptr;
  }
  auto* source = new ZuLobSource();
  if (!source) return nullptr;
  if (source->init()) {
    delete source;
    return nullptr;
  }
  return source;
}

// ---------------------------------------------------------------- sink

ZuLobSink::~ZuLobSink() { freeMemory(); }

void ZuLobSink::freeMemory() {
  // lob is dropped here without a delete. lobFreeTemporary frees the temporary LOB together with
  // its object, and it needs this pointer, so it has to be called before.
  ramFree(buffer);
  buffer = nullptr;
  lob = nullptr;
  closeConverter();
}

void ZuLobSink::closeConverter() {
  if (textConverter) ucnv_close(textConverter);
  textConverter = nullptr;
  textPage = 0;
  ramFree(units);
  units = nullptr;
  ramFree(encoded);
  encoded = nullptr;
}

int ZuLobSink::init() {
  closeConverter();
  filled = totalWritten = 0;
  buffer = static_cast<unsigned char*>(ramMalloc(bufferSize ? bufferSize : 1));
  if (!buffer) {
    ramAddMemoryError();
    lob = nullptr;
    return 1;
  }
  if (!stmt) {
    lob = nullptr;
    return 0;
  }
  return createLob(static_cast<char>(charSetForm), nullptr, false);
}

int ZuLobSink::reset() {
  closeConverter();
  filled = totalWritten = 0;
  if (!stmt || !locator) return 0;
  return createLob(static_cast<char>(charSetForm), nullptr, false);
}

int ZuLobSink::reset(Or8Statement* statement, char form, uint16_t charSet, TTCLob* given, unsigned char* lobLocator) {
  // The converter goes first, because it belongs to the previous LOB: it holds that LOB's page and
  // perhaps the first bytes of an unfinished character, which must not run into the new text.
  closeConverter();
  filled = totalWritten = 0;
  stmt = statement;
  charSetForm = static_cast<uint8_t>(form);
  charSetId = charSet;
  locator = lobLocator;
  return createLob(form, given, true);
}

int ZuLobSink::createLob(char form, TTCLob* given, bool rebinding) {
  Or8Connection* conn = stmt->oraConnection();
  TTCStmt* cursor = stmt->curCursor;
  const TTCConnData* d = conn->connData;
  // The sink uses the caller's TTCLob when one is given and makes its own otherwise.
  // lobFreeTemporary deletes either kind, so a caller must not delete its object after that.
  if (given) {
    lob = given;
    lob->stmt = cursor;
  } else {
    lob = new TTCLob(cursor);
    if (!lob) return 1;
    if (form) {
      lob->lobType = 112;
      lob->charSetId = charSetId;
      lob->codePage = static_cast<uint32_t>(d ? (form == 2 ? d->ncharCodePage : d->dbCodePage) : 0);
    } else {
      lob->lobType = 113;
    }
  }
  TTCLob::setLobLocatorToEmpty(locator);
  int16_t rc = cursor ? cursor->lobCreateTemporary(lob, locator, form) : static_cast<int16_t>(TTC_INVALID);
  if (rc) {
    if (cursor) stmt->processStdErrors(rc);
    else addOdbcError(BASE_ERR_GENERAL);
    // Also a caller's TTCLob: the caller drops its pointer.
    delete lob;
    lob = nullptr;
    return 1;
  }
  const bool nchar = conn->enableNcharSupport && d && d->serverVersion >= 90000;
  CharacterConverter* cc = conn->getCharacterConverter();
  const bool singleByteMinimum = cc && d && cc->uxMinCharSize(d->dbCodePage) == 1;
  if (lob->codePage == 1014 && (nchar || singleByteMinimum) && (!rebinding || form != 2)) {
    twoBytesPerChar = 1;
  } else {
    twoBytesPerChar = 0;
    if (rebinding && form != 2 && conn->codePageOverride == -1) lob->codePage = static_cast<uint32_t>(conn->appCodePage);
  }
  return 0;
}

namespace {
// Bytes of 8-bit text converted at a time.
const uint32_t kTextPiece = 32768;
}  // namespace

bool ZuLobSink::convertsText() const {
  // Once a converter exists the answer stays yes, because it may hold the first bytes of a
  // character whose rest comes with the next append. Otherwise 8-bit text is converted when the
  // locator is marked as varying width, when the connection data is missing or when the LOB's page
  // differs from the database's; with the same page on both sides it is sent as it is.
  if (textConverter) return true;
  if (!lob || lob->lobType != 112 || !stmt || !locator) return false;
  const int32_t page = static_cast<int32_t>(lob->codePage);
  if (page == 0 || page == 106 || utf16Page(page)) return false;
  const TTCConnData* d = stmt->oraConnection()->connData;
  return TTCLob::varyingWidth(locator) || !d || page != d->dbCodePage;
}

int ZuLobSink::appendConverted(const unsigned char* data, uint32_t length) {
  Or8Connection* conn = stmt->oraConnection();
  CharacterConverter* cc = conn->getCharacterConverter();
  // The converter is cloned on the first append and kept until closeConverter, as its state links
  // one append to the next. Work on the shared handle itself would mix that state with other text.
  if (!textConverter) {
    textPage = static_cast<int32_t>(lob->codePage);
    UConverter* shared = nullptr;
    UErrorCode e = U_ZERO_ERROR;
    if (!cc || cc->getHandle(textPage, &shared) || !shared || !(textConverter = ucnv_clone(shared, &e)) ||
        U_FAILURE(e)) {
      if (textConverter) ucnv_close(textConverter);
      textConverter = nullptr;
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    // The clone's own callbacks: the shared one's belong to the cache.
    ucnv_setToUCallBack(textConverter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(textConverter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &e);
    // An input byte gets room for two UTF-16 units and a unit gets room for four bytes of output:
    // a piece of 32768 bytes has 65538 units and 262152 bytes, the small reserve included.
    units = static_cast<UChar*>(ramMalloc((kTextPiece * 2 + 2) * sizeof(UChar)));
    encoded = static_cast<unsigned char*>(ramMalloc(kTextPiece * 8 + 8));
    if (!units || !encoded) {
      closeConverter();
      ramAddMemoryError();
      return 1;
    }
  }
  const bool ub2 = TTCLob::varyingWidth(locator);
  const TTCConnData* d = conn->connData;
  const int32_t target = ub2 ? 1014 : d ? d->dbCodePage : 106;
  while (length) {
    const uint32_t take = length < kTextPiece ? length : kTextPiece;
    const char* from = reinterpret_cast<const char*>(data);
    UChar* to = units;
    UErrorCode e = U_ZERO_ERROR;
    // The flush argument is false, so a character cut at the end of a piece stays inside the
    // converter and is finished by the next piece or the next append. A piece that holds just the
    // start of a character yields no units, and the loop moves on without an append.
    ucnv_toUnicode(textConverter, &to, units + kTextPiece * 2 + 2, &from, from + take, nullptr, false, &e);
    if (U_FAILURE(e)) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    data += take;
    length -= take;
    const ZUSIZE_T count = static_cast<ZUSIZE_T>(to - units);
    if (!count) continue;
    const unsigned char* out = reinterpret_cast<const unsigned char*>(units);
    uint32_t bytes = static_cast<uint32_t>(count * 2);
    if (!ub2) {
      ZUSIZE_T written = 0, consumed = 0;
      if (cc->uxUCS2ToAnsi(encoded, kTextPiece * 8 + 8, units, count, &written, &consumed, target, 0)) return 1;
      out = encoded;
      bytes = static_cast<uint32_t>(written);
    }
    // The LOB takes what it is given in the target's form.
    lob->codePage = static_cast<uint32_t>(target);
    const int16_t rc = lob->stmt->lobAppend(lob, locator, out, bytes);
    // The page goes back before rc is looked at, so a failed append leaves the LOB described as it
    // was.
    lob->codePage = static_cast<uint32_t>(textPage);
    if (rc) {
      stmt->processStdErrors(rc);
      return 1;
    }
  }
  return 0;
}

int ZuLobSink::append(const unsigned char* data, uint32_t length) {
  if (stmt && stmt->curCursor && convertsText()) return appendConverted(data, length);
  int16_t rc = lob && stmt && stmt->curCursor ? lob->stmt->lobAppend(lob, locator, data, length)
                                              : static_cast<int16_t>(TTC_INVALID);
  if (!rc) return 0;
  if (stmt && lob) stmt->processStdErrors(rc);
  else addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

int ZuLobSink::stage(const unsigned char* p, uint32_t length) {
  // Full buffers go out as they fill; the rest waits for the next piece.
  // UTF-8 keeps a character cut at the buffer's end for the next append,
  // as each append's data is converted on its own.
  const bool utf8 = lob && lob->codePage == 106 && bufferSize > 8;
  // The buffer goes out also when it fills exactly, so filled is below bufferSize on return. With
  // a buffer of 10, 6 bytes staged and 9 new ones, 4 top it up, 10 go out and 5 wait. In UTF-8 up
  // to 3 bytes of a cut character move to the front and lead the next round; a bufferSize above 8
  // leaves room for progress beside them.
  while (filled + static_cast<uint64_t>(length) >= bufferSize) {
    const uint32_t top = bufferSize - filled;
    memcpy(buffer + filled, p, top);
    p += top;
    length -= top;
    const uint32_t keep = utf8 ? cutTail(buffer, bufferSize) : 0;
    if (append(buffer, bufferSize - keep)) return 1;
    memmove(buffer, buffer + bufferSize - keep, keep);
    filled = keep;
  }
  if (length) memcpy(buffer + filled, p, length);
  filled += length;
  return 0;
}

int ZuLobSink::writeData(const void* data, ZUSIZE_T length, int more) {
  const auto* p = static_cast<const unsigned char*>(data);
  totalWritten += length;
  // Pieces with more set are staged; the last one sends what is left. With a bufferSize of 100 and
  // 30 bytes staged, a last piece of 50 goes out joined as one append of 80, while one of 90 takes
  // two appends, 30 and then 90. UTF-8 goes through stage again in the second case, so that the
  // boundary cannot split a character.
  if (more) return stage(p, length);
  const uint32_t staged = filled;
  if (!staged) return length ? append(p, length) : 0;
  if (staged + static_cast<uint64_t>(length) < bufferSize) {
    filled = 0;
    if (length) memcpy(buffer + staged, p, length);
    return append(buffer, staged + length);
  }
  if (lob && lob->codePage == 106) {
    // A character may span the staged bytes and the new ones.
    if (stage(p, length)) return 1;
    const uint32_t rest = filled;
    filled = 0;
    return rest ? append(buffer, rest) : 0;
  }
  filled = 0;
  if (append(buffer, staged)) return 1;
  return length ? append(p, length) : 0;
}

int ZuLobSink::getData(void**, ZUSIZE_T*, int*) {
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

int ZuLobSink::dataWritten(ZUSIZE_T, int) {
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

int ZuLobSink::prepareToCache() {
  // A pooled sink keeps nothing of the statement it served.
  lob = nullptr;
  stmt = nullptr;
  locator = nullptr;
  return 0;
}

// The server call comes first because it needs the object, and the object is deleted whatever the
// call returns. The caller gets the status but cannot try again: without a LOB the next call
// returns TTC_OK at once.
int16_t ZuLobSink::lobFreeTemporary() {
  if (!lob) return TTC_OK;
  int16_t rc = lob->stmt ? lob->stmt->lobFreeTemporary(lob, locator) : static_cast<int16_t>(TTC_INVALID);
  delete lob;
  lob = nullptr;
  return rc;
}

// ---------------------------------------------------------------- source

ZuLobSource::~ZuLobSource() { freeMemory(); }

TTCStmt* ZuLobSource::cursor() const {
  if (lob && lob->stmt) return lob->stmt;
  return stmt ? stmt->curCursor : nullptr;
}

void ZuLobSource::freeMemory() {
  ramFree(buffer);
  buffer = nullptr;
  closeFile();
}

int16_t ZuLobSource::closeFile() {
  if (!fileOpen) return TTC_OK;
  // Cleared before the call, so a close that fails is not tried again by a later reset or by the
  // destructor.
  fileOpen = 0;
  TTCStmt* c = cursor();
  return c ? c->lobFileClose(lob, locator) : static_cast<int16_t>(TTC_OK);
}

int ZuLobSource::prepareToCache() {
  ramFree(buffer);
  buffer = nullptr;
  int16_t rc = closeFile();
  if (rc && stmt) {
    stmt->oraConnection()->processStdErrors(rc);
    return 1;
  }
  return 0;
}

int ZuLobSource::init() {
  position = bufPos = bufEnd = 0;
  buffer = nullptr;
  fileOpen = 0;
  if (!stmt) {
    codePage = -1;
    return 0;
  }
  if (fetchLength()) return 1;
  chooseUnitsPerRead();
  return 0;
}

int ZuLobSource::reset() {
  position = bufPos = bufEnd = 0;
  return 0;
}

int ZuLobSource::reset(Or8Statement* statement, TTCLob* source, const unsigned char* lobLocator, int32_t wanted) {
  // The old file is closed first, since closeFile needs the old LOB and locator that the next
  // lines overwrite. A failed close is posted but does not stop the reset.
  int16_t closed = closeFile();
  if (closed && stmt) stmt->processStdErrors(closed);
  stmt = statement;
  lob = source;
  memcpy(locator, lobLocator, kTTCLocatorRoom);
  position = bufPos = bufEnd = 0;
  if (fetchLength()) return 1;
  if (wanted != codePage) {
    codePage = wanted;
    chooseUnitsPerRead();
  }
  return 0;
}

int ZuLobSource::fetchLength() {
  TTCStmt* c = cursor();
  if (!c || !stmt) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  for (;;) {
    int16_t rc = c->lobGetLength(lob, locator, &lobLength);
    if (!rc) return 0;
    if (stmt->processStdErrors(rc) != OR8_RETRY) return 1;
  }
}

void ZuLobSource::chooseUnitsPerRead() {
  // Sets how many units one read may ask for so that their bytes fit chunkSize at worst. For a
  // chunk of 9000 bytes that is 9000 with page 0, 3000 in UTF-8 at 3 bytes a unit, 4500 in UTF-16,
  // and 4500 for a database page of at most 2 bytes per character. An unknown maximum of 0 counts
  // as 1 and keeps the division valid.
  if (codePage == 0) {
    unitsPerRead = chunkSize;
  } else if (codePage == 106) {
    unitsPerRead = chunkSize / 3;
  } else if (utf16Page(codePage)) {
    unitsPerRead = chunkSize / 2;
  } else {
    const TTCConnData* d = stmt ? stmt->oraConnection()->connData : nullptr;
    maxCharBytes = d ? static_cast<uint32_t>(d->dbMaxBytesPerChar) : 0;
    minCharBytes = d ? static_cast<uint32_t>(d->dbMinBytesPerChar) : 0;
    unitsPerRead = chunkSize / (maxCharBytes > 1 ? maxCharBytes : 1);
  }
}

int ZuLobSource::openFile() {
  // The file is opened with the first read. Later pieces find position above 0, and after reset()
  // without arguments, which leaves the file open, fileOpen prevents a second opening.
  if (!lob || lob->lobType != 114 || position != 0 || fileOpen) return 0;
  for (;;) {
    int16_t rc = cursor()->lobFileOpen(lob, locator);
    if (!rc) break;
    if (stmt->processStdErrors(rc) != OR8_RETRY) return 1;
  }
  fileOpen = 1;
  return 0;
}

bool ZuLobSource::allocateBuffer() {
  if (buffer) return true;
  buffer = static_cast<unsigned char*>(ramMalloc(chunkSize));
  if (!buffer) ramAddMemoryError();
  return buffer != nullptr;
}

int ZuLobSource::readPiece(void* target, uint32_t room, uint32_t units, uint32_t* bytes, uint32_t* read) {
  // The read takes the room and units asked for and leaves what it stored:
  // nothing when it ends at the LOB's end (100) or fails.
  for (;;) {
    *bytes = room;
    *read = units;
    // position is the number of units already read, while lobRead counts from 1, hence the + 1.
    // Both counts are set again before each try because the call overwrites them.
    int16_t rc = cursor()->lobRead(lob, locator, bytes, read, position + 1, target, codePage);
    if (rc == 100) rc = 0;
    if (!rc) break;
    if (stmt->processStdErrors(rc) != OR8_RETRY) return 1;
  }
  // A server that hands out less than it measured ends the LOB there, so
  // that no caller loops on empty reads.
  if (*read == 0) {
    lobLength = position;
    *bytes = 0;
  }
  position += *read;
  return 0;
}

// Hands out a pointer to the source's own buffer instead of copying. The next buffered read
// overwrites the bytes, so the caller has to use them before it asks again.
int ZuLobSource::getData(const void** data, ZUSIZE_T* gotBytes, int* more) {
  *gotBytes = 0;
  *data = nullptr;
  if (openFile()) return 1;
  if (position >= lobLength) {
    *more = 0;
    return 0;
  }
  if (!allocateBuffer()) return 1;
  const uint32_t left = lobLength - position;
  const uint32_t units = left < unitsPerRead ? left : unitsPerRead;
  uint32_t bytes = 0, read = 0;
  if (readPiece(buffer, chunkSize, units, &bytes, &read)) return 1;
  if (lob && lob->ub2Form == 2)
    lob->ub2Form = TTCLob::varyingWidth(locator) && stmt->oraConnection()->connData->serverVersion != 81600 &&
                           stmt->oraConnection()->connData->serverVersion != 81700
                       ? 1
                       : 0;
  // Raw UTF-16 comes in the server's byte order; only UTF-16 is swapped.
  if (lob && lob->ub2Form == 0 && static_cast<uint32_t>(codePage) != lob->codePage && utf16Page(codePage) &&
      utf16Page(static_cast<int32_t>(lob->codePage))) {
    uint32_t swap = read < bytes / 2 ? read : bytes / 2;
    auto* w = reinterpret_cast<unsigned short*>(buffer);
    uxUCS2Swap(w, w, swap);
  }
  *data = buffer;
  *gotBytes = bytes;
  *more = position < lobLength ? 1 : 0;
  return 0;
}

int ZuLobSource::getData(void* out, ZUSIZE_T room, ZUSIZE_T* gotBytes, int* more) {
  // more is also an argument: 0 on entry lets whole units be read straight into the caller's
  // memory. It has to be saved here, before the ways out below overwrite it.
  const bool exactFitAllowed = *more == 0;
  *gotBytes = 0;
  if (openFile()) return 1;
  uint32_t held = bufEnd - bufPos;
  if (!held && position >= lobLength) {
    *more = 0;
    return 0;
  }
  if (!room) {
    *more = held || position < lobLength ? 1 : 0;
    return 0;
  }
  auto* to = static_cast<unsigned char*>(out);
  uint32_t got = 0;
  if (held) {
    const uint32_t n = held < room ? held : room;
    memcpy(to, buffer + bufPos, n);
    bufPos += n;
    got = n;
    room -= n;
    if (!room) {
      *gotBytes = got;
      *more = bufEnd > bufPos || position < lobLength ? 1 : 0;
      return 0;
    }
    if (position >= lobLength) {
      *gotBytes = got;
      *more = 0;
      return 0;
    }
  }
  bufPos = bufEnd = 0;
  // Whole units that fit the room exactly go straight into it.
  uint32_t perUnit = codePage == 0 ? 1 : utf16Page(codePage) ? 2 : 0;
  if (!perUnit && codePage != 106 && maxCharBytes && maxCharBytes == minCharBytes) perUnit = maxCharBytes;
  // A room of 7 bytes at 2 per unit takes 3 units, 6 bytes, directly. In a room of 1 no whole unit
  // fits, and the buffered way below splits the unit over two calls. Pages whose characters vary
  // in width have perUnit 0 and go that way too.
  if (exactFitAllowed && perUnit && room / perUnit) {
    const uint32_t left = lobLength - position;
    uint32_t units = room / perUnit;
    if (units > left) units = left;
    uint32_t bytes = 0, read = 0;
    if (readPiece(to + got, room, units, &bytes, &read)) return 1;
    *gotBytes = got + bytes;
    *more = position < lobLength ? 1 : 0;
    return 0;
  }
  if (!allocateBuffer()) return 1;
  while (room && position < lobLength) {
    const uint32_t left = lobLength - position;
    const uint32_t units = left < unitsPerRead ? left : unitsPerRead;
    uint32_t bytes = 0, read = 0;
    if (readPiece(buffer, chunkSize, units, &bytes, &read)) return 1;
    // With room for 10 and a piece of 16 bytes, 10 are copied and the last 6 stay in the buffer
    // for the next call. position has already moved past them, so more has to look at the buffer
    // as well as at position.
    if (bytes > room) {
      memcpy(to + got, buffer, room);
      got += room;
      bufPos = room;
      bufEnd = bytes;
      room = 0;
    } else {
      memcpy(to + got, buffer, bytes);
      got += bytes;
      room -= bytes;
    }
  }
  *gotBytes = got;
  *more = bufEnd > bufPos || position < lobLength ? 1 : 0;
  return 0;
}
