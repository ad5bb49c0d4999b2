// Escaping and decoding of names, attribute values and contents.
#include <cstdint>

#include "Services/xml/xml_document.h"

namespace {

bool StartsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.substr(pos).starts_with(prefix);
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A numeric character reference "&#digits;" or "&#xhex;" at pos. Its ";"
// is required, so a reference never reaches past the text; what it names
// is written as UTF-8, the documents' encoding. Returns the length of the
// reference, or 0 when there is none.
size_t DecodeNumericReference(std::string_view text, size_t pos, std::string& out) {
  size_t i = pos + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t digitsStart = i;
  uint32_t cp = 0;
  bool tooLarge = false;
  for (int d; i < text.size() && (d = DigitValue(text[i], hex)) >= 0; ++i) {
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (cp > 0x10FFFF) {
      tooLarge = true;
      cp = 0x110000;
    }
  }
  if (i == digitsStart || i >= text.size() || text[i] != ';') return 0;
  // A character that cannot stand in a text (zero, surrogates, beyond
  // Unicode) is consumed and gives nothing.
  if (!tooLarge && cp != 0 && (cp < 0xD800 || cp > 0xDFFF)) AppendUtf8(out, cp);
  return i + 1 - pos;
}

}  // namespace

std::string XML::XMLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 10);
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += (i + 1 < text.size() && text[i + 1] == '#') ? "&" : "&amp;"; break;
      default: out += text[i]; break;
    }
  }
  return out;
}

std::string XML::XMLDecode(std::string_view text) {
  static constexpr struct {
    std::string_view entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    i = amp;
    size_t used = 0;
    for (const auto& e : kEntities) {
      if (StartsWith(text, i, e.entity)) {
        out += e.c;
        used = e.entity.size();
        break;
      }
    }
    if (!used && StartsWith(text, i, "&#")) used = DecodeNumericReference(text, i, out);
    // Any other "&" is dropped.
    i += used ? used : 1;
  }
  return out;
}

std::string XMLVariable::GetName(bool noDecode) const { return noDecode ? name_ : XML::XMLDecode(name_); }
std::string XMLVariable::GetValue(bool noDecode) const { return noDecode ? value_ : XML::XMLDecode(value_); }
std::string XMLcontent::GetValue(bool noDecode) const { return noDecode ? text_ : XML::XMLDecode(text_); }
