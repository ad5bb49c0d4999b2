// The tolerant parser: levels of tags found by "<" and ">", end tags
// matched by depth only.
#include "Services/xml/xml_document.h"

namespace {

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
constexpr size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A "/" outside double quotes marks a tag that opens nothing.
bool ClosesItself(std::string_view tag) {
  bool quoted = false;
  for (char c : tag) {
    if (c == '"') quoted = !quoted;
    if (c == '/' && !quoted) return true;
  }
  return false;
}

// Text of a comment or "<?" tag: what lies between its first four and its
// last two characters; a tag too short for both gives an empty text.
std::string MarkupText(std::string_view tag) {
  return tag.size() > 6 ? std::string(tag.substr(4, tag.size() - 6)) : std::string();
}

}  // namespace

void XMLHelper::AddBlankVariable(XMLelement* parent, std::string_view text, size_t position) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && parent) parent->AddContent(std::string(text), position);
}

bool XMLHelper::FindXMLClose(std::string_view text, size_t open, size_t& endTagStart, size_t& after) {
  long depth = 0;
  size_t pos = open;
  while (true) {
    const size_t lt = text.find('<', pos);
    if (lt == npos) return false;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with(kCDataOpen)) {
      const size_t close = rest.find(kCDataClose, kCDataOpen.size());
      if (close == npos) return false;
      pos = lt + close + kCDataClose.size();
      continue;
    }
    const size_t gt = rest.find('>');
    if (gt == npos) return false;
    const std::string_view tag = rest.substr(0, gt);
    pos = lt + gt + 1;
    if (tag.starts_with("<!--") || tag.starts_with("<?")) continue;
    if (tag.starts_with("</")) {
      if (depth == 1) {
        endTagStart = lt;
        after = pos;
        return true;
      }
      --depth;
    } else if (!ClosesItself(tag)) {
      ++depth;
    }
  }
}

std::unique_ptr<XMLelement> XMLHelper::ParseElementTree(XMLHeader* header, XMLelement* parent,
                                                        std::string_view text, int& errorState, int depth) {
  // The pending element: owned here until it joins the parent's children.
  std::unique_ptr<XMLelement> owned;
  XMLelement* pending = nullptr;
  bool elementSeen = false;
  size_t pos = 0;
  while (true) {
    const size_t lt = text.find('<', pos);
    const size_t position = parent ? parent->GetChildrenNum() : 0;
    AddBlankVariable(parent, text.substr(pos, lt == npos ? npos : lt - pos), position);
    if (lt == npos) break;
    const std::string_view rest = text.substr(lt);

    if (rest.starts_with(kCDataOpen)) {
      const size_t close = rest.find(kCDataClose, kCDataOpen.size());
      if (close == npos) {
        errorState = kXMLNoEndTag;
        break;
      }
      if (parent) parent->AddCData(std::string(rest.substr(kCDataOpen.size(), close - kCDataOpen.size())), position);
      pos = lt + close + kCDataClose.size();
      continue;
    }

    const size_t gt = rest.find('>');
    if (gt == npos) {
      // A tag that never ends cannot be closed either.
      errorState = kXMLNoEndTag;
      break;
    }
    const std::string_view tag = rest.substr(0, gt);
    const size_t next = lt + gt + 1;

    if (tag.starts_with("<!--") || tag.starts_with("<?")) {
      if (parent) {
        parent->AddComment(MarkupText(tag), position);
      } else if (header) {
        header->AddComment(MarkupText(tag), elementSeen);
      }
      pos = next;
      continue;
    }

    if (tag.starts_with("</")) {
      if (owned && parent) parent->AddElement(std::move(owned));
      pos = next;
      continue;
    }

    if (tag.back() == '/') {
      auto element = std::make_unique<XMLelement>(parent, tag);
      if (parent) {
        XMLelement* added = parent->AddElement(std::move(element));
        if (!pending) pending = added;
      } else if (!pending) {
        owned = std::move(element);
        pending = owned.get();
      }
      elementSeen = true;
      pos = next;
      continue;
    }

    if (depth >= kXMLMaxDepth) {
      errorState = kXMLTooDeep;
      break;
    }
    size_t endTagStart = 0, after = 0;
    if (!FindXMLClose(text, lt, endTagStart, after)) {
      errorState = kXMLNoEndTag;
      break;
    }
    owned = std::make_unique<XMLelement>(parent, tag);
    pending = owned.get();
    elementSeen = true;
    // What the inner level leaves pending is already among the element's
    // children unless the inner text was broken; then it is dropped.
    ParseElementTree(header, pending, text.substr(next, endTagStart - next), errorState, depth + 1);
    pos = endTagStart;
  }
  return owned;
}
