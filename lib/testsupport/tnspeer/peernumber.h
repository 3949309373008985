// The peer's own NUMBER encoder, from decimal text, written from the format
// alone: the tests compare it with the layer's decoders.
#pragma once
#include <string>

namespace tnspeer {

// The NUMBER bytes (no length byte) of "[-]digits[.digits]" (or ".digits");
// empty when the text is not such a number or needs more than 20 base-100
// places. Zero is the single byte 0x80.
std::string numberBytes(const std::string& text);

}  // namespace tnspeer
