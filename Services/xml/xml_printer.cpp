// Printing elements and documents, to a file or into a growable text.
#include "Services/xml/xml_document.h"

// The growable text takes precedence when both targets are set; with neither set, the bytes are
// dropped without an error.
void XMLOutput::Write(std::string_view bytes) {
  if (text_) {
    text_->append(bytes);
  } else if (file_) {
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
  }
}

// Called twice around the root element: with afterRoot false it writes the header text and the
// comments flagged as standing before the root, with true only the comments flagged as standing
// after it.
void XMLHeader::Export(XMLOutput& out, bool afterRoot) const {
  if (!afterRoot) {
    out.Write(text_);
    out.Write("\r\n");
  }
  for (const Comment& c : comments_) {
    if (c.afterRoot != afterRoot) continue;
    out.Write("<!--");
    out.Write(c.text);
    out.Write("-->\r\n");
  }
}

void XMLelement::printc(XMLOutput& out, int depth, bool withChildren, bool noDecode) {
  ReloadAllElements();
  const std::string unit(static_cast<size_t>(indentWidth_), indentWithBlanks_ ? ' ' : '\t');
  auto indent = [&](int d) {
    std::string s;
    for (int i = 0; i < d; ++i) s += unit;
    return s;
  };
  // Names are held in their stored form; noDecode prints them unchanged, otherwise they pass
  // through XMLDecode first.
  auto shown = [&](const std::string& stored) { return noDecode ? stored : XML::XMLDecode(stored); };

  std::string opening = indent(depth) + "<" + shown(name_);
  for (const auto& v : variables_) {
    opening += " " + v->GetName(noDecode) + "=\"" + v->GetValue(noDecode) + "\"";
  }
  // With withChildren false, children do not count here, so an element that has nothing but
  // children prints as a single self-closing tag.
  const bool inside = (withChildren && !children_.empty()) || !contents_.empty() || !comments_.empty() ||
                      !cdatas_.empty();
  if (!inside) {
    out.Write(opening + "/>\r\n");
    return;
  }
  // True only for one content with nothing beside it. Children rule it out even when withChildren
  // is false. In mode 0 such an element prints on one line, as in <a>text</a>.
  const bool inlineSingle =
      inlineContent_ && contents_.size() == 1 && comments_.empty() && cdatas_.empty() && children_.empty();
  out.Write(opening + (out.Mode() == 0 && inlineSingle ? ">" : ">\r\n"));

  const std::string inner = indent(depth + 1);
  auto printComment = [&](const XMLComment& c) { out.Write(inner + "<!--" + c.GetValue() + "-->\r\n"); };
  auto printCData = [&](const XMLCData& c) { out.Write(inner + "<![CDATA[" + c.GetValue() + "]]>\r\n"); };
  auto printContent = [&](const XMLcontent& c) {
    // Inline content gets neither indentation nor a line break, so no white space is added to the
    // text itself.
    if (inlineContent_) {
      out.Write(c.GetValue(noDecode));
    } else {
      out.Write(inner + c.GetValue(noDecode) + "\r\n");
    }
  };

  // Positions never decrease along each array, so a cursor per array
  // marks what has been printed.
  size_t nextComment = 0, nextContent = 0, nextCData = 0;
  // A position is the index of the child an item stands before: position 0 prints ahead of the
  // first child, position 2 ahead of children_[2]. The test is <= k, so items sharing a position
  // all come out before that child.
  if (withChildren) {
    for (size_t k = 0; k < children_.size(); ++k) {
      for (; nextComment < comments_.size() && comments_[nextComment]->GetPosition() <= k; ++nextComment) {
        printComment(*comments_[nextComment]);
      }
      for (; nextContent < contents_.size() && contents_[nextContent]->GetPosition() <= k; ++nextContent) {
        printContent(*contents_[nextContent]);
      }
      for (; nextCData < cdatas_.size() && cdatas_[nextCData]->GetPosition() <= k; ++nextCData) {
        printCData(*cdatas_[nextCData]);
      }
      // A null child prints nothing but still uses up its index, so the positions of later items
      // keep their meaning.
      if (children_[k]) children_[k]->printc(out, depth + 1, withChildren, noDecode);
    }
  }
  // What is left has a position at or past the number of children, or is everything when
  // withChildren is false.
  for (; nextComment < comments_.size(); ++nextComment) printComment(*comments_[nextComment]);
  for (; nextCData < cdatas_.size(); ++nextCData) printCData(*cdatas_[nextCData]);
  for (; nextContent < contents_.size(); ++nextContent) printContent(*contents_[nextContent]);

  out.Write((inlineSingle ? std::string() : indent(depth)) + "</" + shown(name_) + ">\r\n");
}

void XMLelement::Export(XMLOutput& out, bool withChildren, bool noDecode, const XMLHeader* header,
                        XMLTransform* transform, XMLTransformData* transformData) {
  ReloadAllElements();
  // Without a transform the output is streamed straight to its target; with one, the whole
  // document must first exist in memory, because Encode takes it as a single text.
  if (!transform) {
    if (header) header->Export(out, false);
    printc(out, 0, withChildren, noDecode);
    if (header) header->Export(out, true);
    return;
  }
  // The text grows as it is printed, whatever the estimate says.
  std::string text;
  text.reserve(MemoryUsage());
  XMLOutput memory(text);
  if (header) header->Export(memory, false);
  printc(memory, 0, withChildren, noDecode);
  if (header) header->Export(memory, true);
  // The encoded form gets 100 bytes more than the plain text. Encode's return value is taken as
  // the number of bytes to write, and substr limits it to the buffer's size.
  std::string encoded(text.size() + 100, '\0');
  const size_t n = transform->Encode(text, encoded, transformData);
  out.Write(std::string_view(encoded).substr(0, n));
}

// Estimates the printed size from the stored forms, recursing through the children: 100 per
// element plus its name, 12 extra per item for the markup, and 4 per unit of array capacity.
// Indentation is not counted, so the result is a reserve hint and not an upper limit.
size_t XMLelement::MemoryUsage() const {
  size_t total = 100 + name_.size();
  for (const auto& v : variables_) total += v->GetName(true).size() + v->GetValue(true).size() + 12;
  for (const auto& c : comments_) total += c->GetValue().size() + 12;
  for (const auto& c : contents_) total += c->GetValue(true).size() + 12;
  for (const auto& c : cdatas_) total += c->GetValue().size() + 12;
  for (const auto& child : children_) {
    if (child) total += child->MemoryUsage();
  }
  total += 4 * (childCap_.value + variableCap_.value + commentCap_.value + contentCap_.value + cdataCap_.value);
  return total;
}
