/*
 * Helpers shared by the tests. They build fixture paths and scratch directories, read and write
 * files byte by byte, and set or read file times and inodes. They also read I/O counters from
 * /proc, map files into memory, run shell commands, mount a small tmpfs and capture message boxes.
 * Outside tools run through RunCommand, with each path passed through ShellQuote.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/Paths.h"
#include "base/TempFiles.h"
#include "platform/TextUtils.h"

namespace fs = boost::filesystem;

namespace testsupport {

std::string Fixture(const std::string& relative) { return std::string(TEVARO_FIXTURES_DIR) + "/" + relative; }

std::wstring WFixture(const std::string& relative) { return UTF82WSTR(Fixture(relative)); }

// BuildTree puts the directory under the build's scratch folder and any other choice under the
// private temporary directory. mkdtemp replaces the six X's with a unique name and creates the
// directory.
ScratchDir::ScratchDir(Where where) {
  const fs::path base = where == Where::BuildTree ? fs::path(TEVARO_SCRATCH_DIR) : ToFsPath(TempDirectory());
  if (base.empty()) throw std::runtime_error("no private temporary directory");
  fs::create_directories(base);
  std::string tmpl = (base / "scratch-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = buf.data();
}

// Errors are ignored, so a directory that is already gone does not fail the test.
ScratchDir::~ScratchDir() {
  boost::system::error_code ec;
  // Folders a test made read-only must not keep their contents.
  RunCommand("chmod -R u+rwx " + ShellQuote(m_path) + " 2>/dev/null");
  fs::remove_all(m_path, ec);
}

std::wstring ScratchDir::WFile(const std::string& name) const { return UTF82WSTR(File(name)); }

std::string ScratchDir::CopyFixture(const std::string& relative, const std::string& name) const {
  // An empty `name` keeps the fixture's own file name, and an existing file of that name is
  // overwritten.
  std::string target = File(name.empty() ? fs::path(relative).filename().string() : name);
  fs::copy_file(Fixture(relative), target, fs::copy_options::overwrite_existing);
  return target;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  // A missing file reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

::testing::AssertionResult PutInPlace(const std::string& path, const std::vector<unsigned char>& bytes,
                                      bool withItsTimes) {
  // The bytes are written beside the target and renamed over it, so in one step the path names a
  // new inode. With `withItsTimes`, the new file first takes the old file's access and
  // modification times.
  const std::string written = path + ".new";
  WriteBytes(written, bytes);
  if (withItsTimes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return ::testing::AssertionFailure() << "no file to take the times of: " << path;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, written.c_str(), times, 0) != 0)
      return ::testing::AssertionFailure() << "the times of " << written << " cannot be set";
  }
  boost::system::error_code ec;
  fs::rename(written, path, ec);
  if (ec) return ::testing::AssertionFailure() << written << " cannot be renamed over " << path << ": " << ec.message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MoveFileTime(const std::string& path, int seconds) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no file to touch: " << path;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Only the modification time moves; the access time is written back unchanged.
  times[1].tv_sec += seconds;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return ::testing::AssertionFailure() << "the times of " << path << " cannot be set";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SetModifiedTime(const std::string& path, int64_t ns) {
  // UTIME_OMIT leaves the access time alone. 1500000000 ns becomes 1 s and 500000000 ns.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1000000000, ns % 1000000000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return ::testing::AssertionFailure() << "the times of " << path << " cannot be set";
  return ::testing::AssertionSuccess();
}

// This goes through clock_gettime, so on a thread holding a HeldClock it returns the held time.
int64_t NowNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

uint64_t InodeOf(const std::string& path) {
  struct stat st;
  // 0 stands for a file that cannot be stat'ed.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int64_t ChangedNs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The status-change time, which the kernel sets itself; a utimensat call also moves it to now.
  return int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

bool CountIo(IoCount& count) {
  std::ifstream io("/proc/self/io");
  std::string field;
  uint64_t value = 0;
  bool read = false, written = false;
  // Every name and value pair is read, but only rchar and wchar are kept; the result is true only
  // when both were found.
  while (io >> field >> value) {
    if (field == "rchar:") count.Read = value, read = true;
    if (field == "wchar:") count.Written = value, written = true;
  }
  return read && written;
}

::testing::AssertionResult SharedMapping::Map(const std::string& path) {
  // A second Map releases the first mapping before making the new one.
  Unmap();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path;
  struct stat st;
  // An empty file is not mapped, because a zero-length mmap cannot be made. The mapping is shared,
  // so writes through it reach the file, and it stays valid after the descriptor is closed.
  void* bytes = ::fstat(fd, &st) == 0 && st.st_size > 0
                    ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
  ::close(fd);
  if (bytes == MAP_FAILED) return ::testing::AssertionFailure() << "cannot map " << path;
  m_Bytes = static_cast<unsigned char*>(bytes);
  m_Size = static_cast<size_t>(st.st_size);
  return ::testing::AssertionSuccess();
}

void SharedMapping::Unmap() {
  if (m_Bytes) ::munmap(m_Bytes, m_Size);
  m_Bytes = nullptr;
  m_Size = 0;
}

// Every byte that is not a letter or digit becomes '_', so "a-b.mp3" gives "a_b_mp3".
std::string TestNameOf(const std::string& text) {
  std::string name = text;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

TemporaryDirectoryAt::TemporaryDirectoryAt(const std::string& path)
    : m_private(WSTR2UTF8(TempDirectory())), m_TmpDir("TMPDIR", path.c_str()) {}

TemporaryDirectoryAt::~TemporaryDirectoryAt() {
  // rmdir removes the recorded private directory only if it is empty.
  if (!m_private.empty()) ::rmdir(m_private.c_str());
}

int RunCommand(const std::string& command, std::string* output) {
  // Only standard output is captured; callers that want error text add 2>&1 to the command.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  // Returns -1 when popen fails or the command did not exit normally, and the exit code otherwise.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes and turns each quote inside into '\'', so it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

SmallFilesystem::SmallFilesystem(const std::string& where, const std::string& size) : m_path(where) {
  fs::create_directories(where);
  // If mount fails, m_bMounted stays false; the destructor then does nothing and MakeReadOnly
  // returns false.
  m_bMounted = RunCommand("mount -t tmpfs -o size=" + size + " tevaro-test " + ShellQuote(where) + " 2>/dev/null") == 0;
}

SmallFilesystem::~SmallFilesystem() {
  if (!m_bMounted) return;
  std::string why;
  // The error text is captured so that a failed unmount can be reported with it.
  if (RunCommand("umount " + ShellQuote(m_path) + " 2>&1", &why) == 0) return;
  ADD_FAILURE() << "cannot unmount " << m_path << ": " << why;
  // Detached all the same, so that no run leaves a mount behind.
  RunCommand("umount --lazy " + ShellQuote(m_path) + " 2>/dev/null");
}

bool SmallFilesystem::MakeReadOnly() {
  // Remounts read-only in place. Returns false when nothing was mounted or the remount fails.
  return m_bMounted && RunCommand("mount -o remount,ro " + ShellQuote(m_path) + " 2>/dev/null") == 0;
}

MessageRecorder::MessageRecorder() {
  // The hook keeps `this`, so the destructor clears it before the recorder goes away.
  SetMessageBoxHook([this](const std::wstring& text) { m_messages.push_back(text); });
}

MessageRecorder::~MessageRecorder() { SetMessageBoxHook({}); }

std::set<std::string> TempFileNames() {
  std::set<std::string> names;
  boost::system::error_code ec;
  // Only names directly inside the private temporary directory are listed, and an unreadable
  // directory gives an empty or partial set. DocumentsTest compares this set before and after each
  // test.
  for (boost::filesystem::directory_iterator it(ToFsPath(TempDirectory()), ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

double S16Rms(const std::string& pcm) {
  // An odd trailing byte is ignored, and fewer than two bytes give -1. Samples are copied out with
  // memcpy in native byte order: samples 3 and -4 give sqrt((9 + 16) / 2) ≈ 3.54.
  const size_t n = pcm.size() / 2;
  if (n == 0) return -1.0;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, pcm.data() + 2 * i, 2);
    sum += double(s) * s;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

}  // namespace testsupport
