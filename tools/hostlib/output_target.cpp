// SPDX-License-Identifier: MIT
#include "tools/hostlib/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace xwdhost {
namespace {

constexpr int MAX_LINKS = 40;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// The descriptor a link such as /proc/self/fd/3 or /dev/fd/3 stands for, or
// -1: what it leads to is whatever the descriptor holds (a pipe, a socket,
// the file a redirect opened), not a file to be replaced.
int descriptorNamed(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const std::string folder = canonical(folderOf(path).empty() ? "." : folderOf(path));
  if (folder.empty()) return -1;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    if (folder == canonical(own)) return std::atoi(number.c_str());
  }
  return -1;
}

bool inGroup(gid_t group) {
  if (group == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

// Why an existing file is written over in place rather than replaced.
const char* whyInPlace(const struct stat& info) {
  if (info.st_nlink > 1) return "it has other hard links";
  if (geteuid() == 0) return "";  // root gives the new file the old one's owner
  if (info.st_uid != geteuid()) return "it belongs to another user";
  if (!inGroup(info.st_gid)) return "its group is not one of this user's";
  return "";
}

}  // namespace

bool resolveOutputTarget(const std::string& name, OutputTarget& target, std::string& error) {
  target = OutputTarget{};
  std::string path = name;
  for (int hops = 0; hops <= MAX_LINKS; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        error = std::string("cannot open for writing: ") + std::strerror(errno);
        return false;
      }
      target.kind = OutputTarget::Kind::Absent;
      target.path = path;
      return true;
    }
    if (S_ISLNK(info.st_mode)) {
      const int descriptor = descriptorNamed(path);
      if (descriptor >= 0) {
        target.kind = OutputTarget::Kind::Descriptor;
        target.path = path;
        target.descriptor = descriptor;
        return true;
      }
      std::vector<char> link(PATH_MAX + 1);
      const ssize_t length = readlink(path.c_str(), link.data(), link.size() - 1);
      if (length < 0) {
        error = std::string("cannot open for writing: ") + std::strerror(errno);
        return false;
      }
      const std::string to(link.data(), static_cast<size_t>(length));
      path = !to.empty() && to[0] == '/' ? to : folderOf(path) + to;
      continue;
    }
    target.path = path;
    target.info = info;
    if (S_ISDIR(info.st_mode)) {
      target.kind = OutputTarget::Kind::Folder;
      return true;
    }
    if (!S_ISREG(info.st_mode)) {
      target.kind = OutputTarget::Kind::Stream;
      return true;
    }
    // The system's own answer (permissions, ACLs, a read-only mount, root's
    // privileges): the file is not changed by asking.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = std::string("cannot open for writing: ") + std::strerror(errno);
      return false;
    }
    close(fd);
    target.kind = OutputTarget::Kind::Regular;
    target.keepInPlace = whyInPlace(info);
    return true;
  }
  error = std::string("cannot open for writing: ") + std::strerror(ELOOP);
  return false;
}

}  // namespace xwdhost
