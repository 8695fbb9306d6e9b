#include "av_com/files/CZVEWBGraph_C.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"

namespace {

bool HasColourWidthStyle(uint32_t type) { return type != 12 && type != 15 && type != 17; }

bool HasFill(uint32_t type) { return type != 2 && type != 3 && type != 12 && type != 15 && type != 16 && type != 17; }

// Pack writes through ZVByteWriter, or only counts when there is no buffer.
class Writer {
 public:
  explicit Writer(uint8_t* out) : writer_(out, out != nullptr ? SIZE_MAX : 0), counting_(out == nullptr) {}
  void U8(uint32_t v) {
    Put(1, [&] { writer_.PutU8(static_cast<uint8_t>(v)); });
  }
  void U32(uint32_t v) {
    Put(4, [&] { writer_.PutU32(v); });
  }
  void Bytes(const void* data, size_t n) {
    Put(n, [&] { writer_.PutBytes(data, n); });
  }
  // While counting only: n bytes that are not looked at.
  void CountOnly(size_t n) { size_ += n; }
  bool Counting() const { return counting_; }
  size_t size() const { return size_; }

 private:
  template <class F>
  void Put(size_t n, F&& write) {
    if (!counting_) write();
    size_ += n;
  }
  ZVByteWriter writer_;
  bool counting_;
  size_t size_ = 0;
};

// A stroke can grow a few points per record to millions of points: the
// array's own growth (at most 1024 slots at a time) would copy it for every
// thousand points.  Here it at least doubles, so appending stays linear.
void AppendPoints(CZOvaDWordArray_C& points, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  const int have = points.GetSize();
  const int need = have + static_cast<int>(count);
  if (need > points.GetCapacity()) {
    points.SetSize(have, std::max(have, static_cast<int>(count)));
    points.SetSize(need);
    points.SetSize(need, 0);  // the array's own rule again
  } else {
    points.SetSize(need);
  }
  ZVByteReader reader(bytes, static_cast<size_t>(count) * 4);
  for (int i = have; i < need; ++i) points.SetAt(i, reader.GetU32());
}

void WriteHeader(Writer& w, uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document_id, uint32_t type) {
  w.U32(page);
  w.U32(owner);
  w.U32(sequence);
  w.U32(kEWBExtendedHeader);
  w.U32(document_id);
  w.U32(type);
}

}  // namespace

CZVEWBGraph_C::CZVEWBGraph_C(uint32_t type_, uint32_t document_id_, uint32_t sequence_, uint32_t owner_, uint32_t page_)
    : owner(owner_), sequence(sequence_), type(type_), page(page_), document_id(document_id_) {}

void CZVEWBGraph_C::SetStyle(uint32_t colour_, uint32_t fill_colour_, uint32_t pen_width_, uint32_t style_,
                             uint32_t fill_mode_, uint32_t keep_) {
  colour = colour_;
  fill_colour = fill_colour_;
  pen_width = pen_width_;
  style = style_;
  fill_mode = fill_mode_;
  keep = keep_;
}

size_t CZVEWBGraph_C::Pack(uint8_t* buffer) const {
  Writer w(buffer);
  if (HasColourWidthStyle(type)) {
    w.U32(colour);
    w.U8(pen_width);
    w.U8(style);
  }
  if (HasFill(type)) {
    w.U32(fill_colour);
    w.U8(fill_mode);
  }
  if (type == kEWBText) {
    static const std::array<uint8_t, kEWBTextBlockSize> kZeros{};
    w.Bytes(text_block ? text_block->data() : kZeros.data(), kEWBTextBlockSize);
  }
  if (type != kEWBEmpty) {
    const int n = points.GetSize();
    w.U32(static_cast<uint32_t>(n));
    // Counting is asked for each record that names a held graph: it must
    // not cost a walk of a long stroke's points.
    if (w.Counting()) {
      w.CountOnly(static_cast<size_t>(n) * 4);
    } else {
      for (int i = 0; i < n; ++i) w.U32(points.GetAt(i));
    }
  }
  if (type == kEWBText) w.Bytes(text.c_str(), text.size() + 1);
  return w.size();
}

bool CZVEWBGraph_C::Parse(const uint8_t* body, size_t length) {
  ZVByteReader c(body, length);
  uint32_t new_colour = colour, new_width = pen_width, new_style = style;
  uint32_t new_fill = fill_colour, new_fill_mode = fill_mode;
  if (HasColourWidthStyle(type)) {
    new_colour = c.GetU32();
    new_width = c.GetU8();
    new_style = c.GetU8();
  }
  if (HasFill(type)) {
    new_fill = c.GetU32();
    new_fill_mode = c.GetU8();
  }
  const uint8_t* block = type == kEWBText ? c.GetView(kEWBTextBlockSize) : nullptr;
  uint32_t count = 0;
  const uint8_t* point_bytes = nullptr;
  if (type != kEWBEmpty) {
    count = c.GetU32();
    // The count comes from the wire: check it against what is there before
    // anything is sized from it.
    if (c.Failed() || count > c.Remaining() / 4) return false;
    // The array counts in int: a graph never holds more.
    if (count > static_cast<uint32_t>(INT32_MAX - points.GetSize())) return false;
    point_bytes = c.GetView(static_cast<size_t>(count) * 4);
  }
  const char* new_text = nullptr;
  if (type == kEWBText) {
    const size_t left = c.Remaining();
    const uint8_t* rest = c.GetView(left);
    if (rest == nullptr || std::memchr(rest, 0, left) == nullptr) return false;
    new_text = reinterpret_cast<const char*>(rest);
  }
  if (c.Failed()) return false;

  colour = new_colour;
  pen_width = new_width;
  style = new_style;
  fill_colour = new_fill;
  fill_mode = new_fill_mode;
  if (type == kEWBText) {
    if (!text_block) text_block = std::make_unique<std::array<uint8_t, kEWBTextBlockSize>>();
    std::memcpy(text_block->data(), block, kEWBTextBlockSize);
    text = new_text;
  }
  AppendPoints(points, point_bytes, count);
  return true;
}

