/*
 * Opens component libraries, checks the resource table each one exports and registers its
 * dispatchers with the component manager. LoadComponentFolder does this for a whole folder, and a
 * library that fails there does not stop the others. The manager keeps pointers into a registered
 * library, both dispatchers and table, which is why it is never closed after success.
 */
#include "Platform/component/component_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/openmp/passive_wait.h"

#ifndef ZORL_QT_BUILD_COMPONENTS_DIR
#define ZORL_QT_BUILD_COMPONENTS_DIR ""
#endif
#ifndef ZORL_QT_INSTALL_COMPONENTS_DIR
#define ZORL_QT_INSTALL_COMPONENTS_DIR "/usr/local/lib/zorl3/components"
#endif

namespace zorl::platform {

namespace {
// Upper bounds for the counts a table states, checked before its arrays are walked.
constexpr uint32_t kMaxRegistrations = 64;
constexpr uint32_t kMaxResources = 4096;
}  // namespace

std::vector<LoadedComponent> LoadComponentLibrary(const std::string& path, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  // A component may be what brings the OpenMP run time into the process.
  PreferPassiveOpenMpWait();
  // RTLD_NOW makes unresolved symbols fail here instead of at some later call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror forgets its message once read, so it is called once and kept.
    const char* why = dlerror();
    *error = path + ": cannot be loaded: " + (why ? why : "unknown reason");
    return {};
  }
  const auto* table = static_cast<const ComponentResourceTable*>(dlsym(lib, ZORL_COMPONENT_RESOURCES_SYMBOL));
  // The magic is compared before the other fields are used. A table larger than this struct is
  // accepted, and an array may be null when its count is 0.
  if (!table || table->magic != kComponentResourceTableMagic || table->tableSize < sizeof(ComponentResourceTable) ||
      table->registrationCount > kMaxRegistrations || table->resourceCount > kMaxResources ||
      (table->registrationCount && !table->registrations) || (table->resourceCount && !table->resources)) {
    *error = path + ": no usable component resource table";
    dlclose(lib);
    return {};
  }
  // Check every dispatcher first, so a bad library registers nothing.
  std::vector<ComponentRoutine> entries;
  for (uint32_t i = 0; i < table->registrationCount; ++i) {
    const ComponentRegistration& reg = table->registrations[i];
    void* entry = reg.entryPoint ? dlsym(lib, reg.entryPoint) : nullptr;
    if (!entry) {
      *error = path + ": dispatcher " + (reg.entryPoint ? reg.entryPoint : "(none)") + " not exported";
      // Closing is possible here because nothing has been registered yet.
      dlclose(lib);
      return {};
    }
    entries.push_back(reinterpret_cast<ComponentRoutine>(entry));
  }
  std::vector<LoadedComponent> loaded;
  for (uint32_t i = 0; i < table->registrationCount; ++i) {
    const ComponentRegistration& reg = table->registrations[i];
    // The indexes match: the first loop pushed exactly one entry per registration.
    Component c = RegisterComponentRoutine(reg.description, reg.name, entries[i], table);
    if (c) loaded.push_back(LoadedComponent{c, path});
  }
  error->clear();
  return loaded;  // the library stays loaded: its components may be opened any time
}

std::vector<LoadedComponent> LoadComponentFolder(const std::string& folder, std::vector<std::string>* errors) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  // A folder that cannot be read sets ec, which ends the loop without an exception and is reported
  // once below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only the last extension counts, so "a.so" is taken and "a.so.1" is not.
    if (it->path().extension() == ".so" && it->is_regular_file(ec)) paths.push_back(it->path().string());
  }
  if (ec && errors) errors->push_back(folder + ": " + ec.message());
  // Directory order is unspecified; sorting fixes the registration order, and with it which of
  // several matching components is found first.
  std::sort(paths.begin(), paths.end());
  std::vector<LoadedComponent> all;
  for (const std::string& p : paths) {
    std::string error;
    auto loaded = LoadComponentLibrary(p, &error);
    // The error text, not an empty result, marks failure: a library that lists no registrations
    // loads without error.
    if (!error.empty() && errors) errors->push_back(error);
    all.insert(all.end(), loaded.begin(), loaded.end());
  }
  return all;
}

std::string DefaultComponentFolder() {
  // A variable that is set but empty counts as unset. Its folder is returned without checking that
  // it exists, unlike the build folder.
  if (const char* env = std::getenv("ZORL_QT_COMPONENTS"); env && *env) return env;
  std::error_code ec;
  const std::string build = ZORL_QT_BUILD_COMPONENTS_DIR;
  if (!build.empty() && std::filesystem::is_directory(build, ec)) return build;
  return ZORL_QT_INSTALL_COMPONENTS_DIR;
}

}  // namespace zorl::platform
