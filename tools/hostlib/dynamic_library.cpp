// SPDX-License-Identifier: MIT
#include "tools/hostlib/dynamic_library.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace xwdhost {

DynamicLibrary::~DynamicLibrary() { close(); }

// The source is left with a null handle, so its destructor does not unload the library now held
// here.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

#if defined(_WIN32)

bool DynamicLibrary::open(const std::string& path, std::string& error) {
  // A failed open therefore leaves the object closed, not on the library it held before.
  close();
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::close() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

std::string DynamicLibrary::platformFileName(const std::string& baseName) {
  return baseName + ".dll";
}

std::string executableDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut short, so it counts as unknown.
  if (length == 0 || length == MAX_PATH) return "";
  std::string full(path, length);
  size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

#else

bool DynamicLibrary::open(const std::string& path, std::string& error) {
  close();
  // RTLD_LOCAL keeps the module's own symbols out of the program's way.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be assigned to a std::string.
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  handle_ = handle;
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

std::string DynamicLibrary::platformFileName(const std::string& baseName) {
#if defined(__APPLE__)
  return "lib" + baseName + ".dylib";
#else
  return "lib" + baseName + ".so";
#endif
}

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string full(path, static_cast<size_t>(length));
  size_t slash = full.find_last_of('/');
  return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

#endif

}  // namespace xwdhost
