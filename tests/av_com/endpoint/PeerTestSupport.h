// A stand-in for the session around a peer endpoint: parameter and status
// blocks, a socket manager, the endpoint's listen socket, a plain UDP data
// socket on 127.0.0.1 (or another loopback address), a worker thread that
// takes received packets off the socket threads (as the session's receive
// workers do), the status events it was given, and an injectable tick.
#pragma once

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "av_com/net/CZVListenSocket_C.h"
#include "av_com/net/CZVSocketManager_C.h"
#include "av_com/endpoint/ZVJsonMsg.h"
#include "av_com/endpoint/ZVPeerEndpoint.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

// A status event handed to PeerSide::NotifyStatus, with a copy of its bytes.
struct PeerEvent {
  uint32_t code;
  std::vector<uint8_t> data;
  // Little-endian whatever the host order, and bytes past the end count as zero. For example, data
  // {0x01, 0x02} gives U32(0) = 0x0201.
  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4 && at + i < data.size(); ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
  }
  // Event 1015: the two counted texts.
  std::string Text(int which) const {
    // The texts start at offset 12, each a 32-bit little-endian length followed by that many
    // bytes. If the first text is 3 bytes long, Text(1) reads its length word at 12 + 4 + 3 = 19.
    // which must be less than the number of texts the event carries.
    size_t at = 12;
    for (int i = 0;; ++i) {
      const uint32_t n = U32(at);
      if (i == which) return std::string(data.begin() + at + 4, data.begin() + at + 4 + n);
      at += 4 + n;
    }
  }
};

// Login offer as the session's master login writes it: name, password
// block, HID, 61 bytes, 16-bit JSON length, JSON.
inline std::vector<uint8_t> LoginOffer(const std::string& name, const std::string& password, uint32_t hid,
                                       const std::string& json, bool utf8 = false, int extra_after_length = -1) {
  // The name field is zero-padded or truncated to 32 bytes, or to 128 with utf8. The password
  // block is always 32 bytes, and the command word and HID are little-endian. A non-UTF-8 offer is
  // 135 bytes plus the JSON; a UTF-8 offer is 231 bytes plus the JSON.
  const size_t width = utf8 ? 128 : 32;
  std::vector<uint8_t> p(4, 0);
  const uint32_t word = ZVSessionCmdWord(utf8 ? CNT_SRV_C2M_LOGIN_UTF8 : CNT_SRV_C2M_LOGIN, 0);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
  std::vector<uint8_t> field(width, 0);
  std::memcpy(field.data(), name.data(), std::min(name.size(), width));
  p.insert(p.end(), field.begin(), field.end());
  std::vector<uint8_t> secret(32, 0);
  std::memcpy(secret.data(), password.data(), std::min<size_t>(password.size(), 32));
  p.insert(p.end(), secret.begin(), secret.end());
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(hid >> (8 * i)));
  p.insert(p.end(), 61, 0);
  // The declared length keeps only the low 16 bits of the JSON size.
  const uint16_t l = static_cast<uint16_t>(json.size());
  p.push_back(static_cast<uint8_t>(l));
  p.push_back(static_cast<uint8_t>(l >> 8));
  // With extra_after_length >= 0, that many spaces replace the JSON while the length field still
  // declares json.size(). A 20-byte json with extra_after_length 5 declares 20 but carries 5
  // spaces.
  if (extra_after_length >= 0) {
    p.insert(p.end(), static_cast<size_t>(extra_after_length), ' ');
  } else {
    p.insert(p.end(), json.begin(), json.end());
  }
  return p;
}

