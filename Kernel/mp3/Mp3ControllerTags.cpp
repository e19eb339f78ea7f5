// The tag texts of an MP3 controller's file: read at every open, written
// back by the tag writers.
#include <algorithm>
#include <cstring>
#include <vector>

#include <id3/field.h>
#include <id3/id3lib_frame.h>

#include "Kernel/mp3/Mp3Controller.h"
#include "Kernel/mp3/Mp3Tags.h"
#include "base/TempFiles.h"
#include "platform/TextEncoding.h"

namespace {

// The most bytes read from a narrow-encoded field, and half the most read from a UTF-16 field;
// longer texts are cut.
constexpr size_t kTextBufferSize = 1024;

// Prefers the frame's text field and falls back to its URL field, so URL frames such as the user
// web page yield their address; a null frame yields null.
ID3_Field* TextOrUrlField(ID3_Frame* frame) {
  if (!frame) return nullptr;
  ID3_Field* field = frame->GetField(ID3FN_TEXT);
  return field ? field : frame->GetField(ID3FN_URL);
}

}  // namespace

// Returns an empty string when the frame or field is missing or id3lib throws. The buffer is one
// byte longer than the read limit and zero-filled, so strnlen always finds an end within 1024
// bytes.
std::wstring Mp3Controller::GetStringField(ID3_Tag& tag, ID3_FrameID id) {
  try {
    ID3_Field* field = TextOrUrlField(tag.Find(id));
    if (!field) return std::wstring();
    int encoding = field->GetEncoding();
    if (encoding == ID3TE_ISO8859_1 || encoding == ID3TE_UTF8) {
      std::vector<char> buffer(kTextBufferSize + 1, 0);
      field->Get(buffer.data(), kTextBufferSize);
      return DecodeText(buffer.data(), strnlen(buffer.data(), kTextBufferSize), ID3TextEncoding(encoding));
    }
    // id3lib keeps UTF-16 text in big-endian byte order. Its copying Get()
    // takes the byte count for a count of units and reads past the text,
    // so the text is taken from the field's own storage.
    const unicode_t* raw = field->GetRawUnicodeText();
    if (!raw) return std::wstring();
    // The field size is capped at 2048 bytes and rounded down to an even count, so no half unit is
    // decoded: a size of 7 gives 6 bytes, three units.
    size_t bytes = std::min(field->Size(), kTextBufferSize * 2) / 2 * 2;
    return DecodeText(raw, bytes, TextEncoding::UTF16BE);
  } catch (...) {
    return std::wstring();
  }
}

// Gives the numeric value of the text field, or 0 when the frame or field is missing or id3lib
// throws, so 0 also stands for "absent".
int Mp3Controller::GetIntField(ID3_Tag& tag, ID3_FrameID id) {
  try {
    ID3_Frame* frame = tag.Find(id);
    ID3_Field* field = frame ? frame->GetField(ID3FN_TEXT) : nullptr;
    return field ? static_cast<int>(field->Get()) : 0;
  } catch (...) {
    return 0;
  }
}

void Mp3Controller::FillID3v1Info(ID3_Tag& tag) {
  FileInfoStruct& fi = m_FileInfo;
  std::pair<std::wstring*, ID3_FrameID> fields[] = {
      {&fi.Title, ID3FID_TITLE},     {&fi.Artist, ID3FID_LEADARTIST},       {&fi.Album, ID3FID_ALBUM},
      {&fi.Comment, ID3FID_COMMENT}, {&fi.GenreString, ID3FID_CONTENTTYPE}, {&fi.Track, ID3FID_TRACKNUM},
      {&fi.Year, ID3FID_YEAR},
  };
  // Only empty texts are filled, so the tag read first wins: ReadTagTexts reads ID3v2 first, and
  // ID3v1 only fills what ID3v2 left empty.
  for (auto& [text, id] : fields) {
    if (text->empty()) *text = GetStringField(tag, id);
  }
}

// Unlike FillID3v1Info, these texts are overwritten unconditionally, so a file without these
// frames leaves them empty.
void Mp3Controller::FillID3v2Info(ID3_Tag& tag) {
  FileInfoStruct& fi = m_FileInfo;
  fi.Disk = GetStringField(tag, ID3FID_PARTINSET);
  fi.BPM = GetStringField(tag, ID3FID_BPM);
  fi.Composer = GetStringField(tag, ID3FID_COMPOSER);
  fi.Publisher = GetStringField(tag, ID3FID_PUBLISHER);
  fi.Copyright = GetStringField(tag, ID3FID_COPYRIGHT);
  fi.URL = GetStringField(tag, ID3FID_WWWUSER);
}

void Mp3Controller::ReadTagTexts(const std::wstring& path) {
  ID3_Tag tag;
  // A tag that cannot be read leaves the tag empty: the further fields
  // then become empty, the basic ones keep what they held.
  LinkTag(tag, path, ID3TT_ID3V2);
  FillID3v1Info(tag);
  FillID3v2Info(tag);
  // The same tag object is linked again for ID3v1, so it is cleared between the two reads.
  ClearTag(tag);
  if (LinkTag(tag, path, ID3TT_ID3V1)) FillID3v1Info(tag);
  ClearTag(tag);
}

