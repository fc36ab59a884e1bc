// SPDX-License-Identifier: MIT
// The filter module as a host holds it: the loaded library and the three
// entry points found in it by name.
#pragma once

#include <string>

#include "host/xwdfilter.h"
#include "tools/hostlib/dynamic_library.h"

namespace xwdhost {

struct FilterEntryPoints {
  FltInfoProc info = nullptr;
  FltLoadProc load = nullptr;
  FltSaveProc save = nullptr;
};

class FilterModule {
 public:
  // A module whose entry points are given directly (a test's stand-in).
  explicit FilterModule(FilterEntryPoints entryPoints) : entry_(entryPoints) {}
  FilterModule(FilterModule&&) = default;
  FilterModule& operator=(FilterModule&&) = default;

  // Loads the library at path and finds fltInfo, fltLoad and fltSave. On
  // failure returns false with a sentence in error.
  static bool load(const std::string& path, FilterModule& out, std::string& error);
  // Where the module is looked for when no path is given: beside the
  // running program, else where an installed tree keeps it (bin/../lib).
  static std::string defaultPath();

  const FilterEntryPoints& entryPoints() const { return entry_; }
  int32_t info(InfoRequest* request) const { return entry_.info(request); }
  int32_t loadFile(LoadRequest* request) const { return entry_.load(request); }
  int32_t save(SaveRequest* request) const { return entry_.save(request); }

 private:
  FilterModule() = default;
  DynamicLibrary library_;
  FilterEntryPoints entry_;
};

}  // namespace xwdhost