// A carrier packet with one envelope around the body text.
inline std::vector<uint8_t> JsonPacket(int32_t method, const std::string& body) {
  // The envelope buffer is twice the body plus 256 bytes. Bytes 0-3 hold the carrier word
  // little-endian, and bytes 4-7 hold n exactly as returned. Only max(n, 0) envelope bytes follow,
  // so a negative n yields an 8-byte packet.
  std::vector<char> envelope(body.size() * 2 + 256);
  const int32_t n = ZVJsonMsg_Pack(method, 0, 1, body.c_str(), envelope.data(), static_cast<int32_t>(envelope.size()));
  const size_t length = static_cast<size_t>(std::max(n, 0));
  std::vector<uint8_t> p(8 + length, 0);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(kZVJsonCarrierWord >> (8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
  std::copy_n(envelope.begin(), length, p.begin() + 8);
  return p;
}

// Acts as the host of one peer endpoint. TCP callbacks (OnTcp) and the UDP thread both enqueue
// through Push, and the single worker thread passes packets to Handle one at a time in queue
// order. So the endpoint is never entered from two receive paths at once.
class PeerSide final : public ZVPeerHost {
 public:
  // Creates the socket manager, fills in the HID and name, creates the endpoint with this object
  // as its host, and starts the worker last. It does not listen; StartOnAnyPort does that.
  PeerSide(uint32_t hid, const char* name, const char* udp_address = "127.0.0.1", uint8_t mini_mcu = 0)
      : param_(ZVMParam_Create()), status_(ZVMStatus_Create()) {
    void* out = nullptr;
    CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
    manager_ = ZVComPtr<IZVSocketManagerInterface>::Adopt(static_cast<IZVSocketManagerInterface*>(out));
    param_->HID = hid;
    std::strncpy(param_->UserName, name, sizeof(param_->UserName) - 1);
    param_->ListenPort = 0;
    udp_address_ = udp_address;
    endpoint_ = ZV_EP_CreateForHost(this, mini_mcu);
    worker_ = std::thread([this] { Work(); });
  }
  ~PeerSide() {
    // The worker stops first, so nothing calls into the endpoint but its
    // own destruction, which still sends its hang-ups through this host.
    {
      std::scoped_lock lock(queue_mutex_);
      stop_ = true;
    }
    queue_cond_.notify_all();
    worker_.join();
    ZV_EP_Destroy(endpoint_);
    listen_.reset();
    // The socket is called outside the lock: its threads take the lock
    // from inside the socket's own locks (OnTcp), so holding it around a
    // socket call would order the two the other way.
    ZVComPtr<IZVTCPSocketInterface> outgoing;
    {
      std::scoped_lock lock(outgoing_mutex_);
      outgoing = std::move(outgoing_);
    }
    if (outgoing) outgoing->Close();
    outgoing.reset();
    // By now stop_ is set, so UDP packets that arrive while the receive thread winds down are
    // dropped by Push instead of queued.
    StopUdp();
    manager_.reset();
    ZVMStatus_Destroy(status_);
    ZVMParam_Destroy(param_);
  }

  // ---- ZVPeerHost ----
  ZVMParam* Param() override { return param_; }
  ZVMStatus* Status() override { return status_; }
  IZVSocketManagerInterface* SocketManager() override { return manager_.get(); }
  // Copies length bytes and wakes WaitEvent.
  void NotifyStatus(uint32_t code, const void* data, uint32_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::scoped_lock lock(event_mutex_);
    events_.push_back({code, std::vector<uint8_t>(bytes, bytes + length)});
    event_cond_.notify_all();
  }
  void WakeLoginWait() override {
    std::scoped_lock lock(event_mutex_);
    ++login_wakes_;
    event_cond_.notify_all();
  }
  // Hands the endpoint OnTcp with this object as user data, so its sockets feed the same queue as
  // the dialled one.
  ZVTCPReceiveCallback ReceiveEntry(void** user) override {
    *user = this;
    return &PeerSide::OnTcp;
  }
  IZVListenSocketInterface* ListenSocket() override { return listen_.get(); }
  // Adopts the reference the caller passes and releases any previous listen socket.
  void SetListenSocket(IZVListenSocketInterface* socket) override {
    listen_ = ZVComPtr<IZVListenSocketInterface>::Adopt(socket);
  }
  // For outgoing connections, only the dialled socket matches, by pointer identity. For incoming
  // ones the lookup goes to the listen socket, and the result is empty when listen_ is null or not
  // a CZVListenSocket_C.
  ZVComPtr<IZVTCPSocketInterface> ShareConnection(const void* identity, bool outgoing) override {
    if (outgoing) {
      std::scoped_lock lock(outgoing_mutex_);
      if (outgoing_ && static_cast<const void*>(outgoing_.get()) == identity) return outgoing_;
      return {};
    }
    auto* listen = dynamic_cast<CZVListenSocket_C*>(listen_.get());
    return listen != nullptr ? listen->ShareConnection(identity) : ZVComPtr<IZVTCPSocketInterface>();
  }
  // Closes any earlier socket and thread first, then binds udp_address_ with port 0 so the kernel
  // picks a port. udp_port_ keeps that port in network order. No receive thread starts when bind
  // fails.
  bool CreateDataUDPSocket() override {
    StopUdp();
    udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, udp_address_.c_str(), &a.sin_addr);
    if (::bind(udp_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
    socklen_t size = sizeof(a);
    ::getsockname(udp_fd_, reinterpret_cast<sockaddr*>(&a), &size);
    udp_port_ = a.sin_port;
    udp_stop_ = false;
    udp_thread_ = std::thread([this] { ReceiveUdp(); });
    return true;
  }
  bool HasDataUDPSocket() override { return udp_fd_ >= 0; }
  // Reports 0 while no socket is open, otherwise the bound port in network order.
  uint16_t DataUDPPort() override { return udp_fd_ >= 0 ? udp_port_ : 0; }
  // address and port go straight into sockaddr_in, so both must be in network order. Each copy is
  // sent separately. The result is length if any copy went out whole, otherwise 0. With copies 3
  // and two failures it still returns length, and udp_sends_ grows by 3.
  int32_t SendUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length, int32_t copies) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = port;
    int32_t result = 0;
    for (int i = 0; i < copies; ++i) {
      if (::sendto(udp_fd_, packet, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                   sizeof(to)) == length) {
        result = length;
      }
    }
    udp_sends_ += copies;
    return result;
  }
  // Sends a single plain UDP copy; the last argument is ignored.
  int32_t SendRUDP(uint32_t address, uint16_t port, const uint8_t* packet, int32_t length, uint32_t*) override {
    return SendUDP(address, port, packet, length, 1);
  }
  // Only records the request for RudpCalls and reports 1; no connection is made.
  int32_t CallRUDPPeer(uint32_t peer_id, uint32_t address, uint16_t port) override {
    std::scoped_lock lock(event_mutex_);
    rudp_calls_.push_back({peer_id, address, port});
    event_cond_.notify_all();
    return 1;
  }
  uint32_t Tick() override { return tick_; }
  // No H.323 or SIP call is made beside this stand-in session.
  ZVComManagerInterface* Registry() override { return nullptr; }
  // Tutor data and key-frame requests are discarded by this host.
  void DispatchTutorData(uint32_t, const uint8_t*, int32_t) override {}
  void OnTutorData(uint32_t, uint32_t, const uint8_t*, int32_t) override {}
  void InjectKeyFrameRequest() override {}

  // ---- Test controls ----
  ZV_EP_CONTEXT* endpoint() { return endpoint_; }
  void SetTick(uint32_t tick) { tick_ = tick; }
  uint16_t ListenPort() { return listen_ ? listen_->GetLocalPort() : 0; }  // network order
  uint16_t UdpPort() { return udp_port_; }                                 // network order
  // Read under the status block's session lock, the same lock SetSessionState and Result take.
  int32_t SessionState() {
    std::scoped_lock lock(ZVMStatus_SessionLock(status_));
    return status_->nState;
  }
  void SetSessionState(int32_t state) {
    std::scoped_lock lock(ZVMStatus_SessionLock(status_));
    status_->nState = state;
  }
  int32_t Result() {
    std::scoped_lock lock(ZVMStatus_SessionLock(status_));
    return status_->nResult;
  }
  // Sets or clears only bit 0x2 of dwStatus; the other bits are kept.
  void SetInRoom(bool on) {
    std::scoped_lock lock(ZVMStatus_SessionLock(status_));
    if (on) {
      status_->MyUserInfo.dwStatus |= 0x2;
    } else {
      status_->MyUserInfo.dwStatus &= ~0x2u;
    }
  }
  // Listens on an ephemeral port (as ZV_EP_Start on a fixed one).
  bool StartOnAnyPort() {
    param_->ListenPort = 0;
    void* out = manager_->CreateSocket(kZVSocketListen);
    SetListenSocket(static_cast<IZVListenSocketInterface*>(static_cast<IZVComObject*>(out)));
    listen_->SetBindIP("127.0.0.1");
    void* user = nullptr;
    ZVTCPReceiveCallback receive = ReceiveEntry(&user);
    return listen_->Listen(receive, user, 0, nullptr, nullptr) == 1 && CreateDataUDPSocket();
  }
  // Connects to a callee's port and sends a packet there (the offer): the
  // connection becomes the one this side placed its call on.
  bool Dial(uint16_t port) {
    // Replies on this connection also arrive through OnTcp. The socket becomes outgoing_,
    // replacing any earlier one, only after Connect returned 1.
    IZVComObject* made = manager_->CreateSocket(kZVSocketTCPClient);
    auto socket = ZVComPtr<IZVTCPSocketInterface>::Adopt(static_cast<IZVTCPSocketInterface*>(made));
    if (!socket || socket->Connect(&PeerSide::OnTcp, this, "127.0.0.1", port, 5, nullptr, 0, nullptr, 0, nullptr,
                                   nullptr, 0) != 1) {
      return false;
    }
    std::scoped_lock lock(outgoing_mutex_);
    outgoing_ = socket;
    return true;
  }
  // The pointer is copied under the lock and the send happens outside it, for the lock-order
  // reason given in the destructor. The result is true when SendData returned a positive count.
  bool SendOnDialled(const std::vector<uint8_t>& packet) {
    ZVComPtr<IZVTCPSocketInterface> outgoing;
    {
      std::scoped_lock lock(outgoing_mutex_);
      outgoing = outgoing_;
    }
    return outgoing && outgoing->SendData(packet.data(), static_cast<int32_t>(packet.size()), 1, 0, 1, 0) > 0;
  }
  bool Call(PeerSide& callee, const std::string& nickname, const std::string& password = "pw-never-read") {
    // For nickname "bob" and mini_mcu 0 this yields {"nickname":"bob","mcu":0}.
    const std::string json = R"({"nickname":")" + nickname + R"(","mcu":)" + std::to_string(endpoint_->mini_mcu) + "}";
    // Dials the callee's listen port, then sends a login offer carrying this side's name, HID and
    // the JSON on that connection.
    return Dial(callee.ListenPort()) && SendOnDialled(LoginOffer(param_->UserName, password, param_->HID, json));
  }
  // A plain pointer; no reference is taken, so it is only valid while outgoing_ keeps it.
  IZVTCPSocketInterface* Dialled() {
    std::scoped_lock lock(outgoing_mutex_);
    return outgoing_.get();
  }
  // Counts close notices for the dialled socket, taken in OnTcp on the socket thread.
  int DialledDisconnects() { return dialled_closes_; }

  // Waits for an event with this code (and matching the predicate) that
  // arrived at or after index from.
  std::optional<PeerEvent> WaitEvent(uint32_t code, std::function<bool(const PeerEvent&)> match = nullptr,
                                     int timeout_ms = 15000) {
    // Returns the first match in arrival order, including events recorded before the call; use
    // ClearEvents to ignore older ones. It returns nullopt on timeout. match runs under
    // event_mutex_, so it must not call methods that take that lock.
    std::unique_lock lock(event_mutex_);
    std::optional<PeerEvent> found;
    event_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const PeerEvent& e : events_) {
        if (e.code == code && (!match || match(e))) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int CountEvents(uint32_t code) {
    std::scoped_lock lock(event_mutex_);
    int n = 0;
    for (const PeerEvent& e : events_) n += e.code == code ? 1 : 0;
    return n;
  }
  // Only events are cleared; login wakes and RUDP calls are kept.
  void ClearEvents() {
    std::scoped_lock lock(event_mutex_);
    events_.clear();
  }
  int LoginWakes() {
    std::scoped_lock lock(event_mutex_);
    return login_wakes_;
  }
  struct RudpCall {
    uint32_t peer_id;
    uint32_t address;
    uint16_t port;
  };
  std::vector<RudpCall> RudpCalls() {
    std::scoped_lock lock(event_mutex_);
    return rudp_calls_;
  }
  // Waits until every packet received so far has been handled.
  bool Drain(int timeout_ms = 15000) {
    // Idle means the queue is empty and the worker is not inside Handle. It covers packets already
    // pushed, not ones still in socket buffers.
    std::unique_lock lock(queue_mutex_);
    return idle_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return queue_.empty() && !busy_; });
  }
  // Waits until a condition on the endpoint holds (polled after each
  // handled packet and every 10 ms).
  template <class F>
  bool Until(F condition, int timeout_ms = 15000) {
    // condition runs without any lock every 10 ms, and once more after the deadline passes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

 private:
  // closed marks a close notice. source.tcp is set for TCP packets; address and port, in network
  // order, are set for UDP packets.
  struct Packet {
    std::vector<uint8_t> bytes;
    bool closed = false;
    ZVPeerSource source;
  };

  // Runs on a socket thread. Null data or a non-positive length counts as the connection closing.
  // Nothing is handled here: each packet goes into the queue for the worker.
  static void OnTcp(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface* socket, void* user) {
    auto* self = static_cast<PeerSide*>(user);
    Packet p;
    p.source.tcp = socket;
    if (data == nullptr || length <= 0) {
      p.closed = true;
      if (static_cast<const void*>(socket) == self->outgoing_identity()) ++self->dialled_closes_;
    } else {
      p.bytes.assign(data, data + length);
    }
    self->Push(std::move(p));
  }
  const void* outgoing_identity() {
    std::scoped_lock lock(outgoing_mutex_);
    return outgoing_.get();
  }
  // Once stop_ is set, packets are dropped.
  void Push(Packet p) {
    std::scoped_lock lock(queue_mutex_);
    if (stop_) return;
    queue_.push_back(std::move(p));
    queue_cond_.notify_all();
  }
  // The 20 ms poll timeout lets the loop notice udp_stop_ within about 20 ms. The sender's address
  // and port are kept in network order as the packet's source.
  void ReceiveUdp() {
    std::vector<uint8_t> buffer(65536);
    while (!udp_stop_) {
      pollfd p{udp_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof(from);
      const ssize_t n = ::recvfrom(udp_fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) continue;
      Packet packet;
      packet.bytes.assign(buffer.begin(), buffer.begin() + n);
      packet.source.address = from.sin_addr.s_addr;
      packet.source.port = from.sin_port;
      Push(std::move(packet));
    }
  }
  // Joins the thread before closing the descriptor, so the thread never polls a closed descriptor.
  // exchange lets only one caller close it.
  void StopUdp() {
    udp_stop_ = true;
    if (udp_thread_.joinable()) udp_thread_.join();
    const int fd = udp_fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  // The session's part: commands 0x82/0x8D and 0x53, close notices.
  void Handle(const Packet& p) {
    // Close notices reach the endpoint only while the session is in the peer login state;
    // otherwise they are dropped.
    if (p.closed) {
      if (SessionState() == kZVLoginStatePeer) {
        ZV_EP_OnSocketClosed(endpoint_, static_cast<IZVTCPSocketInterface*>(const_cast<void*>(p.source.tcp)));
      }
      return;
    }
    if (p.bytes.size() < 4) return;
    // The command word is read little-endian. The top byte is cast to uint32_t before shifting it
    // into bit 31.
    const uint32_t word = p.bytes[0] | p.bytes[1] << 8 | p.bytes[2] << 16 | static_cast<uint32_t>(p.bytes[3]) << 24;
    if (ZVCmdWord_Kind(word) != kZVKindCommand) return;
    const uint8_t id = ZVCmdWord_Command(word);
    const uint8_t* payload = p.bytes.data() + 4;
    const auto length = static_cast<int32_t>(p.bytes.size() - 4);
    // Login offers are taken only from TCP, and the UTF-8 flag comes from which login command
    // arrived.
    if ((id == CNT_SRV_C2M_LOGIN || id == CNT_SRV_C2M_LOGIN_UTF8) && p.source.tcp != nullptr) {
      ZV_EP_OnRcvCall(endpoint_, payload, length, p.source.tcp, id == CNT_SRV_C2M_LOGIN_UTF8 ? 1 : 0);
    } else if (id == CNT_PEER_JSON) {
      const char* envelope = nullptr;
      int32_t envelope_length = 0;
      // The carrier is unwrapped, and only its envelope goes to the endpoint, together with the
      // packet's source.
      if (ZVJsonMsg_CarrierEnvelope(payload, length, &envelope, &envelope_length)) {
        ZV_EP_OnRcvJsonEnvelope(endpoint_, envelope, envelope_length, p.source);
      }
    }
  }
  // The lock is released around Handle so Push and Drain can proceed. busy_ stays set while a
  // packet is being handled, so Drain cannot report idle between the pop and the end of Handle.
  void Work() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      queue_cond_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // stop_ is checked before the queue, so packets still queued at destruction are never
      // handled.
      if (stop_) return;
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Handle(p);
      lock.lock();
      busy_ = false;
      idle_cond_.notify_all();
    }
  }

  // Both blocks are owned and destroyed last in the destructor, after the endpoint and the
  // sockets.
  ZVMParam* param_;
  ZVMStatus* status_;
  ZVComPtr<IZVSocketManagerInterface> manager_;
  ZVComPtr<IZVListenSocketInterface> listen_;
  std::mutex outgoing_mutex_;
  ZVComPtr<IZVTCPSocketInterface> outgoing_;
  std::atomic<int> dialled_closes_{0};
  std::string udp_address_;
  // -1 while no UDP socket is open; it is atomic because DataUDPPort and SendUDP read it from
  // other threads.
  std::atomic<int> udp_fd_{-1};
  uint16_t udp_port_ = 0;
  std::atomic<bool> udp_stop_{false};
  std::thread udp_thread_;
  // Counts every attempted copy, whether or not the send succeeded.
  std::atomic<int> udp_sends_{0};
  std::atomic<uint32_t> tick_{1000000};
  ZV_EP_CONTEXT* endpoint_ = nullptr;

  std::mutex event_mutex_;
  std::condition_variable event_cond_;
  std::vector<PeerEvent> events_;
  int login_wakes_ = 0;
  std::vector<RudpCall> rudp_calls_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cond_;
  std::condition_variable idle_cond_;
  std::deque<Packet> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};
