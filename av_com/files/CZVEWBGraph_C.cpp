/*
 * Encodes and decodes the bodies of whiteboard graph records, and builds whole records for graphs,
 * page changes, clears and deletes. A graph body holds these parts in order, each only where its
 * type carries it: colour, width and style; fill; the 80-byte text block; a point count with its
 * points; and a NUL-ended text. Pack runs once with no buffer to count and again to write, both
 * through the local Writer. ReadBody checks a received body into views without touching the graph,
 * and Apply or SameAs then use those views; Parse joins ReadBody and Apply. Graph cells come from
 * the whiteboard graph pool through the class's own operator new and delete.
 */
#include "av_com/files/CZVEWBGraph_C.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/files/ZVEWBGraphPool.h"

namespace {

// Types 12, 15 and 17 (points only, empty, the 32 mark) carry no colour, pen width or style; Pack
// and ReadBody both ask this, so the two sides agree on the layout.
bool HasColourWidthStyle(uint32_t type) { return type != 12 && type != 15 && type != 17; }

// Fill colour and mode are skipped for the freehand types 2 and 16, the line type 3 and the three
// types above; every other type, text included, carries them.
bool HasFill(uint32_t type) { return type != 2 && type != 3 && type != 12 && type != 15 && type != 16 && type != 17; }

// Pack writes through ZVByteWriter, or only counts when there is no buffer.
class Writer {
 public:
  // A null buffer selects counting: the byte writer gets capacity 0 and is never called, because
  // Put skips the write. With a buffer the writer is given no bound, so the caller must first size
  // the buffer from a counting pass.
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
  // Every field goes through here, so the size grows by n whether or not the lambda's write runs.
  template <class F>
  void Put(size_t n, F&& write) {
    if (!counting_) write();
    size_ += n;
  }
  ZVByteWriter writer_;
  bool counting_;
  size_t size_ = 0;
};

// Writes the 24-byte extended header: kEWBExtendedHeader stands where a short header keeps its
// type, and the real type follows the document id, the layout ZVEWBReadHeader expects.
void WriteHeader(Writer& w, uint32_t page, uint32_t owner, uint32_t sequence, uint32_t document_id, uint32_t type) {
  w.U32(page);
  w.U32(owner);
  w.U32(sequence);
  w.U32(kEWBExtendedHeader);
  w.U32(document_id);
  w.U32(type);
}

}  // namespace

size_t ZVEWBShownTextBytes(std::string_view stored) {
  // Decoded as the views decode it: 0xFF 0xFF is one zero byte, any other
  // byte itself; two decoded bytes make a unit, low byte first.
  size_t at = 0;
  // Counts finished units only; a trailing odd byte never finishes one and falls through to the
  // whole-length return.
  size_t units = 0;
  size_t unit_start = 0;  // where the unit being decoded began
  int half = 0;           // decoded bytes of it so far
  uint32_t low = 0;
  while (at < stored.size()) {
    if (half == 0) unit_start = at;
    // A lone 0xFF as the very last byte is taken as itself, because the pair test needs the next
    // byte inside the string.
    const bool escaped = static_cast<uint8_t>(stored[at]) == 0xFF && at + 1 < stored.size() &&
                         static_cast<uint8_t>(stored[at + 1]) == 0xFF;
    const uint32_t byte = escaped ? 0 : static_cast<uint8_t>(stored[at]);
    at += escaped ? 2 : 1;
    if (half == 0) {
      low = byte;
      half = 1;
      continue;
    }
    half = 0;
    // Example: stored bytes 41 FF FF decode to 0x41 then 0x00, giving unit 0x0041 from three
    // stored bytes.
    const uint32_t unit = low | byte << 8;
    // A text of fewer units than kEWBTextUnitsShown never returns here; it reaches the end and
    // keeps its full size.
    if (++units < kEWBTextUnitsShown) continue;
    // The last unit shown: a high surrogate without its partner is no
    // character, so the text ends before it.
    return unit >= 0xD800 && unit <= 0xDBFF ? unit_start : at;
  }
  return stored.size();
}

// The pool hands out fixed cells, so the class must be exactly one cell; operator new and delete
// tell pool objects apart by this size.
static_assert(sizeof(CZVEWBGraph_C) == ZVEWBGraphPool::kCellBytes, "a graph fills one cell of its pool");
static_assert(ZVEWBPoints::kTextBlockSize == kEWBTextBlockSize);

