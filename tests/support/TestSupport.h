// Helpers shared by the tests: fixture paths, scratch folders, file bytes,
// running external tools and recording kernel messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Absolute path of a committed fixture ("mp3/cbr128_stereo.mp3").
std::string Fixture(const std::string& relative);
std::wstring WFixture(const std::string& relative);

// A fresh folder, removed with the object: in the build tree (tests/scratch
// there), or in the process's private temporary directory, whose paths stay
// short however deep the checkout lies.
class ScratchDir {
 public:
  enum class Where { BuildTree, TempDirectory };
  explicit ScratchDir(Where where = Where::BuildTree);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  std::wstring WFile(const std::string& name) const;
  // Copies a fixture into the folder and returns the copy's path.
  std::string CopyFixture(const std::string& relative, const std::string& name = "") const;

 private:
  std::string m_path;
};

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// Puts a new file holding `bytes` in place of the one at `path` by a rename,
// as editors save; `withItsTimes` gives it the times of the file it replaces.
// A step of a test's setup: ASSERT_TRUE(PutInPlace(...)) stops the test when it fails.
[[nodiscard]] ::testing::AssertionResult PutInPlace(const std::string& path, const std::vector<unsigned char>& bytes,
                                                    bool withItsTimes = false);
// Moves the modification time of the file at `path` by `seconds`, its bytes
// as they are (a touch). A setup step, as PutInPlace.
[[nodiscard]] ::testing::AssertionResult MoveFileTime(const std::string& path, int seconds);
// Gives the file at `path` the modification time `ns` (nanoseconds since the
// epoch, as NowNs); its status-change time becomes now. A setup step.
[[nodiscard]] ::testing::AssertionResult SetModifiedTime(const std::string& path, int64_t ns);
// The time of day in nanoseconds since the epoch, the clock of file times.
int64_t NowNs();
// The inode of the file at `path`; 0 when there is none.
uint64_t InodeOf(const std::string& path);
// The status-change time of the file at `path`, as NowNs; 0 when there is none.
int64_t ChangedNs(const std::string& path);

// The bytes this process has read and written through system calls so far,
// with its threads: read(2), write(2), their positional forms and the
// rest, whatever the file (/proc/self/io). Reads through a mapping are not
// counted. False when the system keeps no such count.
struct IoCount {
  uint64_t Read = 0;
  uint64_t Written = 0;
};
bool CountIo(IoCount& count);

// A file mapped shared and writable, as some programs write files: a store
// to a page already stored to since the file was last written back moves
// none of its times.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping() { Unmap(); }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  // Maps the whole file at `path`, in place of any file mapped before.
  [[nodiscard]] ::testing::AssertionResult Map(const std::string& path);
  void Unmap();
  size_t Size() const { return m_Size; }
  unsigned char At(size_t at) const { return m_Bytes[at]; }
  // Stores `byte` at `at` through the mapping, even the byte that is there.
  void Store(size_t at, unsigned char byte) { static_cast<volatile unsigned char*>(m_Bytes)[at] = byte; }

 private:
  unsigned char* m_Bytes = nullptr;
  size_t m_Size = 0;
};

// The names of the files now in the process's private temporary directory.
std::set<std::string> TempFileNames();

// A name for a parameterised test made from a text (a fixture's name):
// every character but ASCII letters and digits becomes '_'.
std::string TestNameOf(const std::string& text);

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (m_hadOld)
      ::setenv(m_name, m_old.c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  bool m_hadOld = false;
  std::string m_old;
};

// The system's temporary directory moved elsewhere while it lives. The
// kernel then makes its private directory there, and later a new one back
// here: the one it left behind goes when it is empty.
class TemporaryDirectoryAt {
 public:
  explicit TemporaryDirectoryAt(const std::string& path);
  ~TemporaryDirectoryAt();
  TemporaryDirectoryAt(const TemporaryDirectoryAt&) = delete;
  TemporaryDirectoryAt& operator=(const TemporaryDirectoryAt&) = delete;

 private:
  std::string m_private;
  ScopedEnv m_TmpDir;
};

// Runs a shell command; returns its exit status and fills `output` with stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a string for the shell.
std::string ShellQuote(const std::string& text);
// Root mean square of 16-bit little-endian samples; negative when there are none.
double S16Rms(const std::string& pcm);

// A small tmpfs mounted on a scratch folder, when the process may mount.
// Unmounted with the object; a file still open on it makes that fail, and
// the test with it.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& where, const std::string& size);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  bool Mounted() const { return m_bMounted; }
  bool MakeReadOnly();

 private:
  std::string m_path;
  bool m_bMounted = false;
};

// Records every kernel message while it lives instead of showing it.
class MessageRecorder {
 public:
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;
  const std::vector<std::wstring>& Messages() const { return m_messages; }
  void Clear() { m_messages.clear(); }

 private:
  std::vector<std::wstring> m_messages;
};

}  // namespace testsupport
