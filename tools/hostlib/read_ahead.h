// SPDX-License-Identifier: MIT
// A file's bytes read front to back in large blocks on a thread of its own,
// so that the reading of the next block overlaps the caller's work on this
// one. On one processor the thread would only take turns with its caller:
// there, and for data too short to gain, the caller reads for itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace xwdhost {

class ReadAhead {
 public:
  // At most kBlocks blocks are read before the caller takes them.
  static constexpr size_t kBlockBytes = size_t{512} << 10;
  static constexpr size_t kBlocks = 4;

  // file stays the caller's; while a read ahead runs, only it uses file.
  explicit ReadAhead(std::FILE* file) : file_(file) {}
  ~ReadAhead() { stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Reads on from the file's position, the bytes there being about `bytes`
  // long (what decides whether a thread is worth it).
  void start(uint64_t bytes);
  // The same from offset; false when offset cannot be reached.
  bool restart(long offset, uint64_t bytes);
  // The next n bytes into out; false when the file ends first or a read
  // fails.
  bool read(uint8_t* out, size_t n);
  // Ends the thread; the file's position is then unknown.
  void stop();

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    size_t size = 0;
  };

  void fill();

  std::FILE* file_;
  bool threaded_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block> blocks_;
  // Blocks are filled and taken in turn: filled_ counts every block the
  // thread has filled, taken_ every one the caller has finished with.
  uint64_t filled_ = 0;
  uint64_t taken_ = 0;
  bool ended_ = false;     // the thread read its last block (short or failed)
  bool stopping_ = false;  // the caller wants no more
  size_t at_ = 0;          // bytes of the current block the caller has used
};

}  // namespace xwdhost
