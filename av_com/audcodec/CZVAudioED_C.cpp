#include "av_com/audcodec/CZVAudioED_C.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "av_com/comHelper/CZVLocker_C.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/comHelper/ZVUnaligned.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/comHelper/IZVAVFrameInterface_C.h"

namespace {

using CodecPtr = ZVComPtr<IZVCodecInterface_C>;

constexpr int32_t kMaxFramesPerPacket = 5;
// A speech encoder writes at most one 480-byte block per call.
constexpr int32_t kMaxCoderFrame = 480;
// Room for the worst case: five frames of the largest size, doubled by the
// redundant half, behind the header room.  The 4096 bytes that suffice for
// the speech codecs' few hundred bytes would let a PCM-sized frame run past
// the end.
constexpr int32_t kSendBufferSize =
    kZVVoiceHeaderRoom + kZVVoicePacketHeaderSize + 2 * kMaxFramesPerPacket * kMaxCoderFrame;
constexpr int32_t kPreviousCopySize = kMaxFramesPerPacket * kMaxCoderFrame;

constexpr uint32_t kFormatFlags[] = {
    0x10000000, 0x4, 0x8, 0x40, 0x80, 0x400, 0x800, 0x20000000, 0x40000000, 0x1000000, 0x80000000, 0x4000, 0x8000,
};

struct DecoderRecord {
  uint32_t source_id = 0;
  int32_t codec_id = 0;
  int32_t format_index = 0;
  CodecPtr decoder;
  int32_t last_sequence = -1;
  uint32_t last_use_tick = 0;
  int32_t slot = -1;
  // 0 when the last packet was a "late" sequence 0, which may start a new
  // run of the sender; else -1.
  int32_t stale_sequence = -1;
};

}  // namespace

struct CZVAudioED_C {
  uint8_t redundancy = 0;
  CodecPtr encoder;
  SZVAudioCodecParam encoder_param{};
  std::array<uint8_t, kSendBufferSize> send_buffer{};
  int32_t gathered_length = 0;
  int32_t header_room = kZVVoiceHeaderRoom;
  std::array<uint8_t, kPreviousCopySize> previous_copy{};
  uint8_t first_packet = 0;
  int32_t sequence = 0;
  int32_t frames_per_packet = 0;
  int32_t frames_gathered = 0;
  int32_t format_index = 0;
  ZVVoicePacketCallback packet_callback = nullptr;
  void* packet_user = nullptr;

  CZOvaPtrArray_C decoders{kZVSortAscending};
  CZVLocker_C lock;
  uint32_t decode_flag = kZVVoiceDefaultDecodeFlag;
  ZVVoiceDecodeCallback decode_callback = nullptr;
  void* decode_user = nullptr;
  ZVVoiceRcvPacketCallback rcv_callback = nullptr;
  void* rcv_user = nullptr;

  ZVComManagerInterface* registry = nullptr;
  const CZOvaPtrArray_C* audio_codecs = nullptr;
};

int32_t CZVAudioED_FramesPerPacket(int32_t codec_id) {
  switch (codec_id) {
    case 0:
      return 5;
    case 1:
    case 2:
    case 3:
    case 8:
      return 3;
    case 4:
    case 9:
    case 10:
    case 11:
    case 13:
    case 15:
      return 1;
    default:
      return 5;
  }
}

uint32_t CZVAudioED_IndexToFormat(int32_t index) {
  if (index < 0 || index > 12) return kFormatFlags[0];
  return kFormatFlags[index];
}

int32_t CZVAudioED_FormatToIndex(uint32_t flag) {
  for (int32_t i = 0; i <= 12; ++i) {
    if (kFormatFlags[i] == flag) return i;
  }
  return 0;
}

CZVAudioED_C* CZVAudioED_Create(ZVComManagerInterface* registry, const CZOvaPtrArray_C* audio_codecs,
                                uint8_t redundancy) {
  auto* channel = new CZVAudioED_C;
  channel->registry = registry;
  channel->audio_codecs = audio_codecs;
  channel->redundancy = redundancy;
  return channel;
}

void CZVAudioED_Destroy(CZVAudioED_C* channel) {
  if (channel == nullptr) return;
  channel->encoder.reset();
  {
    std::scoped_lock hold(channel->lock);
    for (int i = 0; i < channel->decoders.GetSize(); ++i)
      delete static_cast<DecoderRecord*>(channel->decoders.GetAt(i));
    channel->decoders.RemoveAll();
  }
  delete channel;
}

