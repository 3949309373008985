/*
 * Turns the bytes of an RPC request into a list of calls, and turns calls and scripted results
 * back into reply tokens. Decoding moves one cursor forward through the payload: decodeRpc reads a
 * call's name and options, readParam takes over for the parameters, and the first field that does
 * not fit ends the whole decode with a reason. UTF-16 values are held as UTF-8 in between, so
 * replies convert them back. The protocol version picks the width of names and, for long types,
 * the mark for NULL.
 */
#include "tdspeerrpc.h"

namespace tdspeer {

namespace {

bool utf16Type(uint8_t t) { return t == 0x63 || t == 0xE7 || t == 0xEF; }
bool longType(uint8_t t) { return t == 0x22 || t == 0x23 || t == 0x63; }
// These carry a two-byte maximum and a two-byte length, which leaves 0xFFFF free to mean NULL
// beside an empty value.
bool bigType(uint8_t t) { return t == 0xA5 || t == 0xA7 || t == 0xAD || t == 0xAF || t == 0xE7 || t == 0xEF; }
bool decimalType(uint8_t t) { return t == 0x6A || t == 0x6C; }
bool smallType(uint8_t t) {
  switch (t) {
    case 0x24: case 0x25: case 0x26: case 0x27: case 0x2D: case 0x2F: case 0x68: case 0x6D: case 0x6E: case 0x6F:
      return true;
    default:
      return false;
  }
}
// The fixed-length types' sizes; 0 for the others.
unsigned fixedSize(uint8_t t) {
  switch (t) {
    case 0x30: case 0x32: return 1;
    case 0x34: return 2;
    case 0x38: case 0x3A: case 0x3B: case 0x7A: return 4;
    case 0x3C: case 0x3D: case 0x3E: case 0x7F: return 8;
    default: return 0;
  }
}

struct Cursor {
  const Bytes& p;
  size_t at;
  std::string* why;
  // Tests for n more bytes without moving the cursor; the callers advance it after reading, so it
  // stays within the payload.
  bool need(size_t n, const char* what) {
    if (at + n <= p.size()) return true;
    *why = std::string(what) + " runs past the request";
    return false;
  }
};

bool readParam(Cursor& c, uint8_t version, RpcParam* r) {
  if (!c.need(1, "parameter name")) return false;
  size_t n = at8(c.p, c.at);
  size_t bytes = version == kTds42 ? n : 2 * n;
  // Covers the length byte, the name, the status and the type together, so the reads up to the
  // type need no further test.
  if (!c.need(1 + bytes + 2, "parameter head")) return false;
  if (version == kTds42)
    r->name = fromLatin1(c.p.data() + c.at + 1, n);
  else
    fromUtf16le(c.p.data() + c.at + 1, bytes, &r->name);
  c.at += 1 + bytes;
  r->status = static_cast<uint8_t>(at8(c.p, c.at));
  r->type = static_cast<uint8_t>(at8(c.p, c.at + 1));
  c.at += 2;
  const uint8_t t = r->type;
  size_t length = 0;
  // This type has no length and no value behind it, so the parameter ends here as NULL.
  if (t == 0x1F) {
    r->null = true;
    return true;
  }
  if (unsigned size = fixedSize(t)) {
    r->maxLength = size;
    length = size;
  } else if (longType(t)) {
    if (!c.need(8, "long value head")) return false;
    r->maxLength = get32le(c.p, c.at);
    uint32_t l = get32le(c.p, c.at + 4);
    c.at += 8;
    // Under 4.2 a zero length is the NULL mark, so an empty long value reads as NULL; the later
    // form has a mark of its own.
    r->null = version == kTds42 ? l == 0 : l == 0xFFFFFFFFu;
    length = r->null ? 0 : l;
  } else if (decimalType(t)) {
    if (!c.need(4, "decimal head")) return false;
    r->maxLength = at8(c.p, c.at);
    r->precision = static_cast<uint8_t>(at8(c.p, c.at + 1));
    r->scale = static_cast<uint8_t>(at8(c.p, c.at + 2));
    length = at8(c.p, c.at + 3);
    c.at += 4;
    // Clients declare the size class of the precision or the largest; a
    // value is never longer than what was declared.
    if (r->maxLength < 1 || r->maxLength > 17 || length > r->maxLength)
      return *c.why = "decimal of length " + std::to_string(length) + " in " + std::to_string(r->maxLength), false;
    r->null = length == 0;
  } else if (bigType(t)) {
    if (version == kTds42) return *c.why = "type " + std::to_string(t) + " under 4.2", false;
    if (!c.need(4, "value head")) return false;
    r->maxLength = get16le(c.p, c.at);
    length = get16le(c.p, c.at + 2);
    c.at += 4;
    r->null = length == 0xFFFF;
    // The mark is not a size: 65535 value bytes would otherwise be demanded below.
    if (r->null) length = 0;
    else if (length > r->maxLength) return *c.why = "value longer than its maximum", false;
  } else if (smallType(t)) {
    if (!c.need(2, "value head")) return false;
    r->maxLength = at8(c.p, c.at);
    length = at8(c.p, c.at + 1);
    c.at += 2;
    r->null = length == 0;
    if (length > r->maxLength) return *c.why = "value longer than its maximum", false;
  } else {
    return *c.why = "parameter type " + std::to_string(t) + " is not read", false;
  }
  if (!c.need(length, "parameter value")) return false;
  if (utf16Type(t)) {
    if (!fromUtf16le(c.p.data() + c.at, length, &r->value)) return *c.why = "odd UTF-16 value", false;
  } else {
    r->value = c.p.substr(c.at, length);
  }
  c.at += length;
  return true;
}

}  // namespace

// At least one call is needed, so an empty payload is refused, and so is one that ends right after
// a separator. Calls decoded before a failure stay in *out, so its content means nothing after
// false.
bool decodeRpc(const Bytes& p, uint8_t version, std::vector<RpcCall>* out, std::string* why) {
  out->clear();
  Cursor c{p, 0, why};
  for (;;) {
    RpcCall call;
    if (version == kTds42) {
      if (!c.need(1, "procedure name")) return false;
      size_t n = at8(p, c.at);
      if (!c.need(1 + n + 2, "procedure name")) return false;
      call.procedure = fromLatin1(p.data() + c.at + 1, n);
      c.at += 1 + n;
    } else {
      if (!c.need(2, "procedure name")) return false;
      size_t n = get16le(p, c.at);
      // 0xFFFF in place of the name length announces a number: FF FF 0A 00 gives procedureId 10
      // and the procedure name "#10".
      if (n == 0xFFFF) {
        if (!c.need(4 + 2, "procedure id")) return false;
        call.procedureId = static_cast<uint16_t>(get16le(p, c.at + 2));
        call.procedure = "#" + std::to_string(call.procedureId);
        c.at += 4;
      } else {
        if (!c.need(2 + 2 * n + 2, "procedure name")) return false;
        fromUtf16le(p.data() + c.at + 2, 2 * n, &call.procedure);
        c.at += 2 + 2 * n;
      }
    }
    call.options = static_cast<uint16_t>(get16le(p, c.at));
    c.at += 2;
    // Parameters have no count; they run until the payload ends or 0x80 stands where a name length
    // would.
    while (c.at < p.size() && at8(p, c.at) != 0x80) {
      RpcParam r;
      if (!readParam(c, version, &r)) return false;
      call.params.push_back(std::move(r));
    }
    out->push_back(std::move(call));
    if (c.at >= p.size()) return true;
    ++c.at;  // the separator
  }
}

// Keeps the parameters of the first call only, though the whole batch must decode.
bool decodeRpcParams(const Bytes& payload, std::vector<RpcParam>* out, std::string* why, uint8_t version) {
  std::vector<RpcCall> calls;
  if (!decodeRpc(payload, version, &calls, why)) return false;
  *out = calls.empty() ? std::vector<RpcParam>() : calls[0].params;
  // Here 8-bit text reads as UTF-8 (from ISO 8859-1), as the peer's other
  // texts do.
  for (RpcParam& r : *out)
    if (r.type == 0x23 || r.type == 0x27 || r.type == 0x2F || r.type == 0xA7 || r.type == 0xAF)
      r.value = fromLatin1(r.value.data(), r.value.size());
  return true;
}

Bytes returnValue(const RpcParam& d, const std::optional<Bytes>& value, uint8_t version) {
  const uint8_t t = d.type;
  Bytes v = value ? *value : Bytes();
  // Has to come before the lengths are written, as they count wire bytes: "ab" goes out as four.
  if (value && utf16Type(t)) v = utf16le(*value);
  Bytes body = bVarChar(d.name, version) + u8(1) + le16(0) + le16(0) + u8(t);
  if (fixedSize(t)) {
    body += v;
  } else if (decimalType(t)) {
    body += u8(17) + u8(d.precision) + u8(d.scale) + u8(value ? static_cast<unsigned>(v.size()) : 0) + v;
  } else if (bigType(t)) {
    body += le16(d.maxLength) + le16(value ? static_cast<unsigned>(v.size()) : 0xFFFF) + v;
  } else {
    body += u8(d.maxLength) + u8(value ? static_cast<unsigned>(v.size()) : 0) + v;
  }
  return u8(0xAC) + le16(static_cast<unsigned>(body.size())) + body;
}

// Scripted outputs are matched by order among the output parameters, not by position in the call.
// With one scripted output and parameters in, out, out, the first out takes it and the second
// returns the value it was sent with.
Bytes procedureReply(const Procedure& p, const RpcCall& call, uint8_t version, bool more) {
  Bytes out = p.results;
  size_t output = 0;
  for (const RpcParam& param : call.params) {
    if (!(param.status & 1)) continue;
    std::optional<Bytes> value;
    if (output < p.outputs.size()) {
      value = p.outputs[output];
    } else if (!param.null) {
      value = param.value;
    }
    ++output;
    out += returnValue(param, value, version);
  }
  return out + returnStatus(p.returnStatus) + doneProc(more ? kDoneMore : 0);
}

}  // namespace tdspeer
