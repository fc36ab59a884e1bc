// SPDX-License-Identifier: MIT
#include "tools/hostlib/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "tools/hostlib/processors.h"

namespace xwdhost {

bool ReadAhead::restart(long offset, uint64_t bytes) {
  stop();
  if (std::fseek(file_, offset, SEEK_SET) != 0) return false;
  start(bytes);
  return true;
}

void ReadAhead::start(uint64_t bytes) {
  stop();
  // Two blocks are 1 MiB; anything shorter is read directly by read.
  threaded_ = bytes >= 2 * kBlockBytes && processorsForThisProcess() >= 2;
  if (!threaded_) return;
  if (blocks_.empty()) {
    blocks_.resize(kBlocks);
    for (Block& block : blocks_) block.bytes.resize(kBlockBytes);
  }
  filled_ = taken_ = 0;
  at_ = 0;
  ended_ = stopping_ = false;
  thread_ = std::thread([this] { fill(); });
}

void ReadAhead::fill() {
  for (;;) {
    Block* block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || filled_ - taken_ < kBlocks; });
      if (stopping_) return;
      block = &blocks_[filled_ % kBlocks];
    }
    // The caller touches only blocks already filled, so this one is ours.
    block->size = std::fread(block->bytes.data(), 1, kBlockBytes, file_);
    std::lock_guard lock(mutex_);
    ++filled_;
    if (block->size < kBlockBytes) ended_ = true;
    changed_.notify_all();
    if (ended_) return;
  }
}

bool ReadAhead::read(uint8_t* out, size_t n) {
  if (!threaded_) return std::fread(out, 1, n, file_) == n;
  while (n > 0) {
    Block* block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_ || ended_; });
      // Reached with nothing filled only after the thread ended, so blocks read before the end are
      // still handed out.
      if (filled_ == taken_) return false;
      block = &blocks_[taken_ % kBlocks];
    }
    const size_t part = std::min(n, block->size - at_);
    std::memcpy(out, block->bytes.data() + at_, part);
    out += part;
    n -= part;
    at_ += part;
    // An empty last block is also finished here, and the next pass returns false.
    if (at_ == block->size) {
      std::lock_guard lock(mutex_);
      ++taken_;
      at_ = 0;
      changed_.notify_all();
    }
  }
  return true;
}

void ReadAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

}  // namespace xwdhost