void CZVEWBGraph_C::AddFirstPoint(uint32_t x, uint32_t y) {
  points.Add(ZVEWBPoint(x, y));
  if (type == kEWBMark32) {
    points.Add(ZVEWBPoint(x + 32, y + 32));
  } else if (type == kEWBMark8 || type == kEWBPointer) {
    points.Add(ZVEWBPoint(x + 8, y + 8));
  } else if (type >= 3 && type <= 8) {
    points.Add(ZVEWBPoint(x, y));
  }
}

void CZVEWBGraph_C::AddDrawPoint(uint32_t x, uint32_t y) {
  if (type == kEWBFreehand || type == kEWBFreehand2) {
    points.Add(ZVEWBPoint(x, y));
  } else if (type >= 3 && type <= 8) {
    // The second point follows the pointer while the shape is dragged.
    if (points.GetSize() >= 2) {
      points.SetAt(1, ZVEWBPoint(x, y));
    } else {
      points.Add(ZVEWBPoint(x, y));
    }
  }
}

bool ZVEWBReadHeader(const uint8_t* data, size_t length, ZVEWBRecordHeader* header) {
  if (header == nullptr) return false;
  ZVByteReader c(data, length);
  ZVEWBRecordHeader h;
  h.page = c.GetU32();
  h.owner = c.GetU32();
  h.sequence = c.GetU32();
  h.type = c.GetU32();
  h.body_offset = 16;
  if (h.type == kEWBExtendedHeader) {
    h.document_id = c.GetU32();
    h.type = c.GetU32();
    h.extended = true;
    h.body_offset = 24;
  }
  if (c.Failed()) return false;
  *header = h;
  return true;
}

std::vector<uint8_t> ZVEWBPackGraphRecord(const CZVEWBGraph_C& graph) {
  std::vector<uint8_t> out(24 + graph.Pack(nullptr));
  Writer w(out.data());
  WriteHeader(w, graph.page, graph.owner, graph.sequence, graph.document_id, graph.type);
  graph.Pack(out.data() + 24);
  return out;
}

std::vector<uint8_t> ZVEWBPackPageChange(uint32_t page, uint32_t document_id, const std::string& page_name) {
  const size_t n = page_name.size() > 255 ? 255 : page_name.size();
  std::vector<uint8_t> out(24 + 4 + 4 + n + 1);
  Writer w(out.data());
  WriteHeader(w, page, 0, 0, document_id, kEWBPageChange);
  w.U32(document_id);
  w.U32(static_cast<uint32_t>(n));
  w.Bytes(page_name.data(), n);
  w.U8(1);
  return out;
}

std::vector<uint8_t> ZVEWBPackClear(uint32_t page, uint32_t document_id, uint8_t mode) {
  std::vector<uint8_t> out(24 + 1);
  Writer w(out.data());
  WriteHeader(w, page, 0, 0, document_id, kEWBClear);
  w.U8(mode);
  return out;
}

std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document_id) {
  const uint32_t one[] = {sequence};
  return ZVEWBPackDelete(page, owner, document_id, one);
}

std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t owner, uint32_t document_id,
                                     std::span<const uint32_t> sequences) {
  std::vector<uint8_t> out(24 + 4 + 8 * sequences.size());
  Writer w(out.data());
  WriteHeader(w, page, owner, sequences.empty() ? 0 : sequences.back(), document_id, kEWBDelete);
  w.U32(static_cast<uint32_t>(sequences.size()));
  for (const uint32_t sequence : sequences) {
    w.U32(owner);
    w.U32(sequence);
  }
  return out;
}

std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t document_id,
                                     std::span<const std::pair<uint32_t, uint32_t>> keys) {
  std::vector<uint8_t> out(24 + 4 + 8 * keys.size());
  Writer w(out.data());
  const std::pair<uint32_t, uint32_t> last = keys.empty() ? std::pair<uint32_t, uint32_t>{} : keys.back();
  WriteHeader(w, page, last.first, last.second, document_id, kEWBDelete);
  w.U32(static_cast<uint32_t>(keys.size()));
  for (const auto& [owner, sequence] : keys) {
    w.U32(owner);
    w.U32(sequence);
  }
  return out;
}
