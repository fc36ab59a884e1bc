// SPDX-License-Identifier: MIT
// Files of imgcore: a table of 32-bit handles over native files, each with a
// small cache of 64 KiB windows so that row-sized reads and writes seldom
// reach the system. Several windows let a reader that walks many places of
// a file at once (one row of every bit plane) keep each place buffered.
//
// Windows never overlap, and the bytes a window holds are the file's latest
// bytes there (read from the file, or written and not yet stored). Before any
// transfer that bypasses the windows, every pending write is stored, so the
// file itself is then up to date.
//
// A file written past its windows (a large picture saved) stores the windows
// it lets go on a thread of its own, in order, while the caller goes on
// filling others (where the process may run on more than one processor): writing to the system then
// runs beside the work that makes the bytes. Whatever needs the file itself up to date waits for
// those writes first, and a write that failed there fails the file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "imgcore/file_os.h"
#include "imgcore/imgcore_host.h"

namespace {

using imgcore::OsFile;

constexpr size_t WINDOW_BYTES = 64 * 1024;
constexpr size_t MAX_WINDOWS = 32;  // one per bit plane of a 32-bit image
// A handle's first fill: a describe wants only the header, which a full
// window would copy the rest of a small file for.
constexpr size_t FIRST_FILL_BYTES = 4 * 1024;
// Seeks stop well short of where 64-bit arithmetic on positions could wrap.
constexpr uint64_t MAX_POSITION = uint64_t{1} << 62;

constexpr uint32_t KNOWN_ACCESS = CORE_ACCESS_WRITE_ONLY | CORE_ACCESS_READ_WRITE |
                                  CORE_ACCESS_CREATE | CORE_ACCESS_TRUNCATE | CORE_ACCESS_EXCLUSIVE;
constexpr uint32_t KNOWN_PERMISSION = CORE_PERMISSION_READ | CORE_PERMISSION_WRITE;

struct Window {
  std::unique_ptr<uint8_t[]> bytes;  // WINDOW_BYTES, made when first used
  bool used = false;
  uint64_t start = 0;    // file offset of bytes[0]
  size_t length = 0;     // bytes held, from start
  size_t dirtyFrom = 0;  // bytes[dirtyFrom, dirtyTo) are not yet stored
  size_t dirtyTo = 0;
  uint64_t lastUse = 0;
};

// Windows' bytes stored behind the caller, oldest first.
struct WriteBehind {
  static constexpr size_t MAX_QUEUED = 8;

  struct Store {
    std::unique_ptr<uint8_t[]> bytes;  // a window's buffer, WINDOW_BYTES
    size_t from = 0;
    size_t count = 0;
    uint64_t at = 0;  // file offset of bytes[from]
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Store> queue;
  size_t busy = 0;  // stores queued or being written
  std::vector<std::unique_ptr<uint8_t[]>> spare;
  bool stopping = false;
  std::atomic<bool> failed{false};
  std::thread thread;

  void serve(OsFile os) {
    for (;;) {
      Store store;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        store = std::move(queue.front());
        queue.pop_front();
      }
      if (!failed.load()) {
        size_t put = imgcore::osWriteAt(os, store.bytes.get() + store.from, store.count, store.at);
        if (put != store.count) failed = true;
      }
      std::lock_guard lock(mutex);
      spare.push_back(std::move(store.bytes));
      --busy;
      changed.notify_all();
    }
  }

  // Waits until every store is written.
  void drain() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return busy == 0; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }
};

struct OpenFile {
  std::mutex mutex;
  OsFile os = 0;
  bool open = false;
  bool readable = false;
  bool writable = false;
  bool writeFailed = false;  // a pending write could not be stored
  uint64_t position = 0;
  uint64_t clock = 0;
  bool filled = false;  // a window has been read from the file
  std::vector<Window> windows;
  std::unique_ptr<WriteBehind> behind;  // made when a window is first let go
  bool storesHere = false;              // the process has one processor

  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};