bool CZVAudioED_OpenEncoder(CZVAudioED_C* channel, ZVVoicePacketCallback callback, void* user, int32_t codec_id,
                            uint32_t pcm_flag, int32_t bitrate) {
  if (channel == nullptr) return false;
  // Callers close first; releasing here as well means a second open can
  // never leak the first encoder.
  channel->encoder.reset();
  channel->packet_callback = callback;
  channel->packet_user = user;
  channel->frames_per_packet = CZVAudioED_FramesPerPacket(codec_id);
  channel->first_packet = 1;
  channel->gathered_length = 0;
  channel->frames_gathered = 0;
  channel->sequence = 0;
  channel->header_room = kZVVoiceHeaderRoom;
  channel->format_index = CZVAudioED_FormatToIndex(pcm_flag);
  channel->encoder_param = {codec_id, pcm_flag, 0, bitrate};

  GUID clsid{};
  if (!CZVVideoDec_GetCodecGuid(channel->audio_codecs, codec_id, &clsid)) return false;
  CodecPtr encoder;
  if (channel->registry == nullptr || channel->registry->CreateInstance(clsid, encoder.OutPtr()) != kZV_OK ||
      !encoder) {
    ZVLog_Printf(0, "Audio Enc: Create Encoder[%d] failed!!", codec_id);
    return false;
  }
  if (encoder->OpenEncoder(&channel->encoder_param) == 0) {
    ZVLog_Printf(0, "Audio Enc: Failed to OpenEncoder[%d] !!", codec_id);
    return false;
  }
  channel->encoder = std::move(encoder);
  return true;
}

int32_t CZVAudioED_CloseEncoder(CZVAudioED_C* channel) {
  if (channel != nullptr) channel->encoder.reset();
  return 1;
}

namespace {

// Completes the packet gathered so far and hands it out; last_length is the
// length of its last coded frame.
void SendPacket(CZVAudioED_C* c, int32_t last_length) {
  uint8_t* packet = c->send_buffer.data() + c->header_room;
  uint8_t* frames = packet + kZVVoicePacketHeaderSize;
  packet[0] = static_cast<uint8_t>((c->format_index << 4) | (c->encoder_param.codec_id & 0x0F));
  packet[1] = static_cast<uint8_t>(c->frames_gathered);
  ZVStoreWord_C(packet + 2, static_cast<uint16_t>(last_length));
  if (c->redundancy != 0) {
    const size_t n = static_cast<size_t>(c->gathered_length);
    if (c->first_packet != 0) {
      c->first_packet = 0;
      std::memcpy(c->previous_copy.data(), frames, n);
    }
    std::memcpy(frames + n, c->previous_copy.data(), n);
    std::memcpy(c->previous_copy.data(), frames, n);
    c->gathered_length *= 2;
  }
  if (c->packet_callback != nullptr) {
    c->packet_callback(&c->encoder_param, c->send_buffer.data(), c->header_room,
                       c->gathered_length + kZVVoicePacketHeaderSize, c->sequence, c->packet_user);
  }
  c->frames_gathered = 0;
  c->gathered_length = 0;
  c->sequence = (c->sequence + 1) & 0x0F;
}

}  // namespace

int32_t CZVAudioED_Encode(CZVAudioED_C* c, IZVAVFrameInterface_C* frame) {
  if (c == nullptr || !c->encoder) return 0;
  IZVAVFrameInterface_C* input = frame;
  for (;;) {
    const int32_t offset = c->header_room + kZVVoicePacketHeaderSize + c->gathered_length;
    // With at most five frames per packet this always holds; the check
    // keeps a coder that misbehaves from writing past the buffers.
    if (c->gathered_length + kMaxCoderFrame > kPreviousCopySize) {
      c->frames_gathered = 0;
      c->gathered_length = 0;
      break;
    }
    const int32_t n = c->encoder->Encode({.frame = input, .output = c->send_buffer.data() + offset});
    input = nullptr;
    if (n <= 0 || n > kMaxCoderFrame) break;
    c->gathered_length += n;
    c->frames_gathered += 1;
    if (c->frames_gathered >= c->frames_per_packet) SendPacket(c, n);
  }
  return 1;
}

