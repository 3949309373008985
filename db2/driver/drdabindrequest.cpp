/*
 * Writes the DRDA commands that bind a package on the server (begin, one per statement, end) and
 * handles the replies peculiar to them. The constructor copies the bind's texts and fills
 * packageName, the record that these commands encode; setPackageName and setLetter edit that
 * record and drop its cached form. setPackageName has to run before writeBGNBND, which takes the
 * isolation level from the name. Each command opens a packet header and a code point, writes its
 * parameters, then fills in the lengths from the inside out.
 */
#include "drdabindrequest.h"

#include <cctype>
#include <cstring>
#include <string>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "zumemory.h"

namespace {
const uint16_t kBGNBND = 0x2002, kBNDSQLSTT = 0x2004, kENDBND = 0x2009;
const uint16_t kRDBNAM = 0x2110, kPKGNAMCT = 0x2112, kVRSNAM = 0x1144, kDFTRDBCOL = 0x2128;
const uint16_t kPKGISOLVL = 0x2124, kPKGRPLOPT = 0x211C, kPKGOWNID = 0x2131, kQRYBLKCTL = 0x2132;
const uint16_t kSQLSTTNBR = 0x2117, kSQLSTT = 0x2414, kSQLSTTVRB = 0x2419, kMAXSCTNBR = 0x2127;
const uint16_t kDECPRC = 0x2106;
const uint32_t kFixed = 18;
const uint16_t kSecmecDataEncryption = 13;

// A null text gives a null copy and leaves *failed alone, so a null result alone does not mean
// failure. The flag is set but not cleared here, which lets one flag cover several copies.
char* copyOf(const char* text, uint32_t* failed) {
  if (!text) return nullptr;
  const size_t n = strlen(text);
  char* p = static_cast<char*>(ramMalloc(n + 1));
  if (!p) {
    ramAddMemoryError();
    *failed = 1;
    return nullptr;
  }
  memcpy(p, text, n + 1);
  return p;
}
}  // namespace

// A failed copy does not stop construction. The creator has to check allocationFailed, because a
// null bindOwner or bindDefaultCollection would simply be left out of BGNBND.
DrdaBindRequest::DrdaBindRequest(DrdaCommunication* comm, const char* collection, const char* defaultCollection,
                                 const char* owner, const char* version, uint32_t replace, DrdaNetReadBuffer* r,
                                 DrdaNetWriteBuffer* w)
    : DrdaRequest(comm, r, w), bindCommunication(comm), bindReplace(replace) {
  bindCollection = copyOf(collection, &allocationFailed);
  bindDefaultCollection = copyOf(defaultCollection, &allocationFailed);
  bindOwner = copyOf(owner, &allocationFailed);
  bindVersion = copyOf(version, &allocationFailed);
  // The record: the connection's RDB name, the collection, no package yet,
  // section 1.
  packageName = DrdaPkgNamCsn(comm->rdbName, collection, nullptr, 1, "DIVI4DI2");
}

// bindVariables is not freed: it points at the caller's vector.
DrdaBindRequest::~DrdaBindRequest() {
  for (char* t : {bindCollection, bindDefaultCollection, bindOwner, bindVersion, bindName}) ramFree(t);
}

// The name must not be null, as it is measured and compared after the copy. The new copy is made
// before the old one is freed, so running out of memory leaves the previous name in place.
int DrdaBindRequest::setPackageName(const char* name) {
  uint32_t failed = 0;
  char* copy = copyOf(name, &failed);
  if (failed) return 1;
  ramFree(bindName);
  bindName = copy;
  const size_t n = strnlen(name, DrdaPkgNamCsn::kNameMax);
  // The second test catches a stored name that merely starts with the new one: with "ABCD" stored
  // and "ABC" given, three characters match and only packageId[3], a 'D', shows the difference.
  if (strncmp(packageName.packageId, name, n) || packageName.packageId[n]) {
    memcpy(packageName.packageId, name, n);
    packageName.packageId[n] = 0;
    packageName.packageIdLength = static_cast<uint16_t>(n);
  }
  packageName.encoded = 0;
  return 0;
}

void DrdaBindRequest::setLetter(char letter) {
  if (packageName.sectionKind != letter) packageName.encoded = 0;
  packageName.sectionKind = letter;
}

// The position from writeCodePoint is kept so that the length can be filled in after the value; 0
// means failure. The other parameter writers follow the same pattern.
int DrdaBindRequest::writeRDBNAM() {
  const uint32_t p = writeBuffer->writeCodePoint(kRDBNAM);
  const char* name = communication->rdbName ? communication->rdbName : "";
  if (!p || writeBuffer->writeFixedEBCDIC(name, kFixed)) return 1;
  return writeBuffer->writeCodePointLen(p, 0);
}

