// SPDX-License-Identifier: MIT
#include "tools/hostlib/filter_module.h"

#include <filesystem>
#include <system_error>

namespace xwdhost {

namespace {

template <typename Proc>
bool findEntry(const DynamicLibrary& library, const char* name, Proc& out, std::string& error) {
  void* address = library.symbol(name);
  if (address == nullptr) {
    error = std::string("the module does not export ") + name;
    return false;
  }
  // Nothing checks the signature: Proc comes from the field passed in, so name and field must
  // belong together.
  out = reinterpret_cast<Proc>(address);
  return true;
}

}  // namespace

bool FilterModule::load(const std::string& path, FilterModule& out, std::string& error) {
  // Built in a local, so a failure leaves out as it was and the local's destructor closes the
  // library.
  FilterModule module;
  std::string why;
  if (!module.library_.open(path, why)) {
    error = "cannot load the filter module " + path + ": " + why;
    return false;
  }
  if (!findEntry(module.library_, "fltInfo", module.entry_.info, why) ||
      !findEntry(module.library_, "fltLoad", module.entry_.load, why) ||
      !findEntry(module.library_, "fltSave", module.entry_.save, why)) {
    error = "cannot use the filter module " + path + ": " + why;
    return false;
  }
  out = std::move(module);
  return true;
}

std::string FilterModule::defaultPath() {
  const std::string folder = executableDirectory();
  const std::string beside = folder + XWD_MODULE_FILE_NAME;
  const std::string installed = folder + XWD_MODULE_FROM_PROGRAM "/" XWD_MODULE_FILE_NAME;
  std::error_code error;
  // When neither file exists, the answer is still the path beside the program.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed;
  }
  return beside;
}

}  // namespace xwdhost
