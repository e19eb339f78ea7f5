#include "mp4/Mp4Rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/FileIo.h"
#include "mp4/Mp4File.h"

namespace mp4 {

namespace {

constexpr FourCC kStco = MakeFourCC("stco");
constexpr FourCC kCo64 = MakeFourCC("co64");

// A box of the movie box's tree. Only the containers on the way to the chunk
// offset tables are opened; every other box stays as its raw bytes.
struct Node {
  FourCC type = 0;
  uint32_t headerSize = 8;
  std::vector<uint8_t> raw;  // a leaf: the whole box as read
  bool container = false;
  std::vector<Node> children;
  std::vector<uint8_t> trailing;  // bytes after a container's last child
  // Chunk offset tables.
  bool chunkOffsets = false;
  bool wide = false;
  uint32_t versionFlags = 0;
  std::vector<uint64_t> offsets;
};

bool IsOpenedContainer(FourCC type) {
  return type == MakeFourCC("moov") || type == MakeFourCC("trak") || type == MakeFourCC("mdia") ||
         type == MakeFourCC("minf") || type == MakeFourCC("stbl") || type == MakeFourCC("edts");
}

// Real files nest the opened containers five deep; damaged ones may nest
// without end, and the tree is built (and written) recursively.
constexpr int kMaxDepth = 32;

bool BuildNode(const uint8_t* data, const Box& box, Node& node, std::string& error, int depth = 0) {
  node.type = box.type;
  node.headerSize = box.headerSize;
  const uint8_t* payload = data + box.PayloadOffset();
  if (IsOpenedContainer(box.type)) {
    if (depth >= kMaxDepth) {
      error = "boxes nested too deeply";
      return false;
    }
    node.container = true;
    BoxCursor cursor(payload, box.PayloadSize());
    Box child;
    while (cursor.Next(child)) {
      node.children.emplace_back();
      if (!BuildNode(payload, child, node.children.back(), error, depth + 1)) return false;
    }
    if (cursor.Failed()) {
      error = "damaged '" + FourCCText(box.type) + "' box";
      return false;
    }
    node.trailing.assign(payload + cursor.Position(), payload + box.PayloadSize());
    return true;
  }
  if (box.type == kStco || box.type == kCo64) {
    ByteReader r(payload, box.PayloadSize());
    uint32_t count;
    uint64_t width = box.type == kCo64 ? 8 : 4;
    if (!r.U32(node.versionFlags) || !r.U32(count) || count > r.Left() / width) {
      error = "damaged chunk offset table";
      return false;
    }
    node.chunkOffsets = true;
    node.wide = box.type == kCo64;
    node.offsets.resize(count);
    for (uint64_t& o : node.offsets) {
      if (node.wide) {
        r.U64(o);
      } else {
        uint32_t v;
        r.U32(v);
        o = v;
      }
    }
    // Anything after the entries is kept as the raw tail.
    node.trailing.assign(r.Here(), r.Here() + r.Left());
    return true;
  }
  node.raw.assign(data + box.offset, data + box.End());
  // A size field of 0 ("to the end") reaches only as far as its parent; with
  // boxes put after it, it would swallow them: write its real size.
  if (box.headerSize == 8 && box.size <= 0xFFFFFFFFull && node.raw.size() >= 8 && node.raw[0] == 0 &&
      node.raw[1] == 0 && node.raw[2] == 0 && node.raw[3] == 0) {
    for (int i = 0; i < 4; ++i) node.raw[i] = uint8_t(box.size >> (24 - 8 * i));
  }
  return true;
}

uint64_t NodeSize(const Node& node) {
  if (node.container) {
    uint64_t body = node.trailing.size();
    for (const Node& c : node.children) body += NodeSize(c);
    uint64_t header = (node.headerSize == 16 || body + 8 > 0xFFFFFFFFull) ? 16 : 8;
    return header + body;
  }
  if (node.chunkOffsets) {
    uint64_t body = 8 + node.offsets.size() * (node.wide ? 8 : 4) + node.trailing.size();
    uint64_t header = (node.headerSize == 16 || body + 8 > 0xFFFFFFFFull) ? 16 : 8;
    return header + body;
  }
  return node.raw.size();
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, uint32_t(v >> 32));
  Put32(out, uint32_t(v));
}

void Serialize(const Node& node, std::vector<uint8_t>& out) {
  if (!node.container && !node.chunkOffsets) {
    out.insert(out.end(), node.raw.begin(), node.raw.end());
    return;
  }
  uint64_t size = NodeSize(node);
  FourCC type = node.chunkOffsets ? (node.wide ? kCo64 : kStco) : node.type;
  bool large = node.headerSize == 16 || size > 0xFFFFFFFFull;
  if (large) {
    Put32(out, 1);
    Put32(out, type);
    Put64(out, size);
  } else {
    Put32(out, uint32_t(size));
    Put32(out, type);
  }
  if (node.container) {
    for (const Node& c : node.children) Serialize(c, out);
  } else {
    Put32(out, node.versionFlags);
    Put32(out, static_cast<uint32_t>(node.offsets.size()));
    for (uint64_t o : node.offsets) {
      if (node.wide)
        Put64(out, o);
      else
        Put32(out, uint32_t(o));
    }
  }
  out.insert(out.end(), node.trailing.begin(), node.trailing.end());
}

void CollectChunkTables(Node& node, std::vector<Node*>& out) {
  if (node.chunkOffsets) out.push_back(&node);
  for (Node& c : node.children) CollectChunkTables(c, out);
}

class Output {
 public:
  explicit Output(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_opened = m_fd >= 0;
  }
  ~Output() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_opened && !m_kept) ::unlink(m_path.c_str());
  }
  bool IsOpen() const { return m_fd >= 0; }
  bool Write(const uint8_t* p, size_t n) { return WriteAll(m_fd, p, n); }
  // Appends a box of `file` as it stands, through `buffer`. A size field of
  // 0 ("to the end of the file") gets the box's real size, as the box may
  // no longer be last; false when that size needs 64 bits and `last` is not set.
  bool Copy(File& file, const Box& box, std::vector<uint8_t>& buffer, bool last = false,
            const ByteFilter& filter = {}) {
    buffer.resize(4 << 20);
    uint64_t at = box.offset, left = box.size;
    uint8_t head[8];
    if (box.headerSize == 8 && file.ReadAt(box.offset, head, sizeof head) &&
        (head[0] | head[1] | head[2] | head[3]) == 0) {
      if (box.size > 0xFFFFFFFFull) return last && CopyBytes(file, at, left, buffer, filter);
      for (int i = 0; i < 4; ++i) head[i] = uint8_t(box.size >> (24 - 8 * i));
      if (!Write(head, sizeof head)) return false;
      at += sizeof head;
      left -= sizeof head;
    }
    return CopyBytes(file, at, left, buffer, filter);
  }
  bool CopyBytes(File& file, uint64_t at, uint64_t left, std::vector<uint8_t>& buffer, const ByteFilter& filter) {
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!file.ReadAt(at, buffer.data(), n)) return false;
      if (filter) filter(at, buffer.data(), n);
      if (!Write(buffer.data(), n)) return false;
      at += n;
      left -= n;
    }
    return true;
  }
  // Flushes to the disk and keeps the file.
  bool Finish() {
    bool ok = ::fsync(m_fd) == 0;
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    m_kept = ok;
    return ok;
  }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_opened = false;
  bool m_kept = false;
};

