#include "tools/hostlib/filter_module.h"

namespace xwdhost {

namespace {

template <typename Proc>
bool findEntry(const DynamicLibrary& library, const char* name, Proc& out, std::string& error) {
  void* address = library.symbol(name);
  if (address == nullptr) {
    error = std::string("the module does not export ") + name;
    return false;
  }
  out = reinterpret_cast<Proc>(address);
  return true;
}

}  // namespace

bool FilterModule::load(const std::string& path, FilterModule& out, std::string& error) {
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
  return executableDirectory() + DynamicLibrary::platformFileName("xwdfilter");
}

}  // namespace xwdhost
