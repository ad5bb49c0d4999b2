/*
 * Walks two element trees in step and describes the first difference found, or returns an empty
 * string. Each element is checked in a fixed order: name, attributes, contents, comments, CDATA
 * sections, then children depth first, and the first mismatch ends the walk. The message starts
 * with the path of element names from the root, which each recursion extends. A separate helper
 * parses a text and prints it back with its header.
 */
#include "tests/services_xml/xml_tree_compare.h"

namespace services_test {

namespace {

// Serves the three positioned item kinds; the text callback fetches the string to compare. Equal
// sizes are established first, so one index is valid for both lists. A mismatch reads like "/r:
// content 1 'b' vs 'c'".
template <typename Items, typename Text>
std::string CompareItems(const std::string& where, const char* kind, const Items& a, const Items& b, Text text) {
  if (a.size() != b.size()) {
    return where + ": " + kind + " count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (text(*a[i]) != text(*b[i])) return where + ": " + kind + " " + std::to_string(i) + " '" + text(*a[i]) + "' vs '" + text(*b[i]) + "'";
    if (a[i]->GetPosition() != b[i]->GetPosition()) return where + ": " + kind + " " + std::to_string(i) + " position";
  }
  return {};
}

std::string Compare(const XMLelement& a, const XMLelement& b, const std::string& path) {
  const std::string where = path + "/" + a.GetElementName(true);
  if (a.GetElementName(true) != b.GetElementName(true)) {
    return where + ": name vs '" + b.GetElementName(true) + "'";
  }
  if (a.GetVariableNum() != b.GetVariableNum()) return where + ": attribute count";
  // Attributes are paired by index, so the same attributes in another order count as a difference.
  for (size_t i = 0; i < a.GetVariableNum(); ++i) {
    const auto& va = *a.GetVariables()[i];
    const auto& vb = *b.GetVariables()[i];
    if (va.GetName(true) != vb.GetName(true) || va.GetValue(true) != vb.GetValue(true)) {
      return where + ": attribute " + va.GetName(true) + "=" + va.GetValue(true) + " vs " + vb.GetName(true) + "=" + vb.GetValue(true);
    }
  }
  std::string d = CompareItems(where, "content", a.GetContents(), b.GetContents(),
                               [](const XMLcontent& c) { return c.GetValue(true); });
  if (d.empty()) {
    d = CompareItems(where, "comment", a.GetComments(), b.GetComments(), [](const XMLComment& c) { return c.GetValue(); });
  }
  if (d.empty()) {
    d = CompareItems(where, "cdata", a.GetCDatas(), b.GetCDatas(), [](const XMLCData& c) { return c.GetValue(); });
  }
  if (!d.empty()) return d;
  if (a.GetChildrenNum() != b.GetChildrenNum()) return where + ": child count";
  for (size_t k = 0; k < a.GetChildrenNum(); ++k) {
    const XMLelement* ca = a.GetChildren()[k].get();
    const XMLelement* cb = b.GetChildren()[k].get();
    // Child slots can be null: two nulls match, one null is a difference, and neither is followed.
    if (!ca || !cb) {
      if (ca != cb) return where + ": unloaded child " + std::to_string(k);
      continue;
    }
    d = Compare(*ca, *cb, where);
    if (!d.empty()) return d;
  }
  return {};
}

}  // namespace

std::string TreeDifference(const XMLelement& a, const XMLelement& b) { return Compare(a, b, ""); }

std::string ParseAndPrint(const std::string& text, bool noDecode) {
  XML document(text.c_str(), XML::kFromText);
  std::string out;
  XMLOutput sink(out);
  document.GetRootElement()->Export(sink, true, noDecode, document.GetHeader());
  return out;
}

}  // namespace services_test
