// SPDX-License-Identifier: MIT
#include "tests/tools/e2e_support.h"

#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/xwd_file_builder.h"

extern char** environ;

namespace e2e {

namespace {

// Reads byte for byte, whitespace and zero bytes included. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pointers lead into words, so words must outlive the result and must not change after this
// call. The null at the end is how exec finds the end of the list.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// With stdoutFile set, output goes there and Result::out stays empty. Output goes to files, not
// pipes, so the child cannot block on a full pipe while this process waits for it.
Result spawn(std::vector<std::string> words, bool searchPath, const std::string& stdoutFile) {
  ScratchDir io;
  std::string outPath = stdoutFile.empty() ? io / "out" : stdoutFile;
  std::string errPath = io / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv = argvOf(words);
  pid_t pid = 0;
  int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                      : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Result run;
  // posix_spawn returns its error number. There is no child to wait for in this case, so the
  // status is filled in by hand.
  if (rc != 0) {
    run.status = 127;
    return run;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.maxRssKb = usage.ru_maxrss;
  if (stdoutFile.empty()) run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

// Forks and runs xwdtool with standard input empty and standard output and
// error into io; the signals it handles at their default actions, and its
// address space limited when addressSpace is not 0.
pid_t startXwdtool(const std::vector<std::string>& args, const ScratchDir& io,
                   uint64_t addressSpace, std::vector<std::string> env = {}, int input = -1) {
  std::vector<std::string> words{XWDTOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  // Built before the fork: the child only calls what is safe there.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an added "PATH=/x" replaces PATH but not PATHX.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : env) replaced = replaced || added.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> envp = argvOf(env);
  const std::string outPath = io / "out", errPath = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    // Ignored signals and the blocked mask both survive exec, so without these resets the tool
    // would inherit them from the test process.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (addressSpace != 0) {
      struct rlimit bound {
        rlim_t(addressSpace), rlim_t(addressSpace)
      };
      // Set in the child before exec, so the test process keeps its own limit and the program
      // starts under this one. 126 marks a failed set-up, 127 a failed exec.
      if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(126);
    }
    int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  return pid;
}

// Reads the files startXwdtool redirected to, so call it after the child has ended and while io
// still exists. maxRssKb keeps its 0.
Result resultOf(int status, const ScratchDir& io) {
  Result run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = slurp(io / "out");
  run.err = slurp(io / "err");
  return run;
}

}  // namespace

Result xwdtoolLimited(const std::vector<std::string>& args, uint64_t addressSpace) {
  ScratchDir io;
  pid_t pid = startXwdtool(args, io, addressSpace);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return Result{};
  return resultOf(status, io);
}

// io_ is declared before pid_ and so is built first; with the members swapped, startXwdtool would
// get a folder that does not exist yet. input is not closed in this process.
Running::Running(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 int input)
    : pid_(startXwdtool(args, io_, 0, env, input)) {}

// Waits after the kill, so no zombie is left and the child is gone before io_ is deleted.
Running::~Running() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &rawStatus_, 0);
  }
}

// With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, which also
// collects it. reaped_ then stops later waits and kills on that pid, which the system may reuse. A
// failed start counts as ended.
bool Running::ended() {
  if (pid_ <= 0 || reaped_) return true;
  reaped_ = waitpid(pid_, &rawStatus_, WNOHANG) == pid_;
  return reaped_;
}

// Works after ended() and when called again, because rawStatus_ and the files in io_ are kept. A
// failed start gives a default Result.
Result Running::wait() {
  if (pid_ > 0 && !reaped_) reaped_ = waitpid(pid_, &rawStatus_, 0) == pid_;
  return reaped_ ? resultOf(rawStatus_, io_) : Result{};
}