bool storeWindow(OpenFile& file, Window& window) {
  if (window.dirtyTo > window.dirtyFrom) {
    size_t count = window.dirtyTo - window.dirtyFrom;
    size_t put = imgcore::osWriteAt(file.os, window.bytes.get() + window.dirtyFrom, count,
                                    window.start + window.dirtyFrom);
    window.dirtyFrom = window.dirtyTo = 0;
    if (put != count) {
      file.writeFailed = true;
      return false;
    }
  }
  return true;
}

// Waits for the writes stored behind; false (and the file failed) when one
// could not be.
bool drainBehind(OpenFile& file) {
  if (!file.behind) return true;
  file.behind->drain();
  if (file.behind->failed.load()) file.writeFailed = true;
  return !file.writeFailed;
}

// Hands a window that is let go to the thread that stores behind, giving
// the window a fresh buffer; false when it must be stored here instead.
bool storeBehind(OpenFile& file, Window& window) {
  if (!file.behind) {
    // On one processor the thread would only take turns with its caller.
    if (file.storesHere || imgcore::osProcessors() < 2) {
      file.storesHere = true;
      return false;
    }
    try {
      auto behind = std::make_unique<WriteBehind>();
      behind->thread = std::thread([raw = behind.get(), os = file.os] { raw->serve(os); });
      file.behind = std::move(behind);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::system_error&) {
      return false;
    }
  }
  WriteBehind& behind = *file.behind;
  std::unique_lock lock(behind.mutex);
  behind.changed.wait(lock, [&behind] { return behind.busy < WriteBehind::MAX_QUEUED; });
  std::unique_ptr<uint8_t[]> fresh;
  if (!behind.spare.empty()) {
    fresh = std::move(behind.spare.back());
    behind.spare.pop_back();
  } else {
    fresh.reset(new (std::nothrow) uint8_t[WINDOW_BYTES]);
    if (!fresh) return false;
  }
  WriteBehind::Store store;
  store.bytes = std::move(window.bytes);
  store.from = window.dirtyFrom;
  store.count = window.dirtyTo - window.dirtyFrom;
  store.at = window.start + window.dirtyFrom;
  try {
    behind.queue.push_back(std::move(store));
  } catch (const std::bad_alloc&) {
    window.bytes = std::move(store.bytes);
    behind.spare.push_back(std::move(fresh));
    return false;
  }
  ++behind.busy;
  window.bytes = std::move(fresh);
  window.dirtyFrom = window.dirtyTo = 0;
  behind.changed.notify_all();
  return true;
}

// Stores a window that is let go, behind the caller where it can be.
void letGo(OpenFile& file, Window& window) {
  if (window.dirtyTo <= window.dirtyFrom) return;
  if (file.behind && file.behind->failed.load()) file.writeFailed = true;
  if (file.writeFailed || !storeBehind(file, window)) storeWindow(file, window);
}

bool storeAll(OpenFile& file) {
  if (!drainBehind(file)) return false;
  bool stored = true;
  for (Window& window : file.windows) {
    if (window.used && !storeWindow(file, window)) stored = false;
  }
  return stored;
}

bool closeOpenFile(OpenFile& file) {
  if (!file.open) return true;
  bool stored = storeAll(file);
  if (file.behind) {
    file.behind->stop();
    if (file.behind->failed.load()) file.writeFailed = true;
    file.behind.reset();
  }
  bool closed = imgcore::osClose(file.os);
  file.open = false;
  file.windows.clear();
  return stored && closed && !file.writeFailed;
}

// A handle left open when the process ends still gets its writes stored.
OpenFile::~OpenFile() { closeOpenFile(*this); }

Window* windowHolding(OpenFile& file, uint64_t position) {
  for (Window& window : file.windows) {
    if (window.used && position >= window.start && position - window.start < window.length) {
      return &window;
    }
  }
  return nullptr;
}

// A window whose held bytes end at position and which has room to grow.
Window* windowEndingAt(OpenFile& file, uint64_t position) {
  for (Window& window : file.windows) {
    if (window.used && window.start + window.length == position && window.length < WINDOW_BYTES) {
      return &window;
    }
  }
  return nullptr;
}

// Where the first window above position starts; windows may not grow past it.
uint64_t nextWindowStart(const OpenFile& file, uint64_t position) {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const Window& window : file.windows) {
    if (window.used && window.start > position) next = std::min(next, window.start);
  }
  return next;
}

