// Pins the table order of the codec and filter interfaces: a component
// written against the tables (or a caller reading them) finds each
// operation in its place.
#include <gtest/gtest.h>

#include <cstring>

#include "av_com/comHelper/IZVAVFilterInterface_C.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

namespace {

// One zero-initialized descriptor is shared by both fakes; no test reads it.
ZV_COM_OBJ_INFO_ g_info;
constexpr GUID kFakeId = {0x79B13EA1, 0x83FB, 0x0000, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each operation returns its own number, so a call through a raw table slot shows which override
// ran. The destructor is private with the base as friend, so only the base can delete the object.
class FakeCodec final : public ZVComponent<FakeCodec, IZVCodecInterface_C> {
 public:
  FakeCodec() : ZVComponent(&g_info, {IID_IUnknown, kFakeId}) {}
  int32_t OpenEncoder(const void*) override { return 7; }
  int32_t CloseEncoder() override { return 8; }
  int32_t OpenDecoder(const void*) override { return 9; }
  int32_t CloseDecoder() override { return 10; }
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 11; }
  // The distinguishing value comes back in the second field, which the test reads as bytes.
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs&) override { return {nullptr, 12}; }
  int32_t IsNeedKeyFrame() override { return 14; }
  int32_t ClearNeedKeyFrame() override { return 15; }

 private:
  friend class ZVComponent<FakeCodec, IZVCodecInterface_C>;
  ~FakeCodec() = default;
};

class FakeFilter final : public ZVComponent<FakeFilter, IZVAVFilterInterface_C> {
 public:
  FakeFilter() : ZVComponent(&g_info, {IID_IUnknown, kFakeId}) {}
  int32_t SetParam(const void*, int32_t) override { return 7; }
  // GetParam returns null, so the fixed value written through size is what shows the slot was
  // reached.
  const void* GetParam(int32_t* size) override {
    *size = 8;
    return nullptr;
  }
  int32_t GetFilterType() override { return 9; }
  int32_t Open(int32_t, int32_t) override { return 10; }
  IZVAVFrameInterface_C* Process(IZVAVFrameInterface_C*) override { return nullptr; }
  int32_t Close() override { return 12; }
  IZVAVFrameInterface_C* Convert(IZVAVFrameInterface_C*) override { return nullptr; }
  // SetEnable and IsEnabled share enabled_, so a value set through one slot can be read back
  // through the other.
  void SetEnable(int32_t e) override { enabled_ = e; }
  int32_t IsEnabled() override { return enabled_; }

 private:
  friend class ZVComponent<FakeFilter, IZVAVFilterInterface_C>;
  ~FakeFilter() = default;
  int32_t enabled_ = 0;
};

// Reads the object's first pointer-sized word as its table pointer. memcpy avoids a cast through
// an unrelated pointer type.
void** Table(const void* object) {
  void** table = nullptr;
  std::memcpy(&table, object, sizeof(table));
  return table;
}

TEST(InterfaceLayout, CodecOperationsInTableOrder) {
  // Adopt takes over the reference the new object starts with.
  auto codec = ZVComPtr<IZVCodecInterface_C>::Adopt(new FakeCodec());
  void* self = codec.get();
  // Codec operations are checked from slot 6. Each call passes the object explicitly as its first
  // argument, as a C caller would.
  void** t = Table(self);
  using NoArg = int32_t (*)(void*);
  using PtrArg = int32_t (*)(void*, const void*);
  using EncodeFn = int32_t (*)(void*, const ZVCodecEncodeArgs*);
  EXPECT_EQ(reinterpret_cast<PtrArg>(t[6])(self, nullptr), 7);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[7])(self), 8);
  EXPECT_EQ(reinterpret_cast<PtrArg>(t[8])(self, nullptr), 9);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[9])(self), 10);
  const ZVCodecEncodeArgs args;
  EXPECT_EQ(reinterpret_cast<EncodeFn>(t[10])(self, &args), 11);
  // Slot 11 is Decode (its result comes back through memory, so it is
  // called through the interface here); slot 12 SetDecodeOption.
  EXPECT_EQ(codec->Decode({}).bytes, 12);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[13])(self), 14);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[14])(self), 15);
}

TEST(InterfaceLayout, FilterOperationsInTableOrder) {
  auto filter = ZVComPtr<IZVAVFilterInterface_C>::Adopt(new FakeFilter());
  void* self = filter.get();
  void** t = Table(self);
  using NoArg = int32_t (*)(void*);
  using SetParamFn = int32_t (*)(void*, const void*, int32_t);
  using GetParamFn = const void* (*)(void*, int32_t*);
  using OpenFn = int32_t (*)(void*, int32_t, int32_t);
  using SetEnableFn = void (*)(void*, int32_t);
  // Slots 10 and 12 are not called: Process and Convert both return null here, so a call could not
  // tell them apart.
  EXPECT_EQ(reinterpret_cast<SetParamFn>(t[6])(self, nullptr, 0), 7);
  int32_t size = 0;
  reinterpret_cast<GetParamFn>(t[7])(self, &size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[8])(self), 9);
  EXPECT_EQ(reinterpret_cast<OpenFn>(t[9])(self, 0, 0), 10);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[11])(self), 12);
  // Slot 13 stores 5 and slot 14 must read it back.
  reinterpret_cast<SetEnableFn>(t[13])(self, 5);
  EXPECT_EQ(reinterpret_cast<NoArg>(t[14])(self), 5);
}

}  // namespace
