/*
 * Undoes the layers of an encrypted file request one by one: form body, letter pairs, envelope
 * XML, Base64, RC6, command XML. DecodeFilePost drives the chain and calls the other decoders,
 * except PercentDecode, which serves the query string instead. A decoder that meets malformed
 * input returns nothing, and DecodeFilePost turns that into an error text and stops. Fields filled
 * before the failure stay in the result, so a refused request can still be inspected.
 */
#include "tests/support/file_server/request_decoder.h"

#include <span>

#include "tests/services_xml/rc6_reference.h"

namespace file_server_test {

// Each letter carries four bits as its distance from A. For example "BE" gives low 1 and high 4,
// so the byte 0x41. Empty input decodes to an empty string, not to a failure.
std::optional<std::string> AbcdDecode(std::string_view letters) {
  if (letters.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < letters.size(); i += 2) {
    const char low = letters[i], high = letters[i + 1];
    if (low < 'A' || low > 'P' || high < 'A' || high > 'P') return std::nullopt;
    out += static_cast<char>((low - 'A') | (high - 'A') << 4);
  }
  return out;
}

// Collects four characters into 24 bits and emits three bytes, less one per padding sign. "QUI="
// becomes the group 0x414200 with one pad, so only 0x41 and 0x42 are written.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group. Elsewhere '=' falls through
      // to the alphabet search, which does not find it and refuses the text.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      const size_t v = kAlphabet.find(c);
      // The pad test refuses a letter after padding, as in "QQ=A".
      if (v == std::string_view::npos || pad) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(group >> 16 & 255);
    if (pad < 2) out.push_back(group >> 8 & 255);
    if (pad < 1) out.push_back(group & 255);
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text, so a trailing "%4" is refused. Hex digits may be in
    // either case, and a plus sign stays a plus sign.
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex(text[i + 1]) << 4 | hex(text[i + 2]));
    i += 2;
  }
  return out;
}

// A single pass from left to right that never rescans its output, so "&amp;lt;" becomes "&lt;" and
// not "<". An ampersand that starts none of the five entities is copied unchanged.
std::string XmlUnescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::optional<std::string> XmlAttribute(std::string_view xml, std::string_view name) {
  // The leading space makes the whole attribute name match: without it, a search for fname would
  // also hit _fname. The first match wins.
  const std::string key = " " + std::string(name) + "=\"";
  const size_t at = xml.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = xml.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(from, end - from));
}

std::optional<std::string> DecryptRequest(std::string_view base64, std::string_view password, uint32_t serverTime) {
  auto cipher = Base64Decode(base64);
  // RC6 works on blocks of 16 bytes, so any other length cannot be a ciphertext. A wrong password
  // is not noticed here: it merely yields garbage text, which DecodeFilePost detects.
  if (!cipher || cipher->empty() || cipher->size() % 16) return std::nullopt;
  uint32_t words[4] = {};
  for (size_t i = 0; i < password.size() && i < 16; ++i) {
    // The first character lands in the lowest byte: "ABCDE" gives 0x44434241 and 0x00000045, and
    // the remaining words stay 0. The inner cast keeps characters above 127 from being
    // sign-extended over the other bytes.
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(password[i])) << (8 * (i % 4));
  }
  // Unsigned addition wraps at 32 bits, so a large server time is no special case.
  for (uint32_t& w : words) w += serverTime;
  services_test::ReferenceRC6Decrypt(services_test::ReferenceRC6Schedule(words), *cipher);
  std::string plain(cipher->begin(), cipher->end());
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  return plain;
}

DecodedFilePost DecodeFilePost(std::string_view body, std::string_view password, uint32_t serverTime) {
  DecodedFilePost post;
  const std::string open = "--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\n";
  const std::string close = "\r\n--0xKhTmLbOuNdArY--\r\n";
  // The size test matters because opening and closing text share a line break and could overlap in
  // a short body; the subtraction below would then wrap around.
  if (!body.starts_with(open) || !body.ends_with(close) || body.size() < open.size() + close.size()) {
    post.error = "the form body is not one field between boundaries";
    return post;
  }
  post.letters = body.substr(open.size(), body.size() - open.size() - close.size());
  const auto envelope = AbcdDecode(post.letters);
  if (!envelope) {
    post.error = "the form field is not letters A to P in pairs";
    return post;
  }
  post.envelope = *envelope;
  const auto encData = XmlAttribute(post.envelope, "enc_data");
  const auto urlField = XmlAttribute(post.envelope, "_fname");
  const auto login = XmlAttribute(post.envelope, "login");
  const auto timeShift = XmlAttribute(post.envelope, "timeshift");
  if (!encData || !urlField || !login || !timeShift) {
    post.error = "the envelope lacks one of enc_data, _fname, login, timeshift";
    return post;
  }
  post.urlField = XmlUnescape(*urlField);
  post.login = XmlUnescape(*login);
  post.timeShift = XmlUnescape(*timeShift);
  const auto command = DecryptRequest(XmlUnescape(*encData), password, serverTime);
  if (!command) {
    post.error = "enc_data is not whole RC6 blocks in Base64";
    return post;
  }
  post.command = *command;
  const auto data = XmlAttribute(post.command, "data");
  const auto fileName = XmlAttribute(post.command, "fname");
  // A wrong key or server time still decrypts to something, so the XML start and the two
  // attributes serve as the check that the key was right.
  if (!post.command.starts_with("<?xml") || !data || !fileName) {
    post.error = "the decrypted request is not a command (wrong password?)";
    return post;
  }
  post.data = XmlUnescape(*data);
  post.fileName = XmlUnescape(*fileName);
  return post;
}

}  // namespace file_server_test
