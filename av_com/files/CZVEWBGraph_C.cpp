#include "av_com/files/CZVEWBGraph_C.h"

#include <cstring>

namespace {

bool HasColourWidthStyle(uint32_t type) { return type != 12 && type != 15 && type != 17; }

bool HasFill(uint32_t type) {
  return type != 2 && type != 3 && type != 12 && type != 15 && type != 16 && type != 17;
}

// Little-endian cursor over a body; every read is checked against the end.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool U8(uint32_t* out) {
    if (length_ - pos_ < 1) return false;
    *out = data_[pos_++];
    return true;
  }
  bool U32(uint32_t* out) {
    if (length_ - pos_ < 4) return false;
    *out = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
           static_cast<uint32_t>(data_[pos_ + 2]) << 16 | static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  const uint8_t* Take(size_t n) {
    if (length_ - pos_ < n) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  size_t Left() const { return length_ - pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void U8(uint32_t v) {
    if (out_ != nullptr) out_[size_] = static_cast<uint8_t>(v);
    size_ += 1;
  }
  void U32(uint32_t v) {
    if (out_ != nullptr) {
      for (int i = 0; i < 4; ++i) out_[size_ + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_ += 4;
  }
  void Bytes(const void* data, size_t n) {
    if (out_ != nullptr && n > 0) std::memcpy(out_ + size_, data, n);
    size_ += n;
  }
  size_t size() const { return size_; }

 private:
  uint8_t* out_;
  size_t size_ = 0;
};

void WriteHeader(Writer& w, uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document_id, uint32_t type) {
  w.U32(page);
  w.U32(owner);
  w.U32(sequence);
  w.U32(kEWBExtendedHeader);
  w.U32(document_id);
  w.U32(type);
}

}  // namespace

CZVEWBGraph_C::CZVEWBGraph_C(uint32_t type_, uint32_t document_id_, uint32_t sequence_, uint32_t owner_,
                             uint32_t page_)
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
    for (int i = 0; i < n; ++i) w.U32(points.GetAt(i));
  }
  if (type == kEWBText) w.Bytes(text.c_str(), text.size() + 1);
  return w.size();
}

bool CZVEWBGraph_C::Parse(const uint8_t* body, size_t length) {
  if (body == nullptr) length = 0;
  Cursor c(body, length);
  uint32_t new_colour = colour, new_width = pen_width, new_style = style;
  uint32_t new_fill = fill_colour, new_fill_mode = fill_mode;
  if (HasColourWidthStyle(type) && !(c.U32(&new_colour) && c.U8(&new_width) && c.U8(&new_style))) return false;
  if (HasFill(type) && !(c.U32(&new_fill) && c.U8(&new_fill_mode))) return false;
  const uint8_t* block = nullptr;
  if (type == kEWBText && (block = c.Take(kEWBTextBlockSize)) == nullptr) return false;
  uint32_t count = 0;
  const uint8_t* point_bytes = nullptr;
  if (type != kEWBEmpty) {
    if (!c.U32(&count)) return false;
    // The count comes from the wire: check it against what is there before
    // anything is sized from it.
    if (count > c.Left() / 4) return false;
    point_bytes = c.Take(static_cast<size_t>(count) * 4);
  }
  const char* new_text = nullptr;
  if (type == kEWBText) {
    const size_t left = c.Left();
    const uint8_t* rest = c.Take(left);
    if (rest == nullptr || std::memchr(rest, 0, left) == nullptr) return false;
    new_text = reinterpret_cast<const char*>(rest);
  }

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
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = point_bytes + static_cast<size_t>(i) * 4;
    points.Add(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24);
  }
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
  if (data == nullptr || header == nullptr) return false;
  Cursor c(data, length);
  ZVEWBRecordHeader h;
  if (!(c.U32(&h.page) && c.U32(&h.owner) && c.U32(&h.sequence) && c.U32(&h.type))) return false;
  h.body_offset = 16;
  if (h.type == kEWBExtendedHeader) {
    if (!(c.U32(&h.document_id) && c.U32(&h.type))) return false;
    h.extended = true;
    h.body_offset = 24;
  }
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
  std::vector<uint8_t> out(24 + 4 + 8);
  Writer w(out.data());
  WriteHeader(w, page, owner, sequence, document_id, kEWBDelete);
  w.U32(1);
  w.U32(owner);
  w.U32(sequence);
  return out;
}
