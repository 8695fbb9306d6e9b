/*
 * Exercises the video codec component through a VidRegistry: its descriptor and the class ids that
 * create it, the interfaces QueryInterface answers, which codec modes and sizes OpenEncoder
 * accepts, decoding with no input, encoding a frame smaller than the open size, and the padding
 * rule for coded sizes. The round-trip tests encode generated pictures with one instance and
 * decode the packet bodies with another. They then check luma PSNR, frame sizes and strides, and
 * that decoded pictures still hold their bytes after the decoder is gone. Every codec is opened
 * with parameters from Param, which varies only mode, size, encode mode and output colour space.
 */
#include "av_com/vidcodec/CZVVideoCodec_C.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "ZvLogCapture.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

namespace {

// Every other field gets the same fixed values, so test rows differ only in the arguments passed
// here.
ZVVideoCodecParam Param(int mode, int w, int h, int encode_mode = 2, uint32_t csp = kZVCspI420) {
  ZVVideoCodecParam p{};
  p.codec_mode = mode;
  p.width = w;
  p.height = h;
  p.key_frame_interval = 10;
  p.quality = 80;
  p.frame_rate = 25;
  p.bandwidth = 512;
  p.encode_mode = encode_mode;
  p.h264_options = 0x00421F02;
  p.threads = 1;
  p.out_csp = csp;
  return p;
}

TEST(CZVVideoCodec, DescriptorAndRegistration) {
  VidRegistry reg;
  ASSERT_TRUE(reg.ok());
  const ZV_COM_OBJ_INFO_* info = CZVVideoCodec_C_GetComObjInfo();
  EXPECT_EQ(info->size, 304u);
  EXPECT_STREQ(info->name, "zVVideo Mp42/H263/H264 Codec");
  EXPECT_EQ(info->category, 2u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_TRUE(info->clsid == CLSID_ZVVideoCodec2393);
  struct Row {
    const char* name;
    GUID clsid;
    bool created;
  };
  // Four class ids create the component; 2198 is refused with kZV_NOT_REGISTERED and leaves the
  // out pointer null, which the next two checks assert through `created`.
  const Row rows[] = {
      {"2393", CLSID_ZVVideoCodec2393, true},
      {"2797 (H.264 decoders)", CLSID_ZVVideoCodec2797, true},
      {"2396 (H.264 encoders)", CLSID_ZVVideoCodec2396, true},
      {"2494 (MPEG-4 part 2 and H.263)", CLSID_ZVVideoCodec2494, true},
      {"2198 (the second H.264 encoder)", CLSID_ZVVideoCodec2198, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    void* object = nullptr;
    ZVHRESULT rc = reg.registry()->CreateInstance(r.clsid, &object);
    EXPECT_EQ(rc, r.created ? kZV_OK : kZV_NOT_REGISTERED);
    EXPECT_EQ(object != nullptr, r.created);
    // Each created object comes with a reference the test owns and holds only as a raw pointer, so
    // it is released at once.
    if (object != nullptr) static_cast<IZVCodecInterface_C*>(object)->Release();
  }
}

TEST(CZVVideoCodec, QueryInterfaceAnswers) {
  VidRegistry reg;
  auto codec = reg.Create(CLSID_ZVVideoCodec2396);
  ASSERT_TRUE(codec);
  struct Row {
    const char* name;
    GUID iid;
    ZVHRESULT rc;
  };
  // The instance made under 2396 answers IUnknown and the 2393, 2595, 2797 and 2494 ids, yet
  // refuses its own creation id 2396 and the frame manager id with kZV_E_NOINTERFACE.
  const Row rows[] = {
      {"base interface", IID_IUnknown, kZV_OK},
      {"2393", CLSID_ZVVideoCodec2393, kZV_OK},
      {"2595", IID_ZVVideoCodec2595, kZV_OK},
      {"2797", CLSID_ZVVideoCodec2797, kZV_OK},
      {"2494", CLSID_ZVVideoCodec2494, kZV_OK},
      {"2396, although created under it", CLSID_ZVVideoCodec2396, kZV_E_NOINTERFACE},
      {"frame manager", CLSID_ZVAVFrameManager, kZV_E_NOINTERFACE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    void* out = nullptr;
    EXPECT_EQ(codec->QueryInterface(r.iid, &out), r.rc);
    // A successful query hands out a reference that must be released; a refused one leaves out
    // null.
    if (out != nullptr) static_cast<IZVCodecInterface_C*>(out)->Release();
  }
  // A null out pointer is rejected with kZV_E_POINTER instead of being written through.
  EXPECT_EQ(codec->QueryInterface(IID_IUnknown, nullptr), kZV_E_POINTER);
  // Options and the key frame flag all answer 0 on this component: GetOption(5) stays 0 even after
  // SetOption(5, 1).
  EXPECT_EQ(codec->SetOption(5, 1), 0);
  EXPECT_EQ(codec->GetOption(1), 0);
  EXPECT_EQ(codec->GetOption(5), 0);
  EXPECT_EQ(codec->IsNeedKeyFrame(), 0);
  EXPECT_EQ(codec->ClearNeedKeyFrame(), 0);
}

TEST(CZVVideoCodec, OpenEncoderByModes) {
  VidRegistry reg;
  struct Row {
    const char* name;
    int mode, w, h, encode_mode;
    int32_t opened;
  };
  // Mode 0 (H.263) fails with encode mode 3 and at 320 x 240, while mode 3 (H.264) opens with
  // encode mode 3; the MP42 FourCC given as a mode and mode 2 both open, and mode 9 fails.
  const Row rows[] = {
      {"H.263, encode mode 3", 0, 176, 144, 3, 0},           {"H.264, encode mode 3", 3, 176, 144, 3, 1},
      {"H.263 at a size it cannot code", 0, 320, 240, 2, 0}, {"MP42 FourCC", 0x3234504D, 320, 240, 1, 1},
      {"MP43 rate-controlled", 2, 320, 240, 0, 1},           {"unknown codec id", 9, 320, 240, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh instance per row, so each open starts from an encoder that was never opened.
    auto codec = reg.Create(CLSID_ZVVideoCodec2494);
    ZVVideoCodecParam p = Param(r.mode, r.w, r.h, r.encode_mode);
    EXPECT_EQ(codec->OpenEncoder(&p), r.opened);
    // CloseEncoder answers 1 whether or not the open succeeded.
    EXPECT_EQ(codec->CloseEncoder(), 1);
  }
}

TEST(CZVVideoCodec, DecodeOfNothingGivesNull) {
  VidRegistry reg;
  auto codec = reg.Create(CLSID_ZVVideoCodec2797);
  // The data pointer is valid and non-null, so only the length (0, then -5) decides the null
  // result.
  uint8_t byte = 255;
  ZVCodecDecodeArgs args;
  args.data = &byte;
  args.length = 0;
  EXPECT_EQ(codec->Decode(args).frame, nullptr);  // no decoder open
  ZVVideoCodecParam p = Param(3, 176, 144);
  ASSERT_EQ(codec->OpenDecoder(&p), 1);
  EXPECT_EQ(codec->Decode(args).frame, nullptr);
  args.length = -5;
  EXPECT_EQ(codec->Decode(args).frame, nullptr);
}

TEST(CZVVideoCodec, EncodeRefusesAFrameSmallerThanThePicture) {
  VidRegistry reg;
  auto codec = reg.Create(CLSID_ZVVideoCodec2494);
  ZVVideoCodecParam p = Param(0, 176, 144);
  ASSERT_EQ(codec->OpenEncoder(&p), 1);
  // 128 * 96 * 3 / 2 = 18432 bytes, a full planar 4:2:0 picture of 128 x 96, yet smaller than the
  // 176 x 144 the encoder was opened at; Encode returns 0 for it.
  std::vector<uint8_t> small(128 * 96 * 3 / 2, 0);
  auto frame = reg.Wrap(small, 128, 96);
  std::vector<uint8_t> out(ZVVideoPacketBufferSize(176, 144));
  ZvLogCapture log;
  ZVCodecEncodeArgs args;
  args.frame = frame.get();
  args.output = out.data();
  EXPECT_EQ(codec->Encode(args), 0);
  EXPECT_TRUE(log.Contains("too small"));
}

// Every codec through the component both ways: encode pictures, decode the
// packet bodies into frames of the frame manager.
TEST(CZVVideoCodec, RoundTripThroughTheComponent) {
  struct Row {
    const char* name;
    GUID enc_clsid, dec_clsid;
    int mode, w, h;
    double psnr_floor;
  };
  // H.263, MP42 and MP43 encode and decode on one class, H.264 on the 2396 encoder and the 2797
  // decoder; H.264 must beat 40 dB, the others 36 dB, and the padded row's 360 x 200 is coded as
  // 368 x 208.
  const Row rows[] = {
      {"H.263", CLSID_ZVVideoCodec2494, CLSID_ZVVideoCodec2494, 0, 176, 144, 36},
      {"MP42", CLSID_ZVVideoCodec2494, CLSID_ZVVideoCodec2494, 1, 160, 120, 36},
      {"MP43", CLSID_ZVVideoCodec2494, CLSID_ZVVideoCodec2494, 2, 160, 120, 36},
      {"H.264", CLSID_ZVVideoCodec2396, CLSID_ZVVideoCodec2797, 3, 176, 144, 40},
      {"H.264 padded", CLSID_ZVVideoCodec2396, CLSID_ZVVideoCodec2797, 3, 360, 200, 40},
  };
  VidRegistry reg;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto enc = reg.Create(r.enc_clsid);
    auto dec = reg.Create(r.dec_clsid);
    ZVVideoCodecParam ep = Param(r.mode, r.w, r.h);
    ASSERT_EQ(enc->OpenEncoder(&ep), 1);
    // A decoder of H.264 opens at the coded (padded) size.
    const int dw = r.mode == 3 ? ZVVideoPaddedSide(r.w) : r.w;
    const int dh = r.mode == 3 ? ZVVideoPaddedSide(r.h) : r.h;
    ZVVideoCodecParam dp = Param(r.mode, dw, dh);
    ASSERT_EQ(dec->OpenDecoder(&dp), 1);
    // The option is set once after opening, before the first packet.
    dec->SetDecodeOption(kZVDecodeCheckFrameCounter);
    // Sized for a whole packet; the encoder writes the body after kZVVideoHeaderOffset +
    // kZVVideoPacketHeaderSize bytes, leaving the headers' room in front.
    std::vector<uint8_t> out(ZVVideoPacketBufferSize(r.w, r.h));
    int pictures = 0;
    for (int i = 0; i < 12; ++i) {
      auto pic = vidtest::MakePicture(r.w, r.h, i);
      auto frame = reg.Wrap(pic, r.w, r.h, 40 * i + 1);
      ZVCodecEncodeArgs ea;
      ea.frame = frame.get();
      ea.output = out.data() + kZVVideoHeaderOffset + kZVVideoPacketHeaderSize;
      ea.time_stamp = 40 * i + 1;
      const int32_t n = enc->Encode(ea);
      // Each body must exceed 9 bytes and fit in ZVVideoPacketRoom for the picture size.
      ASSERT_GT(n, 9);
      ASSERT_LE(n, ZVVideoPacketRoom(r.w, r.h));
      ZVCodecDecodeArgs da;
      da.data = ea.output;
      da.length = n;
      ZVCodecDecodeResult res = dec->Decode(da);
      ASSERT_NE(res.frame, nullptr);
      // Adopt takes the reference Decode returned, so the picture is released at the end of each
      // pass.
      auto picture = ZVComPtr<IZVAVFrameInterface_C>::Adopt(res.frame);
      EXPECT_EQ(picture->GetWidth(), dw);
      EXPECT_EQ(picture->GetHeight(), dh);
      // Compare the picture's own area row by row.
      std::vector<uint8_t> y(static_cast<size_t>(r.w) * r.h);
      // Decoded luma rows are dw wide; only the first r.w bytes of each of the first r.h rows are
      // copied, e.g. 360 of every 368 bytes for 200 of 208 rows in the padded row.
      for (int row = 0; row < r.h; ++row)
        memcpy(&y[static_cast<size_t>(row) * r.w], picture->GetData() + row * dw, r.w);
      EXPECT_GT(vidtest::LumaPsnr(y.data(), pic.data(), r.w, r.h), r.psnr_floor);
      ++pictures;
    }
    // All 12 pictures must have decoded, not only the first.
    EXPECT_EQ(pictures, 12);
  }
}

// Decoded pictures reach their holder as packed planar 4:2:0 of the open
// size, the pictures fed in order, and stay unchanged while held, whether
// they lie in the decoder's own buffer (sizes whose rows meet the codec
// library's alignment) or were copied into a frame of the pool.
TEST(CZVVideoCodec, DecodedPicturesStayUnchangedWhileHeld) {
  struct Row {
    const char* name;
    int w, h;
  };
  const Row rows[] = {{"640 x 480, the decoder's buffer", 640, 480}, {"352 x 288, a copy", 352, 288}};
  VidRegistry reg;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto enc = reg.Create(CLSID_ZVVideoCodec2396);
    auto dec = reg.Create(CLSID_ZVVideoCodec2797);
    ZVVideoCodecParam ep = Param(3, r.w, r.h);
    ASSERT_EQ(enc->OpenEncoder(&ep), 1);
    ZVVideoCodecParam dp = Param(3, r.w, r.h);
    ASSERT_EQ(dec->OpenDecoder(&dp), 1);
    // Bytes of a packed 4:2:0 picture: 640 * 480 * 3 / 2 = 460800, and 352 * 288 * 3 / 2 = 152064.
    const size_t size = static_cast<size_t>(r.w) * r.h * 3 / 2;
    std::vector<uint8_t> out(ZVVideoPacketBufferSize(r.w, r.h));
    // held keeps a reference to every decoded picture, at_decode a copy of its bytes taken right
    // after decoding.
    std::vector<ZVComPtr<IZVAVFrameInterface_C>> held;
    std::vector<std::vector<uint8_t>> at_decode;
    for (int i = 0; i < 8; ++i) {
      auto pic = vidtest::MakePicture(r.w, r.h, i);
      auto frame = reg.Wrap(pic, r.w, r.h, 40 * i + 1);
      ZVCodecEncodeArgs ea;
      ea.frame = frame.get();
      ea.output = out.data() + kZVVideoHeaderOffset + kZVVideoPacketHeaderSize;
      ea.time_stamp = 40 * i + 1;
      const int32_t n = enc->Encode(ea);
      ASSERT_GT(n, 9);
      ZVCodecDecodeArgs da;
      da.data = ea.output;
      da.length = n;
      auto picture = ZVComPtr<IZVAVFrameInterface_C>::Adopt(dec->Decode(da).frame);
      ASSERT_TRUE(picture);
      const ZV_VIDEO_FORMAT_* format = picture->GetVideoFormat();
      EXPECT_EQ(format->csp, kZVCspI420);
      EXPECT_EQ(picture->GetWidth(), r.w);
      EXPECT_EQ(picture->GetHeight(), r.h);
      // Strides equal to the width and half the width mean the planes carry no row padding.
      EXPECT_EQ(format->y_stride, r.w);
      EXPECT_EQ(format->uv_stride, r.w / 2);
      ASSERT_GE(picture->GetDataSize(), size);
      EXPECT_GT(vidtest::LumaPsnr(picture->GetData(), pic.data(), r.w, r.h), 35.0) << "picture " << i;
      at_decode.emplace_back(picture->GetData(), picture->GetData() + size);
      held.push_back(std::move(picture));
    }
    // The decoder is destroyed before the comparison, so pictures lying in its own buffer must
    // outlive it unchanged.
    dec.reset();
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(std::equal(at_decode[i].begin(), at_decode[i].end(), held[i]->GetData())) << "picture " << i;
    }
  }
}

TEST(CZVVideoCodec, DecodeWithoutSizableOutputColourSpaceGivesNull) {
  VidRegistry reg;
  auto enc = reg.Create(CLSID_ZVVideoCodec2494);
  auto dec = reg.Create(CLSID_ZVVideoCodec2494);
  ZVVideoCodecParam ep = Param(0, 176, 144);
  ASSERT_EQ(enc->OpenEncoder(&ep), 1);
  struct Row {
    const char* name;
    uint32_t csp;
    bool picture;
  };
  // The same decoder instance is reopened for each row without closing, only the output colour
  // space changing: I420 yields a picture, kZVCspNull and 0 yield none.
  for (const Row& r : {Row{"I420", kZVCspI420, true}, Row{"no picture", kZVCspNull, false}, Row{"zero", 0, false}}) {
    SCOPED_TRACE(r.name);
    ZVVideoCodecParam dp = Param(0, 176, 144, 2, r.csp);
    ASSERT_EQ(dec->OpenDecoder(&dp), 1);
    auto pic = vidtest::MakePicture(176, 144, 0);
    auto frame = reg.Wrap(pic, 176, 144);
    // Here the body is written at the start of a buffer of ZVVideoPacketRoom, with no header room
    // in front.
    std::vector<uint8_t> out(ZVVideoPacketRoom(176, 144));
    ZVCodecEncodeArgs ea;
    ea.frame = frame.get();
    ea.output = out.data();
    // Every packet is a key frame, so each decodes on its own on the freshly reopened decoder.
    ea.force_key_frame = 1;
    const int32_t n = enc->Encode(ea);
    ASSERT_GT(n, 0);
    ZVCodecDecodeArgs da;
    da.data = out.data();
    da.length = n;
    ZVCodecDecodeResult res = dec->Decode(da);
    EXPECT_EQ(res.frame != nullptr, r.picture);
    // A returned picture carries a reference the test must release.
    if (res.frame != nullptr) res.frame->Release();
  }
}

TEST(CZVVideoCodec, PaddingRuleIsOneForEverySide) {
  struct Row {
    int side, padded;
  };
  // Every side rounds up to the next multiple of 16, width and height alike: 100 gives 112, 360
  // gives 368, 1 gives 16, while 352 and 16 stay as they are.
  for (const Row& r : {Row{100, 112}, Row{352, 352}, Row{360, 368}, Row{1080, 1088}, Row{1, 16}, Row{16, 16}}) {
    SCOPED_TRACE(r.side);
    EXPECT_EQ(ZVVideoPaddedSide(r.side), r.padded);
  }
}

}  // namespace
