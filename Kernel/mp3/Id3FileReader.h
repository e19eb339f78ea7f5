// An id3lib reader over a file, read in blocks. id3lib asks its position,
// seeks and peeks a byte at a time as it looks for padding and for the
// first frame sync; through its own file stream each of those is a system
// call, here it is a look into the block held.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <id3/reader.h>

#include "base/FileIo.h"

class Id3FileReader final : public ID3_Reader {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  // Opens the file at `path` (UTF-8) and takes its size; false when it
  // cannot be opened (the reader then holds no bytes).
  bool Open(const std::string& path);

  void close() override;
  pos_type getBeg() override { return 0; }
  pos_type getEnd() override { return m_End; }
  pos_type getCur() override { return m_Cur; }
  // Held to the end, as id3lib's memory reader does.
  pos_type setCur(pos_type pos) override;
  int_type peekChar() override;
  using ID3_Reader::readChars;
  size_type readChars(char_type buf[], size_type len) override;

 private:
  // Makes the block that holds `pos` the one held; a block that cannot be
  // read (the file shrank since it was opened) ends the file where it begins.
  bool Hold(pos_type pos);

  HeldFile m_File;
  pos_type m_End = 0;
  pos_type m_Cur = 0;
  std::vector<char_type> m_Block;
  pos_type m_BlockStart = 0;  // file offset of m_Block[0]
};