// A free window, or the least recently used one emptied. Null when no
// memory can be had for it.
Window* takeWindow(OpenFile& file) {
  Window* chosen = nullptr;
  for (Window& window : file.windows) {
    if (!window.used) {
      chosen = &window;
      break;
    }
  }
  if (chosen == nullptr && file.windows.size() < MAX_WINDOWS) {
    chosen = &file.windows.emplace_back();  // capacity reserved on open
  }
  if (chosen == nullptr) {
    chosen =
        &*std::min_element(file.windows.begin(), file.windows.end(),
                           [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
    letGo(file, *chosen);
    chosen->used = false;
  }
  if (!chosen->bytes) {
    chosen->bytes.reset(new (std::nothrow) uint8_t[WINDOW_BYTES]);
    if (!chosen->bytes) return nullptr;
  }
  return chosen;
}

void touch(OpenFile& file, Window& window) { window.lastUse = ++file.clock; }

// Stores and forgets every window that meets [from, to).
void forgetWindows(OpenFile& file, uint64_t from, uint64_t to) {
  for (Window& window : file.windows) {
    if (window.used && window.start < to && window.start + window.length > from) {
      storeWindow(file, window);
      window.used = false;
    }
  }
}

uint32_t readOpenFile(OpenFile& file, uint8_t* buffer, uint32_t count) {
  if (!file.open || !file.readable || buffer == nullptr) return 0;
  uint32_t done = 0;
  while (done < count) {
    uint64_t position = file.position;
    size_t wanted = count - done;
    if (Window* window = windowHolding(file, position)) {
      size_t offset = static_cast<size_t>(position - window->start);
      size_t n = std::min(wanted, window->length - offset);
      std::memcpy(buffer + done, window->bytes.get() + offset, n);
      touch(file, *window);
      file.position += n;
      done += static_cast<uint32_t>(n);
      continue;
    }
    // The file is read below, so it must first hold every pending write.
    storeAll(file);
    Window* window = wanted >= WINDOW_BYTES ? nullptr : takeWindow(file);
    if (window == nullptr) {
      size_t got = imgcore::osReadAt(file.os, buffer + done, wanted, position);
      file.position += got;
      done += static_cast<uint32_t>(got);
      break;  // all that was wanted, or the end of the file
    }
    size_t room = static_cast<size_t>(
        std::min<uint64_t>(WINDOW_BYTES, nextWindowStart(file, position) - position));
    if (!file.filled) room = std::min(room, std::max(FIRST_FILL_BYTES, wanted));
    file.filled = true;
    size_t got = imgcore::osReadAt(file.os, window->bytes.get(), room, position);
    if (got == 0) break;  // end of the file
    window->used = true;
    window->start = position;
    window->length = got;
    window->dirtyFrom = window->dirtyTo = 0;
    if (got < room) {
      // The file ends inside this window: hand out what it holds and stop.
      size_t n = std::min(wanted, got);
      std::memcpy(buffer + done, window->bytes.get(), n);
      touch(file, *window);
      file.position += n;
      done += static_cast<uint32_t>(n);
      break;
    }
  }
  return done;
}

// Writes at the position through the windows; large writes go straight on.
uint32_t moveIntoFile(OpenFile& file, const uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  if (file.behind && file.behind->failed.load()) file.writeFailed = true;
  while (done < count && !file.writeFailed) {
    uint64_t position = file.position;
    size_t wanted = count - done;
    Window* window = windowHolding(file, position);
    if (window == nullptr) window = windowEndingAt(file, position);
    if (window != nullptr) {
      size_t offset = static_cast<size_t>(position - window->start);
      uint64_t limit = std::min(window->start + WINDOW_BYTES, nextWindowStart(file, position));
      size_t n = std::min(wanted, static_cast<size_t>(limit - position));
      std::memcpy(window->bytes.get() + offset, buffer + done, n);
      window->length = std::max(window->length, offset + n);
      if (window->dirtyTo > window->dirtyFrom) {
        window->dirtyFrom = std::min(window->dirtyFrom, offset);
        window->dirtyTo = std::max(window->dirtyTo, offset + n);
      } else {
        window->dirtyFrom = offset;
        window->dirtyTo = offset + n;
      }
      touch(file, *window);
      file.position += n;
      done += static_cast<uint32_t>(n);
      continue;
    }
    window = wanted >= WINDOW_BYTES ? nullptr : takeWindow(file);
    if (file.writeFailed) break;  // making room lost an earlier write
    if (window == nullptr) {
      // Large writes go straight to the file, over whatever windows held.
      if (!storeAll(file)) break;
      forgetWindows(file, position, position + wanted);
      size_t put = imgcore::osWriteAt(file.os, buffer + done, wanted, position);
      file.position += put;
      done += static_cast<uint32_t>(put);
      if (put != wanted) file.writeFailed = true;
      break;
    }
    // An empty window at the position; the next round fills it.
    window->used = true;
    window->start = position;
    window->length = 0;
    window->dirtyFrom = window->dirtyTo = 0;
  }
  return done;
}

// A write of nothing ends the file at the position, as DOS's did: the one
// way a writer asks to lose what lies past it. Only a longer file is cut, so
// pipes and devices, which cannot be, are left alone.
void endFileHere(OpenFile& file) {
  if (!storeAll(file)) return;
  const uint64_t end = file.position;
  for (Window& window : file.windows) {
    if (!window.used || window.start + window.length <= end) continue;
    if (window.start >= end) {
      window.used = false;
    } else {
      window.length = static_cast<size_t>(end - window.start);
    }
  }
  uint64_t size = 0;
  if (!imgcore::osFileSize(file.os, &size)) return;
  if (size > end && !imgcore::osTruncate(file.os, end)) file.writeFailed = true;
}

uint32_t writeOpenFile(OpenFile& file, const uint8_t* buffer, uint32_t count) {
  if (!file.open || !file.writable || file.writeFailed || buffer == nullptr) return 0;
  if (count == 0) {
    endFileHere(file);
    return 0;
  }
  return moveIntoFile(file, buffer, count);
}

int32_t seekOpenFile(OpenFile& file, uint32_t offset, int32_t origin) {
  if (!file.open || !storeAll(file)) return -1;
  // From the start the offset is unsigned; from the current place or the
  // end it may go back.
  int64_t base = 0;
  int64_t distance = origin == 0 ? static_cast<int64_t>(offset)
                                 : static_cast<int64_t>(static_cast<int32_t>(offset));
  if (origin == 1) {
    base = static_cast<int64_t>(file.position);
  } else if (origin == 2) {
    uint64_t size = 0;
    if (!imgcore::osFileSize(file.os, &size) || size > MAX_POSITION) return -1;
    base = static_cast<int64_t>(size);
  } else if (origin != 0) {
    return -1;
  }
  int64_t target = base + distance;
  if (target < 0 || static_cast<uint64_t>(target) > MAX_POSITION) return -1;
  file.position = static_cast<uint64_t>(target);
  return 0;
}

// Every read and seek looks its handle up, so threads converting files
// side by side would queue on one lock: handles are spread over shards,
// each with a lock of its own on a cache line of its own.
struct alignas(64) FileShard {
  std::mutex mutex;
  std::unordered_map<CoreFile, std::shared_ptr<OpenFile>> files;
};

constexpr CoreFile FILE_SHARDS = 64;

struct FileTable {
  FileShard shards[FILE_SHARDS];
  std::atomic<CoreFile> next{1};
};

FileTable& fileTable() {
  static FileTable table;
  return table;
}

FileShard& shardOf(CoreFile handle) { return fileTable().shards[handle % FILE_SHARDS]; }

std::shared_ptr<OpenFile> findFile(CoreFile handle) {
  FileShard& shard = shardOf(handle);
  std::lock_guard lock(shard.mutex);
  auto found = shard.files.find(handle);
  return found == shard.files.end() ? nullptr : found->second;
}

bool modeOf(uint32_t access, uint32_t permission, imgcore::OsOpenMode* mode) {
  uint32_t direction = access & (CORE_ACCESS_WRITE_ONLY | CORE_ACCESS_READ_WRITE);
  bool create = (access & CORE_ACCESS_CREATE) != 0;
  bool truncate = (access & CORE_ACCESS_TRUNCATE) != 0;
  bool exclusive = (access & CORE_ACCESS_EXCLUSIVE) != 0;
  if ((access & ~KNOWN_ACCESS) != 0 || (permission & ~KNOWN_PERMISSION) != 0) return false;
  if (direction == (CORE_ACCESS_WRITE_ONLY | CORE_ACCESS_READ_WRITE)) return false;
  if (exclusive && !create) return false;
  if (truncate && direction == CORE_ACCESS_READ) return false;
  mode->read = direction != CORE_ACCESS_WRITE_ONLY;
  mode->write = direction != CORE_ACCESS_READ;
  mode->create = create;
  mode->truncate = truncate;
  mode->exclusive = exclusive;
  mode->writableFile = (permission & CORE_PERMISSION_WRITE) != 0;
  return true;
}

CoreFile addFile(const std::shared_ptr<OpenFile>& file) {
  // After 2^32 opens the numbers come round again: one still in use is
  // passed over.
  for (;;) {
    CoreFile handle = fileTable().next.fetch_add(1);
    if (handle == 0 || handle == CORE_FILE_INVALID) continue;
    FileShard& shard = shardOf(handle);
    std::lock_guard lock(shard.mutex);
    if (shard.files.emplace(handle, file).second) return handle;
  }
}

}  // namespace

extern "C" {

IMGCORE_API CoreFile XWD_CALL coreOpenFile(const char* fileName, uint32_t access,
                                           uint32_t permission) {
  imgcore::OsOpenMode mode;
  if (fileName == nullptr || !modeOf(access, permission, &mode)) return CORE_FILE_INVALID;
  std::shared_ptr<OpenFile> file;
  try {
    file = std::make_shared<OpenFile>();
    file->windows.reserve(MAX_WINDOWS);
  } catch (const std::bad_alloc&) {
    return CORE_FILE_INVALID;
  }
  if (!imgcore::osOpen(fileName, mode, &file->os)) return CORE_FILE_INVALID;
  file->open = true;
  file->readable = mode.read;
  file->writable = mode.write;
  try {
    return addFile(file);
  } catch (const std::bad_alloc&) {
    return CORE_FILE_INVALID;  // the file closes with its record
  }
}

// 1 when closed with every write stored, -1 when closed but something was
// lost, 0 for a handle that is not open.
IMGCORE_API int32_t XWD_CALL coreCloseFile(CoreFile file) {
  std::shared_ptr<OpenFile> open;
  {
    FileShard& shard = shardOf(file);
    std::lock_guard lock(shard.mutex);
    auto found = shard.files.find(file);
    if (found == shard.files.end()) return 0;
    open = std::move(found->second);
    shard.files.erase(found);
  }
  std::lock_guard lock(open->mutex);
  return closeOpenFile(*open) ? 1 : -1;
}

IMGCORE_API uint32_t XWD_CALL coreReadFile(CoreFile file, void* buffer, uint32_t count) {
  std::shared_ptr<OpenFile> open = findFile(file);
  if (!open) return 0;
  std::lock_guard lock(open->mutex);
  return readOpenFile(*open, static_cast<uint8_t*>(buffer), count);
}

IMGCORE_API uint32_t XWD_CALL coreWriteFile(CoreFile file, const void* buffer, uint32_t count) {
  std::shared_ptr<OpenFile> open = findFile(file);
  if (!open) return 0;
  std::lock_guard lock(open->mutex);
  return writeOpenFile(*open, static_cast<const uint8_t*>(buffer), count);
}

// 0 when the position moved, -1 otherwise (unknown handle or origin, a place
// before the start, or pending writes that could not be stored).
IMGCORE_API int32_t XWD_CALL coreSeekFile(CoreFile file, uint32_t offset, int32_t origin) {
  std::shared_ptr<OpenFile> open = findFile(file);
  if (!open) return -1;
  std::lock_guard lock(open->mutex);
  return seekOpenFile(*open, offset, origin);
}
}
