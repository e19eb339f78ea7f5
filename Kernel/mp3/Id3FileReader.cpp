/*
 * Serves id3lib's reads from one block of kBlockSize bytes that starts at a multiple of
 * kBlockSize. Another block is loaded only when the position leaves the block held. Open takes the
 * file size once, and setCur, peekChar and readChars never move past m_End.
 */
#include "Kernel/mp3/Id3FileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

bool Id3FileReader::Open(const std::string& path) {
  close();
  struct stat st {};
  if (!m_File.Open(path) || ::fstat(m_File.Fd(), &st) != 0) {
    close();
    return false;
  }
  // id3lib counts positions in 32 bits.
  m_End = static_cast<pos_type>(
      std::min<uint64_t>(static_cast<uint64_t>(st.st_size), std::numeric_limits<pos_type>::max()));
  return true;
}

void Id3FileReader::close() {
  m_File.Close();
  m_End = m_Cur = m_BlockStart = 0;
  m_Block.clear();
}

ID3_Reader::pos_type Id3FileReader::setCur(pos_type pos) {
  m_Cur = std::min(pos, m_End);
  return m_Cur;
}

bool Id3FileReader::Hold(pos_type pos) {
  if (pos >= m_BlockStart && pos - m_BlockStart < m_Block.size()) return true;
  if (pos >= m_End) return false;
  // Example: position 70000 loads the block that starts at 65536, which is shorter than 64 KiB
  // when the file ends first.
  const pos_type start = static_cast<pos_type>(pos - pos % kBlockSize);
  m_Block.resize(std::min<size_t>(kBlockSize, m_End - start));
  m_BlockStart = start;
  if (ReadAllAt(m_File.Fd(), m_Block.data(), m_Block.size(), start)) return true;
  m_Block.clear();
  m_End = start;
  m_Cur = std::min(m_Cur, m_End);
  return false;
}

ID3_Reader::int_type Id3FileReader::peekChar() {
  if (!Hold(m_Cur)) return END_OF_READER;
  return m_Block[m_Cur - m_BlockStart];
}

ID3_Reader::size_type Id3FileReader::readChars(char_type buf[], size_type len) {
  size_type done = 0;
  // Copies across block boundaries. It returns fewer than len bytes when it reaches the end or
  // when a read fails.
  while (done < len && Hold(m_Cur)) {
    const size_t at = m_Cur - m_BlockStart;
    const size_type n = static_cast<size_type>(std::min<size_t>(len - done, m_Block.size() - at));
    std::memcpy(buf + done, m_Block.data() + at, n);
    done += n;
    m_Cur += n;
  }
  return done;
}
