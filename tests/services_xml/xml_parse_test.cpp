// Parsing: the library's documented cases, its tolerant rules, and the
// mended handling of short comments, numeric references and deep nesting.
#include <gtest/gtest.h>

#include <string>

#include "Services/xml/xml_document.h"
#include "tests/services_xml/tool_runner.h"

namespace {

constexpr char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Puts the prolog in front, so that a status other than kXMLParsed comes from the body under test.
std::string Doc(const std::string& body) { return kProlog + body; }

TEST(XmlParse, EmptyTextGivesTheDefaultDocument) {
  // The cast gives both list entries the type const char*, without which the list's type could not
  // be deduced.
  for (const char* source : {static_cast<const char*>(nullptr), ""}) {
    XML document(source, XML::kFromText);
    EXPECT_EQ(document.ParseStatus(), kXMLParsed);
    EXPECT_EQ(document.GetHeader()->GetText(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
    XMLelement* root = document.GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetElementName(), "root");
    // The counts are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(root->GetChildrenNum() + root->GetVariableNum() + root->GetContentsNum(), 0u);
    // The name is given as plain text; GetElementName(true) returns it escaped and
    // GetElementName(false) as it was given.
    root->SetElementName("a<b");
    EXPECT_EQ(root->GetElementName(true), "a&lt;b");
    EXPECT_EQ(root->GetElementName(false), "a<b");
  }
}

TEST(XmlParse, TextWithoutPrologParsesWithStateOne) {
  XML document("<a x=\"1\"><b/></a>", XML::kFromText);
  // This status does not mean failure: the tree is complete and can be used.
  EXPECT_EQ(document.ParseStatus(), kXMLNoProlog);
  // The header made up here starts with the UTF-8 byte order mark, unlike the default header of an
  // empty document.
  EXPECT_EQ(document.GetHeader()->GetText(),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>");
  EXPECT_EQ(document.GetRootElement()->GetElementName(), "a");
  EXPECT_EQ(document.GetRootElement()->GetChildrenNum(), 1u);

  // A prolog with no tag after it gives the same status, but the root is the default one and the
  // text is not kept as its name.
  XML noTags(Doc("just text").c_str(), XML::kFromText);
  EXPECT_EQ(noTags.ParseStatus(), kXMLNoProlog);
  EXPECT_EQ(noTags.GetRootElement()->GetElementName(), "root");
}

TEST(XmlParse, AttributesContentsAndChildrenWithPositions) {
  XML document(Doc("<a x=\"1\" y=\"2\">hi<b/>there</a>").c_str(), XML::kFromText);
  EXPECT_EQ(document.ParseStatus(), kXMLParsed);
  EXPECT_EQ(document.GetHeader()->GetText(), kProlog);
  const XMLelement* a = document.GetRootElement();
  EXPECT_EQ(a->GetElementName(), "a");
  ASSERT_EQ(a->GetVariableNum(), 2u);
  EXPECT_EQ(a->GetVariables()[0]->GetName(), "x");
  EXPECT_EQ(a->GetVariables()[0]->GetValue(), "1");
  EXPECT_EQ(a->GetVariables()[1]->GetName(), "y");
  EXPECT_EQ(a->GetVariables()[1]->GetValue(), "2");
  ASSERT_EQ(a->GetContentsNum(), 2u);
  EXPECT_EQ(a->GetContents()[0]->GetValue(), "hi");
  // A position is the number of child elements that come before the item: "hi" has none and gets
  // 0, "there" follows <b/> and gets 1.
  EXPECT_EQ(a->GetContents()[0]->GetPosition(), 0u);
  EXPECT_EQ(a->GetContents()[1]->GetValue(), "there");
  EXPECT_EQ(a->GetContents()[1]->GetPosition(), 1u);
  ASSERT_EQ(a->GetChildrenNum(), 1u);
  EXPECT_EQ(a->GetChildren()[0]->GetElementName(), "b");
  EXPECT_EQ(a->GetChildren()[0]->GetParent(), a);
}

TEST(XmlParse, CommentsCDataAndNestingKeepTheirPlaces) {
  XML document(Doc("<!--before--><r>\r\n <!-- one --><x><y>deep</y></x>\t<![CDATA[a<b>&c]]>"
                   "<?pi data?><z k=\"v\"/>tail</r><!--after-->")
                   .c_str(),
               XML::kFromText);
  ASSERT_EQ(document.ParseStatus(), kXMLParsed);
  const XMLelement* r = document.GetRootElement();
  ASSERT_EQ(r->GetChildrenNum(), 2u);
  // The second one is "<?pi data?>": of its 11 characters those at indices 4 to 7 are kept, which
  // are " dat".
  ASSERT_EQ(r->GetCommentsNum(), 2u);
  EXPECT_EQ(r->GetComments()[0]->GetValue(), " one ");
  EXPECT_EQ(r->GetComments()[0]->GetPosition(), 0u);
  // "<?" tags are kept like comments, cut four characters in and two before ">".
  EXPECT_EQ(r->GetComments()[1]->GetValue(), " dat");
  EXPECT_EQ(r->GetComments()[1]->GetPosition(), 1u);
  ASSERT_EQ(r->GetCDatasNum(), 1u);
  EXPECT_EQ(r->GetCDatas()[0]->GetValue(), "a<b>&c");
  // CDATA counts positions in the same way as comments: one child, x, comes before it.
  EXPECT_EQ(r->GetCDatas()[0]->GetPosition(), 1u);
  // The line end, the space and the tab between the tags make no contents of their own; only
  // "tail" does.
  ASSERT_EQ(r->GetContentsNum(), 1u);
  EXPECT_EQ(r->GetContents()[0]->GetPosition(), 2u);
  const XMLelement* y = r->GetChildren()[0]->GetChildren()[0].get();
  EXPECT_EQ(y->GetElementName(), "y");
  EXPECT_EQ(y->GetContents()[0]->GetValue(), "deep");
  // Comments outside the root have no element to belong to, so the header holds them, and
  // afterRoot tells on which side of the root they stood.
  const auto& headerComments = document.GetHeader()->GetComments();
  ASSERT_EQ(headerComments.size(), 2u);
  EXPECT_EQ(headerComments[0].text, "before");
  EXPECT_FALSE(headerComments[0].afterRoot);
  EXPECT_EQ(headerComments[1].text, "after");
  EXPECT_TRUE(headerComments[1].afterRoot);
}

TEST(XmlParse, MissingEndTagSetsStateTwo) {
  // In the last case the CDATA section has no end, so the "</a>" after it is not taken as an end
  // tag.
  for (const char* body : {"<a><b></b>", "<a>", "<a><b>", "<a", "<a><![CDATA[x</a>"}) {
    XML document(Doc(body).c_str(), XML::kFromText);
    EXPECT_EQ(document.ParseStatus(), kXMLNoEndTag) << body;
    // The root exists even then, so callers may use the tree after this status.
    EXPECT_NE(document.GetRootElement(), nullptr) << body;
  }
  // End tags are matched by depth only.
  XML mismatched(Doc("<a><b></c></d>").c_str(), XML::kFromText);
  // "</c>" closes b and "</d>" closes a; the names are not compared, so the document counts as
  // complete.
  EXPECT_EQ(mismatched.ParseStatus(), kXMLParsed);
  EXPECT_EQ(mismatched.GetRootElement()->GetChildren()[0]->GetElementName(), "b");
}

TEST(XmlParse, ContentsStayEscapedUntilRead) {
  XML document(Doc("<a>x &amp; y</a>").c_str(), XML::kFromText);
  const XMLcontent& c = *document.GetRootElement()->GetContents()[0];
  // The contents keep the source's escaped form, and decoding is done on request.
  EXPECT_EQ(c.GetValue(true), "x &amp; y");
  EXPECT_EQ(c.GetValue(false), "x & y");
}

TEST(XmlParse, DecodingEntitiesAndNumericReferences) {
  // The numeric cases cover every UTF-8 length: 65 takes one byte, 233 two (C3 A9), x20AC three
  // (E2 82 AC) and 128512 four. The "x" may be of either case.
  const std::pair<std::string, std::string> cases[] = {
      {"a&b", "ab"},
      {"&lt;&gt;", "<>"},
      {"&amp;&quot;&apos;", "&\"'"},
      {"&amp", "amp"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#233;", "\xC3\xA9"},
      // A reference needs its ";": without it the "&" alone is dropped.
      {"&#65", "#65"},
      {"&#65x", "#65x"},
      {"&#", "#"},
      {"&#x", "#x"},
      {"&#;", "#;"},
      {"end&", "end"},
      // References to what no text may hold give nothing.
      {"[&#0;]", "[]"},
      {"[&#xD800;]", "[]"},
      {"[&#99999999999999999999;]", "[]"},
      {"[&#x110000;]", "[]"},
  };
  // The brackets in the last cases show that only the reference vanishes and its neighbours stay.
  // The twenty-digit number does not fit in 64 bits, so it must be refused rather than wrap round
  // to some valid character.
  for (const auto& [text, decoded] : cases) EXPECT_EQ(XML::XMLDecode(text), decoded) << text;
}

TEST(XmlParse, EscapingLeavesNumericReferencesAlone) {
  EXPECT_EQ(XML::XMLEncode("a<b & c"), "a&lt;b &amp; c");
  // Encoding is therefore not an exact inverse of decoding: a plain text "&#65;" stays as it is
  // and would decode to "A".
  EXPECT_EQ(XML::XMLEncode("&#65;"), "&#65;");
  EXPECT_EQ(XML::XMLEncode("\"'>"), "&quot;&apos;&gt;");
  EXPECT_EQ(XML::XMLEncode("&"), "&amp;");
}

TEST(XmlParse, ShortCommentsAndInstructionsGiveEmptyTexts) {
  for (const char* markup : {"<!-->", "<!--->", "<!---->", "<?>", "<?" "?>", "<?a?>", "<!-- -->"}) {
    // The markup stands before the root, twice inside it and once after it, so the element and the
    // header must each collect two.
    const std::string body = std::string(markup) + "<a>" + markup + "<b/>" + markup + "</a>" + markup;
    XML document(Doc(body).c_str(), XML::kFromText);
    ASSERT_EQ(document.ParseStatus(), kXMLParsed) << markup;
    const XMLelement* a = document.GetRootElement();
    ASSERT_EQ(a->GetCommentsNum(), 2u) << markup;
    // Four characters are cut in front and two before the ">", so seven or fewer leave nothing,
    // and shorter ones must not give a negative length. "<!-- -->" has eight and keeps one space.
    const std::string expected = std::string(markup) == "<!-- -->" ? " " : "";
    for (const auto& c : a->GetComments()) EXPECT_EQ(c->GetValue(), expected) << markup;
    ASSERT_EQ(document.GetHeader()->GetComments().size(), 2u);
    EXPECT_EQ(document.GetHeader()->GetComments()[0].text, expected);
  }
}

TEST(XmlParse, TolerantTagRules) {
  // A comment ends at its first ">"; the rest becomes content.
  XML cut(Doc("<a><!-- x > y --></a>").c_str(), XML::kFromText);
  const XMLelement* a = cut.GetRootElement();
  ASSERT_EQ(a->GetCommentsNum(), 1u);
  // The ">" stands at index 7; with four characters cut in front and two behind, only the space at
  // index 4 is left.
  EXPECT_EQ(a->GetComments()[0]->GetValue(), " ");
  ASSERT_EQ(a->GetContentsNum(), 1u);
  // The space before "y" is dropped, so leading blanks are not part of the content.
  EXPECT_EQ(a->GetContents()[0]->GetValue(), "y -->");

  // Values in apostrophes are not read; a missing quote drops the attribute.
  XML quotes(Doc("<a x='1'/>").c_str(), XML::kFromText);
  EXPECT_EQ(quotes.GetRootElement()->GetVariableNum(), 0u);

  XML spaced(Doc("<a  x  = \"1\"\tz=\"3\" w=\"open/>").c_str(), XML::kFromText);
  const XMLelement* s = spaced.GetRootElement();
  // The blanks around x and its equals sign and the tab before z do not matter. The value of w has
  // no closing quote, so only two attributes remain.
  ASSERT_EQ(s->GetVariableNum(), 2u);
  EXPECT_EQ(s->GetVariables()[0]->GetName(), "x");
  EXPECT_EQ(s->GetVariables()[0]->GetValue(), "1");
  EXPECT_EQ(s->GetVariables()[1]->GetName(), "z");
  EXPECT_EQ(s->GetVariables()[1]->GetValue(), "3");

  // A line end before the first attribute belongs to the name.
  XML lines(Doc("<a\nx=\"1\"/>").c_str(), XML::kFromText);
  EXPECT_EQ(lines.GetRootElement()->GetElementName(), "a\nx=");
}

TEST(XmlParse, FindAndCreateChildrenAndAttributes) {
  XML document(Doc("<a><b n=\"1\"/><c/></a>").c_str(), XML::kFromText);
  XMLelement* a = document.GetRootElement();
  // A search returns the pointer to the child in the tree, not a copy.
  EXPECT_EQ(a->FindElementZ("c"), a->GetChildren()[1].get());
  EXPECT_EQ(a->FindElementZ("d"), nullptr);
  XMLelement* d = a->FindElementZ("d", true);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(a->GetChildrenNum(), 3u);
  EXPECT_EQ(d->GetParent(), a);
  // An element is created only when none has the name, so the second call returns the first one's
  // pointer and the count stays at 3.
  EXPECT_EQ(a->FindElementZ("d", true), d);
  EXPECT_EQ(a->GetChildrenNum(), 3u);
  // The third argument is the tag text from which the new element is parsed, so it gives the name
  // and the attributes together.
  XMLelement* e = a->FindElementZ("e", true, "e k=\"v\"");
  ASSERT_EQ(e->GetVariableNum(), 1u);
  EXPECT_EQ(e->GetVariables()[0]->GetValue(), "v");

  XMLelement* b = a->FindElementZ("b");
  EXPECT_EQ(b->FindVariableZ("n")->GetValue(), "1");
  EXPECT_EQ(b->FindVariableZ("m"), nullptr);
  // Name and value are passed as plain text; the escaped forms are asked for with GetName(true)
  // and GetValue(true).
  XMLVariable* m = b->FindVariableZ("m<", true, "x & \"y\"");
  EXPECT_EQ(m->GetName(true), "m&lt;");
  EXPECT_EQ(m->GetValue(true), "x &amp; &quot;y&quot;");
  EXPECT_EQ(m->GetValue(), "x & \"y\"");
  // The search also takes the plain name, so callers never have to escape it.
  EXPECT_EQ(b->FindVariableZ("m<"), m);
  // Blanks at the end of a new attribute's name are cut off.
  EXPECT_EQ(b->FindVariableZ("t  ", true, "1")->GetName(), "t");
}

TEST(XmlParse, ReparseKeepsContentsAndCData) {
  XML document(Doc("<a x=\"1\">text<!--c--><b/><![CDATA[d]]></a>").c_str(), XML::kFromText);
  XMLelement* a = document.GetRootElement();
  // The text may start with "<" and needs no ">". It replaces the name and the attributes and
  // drops the children and comments, while contents and CDATA stay.
  a->Reparse("<n y=\"2\"", false);
  EXPECT_EQ(a->GetElementName(), "n");
  ASSERT_EQ(a->GetVariableNum(), 1u);
  EXPECT_EQ(a->GetVariables()[0]->GetName(), "y");
  EXPECT_EQ(a->GetChildrenNum(), 0u);
  EXPECT_EQ(a->GetCommentsNum(), 0u);
  EXPECT_EQ(a->GetContentsNum(), 1u);
  EXPECT_EQ(a->GetCDatasNum(), 1u);
  // With true the whole text becomes the name without being parsed or escaped: even the escaped
  // read returns the bare "<".
  a->Reparse("raw <name>", true);
  EXPECT_EQ(a->GetElementName(true), "raw <name>");
  EXPECT_EQ(a->GetVariableNum(), 0u);
}

// Nesting is followed to its limit; anything deeper is cut off and reported.
TEST(XmlParse, DeepNestingIsBounded) {
  // A depth of 3 gives three start tags followed by three end tags, so each element has one child
  // at most.
  auto nested = [](int depth) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += "<e>";
    for (int i = 0; i < depth; ++i) body += "</e>";
    return Doc(body);
  };
  // The root counts as 1, so the result can be compared with kXMLMaxDepth directly.
  auto depthOf = [](const XMLelement* e) {
    int d = 1;
    while (e->GetChildrenNum()) {
      e = e->GetChildren()[0].get();
      ++d;
    }
    return d;
  };
  // The limit itself is still allowed; together with the deeper document below, this pins on which
  // side of it the cut falls.
  XML deepest(nested(kXMLMaxDepth).c_str(), XML::kFromText);
  EXPECT_EQ(deepest.ParseStatus(), kXMLParsed);
  EXPECT_EQ(depthOf(deepest.GetRootElement()), kXMLMaxDepth);
  XML tooDeep(nested(kXMLMaxDepth + 50).c_str(), XML::kFromText);
  EXPECT_EQ(tooDeep.ParseStatus(), kXMLTooDeep);
  // The part above the cut survives at full depth, so the status is the only sign that something
  // was dropped.
  EXPECT_EQ(depthOf(tooDeep.GetRootElement()), kXMLMaxDepth);
}

TEST(XmlParse, FilesLoadWithTheirPath) {
  services_test::TempDir dir;
  const std::string body = Doc("<config><item id=\"7\">seven</item></config>");
  services_test::WriteFile(dir / "doc.xml", body);
  XML document((dir / "doc.xml").c_str(), XML::kFromFile);
  EXPECT_EQ(document.ParseStatus(), kXMLParsed);
  // The path is kept as it was given.
  EXPECT_EQ(document.GetPath(), (dir / "doc.xml").string());
  EXPECT_EQ(document.GetRootElement()->FindElementZ("item")->GetContents()[0]->GetValue(), "seven");

  // Too short to hold a document, or missing: the default document, path kept.
  services_test::WriteFile(dir / "short.xml", std::string("<a>0123456789</a>"));
  XML shortFile((dir / "short.xml").c_str(), XML::kFromFile);
  // The file holds 17 bytes of well-formed XML. A text of the same length parses in
  // TextWithoutPrologParsesWithStateOne, so this limit applies to files.
  EXPECT_EQ(shortFile.GetRootElement()->GetElementName(), "root");
  EXPECT_EQ(shortFile.GetPath(), (dir / "short.xml").string());
  XML missing((dir / "none.xml").c_str(), XML::kFromFile);
  EXPECT_EQ(missing.GetRootElement()->GetElementName(), "root");
  // A file that cannot be read reports kXMLParsed too, so the status alone does not tell it from a
  // document that was loaded.
  EXPECT_EQ(missing.ParseStatus(), kXMLParsed);

  // Bytes after a zero byte are not part of the text.
  services_test::WriteFile(dir / "zero.xml", Doc("<config><a/></config>") + std::string(1, '\0') + "<junk>");
  // The file goes on with "<junk>" after the zero byte; the status and the single child show that
  // reading stopped before it.
  XML zero((dir / "zero.xml").c_str(), XML::kFromFile);
  EXPECT_EQ(zero.ParseStatus(), kXMLParsed);
  EXPECT_EQ(zero.GetRootElement()->GetChildrenNum(), 1u);
}

}  // namespace