void CZVAudioED_SetDecodeFormat(CZVAudioED_C* channel, uint32_t pcm_flag) {
  if (channel == nullptr) return;
  std::scoped_lock hold(channel->lock);
  channel->decode_flag = pcm_flag;
}

void CZVAudioED_SetDecodeCallback(CZVAudioED_C* channel, ZVVoiceDecodeCallback callback, void* user) {
  if (channel == nullptr) return;
  std::scoped_lock hold(channel->lock);
  channel->decode_callback = callback;
  channel->decode_user = user;
}

void CZVAudioED_SetRcvPacketCallback(CZVAudioED_C* channel, ZVVoiceRcvPacketCallback callback, void* user) {
  if (channel == nullptr) return;
  std::scoped_lock hold(channel->lock);
  channel->rcv_callback = callback;
  channel->rcv_user = user;
}

namespace {

int32_t FreeSlot(const CZVAudioED_C* c) {
  bool used[kZVVoiceMaxSlots] = {};
  for (int i = 0; i < c->decoders.GetSize(); ++i) {
    const int32_t slot = static_cast<const DecoderRecord*>(c->decoders.GetAt(i))->slot;
    if (slot >= 0 && slot < kZVVoiceMaxSlots) used[slot] = true;
  }
  for (int32_t s = 0; s < kZVVoiceMaxSlots; ++s) {
    if (!used[s]) return s;
  }
  return -1;
}

// Decodes count frames of length bytes each; valid 0 asks the decoder to
// conceal.  A valid half also goes to the received-packet callback.
void DecodeFrames(CZVAudioED_C* c, DecoderRecord* r, const uint8_t* frames, int32_t count, int32_t length,
                  int32_t valid) {
  if (valid != 0 && c->rcv_callback != nullptr) {
    const int32_t half = count * length;  // checked against kZVVoiceMaxRecordFrameBytes by the caller
    std::vector<uint8_t> record(static_cast<size_t>(kZVVoiceRecordHeaderSize + half));
    record[0] = 2;
    record[1] = static_cast<uint8_t>(r->format_index << 4);
    record[2] = static_cast<uint8_t>(r->codec_id);
    record[3] = static_cast<uint8_t>(count);
    ZVStoreWord_C(record.data() + 4, static_cast<uint16_t>(length));
    std::memcpy(record.data() + kZVVoiceRecordHeaderSize, frames, static_cast<size_t>(half));
    c->rcv_callback(r->slot, r->source_id, record.data(), static_cast<int32_t>(record.size()), c->rcv_user);
  }
  for (int32_t i = 0; i < count; ++i) {
    ZVCodecDecodeArgs args{
        .data = frames + static_cast<size_t>(i) * static_cast<size_t>(length), .length = length, .flag = valid};
    for (;;) {
      auto block = ZVComPtr<IZVAVFrameInterface_C>::Adopt(r->decoder->Decode(args).frame);
      if (!block) break;
      if (c->decode_callback != nullptr) c->decode_callback(block.get(), r->source_id, c->decode_user);
      args.data = nullptr;
    }
  }
}

void Conceal(CZVAudioED_C* c, DecoderRecord* r, int32_t packets, int32_t count, int32_t length) {
  if (packets <= 0) return;
  // Zeroes the size of one frame, so a coder that reads its input on a
  // concealment call reads only zeroes.
  const std::vector<uint8_t> zero(static_cast<size_t>(length), 0);
  for (int32_t p = 0; p < std::min(packets, kZVVoiceMaxConcealedPackets); ++p) {
    for (int32_t i = 0; i < count; ++i) DecodeFrames(c, r, zero.data(), 1, length, 0);
  }
}

// Classifies the sequence number of an accepted-looking packet: the packets
// lost before it (0 or more), or -1 for a duplicate or late packet, which is
// dropped so that no frame plays twice or out of order.
int32_t LostBefore(DecoderRecord* r, int32_t sequence) {
  if (r->last_sequence < 0) {
    r->last_sequence = sequence;
    return 0;
  }
  const int32_t d = (sequence - r->last_sequence) & 0x0F;
  if (d >= 1 && d <= 8) {
    r->last_sequence = sequence;
    r->stale_sequence = -1;
    return d - 1;
  }
  // d is 0 (the same packet again) or 9 to 15 (behind the last one).  A
  // sender that opens its encoder again starts at 0: a "late" 0 followed
  // by a "late" 1 is such a new run, and the 1 takes it up, so a restart
  // costs one packet rather than eight.
  if (d != 0 && sequence == 1 && r->stale_sequence == 0) {
    r->last_sequence = sequence;
    r->stale_sequence = -1;
    return 0;
  }
  r->stale_sequence = d != 0 && sequence == 0 ? 0 : -1;
  return -1;
}

int32_t DecodePacket(CZVAudioED_C* c, DecoderRecord* r, const uint8_t* packet, int32_t length, int32_t sequence) {
  r->last_use_tick = ZVGetTickCount_C();
  if ((packet[0] & 0x0F) != r->codec_id) return 0;
  const int32_t count = packet[1];
  uint16_t l = 0;
  ZVCopyWord_C(&l, packet + 2);
  const int32_t frame_length = l;
  const int64_t half = static_cast<int64_t>(count) * frame_length;
  if (half <= 0 || half > kZVVoiceMaxRecordFrameBytes) return 0;
  const bool redundant = length == kZVVoicePacketHeaderSize + 2 * half;
  if (!redundant && length != kZVVoicePacketHeaderSize + half) return 0;

  const int32_t lost = LostBefore(r, sequence & 0x0F);
  if (lost < 0) return 0;
  if (lost > 0) ZVLog_Printf(0, "voc pack just lost:%d", lost);

  const uint8_t* first = packet + kZVVoicePacketHeaderSize;
  if (!redundant) {
    Conceal(c, r, lost, count, frame_length);
    DecodeFrames(c, r, first, count, frame_length, 1);
    return static_cast<int32_t>(half);
  }
  // The second half holds the packet just before this one: it stands in for
  // the last lost packet, and only those before it need concealing.
  const uint8_t* second = first + half;
  if (lost >= 2) Conceal(c, r, lost - 1, count, frame_length);
  if (lost >= 1) DecodeFrames(c, r, second, count, frame_length, 1);
  DecodeFrames(c, r, first, count, frame_length, 1);
  return static_cast<int32_t>(half);
}

}  // namespace

