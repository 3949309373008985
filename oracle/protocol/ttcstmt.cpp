// The statement's life outside the calls: buffers, SQL text, and the bind
// and define items by position.
#include "ttcstmt.h"

#include <cstring>
#include <initializer_list>

#include "ttcserver.h"
#include "zucharconv.h"
#include "zuerror.h"
#include "zumemory.h"

// The arrays own their items, so the pointers bindByPos and defineByPos hand back through *item
// must not be deleted by the caller.
TTCStmt::TTCStmt(TTCServer* session) : server(session) {
  binds.flags |= ZuArray::OwnsElements;
  defines.flags |= ZuArray::OwnsElements;
}

// oClose runs first because it still needs the session, so the session must outlive its
// statements.
TTCStmt::~TTCStmt() {
  if (cursorId) oClose();
  ramFree(sqlTextW);
  delete[] cursorText;
  releaseDescriptions();
}

// Returns the code it was given, so a caller can record a failure and return it in one step.
int16_t TTCStmt::record(int16_t code, uint32_t messageId) {
  TTCError* e = addTTCError(server, code, 0);
  if (messageId) e->setMessageId(messageId);
  return code;
}

int16_t TTCStmt::readFailed(int16_t rc) { return processTTCError(server, rc, 0); }

// The counts go to 0 together with the arrays because the position checks rely on them. Item
// pointers callers still hold are dangling afterwards.
void TTCStmt::clearItems() {
  binds.deleteContents();
  defines.deleteContents();
  bindCount = defineCount = 0;
}

// The socket, converter and packet size are taken as they stand at this call; a later change in
// the session is not seen until it is called again.
int16_t TTCStmt::oOpenRefCur() {
  for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&readBuffer), static_cast<TTCNetBuffer*>(&writeBuffer)}) {
    b->converter = server->readBuffer.converter;
    b->conversion = server->readBuffer.conversion;
    b->socket = server->socket;
    b->wire = &server->wire;
  }
  writeBuffer.sendLock = &server->sendLock;
  if (readBuffer.initialize(server->codePage, server->sdu) || writeBuffer.initialize(server->codePage, server->sdu))
    return TTC_FAILED;
  return TTC_OK;
}

int16_t TTCStmt::stmtPrepare(const unsigned short* sql, uint32_t length) {
  // Checked before anything is freed, so a call without text leaves the previous statement intact.
  if (!sql || !length) {
    record(TTC_INVALID, TTC_MSG_NO_TEXT);
    return TTC_FAILED;
  }
  ramFree(sqlTextW);
  // Cleared at once, since a failure below returns early and the destructor frees these pointers
  // again.
  sqlTextW = nullptr;
  sqlLengthW = 0;
  delete[] cursorText;
  cursorText = nullptr;
  sqlLength = 0;
  if (server->cachedDescLimit) {
    // The description cache compares the caller's text; it is converted at
    // the first execute or describe.
    sqlTextW = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(length) + 1) * sizeof(unsigned short)));
    if (!sqlTextW) return record(TTC_NO_MEMORY);
    memcpy(sqlTextW, sql, length * sizeof(unsigned short));
    sqlTextW[length] = 0;
    sqlLengthW = length;
  } else {
    int16_t rc = convertText(sql, length);
    if (rc) return rc;
  }
  clearItems();
  releaseDescriptions();
  // State 0 makes the new text count as unsent. The cursor id is left alone, so an open cursor
  // stays with the statement.
  state = rowsProcessed = 0;
  columnCount = 0xFFFFFFFFu;
  return TTC_OK;
}

int16_t TTCStmt::convertText(const unsigned short* sql, uint32_t length) {
  // The statement's own converter is null until oOpenRefCur has run; the session's then stands in.
  CharacterConverter* cc = readBuffer.converter ? readBuffer.converter : server->readBuffer.converter;
  // Worst case plus one byte: 10 characters at maxCharSize 3 give 31. Widening to size_t comes
  // before the multiplication, so a long text cannot wrap at 32 bits.
  size_t room = static_cast<size_t>(length) * static_cast<uint32_t>(server->maxCharSize) + 1;
  delete[] cursorText;
  cursorText = new (std::nothrow) unsigned char[room];
  if (!cursorText) return record(TTC_NO_MEMORY);
  ZUSIZE_T written = 0;
  // A missing converter counts as a failed conversion. Either way the buffer is dropped, so
  // cursorText never holds partial text.
  if (!cc || cc->uxUCS2ToAnsi(cursorText, room, const_cast<unsigned short*>(sql), static_cast<ZUSIZE_T>(length),
                              &written, server->codePage, 0) != 0) {
    delete[] cursorText;
    cursorText = nullptr;
    return record(TTC_FAILED);
  }
  sqlLength = static_cast<uint32_t>(written);
  return TTC_OK;
}

namespace {
bool isLobType(uint16_t type) { return type >= 112 && type <= 114; }
}  // namespace

