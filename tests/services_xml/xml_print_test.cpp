// Printing: the documented line forms, parse-print-parse round trips, and
// printed documents that xmllint accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Services/xml/xml_document.h"
#include "tests/services_xml/tool_runner.h"
#include "tests/services_xml/xml_tree_compare.h"

// Its own names, apart from the files compiled in the same unit.
namespace xml_print_test {

namespace {

using services_test::TreeDifference;

// The round-trip test expects a reparsed header's GetText() to equal this string exactly, so a
// change here changes both the input and the expected header.
constexpr char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string Doc(const std::string& body) { return kProlog + body; }

// Calls printc directly, so no header can be given; the printed text collects in the string behind
// the XMLOutput.
std::string PrintMode1(XMLelement& e, bool withChildren = true, bool noDecode = true) {
  std::string text;
  XMLOutput out(text);
  e.printc(out, 0, withChildren, noDecode);
  return text;
}

// Mode 0 through a real stdio file.
std::string PrintMode0(XMLelement& e, const XMLHeader* header = nullptr, bool noDecode = true) {
  // tmpfile opens in binary update mode, so the "\r\n" line ends that the tests expect reach the
  // file unchanged.
  std::FILE* file = std::tmpfile();
  XMLOutput out(file);
  e.Export(out, true, noDecode, header);
  // The file started empty and was written in sequence, so the position after Export is the length
  // of the output. The rewind that follows is needed both to reach the start and to switch the
  // stream from writing to reading.
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t n = std::fread(text.data(), 1, text.size(), file);
  text.resize(n);
  std::fclose(file);
  return text;
}

TEST(XmlPrint, EmptyElementsAndAttributes) {
  XML document(Doc("<r a=\"1\"/>").c_str(), XML::kFromText);
  EXPECT_EQ(PrintMode0(*document.GetRootElement()), "<r a=\"1\"/>\r\n");
  EXPECT_EQ(PrintMode1(*document.GetRootElement()), "<r a=\"1\"/>\r\n");
}

// The same element prints differently by sink: a lone content stays on the tag's line in a file,
// but follows a line break in a text. Turning inline content off gives it an indented line of its
// own.
TEST(XmlPrint, SingleContentInlineInFilesOnNextLineInText) {
  XML document(Doc("<r k=\"v\">x</r>").c_str(), XML::kFromText);
  EXPECT_EQ(PrintMode0(*document.GetRootElement()), "<r k=\"v\">x</r>\r\n");
  EXPECT_EQ(PrintMode1(*document.GetRootElement()), "<r k=\"v\">\r\nx</r>\r\n");
  document.GetRootElement()->SetInlineContent(false);
  EXPECT_EQ(PrintMode0(*document.GetRootElement()), "<r k=\"v\">\r\n    x\r\n</r>\r\n");
}

TEST(XmlPrint, IndentUnitOfBlanksOrTabs) {
  XML document(Doc("<r><c/></r>").c_str(), XML::kFromText);
  XMLelement* r = document.GetRootElement();
  EXPECT_EQ(PrintMode0(*r), "<r>\r\n    <c/>\r\n</r>\r\n");
  // The indent is set on the child, not on the root: only the line of <c/> changes, from four
  // blanks to four tabs.
  r->GetChildren()[0]->SetIndent(false, 4);
  EXPECT_EQ(PrintMode0(*r), "<r>\r\n\t\t\t\t<c/>\r\n</r>\r\n");
  EXPECT_EQ(PrintMode1(*r, false), "<r/>\r\n") << "without children nothing is inside";
}

// Source order is not kept among items that stand between the same two children. They come out as
// comment, content, CDATA, then the next child: "a" precedes c0 in the input but follows it in
// print, and "b" moves ahead of d1. Contents get no indent or line break of their own, hence "a
// <x/>".
TEST(XmlPrint, CommentsContentsAndCDataInterleaveByPosition) {
  XML document(Doc("<r>a<!--c0--><x/><![CDATA[d1]]>b<y/><!--c2-->tail</r>").c_str(), XML::kFromText);
  EXPECT_EQ(PrintMode0(*document.GetRootElement()),
            "<r>\r\n"
            "    <!--c0-->\r\n"
            "a    <x/>\r\n"
            "b    <![CDATA[d1]]>\r\n"
            "    <y/>\r\n"
            "    <!--c2-->\r\n"
            "tail</r>\r\n");
}

// The two comments lie outside the root element, so the header is passed along to have them
// printed around it.
TEST(XmlPrint, HeaderCommentsStandBeforeAndAfterTheRoot) {
  XML document(Doc("<!--first--><r/><!--last-->").c_str(), XML::kFromText);
  EXPECT_EQ(PrintMode0(*document.GetRootElement(), document.GetHeader()),
            std::string(kProlog) + "\r\n<!--first-->\r\n<r/>\r\n<!--last-->\r\n");
}

// With noDecode true the stored, escaped text is printed. With false the entities are resolved,
// and the result, such as a="<1>", is no longer well-formed XML, so the round trips print with
// true.
TEST(XmlPrint, DecodedOrStoredForms) {
  XML document(Doc("<r a=\"&lt;1&gt;\">x &amp; y</r>").c_str(), XML::kFromText);
  EXPECT_EQ(PrintMode0(*document.GetRootElement(), nullptr, true), "<r a=\"&lt;1&gt;\">x &amp; y</r>\r\n");
  EXPECT_EQ(PrintMode0(*document.GetRootElement(), nullptr, false), "<r a=\"<1>\">x & y</r>\r\n");
}

// The default document saved to its path: the header, then "<root/>".
TEST(XmlPrint, DefaultDocumentSavesAsHeaderAndEmptyRoot) {
  services_test::TempDir dir;
  const auto path = dir / "fresh.xml";
  {
    XML document(path.c_str(), XML::kFromFile);
    // The save happens when the document is destroyed, so the inner block must end before the file
    // is read.
    document.SetSaveOnClear(true);
  }
  EXPECT_EQ(services_test::ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root/>\r\n");
}

// TransformOnExportAndLoad takes entry 2 by index and searches its output for "config", so keep
// that entry in its place when adding others.
const char* const kRoundTripDocuments[] = {
    "<a x=\"1\" y=\"2\">hi<b/>there</a>",
    "<a>x &amp; y</a>",
    "<!--before--><config version=\"3\">\r\n  <!-- the inputs -->\r\n  <input id=\"1\" name=\"cam &quot;A&quot;\">"
    "<url>udp://239.0.0.1:5000</url><jitter ms=\"200\"/></input>\r\n  <input id=\"2\"><![CDATA[raw <bytes> & more]]>"
    "</input>\r\n  <note>caf&#233; &lt;late&gt;</note>\r\n</config><!--after-->",
    "<r><a><b><c><d>deep</d></c></b></a><e/><f g=\"h\">i</f></r>",
    "<r>a<!--c0--><x/><![CDATA[d1]]>b<y/><!--c2-->tail</r>",
};

// Parse, print (to a file and into a text) and parse again: the same tree.
TEST(XmlPrint, ParsePrintParseGivesTheSameTree) {
  for (const char* body : kRoundTripDocuments) {
    XML first(Doc(body).c_str(), XML::kFromText);
    ASSERT_EQ(first.ParseStatus(), kXMLParsed) << body;
    const std::string inFile = PrintMode0(*first.GetRootElement(), first.GetHeader());
    // The text form puts a lone content after a line break, as in "<d>\r\ndeep</d>", so this pass
    // also requires that the parser drop that break and give "deep" again.
    std::string inText;
    XMLOutput textOut(inText);
    first.GetRootElement()->Export(textOut, true, true, first.GetHeader());
    for (const std::string& printed : {inFile, inText}) {
      XML second(printed.c_str(), XML::kFromText);
      EXPECT_EQ(second.ParseStatus(), kXMLParsed) << printed;
      EXPECT_EQ(TreeDifference(*first.GetRootElement(), *second.GetRootElement()), "") << printed;
      EXPECT_EQ(second.GetHeader()->GetText(), kProlog);
      // TreeDifference starts at the root and never sees the header's comments, so their number is
      // compared here.
      ASSERT_EQ(second.GetHeader()->GetComments().size(), first.GetHeader()->GetComments().size());
    }
  }
}

TEST(XmlPrint, PrintedDocumentsPassXmllint) {
  ASSERT_TRUE(services_test::HaveTool("xmllint")) << "xmllint (libxml2-utils) is needed";
  services_test::TempDir dir;
  int n = 0;
  for (const char* body : kRoundTripDocuments) {
    const auto path = dir / ("doc" + std::to_string(n++) + ".xml");
    {
      XML document(Doc(body).c_str(), XML::kFromText);
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      XMLOutput out(file);
      document.GetRootElement()->Export(out, true, true, document.GetHeader());
      // Closing flushes the buffered output, which must be on disk before xmllint opens the file
      // by its path.
      std::fclose(file);
    }
    // The redirection puts xmllint's error messages into result.output, so a failure shows them.
    const auto result = services_test::RunTool("xmllint --noout '" + path.string() + "' 2>&1");
    EXPECT_EQ(result.status, 0) << body << "\n" << result.output;
  }
  // A document built in code, with text that needs escaping, saved on clear.
  const auto built = dir / "built.xml";
  {
    // No file exists at this path yet, so the work starts from the default document with its root
    // element. The true arguments below create the element or attribute when it is not found.
    XML document(built.c_str(), XML::kFromFile);
    XMLelement* root = document.GetRootElement();
    root->SetElementName("settings");
    XMLelement* user = root->FindElementZ("user", true);
    user->FindVariableZ("name", true, "O'Neil & \"Sons\" <ltd>");
    root->FindElementZ("empty", true);
    document.SetSaveOnClear(true);
  }
  const auto result = services_test::RunTool("xmllint --noout '" + built.string() + "' 2>&1");
  EXPECT_EQ(result.status, 0) << services_test::ReadFile(built) << result.output;
  // Reading the file back shows that the quotes, ampersand and angle brackets, escaped for saving,
  // return as the plain text that was set.
  XML reread(built.c_str(), XML::kFromFile);
  EXPECT_EQ(reread.GetRootElement()->FindElementZ("user")->FindVariableZ("name")->GetValue(),
            "O'Neil & \"Sons\" <ltd>");
}

// Printing grows its text as it goes: deep trees and many children print
// whole, whatever the size estimate says.
TEST(XmlPrint, DeepAndWideTreesPrintWhole) {
  std::string body;
  // Each level is nested in the one before, so the print indents ever deeper; the wide document
  // below tests many siblings under one parent instead.
  for (int i = 0; i < 600; ++i) body += "<level n=\"" + std::to_string(i) + "\">";
  body += "bottom";
  for (int i = 0; i < 600; ++i) body += "</level>";
  std::string wide = "<w>";
  for (int i = 0; i < 3000; ++i) wide += "<item i=\"" + std::to_string(i) + "\">" + std::to_string(i) + "</item>";
  wide += "</w>";
  for (const std::string& b : {body, wide}) {
    XML first(Doc(b).c_str(), XML::kFromText);
    ASSERT_EQ(first.ParseStatus(), kXMLParsed);
    std::string printed;
    XMLOutput out(printed);
    first.GetRootElement()->Export(out, true, true, first.GetHeader(), nullptr);
    XML second(printed.c_str(), XML::kFromText);
    EXPECT_EQ(TreeDifference(*first.GetRootElement(), *second.GetRootElement()), "");
  }
  // The deep tree's indents alone outgrow the estimate, through a
  // transform as well.
  XML deep(Doc(body).c_str(), XML::kFromText);
  std::string printed;
  XMLOutput out(printed);
  deep.GetRootElement()->Export(out, true, true, deep.GetHeader());
  // At four blanks a level the start tags' indents alone come to 4 * (0 + 1 + ... + 599) = 718800
  // bytes. The estimate counts no indents: by the sums in MemoryUsageEstimate a level costs at
  // most 100 + 5 + 16 + 256 = 377, about 226000 for the whole tree.
  EXPECT_GT(printed.size(), deep.GetRootElement()->MemoryUsage());
  // Passes the bytes through unchanged, so the transformed export must equal the plain one byte
  // for byte. Decode is a stub, because this test only exports.
  class Identity : public XMLTransform {
    size_t Encode(std::span<const char> in, std::span<char> o, XMLTransformData*) override {
      std::copy(in.begin(), in.begin() + static_cast<long>(std::min(in.size(), o.size())), o.begin());
      return in.size();
    }
    size_t Decode(std::span<const char>, std::span<char>, XMLTransformData*) override { return 0; }
  } identity;
  std::string transformed;
  XMLOutput transformedOut(transformed);
  deep.GetRootElement()->Export(transformedOut, true, true, deep.GetHeader(), &identity);
  EXPECT_EQ(transformed, printed);
}

TEST(XmlPrint, MemoryUsageEstimate) {
  XML document(Doc("<a x=\"12\">hi<!--c--><![CDATA[d]]></a>").c_str(), XML::kFromText);
  XMLelement* a = document.GetRootElement();
  // 100, the name, attribute 1 + 2 + 12, comment 1 + 12, content 2 + 12,
  // CDATA 1 + 12, and 4 bytes per array slot (20 + 20 + 10 + 4 + 10).
  EXPECT_EQ(a->MemoryUsage(), 100u + 1 + 15 + 13 + 14 + 13 + 4 * 64);
  std::string many = "<m>";
  // 21 is one more than the 20 child slots an element starts with, so the child array has to grow;
  // the contents outgrow their 4 slots on the way.
  for (int i = 0; i < 21; ++i) many += "<c/>t";
  many += "</m>";
  XML grown(Doc(many).c_str(), XML::kFromText);
  // 21 children raise their capacity to 40 and 21 contents theirs to 24.
  const size_t child = 100 + 1 + 4 * 64;
  // Both arrays grew by 20 slots. Each content "t" counts 1 + 12 and each empty child 357, so the
  // sum is 101 + 273 + 7497 + 416 = 8287.
  EXPECT_EQ(grown.GetRootElement()->MemoryUsage(), 100u + 1 + 21 * (1 + 12) + 21 * child + 4 * (40 + 20 + 10 + 24 + 10));
}

// A byte transform applied on save and undone on load.
class XorTransform : public XMLTransform {
 public:
  size_t Encode(std::span<const char> in, std::span<char> out, XMLTransformData*) override { return Apply(in, out); }
  size_t Decode(std::span<const char> in, std::span<char> out, XMLTransformData*) override { return Apply(in, out); }

 private:
  // XOR with a fixed byte is its own inverse, so one function serves both directions: '<' (0x3C)
  // becomes 0x66 and 0x66 becomes '<' again. The result depends on neither position nor earlier
  // bytes, so it does not matter how the text is split into calls. The shorter span sets the
  // count, which keeps writes inside the output.
  static size_t Apply(std::span<const char> in, std::span<char> out) {
    const size_t n = std::min(in.size(), out.size());
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[i] ^ 0x5A);
    return n;
  }
};

TEST(XmlPrint, TransformOnExportAndLoad) {
  services_test::TempDir dir;
  XorTransform transform;
  XML original(Doc(kRoundTripDocuments[2]).c_str(), XML::kFromText);
  const auto path = dir / "coded.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  XMLOutput out(file);
  original.GetRootElement()->Export(out, true, true, original.GetHeader(), &transform);
  std::fclose(file);
  const std::string coded = services_test::ReadFile(path);
  // A readable element name in the file would mean that the transform was skipped.
  EXPECT_EQ(coded.find("config"), std::string::npos);

  XML loaded(path.c_str(), XML::kFromFile, &transform);
  EXPECT_EQ(loaded.ParseStatus(), kXMLParsed);
  EXPECT_EQ(loaded.GetPath(), "") << "a transformed file does not keep its path";
  EXPECT_EQ(TreeDifference(*original.GetRootElement(), *loaded.GetRootElement()), "");

  std::string text;
  XMLOutput textOut(text);
  original.GetRootElement()->Export(textOut, true, true, original.GetHeader(), &transform);
  // Plain prints differ between a file and a text in where a lone content stands. With a transform
  // both sinks must give the same bytes.
  EXPECT_EQ(text, coded);
}

}  // namespace

}  // namespace xml_print_test
