/*
 * Builds request texts and converts values for them. GetEncryptedXML ties the main path together:
 * encryptS runs the request through RC6 and then Base64, getNoDecodedValue escapes the login, and
 * a CXMLString collects both as attributes. The remaining functions are independent helpers that
 * work only on their arguments.
 */
#include "Services/request/request_envelope.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Services/request/base64.h"
#include "Services/request/rc6.h"
#include "Services/xml/xml_document.h"

const char abcd_chars[27] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Leaves the element open, so the attributes and then CloseVXMLBlock must follow in that order;
// nothing checks it.
void CXMLString::AddVXMLBlock(std::string_view tag) {
  text_ += "<";
  text_ += tag;
}

void CXMLString::AddVXMLTag(std::string_view name, std::string_view value) {
  text_ += " ";
  text_ += name;
  text_ += "=\"";
  text_ += value;
  text_ += "\"";
}

void CXMLString::CloseVXMLBlock() { text_ += " />"; }

std::string CXMLString::toString() const { return text_ + "</body>"; }

std::string getNoDecodedValue(std::string_view value) {
  // The escaping is the document library's own: a name set on an element
  // is stored escaped and read back as stored.
  XML document("", XML::kFromText);
  XMLelement* root = document.GetRootElement();
  root->SetElementName(value);
  return root->GetElementName(true);
}

std::string encryptS(std::string_view text, std::string_view key, const uint32_t* timePointer) {
  // The time used is not written into the envelope, so a caller that needs to know it must pass
  // its own.
  const uint32_t t = timePointer ? *timePointer : static_cast<uint32_t>(std::time(nullptr));
  return base64_encode(rc6encrypt(text, key, t));
}

std::string GetEncryptedXML(std::string_view xml, std::string_view key, std::string_view login,
                            const uint32_t* timePointer) {
  CXMLString envelope;
  envelope.AddVXMLBlock("encrypted");
  // Base64 text holds no quotes, "<" or "&", so unlike the login it needs no escaping.
  envelope.AddVXMLTag("enc_data", encryptS(xml, key, timePointer));
  envelope.AddVXMLTag("login", getNoDecodedValue(login));
  envelope.CloseVXMLBlock();
  return envelope.toString();
}

std::string abcd_encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve(2 * data.size());
  for (uint8_t byte : data) {
    if (byte == 0) break;
    // Byte 0x41 becomes "BE": low half 1, then high half 4.
    out += abcd_chars[byte & 15];
    out += abcd_chars[byte >> 4];
  }
  return out;
}

bool ismd5(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sint(int32_t value, const char* format) {
  char text[240];
  const int n = std::snprintf(text, sizeof text, format, value);
  // snprintf returns the length the full text would have had, so 300 must be cut to the 239
  // characters actually stored; a negative result means a format error.
  return n < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

const char* memstr(std::span<const char> haystack, std::string_view needle) {
  if (needle.empty() || haystack.size() < needle.size()) return nullptr;
  const char* p = haystack.data();
  // The last place a match can start: offset 7 for 10 bytes and a needle of 3. Keeping p at or
  // before it stops memcmp from reading past the haystack.
  const char* const lastStart = haystack.data() + (haystack.size() - needle.size());
  while (p <= lastStart) {
    const void* hit = std::memchr(p, needle[0], static_cast<size_t>(lastStart - p) + 1);
    if (!hit) return nullptr;
    p = static_cast<const char*>(hit);
    if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

char* inet_ntoa(uint32_t address, std::span<char> buffer) {
  if (buffer.empty()) return buffer.data();
  std::snprintf(buffer.data(), buffer.size(), "%d.%d.%d.%d", static_cast<int>(address & 0xFF),
                static_cast<int>((address >> 8) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
                static_cast<int>(address >> 24));
  return buffer.data();
}
