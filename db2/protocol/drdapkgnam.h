// A package name with its consistency token, section number and query
// instance id, and the cached wire body that PKGNAMCSN, PKGNAMCT and PKGNAM
// carry.
#pragma once
#include <cstdint>

#include "zuobject.h"

class DrdaNetWriteBuffer;

class DrdaPkgNamCsn : public ZuObject {
 public:
  static const uint32_t kNameMax = 128;
  static const uint32_t kFixedField = 18;
  static const uint32_t kTokenBytes = 8;
  static const uint32_t kFixedLength = 3 * kFixedField + kTokenBytes;  // 62
  static const uint32_t kQueryInstanceMax = 64;

  // Any text may be null; names are cut to 128 characters.
  DrdaPkgNamCsn(const char* rdbName, const char* collection, const char* packageId, uint16_t section,
                const char* consistencyToken);
  ~DrdaPkgNamCsn() override = default;

  // The fixed 18-byte fields cannot hold a name, or the package id with its
  // letter, longer than 18 characters.
  bool needsLongForm() const;
  // Makes encodedBody current for sectionKind (converted from 1252 to
  // ddmCcsid through the writer); the body's length, 0 on failure.
  uint16_t encode(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid);

  char collection[kNameMax + 1] = {};
  uint16_t collectionLength = kFixedField;
  char packageId[kNameMax + 1] = {};
  uint16_t packageIdLength = kFixedField;
  uint16_t packageIdOffset = 0;
  char consistencyToken[138] = {};
  char rdbName[kNameMax + 1] = {};
  uint16_t rdbNameLength = kFixedField;
  uint16_t section = 0;
  uint32_t fixedSection = 0;
  unsigned char queryInstanceId[kQueryInstanceMax] = {};
  uint16_t queryInstanceIdLength = 0;
  char sectionKind = 'A';
  uint32_t encoded = 0;
  char encodedKind = 0;
  unsigned char encodedBody[786] = {};
  uint16_t encodedLength = kFixedLength;

 private:
  int encodeFixed(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid);
  int encodeLong(DrdaNetWriteBuffer* writer, uint16_t ddmCcsid);
  // One field of width characters at target; fieldBytes receives its size.
  int field(DrdaNetWriteBuffer* writer, const char* text, uint32_t width, uint16_t ddmCcsid, unsigned char* target,
            uint32_t room, uint32_t* fieldBytes);
  int packageField(DrdaNetWriteBuffer* writer, uint32_t width, uint16_t ddmCcsid, unsigned char* target,
                   uint32_t room, uint32_t* fieldBytes);
};
