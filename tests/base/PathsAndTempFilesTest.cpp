#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "base/Paths.h"
#include "base/TempFiles.h"
#include "platform/TextUtils.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TestSupport.h"

using testsupport::ScratchDir;

namespace {

mode_t ModeOf(const std::wstring& path) {
  struct stat st;
  EXPECT_EQ(::stat(WSTR2UTF8(path).c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Run once right after the next rename that succeeds, before the code that
// made it goes on: another program acting in that moment.
std::function<void(const char* to)> g_AfterRename;

}  // namespace

// Every rename of this program: the C library's, with that moment after it.
extern "C" int rename(const char* from, const char* to) noexcept {
  const int renamed = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (renamed == 0 && g_AfterRename) std::exchange(g_AfterRename, nullptr)(to);
  return renamed;
}

TEST(Paths, Components) {
  struct Case {
    std::wstring path, name, ext, dir;
  } cases[] = {
      {L"/x/a.mp3", L"a.mp3", L"mp3", L"/x"},
      {L"/x/a.b/c", L"c", L"", L"/x/a.b"},
      {L"/x/song.tar.M4A", L"song.tar.M4A", L"M4A", L"/x"},
      {L"a.aac", L"a.aac", L"aac", L""},
      {L"/a.mp3", L"a.mp3", L"mp3", L"/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathFileName(c.path), c.name);
    EXPECT_EQ(PathExtension(c.path), c.ext);
    EXPECT_EQ(PathDirectory(c.path), c.dir);
  }
}

TEST(Paths, NonAsciiNamesWorkUnderTheCLocale) {
  const char* old = std::getenv("LANG");
  std::string saved = old ? old : "";
  ::setenv("LANG", "C", 1);
  std::setlocale(LC_ALL, "C");
  std::locale::global(std::locale::classic());

  ScratchDir dir;
  std::wstring path = UTF82WSTR(dir.Path()) + L"/\u00C9t\u00E9 \u041F\u0435\u0441\u043D\u044F \U0001F3B5.mp3";
  {
    boost::filesystem::ofstream out(ToFsPath(path), std::ios::binary);
    ASSERT_TRUE(out.is_open());
    out << "data";
  }
  // The bytes on disk are the UTF-8 of the name.
  EXPECT_EQ(
      ::access(
          (dir.Path() + "/\xC3\x89t\xC3\xA9 \xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F \xF0\x9F\x8E\xB5.mp3").c_str(),
          F_OK),
      0);
  EXPECT_TRUE(IsRegularFile(path));
  EXPECT_EQ(FromFsPath(ToFsPath(path)), path);

  if (old)
    ::setenv("LANG", saved.c_str(), 1);
  else
    ::unsetenv("LANG");
}

TEST(Paths, RegularFilesOnly) {
  ScratchDir dir;
  std::string fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(IsRegularFile(UTF82WSTR(fifo)));
  EXPECT_FALSE(IsRegularFile(UTF82WSTR(dir.Path())));
  EXPECT_FALSE(IsRegularFile(dir.WFile("missing.mp3")));
}

TEST(Paths, SameFileByIdentity) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("a.mp3"), {1});
  testsupport::WriteBytes(dir.File("A.mp3"), {1});
  boost::filesystem::create_directory(dir.File("sub"));
  boost::filesystem::create_hard_link(dir.File("a.mp3"), dir.File("hard.mp3"));
  boost::filesystem::create_symlink("a.mp3", dir.File("link.mp3"));
  boost::filesystem::create_symlink("gone.mp3", dir.File("dangling.mp3"));
  const struct {
    std::wstring a, b;
    bool same;
  } cases[] = {
      {dir.WFile("a.mp3"), dir.WFile("a.mp3"), true},
      {dir.WFile("a.mp3"), dir.WFile("./a.mp3"), true},
      {dir.WFile("a.mp3"), dir.WFile("sub/../a.mp3"), true},
      {dir.WFile("a.mp3"), dir.WFile("hard.mp3"), true},
      {dir.WFile("link.mp3"), dir.WFile("a.mp3"), true},
      {dir.WFile("missing.mp3"), dir.WFile("missing.mp3"), true},  // the same text
      {dir.WFile("a.mp3"), dir.WFile("A.mp3"), false},
      {dir.WFile("missing.mp3"), dir.WFile("./missing.mp3"), false},
      {dir.WFile("dangling.mp3"), dir.WFile("gone.mp3"), false},
      {L"", L"", false},
      {dir.WFile("a.mp3"), L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.a, c.b), c.same) << WSTR2UTF8(c.a) << " " << WSTR2UTF8(c.b);
    EXPECT_EQ(SameFile(c.b, c.a), c.same) << WSTR2UTF8(c.b) << " " << WSTR2UTF8(c.a);
  }
  const std::wstring real = ResolvedPath(dir.WFile("a.mp3"));
  EXPECT_EQ(ResolvedPath(dir.WFile("link.mp3")), real);
  EXPECT_EQ(ResolvedPath(dir.WFile("sub/../a.mp3")), real);
  EXPECT_EQ(ResolvedPath(dir.WFile("missing.mp3")), dir.WFile("missing.mp3"));
}

// Replacing a file through a symbolic link replaces the file it leads to,
// beside it, and leaves the link a link.
TEST(TempFiles, ReplacingThroughALinkKeepsTheLink) {
  ScratchDir dir;
  boost::filesystem::create_directory(dir.File("music"));
  for (bool move : {false, true}) {
    const std::vector<unsigned char> bytes = {move ? uint8_t{7} : uint8_t{8}, 6, 5};
    testsupport::WriteBytes(dir.File("music/song.mp3"), {1, 2, 3});
    ::chmod(dir.File("music/song.mp3").c_str(), 0640);
    boost::filesystem::remove(dir.File("link.mp3"));
    boost::filesystem::create_symlink("music/song.mp3", dir.File("link.mp3"));
    testsupport::WriteBytes(dir.File("new.tmp"), bytes);
    ASSERT_TRUE(move ? MoveFileOver(dir.WFile("new.tmp"), dir.WFile("link.mp3"))
                     : ReplaceFileWithCopy(dir.WFile("new.tmp"), dir.WFile("link.mp3")));
    EXPECT_TRUE(boost::filesystem::is_symlink(dir.File("link.mp3"))) << move;
    EXPECT_EQ(boost::filesystem::read_symlink(dir.File("link.mp3")).string(), "music/song.mp3");
    EXPECT_EQ(testsupport::ReadBytes(dir.File("music/song.mp3")), bytes) << move;
    EXPECT_EQ(ModeOf(dir.WFile("music/song.mp3")), 0640u);
    std::string listing;
    testsupport::RunCommand("ls -A " + testsupport::ShellQuote(dir.File("music")), &listing);
    EXPECT_EQ(listing, "song.mp3\n");
    EXPECT_EQ(IsRegularFile(dir.WFile("new.tmp")), !move);
  }
}

TEST(TempFiles, PrivateDirectoryAndExclusiveFiles) {
  std::wstring dir = TempDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(TempDirectory(), dir);

  std::wstring a = CreateTempFile(L"ZQG%%%%%%%%.tmp");
  std::wstring b = CreateTempFile(L"ZQG%%%%%%%%.tmp");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(PathDirectory(a), dir);
  std::wstring name = PathFileName(a);
  ASSERT_EQ(name.size(), 15u);
  EXPECT_EQ(name.substr(0, 3), L"ZQG");
  EXPECT_EQ(name.substr(11), L".tmp");
  EXPECT_EQ(name.find(L'%'), std::wstring::npos);
  EXPECT_EQ(ModeOf(a), 0600u);
  EXPECT_TRUE(RemoveFile(a));
  EXPECT_TRUE(RemoveFile(b));
  EXPECT_TRUE(RemoveFile(a));  // already gone counts as removed

  // A fixed name that exists is never reused.
  std::wstring fixed = CreateTempFile(L"fixed-name.tmp");
  ASSERT_FALSE(fixed.empty());
  EXPECT_TRUE(CreateTempFile(L"fixed-name.tmp").empty());
  RemoveFile(fixed);
}

TEST(TempFiles, NumberedNamesTakeTheFirstFreeNumber) {
  std::wstring first = CreateNumberedTempFile(L"ZQVN-%d.mp3");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(PathFileName(first), L"ZQVN-1.mp3");
  std::wstring second = CreateNumberedTempFile(L"ZQVN-%d.mp3");
  EXPECT_EQ(PathFileName(second), L"ZQVN-2.mp3");
  RemoveFile(first);
  std::wstring skipped =
      CreateNumberedTempFile(L"ZQVN-%d.mp3", [](const std::wstring& p) { return PathFileName(p) == L"ZQVN-1.mp3"; });
  EXPECT_EQ(PathFileName(skipped), L"ZQVN-3.mp3");
  RemoveFile(second);
  RemoveFile(skipped);
}

TEST(TempFiles, ReplaceKeepsTheTargetWholeOnFailure) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("target.mp3"), {1, 2, 3});
  ::chmod(dir.File("target.mp3").c_str(), 0640);
  testsupport::WriteBytes(dir.File("source.mp3"), {9, 8, 7, 6});

  ASSERT_TRUE(ReplaceFileWithCopy(dir.WFile("source.mp3"), dir.WFile("target.mp3")));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("target.mp3")), (std::vector<unsigned char>{9, 8, 7, 6}));
  EXPECT_EQ(ModeOf(dir.WFile("target.mp3")), 0640u);

  // A missing source leaves the target as it was and no stray file behind.
  EXPECT_FALSE(ReplaceFileWithCopy(dir.WFile("missing.mp3"), dir.WFile("target.mp3")));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("target.mp3")), (std::vector<unsigned char>{9, 8, 7, 6}));

  if (::geteuid() != 0) {  // root writes into read-only folders
    ::chmod(dir.Path().c_str(), 0500);
    EXPECT_FALSE(ReplaceFileWithCopy(dir.WFile("source.mp3"), dir.WFile("target.mp3")));
    ::chmod(dir.Path().c_str(), 0700);
  }
  std::string listing;
  testsupport::RunCommand("ls -A " + testsupport::ShellQuote(dir.Path()), &listing);
  EXPECT_EQ(listing, "source.mp3\ntarget.mp3\n");
}