Result xwdtool(const std::vector<std::string>& args) {
  std::vector<std::string> words{XWDTOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return spawn(words, false, "");
}

Result program(const std::vector<std::string>& argv, const std::string& stdoutFile) {
  return spawn(argv, true, stdoutFile);
}

// Tries the folders in order: "/a:/b" checks /a/name, then /b/name, and stops when start is 6,
// past the length of 5.
bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Result xwdtoolOnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> words{XWDTOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  int master = -1, slave = -1;
  Result run;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(slave, 2);
    close(master);
    close(slave);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The child now holds the only copies of the slave side, so the read below ends when they are
  // closed. A copy left open here would keep the loop waiting.
  close(slave);
  char buffer[4096];
  // Reading comes before waiting, or a child with much to show could block on a full terminal.
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    run.err.append(buffer, size_t(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Result xwdtoolWith(const std::vector<std::string>& args, const Streams& streams) {
  ScratchDir io;
  std::vector<std::string> words{XWDTOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(words);
  // The added entries come first and the inherited ones stay, so a getenv that takes the first
  // match finds the added value.
  std::vector<std::string> env = streams.env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> envp = argvOf(env);
  const std::string outPath = io / "out", errPath = io / "err";
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  int terminal = -1, terminalSide = -1;
  Result run;
  if ((streams.in == Streams::Pipe && pipe(inPipe) != 0) ||
      (streams.out == Streams::Pipe && pipe(outPipe) != 0)) {
    return run;
  }
  if ((streams.in == Streams::Terminal || streams.out == Streams::Terminal) &&
      openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) {
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    int in = streams.in == Streams::Pipe       ? inPipe[0]
             : streams.in == Streams::Terminal ? terminalSide
                                               : open("/dev/null", O_RDONLY);
    int out = streams.out == Streams::Pipe       ? outPipe[1]
              : streams.out == Streams::Terminal ? terminalSide
                                                 : open(outPath.c_str(), O_WRONLY | O_CREAT, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The originals are not needed once copied to 0, 1 and 2. Above all the child must drop
    // inPipe[1]: while it holds a write end itself, its standard input never reaches the end.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], terminal, terminalSide}) {
      if (fd > 2) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Without this the read loop would not see the end of the output, and a write to a child that
  // has gone would block instead of failing.
  for (int fd : {inPipe[0], outPipe[1], terminalSide}) {
    if (fd >= 0) close(fd);
  }
  // Fed from a thread: the program may write before it has read it all.
  std::thread feeder([&] {
    if (inPipe[1] < 0) return;
    // If the child stops reading early, the write must return an error that ends the loop; the
    // default SIGPIPE action would kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < streams.input.size()) {
      ssize_t put = write(inPipe[1], streams.input.data() + done, streams.input.size() - done);
      if (put <= 0) break;
      done += size_t(put);
    }
    close(inPipe[1]);
  });
  char buffer[65536];
  const int reader = outPipe[0] >= 0 ? outPipe[0] : terminal;
  if (reader >= 0) {
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
      run.out.append(buffer, size_t(got));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Joined after the child has ended: its read end is closed by then, so a feeder still writing
  // gets an error and finishes.
  feeder.join();
  for (int fd : {outPipe[0], terminal}) {
    if (fd >= 0) close(fd);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (streams.out == Streams::Null) run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "xwdtool-e2e-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable array with its own
  // terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing, as an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

size_t Picture::distinctColours() const {
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    seen.insert((uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
  }
  return seen.size();
}

Picture makePicture(uint32_t width, uint32_t height, uint32_t (*colour)(uint32_t, uint32_t)) {
  Picture p;
  p.width = width;
  p.height = height;
  // Widened before the product, so a large width times height does not wrap at 32 bits.
  p.rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = colour(x, y);
      uint8_t* px = p.at(x, y);
      px[0] = uint8_t(c >> 16);
      px[1] = uint8_t(c >> 8);
      px[2] = uint8_t(c);
    }
  }
  return p;
}

// Compares byte counts, not shapes, so 2 x 3 against 3 x 2 is accepted. Different counts or empty
// pictures give 1e9, far above the largest real mean of 255. {10, 20, 30} against {13, 20, 27}
// gives 6 / 3 = 2.
double meanError(const Picture& a, const Picture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / double(a.rgb.size());
}

void writePpm(const std::string& path, const Picture& picture) {
  std::string header =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), picture.rgb.begin(), picture.rgb.end());
  writeBytes(path, bytes);
}

Picture readPnm(const std::string& path) {
  const std::string text = slurp(path);
  return readPnmBytes(text);
}

// Sets width and height only after every check, so refused input gives an empty Picture. In "P6\n7
// 3\n255\n" the samples start at offset 11 and at least 63 bytes must follow. A '#' comment before
// the maxval is not skipped and leads to an empty Picture.
Picture readPnmBytes(const std::string& text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  Picture p;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return p;
  bool grey = bytes[1] == '5';
  size_t pos = 2;
  uint32_t numbers[3] = {0, 0, 0};
  for (uint32_t& n : numbers) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    while (pos < bytes.size() && std::isdigit(bytes[pos]))
      n = n * 10 + uint32_t(bytes[pos++] - '0');
  }
  ++pos;  // the one whitespace before the samples
  if (numbers[2] != 255) return p;
  size_t count = size_t{numbers[0]} * numbers[1];
  if (bytes.size() < pos + count * (grey ? 1 : 3)) return p;
  p.width = numbers[0];
  p.height = numbers[1];
  p.rgb.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 3; ++c) p.rgb[i * 3 + c] = bytes[pos + (grey ? i : i * 3 + c)];
  }
  return p;
}

void writePng(const std::string& path, const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr)) {
    throw std::runtime_error("cannot write " + path);
  }
}

Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  // Must come after the begin, which stores the file's own format here, and before PNG_IMAGE_SIZE,
  // which uses it: 10 x 3 in RGB is 90 bytes.
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return Picture{};
  }
  p.width = image.width;
  p.height = image.height;
  return p;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

XWDFileHeader trueColorHeader(uint32_t width, uint32_t height) {
  XWDFileHeader h =
      xwdtest::withServer(xwdtest::header11(XWD_Z_PIXMAP, 24, 32, width, height, XWD_TRUE_COLOR),
                          XWD_MSB_FIRST, XWD_MSB_FIRST, 32);
  h.bits_per_rgb = 8;
  return xwdtest::withMasks(h, 0xFF0000, 0xFF00, 0xFF);
}

// Gives 0 when fewer than four bytes remain, the same as for a stored 0. {0, 0, 1, 0x2C} gives
// 300.
uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
         (uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

}  // namespace e2e