// A new leaf box from its type and payload.
Node Leaf(FourCC type, const std::vector<uint8_t>& payload) {
  Node node;
  node.type = type;
  uint64_t size = payload.size() + 8;
  Put32(node.raw, static_cast<uint32_t>(size));
  Put32(node.raw, type);
  node.raw.insert(node.raw.end(), payload.begin(), payload.end());
  return node;
}

Node* FindNode(Node& parent, FourCC type) {
  for (Node& c : parent.children)
    if (c.type == type) return &c;
  return nullptr;
}

// Overwrites the duration field of an 'mvhd', 'tkhd' or 'mdhd' leaf; the
// field follows `before0` (version 0) or `before1` (version 1) payload bytes.
void SetDuration(Node* node, uint64_t value, size_t before0, size_t before1) {
  if (node == nullptr || node->container || node->raw.size() < 12) return;
  size_t header =
      node->raw.size() >= 16 && node->raw[0] == 0 && node->raw[1] == 0 && node->raw[2] == 0 && node->raw[3] == 1 ? 16
                                                                                                                 : 8;
  bool v1 = node->raw[header] == 1;
  size_t at = header + (v1 ? before1 : before0);
  size_t width = v1 ? 8 : 4;
  if (at + width > node->raw.size()) return;
  if (!v1) value = std::min<uint64_t>(value, 0xFFFFFFFFull);
  for (size_t i = 0; i < width; ++i) node->raw[at + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

// Both paths name one file (writing the target would destroy the source).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// `target` opened for writing, unless it names `source`; none, with `error` set, otherwise.
std::unique_ptr<Output> CreateOutput(const std::string& source, const std::string& target, std::string* error) {
  if (SameFile(source, target)) {
    SetError(error, "the output file is the input file");
    return nullptr;
  }
  auto out = std::make_unique<Output>(target);
  if (!out->IsOpen()) {
    SetError(error, "cannot create the output file: " + std::string(std::strerror(errno)));
    return nullptr;
  }
  return out;
}

// An access unit of one of several files: the file's index, the unit's.
struct Unit {
  uint32_t file;
  uint32_t sample;
};

// Where the presentation of each access unit of a file's sound track
// starts, in milliseconds of its presented audio. The units ahead of the
// presented start (the decoder's priming) and the one it falls in count
// from 0, so they stay or go with the first audio; `priming` marks those
// that present nothing of their own.
struct UnitTime {
  double ms;
  bool priming;
};

std::vector<UnitTime> UnitTimes(const File& file) {
  const Track& track = file.Tracks()[0];
  uint64_t start = 0, end = 0;
  track.PresentedRange(file.MovieTimescale(), start, end);
  std::vector<UnitTime> times;
  times.reserve(track.SampleCount());
  uint64_t mediaPos = 0;
  for (uint32_t i = 0; i < track.SampleCount(); ++i) {
    const double ms = (static_cast<double>(mediaPos) - static_cast<double>(start)) * 1000.0 / track.timescale;
    mediaPos += track.sampleDurations[i];
    times.push_back({std::max(ms, 0.0), mediaPos <= start});
  }
  return times;
}

// Writes the sound track of files[0] anew with the access units `kept` (each
// from one of `files`, whose tracks share one coding): its sample tables,
// durations and edit list rewritten, the units copied into one media data
// box behind the movie box, and every other box of files[0] kept. The edit
// list starts at the first kept unit, or at its source's presented start
// when that unit is priming or holds the start.
bool WriteSoundTrack(File* const* files, size_t fileCount, const std::vector<Unit>& kept, const std::string& source,
                     const std::string& target, std::string* error) {
  if (kept.empty()) return SetError(error, "nothing of the track would be left");
  for (const Unit& u : kept)
    if (u.file >= fileCount) return SetError(error, "damaged unit list");
  File& file = *files[0];
  const Track& track = file.Tracks()[0];
  auto duration = [&](const Unit& u) { return files[u.file]->Tracks()[0].sampleDurations[u.sample]; };
  auto size = [&](const Unit& u) { return files[u.file]->Tracks()[0].sampleSizes[u.sample]; };
  uint64_t start = 0;
  {
    const File& head = *files[kept.front().file];
    const Track& t = head.Tracks()[0];
    uint64_t presented = 0, end = 0, at = 0;
    t.PresentedRange(head.MovieTimescale(), presented, end);
    for (uint32_t i = 0; i < kept.front().sample; ++i) at += t.sampleDurations[i];
    start = presented > at ? presented - at : 0;
  }
  Node moov;
  std::string buildError;
  if (!BuildNode(file.MovieBytes().data(),
                 Box{file.MovieBox().type, 0, file.MovieBox().size, file.MovieBox().headerSize}, moov, buildError)) {
    return SetError(error, buildError);
  }
  Node* trak = FindNode(moov, MakeFourCC("trak"));
  Node* mdia = trak ? FindNode(*trak, MakeFourCC("mdia")) : nullptr;
  Node* minf = mdia ? FindNode(*mdia, MakeFourCC("minf")) : nullptr;
  Node* stbl = minf ? FindNode(*minf, MakeFourCC("stbl")) : nullptr;
  if (stbl == nullptr) return SetError(error, "damaged track");

  // New durations.
  uint64_t total = 0;
  for (const Unit& u : kept) total += duration(u);
  if (total <= start) return SetError(error, "nothing of the track would be presented");
  uint64_t presented = total - start;
  const uint32_t movieScale = file.MovieTimescale() ? file.MovieTimescale() : track.timescale;
  uint64_t movieDuration = presented * movieScale / track.timescale;
  SetDuration(FindNode(moov, MakeFourCC("mvhd")), movieDuration, 16, 24);
  SetDuration(FindNode(*trak, MakeFourCC("tkhd")), movieDuration, 20, 28);
  SetDuration(FindNode(*mdia, MakeFourCC("mdhd")), total, 16, 24);
  if (Node* edts = FindNode(*trak, MakeFourCC("edts"))) {
    Node* elst = FindNode(*edts, MakeFourCC("elst"));
    if (elst) {
      std::vector<uint8_t> p;
      Put32(p, 0x01000000);  // version 1
      Put32(p, 1);
      Put64(p, movieDuration);
      Put64(p, start);
      Put32(p, 0x00010000);  // rate 1.0
      *elst = Leaf(MakeFourCC("elst"), p);
    }
  }

  // The sample tables. Tables that count samples and are not rebuilt go.
  std::vector<Node> children;
  for (Node& c : stbl->children) {
    static const FourCC kDropped[] = {MakeFourCC("stsz"),
                                      MakeFourCC("stz2"),
                                      MakeFourCC("stts"),
                                      MakeFourCC("stsc"),
                                      kStco,
                                      kCo64,
                                      MakeFourCC("stss"),
                                      MakeFourCC("ctts"),
                                      MakeFourCC("sdtp"),
                                      MakeFourCC("sbgp"),
                                      MakeFourCC("sgpd"),
                                      MakeFourCC("stps"),
                                      MakeFourCC("subs"),
                                      MakeFourCC("saiz"),
                                      MakeFourCC("saio"),
                                      MakeFourCC("cslg")};
    if (std::find(std::begin(kDropped), std::end(kDropped), c.type) == std::end(kDropped))
      children.push_back(std::move(c));
  }
  std::vector<uint8_t> stts, stsz, stsc;
  {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Unit& u : kept) {
      uint32_t d = duration(u);
      if (!runs.empty() && runs.back().second == d)
        ++runs.back().first;
      else
        runs.push_back({1, d});
    }
    Put32(stts, 0);
    Put32(stts, static_cast<uint32_t>(runs.size()));
    for (auto& [n, d] : runs) {
      Put32(stts, n);
      Put32(stts, d);
    }
    Put32(stsz, 0);
    Put32(stsz, 0);
    Put32(stsz, static_cast<uint32_t>(kept.size()));
    for (const Unit& u : kept) Put32(stsz, size(u));
  }
  // Chunks of up to 64 access units, stored one after the other.
  const uint32_t perChunk = 64;
  uint32_t chunkCount = static_cast<uint32_t>((kept.size() + perChunk - 1) / perChunk);
  uint32_t lastChunk = static_cast<uint32_t>(kept.size() - uint64_t(chunkCount - 1) * perChunk);
  Put32(stsc, 0);
  Put32(stsc, lastChunk == perChunk || chunkCount == 1 ? 1 : 2);
  Put32(stsc, 1);
  Put32(stsc, chunkCount == 1 ? lastChunk : perChunk);
  Put32(stsc, 1);
  if (lastChunk != perChunk && chunkCount > 1) {
    Put32(stsc, chunkCount);
    Put32(stsc, lastChunk);
    Put32(stsc, 1);
  }
  children.push_back(Leaf(MakeFourCC("stts"), stts));
  children.push_back(Leaf(MakeFourCC("stsc"), stsc));
  children.push_back(Leaf(MakeFourCC("stsz"), stsz));
  Node offsets;
  offsets.type = kStco;
  offsets.chunkOffsets = true;
  offsets.offsets.assign(chunkCount, 0);
  children.push_back(offsets);
  stbl->children = std::move(children);
  Node& table = stbl->children.back();

  // Layout: the boxes before the first media data, the movie box, the new
  // media data, then the other boxes that were not media data.
  const std::vector<Box>& boxes = file.TopLevelBoxes();
  std::vector<size_t> before, after;
  bool seenMdat = false;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == MakeFourCC("mdat")) {
      seenMdat = true;
      continue;
    }
    if (boxes[i].type == MakeFourCC("moov")) continue;
    (seenMdat ? after : before).push_back(i);
  }
  uint64_t dataSize = 0;
  for (const Unit& u : kept) dataSize += size(u);
  const uint32_t mdatHeader = dataSize + 8 > 0xFFFFFFFFull ? 16 : 8;
  uint64_t head = 0;
  for (size_t i : before) head += boxes[i].size;
  for (;;) {
    uint64_t pos = head + NodeSize(moov) + mdatHeader;
    for (size_t k = 0; k < kept.size(); ++k) {
      if (k % perChunk == 0) table.offsets[k / perChunk] = pos;
      pos += size(kept[k]);
    }
    if (table.wide || table.offsets.back() <= 0xFFFFFFFFull) break;
    table.wide = true;
  }
  std::vector<uint8_t> moovBytes;
  Serialize(moov, moovBytes);

  std::unique_ptr<Output> output = CreateOutput(source, target, error);
  if (!output) return false;
  Output& out = *output;
  std::vector<uint8_t> buffer;
  for (size_t i : before)
    if (!out.Copy(file, boxes[i], buffer)) return SetError(error, "read or write error");
  if (!out.Write(moovBytes.data(), moovBytes.size())) return SetError(error, "write error");
  std::vector<uint8_t> header;
  if (mdatHeader == 16) {
    Put32(header, 1);
    Put32(header, MakeFourCC("mdat"));
    Put64(header, dataSize + 16);
  } else {
    Put32(header, static_cast<uint32_t>(dataSize + 8));
    Put32(header, MakeFourCC("mdat"));
  }
  if (!out.Write(header.data(), header.size())) return SetError(error, "write error");
  std::vector<uint8_t> unit;
  for (const Unit& u : kept) {
    if (!files[u.file]->ReadSample(files[u.file]->Tracks()[0], u.sample, unit) || !out.Write(unit.data(), unit.size()))
      return SetError(error, "read or write error");
  }
  for (size_t i : after)
    if (!out.Copy(file, boxes[i], buffer, i == after.back())) return SetError(error, "read or write error");
  if (!out.Finish()) return SetError(error, "write error");
  return true;
}


}  // namespace

