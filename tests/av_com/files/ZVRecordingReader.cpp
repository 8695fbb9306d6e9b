/*
 * Reads a whole recording file into memory and checks each structure in order: the 72-byte header,
 * an optional STMF stream table, the chain of ACPH records up to ENDR, the FLEX and AINF records,
 * and the trailer blocks inside AINF, whose IDEX, SEEK, DPTN and FLEX contents are then decoded. A
 * failed check appends a message to errors and parsing goes on. Only a broken record chain returns
 * early, because the trailer cannot be located without it. All reading goes through In, a bounded
 * little-endian cursor whose failures are sticky, so one bad() check after a group of reads
 * catches any truncation inside it.
 */
#include "ZVRecordingReader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Cursor over [pos, end) of a borrowed vector; the vector must outlive it. After a failed read,
// bad_ stays set, pos_ sits at end_ and every later read returns 0 or empty.
class In {
 public:
  In(const std::vector<uint8_t>& data, size_t pos, size_t end) : d_(data), pos_(pos), end_(end) {}
  // Written as end_ - pos_ >= n so a huge n cannot wrap around; a start already past end_ has no
  // room at all.
  bool Has(size_t n) const { return pos_ <= end_ && end_ - pos_ >= n; }
  // Least significant byte first, n at most 8: bytes 48 00 00 00 give 72.
  uint64_t Le(size_t n) {
    if (!Has(n)) {
      bad_ = true;
      pos_ = end_;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(d_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  // Takes exactly n bytes, embedded NULs included.
  std::string Text(size_t n) {
    if (!Has(n)) {
      bad_ = true;
      pos_ = end_;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(&d_[pos_]), n);
    pos_ += n;
    return s;
  }
  std::vector<uint8_t> Raw(size_t n) {
    if (!Has(n)) {
      bad_ = true;
      pos_ = end_;
      return {};
    }
    std::vector<uint8_t> v(d_.begin() + static_cast<std::ptrdiff_t>(pos_),
                           d_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return v;
  }
  size_t pos() const { return pos_; }
  bool bad() const { return bad_; }

 private:
  const std::vector<uint8_t>& d_;
  size_t pos_;
  size_t end_;
  bool bad_ = false;
};

// Length of a screen packet's head and first region, or 0 when it does not parse.
size_t ScreenPacketLength(const std::vector<uint8_t>& p) {
  In in(p, 0, p.size());
  in.Le(1);
  in.Le(4);
  in.Le(8);
  in.Le(2);
  // bpp picks how many 4-byte entries follow: 2 for 1, 16 for 4, and for 8 the used count or 256
  // when used is 0; any other value means none.
  const uint64_t bpp = in.Le(2);
  in.Raw(16);
  const uint64_t used = in.Le(4);
  in.Le(4);
  uint64_t n = 0;
  if (bpp == 1) n = 2;
  if (bpp == 4) n = 16;
  if (bpp == 8) n = used != 0 ? used : 256;
  // Example: bpp 8 with used 0 skips 256 * 4 = 1024 bytes.
  in.Raw(n * 4);
  const uint64_t count = in.Le(1);
  // Only a packet with exactly one region yields a length.
  if (count != 1) return 0;
  in.Le(8);
  const uint64_t len = in.Le(4);
  in.Raw(len);
  // The cursor position after the region is the head-plus-region length; any short read gives 0,
  // so callers treat 0 as "no length".
  return in.bad() ? 0 : in.pos();
}

}  // namespace

// table is read only for the fourth DPTN text, at indices 0..127, so it needs 128 bytes whenever
// that text is non-empty. A missing file reads as empty and fails the size check below.
ZVRecording ZVReadRecording(const std::string& path, const uint8_t* table) {
  ZVRecording rec;
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto fail = [&rec](const std::string& what) { rec.errors.push_back(what); };
  if (d.size() < 72) {
    fail("file shorter than its header");
    return rec;
  }
  In h(d, 0, 72);
  if (h.Text(4) != "ZVCH") fail("magic");
  if (h.Le(4) != 72) fail("header length");
  if (h.Le(4) != 0x1000002) fail("version");
  rec.last_time = static_cast<uint32_t>(h.Le(4));
  if (h.Le(4) != 0) fail("scramble flag");
  rec.video_count = static_cast<uint32_t>(h.Le(4));
  rec.audio_count = static_cast<uint32_t>(h.Le(4));
  // Skipped field, not checked.
  h.Le(4);
  rec.first_record = h.Le(8);
  rec.ainf_offset = h.Le(8);
  h.Raw(20);
  rec.content_bits = static_cast<uint8_t>(h.Le(1));
  rec.file_bit = static_cast<uint8_t>(h.Le(1));
  if (rec.first_record < 1280 || rec.first_record > 1407) fail("first record offset");

  // The stream table is optional and starts right after the header; its cursor stops at
  // first_record.
  if (std::memcmp(&d[72], "STMF", 4) == 0) {
    rec.has_stream_table = true;
    In t(d, 76, rec.first_record);
    const uint64_t length = t.Le(4);
    const uint64_t v = t.Le(2);
    if (t.Le(2) != 8) fail("video entry size");
    for (uint64_t i = 0; i < v; ++i)
      rec.video_streams.push_back({static_cast<uint16_t>(t.Le(2)), static_cast<uint16_t>(t.Le(2)),
                                   static_cast<uint16_t>(t.Le(2)), static_cast<uint16_t>(t.Le(2))});
    const uint64_t a = t.Le(2);
    if (t.Le(2) != 6) fail("audio entry size");
    for (uint64_t i = 0; i < a; ++i)
      rec.audio_streams.push_back(
          {static_cast<uint16_t>(t.Le(2)), static_cast<uint16_t>(t.Le(2)), static_cast<uint16_t>(t.Le(2))});
    // Example: 2 video and 1 audio entries need 8 + 2*8 + 1*6 = 30.
    if (t.bad() || length != 8 + 8 * v + 6 * a) fail("stream table length");
    if (v != rec.video_count || a != rec.audio_count) fail("stream counts differ from the header");
  }

  // Each record is a 17-byte head (ACPH, time, kind, channel, length) followed by its payload.
  In r(d, rec.first_record, d.size());
  bool ended = false;
  while (!ended) {
    const uint64_t offset = r.pos();
    if (r.Text(4) != "ACPH") {
      fail("record tag at " + std::to_string(offset));
      return rec;
    }
    ZVRecRecord one;
    one.offset = offset;
    one.time = static_cast<uint32_t>(r.Le(4));
    one.kind = r.Text(4);
    one.channel = static_cast<uint8_t>(r.Le(1));
    const uint64_t length = r.Le(4);
    one.payload = r.Raw(length);
    if (r.bad()) {
      fail("record runs past the file at " + std::to_string(offset));
      return rec;
    }
    // ENDR ends the walk and is not stored in records.
    if (one.kind == "ENDR") {
      if (length != 0 || one.time != 0) fail("ENDR record");
      ended = true;
      break;
    }
    if (one.kind == "SCRN") {
      const size_t packet = ScreenPacketLength(one.payload);
      // Extra bytes after the first region must form an SRIF trailer of tag, count and 24 bytes
      // per entry: a count of 3 needs 4 + 4 + 72 bytes. has_srif is set even when the tag check
      // fails.
      if (packet != 0 && packet < one.payload.size()) {
        In s(one.payload, packet, one.payload.size());
        if (s.Text(4) != "SRIF") fail("bytes after a screen region that are not SRIF");
        one.has_srif = true;
        one.srif_count = static_cast<uint32_t>(s.Le(4));
        one.srif = s.Raw(static_cast<size_t>(one.srif_count) * 24);
        if (s.bad() || s.pos() != one.payload.size()) fail("SRIF length");
      }
    }
    rec.records.push_back(std::move(one));
  }

  // FLEX comes right after ENDR; its position is kept so the FLEX block's offset can be compared
  // with it.
  rec.flex_offset = r.pos();
  if (r.Text(4) != "ACPH" || r.Le(4) != 0 || r.Text(4) != "FLEX" || r.Le(1) != 0) fail("FLEX record head");
  rec.flex = r.Raw(r.Le(4));
  const uint64_t ainf = r.pos();
  if (ainf != rec.ainf_offset) fail("AINF offset in the header");
  if (r.Text(4) != "ACPH" || r.Le(4) != 0 || r.Text(4) != "AINF" || r.Le(1) != 0) fail("AINF record head");
  const uint64_t ainf_length = r.Le(4);
  // 17 is the record head, so the AINF payload must end exactly at the end of the file.
  if (r.bad() || ainf + 17 + ainf_length != d.size()) fail("AINF does not reach the end of the file");
  // Blocks are tag, flag byte, 4-byte length, content. A repeated tag overwrites its map entry but
  // appears twice in block_order, so the order check below fails.
  while (!r.bad() && r.pos() < d.size()) {
    const std::string tag = r.Text(4);
    ZVRecBlock b;
    b.flag = static_cast<uint8_t>(r.Le(1));
    b.content = r.Raw(r.Le(4));
    rec.block_order.push_back(tag);
    rec.blocks[tag] = std::move(b);
  }
  if (r.bad()) fail("block runs past the file");
  const std::vector<std::string> expected = {"AKEY", "IDEX", "SEEK", "DPTN", "EBIF", "FILE", "FLEX", "EINF"};
  if (rec.block_order != expected) fail("trailer blocks out of order");

  // operator[] inserts an empty block for a missing tag, so the parsing below runs on empty
  // content and reports a length error.
  const auto& idex = rec.blocks["IDEX"].content;
  In i(idex, 0, idex.size());
  const uint64_t ni = i.Le(2);
  // 2+2+4+8+4+64+1+3+4+4 = 96 bytes per entry, matching the reads in the loop.
  if (i.Le(2) != 96) fail("index entry size");
  for (uint64_t k = 0; k < ni; ++k) {
    ZVRecIndex e;
    e.number = static_cast<uint16_t>(i.Le(2));
    i.Le(2);
    i.Le(4);
    e.offset = i.Le(8);
    e.time = static_cast<uint32_t>(i.Le(4));
    const std::string name = i.Text(64);
    e.name = name.substr(0, name.find('\0'));
    e.kind = static_cast<uint8_t>(i.Le(1));
    i.Le(3);
    i.Le(4);
    i.Le(4);
    rec.index.push_back(e);
  }
  if (i.bad() || i.pos() != idex.size()) fail("IDEX length");

  const auto& seek = rec.blocks["SEEK"].content;
  In s(seek, 0, seek.size());
  const uint64_t ns = s.Le(4);
  // 8+4+1+1+2 = 16 bytes per entry.
  if (s.Le(2) != 16) fail("seek entry size");
  for (uint64_t k = 0; k < ns; ++k) {
    ZVRecSeek e;
    e.offset = s.Le(8);
    e.time = static_cast<uint32_t>(s.Le(4));
    s.Le(1);
    e.code = static_cast<uint8_t>(s.Le(1));
    s.Le(2);
    rec.seeks.push_back(e);
  }
  if (s.bad() || s.pos() != seek.size()) fail("SEEK length");
  for (const ZVRecSeek& e : rec.seeks) {
    // Each seek offset must land on an ACPH tag inside the file; the first clause keeps memcmp
    // within d.
    if (e.offset + 4 > d.size() || std::memcmp(&d[e.offset], "ACPH", 4) != 0)
      fail("seek entry does not point at a record");
  }

  const auto& dptn = rec.blocks["DPTN"];
  if (dptn.flag != 1) fail("DPTN flag");
  In t(dptn.content, 0, dptn.content.size());
  // Three texts with 1-byte lengths, then a fourth with a 2-byte length whose bytes are XORed with
  // table from index 1: byte k uses table[(k+1) % 128], so byte 127 uses table[0].
  for (int k = 0; k < 3; ++k) rec.descriptions.push_back(t.Text(t.Le(1)));
  const uint64_t n4 = t.Le(2);
  std::vector<uint8_t> text4 = t.Raw(n4);
  for (size_t k = 0; k < text4.size(); ++k) text4[k] ^= table[(1 + k) % 128];
  rec.descriptions.emplace_back(text4.begin(), text4.end());
  if (t.bad() || t.pos() != dptn.content.size()) fail("DPTN length");

  const auto& flex = rec.blocks["FLEX"].content;
  In fx(flex, 0, flex.size());
  // The block must be exactly 16 bytes: "~POS", four zero bytes, then the FLEX record's own file
  // offset.
  if (flex.size() != 16 || fx.Text(4) != "~POS" || fx.Le(4) != 0 || fx.Le(8) != rec.flex_offset) fail("FLEX block");
  if (!rec.blocks["AKEY"].content.empty() || !rec.blocks["EINF"].content.empty()) fail("AKEY or EINF not empty");
  return rec;
}