int32_t CZVAudioED_OnRcvData(CZVAudioED_C* c, uint32_t source_id, const uint8_t* packet, int32_t length,
                             int32_t sequence) {
  if (c == nullptr || packet == nullptr || length < kZVVoicePacketHeaderSize) return 0;
  std::scoped_lock hold(c->lock);
  const int32_t codec_id = packet[0] & 0x0F;
  const int32_t format_index = packet[0] >> 4;

  DecoderRecord* record = nullptr;
  const int index = c->decoders.Find(source_id);
  if (index >= 0) {
    auto* existing = static_cast<DecoderRecord*>(c->decoders.GetAt(index));
    if (existing->codec_id == codec_id && existing->format_index == format_index) {
      if (!existing->decoder) return 0;
      record = existing;
    } else {
      c->decoders.RemoveAt(index);
      delete existing;
    }
  }
  if (record == nullptr) {
    auto fresh = std::make_unique<DecoderRecord>();
    fresh->source_id = source_id;
    fresh->codec_id = codec_id;
    fresh->format_index = format_index;
    fresh->last_use_tick = ZVGetTickCount_C();
    fresh->slot = FreeSlot(c);
    GUID clsid{};
    if (!CZVVideoDec_GetCodecGuid(c->audio_codecs, codec_id, &clsid)) return 0;
    CodecPtr decoder;
    if (c->registry == nullptr || c->registry->CreateInstance(clsid, decoder.OutPtr()) != kZV_OK || !decoder) {
      ZVLog_Printf(0, "Audio Dec: Create Decoder[%d] failed!!", codec_id);
      return 0;
    }
    const SZVAudioCodecParam param{codec_id, CZVAudioED_IndexToFormat(format_index), c->decode_flag, 0};
    if (decoder->OpenDecoder(&param) == 0) {
      ZVLog_Printf(0, "Audio Dec: Failed to OpenDecoder[%d] !!", codec_id);
      return 0;
    }
    ZVLog_Printf(0, "Audio Dec: success to OpenDecoder[%d] !!", codec_id);
    fresh->decoder = std::move(decoder);
    record = fresh.release();
    c->decoders.Add(record, source_id);
  }
  return DecodePacket(c, record, packet, length, sequence);
}