TEST(TempFiles, MoveOverRenamesWithTheTargetsPermissions) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("target.m4a"), {1, 2, 3});
  ::chmod(dir.File("target.m4a").c_str(), 0640);
  testsupport::WriteBytes(dir.File("source.tmp"), {9, 8, 7, 6});
  ::chmod(dir.File("source.tmp").c_str(), 0600);

  ASSERT_TRUE(MoveFileOver(dir.WFile("source.tmp"), dir.WFile("target.m4a")));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("target.m4a")), (std::vector<unsigned char>{9, 8, 7, 6}));
  EXPECT_EQ(ModeOf(dir.WFile("target.m4a")), 0640u);
  EXPECT_FALSE(IsRegularFile(dir.WFile("source.tmp")));

  // A missing source leaves the target as it was.
  EXPECT_FALSE(MoveFileOver(dir.WFile("source.tmp"), dir.WFile("target.m4a")));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("target.m4a")), (std::vector<unsigned char>{9, 8, 7, 6}));

  // Without a target the file gets a new file's permissions, not its private ones.
  testsupport::WriteBytes(dir.File("source.tmp"), {5});
  ::chmod(dir.File("source.tmp").c_str(), 0600);
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(MoveFileOver(dir.WFile("source.tmp"), dir.WFile("new.m4a")));
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir.WFile("new.m4a")), 0644u);
}

