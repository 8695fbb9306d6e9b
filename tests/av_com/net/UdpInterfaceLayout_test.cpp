// Pins the table order of the UDP socket interface: a caller reading the
// table finds each operation in its slot.
#include <gtest/gtest.h>

#include <cstring>

#include "av_com/net/IZVUDPSocketInterface.h"

namespace {

// One info object is passed to the base of every SlotSocket this test makes; the test makes only
// one.
ZV_COM_OBJ_INFO_ g_info;
// This is the second interface id handed to the base, beside IID_IUnknown. The test never looks it
// up, so its value only has to be a valid GUID.
constexpr GUID kFakeId = {0x79B13EA1, 0x83FB, 0x0000, {9, 8, 7, 6, 5, 4, 3, 2}};

// Every operation answers with its slot number.
class SlotSocket final : public ZVComponent<SlotSocket, IZVUDPSocketInterface> {
 public:
  // The base receives the shared info and the list of ids the object answers to.
  SlotSocket() : ZVComponent(&g_info, {IID_IUnknown, kFakeId}) {}
  // Operations that return nothing record their slot number in `last`, which the test reads back
  // after calling through the raw table.
  void SetSocketManager(IZVSocketManagerInterface*) override { last = 6; }
  void Destroy() override { last = 7; }
  void SetManaged(int32_t) override { last = 8; }
  void SetBindIP(const char*) override { last = 9; }
  // Operations that return a value hand back their own slot number. For example, IsOpen sits in
  // slot 10 and returns 10.
  int32_t IsOpen() override { return 10; }
  int32_t GetType() override { return 11; }
  uint32_t GetLocalIP() override { return 12; }
  uint16_t GetLocalPort() override { return 13; }
  uint32_t GetRemoteIP() override { return 14; }
  uint16_t GetRemotePort() override { return 15; }
  int64_t GetRecvBytes() override { return 16; }
  int64_t GetSentBytes() override { return 17; }
  int32_t StartRUDP(int32_t, int32_t, int32_t, int32_t) override { return 18; }
  int32_t Open(ZVUDPReceiveCallback, void*, ZVUDPConnectCallback, uint16_t, ZVUDPRawFrameCallback, int32_t, const char*,
               uint16_t, const char*, const char*) override {
    return 19;
  }
  int32_t Close() override { return 20; }
  int32_t AddPeer(const ZVUDPPeerInfo*) override { return 21; }
  int32_t RemovePeer(int32_t) override { return 22; }
  int32_t ConnectPeer(int32_t) override { return 23; }
  int32_t SendTo(uint32_t, uint16_t, const uint8_t*, int32_t, int32_t, uint8_t, int32_t, uint8_t) override {
    return 24;
  }
  int32_t SendToList(const CZOvaLLArray_C*, const CZOvaDWordArray_C*, const uint8_t*, int32_t, int32_t, uint8_t,
                     int32_t, uint8_t, uint8_t, int32_t) override {
    return 25;
  }
  int32_t SendToEx(uint32_t, uint16_t, const uint8_t*, int32_t, int32_t, uint16_t*, uint32_t, uint32_t, uint8_t,
                   int32_t, uint8_t) override {
    return 26;
  }
  int32_t SendToListEx(const CZOvaLLArray_C*, const CZOvaDWordArray_C*, const uint8_t*, int32_t, int32_t, uint16_t*,
                       uint32_t, uint32_t, uint8_t, int32_t, uint8_t, uint8_t, int32_t) override {
    return 27;
  }
  void SetRUDPWindow(int32_t) override { last = 28; }
  int32_t OpenMulticast(ZVUDPReceiveCallback, ZVUDPRawFrameCallback, void*, const char*, uint16_t, int32_t, int32_t,
                        uint8_t) override {
    return 29;
  }
  int32_t SendMulticast(uint16_t, const uint8_t*, int32_t, int32_t, uint8_t, uint8_t) override { return 30; }
  void SetFlag(int32_t) override { last = 31; }
  int32_t GetRUDPLoss(uint32_t, uint16_t, uint8_t) override { return 32; }
  int32_t GetRawLoss(uint32_t, uint16_t, uint8_t) override { return 33; }
  int32_t GetRecoverRate(uint32_t, uint16_t, uint8_t) override { return 34; }

  // Stays 0 until one of the void operations runs.
  int last = 0;

 private:
  friend class ZVComponent<SlotSocket, IZVUDPSocketInterface>;
  // The destructor is private and only the befriended base may call it. So the object cannot live
  // on the stack and is created with new and adopted by ZVComPtr.
  ~SlotSocket() = default;
};

// Copies the object's first pointer-sized word, the table pointer in the usual layout of a
// polymorphic object. memcpy avoids casting the object to `void***`.
void** Table(const void* object) {
  void** table = nullptr;
  std::memcpy(&table, object, sizeof(table));
  return table;
}

TEST(UdpInterfaceLayout, OperationsInTableOrder) {
  auto socket = ZVComPtr<SlotSocket>::Adopt(new SlotSocket());
  // Casting to the interface first moves to the interface's own subobject, so the table read is
  // the interface's table.
  void* self = static_cast<IZVUDPSocketInterface*>(socket.get());
  void** t = Table(self);
  using Int = int32_t (*)(void*);
  using Int64 = int64_t (*)(void*);
  using Void1 = void (*)(void*, intptr_t);
  using Loss = int32_t (*)(void*, uint32_t, uint16_t, uint8_t);
  // Each setter is called with an extra argument of 0 standing for its one parameter, whether
  // pointer, int32_t or string.
  for (int slot : {6, 8, 9, 28, 31}) {
    SCOPED_TRACE(slot);
    reinterpret_cast<Void1>(t[slot])(self, 0);
    EXPECT_EQ(socket->last, slot);
  }
  for (int slot : {10, 11, 12, 13, 14, 15, 20}) {
    SCOPED_TRACE(slot);
    // Only the low 16 bits are compared, because GetLocalPort and GetRemotePort return uint16_t
    // and the rest of the 32-bit value is not set by them. Every slot here is at most 20, so it
    // fits.
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<Int>(t[slot])(self)) & 0xFFFF, static_cast<uint32_t>(slot));
  }
  EXPECT_EQ(reinterpret_cast<Int64>(t[16])(self), 16);
  EXPECT_EQ(reinterpret_cast<Int64>(t[17])(self), 17);
  for (int slot : {32, 33, 34}) {
    SCOPED_TRACE(slot);
    // The loss queries are called with their true parameter types.
    EXPECT_EQ(reinterpret_cast<Loss>(t[slot])(self, 0, 0, 0), slot);
  }
  // The operations with many arguments, through the interface.
  IZVUDPSocketInterface* s = socket.get();
  // These operations are called through the interface rather than the table, since a cast pointer
  // would have to spell out every parameter.
  EXPECT_EQ(s->StartRUDP(0, 0, 0, 0), 18);
  EXPECT_EQ(s->Open(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 19);
  EXPECT_EQ(s->AddPeer(nullptr), 21);
  EXPECT_EQ(s->SendToListEx(nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0), 27);
  EXPECT_EQ(s->SendMulticast(0, nullptr, 0, 0, 0, 0), 30);
}

}  // namespace