int16_t TTCStmt::bindByPos(TTCBind** item, uint32_t position, void* buffer, int32_t length, uint16_t type,
                           int16_t* indicators, uint16_t* lengths, uint16_t* returnCodes, TTCLob* lob) {
  if (!position) return record(TTC_INVALID, TTC_MSG_BAD_POSITION);
  if (!item) return record(TTC_INVALID, TTC_MSG_NO_BIND_ITEM);
  TTCBind* b = *item;
  // An existing item is updated in place and its position is not looked at again; a null *item, or
  // a position past the count, makes a new one.
  bool fresh = !b || position > bindCount;
  uint32_t oldMax = 0;
  if (fresh) {
    b = new TTCBind(this);
    if (!b) return TTC_FAILED;
    if (arraySize > 1) {
      b->rowLengths = static_cast<uint32_t*>(ramMalloc(static_cast<size_t>(arraySize) * sizeof(uint32_t)));
      if (!b->rowLengths) {
        delete b;
        return TTC_FAILED;
      }
    }
  } else if (b->dataType != type) {
    // Another type needs another parse and new metadata.
    state = 0;
    flags &= static_cast<uint8_t>(~bindsSent);
  } else {
    oldMax = b->maxLength;
  }
  b->buffer = buffer;
  // A null buffer stores length 0, yet the declared length still goes to validateAndSetType below.
  b->bufferLength = buffer ? length : 0;
  // Precondition: arraySize is set before the first bind and does not grow while the item lives,
  // as rowLengths was sized from it then.
  if (b->rowLengths)
    for (uint32_t i = 0; i < arraySize; i++) b->rowLengths[i] = static_cast<uint32_t>(b->bufferLength);
  if (b->validateAndSetType(static_cast<unsigned char>(type), static_cast<uint32_t>(length))) {
    if (fresh) delete b;
    return TTC_FAILED;
  }
  uint16_t dbCharSet = server->connData ? server->connData->dbCharSetId : server->wireCharSet;
  if (isLobType(type)) {
    if (lob) {
      lob->lobType = static_cast<uint8_t>(type);
      // Of the three LOB types only 112 carries a character set; the others get 0.
      lob->charSetId = type == 112 ? dbCharSet : 0;
    }
    returnCodes = nullptr;
  }
  b->indicators = indicators;
  b->lengths = lengths;
  b->returnCodes = returnCodes;
  b->charSetId = dbCharSet;
  if (fresh) {
    // Where positions are kept, a gap stays empty (and unsendable) until
    // its own bind fills it.
    int rc = 0;
    // With one bind and position 4, two nulls are added and the count becomes 3, so the item lands
    // at index 3. Without keepBindPositions it would be appended at index 1.
    while (!rc && keepBindPositions && position > bindCount + 1) {
      rc = binds.add(nullptr);
      if (!rc) bindCount++;
    }
    if (!rc && position > bindCount) rc = binds.add(b);
    if (position <= bindCount) {
      // A new item in place of the one bound at this position.
      delete binds.data[position - 1];
      binds.data[position - 1] = b;
    }
    if (rc) {
      delete b;
      return TTC_FAILED;
    }
    // Counted only after the replacement test above: raised earlier, a first bind at position 1
    // would pass that test and delete itself.
    if (position > bindCount) bindCount++;
    *item = b;
  } else if (b->maxLength > oldMax) {
    // A larger maximum, say 20 grown to 50, needs the metadata sent again; a smaller one fits what
    // was already sent.
    flags &= static_cast<uint8_t>(~bindsSent);
  }
  return TTC_OK;
}

int16_t TTCStmt::defineByPos(TTCDefine** item, uint32_t position, void* buffer, int32_t length, uint16_t type,
                             int16_t charSetId, char charSetForm, int16_t* indicators, uint16_t* lengths,
                             uint16_t* returnCodes, TTCLob* lob) {
  if (!position) return record(TTC_INVALID, TTC_MSG_BAD_POSITION);
  if (!item) return record(TTC_INVALID, TTC_MSG_NO_DEFINE_ITEM);
  TTCDefine* d = *item;
  bool fresh = !d;
  if (fresh) {
    // New defines must come in order without gaps: after two, only position 3 is accepted.
    if (position != defineCount + 1) return record(TTC_INVALID, TTC_MSG_BAD_POSITION);
    d = new TTCDefine(this);
    if (!d) return TTC_FAILED;
  }
  d->buffer = buffer;
  d->bufferLength = buffer ? length : 0;
  if (d->validateAndSetType(static_cast<unsigned char>(type), static_cast<uint32_t>(length))) {
    if (fresh) delete d;
    return TTC_FAILED;
  }
  if (isLobType(type)) {
    if (lob) lob->lobType = static_cast<uint8_t>(type);
    returnCodes = nullptr;
  }
  d->indicators = indicators;
  d->lengths = lengths;
  d->returnCodes = returnCodes;
  d->charSetId = static_cast<uint16_t>(charSetId);
  d->charSetForm = static_cast<uint8_t>(charSetForm);
  if (fresh) {
    if (defines.add(d)) {
      delete d;
      return TTC_FAILED;
    }
    defineCount++;
    *item = d;
  }
  return TTC_OK;
}


int16_t blkFileError(TTCStmt* stmt, const ZuError* cause) {
  TTCError* e = stmt->addTTCError(stmt->server, TTC_FAILED, 0);
  // A preset record is left as it is, without this failure's number and text.
  if (e->isPreset()) return TTC_FAILED;
  e->setMessageId(TTC_MSG_SPOOL_FAILED);
  const unsigned short* head = e->getErrorMessage();
  const unsigned short* tail = cause ? cause->getErrorTextW() : nullptr;
  size_t a = 0, b = 0;
  while (head && head[a]) a++;
  while (tail && tail[b]) b++;
  // Two extra units hold the space and the terminator: 10 and 5 characters take 17 units, with the
  // space at index 10 and the terminator at 16.
  auto* text = static_cast<unsigned short*>(ramMalloc((a + b + 2) * sizeof(unsigned short)));
  // Without memory the record keeps its message number but loses the cause's text; the result is
  // the same.
  if (!text) return TTC_FAILED;
  if (a) memcpy(text, head, a * sizeof(unsigned short));
  size_t n = a;
  if (a && b) text[n++] = ' ';
  if (b) memcpy(text + n, tail, b * sizeof(unsigned short));
  text[n + b] = 0;
  e->setMessageText(text);
  ramFree(text);
  return TTC_FAILED;
}