// Across file systems a move copies beside the target first, which takes a
// while: it asks again after the copy, and a file put in the target's place
// meanwhile is not written over.
TEST(TempFiles, AMoveAcrossFileSystemsAsksAgainAfterItsCopy) {
  ScratchDir dir;
  testsupport::SmallFilesystem other(dir.File("other"), "1m");
  if (!other.Mounted()) GTEST_SKIP() << "no second file system can be mounted here";
  const std::string source = dir.File("other/work.tmp");
  const std::string target = dir.File("target.mp3");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced after the first ask" : "left alone");
    testsupport::WriteBytes(source, {9, 8, 7, 6});
    testsupport::WriteBytes(target, {1, 2, 3});
    FileIdentity was;
    ASSERT_TRUE(IdentityOf(UTF82WSTR(target), was));
    int asked = 0;
    ::testing::AssertionResult put = ::testing::AssertionSuccess();
    const bool moved = MoveFileOver(UTF82WSTR(source), UTF82WSTR(target), [&] {
      const bool same = !ChangeOnDisk(UTF82WSTR(target), was);
      if (++asked == 1 && replaced) put = testsupport::PutInPlace(target, {5, 5});
      return same;
    });
    ASSERT_TRUE(put);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(moved, !replaced);
    EXPECT_EQ(testsupport::ReadBytes(target),
              replaced ? (std::vector<unsigned char>{5, 5}) : (std::vector<unsigned char>{9, 8, 7, 6}));
    EXPECT_EQ(IsRegularFile(UTF82WSTR(source)), replaced) << "a failed move keeps its source";
    std::string listing;
    testsupport::RunCommand("ls -A " + testsupport::ShellQuote(dir.Path()), &listing);
    EXPECT_EQ(listing, "other\ntarget.mp3\n");
    boost::filesystem::remove(source);
  }
}

