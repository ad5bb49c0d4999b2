// The element tree: names, attributes, children and the opening-tag reader.
#include "Services/xml/xml_document.h"

namespace {

// Builds and edits the nodes of the element tree. An element owns its children, attributes,
// comments, contents and CDATA, and each of these points back to it. Opening tags are read by one
// routine, shared by the constructor and Reparse, which stores names escaped; the Find methods
// compare decoded names. A null child slot stands for a child held in a file, so code walking the
// children must check for it.
bool IsNameEnd(char c) { return c == '\0' || c == '\t' || c == ' ' || c == '"' || c == '/' || c == '>'; }

// Lets x ="1" give the name "x"; only blanks are cut, not TABs.
std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// Records the parent but does not join its children; AddElement does that.
XMLelement::XMLelement(XMLelement* parent, std::string_view tag, bool raw) : parent_(parent) {
  if (raw) {
    name_ = std::string(tag);
  } else {
    ReadOpeningTag(tag);
  }
}

XMLelement::~XMLelement() { ReleaseChildren(); }

// Element files are named after the path of their owner, so the whole
// subtree gives up its files while every ancestor is still in place; only
// then are the children freed.
void XMLelement::ReleaseChildren() {
  for (size_t k = 0; k < children_.size(); ++k) {
    if (children_[k]) {
      children_[k]->ReleaseChildren();
    } else {
      // The file name is built from slot numbers, so the slots must stay in place until the loop
      // is done.
      DeleteUnloadedElementFile(k);
    }
  }
  children_.clear();
}

void XMLelement::ResetCapacities(bool all) {
  childCap_ = {20, 20};
  variableCap_ = {20, 20};
  commentCap_ = {10, 10};
  if (all) {
    contentCap_ = {4, 4};
    cdataCap_ = {10, 10};
  }
}

// Name: the run up to NUL, TAB, blank, '"', '/' or '>', with any '<' left
// out. Attributes: name="value" pairs; a missing "=" or quote ends the tag.
void XMLelement::ReadOpeningTag(std::string_view tag) {
  size_t i = 0;
  std::string name;
  for (; i < tag.size() && !IsNameEnd(tag[i]); ++i) {
    if (tag[i] != '<') name += tag[i];
  }
  name_ = XML::XMLEncode(name);
  while (i < tag.size()) {
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
    if (i >= tag.size() || tag[i] == '/' || tag[i] == '>' || tag[i] == '\0') break;
    // For <a x="1" y="2" the first round starts at 3, finds "=" at 4 and the quotes at 5 and 7,
    // stores x and 1, and goes on at 8.
    const size_t eq = tag.find('=', i);
    if (eq == std::string_view::npos) break;
    const size_t open = tag.find('"', eq + 1);
    if (open == std::string_view::npos) break;
    const size_t close = tag.find('"', open + 1);
    if (close == std::string_view::npos) break;
    AddVariable(std::string(TrimTrailingBlanks(tag.substr(i, eq - i))),
                std::string(tag.substr(open + 1, close - open - 1)));
    i = close + 1;
  }
}

std::string XMLelement::GetElementName(bool noDecode) const { return noDecode ? name_ : XML::XMLDecode(name_); }

void XMLelement::SetElementName(std::string_view name) { name_ = XML::XMLEncode(name); }

void XMLelement::SetIndent(bool withBlanks, int width) {
  indentWithBlanks_ = withBlanks;
  indentWidth_ = width < 0 ? 0 : width;
}

// Compares addresses, so a loaded child never matches the null slot of an unloaded one.
size_t XMLelement::IndexOf(const XMLelement* child) const {
  for (size_t k = 0; k < children_.size(); ++k) {
    if (children_[k].get() == child) return k;
  }
  return children_.size();
}

XMLelement* XMLelement::AddElement(std::unique_ptr<XMLelement> child) {
  childCap_.Grow(children_.size());
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The element lives on the heap, so this pointer stays valid when the array grows.
  return children_.back().get();
}

void XMLelement::AddVariable(std::string name, std::string value) {
  variableCap_.Grow(variables_.size());
  variables_.push_back(std::make_unique<XMLVariable>(std::move(name), std::move(value), this));
}

void XMLelement::AddComment(std::string text, size_t position) {
  commentCap_.Grow(comments_.size());
  comments_.push_back(std::make_unique<XMLComment>(std::move(text), position, this));
}

void XMLelement::AddContent(std::string text, size_t position) {
  contentCap_.Grow(contents_.size());
  contents_.push_back(std::make_unique<XMLcontent>(std::move(text), position, this));
}

void XMLelement::AddCData(std::string text, size_t position) {
  cdataCap_.Grow(cdatas_.size());
  cdatas_.push_back(std::make_unique<XMLCData>(std::move(text), position, this));
}

XMLelement* XMLelement::FindElementZ(std::string_view name, bool create, std::string_view text) {
  for (const auto& child : children_) {
    // A child held in a file is skipped, so its name counts as missing.
    if (child && child->GetElementName() == name) return child.get();
  }
  if (!create) return nullptr;
  return AddElement(std::make_unique<XMLelement>(this, text.empty() ? name : text));
}

XMLVariable* XMLelement::FindVariableZ(std::string_view name, bool create, std::string_view value) {
  for (const auto& v : variables_) {
    if (v->GetName() == name) return v.get();
  }
  if (!create) return nullptr;
  // AddVariable stores its arguments as given, so the escaping happens here: a<b is kept as
  // a&lt;b. An attribute that was found keeps its old value.
  AddVariable(XML::XMLEncode(TrimTrailingBlanks(name)), XML::XMLEncode(value));
  return variables_.back().get();
}

void XMLelement::Reparse(std::string_view text, bool raw) {
  ReleaseChildren();
  variables_.clear();
  comments_.clear();
  // Contents and CDATA survive, so their capacities are left alone.
  ResetCapacities(false);
  if (raw) {
    name_ = std::string(text);
  } else {
    ReadOpeningTag(text);
  }
}
