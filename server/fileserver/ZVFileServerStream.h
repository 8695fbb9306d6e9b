// The reading and writing sides of one file-server TCP connection: length
// frames cut out of the byte stream, single frames unpacked, fragment frames
// reassembled, each whole request handed on; answers packed the way the
// clients' TCP reader expects them.  The packer and allocator are the
// server's, shared by every connection.
//
// One thread uses a stream at a time (the server's loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVTcpFrameReader.h"

class ZVFileServerStream final : public ZVTcpFrameSink {
 public:
  // No file-server request is longer than a data chunk and its header, so a
  // fragmented request may declare no more than this; larger declarations
  // are dropped before anything is allocated for them.
  static constexpr uint32_t kMaxRequest = 16384;
  // Answers are cut into frames of this size (the clients' default).
  static constexpr int32_t kMtu = 1024;

  // Receives each whole request; returns false to stop reading this
  // connection (it is being closed).
  using PacketFn = std::function<bool(const uint8_t* packet, size_t length)>;

  ZVFileServerStream(IZVSocketPackerInterface* packer, IZVMemAllocatorInterface_C* allocator, PacketFn on_packet);
  ~ZVFileServerStream();
  ZVFileServerStream(const ZVFileServerStream&) = delete;
  ZVFileServerStream& operator=(const ZVFileServerStream&) = delete;

  // Consumes received bytes.  False once the handler asked to stop or the
  // peer opened with HTTP (no tunnel is served here).
  bool Feed(const uint8_t* data, size_t size);

  // Bad frames seen so far (wrong check, unknown type, refused fragment).
  uint32_t BadFrames() const { return bad_frames_; }

  // The bytes of one answer on the wire: the packer's frames, each in a TCP
  // length frame of its own.  Empty when the packer refuses the length.
  static std::vector<uint8_t> FrameAnswer(IZVSocketPackerInterface* packer, IZVMemAllocatorInterface_C* allocator,
                                          const std::vector<uint8_t>& payload);

 private:
  bool OnFrameBody(const uint8_t* body, int32_t length) override;
  bool OnHttpHeader(const char* text, int32_t text_length, bool answer_required) override;

  IZVSocketPackerInterface* packer_;
  IZVMemAllocatorInterface_C* allocator_;
  PacketFn on_packet_;
  ZVTcpFrameReader reader_;
  ZVFragmentTable pending_;
  uint32_t bad_frames_ = 0;
};
