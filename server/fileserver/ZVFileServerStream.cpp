/*
 * Turns a connection's byte stream into request payloads, and answer payloads into framed bytes.
 * Feed hands the bytes to reader_, which calls OnFrameBody for each frame. A single frame goes
 * straight to the packet callback, while fragments gather in the packer's pending_ list until one
 * packet is whole. FrameAnswer packs a payload and splits it into MTU-sized pieces, each framed
 * with its length.
 */
#include "server/fileserver/ZVFileServerStream.h"

#include <algorithm>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/net/ZVFrameCheck.h"

ZVFileServerStream::ZVFileServerStream(IZVSocketPackerInterface* packer, IZVMemAllocatorInterface_C* allocator,
                                       PacketFn on_packet)
    : packer_(packer), allocator_(allocator), on_packet_(std::move(on_packet)) {}

ZVFileServerStream::~ZVFileServerStream() { ZVPackEntry_FreeList(&pending_); }

bool ZVFileServerStream::Feed(const uint8_t* data, size_t size) { return reader_.Feed(data, size, *this); }

bool ZVFileServerStream::OnFrameBody(const uint8_t* body, int32_t length) {
  // A frame that is too short or fails the check is counted and skipped; returning true keeps the
  // connection open.
  if (length < kZVSingleHeader || !ZVFrameCheckValid(body, length)) {
    ++bad_frames_;
    return true;
  }
  if (body[4] == kZVFrameSingle) {
    return on_packet_(body + kZVSingleHeader, static_cast<size_t>(length - kZVSingleHeader));
  }
  if (body[4] != kZVFrameFragment || length < kZVFragmentHeader) {
    ++bad_frames_;
    return true;
  }
  // Total length of the payload, at offset 9 of the fragment frame.
  if (ZVByteReader::U32At(body, static_cast<size_t>(length), 9) > kMaxRequest) {
    ++bad_frames_;
    return true;
  }
  const uint8_t zero[16] = {};
  ZVPackEntry* entry = packer_->AddFragment(body + 5, length - 5, zero, &pending_, allocator_);
  if (entry == nullptr) return true;  // more to come, or refused by the packer
  const uint32_t id = entry->packet_id;
  // The payload is copied out so the entry can leave pending_ before on_packet_ runs.
  std::vector<uint8_t> payload(entry->data->GetData(), entry->data->GetData() + entry->data->GetLength());
  ZVPackEntry_RemoveFromList(&pending_, id);
  return on_packet_(payload.data(), payload.size());
}

bool ZVFileServerStream::OnHttpHeader(const char*, int32_t, bool) {
  ZVLog_Printf(0, "FileServer: an HTTP opening on a file-server connection, not served");
  return false;
}

std::vector<uint8_t> ZVFileServerStream::FrameAnswer(IZVSocketPackerInterface* packer,
                                                     IZVMemAllocatorInterface_C* allocator,
                                                     const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> wire;
  if (payload.empty() || payload.size() > static_cast<size_t>(kZVMaxPacketBytes)) return wire;
  IZVMemCellInterface_C* cell = packer->Pack(payload.data(), static_cast<int32_t>(payload.size()), allocator);
  if (cell == nullptr) return wire;
  const int32_t total = cell->GetLength();
  const int32_t mtu = packer->GetMTU();
  // Example: a 3000-byte packed cell with an MTU of 1400 goes out as pieces of 1400, 1400 and 200
  // bytes, each framed with its length.
  for (int32_t off = 0; off < total; off += mtu) {
    const int32_t piece = std::min(mtu, total - off);
    IZVMemCellInterface_C* framed = packer->PackWithLength(cell->GetData() + off, piece, allocator);
    if (framed == nullptr) {
      // One failed piece empties the whole result, so Send sends nothing rather than part of an
      // answer.
      wire.clear();
      break;
    }
    wire.insert(wire.end(), framed->GetData(), framed->GetData() + framed->GetLength());
    framed->Release();
  }
  cell->Release();
  return wire;
}
