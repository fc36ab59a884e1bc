// SPDX-License-Identifier: MIT
// A shared library opened at run time: dlopen on POSIX systems, LoadLibrary
// on Windows. Only this file and its source know which.
#pragma once

#include <string>

namespace xwdhost {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Opens path; on failure returns false and says why in error.
  bool open(const std::string& path, std::string& error);
  // The address of an exported name, or null.
  void* symbol(const char* name) const;
  bool isOpen() const { return handle_ != nullptr; }
  void close();

  // The file name a library of this base name has on this system
  // ("xwdfilter" -> "libxwdfilter.so" or "xwdfilter.dll").
  static std::string platformFileName(const std::string& baseName);

 private:
  void* handle_ = nullptr;
};

// The folder holding the running program, with a trailing separator, or ""
// when it cannot be told.
std::string executableDirectory();

}  // namespace xwdhost