namespace {

// Puts the file at `source` in place of `target`, giving the identity of the file it put there.
using PutFile = std::function<bool(const std::wstring& source, const std::wstring& target, FileIdentity* placed)>;

// `put` gives the identity of the file it put there, not of what stands at
// the path when it is read later, even right after the rename: a file of
// the same bytes that another program puts there is another file.
void ExpectTheIdentityOfTheFilePut(const ScratchDir& dir, const std::string& source, const PutFile& put) {
  const std::string target = dir.File("target.mp3");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another file put there right after the rename" : "left alone");
    testsupport::WriteBytes(source, {9, 8, 7, 6});
    testsupport::WriteBytes(target, {1, 2, 3});
    ::testing::AssertionResult other = ::testing::AssertionFailure() << "nothing was renamed";
    if (replaced) g_AfterRename = [&](const char* to) { other = testsupport::PutInPlace(to, {9, 8, 7, 6}); };
    FileIdentity placed;
    const bool wasPut = put(UTF82WSTR(source), UTF82WSTR(target), &placed);
    g_AfterRename = nullptr;
    ASSERT_TRUE(wasPut);
    if (replaced) {
      ASSERT_TRUE(other);
    }
    EXPECT_EQ(testsupport::ReadBytes(target), (std::vector<unsigned char>{9, 8, 7, 6}));
    FileIdentity now;
    ASSERT_TRUE(IdentityOf(UTF82WSTR(target), now));
    EXPECT_EQ(placed.Inode == now.Inode, !replaced);
    EXPECT_EQ(ChangeOnDisk(UTF82WSTR(target), placed).Text(), replaced ? kChangedOnDisk : "");
    if (replaced) continue;

    ASSERT_TRUE(testsupport::PutInPlace(target, {9, 8, 7, 6}));
    EXPECT_EQ(ChangeOnDisk(UTF82WSTR(target), placed).Text(), kChangedOnDisk);
  }
}

}  // namespace

TEST(TempFiles, ACopyInPlaceGivesTheIdentityOfTheFileItPutThere) {
  ScratchDir dir;
  ExpectTheIdentityOfTheFilePut(dir, dir.File("source.mp3"),
                                [](const std::wstring& source, const std::wstring& target, FileIdentity* placed) {
                                  return ReplaceFileWithCopy(source, target, {}, placed);
                                });
}

// On one file system, and across two, where a move copies beside the target.
TEST(TempFiles, AMoveGivesTheIdentityOfTheFileItPutThere) {
  ScratchDir dir;
  const PutFile move = [](const std::wstring& source, const std::wstring& target, FileIdentity* placed) {
    return MoveFileOver(source, target, {}, placed);
  };
  {
    SCOPED_TRACE("one file system");
    ExpectTheIdentityOfTheFilePut(dir, dir.File("work.tmp"), move);
  }
  testsupport::SmallFilesystem other(dir.File("other"), "1m");
  if (!other.Mounted()) GTEST_SKIP() << "no second file system can be mounted here";
  SCOPED_TRACE("across file systems");
  ExpectTheIdentityOfTheFilePut(dir, dir.File("other/work.tmp"), move);
}

namespace {

// Writes `bytes` into `out` in pieces of every size from one byte to more
// than its buffer holds.
void WriteInPieces(WrittenFile& out, const std::vector<unsigned char>& bytes) {
  const size_t pieces[] = {1, 7, 4096, (1 << 20) + 3, 0};
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const size_t n = std::min(pieces[k % 5] ? pieces[k % 5] : bytes.size(), bytes.size() - at);
    out.Stream().write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(n));
    at += n;
  }
}

std::vector<unsigned char> SomeBytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  return bytes;
}

}  // namespace

// The hash of bytes handed over in pieces is the one IdentityOf finds in a
// file of those bytes, however they were cut.
TEST(Paths, AHashTakenInPiecesIsTheHashOfTheFile) {
  ScratchDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{240}, (size_t{3} << 20) + 17}) {
    SCOPED_TRACE(size);
    const std::vector<unsigned char> bytes = SomeBytes(size);
    testsupport::WriteBytes(dir.File("song.mp3"), bytes);
    FileIdentity identity;
    ASSERT_TRUE(IdentityOf(dir.WFile("song.mp3"), identity));
    for (const size_t piece : {size_t{1}, size_t{255}, size_t{1} << 20}) {
      ContentHasher hasher;
      for (size_t at = 0; at < size; at += piece) hasher.Add(bytes.data() + at, std::min(piece, size - at));
      EXPECT_EQ(hasher.Bytes(), size);
      EXPECT_EQ(hasher.Hash(), identity.ContentHash) << piece;
    }
  }
}

// A file written once through WrittenFile is put in place with the identity
// of the file it put there, on one file system and across two (a copy).
TEST(TempFiles, AWrittenFileGivesTheIdentityOfTheFileItPutThere) {
  ScratchDir dir;
  const PutFile write = [](const std::wstring& source, const std::wstring& target, FileIdentity* placed) {
    WrittenFile out(L"ZQG%%%%%%%%.mp3");
    WriteInPieces(out, testsupport::ReadBytes(WSTR2UTF8(source)));
    return out && out.MoveOver(target, {}, placed);
  };
  {
    SCOPED_TRACE("one file system");
    ExpectTheIdentityOfTheFilePut(dir, dir.File("bytes"), write);
  }
  testsupport::SmallFilesystem other(dir.File("other"), "1m");
  if (!other.Mounted()) GTEST_SKIP() << "no second file system can be mounted here";
  SCOPED_TRACE("across file systems");
  testsupport::TemporaryDirectoryAt temp(dir.File("other"));
  ExpectTheIdentityOfTheFilePut(dir, dir.File("bytes"), write);
}

