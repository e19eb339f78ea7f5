// The block-buffered file reader that id3lib reads the ID3v1 tag through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Kernel/mp3/Id3FileReader.h"
#include "tests/support/TestSupport.h"

using testsupport::ScratchDir;

namespace {

constexpr size_t kBlock = Id3FileReader::kBlockSize;

std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
  return bytes;
}

std::vector<unsigned char> Read(Id3FileReader& reader, size_t from, size_t count) {
  std::vector<unsigned char> got(count);
  reader.setCur(static_cast<ID3_Reader::pos_type>(from));
  got.resize(reader.readChars(got.data(), static_cast<ID3_Reader::size_type>(count)));
  return got;
}

}  // namespace

// Whatever a read asks, it gives the file's bytes there, up to its end:
// within a block, across one or several block ends, and in a file shorter
// than a block.
TEST(Id3FileReader, ReadsGiveTheFilesBytes) {
  struct Case {
    size_t FileSize, From, Count;
  };
  for (const Case& k : {Case{3 * kBlock + 17, 10, 100}, Case{3 * kBlock + 17, kBlock - 5, 10},
                        Case{3 * kBlock + 17, kBlock - 1, 2 * kBlock + 2}, Case{3 * kBlock + 17, 0, 3 * kBlock + 17},
                        Case{3 * kBlock + 17, 3 * kBlock + 10, 100}, Case{1000, 0, 1000}, Case{1000, 990, 100},
                        Case{kBlock, kBlock - 1, 5}}) {
    SCOPED_TRACE("file of " + std::to_string(k.FileSize) + ", " + std::to_string(k.Count) + " bytes from " +
                 std::to_string(k.From));
    const std::vector<unsigned char> bytes = Pattern(k.FileSize);
    ScratchDir dir;
    testsupport::WriteBytes(dir.File("f.bin"), bytes);
    Id3FileReader reader;
    ASSERT_TRUE(reader.Open(dir.File("f.bin")));
    EXPECT_EQ(reader.getBeg(), 0u);
    EXPECT_EQ(reader.getEnd(), k.FileSize);
    const size_t end = std::min(k.FileSize, k.From + k.Count);
    EXPECT_EQ(reader.peekChar(), bytes[0]);
    EXPECT_EQ(Read(reader, k.From, k.Count),
              std::vector<unsigned char>(bytes.begin() + static_cast<long>(k.From), bytes.begin() + static_cast<long>(end)));
    EXPECT_EQ(reader.getCur(), end);
    EXPECT_EQ(reader.atEnd(), end == k.FileSize);
    // A step back into a block read before, byte by byte as id3lib looks.
    reader.setCur(static_cast<ID3_Reader::pos_type>(k.From));
    EXPECT_EQ(reader.peekChar(), bytes[k.From]);
    EXPECT_EQ(reader.readChar(), bytes[k.From]);
    EXPECT_EQ(reader.getCur(), k.From + 1);
  }
}

// A position past the end is held at the end, where nothing is read; the
// reader reads again from a position set back inside.
TEST(Id3FileReader, PositionPastTheEnd) {
  const std::vector<unsigned char> bytes = Pattern(kBlock + 100);
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("f.bin"), bytes);
  Id3FileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("f.bin")));
  for (ID3_Reader::pos_type past : {ID3_Reader::pos_type(kBlock + 100), ID3_Reader::pos_type(kBlock + 101),
                                    ID3_Reader::pos_type(10 * kBlock), ID3_Reader::pos_type(-1)}) {
    SCOPED_TRACE(past);
    EXPECT_EQ(reader.setCur(past), kBlock + 100);
    EXPECT_EQ(reader.getCur(), kBlock + 100);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.peekChar(), ID3_Reader::END_OF_READER);
    EXPECT_EQ(reader.readChar(), ID3_Reader::END_OF_READER);
    unsigned char buffer[8];
    EXPECT_EQ(reader.readChars(buffer, 8), 0u);
    EXPECT_EQ(reader.getCur(), kBlock + 100);
    EXPECT_EQ(Read(reader, kBlock + 96, 8), std::vector<unsigned char>(bytes.end() - 4, bytes.end()));
  }
}

// A file that cannot be opened, a folder (which opens, but cannot be read)
// and an empty file hold no bytes.
TEST(Id3FileReader, NothingToRead) {
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("empty.bin"), {});
  struct Case {
    std::string Path;
    bool Opens;
  };
  for (const Case& k : {Case{dir.File("missing.bin"), false}, Case{dir.Path(), true}, Case{dir.File("empty.bin"), true}}) {
    SCOPED_TRACE(k.Path);
    Id3FileReader reader;
    EXPECT_EQ(reader.Open(k.Path), k.Opens);
    EXPECT_EQ(reader.peekChar(), ID3_Reader::END_OF_READER);
    unsigned char buffer[8];
    EXPECT_EQ(reader.readChars(buffer, 8), 0u);
    ASSERT_TRUE(reader.atEnd());  // else id3lib's skipping would never end
    EXPECT_EQ(reader.skipChars(8), 0u);
  }
}

// A file cut short after it was opened, as another program may do: the
// blocks that can no longer be read end it where they begin, so a reader
// that skips or searches to the end stops; the bytes before are still read.
TEST(Id3FileReader, FileCutShortWhileOpen) {
  const std::vector<unsigned char> bytes = Pattern(3 * kBlock + 50);
  ScratchDir dir;
  testsupport::WriteBytes(dir.File("f.bin"), bytes);
  Id3FileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("f.bin")));
  ASSERT_EQ(::truncate(dir.File("f.bin").c_str(), static_cast<off_t>(kBlock + 20)), 0);
  EXPECT_EQ(Read(reader, 5, 10), std::vector<unsigned char>(bytes.begin() + 5, bytes.begin() + 15));
  reader.setCur(static_cast<ID3_Reader::pos_type>(2 * kBlock + 7));
  EXPECT_EQ(reader.peekChar(), ID3_Reader::END_OF_READER);
  ASSERT_TRUE(reader.atEnd());  // else id3lib's skipping would never end
  EXPECT_EQ(reader.getEnd(), 2 * kBlock);
  reader.setCur(static_cast<ID3_Reader::pos_type>(kBlock - 4));
  EXPECT_EQ(reader.skipChars(static_cast<ID3_Reader::size_type>(3 * kBlock)), 4u);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.getEnd(), kBlock);
}
