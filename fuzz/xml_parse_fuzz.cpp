// XML comes from files and servers: any text must parse into some tree,
// print in both forms and parse again, never crash, overread or hang.
// Element files are left alone: they would touch the current directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Services/xml/xml_document.h"

namespace {

// Visits the tree and decodes everything that can be read.
size_t Walk(const XMLelement& e, int depth) {
  if (depth > kXMLMaxDepth + 1) std::abort();
  size_t total = e.GetElementName().size();
  for (const auto& v : e.GetVariables()) total += v->GetName().size() + v->GetValue().size();
  for (const auto& c : e.GetContents()) total += c->GetValue().size();
  for (const auto& c : e.GetComments()) total += c->GetValue().size();
  for (const auto& c : e.GetCDatas()) total += c->GetValue().size();
  for (const auto& child : e.GetChildren()) {
    if (!child || child->GetParent() != &e) std::abort();
    total += Walk(*child, depth + 1);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  XML document(text.c_str(), XML::kFromText);
  if (document.ParseStatus() < kXMLParsed || document.ParseStatus() > kXMLTooDeep) std::abort();
  XMLelement* root = document.GetRootElement();
  if (!root) std::abort();
  Walk(*root, 0);
  root->MemoryUsage();
  root->FindElementZ(root->GetElementName());

  for (bool noDecode : {true, false}) {
    std::string printed;
    XMLOutput out(printed);
    root->Export(out, true, noDecode, document.GetHeader());
    // Printed deep trees grow with the square of their depth (indents);
    // parsing such a text again shows nothing new and only slows the run.
    if (printed.size() > (256u << 10)) continue;
    XML again(printed.c_str(), XML::kFromText);
    if (!again.GetRootElement()) std::abort();
    Walk(*again.GetRootElement(), 0);
  }
  return 0;
}