// Putting a file in place reads nothing back to know it by: a written file
// none of its bytes, a copy its source once. Counted in bytes, not time.
TEST(TempFiles, PuttingAFileInPlaceReadsNothingItWrote) {
  testsupport::IoCount before, after;
  if (!testsupport::CountIo(before)) GTEST_SKIP() << "the system keeps no count of the bytes a process reads";
  ScratchDir dir;
  const std::vector<unsigned char> bytes = SomeBytes((size_t{3} << 20) + 17);
  const std::string target = dir.File("target.mp3");
  testsupport::WriteBytes(target, {1, 2, 3});
  FileIdentity placed;
  {
    WrittenFile out(L"ZQG%%%%%%%%.mp3");
    ASSERT_TRUE(out);
    ASSERT_TRUE(testsupport::CountIo(before));
    WriteInPieces(out, bytes);
    ASSERT_TRUE(out.MoveOver(UTF82WSTR(target), {}, &placed));
    ASSERT_TRUE(testsupport::CountIo(after));
  }
  // The count itself is read from a file of a hundred bytes or so, and the
  // process's other threads may wake each other through a few bytes written.
  constexpr uint64_t kCounting = 4096;
  EXPECT_LT(after.Read - before.Read, kCounting) << "a written file";
  EXPECT_GE(after.Written - before.Written, bytes.size());
  EXPECT_LT(after.Written - before.Written, bytes.size() + kCounting);
  EXPECT_EQ(testsupport::ReadBytes(target), bytes);
  EXPECT_FALSE(ChangeOnDisk(UTF82WSTR(target), placed));

  testsupport::WriteBytes(dir.File("source.mp3"), bytes);
  ASSERT_TRUE(testsupport::CountIo(before));
  ASSERT_TRUE(ReplaceFileWithCopy(dir.WFile("source.mp3"), UTF82WSTR(target), {}, &placed));
  ASSERT_TRUE(testsupport::CountIo(after));
  EXPECT_GE(after.Read - before.Read, bytes.size());
  EXPECT_LT(after.Read - before.Read, bytes.size() + kCounting) << "a copy";
  EXPECT_GE(after.Written - before.Written, bytes.size());
  EXPECT_LT(after.Written - before.Written, bytes.size() + kCounting);
  EXPECT_FALSE(ChangeOnDisk(UTF82WSTR(target), placed));
}