namespace detail {

bool OptimizeWithOffsetLimit(const std::string& source, const std::string& target, uint64_t limit, std::string* error,
                             const ByteFilter& filter) {
  File file;
  if (!file.Open(source)) return SetError(error, file.Error().Text());
  const std::vector<Box>& boxes = file.TopLevelBoxes();

  // The new order of the top-level boxes.
  size_t moovIndex = 0, firstMdat = boxes.size();
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == MakeFourCC("moov")) moovIndex = i;
    if (boxes[i].type == MakeFourCC("mdat") && firstMdat == boxes.size()) firstMdat = i;
  }
  std::vector<size_t> order;
  if (moovIndex < firstMdat) {
    for (size_t i = 0; i < boxes.size(); ++i) order.push_back(i);
  } else {
    for (size_t i = 0; i < firstMdat; ++i) order.push_back(i);
    order.push_back(moovIndex);
    for (size_t i = firstMdat; i < boxes.size(); ++i)
      if (i != moovIndex) order.push_back(i);
  }

  Node moov;
  std::string buildError;
  if (!BuildNode(file.MovieBytes().data(),
                 Box{file.MovieBox().type, 0, file.MovieBox().size, file.MovieBox().headerSize}, moov, buildError)) {
    return SetError(error, buildError);
  }
  std::vector<Node*> tables;
  CollectChunkTables(moov, tables);
  std::vector<std::vector<uint64_t>> oldOffsets;
  for (Node* t : tables) oldOffsets.push_back(t->offsets);

  // Lay the boxes out; a table that needs 64-bit offsets grows the movie box
  // and moves what follows, so lay out again until nothing changes.
  std::vector<uint64_t> newStart(boxes.size());
  for (;;) {
    uint64_t pos = 0;
    for (size_t i : order) {
      newStart[i] = pos;
      pos += i == moovIndex ? NodeSize(moov) : boxes[i].size;
    }
    bool grew = false;
    for (size_t t = 0; t < tables.size(); ++t) {
      for (size_t k = 0; k < oldOffsets[t].size(); ++k) {
        uint64_t old = oldOffsets[t][k];
        auto it =
            std::upper_bound(boxes.begin(), boxes.end(), old, [](uint64_t v, const Box& b) { return v < b.offset; });
        if (it == boxes.begin()) return SetError(error, "a chunk offset lies outside every box");
        const Box& holder = *(it - 1);
        size_t index = static_cast<size_t>(it - 1 - boxes.begin());
        if (old >= holder.End() && !(old == holder.End() && index + 1 == boxes.size())) {
          return SetError(error, "a chunk offset lies outside every box");
        }
        if (index == moovIndex) return SetError(error, "media data inside the movie box");
        uint64_t moved = old - holder.offset + newStart[index];
        tables[t]->offsets[k] = moved;
        if (!tables[t]->wide && moved >= limit) {
          tables[t]->wide = true;
          grew = true;
        }
      }
    }
    if (!grew) break;
  }

  std::vector<uint8_t> moovBytes;
  Serialize(moov, moovBytes);

  std::unique_ptr<Output> output = CreateOutput(source, target, error);
  if (!output) return false;
  Output& out = *output;
  std::vector<uint8_t> buffer;
  for (size_t i : order) {
    bool ok = i == moovIndex ? out.Write(moovBytes.data(), moovBytes.size())
                             : out.Copy(file, boxes[i], buffer, i == order.back(), filter);
    if (!ok) return SetError(error, "read or write error");
  }
  if (!out.Finish()) return SetError(error, "write error");
  return true;
}

}  // namespace detail