CZVEWBGraph_C::CZVEWBGraph_C(uint32_t type_, uint32_t document_id_, uint32_t sequence_, uint32_t owner_, uint32_t page_)
    : owner(owner_), sequence(sequence_), type(type_), page(page_), document_id(document_id_) {}

// Only a request of exactly one cell's size comes from the pool; any other size goes to the global
// allocator.
void* CZVEWBGraph_C::operator new(size_t size) {
  return size == ZVEWBGraphPool::kCellBytes ? ZVEWBGraphPool::Allocate() : ::operator new(size);
}

// The sized delete mirrors operator new: the size decides which allocator gets the memory back, so
// both must test the same value.
void CZVEWBGraph_C::operator delete(void* graph, size_t size) {
  if (size == ZVEWBGraphPool::kCellBytes) {
    ZVEWBGraphPool::Free(graph);
  } else {
    ::operator delete(graph);
  }
}

void CZVEWBGraph_C::SetStyle(uint32_t colour_, uint32_t fill_colour_, uint32_t pen_width_, uint32_t style_,
                             uint32_t fill_mode_, uint32_t keep_) {
  colour = colour_;
  fill_colour = fill_colour_;
  // Example: a pen width of 0x1FF is kept as 0xFF, the byte Pack would send.
  pen_width = pen_width_ & 0xFF;
  style = style_ & 0xFF;
  fill_mode = fill_mode_ & 0xFF;
  keep = keep_ != 0 ? 1 : 0;
}

// Gives the same size with or without a buffer, because the counting pass adds each field's bytes
// and CountOnly adds the points; ZVEWBPackGraphRecord relies on this to size its vector.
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
    // A text graph with no block set still sends 80 zero bytes, so the fields after the block stay
    // at fixed offsets.
    static const std::array<uint8_t, kEWBTextBlockSize> kZeros{};
    const uint8_t* block = TextBlock();
    w.Bytes(block != nullptr ? block : kZeros.data(), kEWBTextBlockSize);
  }
  // kEWBEmpty carries no point count at all; every other type sends one, even when it is zero.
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
  if (type == kEWBText) {
    const std::string_view text = Text();
    w.Bytes(text.data(), text.size());
    // The NUL that ends the text on the wire; ReadBody refuses a text body without one.
    w.U8(0);
  }
  return w.size();
}

// Starts from the graph's own attributes, so fields the type does not carry come back unchanged.
// The reader records failure instead of stopping, so the Failed test at the end catches any short
// read of the fixed fields.
std::optional<CZVEWBGraph_C::Body> CZVEWBGraph_C::ReadBody(const uint8_t* body, size_t length) const {
  ZVByteReader c(body, length);
  Body b;
  b.colour = colour;
  b.pen_width = pen_width;
  b.style = style;
  b.fill_colour = fill_colour;
  b.fill_mode = fill_mode;
  if (HasColourWidthStyle(type)) {
    b.colour = c.GetU32();
    b.pen_width = c.GetU8();
    b.style = c.GetU8();
  }
  if (HasFill(type)) {
    b.fill_colour = c.GetU32();
    b.fill_mode = c.GetU8();
  }
  if (type == kEWBText) b.block = c.GetView(kEWBTextBlockSize);
  if (type != kEWBEmpty) {
    b.count = c.GetU32();
    // The count comes from the wire: check it against what is there before
    // anything is sized from it.
    if (c.Failed() || b.count > c.Remaining() / 4) return std::nullopt;
    // A graph never holds more points than an int counts.
    if (b.count > static_cast<uint32_t>(INT32_MAX - points.GetSize())) return std::nullopt;
    // The product fits in size_t: the count was already checked to be at most Remaining()/4, so a
    // count near 2^32 was refused before this.
    b.points = c.GetView(static_cast<size_t>(b.count) * 4);
  }
  if (type == kEWBText) {
    const size_t left = c.Remaining();
    // The text takes everything that is left; any bytes after its first NUL are ignored.
    const uint8_t* rest = c.GetView(left);
    const void* end = rest != nullptr ? std::memchr(rest, 0, left) : nullptr;
    if (end == nullptr) return std::nullopt;
    const std::string_view whole(reinterpret_cast<const char*>(rest),
                                 static_cast<size_t>(static_cast<const uint8_t*>(end) - rest));
    // Apply stores only this shown prefix, however long the text on the wire is.
    b.text = whole.substr(0, ZVEWBShownTextBytes(whole));
  }
  if (c.Failed()) return std::nullopt;
  return b;
}

