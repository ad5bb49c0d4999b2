// Element files: children held outside the tree, one document per file in
// the current directory, named after the child's path.
#include <cstdio>
#include <cstring>
#include <string>

#include "Services/xml/xml_document.h"

std::string XMLelement::GetElementUniqueString() const {
  // Indices from the root's child down to this element, each followed by "-".
  std::string path;
  for (const XMLelement* e = this; e->parent_; e = e->parent_) {
    path.insert(0, std::to_string(e->parent_->IndexOf(e)) + "-");
  }
  return path;
}

std::string XMLelement::GetElementFileName(size_t index) const {
  // The owner's path with its last "-" kept as the separator before the
  // child's index ("0-2-3"); a child of the root is its index alone ("5").
  return GetElementUniqueString() + std::to_string(index) + ".xmltmp";
}

int XMLelement::UnloadElement(size_t index) {
  if (index >= children_.size() || !children_[index]) return 0;
  const std::string fileName = GetElementFileName(index);
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (!file) return 0;
  const XMLHeader header(XML::kDefaultHeader);
  XMLOutput out(file);
  children_[index]->Export(out, true, true, &header);
  const bool written = std::fflush(file) == 0 && !std::ferror(file);
  std::fclose(file);
  if (!written) {
    std::remove(fileName.c_str());
    return 0;
  }
  children_[index]->ReleaseChildren();
  children_[index].reset();
  return 1;
}

int XMLelement::ReloadElement(size_t index) {
  if (index >= children_.size()) return 0;
  if (children_[index]) return 1;
  const std::string fileName = GetElementFileName(index);
  if (std::FILE* probe = std::fopen(fileName.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return 0;
  }
  XML document(fileName.c_str(), XML::kFromFile);
  if (document.ParseStatus() == kXMLNoEndTag || document.ParseStatus() == kXMLTooDeep) return 0;
  std::unique_ptr<XMLelement> root = document.RemoveRootElement();
  root->parent_ = this;
  children_[index] = std::move(root);
  std::remove(fileName.c_str());
  return 1;
}

void XMLelement::ReloadAllElements() {
  for (size_t k = 0; k < children_.size(); ++k) {
    if (!children_[k]) ReloadElement(k);
  }
}

void XMLelement::DeleteUnloadedElementFile(size_t index) {
  if (index < children_.size() && !children_[index]) std::remove(GetElementFileName(index).c_str());
}
