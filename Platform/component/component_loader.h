// Loads component shared libraries and registers what their resource tables
// list.
//
// A library is opened with RTLD_LOCAL, so the codec copies of two components
// never resolve to each other; its table is read through the exported
// ZorlComponentResources symbol and each registration's dispatcher through
// its exported name. Libraries stay loaded for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "Platform/component/component_types.h"

namespace zorl::platform {

struct LoadedComponent {
  Component component;
  std::string library;
};

// Registers every component of one library; an empty result and `error`
// when the library or its table is unusable.
std::vector<LoadedComponent> LoadComponentLibrary(const std::string& path, std::string* error);
// Every "*.so" of a folder, in name order; errors are collected per library.
std::vector<LoadedComponent> LoadComponentFolder(const std::string& folder, std::vector<std::string>* errors);
// The folder to load from when none is given: $ZORL_QT_COMPONENTS, else the
// build's component folder when it exists, else the installed one.
std::string DefaultComponentFolder();

}  // namespace zorl::platform
