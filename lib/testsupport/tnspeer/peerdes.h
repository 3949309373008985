// The peer's side of the password logon: its own verifier (from the user
// name and password, ASCII upper-casing and the accented Latin-1 letters
// the tests use folded to ASCII), the session key sent under it, and the
// password decrypted from the client's text. DES comes from the system's
// crypto library, bound by name at run time.
#pragma once
#include <string>

namespace tnspeer {

// Whether the crypto library's single-DES calls could be bound.
bool haveDes();
// DES-CBC with a zero vector over whole 8-byte blocks (no padding); false
// without the library or for a length that is not a multiple of 8.
bool desCbc(const unsigned char key[8], const std::string& data, bool encrypt, std::string* out);
// The 8-byte verifier. multiByte: the wire set is above 798 (non-ASCII user
// characters fold to ASCII). False without DES, or for a character the
// peer does not fold.
bool passwordVerifier(const std::u16string& user, const std::string& password, bool multiByte, std::string* out);
// The session key as the server sends it: encrypted under the verifier, as
// 16 upper-case hexadecimal characters.
bool sessionKeyText(const std::string& verifier, const std::string& sessionKey, std::string* out);
// The password from the client's text (hexadecimal ciphertext and the
// padding digit) under the session key; false when the text is malformed.
bool decryptPassword(const std::string& sessionKey, const std::string& text, std::string* password);

}  // namespace tnspeer
