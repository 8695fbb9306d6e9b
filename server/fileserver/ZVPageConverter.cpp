/*
 * Convert reads the document from the store and gets the page count from PageCount. For each page
 * it renders a 320x240 JPEG with RenderPage, names it with PageName and writes it beside the
 * document with WriteWhole. RenderPage fills the frame with one light shade, draws a large
 * "P<index>" and a small "<index>/<count>" with DrawText's 5x7 glyphs, and encodes the result as
 * one MJPEG frame through libavcodec. The first page that fails ends the conversion with 0.
 */
#include "server/fileserver/ZVPageConverter.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "av_com/comHelper/ZVFFmpegPtr.h"
#include "av_com/comHelper/ZVLog.h"
#include "server/fileserver/ZVFileStore.h"

namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost pixel: 0-9, '/', 'P'.
constexpr uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
};

// Returns the glyph row for a character, or -1 for anything else, which DrawText leaves blank
// while still advancing past it.
int GlyphOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '/') return 10;
  if (c == 'P') return 11;
  return -1;
}

// Draws text centred on row `center_y`, each glyph pixel a scale x scale
// block of luma 16 on the white page.
void DrawText(uint8_t* luma, int stride, const std::string& text, int scale, int center_y) {
  const int advance = 6 * scale;
  // Each glyph takes 6 columns at the scale, minus the last gap. For example, "P3" at scale 12 is
  // 2*72 - 12 = 132 pixels wide, so x0 = (320 - 132) / 2 = 94.
  const int width = static_cast<int>(text.size()) * advance - scale;
  int x0 = (ZVPageConverter::kWidth - width) / 2;
  // For the large label, center_y is 240/2 - 20 = 100, so its 84-pixel-high glyphs start at row
  // 100 - 42 = 58.
  const int y0 = center_y - 7 * scale / 2;
  for (char c : text) {
    const int g = GlyphOf(c);
    for (int row = 0; g >= 0 && row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if ((kGlyphs[g][row] & (0x10 >> col)) == 0) continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int y = y0 + row * scale + dy;
          // Rows and columns outside the frame are skipped, so long text is cut at the edges
          // instead of being written past the buffer.
          if (y < 0 || y >= ZVPageConverter::kHeight) continue;
          for (int dx = 0; dx < scale; ++dx) {
            const int x = x0 + col * scale + dx;
            if (x >= 0 && x < ZVPageConverter::kWidth) luma[y * stride + x] = 16;
          }
        }
      }
    }
    x0 += advance;
  }
}

}  // namespace

uint32_t ZVPageConverter::PageCount(const uint8_t* document, size_t length, uint32_t fixed_pages) {
  // A fixed count is clamped to kMaxPages. Otherwise the count starts at one and each form feed
  // adds one: two form feeds give 3, an empty document gives 1, and counting stops at 64.
  if (fixed_pages > 0) return std::min(fixed_pages, kMaxPages);
  uint32_t pages = 1;
  for (size_t i = 0; i < length && pages < kMaxPages; ++i) {
    if (document[i] == '\f') ++pages;
  }
  return pages;
}

std::vector<uint8_t> ZVPageConverter::RenderPage(uint32_t index, uint32_t count) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) {
    ZVLog_Printf(0, "FileServer: no JPEG encoder in libavcodec");
    return {};
  }
  ZVAVCodecContextPtr ctx(avcodec_alloc_context3(codec));
  ZVAVFramePtr frame(av_frame_alloc());
  ZVAVPacketPtr packet(av_packet_alloc());
  if (!ctx || !frame || !packet) return {};
  ctx->width = kWidth;
  ctx->height = kHeight;
  // QSCALE, together with frame->quality below, holds the quantiser at 4; BITEXACT with one thread
  // keeps the output identical byte for byte.
  ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
  ctx->time_base = AVRational{1, 25};
  ctx->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return {};
  frame->format = AV_PIX_FMT_YUVJ420P;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  // Rows are filled one at a time because linesize may be wider than kWidth. Luma 235 and 128 in
  // both chroma planes give an even page with no colour, which DrawText then marks with luma 16.
  for (int y = 0; y < kHeight; ++y) memset(frame->data[0] + y * frame->linesize[0], 235, kWidth);
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < kHeight / 2; ++y) memset(frame->data[p] + y * frame->linesize[p], 128, kWidth / 2);
  }
  DrawText(frame->data[0], frame->linesize[0], "P" + std::to_string(index), 12, kHeight / 2 - 20);
  DrawText(frame->data[0], frame->linesize[0], std::to_string(index) + "/" + std::to_string(count), 4, kHeight - 36);
  frame->pts = 0;
  frame->quality = FF_QP2LAMBDA * 4;
  // Sending nullptr after the single frame flushes the encoder, so its packet can be received
  // right away; only that first packet is kept.
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0) return {};
  std::vector<uint8_t> jpeg;
  if (avcodec_receive_packet(ctx.get(), packet.get()) == 0) {
    jpeg.assign(packet->data, packet->data + packet->size);
  }
  return jpeg;
}

std::string ZVPageConverter::PageName(const std::string& document, uint32_t count, uint32_t index) {
  const size_t slash = document.find_last_of('/');
  const size_t dot = document.find_last_of('.');
  // A dot counts only after the last slash, so "docs/v1.2/notes" keeps its name whole, while
  // "docs/a.txt" with count 3 gives "docs/a_3_2.jpg" for page 2.
  const size_t cut = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? dot : document.size();
  return document.substr(0, cut) + "_" + std::to_string(count) + "_" + std::to_string(index) + ".jpg";
}

uint32_t ZVPageConverter::Convert(ZVFileStore& store, const std::string& document, uint32_t fixed_pages,
                                  size_t max_bytes) {
  std::vector<uint8_t> bytes;
  const int in = store.OpenForRead(document);
  if (in < 0) return 0;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) break;
    // No read takes more than what is left of max_bytes, so the bytes held in memory stay within
    // it. A read error or end of file ends the loop.
    const size_t take = std::min(static_cast<size_t>(n), max_bytes - bytes.size());
    bytes.insert(bytes.end(), buf, buf + take);
    if (bytes.size() >= max_bytes) break;
  }
  close(in);
  const uint32_t count = PageCount(bytes.data(), bytes.size(), fixed_pages);
  for (uint32_t i = 1; i <= count; ++i) {
    const std::vector<uint8_t> jpeg = RenderPage(i, count);
    const std::string name = PageName(document, count, i);
    if (jpeg.empty()) {
      ZVLog_Printf(0, "FileServer: page %u of [%s] not rendered", i, document.c_str());
      return 0;
    }
    // The page's own name is checked like any client name: a document name
    // near the length limit must not yield an over-long page name.
    if (!ZVFileStore::NormalisePath(name)) return 0;
    // Members ask for a page as soon as the speaker shows it, which may be
    // while it is written: it appears whole or not at all.
    if (!store.WriteWhole(name, jpeg.data(), jpeg.size())) return 0;
  }
  ZVLog_Printf(0, "FileServer: [%s] converted into %u pages", document.c_str(), count);
  return count;
}
