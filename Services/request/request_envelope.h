// Building blocks of the requests sent to the relay server and the file
// server: request texts, XML escaping of values, the RC6 + Base64
// encryption, the encrypted envelope, the letter encoding of form fields,
// and a few text helpers. Nothing here keeps state or writes anywhere:
// keys and passwords pass through and are never printed or stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A request text under construction; it only ever grows.
class CXMLString {
 public:
  static constexpr std::string_view kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";

  CXMLString() { Init(); }
  void Init() { text_ = kProlog; }
  // "<" and the tag.
  void AddVXMLBlock(std::string_view tag);
  // ` name="value"`; the value is taken as already escaped.
  void AddVXMLTag(std::string_view name, std::string_view value);
  // " />".
  void CloseVXMLBlock();
  // The text followed by "</body>"; the object is unchanged.
  std::string toString() const;

 private:
  std::string text_;
};

// The value with XML escaping as element names get it: quotes, "<", ">"
// and "&" (but not "&" before "#") become entities.
std::string getNoDecodedValue(std::string_view value);

// Base64 of the RC6 encryption of the text (up to its first zero byte)
// under the key text and the time *timePointer, or the current calendar
// time in seconds when timePointer is null. An empty text gives "".
std::string encryptS(std::string_view text, std::string_view key, const uint32_t* timePointer);

// The envelope: the prolog, then <encrypted enc_data="..." login="..." />
// and "</body>"; enc_data is encryptS of the xml, login escaped.
std::string GetEncryptedXML(std::string_view xml, std::string_view key, std::string_view login,
                            const uint32_t* timePointer);

// Two capital letters per byte up to the first zero byte: low 4 bits first,
// then high 4 bits, as "A" + value.
std::string abcd_encode(std::span<const uint8_t> data);
extern const char abcd_chars[27];

// True for exactly 32 characters of digits and lower-case a to f.
bool ismd5(std::string_view text);

// One integer through a printf format, at most 239 characters.
std::string sint(int32_t value, const char* format);

// First occurrence of the (non-empty) needle lying wholly within the
// haystack, which may hold zero bytes; null when there is none.
const char* memstr(std::span<const char> haystack, std::string_view needle);

// Dotted form of an IPv4 address held lowest byte first ("%d.%d.%d.%d")
// into the caller's buffer of at least 16 bytes; returns the buffer.
char* inet_ntoa(uint32_t address, std::span<char> buffer);
