// Compares two element trees: names, attributes, contents, comments and
// CDATA sections with their positions, and children, all in stored form.
#pragma once

#include <string>

#include "Services/xml/xml_document.h"

namespace services_test {

// Empty when the trees are equal, otherwise where they first differ.
std::string TreeDifference(const XMLelement& a, const XMLelement& b);
// Parses a text and prints it back (into a text, with its header).
std::string ParseAndPrint(const std::string& text, bool noDecode = true);

}  // namespace services_test