int DrdaBindRequest::writeParameter16(uint16_t codePoint, uint16_t value) {
  const uint32_t p = writeBuffer->writeCodePoint(codePoint);
  if (!p || writeBuffer->appendInt16(value)) return 1;
  return writeBuffer->writeCodePointLen(p, 0);
}

// Unlike the RDB name, the text is written without a fixed width. Null gives an empty value, which
// is how a missing version goes out.
int DrdaBindRequest::writeText(uint16_t codePoint, const char* text) {
  const uint32_t p = writeBuffer->writeCodePoint(codePoint);
  if (!p || writeBuffer->writeEBCDIC(text ? text : "")) return 1;
  return writeBuffer->writeCodePointLen(p, 0);
}

int DrdaBindRequest::writeBGNBND() {
  uint16_t isolation = 0;
  // The fourth character of the name selects the isolation level, so "ABCN" gives 0x2445. A
  // shorter or missing name yields 0 and ends in the default case, before anything has been
  // written to the buffer.
  switch (bindName && strlen(bindName) >= 4 ? bindName[3] : 0) {
    case 'N': isolation = 0x2445; break;
    case 'S': isolation = 0x2444; break;
    case 'U': isolation = 0x2441; break;
    case 'R': isolation = 0x2443; break;
    case 'C': isolation = 0x2442; break;
    default:
      *addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_BAD_PACKAGE_NAME) << (bindName ? bindName : "");
      return 1;
  }
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const uint32_t h = w->writePacketHeader(drda::kTypeRequest, 0);
  const uint32_t o = w->writeCodePoint(kBGNBND);
  if (!o || writeRDBNAM() || writePKGNAMCT(&packageName)) return 1;
  if (c->sqlamLevel > 5 && c->serverClass == DRDA_CLASS_ZOS) {
    if (writeText(kVRSNAM, bindVersion)) return 1;
    if (bindReplace && writeText(0x212D, bindVersion)) return 1;
  }
  if (writeParameter16(0x211B, 0x241C) || writeParameter16(0x211D, 0x2422) || writeParameter16(0x2130, 0x243A))
    return 1;
  if (c->serverClass != DRDA_CLASS_ISERIES && writeParameter16(kDECPRC, 31)) return 1;
  // Upper-casing works on a local copy, so bindDefaultCollection keeps its case. At server level
  // 135 "myLib" goes out as "MYLIB", at 136 unchanged.
  if (bindDefaultCollection && c->serverLevel != 11 && c->serverClass != DRDA_CLASS_ZOS) {
    std::string name = bindDefaultCollection;
    if (c->serverLevel <= 135)
      for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const uint32_t p = w->writeCodePoint(kDFTRDBCOL);
    if (!p || w->writeFixedEBCDIC(name.c_str(), kFixed) || w->writeCodePointLen(p, 0)) return 1;
  }
  if (writeParameter16(0x212F, 1) || writeParameter16(0x211E, 0x2425) || writeParameter16(0x2125, 0x2432) ||
      writeParameter16(kPKGISOLVL, isolation) || writeParameter16(kPKGRPLOPT, bindReplace ? 0x241F : 0x2420))
    return 1;
  if (bindOwner && writeText(kPKGOWNID, bindOwner)) return 1;
  if (writeParameter16(kQRYBLKCTL, 0x2417) || writeParameter16(0x2122, 0x2429) ||
      writeParameter16(0x2121, 0x243C) || writeParameter16(0x2120, 0x2426) || writeParameter16(0x2123, 0x242E))
    return 1;
  // This value is one byte, so writeParameter16, which writes two, cannot serve here.
  if (c->sqlamLevel > 6) {
    const uint32_t p = w->writeCodePoint(0x2167);
    if (!p || w->appendInt8(c->serverClass == DRDA_CLASS_ZOS ? 0xF1 : 0xF3) || w->writeCodePointLen(p, 0)) return 1;
  }
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  // The position from writePacketHeader is not tested above, so the buffer's own flag has the last
  // word.
  return w->writeFailed ? 1 : 0;
}

