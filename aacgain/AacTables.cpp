/*
 * Holds the ISO/IEC 14496-3 scale-factor band starts for each rate and copies the one a caller
 * asks for into a BandTable. GetBandTable picks a list by sampling-frequency index and frame
 * length. It takes the band count, which is the list's size less its closing length, or a fixed
 * count for 960-sample frames. Fill then copies that many starts and appends the window length as
 * the final offset. Low-delay lengths exist only for indices 3 to 7; any other index returns false
 * for them.
 */
#include "aacgain/AacTables.h"

#include <algorithm>
#include <initializer_list>

namespace aacgain {
namespace {

using Offsets = std::initializer_list<uint16_t>;

// Long windows of 1024 samples; every table ends with the window length.
const Offsets kLong96 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                         56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                         240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const Offsets kLong64 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                         72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                         424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const Offsets kLong48 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                         96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                         480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// At 32 kHz this list has 52 entries, so 51 bands: the most of any table and exactly kMaxBands, so
// the appended length lands in the last slot of offsets.
const Offsets kLong32 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
                         108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
                         544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const Offsets kLong24 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                         84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                         308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const Offsets kLong16 = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                         136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                         396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const Offsets kLong8 = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                        172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                        448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};

// Short windows of 128 samples.
const Offsets kShort96 = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
// With count = size - 1, this gives 14 bands; at 960 samples the closing 128 is replaced by 120,
// so the last band runs 112 ... 120.
const Offsets kShort48 = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const Offsets kShort24 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const Offsets kShort16 = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const Offsets kShort8 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Low-delay windows of 512 and 480 samples (48, 44.1, 32, 24 and 22.05 kHz only).
const Offsets kLd512_48 = {0,  4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  68,  76, 84,
                           92, 100, 112, 124, 136, 148, 164, 184, 208, 236, 268, 300, 332, 364, 396, 428, 460, 512};
const Offsets kLd512_32 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,
                           52,  56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176,
                           192, 212, 236, 260, 288, 320, 352, 384, 416, 448, 480, 512};
const Offsets kLd512_24 = {0,  4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  80,
                           92, 104, 120, 140, 164, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512};
const Offsets kLd480_48 = {0,  4,  8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,  72,  80,
                           88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 272, 304, 336, 368, 400, 432, 480};
const Offsets kLd480_32 = {0,  4,  8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  64,  72,  80,
                           88, 96, 104, 112, 124, 136, 148, 164, 180, 200, 224, 256, 288, 320, 352, 384, 416, 448, 480};
const Offsets kLd480_24 = {0,  4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68, 80,
                           92, 104, 120, 140, 164, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480};

// Indexed by sampling-frequency index; 7350 Hz (12) uses the 8 kHz tables.
const Offsets* const kLongTables[13] = {&kLong96, &kLong96, &kLong64, &kLong48, &kLong48, &kLong32, &kLong24,
                                        &kLong24, &kLong16, &kLong16, &kLong16, &kLong8,  &kLong8};
const Offsets* const kShortTables[13] = {&kShort96, &kShort96, &kShort96, &kShort48, &kShort48, &kShort48, &kShort24,
                                         &kShort24, &kShort16, &kShort16, &kShort16, &kShort8,  &kShort8};
const Offsets* const kLd512Tables[13] = {nullptr,    nullptr, nullptr, &kLd512_48, &kLd512_48, &kLd512_32, &kLd512_24,
                                         &kLd512_24, nullptr, nullptr, nullptr,    nullptr,    nullptr};
const Offsets* const kLd480Tables[13] = {nullptr,    nullptr, nullptr, &kLd480_48, &kLd480_48, &kLd480_32, &kLd480_24,
                                         &kLd480_24, nullptr, nullptr, nullptr,    nullptr,    nullptr};
// Bands of a 960-sample long window: the 1024 table cut at 960.
const int kBands960[13] = {40, 40, 45, 49, 49, 49, 46, 46, 42, 42, 42, 40, 40};

// Needs count <= kMaxBands and at least `count` entries in `source`. For 1024 samples the appended
// length equals the list's own last entry; for 960 it replaces the starts cut off beyond `count`.
void Fill(const Offsets& source, int count, int length, BandTable& table) {
  table.count = count;
  std::copy_n(source.begin(), count, table.offsets);
  table.offsets[count] = static_cast<uint16_t>(length);
}

}  // namespace

bool GetBandTable(int sfIndex, int frameLength, bool shortWindow, BandTable& table) {
  // Indices 13 to 15 have no tables.
  if (sfIndex < 0 || sfIndex > 12) return false;
  if (shortWindow) {
    // Only long and 960-sample frames have short windows; the low-delay lengths 512 and 480 never
    // do.
    if (frameLength != 1024 && frameLength != 960) return false;
    const Offsets& t = *kShortTables[sfIndex];
    Fill(t, static_cast<int>(t.size()) - 1, frameLength / 8, table);
    return true;
  }
  const Offsets* t = nullptr;
  int count = 0;
  switch (frameLength) {
    case 1024:
      t = kLongTables[sfIndex];
      count = static_cast<int>(t->size()) - 1;
      break;
    case 960:
      t = kLongTables[sfIndex];
      // Each count is the number of 1024-table starts below 960. At 48 kHz (index 3) starts 0 ...
      // 928 are the first 49 entries, so 49 bands, and the appended 960 closes the last band at
      // 928 ... 960.
      count = kBands960[sfIndex];
      break;
    case 512:
      t = kLd512Tables[sfIndex];
      // A rate with no low-delay table leaves t null, and the check below returns false.
      count = t ? static_cast<int>(t->size()) - 1 : 0;
      break;
    case 480:
      t = kLd480Tables[sfIndex];
      count = t ? static_cast<int>(t->size()) - 1 : 0;
      break;
    default: return false;
  }
  if (!t) return false;
  Fill(*t, count, frameLength, table);
  return true;
}

int PredictionBandLimit(int sfIndex) {
  static const int limits[13] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34, 34};
  // An index outside 0 ... 12 gives 0, so no band is predicted.
  return sfIndex >= 0 && sfIndex <= 12 ? limits[sfIndex] : 0;
}

}  // namespace aacgain