// The text block and text are replaced only for text graphs; the points go after those already
// held.
void CZVEWBGraph_C::Apply(const Body& b) {
  colour = b.colour;
  // Masked because Body widens the one-byte wire values into 32-bit fields.
  pen_width = b.pen_width & 0xFF;
  style = b.style & 0xFF;
  fill_colour = b.fill_colour;
  fill_mode = b.fill_mode & 0xFF;
  if (type == kEWBText) {
    SetTextBlock(b.block);
    SetText(b.text);
  }
  points.AppendWire(b.points, b.count);
}

bool CZVEWBGraph_C::Parse(const uint8_t* body, size_t length) {
  const std::optional<Body> b = ReadBody(body, length);
  if (!b) return false;
  Apply(*b);
  return true;
}

// Checks in order of cost: attributes, point count, text block and text, then each point word; the
// first difference returns false.
bool CZVEWBGraph_C::SameAs(const Body& b) const {
  if (b.colour != colour || b.pen_width != pen_width || b.style != style || b.fill_colour != fill_colour ||
      b.fill_mode != fill_mode) {
    return false;
  }
  // Widened to 64 bits, so the wire count is compared without being narrowed to int.
  if (static_cast<int64_t>(b.count) != points.GetSize()) return false;
  if (type == kEWBText) {
    static const std::array<uint8_t, kEWBTextBlockSize> kZeros{};
    const uint8_t* block = TextBlock();
    // An unset block compares as 80 zeros, the same bytes Pack would send for it.
    if (std::memcmp(b.block, block != nullptr ? block : kZeros.data(), kEWBTextBlockSize) != 0) return false;
    if (b.text != Text()) return false;
  }
  // Each wire point is read as a little-endian word and compared with the held word at the same
  // index.
  ZVByteReader r(b.points, static_cast<size_t>(b.count) * 4);
  const uint32_t* held = points.Data();
  for (uint32_t i = 0; i < b.count; ++i) {
    if (r.GetU32() != held[i]) return false;
  }
  return true;
}

// Marks get a second point 32 or 8 units right of and below the first. Types 3 to 8 start with the
// first point twice, so AddDrawPoint can overwrite the second. Other types start with one point.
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

// Freehand types grow by one point per call. Types 3 to 8 keep two points and replace the second
// on each call, adding it if it is missing. Other types ignore drawing.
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

// The fourth word decides the layout: kEWBExtendedHeader means two more words, the document id and
// then the real type, with the body at 24. Otherwise the body starts at 16 and document_id stays
// 0.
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
  // The caller's header is written only on success, so a short record leaves it as it was.
  if (c.Failed()) return false;
  *header = h;
  return true;
}

std::vector<uint8_t> ZVEWBPackGraphRecord(const CZVEWBGraph_C& graph) {
  // Pack runs twice: once with no buffer to size the vector, then again into it, after the 24
  // header bytes.
  std::vector<uint8_t> out(24 + graph.Pack(nullptr));
  Writer w(out.data());
  WriteHeader(w, graph.page, graph.owner, graph.sequence, graph.document_id, graph.type);
  graph.Pack(out.data() + 24);
  return out;
}

std::vector<uint8_t> ZVEWBPackPageChange(uint32_t page, uint32_t document_id, const std::string& page_name) {
  // Names over 255 bytes are cut. The body is the document id, the name length, the name bytes and
  // a final byte 1, with no NUL.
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
  // The single-graph delete is the list form with one sequence, so its header names that sequence.
  const uint32_t one[] = {sequence};
  return ZVEWBPackDelete(page, owner, document_id, one);
}

std::vector<uint8_t> ZVEWBPackDelete(uint32_t page, uint32_t owner, uint32_t document_id,
                                     std::span<const uint32_t> sequences) {
  // Four bytes of count plus eight for each (owner, sequence) pair.
  std::vector<uint8_t> out(24 + 4 + 8 * sequences.size());
  Writer w(out.data());
  // An empty list still yields a record, with header sequence 0 and a count of 0.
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
  // An empty span puts owner 0 and sequence 0 in the header.
  const std::pair<uint32_t, uint32_t> last = keys.empty() ? std::pair<uint32_t, uint32_t>{} : keys.back();
  WriteHeader(w, page, last.first, last.second, document_id, kEWBDelete);
  w.U32(static_cast<uint32_t>(keys.size()));
  for (const auto& [owner, sequence] : keys) {
    w.U32(owner);
    w.U32(sequence);
  }
  return out;
}