// Writes two or three packets: the command, the statement text and, if there are any, the
// variables. The chain flag announces a following packet, so the text packet carries it only when
// variables come after it.
int DrdaBindRequest::writeBNDSQLSTT(const unsigned char* text, uint32_t length, uint16_t number,
                                    const std::vector<DrdaBindVariable>* variables) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  bindVariables = variables && !variables->empty() ? variables : nullptr;
  uint32_t h = w->writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
  const uint32_t o = w->writeCodePoint(kBNDSQLSTT);
  // The section has to be set before the record is written. The same number goes out again as the
  // statement number.
  packageName.section = number;
  if (!o || writeRDBNAM() || writePKGNAMCSN(&packageName)) return 1;
  const uint32_t n = w->writeCodePoint(kSQLSTTNBR);
  if (!n || w->appendInt32(number) || w->writeCodePointLen(n, 0)) return 1;
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;

  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  // The packet type and the closing call below must agree: an encrypted packet is closed by
  // writeHeaderLenEncrypted, which also needs the code point's position.
  h = w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject,
                           bindVariables ? drda::kChained | drda::kSameCorrelation : 0);
  const uint32_t s = w->writeCodePoint(kSQLSTT);
  if (!s) return 1;
  // Below level 7 the text goes out as a VCM string in 1252. From level 7 on it is converted to
  // 1208 (UTF-8) behind a 32-bit length, framed by a 0 byte and a 0xFF byte.
  if (c->sqlamLevel < 7) {
    if (w->writeVCMString(text, length, 1252)) return 1;
  } else {
    uint32_t written = 0;
    if (w->appendInt8(0) || w->writeEncodedStringWithLength32(text, length, 1252, 1208, &written) ||
        w->appendInt8(0xFF))
      return 1;
  }
  if (w->writeCodePointLen(s, 0)) return 1;
  if (encrypted ? w->writeHeaderLenEncrypted(h, s, c) : w->writeHeaderLen(h)) return 1;
  if (bindVariables) {
    h = w->writePacketHeader(drda::kTypeObject, 0);
    const uint32_t v = w->writeCodePoint(kSQLSTTVRB);
    if (!v || writeSQLSTTVRB() || w->writeCodePointLen(v, 0) || w->writeHeaderLen(h)) return 1;
  }
  return w->writeFailed ? 1 : 0;
}

// Needs bindVariables to be set; writeBNDSQLSTT calls it only then. The count is sent in 16 bits,
// so the vector may hold at most 65535 entries.
int DrdaBindRequest::writeSQLSTTVRB() {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const std::vector<DrdaBindVariable>& vars = *bindVariables;
  if (w->writeHostU16(static_cast<uint16_t>(vars.size()))) return 1;
  // Decides the width of the length field: at sqlamLevel 7, server level 136 gets 64 bits, while
  // 134 and 135 get 32.
  const bool wide = c->sqlamLevel >= 6 && c->serverLevel != 134 && c->serverLevel != 135;
  for (const DrdaBindVariable& v : vars) {
    const uint32_t length = v.db2Type == 386 ? 0 : 44;
    if (w->writeHostU16(0) || w->writeHostU16(0)) return 1;
    if (wide ? w->writeHostU64(length) : w->writeHostU32(length)) return 1;
    if (w->writeHostU16(v.db2Type) ||
        w->writeHostU16(v.db2Type == 386 ? 0 : static_cast<uint16_t>(c->clientSbcsCcsid)))
      return 1;
    // The names are single-byte text: as many bytes as characters.
    const uint32_t n = static_cast<uint32_t>(strlen(v.name));
    if (w->writeHostU32(n) ||
        w->writeFixedLengthEncodedString(reinterpret_cast<const unsigned char*>(v.name), n, n, 1252, w->sbcsCcsid) ||
        w->writeHostU32(0))
      return 1;
    if (c->sqlamLevel > 6 && w->appendInt8(0xFF)) return 1;
  }
  return 0;
}

// Names the same package as BGNBND as long as neither setter has changed the record in between.
int DrdaBindRequest::writeENDBND(uint16_t sections) {
  DrdaNetWriteBuffer* w = writeBuffer;
  const uint32_t h = w->writePacketHeader(drda::kTypeRequest, 0);
  const uint32_t o = w->writeCodePoint(kENDBND);
  if (!o || writeRDBNAM() || writePKGNAMCT(&packageName) || writeParameter16(kMAXSCTNBR, sections)) return 1;
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  return w->writeFailed ? 1 : 0;
}

// The two bind-state replies set *fail but still skip their object, so that reading can go on
// behind it. The return value is then skipObject's, and callers must look at *fail to learn that
// the bind failed.
int DrdaBindRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x2206:
      addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_BIND_NOT_ACTIVE);
      *fail = 1;
      return skipObject(point);
    case 0x2209:
      addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_BIND_ACTIVE);
      *fail = 1;
      return skipObject(point);
    case 0x2208:
    case 0x002F:
    case 0x0035:
    case 0x2218:
      return skipObject(point);
    default:
      return DrdaRequest::processCodePoint(point, goOn, fail);
  }
}
