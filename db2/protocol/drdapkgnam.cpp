/*
 * Turns the three names of a DB2 package and its consistency token into the byte layout that goes
 * on the wire, and keeps the result for reuse. The constructor cuts and stores the names; encode
 * then picks the layout of 18-character fields or the one with length prefixes. Both pass their
 * text through field, and the package id goes through packageField, which adds the section letter.
 * The cached body is matched by that letter alone, so names, token and CCSID must stay as they
 * were at the first encode, or encoded must be set back to 0.
 */
#include "drdapkgnam.h"

#include <cstring>

#include "drdanetwritebuffer.h"
#include "drdautil.h"
#include "zuchar.h"

namespace {
// A null text leaves the target untouched and reports 18, the width that widthOf gives to a short
// name as well. Longer text is cut at max, so the target needs max + 1 bytes.
uint16_t copyName(char* target, const char* text, uint32_t max) {
  if (!text) return DrdaPkgNamCsn::kFixedField;
  size_t n = strnlen(text, max);
  memcpy(target, text, n);
  target[n] = 0;
  return static_cast<uint16_t>(n);
}
uint32_t widthOf(uint32_t length) { return length > DrdaPkgNamCsn::kFixedField ? length : DrdaPkgNamCsn::kFixedField; }
}  // namespace

DrdaPkgNamCsn::DrdaPkgNamCsn(const char* rdb, const char* coll, const char* package, uint16_t sectionNumber,
                             const char* token)
    : section(sectionNumber) {
  rdbNameLength = copyName(rdbName, rdb, kNameMax);
  collectionLength = copyName(collection, coll, kNameMax);
  if (coll) strUpper(reinterpret_cast<unsigned char*>(collection));
  packageIdLength = copyName(packageId, package, kNameMax);
  // Up to 137 characters are kept, but the encoders copy 8 bytes; a shorter token is filled up by
  // the zeros the array starts with.
  if (token) copyName(consistencyToken, token, sizeof consistencyToken - 1);
}

bool DrdaPkgNamCsn::needsLongForm() const {
  // The letter goes into the package id's field: with it the id must fit too.
  return rdbNameLength > kFixedField || collectionLength > kFixedField || packageIdLength + 1u > kFixedField;
}

int DrdaPkgNamCsn::field(DrdaNetWriteBuffer* writer, const char* text, uint32_t width, uint16_t ddmCcsid,
                         unsigned char* target, uint32_t room, uint32_t* fieldBytes) {
  // UTF-16 takes two bytes a character. The widest field, a 128-character id with its letter, is
  // 129 characters or 258 bytes, which leaves two bytes of scratch for the NUL.
  uint32_t bytes = drdaIsUtf16Ccsid(ddmCcsid) ? 2 * width : width;
  if (bytes > room) return 1;
  // The writer puts a NUL after the field: it goes to a scratch area, so
  // that the field after this one is never touched.
  unsigned char scratch[2 * (kNameMax + 1) + 2];
  if (writer->writeFixedLengthEncodedStringInBuffer(reinterpret_cast<const unsigned char*>(text), scratch, width,
                                                    1252, ddmCcsid))
    return 1;
  memcpy(target, scratch, bytes);
  *fieldBytes = bytes;
  return 0;
}

int DrdaPkgNamCsn::packageField(DrdaNetWriteBuffer* writer, uint32_t width, uint16_t ddmCcsid,
                                unsigned char* target, uint32_t room, uint32_t* fieldBytes) {
  char text[kNameMax + 2];
  size_t n = strlen(packageId);
  memcpy(text, packageId, n);
  // The letter stands directly behind the id, before any fill: "PKG" with 'A' is sent as "PKGA".
  text[n] = sectionKind;
  text[n + 1] = 0;
  return field(writer, text, width, ddmCcsid, target, room, fieldBytes);
}

int DrdaPkgNamCsn::encodeFixed(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid) {
  unsigned char* end = encodedBody + sizeof encodedBody;
  unsigned char* p = encodedBody;
  uint32_t bytes = 0;
  if (field(writer, rdbName, kFixedField, ddmCcsid, p, static_cast<uint32_t>(end - p), &bytes)) return 1;
  p += bytes;
  if (field(writer, collection, kFixedField, ddmCcsid, p, static_cast<uint32_t>(end - p), &bytes)) return 1;
  p += bytes;
  packageIdOffset = static_cast<uint16_t>(p - encodedBody);
  if (packageField(writer, kFixedField, ddmCcsid, p, static_cast<uint32_t>(end - p), &bytes)) return 1;
  p += bytes;
  memcpy(p, consistencyToken, kTokenBytes);
  // With a single-byte CCSID this is 3 * 18 + 8 = 62, with UTF-16 3 * 36 + 8 = 116.
  encodedLength = static_cast<uint16_t>(p + kTokenBytes - encodedBody);
  return 0;
}

int DrdaPkgNamCsn::encodeLong(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid) {
  uint32_t packageWidth = widthOf(packageIdLength + 1u);
  unsigned char* end = encodedBody + sizeof encodedBody;
  unsigned char* p = encodedBody;
  uint32_t bytes = 0;
  const uint32_t widths[2] = {widthOf(rdbNameLength), widthOf(collectionLength)};
  const char* texts[2] = {rdbName, collection};
  for (int i = 0; i < 2; i++) {
    drdaPutU16(p, static_cast<uint16_t>(widths[i]));
    p += 2;
    if (field(writer, texts[i], widths[i], ddmCcsid, p, static_cast<uint32_t>(end - p), &bytes)) return 1;
    p += bytes;
  }
  drdaPutU16(p, static_cast<uint16_t>(packageWidth));
  p += 2;
  packageIdOffset = static_cast<uint16_t>(p - encodedBody);
  if (packageField(writer, packageWidth, ddmCcsid, p, static_cast<uint32_t>(end - p), &bytes)) return 1;
  p += bytes;
  if (end - p < static_cast<long>(kTokenBytes)) return 1;
  memcpy(p, consistencyToken, kTokenBytes);
  encodedLength = static_cast<uint16_t>(p + kTokenBytes - encodedBody);
  return 0;
}

uint16_t DrdaPkgNamCsn::encode(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid) {
  if (encoded && encodedKind == sectionKind) return encodedLength;
  int rc;
  if (encoded) {
    // Only the package id carries the letter: its field is rewritten in place.
    uint32_t bytes;
    // The width must come out as it did in the full encoding, because the token behind this field
    // stays where it is.
    uint32_t width = needsLongForm() ? widthOf(packageIdLength + 1u) : kFixedField;
    rc = packageField(writer, width, ddmCcsid, encodedBody + packageIdOffset,
                      static_cast<uint32_t>(sizeof encodedBody - packageIdOffset), &bytes);
  } else {
    rc = needsLongForm() ? encodeLong(writer, ddmCcsid) : encodeFixed(writer, ddmCcsid);
  }
  if (rc) {
    // A failed rewrite may leave the cached body out of step, so the next call builds it anew.
    encoded = 0;
    return 0;
  }
  encoded = 1;
  encodedKind = sectionKind;
  return encodedLength;
}
