// The file server's side of the encrypted file request, written apart from
// the receiver's code: the form body, the letter encoding, Base64, the RC6
// decryption (through the reference decryptor of the envelope tests) and
// the attributes of the XML texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace file_server_test {

// Two capital letters A to P per byte, low half first.
std::optional<std::string> AbcdDecode(std::string_view letters);
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);
// %XX sequences back to bytes; nothing on a broken sequence.
std::optional<std::string> PercentDecode(std::string_view text);
// &quot; &apos; &lt; &gt; &amp; back to their characters.
std::string XmlUnescape(std::string_view text);
// The raw value of ` name="..."` in an XML text; nothing when absent.
std::optional<std::string> XmlAttribute(std::string_view xml, std::string_view name);

// Decrypts enc_data with the key the receiver uses: the first 16 bytes of
// the password as four little-endian words, each raised by the server time.
// Trailing zero padding is removed; nothing when the Base64 or the block
// length is wrong.
std::optional<std::string> DecryptRequest(std::string_view base64, std::string_view password, uint32_t serverTime);

struct DecodedFilePost {
  std::string error;       // empty when every step worked
  std::string letters;     // the form field
  std::string envelope;    // the letters decoded
  std::string urlField;    // _fname, unescaped
  std::string login;       // unescaped
  std::string timeShift;   // unescaped
  std::string command;     // the decrypted request text
  std::string data;        // the command's data attribute, unescaped
  std::string fileName;    // the command's fname attribute, unescaped
};

// Takes a multipart body with the boundary "0xKhTmLbOuNdArY" and its one
// field apart and decrypts the request inside.
DecodedFilePost DecodeFilePost(std::string_view body, std::string_view password, uint32_t serverTime);

}  // namespace file_server_test
