// Paths the decoders' platform layer cannot take: a document at such a path
// works on a copy in the temporary directory, and a save to one is written
// through such a copy.
#pragma once

#include <QString>

// In UTF-16 code units.
constexpr int kLongPathLength = 166;

inline bool NeedsWorkingCopy(const QString& path) { return path.length() >= kLongPathLength; }