bool CutTimeRanges(const std::string& source, const std::string& target, const std::map<int, int>& ranges,
                   std::string* error) {
  File file;
  if (!file.Open(source)) return SetError(error, file.Error().Text());
  if (file.Tracks().size() != 1) return SetError(error, "only a file with exactly one track can be cut");
  const Track& track = file.Tracks()[0];
  if (!track.IsSound() || track.timescale == 0) return SetError(error, "the track is not a sound track");

  // The access units that stay: those that do not start inside a range.
  const std::vector<UnitTime> times = UnitTimes(file);
  std::vector<Unit> kept;
  for (uint32_t i = 0; i < track.SampleCount(); ++i) {
    const double ms = times[i].ms;
    bool cut = false;
    auto it = ranges.upper_bound(static_cast<int>(std::floor(std::clamp(ms, -1e9, 1e9))));
    // Ranges may overlap: look back over every range that starts at or before ms.
    for (auto r = ranges.begin(); r != it && !cut; ++r)
      cut = r->second > 0 && ms >= r->first && ms < static_cast<double>(r->first) + r->second;
    if (!cut) kept.push_back({0, i});
  }
  File* files[] = {&file};
  return WriteSoundTrack(files, 1, kept, source, target, error);
}

bool JoinTimeRanges(const std::vector<TimeRange>& parts, const std::string& target, std::string* error) {
  if (parts.empty()) return SetError(error, "nothing to join");
  // Each source is opened once; every one must carry the first one's kind of sound track.
  std::vector<std::unique_ptr<File>> opened;
  std::vector<std::string> paths;
  std::vector<size_t> fileOf;
  for (const TimeRange& part : parts) {
    size_t f = std::find(paths.begin(), paths.end(), part.source) - paths.begin();
    if (f == paths.size()) {
      auto file = std::make_unique<File>();
      if (!file->Open(part.source)) return SetError(error, file->Error().Text());
      if (file->Tracks().size() != 1) return SetError(error, "only files with exactly one track can be joined");
      const Track& t = file->Tracks()[0];
      if (!t.IsSound() || t.timescale == 0) return SetError(error, "the track is not a sound track");
      if (!opened.empty()) {
        const Track& first = opened.front()->Tracks()[0];
        if (t.timescale != first.timescale || t.sampleEntry != first.sampleEntry ||
            t.channelCount != first.channelCount || t.decoderConfig != first.decoderConfig)
          return SetError(error, "the sound tracks differ in their coding");
      }
      opened.push_back(std::move(file));
      paths.push_back(part.source);
    }
    fileOf.push_back(f);
  }
  // The units that start inside each part, in the parts' order. A part from
  // its source's start brings the priming along only to the head of the
  // track, where the edit list passes over it; further on it would be heard.
  std::vector<Unit> kept;
  std::vector<std::vector<UnitTime>> times(opened.size());
  for (size_t f = 0; f < opened.size(); ++f) times[f] = UnitTimes(*opened[f]);
  for (size_t p = 0; p < parts.size(); ++p) {
    const double from = parts[p].startMs, to = static_cast<double>(parts[p].startMs) + parts[p].lengthMs;
    const std::vector<UnitTime>& units = times[fileOf[p]];
    const bool head = kept.empty();
    for (uint32_t i = 0; i < units.size(); ++i)
      if (units[i].ms >= from && units[i].ms < to && (head || !units[i].priming))
        kept.push_back({static_cast<uint32_t>(fileOf[p]), i});
  }
  std::vector<File*> files;
  for (auto& f : opened) files.push_back(f.get());
  for (const std::string& path : paths)
    if (SameFile(path, target)) return SetError(error, "the output file is an input file");
  return WriteSoundTrack(files.data(), files.size(), kept, paths.front(), target, error);
}

bool Optimize(const std::string& source, const std::string& target, std::string* error, const ByteFilter& filter) {
  return detail::OptimizeWithOffsetLimit(source, target, 1ull << 32, error, filter);
}

}  // namespace mp4