// An empty value removes and deletes the frame. A missing frame is attached and then found again
// through the tag. ID3v1 text is stored as CP1251 bytes, ID3v2 text as UTF-16, and a URL-only
// frame as UTF-8. When encoding fails the field keeps its old value, and exceptions are swallowed.
void Mp3Controller::SetStringField(ID3_Tag& tag, ID3_FrameID id, const std::wstring& value, bool id3v1) {
  try {
    ID3_Frame* frame = tag.Find(id);
    if (value.empty()) {
      if (frame) delete tag.RemoveFrame(frame);
      return;
    }
    if (!frame) {
      tag.AttachFrame(new ID3_Frame(id));
      frame = tag.Find(id);
      if (!frame) return;
    }
    if (ID3_Field* enc = frame->GetField(ID3FN_TEXTENC)) enc->Set(id3v1 ? ID3TE_ISO8859_1 : ID3TE_UTF16);
    std::string encoded;
    if (ID3_Field* text = frame->GetField(ID3FN_TEXT)) {
      if (id3v1) {
        if (!EncodeText(value, TextEncoding::CP1251, encoded)) return;
        text->SetEncoding(ID3TE_ISO8859_1);
        text->Set(encoded.c_str());
      } else {
        if (!EncodeText(value, TextEncoding::UTF16BE, encoded)) return;
        // Big-endian bytes as id3lib keeps them, NUL-terminated.
        std::vector<unicode_t> units(encoded.size() / 2 + 1, 0);
        std::memcpy(units.data(), encoded.data(), encoded.size() / 2 * 2);
        text->SetEncoding(ID3TE_UTF16);
        text->Set(units.data());
      }
    } else if (ID3_Field* url = frame->GetField(ID3FN_URL)) {
      if (!EncodeText(value, TextEncoding::UTF8, encoded)) return;
      url->Set(encoded.c_str());
    }
  } catch (...) {
  }
}

void Mp3Controller::FillID3v1Tags(ID3_Tag& tag, FileInfoStruct& info) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  SetStringField(tag, ID3FID_TITLE, info.Title, true);
  SetStringField(tag, ID3FID_LEADARTIST, info.Artist, true);
  SetStringField(tag, ID3FID_ALBUM, info.Album, true);
  SetStringField(tag, ID3FID_COMMENT, info.Comment, true);
  // ID3v1 takes the genre from GenreIndxString, while the ID3v2 writer takes GenreString.
  SetStringField(tag, ID3FID_CONTENTTYPE, info.GenreIndxString, true);
  SetStringField(tag, ID3FID_TRACKNUM, info.Track, true);
  SetStringField(tag, ID3FID_YEAR, info.Year, true);
}

void Mp3Controller::FillID3v2Tags(ID3_Tag& tag, FileInfoStruct& info) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  SetStringField(tag, ID3FID_TITLE, info.Title, false);
  SetStringField(tag, ID3FID_LEADARTIST, info.Artist, false);
  SetStringField(tag, ID3FID_ALBUM, info.Album, false);
  SetStringField(tag, ID3FID_COMMENT, info.Comment, false);
  SetStringField(tag, ID3FID_CONTENTTYPE, info.GenreString, false);
  SetStringField(tag, ID3FID_TRACKNUM, info.Track, false);
  SetStringField(tag, ID3FID_YEAR, info.Year, false);
  SetStringField(tag, ID3FID_PARTINSET, info.Disk, false);
  SetStringField(tag, ID3FID_BPM, info.BPM, false);
  SetStringField(tag, ID3FID_COMPOSER, info.Composer, false);
  SetStringField(tag, ID3FID_PUBLISHER, info.Publisher, false);
  SetStringField(tag, ID3FID_COPYRIGHT, info.Copyright, false);
  SetStringField(tag, ID3FID_WWWUSER, info.URL, false);
}

// The order is: close the file, copy it, write ID3v1 and then ID3v2 into the copy, replace the
// file only when an update reported a write, remove the copy, and reopen the file with
// pre-decoding. The result is true only when the file was replaced.
bool Mp3Controller::SaveTags(FileInfoStruct& info) {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  CloseFile();
  const std::wstring target = m_FileInfo.FilePath;
  // The tags are written into a copy, which then replaces the file whole:
  // the file is never missing or half written.
  TempFile work(CreateTempFile(L"ZQT%%%%%%%%.mp3"));
  bool written = false;
  if (work && CopyFileContents(target, work.Path())) {
    ID3_Tag tag;
    if (LinkTag(tag, work.Path(), ID3TT_ID3V1, true)) {
      FillID3v1Tags(tag, info);
      written = UpdateTag(tag, ID3TT_ID3V1) != 0;
    }
    ClearTag(tag);
    if (LinkTag(tag, work.Path(), ID3TT_ID3V2, true)) {
      FillID3v2Tags(tag, info);
      // The update comes before "|| written", so ID3v2 is written even after ID3v1 succeeded.
      written = UpdateTag(tag, ID3TT_ID3V2) != 0 || written;
    }
    ClearTag(tag);
    // A failed replacement turns the result false even though the tags were written into the copy.
    if (written) written = ReplaceFileWithCopy(work.Path(), target);
  }
  work.Remove();
  // The file is reopened on every path, failed ones included, so the controller serves the file
  // again after a save attempt.
  OpenFile(target, true, nullptr);
  return written;
}

bool Mp3Controller::Save() {
  boost::recursive_mutex::scoped_lock lock(m_Mutex);
  bool saved = SaveTags(m_FileInfo);
  // The modified flag is cleared only when the file was actually replaced.
  if (saved) SetModified(false);
  return saved;
}
