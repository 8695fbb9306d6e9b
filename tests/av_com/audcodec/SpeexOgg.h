// Reads and writes Ogg Speex files for the tests, so our frames can meet
// speexenc, speexdec and FFmpeg.
#pragma once

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zvtest {

// rate, mode and frames_per_packet come from the Speex header packet.
struct SpeexOggFile {
  int32_t rate = 0;
  int32_t mode = 0;
  int32_t frames_per_packet = 0;
  std::vector<std::vector<uint8_t>> packets;  // audio packets only
};

// Splits an Ogg Speex file into its header fields and audio packets.
inline bool ReadSpeexOgg(const std::vector<uint8_t>& file, SpeexOggFile* out) {
  // The whole file goes into the sync state at once and is read page by page. The stream takes the
  // first page's serial number. Packet 0 is the Speex header, packet 1 the comments, which are
  // skipped, and later packets are audio. The result is false if the header does not parse or
  // fewer than two packets arrive.
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  bool stream_ready = false;
  int packet_no = 0;
  // The sync buffer is sized for the whole file, so one copy and one ogg_sync_wrote suffice.
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  bool ok = true;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!stream_ready) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      if (packet_no == 0) {
        SpeexHeader* h = speex_packet_to_header(reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
        if (h == nullptr) {
          ok = false;
        } else {
          out->rate = h->rate;
          out->mode = h->mode;
          out->frames_per_packet = h->frames_per_packet;
          speex_header_free(h);
        }
      } else if (packet_no >= 2) {
        out->packets.emplace_back(packet.packet, packet.packet + packet.bytes);
      }
      ++packet_no;
    }
  }
  // The stream is cleared only if a page ever initialized it.
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return ok && packet_no >= 2;
}

// Wraps one-frame packets into an Ogg Speex file.
inline std::vector<uint8_t> WriteSpeexOgg(int32_t rate, int mode_id, int32_t frame_size,
                                          const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> file;
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x5A56);
  // With force, ogg_stream_flush emits a page even when it is not full, so each header gets its
  // own page. Without it, ogg_stream_pageout emits only pages libogg considers full.
  auto flush = [&](bool force) {
    ogg_page page;
    while (force ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
      file.insert(file.end(), page.header, page.header + page.header_len);
      file.insert(file.end(), page.body, page.body + page.body_len);
    }
  };
  SpeexHeader header;
  speex_init_header(&header, rate, 1, speex_lib_get_mode(mode_id));
  // One frame per packet, matching the one-frame packets passed in.
  header.frames_per_packet = 1;
  int header_size = 0;
  char* header_bytes = speex_header_to_packet(&header, &header_size);
  ogg_packet op{};
  op.packet = reinterpret_cast<unsigned char*>(header_bytes);
  op.bytes = header_size;
  op.b_o_s = 1;
  op.packetno = 0;
  ogg_stream_packetin(&stream, &op);
  // ogg_stream_packetin has copied the bytes into the stream, so the header packet can be freed
  // here.
  speex_header_free(header_bytes);
  flush(true);

  const std::string vendor = "zvmeeting test";
  // Comment packet layout: a 4-byte little-endian vendor length, the vendor string, then a 4-byte
  // comment count left at zero. Writing only byte 0 holds while the vendor is under 256 bytes;
  // here it is 14.
  std::vector<uint8_t> comments(4 + vendor.size() + 4, 0);
  comments[0] = static_cast<uint8_t>(vendor.size());
  std::memcpy(comments.data() + 4, vendor.data(), vendor.size());
  op = {};
  op.packet = comments.data();
  op.bytes = static_cast<long>(comments.size());
  op.packetno = 1;
  ogg_stream_packetin(&stream, &op);
  flush(true);

  for (size_t i = 0; i < packets.size(); ++i) {
    op = {};
    op.packet = const_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.packetno = static_cast<ogg_int64_t>(i + 2);
    // The granule position counts samples at the end of each packet, e.g. packet 0 ends at 320 for
    // a wideband frame.
    op.granulepos = static_cast<ogg_int64_t>(i + 1) * frame_size;
    // Only the last packet is marked end of stream.
    op.e_o_s = i + 1 == packets.size() ? 1 : 0;
    ogg_stream_packetin(&stream, &op);
    flush(false);
  }
  // A final forced flush writes out any part page still held.
  flush(true);
  ogg_stream_clear(&stream);
  return file;
}

}  // namespace zvtest