// Another program writes into the new file after it was written: across file
// systems its copy is not put in place; on one, the file the rename puts
// there is known by what was written, so a check finds it changed.
TEST(TempFiles, AWrittenFileChangedBeforeItsMoveIsNotTakenForWhatWasWritten) {
  ScratchDir dir;
  const std::vector<unsigned char> bytes = SomeBytes(100000);
  const std::string target = dir.File("target.mp3");
  auto writeAndChange = [&](const MayReplace& mayReplace, FileIdentity& placed) {
    testsupport::WriteBytes(target, {1, 2, 3});
    WrittenFile out(L"ZQG%%%%%%%%.mp3");
    WriteInPieces(out, bytes);
    out.Stream().flush();
    const int fd = ::open(WSTR2UTF8(out.Path()).c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    const unsigned char byte = bytes[50000] ^ 0x10;
    EXPECT_EQ(::pwrite(fd, &byte, 1, 50000), 1);
    ::close(fd);
    return out.MoveOver(UTF82WSTR(target), mayReplace, &placed);
  };
  {
    SCOPED_TRACE("one file system");
    FileIdentity placed;
    ASSERT_TRUE(writeAndChange({}, placed));
    EXPECT_EQ(ChangeOnDisk(UTF82WSTR(target), placed).Text(), kChangedOnDisk);
  }
  testsupport::SmallFilesystem other(dir.File("other"), "1m");
  if (!other.Mounted()) GTEST_SKIP() << "no second file system can be mounted here";
  SCOPED_TRACE("across file systems");
  testsupport::TemporaryDirectoryAt temp(dir.File("other"));
  FileIdentity placed;
  int asked = 0;
  EXPECT_FALSE(writeAndChange([&] { return ++asked > 0; }, placed));
  EXPECT_EQ(asked, 1) << "asked before the rename it tried, not before the copy's";
  EXPECT_EQ(testsupport::ReadBytes(target), (std::vector<unsigned char>{1, 2, 3}));
  std::string listing;
  testsupport::RunCommand("ls -A " + testsupport::ShellQuote(dir.Path()), &listing);
  EXPECT_EQ(listing, "other\ntarget.mp3\n");
  EXPECT_TRUE(testsupport::TempFileNames().empty());
}

// A write that fails leaves the target as it was and no file behind, whether
// it fails while the stream writes or at the last bytes it holds.
TEST(TempFiles, AWrittenFileThatCouldNotBeWrittenIsNotPutInPlace) {
  ScratchDir dir;
  const std::string target = dir.File("target.mp3");
  const std::set<std::string> before = testsupport::TempFileNames();
  for (const size_t size : {size_t{100000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    testsupport::WriteBytes(target, {1, 2, 3});
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    bool moved = true;
    {
      WrittenFile out(L"ZQG%%%%%%%%.mp3");
      ASSERT_TRUE(out);
      ::setrlimit(RLIMIT_FSIZE, &small);
      WriteInPieces(out, SomeBytes(size));
      const bool failedEarly = !out.Stream();
      moved = out.MoveOver(UTF82WSTR(target));
      ::setrlimit(RLIMIT_FSIZE, &old);
      EXPECT_EQ(failedEarly, size > (1u << 20));
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(moved);
    EXPECT_EQ(testsupport::ReadBytes(target), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(testsupport::TempFileNames(), before);
  }
}

// An identity taken within a granule of its file's status-change time (a
// whole second where a file system keeps no fraction, else a clock tick) is
// unsure: a write in that granule may leave the times as they were, so every
// check reads the bytes, until one finds them as they were more than a
// granule after that time. A store through a shared mapping to a page stored
// to before is such a write on any file system.
TEST(Paths, AnIdentityOfRecentTimesIsCheckedByItsBytes) {
  constexpr int64_t kMs = 1000000;
  ScratchDir dir;
  const std::string path = dir.File("song.mp3");
  const std::wstring wpath = UTF82WSTR(path);
  testsupport::WriteBytes(path, std::vector<unsigned char>(3 << 12, 0x5A));
  testsupport::SharedMapping mapping;
  ASSERT_TRUE(mapping.Map(path));
  const size_t middle = mapping.Size() / 2;
  mapping.Store(middle, mapping.At(middle));
  FileIdentity identity;
  {
    testsupport::HeldClock clock(testsupport::ChangedNs(path) + 1 * kMs);
    ASSERT_TRUE(IdentityOf(wpath, identity));
    EXPECT_TRUE(identity.Unsure);
    clock.Set(testsupport::ChangedNs(path) + 5 * kMs);
    EXPECT_FALSE(ChangeOnDisk(wpath, identity));
    EXPECT_TRUE(identity.Unsure) << "checked within the granule of its change";
  }
  mapping.Store(middle, 0x5B);
  EXPECT_EQ(ChangeOnDisk(wpath, identity).Text(), kChangedOnDisk);
  mapping.Unmap();

  // A check made more than a clock tick after its change finds the bytes as
  // they were: sure from then on.
  testsupport::WriteBytes(path, std::vector<unsigned char>(3 << 12, 0x5A));
  const int64_t changed = testsupport::ChangedNs(path);
  testsupport::HeldClock clock(changed + 1 * kMs);
  ASSERT_TRUE(IdentityOf(wpath, identity));
  EXPECT_TRUE(identity.Unsure);
  clock.Set(changed + 20 * kMs);
  EXPECT_FALSE(ChangeOnDisk(wpath, identity));
  EXPECT_FALSE(identity.Unsure);

  // Taken more than a clock tick after its change: sure at once.
  ASSERT_TRUE(IdentityOf(wpath, identity));
  EXPECT_FALSE(identity.Unsure);
}

// Only the status-change time tells whether a write may have left the times
// as they were: every write stamps it with the kernel's clock, while a
// program sets a modification time to anything. One a day ahead (an archive
// unpacked from a skewed clock) or on a whole second leaves an identity taken,
// or checked, a granule after the file's last change sure; one a day back
// (unpacked with the archive's times) leaves one taken just after it unsure.
TEST(Paths, AnIdentityIsUnsureByItsStatusChangeTimeAlone) {
  constexpr int64_t kMs = 1000000;
  constexpr int64_t kDay = int64_t{86400} * 1000000000;
  enum class Modified { AsWritten, DayAhead, OnThisWholeSecond, DayBack };
  const struct {
    const char* what;
    Modified modified;
    int64_t takenAfter;  // when the identity is taken, after the file's status-change time
    bool unsure;
  } cases[] = {
      {"its times as the write left them, taken in the tick", Modified::AsWritten, 1 * kMs, true},
      {"its times as the write left them, taken a tick after", Modified::AsWritten, 20 * kMs, false},
      {"its modification time a day ahead", Modified::DayAhead, 20 * kMs, false},
      {"its modification time on this whole second", Modified::OnThisWholeSecond, 20 * kMs, false},
      {"its modification time a day ahead, taken in the tick", Modified::DayAhead, 1 * kMs, true},
      {"its modification time a day back, taken in the tick", Modified::DayBack, 1 * kMs, true},
  };
  ScratchDir dir;
  const std::string path = dir.File("song.mp3");
  const std::wstring wpath = UTF82WSTR(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteBytes(path, std::vector<unsigned char>(3 << 12, 0x5A));
    const int64_t now = testsupport::NowNs();
    switch (c.modified) {
      case Modified::AsWritten: break;
      case Modified::DayAhead: ASSERT_TRUE(testsupport::SetModifiedTime(path, now + kDay)); break;
      case Modified::OnThisWholeSecond:
        ASSERT_TRUE(testsupport::SetModifiedTime(path, now / 1000000000 * 1000000000));
        break;
      case Modified::DayBack: ASSERT_TRUE(testsupport::SetModifiedTime(path, now - kDay)); break;
    }
    const int64_t changed = testsupport::ChangedNs(path);
    testsupport::HeldClock clock(changed + c.takenAfter);
    FileIdentity identity;
    ASSERT_TRUE(IdentityOf(wpath, identity));
    EXPECT_EQ(identity.Unsure, c.unsure);
    // Its bytes found as they were a granule after its change: sure from then on.
    clock.Set(changed + 20 * kMs);
    EXPECT_FALSE(ChangeOnDisk(wpath, identity));
    EXPECT_FALSE(identity.Unsure);
  }
}

// What a save asks of the file it has just put in place: another file in its
// place, or none, is told without reading any bytes; so are other bytes whose
// write moved the times. An identity whose times stand as they were is let
// through unread and stays unsure, so the next ChangeOnDisk reads its bytes
// once and finds a write in the granule of its times.
TEST(Paths, AFileReplacedSinceItsIdentityIsToldWithoutReadingItBack) {
  constexpr int64_t kMs = 1000000;
  testsupport::IoCount before, after;
  if (!testsupport::CountIo(before)) GTEST_SKIP() << "the system keeps no count of the bytes a process reads";
  ScratchDir dir;
  const std::string path = dir.File("song.mp3");
  const std::wstring wpath = UTF82WSTR(path);
  const std::vector<unsigned char> bytes(1 << 20, 0x5A);
  enum class Then { LeftAlone, Replaced, Removed, Rewritten, Touched, StoredInTheGranule };
  const struct {
    const char* what;
    Then then;
    const char* told;  // "" for none
    bool unsureAfter;
  } cases[] = {
      {"left alone", Then::LeftAlone, "", true},
      {"another file put in its place", Then::Replaced, kChangedOnDisk, true},
      {"removed", Then::Removed, "no longer exists", true},
      {"rewritten a tick later", Then::Rewritten, kChangedOnDisk, true},
      {"touched a tick later", Then::Touched, "", true},
      {"written through a mapping in the granule", Then::StoredInTheGranule, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteBytes(path, bytes);
    testsupport::SharedMapping mapping;
    ASSERT_TRUE(mapping.Map(path));
    mapping.Store(0, 0x5A);
    FileIdentity identity;
    {
      testsupport::HeldClock clock(testsupport::ChangedNs(path) + 1 * kMs);
      ASSERT_TRUE(IdentityOf(wpath, identity));
    }
    ASSERT_TRUE(identity.Unsure);
    switch (c.then) {
      case Then::LeftAlone: break;
      case Then::Replaced: ASSERT_TRUE(testsupport::PutInPlace(path, bytes)); break;
      case Then::Removed: boost::filesystem::remove(path); break;
      case Then::Rewritten: {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<unsigned char> other = bytes;
        other[7] = 0x5B;
        testsupport::WriteBytes(path, other);
        break;
      }
      case Then::Touched:
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(testsupport::SetModifiedTime(path, testsupport::NowNs()));
        break;
      case Then::StoredInTheGranule: mapping.Store(0, 0x5B); break;
    }
    mapping.Unmap();
    FileIdentity checked = identity;
    ASSERT_TRUE(testsupport::CountIo(before));
    const Failure told = ReplacedOnDisk(wpath, checked);
    ASSERT_TRUE(testsupport::CountIo(after));
    EXPECT_EQ(told.Text(), c.told);
    EXPECT_EQ(checked.Unsure, c.unsureAfter);
    // Only a time that moved over the same bytes makes them read.
    const bool read = c.then == Then::Touched || c.then == Then::Rewritten;
    EXPECT_EQ(after.Read - before.Read >= bytes.size(), read) << after.Read - before.Read << " bytes read";
    // The next check reads the bytes an unsure identity was let through with.
    if (c.then == Then::StoredInTheGranule) {
      EXPECT_EQ(ChangeOnDisk(wpath, checked).Text(), kChangedOnDisk);
    } else if (c.then == Then::LeftAlone) {
      EXPECT_FALSE(ChangeOnDisk(wpath, checked));
    }
  }
}

TEST(TempFiles, CopyContentsChecksTheResult) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("a"), std::vector<unsigned char>(3 << 20, 0x5A));
  testsupport::WriteBytes(dir.File("b"), {1});
  ASSERT_TRUE(CopyFileContents(dir.WFile("a"), dir.WFile("b")));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("b")).size(), size_t(3) << 20);
  EXPECT_FALSE(CopyFileContents(dir.WFile("a"), dir.WFile("missing")));  // target must exist
  EXPECT_FALSE(CopyFileContents(dir.WFile("missing"), dir.WFile("b")));
}

namespace {

// The pid of a process that has run and ended.
pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

TEST(TempFiles, PrivateDirectoryNameCarriesThePid) {
  const std::wstring name = PathFileName(TempDirectory());
  const std::wstring prefix = L"tevaro-" + std::to_wstring(::getpid()) + L"-";
  ASSERT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.size(), prefix.size() + 6);
}

// Only this user's private directories of ended processes go, with their
// files; links are never followed, and nothing else is touched.
TEST(TempFiles, StaleDirectoriesOfEndedProcessesAreRemoved) {
  ScratchDir parent, outside;
  const std::string dead = std::to_string(DeadPid());
  const std::string live = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  testsupport::WriteBytes(outside.File("keep.m4a"), {1, 2, 3});
  ::mkdir(outside.File("folder").c_str(), 0700);
  testsupport::WriteBytes(outside.File("folder/keep.mp3"), {4});

  auto makeDir = [&](const std::string& name) {
    ASSERT_EQ(::mkdir(parent.File(name).c_str(), 0700), 0);
    testsupport::WriteBytes(parent.File(name + "/ZQG01234567.tmp"), std::vector<unsigned char>(1000, 7));
  };
  makeDir("tevaro-" + dead + "-aB3xYz");  // a crashed save: removed
  ASSERT_EQ(::symlink(outside.File("keep.m4a").c_str(), parent.File("tevaro-" + dead + "-aB3xYz/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.File("folder").c_str(), parent.File("tevaro-" + dead + "-aB3xYz/dirlink").c_str()), 0);
  makeDir("tevaro-" + dead + "-nested");  // a folder inside goes too
  ASSERT_EQ(::mkdir(parent.File("tevaro-" + dead + "-nested/sub").c_str(), 0700), 0);
  testsupport::WriteBytes(parent.File("tevaro-" + dead + "-nested/sub/x"), {1});

  const std::vector<std::string> kept = {
      "tevaro-" + live + "-Qw9876",   // its process runs
      "tevaro-" + own + "-Qw9876",    // this process
      "other-" + dead + "-aB3xYz",    // not our prefix
      "tevaro-" + dead + "-toolong",  // not our name
      "tevaro-" + dead + "x-aB3xYz", "tevaro--aB3xYz",
  };
  for (const std::string& name : kept) makeDir(name);
  // A link with a private directory's name is not followed.
  ASSERT_EQ(::symlink(outside.File("folder").c_str(), parent.File("tevaro-" + dead + "-linked").c_str()), 0);
  // A file with such a name is no directory.
  testsupport::WriteBytes(parent.File("tevaro-" + dead + "-plain1"), {5});
  // Another user's directory stays (only root can make one here).
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    makeDir("tevaro-" + dead + "-others");
    ASSERT_EQ(::chown(parent.File("tevaro-" + dead + "-others").c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(RemoveStaleTempDirectories(UTF82WSTR(parent.Path())), 2);

  std::string listing;
  testsupport::RunCommand("ls -A " + testsupport::ShellQuote(parent.Path()) + " | sort", &listing);
  std::vector<std::string> expected = kept;
  expected.push_back("tevaro-" + dead + "-linked");
  expected.push_back("tevaro-" + dead + "-plain1");
  if (asRoot) expected.push_back("tevaro-" + dead + "-others");
  std::sort(expected.begin(), expected.end());
  std::string wanted;
  for (const std::string& name : expected) wanted += name + "\n";
  EXPECT_EQ(listing, wanted);
  EXPECT_EQ(testsupport::ReadBytes(outside.File("keep.m4a")), (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(testsupport::ReadBytes(outside.File("folder/keep.mp3")), (std::vector<unsigned char>{4}));
  for (const std::string& name : kept) EXPECT_TRUE(IsRegularFile(UTF82WSTR(parent.File(name + "/ZQG01234567.tmp"))));
}
