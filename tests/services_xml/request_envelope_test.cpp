// The request building blocks: texts, escaping, encryption and the envelope, checked
// with base64 -d, a reference RC6 decryptor and xmllint.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Services/request/md5.h"
#include "Services/request/request_envelope.h"
#include "tests/services_xml/rc6_reference.h"
#include "tests/services_xml/tool_runner.h"

namespace {

using services_test::RunTool;

// The span only points into the caller's text, which has to outlive it.
std::span<const uint8_t> Bytes(std::string_view s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Base64 text through coreutils, then the reference decryptor with the key
// words the formulas give: first 16 key bytes, little-endian, plus time.
std::string DecryptWithReference(const std::string& base64, const std::string& key, uint32_t time) {
  services_test::TempDir dir;
  // Passing the text in a file keeps it out of the shell command.
  services_test::WriteFile(dir / "b64", base64);
  const auto decoded = RunTool("base64 -d '" + (dir / "b64").string() + "'");
  // A fatal ASSERT needs a function that returns void, so this helper can only use EXPECT and
  // carries on after a failure.
  EXPECT_EQ(decoded.status, 0);
  std::vector<uint8_t> cipher(decoded.output.begin(), decoded.output.end());
  EXPECT_EQ(cipher.size() % 16, 0u);
  // Key bytes that are not there stay zero: with an empty key and time 9, all four words are 9.
  uint32_t words[4] = {};
  for (size_t i = 0; i < key.size() && i < 16; ++i) {
    // The cast to an unsigned byte stops sign extension from spoiling the higher bytes of the
    // word.
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(key[i])) << (8 * (i % 4));
  }
  for (uint32_t& w : words) w += time;
  services_test::ReferenceRC6Decrypt(services_test::ReferenceRC6Schedule(words), cipher);
  // The zero padding of the last block is taken off again, along with any zeros that ended the
  // text itself; XML text has none.
  std::string plain(cipher.begin(), cipher.end());
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  return plain;
}

// The text between ` name="` and the next quote.
std::string Attribute(const std::string& xml, const std::string& name) {
  // The leading space makes the name match as a whole: a search for "data" does not stop inside
  // "enc_data".
  const size_t start = xml.find(" " + name + "=\"");
  // A marker is returned so that an absent attribute differs from an empty one.
  if (start == std::string::npos) return "<missing>";
  // The 3 counts the space, the equals sign and the opening quote: with a match at 10 and the name
  // "enc_data", the value starts at 10 + 8 + 3 = 21.
  const size_t from = start + name.size() + 3;
  return xml.substr(from, xml.find('"', from) - from);
}

TEST(RequestText, BuildsPrologBlocksTagsAndBody) {
  CXMLString request;
  EXPECT_EQ(request.toString(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><body></body>");
  // A block becomes an element and each tag one of its attributes, which is why the tags are added
  // before the block is closed.
  request.AddVXMLBlock("command");
  request.AddVXMLTag("data", "FilePlayback");
  request.AddVXMLTag("fname", "rec 1.zorl");
  request.CloseVXMLBlock();
  const std::string text = request.toString();
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><command data=\"FilePlayback\" fname=\"rec 1.zorl\" "
            "/></body>");
  EXPECT_EQ(request.toString(), text) << "toString leaves the object as it was";
  // Init drops the added block and leaves the empty body of a new object.
  request.Init();
  EXPECT_EQ(request.toString(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><body></body>");
}

TEST(RequestText, EscapesValuesLikeElementNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & c", "a&lt;b &amp; c"},
      {"&#65;", "&#65;"},
      {"say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
      {"x>y", "x&gt;y"},
      {"", ""},
      {"plain", "plain"},
  };
  // The second case shows that a numeric reference passes through, while the bare "&" of the first
  // case is escaped.
  for (const auto& [value, escaped] : cases) EXPECT_EQ(getNoDecodedValue(value), escaped) << value;
}

TEST(RequestEncryption, LengthsFollowTheBlocks) {
  const uint32_t t = 77;
  const std::string one = encryptS(std::string(16, 'a'), "key", &t);
  // 16 cipher bytes are five groups of three and one byte over: 6 * 4 = 24 characters, the last
  // two being "=".
  EXPECT_EQ(one.size(), 24u);
  // The second test rules out a longer run of "=", so the count is exact.
  EXPECT_TRUE(one.ends_with("==") && !one.ends_with("==="));
  const std::string two = encryptS(std::string(17, 'a'), "key", &t);
  // 17 characters are padded to 32 bytes, ten groups of three and two bytes over: 11 * 4 = 44
  // characters with one "=".
  EXPECT_EQ(two.size(), 44u);
  EXPECT_TRUE(two.ends_with("=") && !two.ends_with("=="));
  // An empty text makes no block at all, so there is nothing to encode.
  EXPECT_EQ(encryptS("", "key", &t), "");
  EXPECT_EQ(encryptS("abc", "key", &t), encryptS("abc", "key", &t));
  const uint32_t later = 78;
  EXPECT_NE(encryptS("abc", "key", &t), encryptS("abc", "key", &later));
}

// Without a time value the current calendar time is used.
TEST(RequestEncryption, NoTimeValueMeansTheClock) {
  const std::string text = "<?xml version=\"1.0\"?><body/>";
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const std::string now = encryptS(text, "key", nullptr);
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  bool matched = false;
  // The clock may move on during the call, so every second from before to after is tried; one of
  // them must give the same text.
  for (uint32_t t = before; t <= after; ++t) matched |= encryptS(text, "key", &t) == now;
  EXPECT_TRUE(matched);
}

// The file server's form: password as the key text, server time as the
// time; the relay's: the password digest as key, time 0.
TEST(RequestEnvelope, DecryptsBackToItsXmlWithAnIndependentDecryptor) {
  ASSERT_TRUE(services_test::HaveTool("base64"));
  CXMLString request;
  request.AddVXMLBlock("command");
  request.AddVXMLTag("data", "FilePlayback");
  // The value is escaped before it goes in, because its "&" and "<" would break the inner XML.
  request.AddVXMLTag("fname", getNoDecodedValue("news & weather <late>.zorl"));
  request.CloseVXMLBlock();
  const std::string xml = request.toString();

  const struct {
    std::string key;
    uint32_t time;
  } cases[] = {{"s3cret", 1700000000u}, {md5("relay password"), 0u}, {"a key longer than sixteen", 42u}, {"", 9u}};
  for (const auto& c : cases) {
    // The address is not null even when the time is 0, so 0 is used as a time and does not stand
    // for the clock.
    const std::string envelope = GetEncryptedXML(xml, c.key, "op\"erator", &c.time);
    EXPECT_TRUE(envelope.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?><body><encrypted enc_data=\""));
    EXPECT_TRUE(envelope.ends_with("\" login=\"op&quot;erator\" /></body>"));
    // Base64 holds no quote, so Attribute finds the true end of enc_data. With the 32-digit digest
    // as key, only its first 16 digits reach the cipher.
    EXPECT_EQ(DecryptWithReference(Attribute(envelope, "enc_data"), c.key, c.time), xml) << c.key;
  }
}

TEST(RequestEnvelope, IsWellFormedXml) {
  ASSERT_TRUE(services_test::HaveTool("xmllint")) << "xmllint (libxml2-utils) is needed";
  services_test::TempDir dir;
  const uint32_t t = 5;
  // The login holds "&", "<" and ">", which would make the envelope malformed if they went in
  // unescaped.
  const std::string envelope = GetEncryptedXML("<?xml version=\"1.0\"?><body/>", "k", "me & <you>", &t);
  services_test::WriteFile(dir / "envelope.xml", envelope);
  // Only the exit status counts: --noout stops xmllint from printing the document, and 2>&1 keeps
  // its messages out of the test's own output.
  EXPECT_EQ(RunTool("xmllint --noout '" + (dir / "envelope.xml").string() + "' 2>&1").status, 0) << envelope;
}

// Another time, another cipher text for the same request.
TEST(RequestEnvelope, SameRequestAtAnotherTimeGivesAnotherCiphertext) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><command data=\"close\"/></body>";
  const uint32_t t1 = 1000, t2 = 1001;
  const std::string a = GetEncryptedXML(xml, "key", "me", &t1);
  // The same time must give the same envelope; otherwise the difference tested next would prove
  // nothing about the time.
  EXPECT_EQ(a, GetEncryptedXML(xml, "key", "me", &t1));
  EXPECT_NE(Attribute(a, "enc_data"), Attribute(GetEncryptedXML(xml, "key", "me", &t2), "enc_data"));
}

// Keys and passwords pass through silently.
TEST(RequestEnvelope, WritesNothingToTheConsole) {
  // Both captures start before the first call, and each GetCaptured call below ends its own.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const uint32_t t = 3;
  GetEncryptedXML("<body/>", "TopSecretKey", "me", &t);
  // The null time takes the path that reads the clock, so that one is covered as well.
  encryptS("<body/>", "TopSecretKey", nullptr);
  md5("TopSecretPassword");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RequestHelpers, LetterEncoding) {
  // Each byte gives two letters from A to P, the low half first: "a" is 0x61, so 1 gives B and 6
  // gives G.
  EXPECT_EQ(abcd_encode(Bytes("abc")), "BGCGDG");
  const uint8_t a5[] = {0xA5};
  EXPECT_EQ(abcd_encode(a5), "FK");
  const uint8_t all[] = {0x01, 0x10, 0xFF, 0x0F, 0xF0};
  const std::string letters = abcd_encode(all);
  // None of these bytes is zero, so all five are encoded; 0x01 and 0x10 give BA and AB, which pins
  // the order of the halves.
  EXPECT_EQ(letters, "BAABPPPAAP");
  EXPECT_EQ(letters.size(), 2 * sizeof all);
  const uint8_t stops[] = {'a', 0, 'b'};
  // Encoding stops at a zero byte even though the span goes on after it.
  EXPECT_EQ(abcd_encode(stops), "BG");
  EXPECT_EQ(abcd_encode({}), "");
}

TEST(RequestHelpers, DigestTextTest) {
  EXPECT_TRUE(ismd5(md5("x")));
  // A digest is exactly 32 characters from 0-9 and a-f: the cases below have 31 and 33 characters,
  // capitals, a "g" and no text.
  EXPECT_TRUE(ismd5("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(ismd5("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(ismd5("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(ismd5("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(ismd5("0123456789abcdeg0123456789abcdef"));
  EXPECT_FALSE(ismd5(""));
}

TEST(RequestHelpers, IntegerFormatting) {
  EXPECT_EQ(sint(1234, "%d"), "1234");
  EXPECT_EQ(sint(-5, "%d"), "-5");
  EXPECT_EQ(sint(255, "%04X"), "00FF");
  // The format asks for 300 characters and the result is cut to 239.
  EXPECT_EQ(sint(7, "%0300d").size(), 239u);
}

TEST(RequestHelpers, BoundedSearch) {
  // The zero at index 2 must not end the search, and the array has no terminator, so the span's
  // length is the only bound.
  const char hay[] = {'a', 'b', '\0', 'x', 'y', 'z', 'x', 'y'};
  const std::span<const char> all(hay, sizeof hay);
  EXPECT_EQ(memstr(all, "xyz"), hay + 3);
  EXPECT_EQ(memstr(all, "b"), hay + 1);
  EXPECT_EQ(memstr(all, "yx"), nullptr);
  // The match starts at index 3 and needs index 5, while the first five characters end at index 4.
  EXPECT_EQ(memstr(all.first(5), "xyz"), nullptr) << "an occurrence running past the length is not found";
  EXPECT_EQ(memstr(all.first(6), "xyz"), hay + 3);
  EXPECT_EQ(memstr(all.first(2), "xyz"), nullptr);
  EXPECT_EQ(memstr(all, "xy"), hay + 3);
  // The search starts at the "y" of the first match, so it finds the second one, and the pointer
  // still refers to the whole array.
  EXPECT_EQ(memstr(all.subspan(4), "xy"), hay + 6);
  // An empty needle finds nothing, unlike with strstr, which returns the start of the text.
  EXPECT_EQ(memstr(all, ""), nullptr);
}

TEST(RequestHelpers, DottedAddress) {
  char buffer[16];
  // The lowest byte is printed first: 10 in bits 0 to 7 leads and 1 in bits 24 to 31 comes last.
  EXPECT_STREQ(inet_ntoa(10u | 0u << 8 | 0u << 16 | 1u << 24, buffer), "10.0.0.1");
  EXPECT_STREQ(inet_ntoa(0xFFFFFFFFu, buffer), "255.255.255.255");
  char tiny[8];
  // Eight bytes hold seven characters and the terminator, so the text is cut to fit the buffer.
  EXPECT_STREQ(inet_ntoa(0xFFFFFFFFu, tiny), "255.255");
}

}  // namespace
