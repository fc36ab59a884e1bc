// SPDX-License-Identifier: MIT
// What the end-to-end tests of xwdtool share: running the real binary,
// scratch folders, and small pictures written and read without the host
// library, so that a test never checks the tool with the tool's own code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/xwd_format.h"

namespace e2e {

struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, else 0
  std::string out;
  std::string err;
  long maxRssKb = 0;
};

// Runs xwdtool with args, standard input empty, output captured.
Result xwdtool(const std::vector<std::string>& args);
// Runs xwdtool with standard error on a pseudo-terminal; err holds what it
// showed there.
Result xwdtoolOnTerminal(const std::vector<std::string>& args);

// How xwdtool's standard input and output are connected.
struct Streams {
  enum Kind { Null, Pipe, Terminal };
  Kind in = Null;  // a pipe is fed input, then closed
  std::string input;
  Kind out = Pipe;               // Null: a file; a pipe's bytes are read into Result::out
  std::vector<std::string> env;  // "NAME=value" added to its environment
};
Result xwdtoolWith(const std::vector<std::string>& args, const Streams& streams);
// Runs any program found on PATH; status 127 when it cannot be started.
Result program(const std::vector<std::string>& argv, const std::string& stdoutFile = "");
bool onPath(const std::string& name);
// Runs xwdtool with its address space limited to bytes.
Result xwdtoolLimited(const std::vector<std::string>& args, uint64_t addressSpace);

// A fresh folder, removed with what it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> names() const;  // the entries, sorted

 private:
  std::string path_;
};

// xwdtool started and left running, with the signals it handles at their
// default actions whatever this process does with them, and env
// ("NAME=value") added to its environment; killed and waited for if still
// running when the object goes.
class Running {
 public:
  // input, when not -1, becomes its standard input.
  explicit Running(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                   int input = -1);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  pid_t pid() const { return pid_; }
  // Whether it has ended, without waiting.
  bool ended();
  Result wait();

 private:
  ScratchDir io_;  // its standard output and error
  pid_t pid_ = -1;
  bool reaped_ = false;
  int rawStatus_ = 0;
};

// 8-bit RGB, top row first.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint8_t* at(uint32_t x, uint32_t y) { return rgb.data() + (size_t{y} * width + x) * 3; }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return rgb.data() + (size_t{y} * width + x) * 3;
  }
  size_t distinctColours() const;
  friend bool operator==(const Picture&, const Picture&) = default;
};

Picture makePicture(uint32_t width, uint32_t height, uint32_t (*colour)(uint32_t x, uint32_t y));
// Mean absolute difference per channel.
double meanError(const Picture& a, const Picture& b);

void writePpm(const std::string& path, const Picture& picture);
// P6 or P5 with maxval 255.
Picture readPnm(const std::string& path);
Picture readPnmBytes(const std::string& bytes);
void writePng(const std::string& path, const Picture& picture);
Picture readPng(const std::string& path);

// A version-7 ZPixmap header of 24-bit TrueColor in 32-bit pixels, as a
// big-endian X server dumps it, in host order.
XWDFileHeader trueColorHeader(uint32_t width, uint32_t height);

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace e2e
