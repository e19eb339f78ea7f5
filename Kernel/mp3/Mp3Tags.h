// The program's layer over id3lib: every tag file access goes through it.
// Paths are wide strings and reach id3lib as UTF-8; the library's calls
// are guarded, so a tag it cannot handle reads as no tag.
#pragma once

#include <string>

#include <id3/tag.h>

// The directory in which tag rewrites stage their files. Empty at start;
// the first MP3 controller sets it to the system's temporary directory.
std::wstring GetTempDirPath();
void SetTempDirPath(const std::wstring& path);

// Parses the tag types asked for (ID3TT_ID3V1, ID3TT_ID3V2) of the file at
// `path` into `tag`, unattached: the ID3v2 tag from a copy of the file's
// first tag alone (rebuilt when it has compressed frames or an extended
// header), the ID3v1 tag through a block-buffered reader of the file.
// `forUpdate`, which UpdateTag needs, attaches the tag to the file instead
// and refuses a file whose ID3v2 tags would need that copy. False when the
// tags cannot be read.
bool LinkTag(ID3_Tag& tag, const std::wstring& path, flags_t tagTypes, bool forUpdate = false);

// Writes the chosen tag types of `tag` into its linked file in place; the
// tag types written, 0 for none.
flags_t UpdateTag(ID3_Tag& tag, flags_t tagTypes);

// Drops every frame and the file link.
void ClearTag(ID3_Tag& tag);
