/*
 * Runs the peer-to-peer side of the endpoint: a list of connection records keyed by peer id that
 * holds direct peers (kZVPeerNative), reached over TCP and UDP, beside H.323 and SIP calls made by
 * the call glue. A direct call starts when the callee reads the caller's login packet in
 * ZV_EP_OnRcvCall and answers with a JSON call ack; the caller's ZV_EP_OnRcvCallAck then lists its
 * own record, probes UDP with a test and ack exchange and, once accepted, media flows over RUDP,
 * UDP or TCP. Hang-ups, link probes and layouts travel as JSON commands packed by
 * ZV_EP_SendJsonCmd and dispatched by ZV_EP_OnRcvJsonEnvelope. The recursive endpoint lock guards
 * the list and the host's session lock guards its parameter and status blocks; most paths gather
 * records or ids under the list lock and disconnect, raise events or reach the call managers after
 * releasing it.
 */
#include "av_com/endpoint/ZVPeerEndpoint.h"

#include <arpa/inet.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/protocol/ZVSessionRecords.h"

namespace {

// Login packet as the callee reads it: name, password block, HID, 61 bytes
// of version information, the 16-bit JSON length.
constexpr int32_t kPasswordBytes = 32;
constexpr int32_t kVersionBytes = 61;
// With UTF-8 names the caller's name field is 128 bytes wide, otherwise 32, and every later offset
// of the login packet shifts with it.
constexpr int32_t kNameWidthUtf8 = 128;
constexpr int32_t kNameWidthLocal = 32;
// Envelope buffer: enough for a short body, else the body plus room for the
// header and the envelope's own text.
constexpr size_t kSmallBodyLimit = 2049;
// Example: a 2000-byte body gets a 2176-byte buffer and a 3000-byte body gets 3000 + 128 = 3128
// bytes; the 8-byte carrier head comes out of the same buffer.
constexpr size_t kSmallPacket = 2176;
constexpr size_t kEnvelopeReserve = 128;
constexpr int kWriteFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;
// A UDP test goes out as this many copies through SendUDP, while its ack goes out once.
constexpr int32_t kUdpTestCopies = 3;

// An event payload's text: its length, then its bytes without a terminator.
void AppendCountedText(ZVByteAppender& p, const std::string& text) {
  p.U32(static_cast<uint32_t>(text.size())).Bytes(text.data(), text.size());
}

void Notify(ZV_EP_CONTEXT* endpoint, uint32_t event, const ZVByteAppender& p) {
  endpoint->host->NotifyStatus(event, p.b.data(), static_cast<uint32_t>(p.b.size()));
}

std::string Dotted(uint64_t address) {
  in_addr a{};
  a.s_addr = static_cast<uint32_t>(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// Copies at most max_bytes and at most size - 1 bytes, stopping at a NUL, into a zeroed field, so
// the result is always terminated; the login packet's name is read with max_bytes bounded by the
// packet length, so an unterminated name never reads past the payload.
void CopyText(char* out, size_t size, const char* text, size_t max_bytes) {
  std::memset(out, 0, size);
  if (text == nullptr) return;
  size_t n = 0;
  while (n < max_bytes && n + 1 < size && text[n] != '\0') ++n;
  std::memcpy(out, text, n);
}

// Own json object handle.
struct JsonPut {
  // Lets JsonPtr put a body when it leaves scope, on every return path.
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Empty when json-c cannot allocate; callers test it before adding members.
JsonPtr NewBody() { return JsonPtr(json_object_new_object()); }
void AddInt(json_object* body, const char* key, int32_t value) {
  json_object_object_add(body, key, json_object_new_int(value));
}

// The host's status block lock, taken below for every read or write of its parameter and status
// fields.
CZVLocker_C& SessionLock(ZV_EP_CONTEXT* endpoint) { return ZVMStatus_SessionLock(endpoint->host->Status()); }

uint32_t OwnHID(ZV_EP_CONTEXT* endpoint) {
  std::scoped_lock lock(SessionLock(endpoint));
  return endpoint->host->Param()->HID;
}

// The status block is read once into a local: the analysis cannot know
// that the host hands out the same block at every call.
bool OwnInRoom(ZV_EP_CONTEXT* endpoint) {
  ZVMStatus* status = endpoint->host->Status();
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  return (status->MyUserInfo.dwStatus & kZVUserStatusInRoom) != 0;
}

void SetSessionState(ZV_EP_CONTEXT* endpoint, int32_t state) {
  ZVMStatus* status = endpoint->host->Status();
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  status->nState = state;
}

// The result is written under the session lock before ZV_EP_OnRcvCallAck wakes the login wait,
// which reads it.
void SetResult(ZV_EP_CONTEXT* endpoint, int32_t result) {
  ZVMStatus* status = endpoint->host->Status();
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  status->nResult = result;
}

// A call of ours goes on: the manager stamps packets with our HID, the own
// record carries it, and the current room is no server room.
void EnterPeerCall(ZV_EP_CONTEXT* endpoint) {
  // Unlike EnterPeerSession below, this sets room type 0 and leaves the room status bits alone;
  // the HID is read under its own short lock, so the session lock is not held while the socket
  // manager is called.
  const uint32_t hid = OwnHID(endpoint);
  if (IZVSocketManagerInterface* manager = endpoint->host->SocketManager()) {
    manager->SetSenderID(2, static_cast<int32_t>(hid));
  }
  ZVMStatus* status = endpoint->host->Status();
  std::scoped_lock lock(ZVMStatus_SessionLock(status));
  status->MyUserInfo.dwUserID = hid;
  status->CurRoom.bRoomType = 0;
}

// A record is freed only after it has left the list, or when it never joined it.
void FreeRecord(ZV_EP_CONNECTION* record) { delete record; }

// Under the endpoint lock: the index of a listed record, or -1.
int IndexOfLocked(ZV_EP_CONTEXT* endpoint, const ZV_EP_CONNECTION* record) {
  // Pointers are compared, not peer ids, so a record replaced by another with the same id no
  // longer counts as listed.
  for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
    if (endpoint->connections.GetAt(i) == record) return i;
  }
  return -1;
}

ZV_EP_CONNECTION* RecordAt(ZV_EP_CONTEXT* endpoint, int i) {
  return static_cast<ZV_EP_CONNECTION*>(endpoint->connections.GetAt(i));
}

// Under the endpoint lock: the record of a peer id whose call-control
// connection is the given one.  A peer's "uid" is believed only on its own
// connection.
ZV_EP_CONNECTION* FindOnConnectionLocked(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, const void* connection) {
  // Example: a peer listed as id 7 on connection A sends a command claiming uid 7 over connection
  // B; the pointers differ, null comes back and the command is ignored. A null connection never
  // matches.
  ZV_EP_CONNECTION* record = ZV_EP_FindConnection(endpoint, peer_id);
  if (record == nullptr || connection == nullptr) return nullptr;
  return static_cast<const void*>(record->tcp.get()) == connection ? record : nullptr;
}

// Under the endpoint lock: the record of a peer id that may send UDP from
// this address.
ZV_EP_CONNECTION* FindFromAddressLocked(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, uint32_t address) {
  // Only the address is compared, not the port, because the UDP test is what learns the peer's
  // port.
  ZV_EP_CONNECTION* record = ZV_EP_FindConnection(endpoint, peer_id);
  if (record == nullptr || static_cast<uint32_t>(record->address) != address) return nullptr;
  return record;
}

void NotifyConnected(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, uint32_t remote_mini_mcu) {
  // Payload: peer id, the peer's mini-MCU flag, own HID and the list size at the moment of the
  // event, each as 32 bits.
  ZVByteAppender p;
  p.U32(peer_id)
      .U32(remote_mini_mcu)
      .U32(OwnHID(endpoint))
      .U32(static_cast<uint32_t>(ZV_EP_GetConnectionCount(endpoint)));
  Notify(endpoint, kZVEventPeerConnected, p);
}

// Sends a packet to one record under the endpoint lock; the send result.
int32_t SendToRecordLocked(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, const uint8_t* packet, int32_t length,
                           uint8_t use_tcp, int32_t copies, int32_t result) {
  // Over TCP the caller's result passes through on success, and 0 comes back when the record has
  // no socket or the send fails; over UDP the host's SendUDP result is returned, and 0 while the
  // peer's UDP port is unknown.
  if (use_tcp != 0) {
    if (!record->tcp || record->tcp->SendData(packet, length, 1, 0, 1, 0) < 0) return 0;
    return result;
  }
  if (record->udp_port == 0) return 0;
  return endpoint->host->SendUDP(static_cast<uint32_t>(record->address), record->udp_port, packet, length, copies);
}

// The endpoint as the call glue sees it: H.323 and SIP calls are records of
// kind 5 and 6 in the same list.  The glue gets copies of them, taken under
// the endpoint lock, and calls the managers only after that lock is
// released, so a library calling back on another thread can never deadlock
// against it.
class EndpointCallHost final : public ZVEPCallHost {
 public:
  // Holds the endpoint without owning it; ZV_EP_CreateForHost makes this object and ZV_EP_Destroy
  // deletes it once the glue is gone.
  explicit EndpointCallHost(ZV_EP_CONTEXT* endpoint) : ep_(endpoint) {}
  ~EndpointCallHost() = default;

  ZVComManagerInterface* Registry() override { return ep_->host->Registry(); }
  int32_t GetState() override { return ep_->state; }
  void SetState(int32_t state) override { ep_->state = state; }

  // The record is filled before the lock so only the list change happens under it;
  // ZV_EP_AddConnection takes the recursive lock again inside the scope below and moves the
  // session state to the peer login state.
  void AddCallRecord(const ZVEPCallRecord& call) override {
    ZV_EP_CONNECTION* record = ZV_EP_NewConnection(ep_);
    record->address = call.address;
    record->peer_id = call.peer_id;
    record->incoming = 0;
    record->call_state = call.call_state;
    record->utf8 = 0;
    CopyText(record->nickname, sizeof(record->nickname), call.nickname, sizeof(record->nickname) - 1);
    record->kind = call.kind;
    CopyText(record->call_token, sizeof(record->call_token), call.token, sizeof(record->call_token) - 1);
    ZV_EP_CONNECTION* old = nullptr;
    {
      // One lock over both steps: nobody can list the same number between.
      std::scoped_lock lock(ep_->lock);
      const int at = ep_->connections.Find(call.peer_id);
      if (at >= 0) {
        old = RecordAt(ep_, at);
        ep_->connections.RemoveAt(at);
      }
      ZV_EP_AddConnection(ep_, record);
    }
    // The replaced record is freed after the lock is released; with nothing replaced old is null
    // and the delete does nothing.
    FreeRecord(old);
  }

  bool FindCallRecord(uint32_t peer_id, ZVEPCallRecord* out) override {
    std::scoped_lock lock(ep_->lock);
    const ZV_EP_CONNECTION* record = ZV_EP_FindConnection(ep_, peer_id);
    // A direct peer's record gives false even when its id matches, so the glue never takes a
    // direct peer for one of its calls.
    if (record == nullptr || record->kind == kZVPeerNative) return false;
    Copy(*record, out);
    return true;
  }

  void SetCallRecordState(uint32_t peer_id, int32_t call_state) override {
    std::scoped_lock lock(ep_->lock);
    ZV_EP_CONNECTION* record = ZV_EP_FindConnection(ep_, peer_id);
    if (record != nullptr && record->kind != kZVPeerNative) record->call_state = call_state;
  }

  // Peer id 0 selects every call record; copies are returned so the glue can use them after the
  // lock is gone.
  std::vector<ZVEPCallRecord> CallRecords(uint32_t peer_id) override {
    std::vector<ZVEPCallRecord> out;
    std::scoped_lock lock(ep_->lock);
    for (int i = 0; i < ep_->connections.GetSize(); ++i) {
      const ZV_EP_CONNECTION* record = RecordAt(ep_, i);
      if (record->kind == kZVPeerNative || (peer_id != 0 && record->peer_id != peer_id)) continue;
      Copy(*record, &out.emplace_back());
    }
    return out;
  }

  void DisconnectConnectionByID(uint32_t peer_id, int32_t reason, bool notify) override {
    ZV_EP_DisconnectConnectionByID(ep_, peer_id, reason, notify ? 1 : 0);
  }
  int32_t GetConnectionCount() override { return ZV_EP_GetConnectionCount(ep_); }
  bool IsUserInServerRoom() override { return OwnInRoom(ep_); }

  // A call with an H.323 or SIP system: packets carry our HID, the own
  // record carries it, and the current room is marked as a call room.
  void EnterPeerSession() override {
    const uint32_t hid = ::OwnHID(ep_);
    if (IZVSocketManagerInterface* manager = ep_->host->SocketManager()) {
      manager->SetSenderID(2, static_cast<int32_t>(hid));
    }
    ZVMStatus* status = ep_->host->Status();
    std::scoped_lock lock(ZVMStatus_SessionLock(status));
    status->MyUserInfo.dwUserID = hid;
    status->CurRoom.bRoomType = 1;
    status->CurRoom.dwRoomStatus |= kCallRoomStatus;
  }
  uint32_t OwnHID() override { return ::OwnHID(ep_); }

  void NotifyCall(uint32_t peer_id, int32_t code, int32_t direction, uint32_t address, const char* nickname,
                  int32_t utf8, int32_t kind) override {
    // A call by number has no address: its name stands in.
    const std::string shown = address != 0 ? Dotted(address) : std::string(nickname != nullptr ? nickname : "");
    ZV_EP_NotifyCall(ep_, peer_id, code, direction, shown.c_str(), nickname, static_cast<uint32_t>(utf8), kind);
  }
  int32_t NotifyStatus(int32_t code, const uint8_t* data, int32_t length) override {
    // A negative length is dropped; the return is 0 whether or not the event went out.
    if (length < 0) return 0;
    ep_->host->NotifyStatus(static_cast<uint32_t>(code), data, static_cast<uint32_t>(length));
    return 0;
  }
  void DispatchTutorData(uint32_t channel_word, const uint8_t* payload, int32_t length) override {
    ep_->host->DispatchTutorData(channel_word, payload, length);
  }
  void OnTutorData(uint32_t channel_word, uint32_t source, const uint8_t* data, int32_t length) override {
    ep_->host->OnTutorData(channel_word, source, data, length);
  }
  void InjectKeyFrameRequest() override { ep_->host->InjectKeyFrameRequest(); }
  uint32_t Tick() override { return ep_->host->Tick(); }

 private:
  // Room status bit of a room that is a call with an H.323 or SIP system.
  static constexpr uint32_t kCallRoomStatus = 0x400;

  static void Copy(const ZV_EP_CONNECTION& record, ZVEPCallRecord* out) {
    out->peer_id = record.peer_id;
    out->address = static_cast<uint32_t>(record.address);
    CopyText(out->nickname, sizeof(out->nickname), record.nickname, sizeof(out->nickname) - 1);
    out->kind = record.kind;
    CopyText(out->token, sizeof(out->token), record.call_token, sizeof(out->token) - 1);
    out->call_state = record.call_state;
    // The peer's mini-MCU flag is cut to 8 bits for the glue's record.
    out->remote_mini_mcu = static_cast<uint8_t>(record.remote_mini_mcu);
  }

  ZV_EP_CONTEXT* ep_;
};

}  // namespace

ZV_EP_CONTEXT* ZV_EP_CreateForHost(ZVPeerHost* host, uint8_t mini_mcu) {
  if (host == nullptr) return nullptr;
  auto* endpoint = new ZV_EP_CONTEXT();
  endpoint->host = host;
  endpoint->mini_mcu = mini_mcu;
  // A mini MCU takes up to 3 connections, a plain endpoint 1.
  endpoint->limit = mini_mcu != 0 ? 3 : 1;
  // The call host is made before the glue because the glue keeps its pointer for all later calls.
  endpoint->call_host = new EndpointCallHost(endpoint);
  endpoint->calls = ZV_EP_CreateCallGlue(endpoint->call_host);
  return endpoint;
}

void ZV_EP_Destroy(ZV_EP_CONTEXT* endpoint) {
  if (endpoint == nullptr) return;
  ZVLog_Printf(0, "EP:Stop EP");
  // Peer id 0 hangs up every record, and since notify follows the peer id no per-record gone event
  // is raised.
  ZV_EP_HangupCall(endpoint, 0);
  // Both call managers stop here: their libraries' threads and the H.323
  // worker are joined, so no call event reaches the endpoint after this.
  ZV_EP_DestroyCallGlue(endpoint->calls);
  endpoint->calls = nullptr;
  // Records a hang-up could not reach (a call that came in while the
  // managers stopped) and the list itself.
  std::vector<ZV_EP_CONNECTION*> left;
  {
    std::scoped_lock lock(endpoint->lock);
    for (int i = 0; i < endpoint->connections.GetSize(); ++i) left.push_back(RecordAt(endpoint, i));
    endpoint->connections.RemoveAll();
  }
  for (ZV_EP_CONNECTION* record : left) FreeRecord(record);
  // The call host goes only after the glue, whose managers call into it until they stop.
  delete static_cast<EndpointCallHost*>(endpoint->call_host);
  // Host and release function are read before the endpoint is deleted, and the host is released
  // last, so nothing in the freed endpoint is touched afterwards.
  ZVPeerHost* host = endpoint->host;
  void (*release_host)(ZVPeerHost*) = endpoint->release_host;
  delete endpoint;
  if (release_host != nullptr) release_host(host);
}

bool ZV_EP_Start(ZV_EP_CONTEXT* endpoint) {
  if (endpoint == nullptr) return false;
  ZVPeerHost* host = endpoint->host;
  // A listen socket already on the host is reused; otherwise one is made through the socket
  // manager, stored on the host and read back from it.
  IZVListenSocketInterface* listen = host->ListenSocket();
  if (listen == nullptr) {
    IZVSocketManagerInterface* manager = host->SocketManager();
    IZVComObject* made = manager != nullptr ? manager->CreateSocket(kZVSocketListen) : nullptr;
    host->SetListenSocket(static_cast<IZVListenSocketInterface*>(made));
    listen = host->ListenSocket();
  }
  uint16_t port = 0;
  {
    std::scoped_lock lock(SessionLock(endpoint));
    // A zero listen port is replaced by the default and written back, so later readers of the
    // parameter see the port in use.
    if (host->Param()->ListenPort == 0) host->Param()->ListenPort = kZVDefaultListenPort;
    port = host->Param()->ListenPort;
  }
  void* user = nullptr;
  ZVTCPReceiveCallback receive = host->ReceiveEntry(&user);
  // Listen takes the port in network order and returns 1 on success.
  if (listen == nullptr || listen->Listen(receive, user, htons(port), nullptr, nullptr) != 1) {
    ZVLog_Printf(0, "EP:Failed to create listen socket @port:%d", port);
    return false;
  }
  // Idle connections are looked at every 100 s (the listen socket's floor).
  listen->SetIdleTimeout(1, 5000);
  // Without the data UDP socket Start reports failure.
  if (!host->CreateDataUDPSocket()) return false;
  ZVLog_Printf(0, "EP:Succeed to start EP , listen socket @port:%d, UDP Socket @port %d", port,
               ntohs(host->DataUDPPort()));
  return true;
}

ZV_EP_CONNECTION* ZV_EP_NewConnection(ZV_EP_CONTEXT* endpoint) {
  auto* record = new ZV_EP_CONNECTION();
  record->endpoint = endpoint;
  // The activity time starts at creation, so a record that never hears from its peer is timed out
  // by ZV_EP_DetectLink counting from here.
  record->last_active = endpoint != nullptr ? endpoint->host->Tick() : 0;
  return record;
}

void ZV_EP_AddConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record) {
  {
    std::scoped_lock lock(endpoint->lock);
    // The list stays sorted by peer id for Find and Lookup; the session state changes after the
    // list lock is released, under the session lock alone.
    endpoint->connections.AddSorted(record, record->peer_id);
  }
  SetSessionState(endpoint, kZVLoginStatePeer);
}

void ZV_EP_RemoveConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record) {
  std::scoped_lock lock(endpoint->lock);
  const int at = endpoint->connections.Find(record->peer_id);
  if (at >= 0) endpoint->connections.RemoveAt(at);
}

ZV_EP_CONNECTION* ZV_EP_FindConnection(ZV_EP_CONTEXT* endpoint, uint32_t peer_id) {
  std::scoped_lock lock(endpoint->lock);
  // The pointer is returned after the lock is released, so a caller that uses the record holds the
  // endpoint lock around this call, as the Locked helpers and handlers here do; otherwise another
  // thread could free it.
  return static_cast<ZV_EP_CONNECTION*>(endpoint->connections.Lookup(peer_id));
}

int32_t ZV_EP_GetConnectionCount(ZV_EP_CONTEXT* endpoint) {
  if (endpoint == nullptr) return 0;
  std::scoped_lock lock(endpoint->lock);
  return endpoint->connections.GetSize();
}

bool ZV_EP_IsPeerAddress(ZV_EP_CONTEXT* endpoint, uint32_t address, uint16_t port) {
  if (endpoint == nullptr || address == 0) return false;
  std::scoped_lock lock(endpoint->lock);
  for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
    const auto* record = static_cast<const ZV_EP_CONNECTION*>(endpoint->connections.GetAt(i));
    if (record != nullptr && static_cast<uint32_t>(record->address) == address &&
        (record->udp_port == 0 || record->udp_port == port)) {
      return true;
    }
  }
  return false;
}

void ZV_EP_SetMiniMCU(ZV_EP_CONTEXT* endpoint, uint8_t mini_mcu) {
  if (endpoint == nullptr) return;
  std::scoped_lock lock(endpoint->lock);
  endpoint->mini_mcu.store(mini_mcu);
}

void ZV_EP_SetConnectionLimit(ZV_EP_CONTEXT* endpoint, int32_t limit) {
  if (endpoint == nullptr) return;
  std::scoped_lock lock(endpoint->lock);
  endpoint->limit.store(limit);
}

uint8_t ZV_EP_IsRemoteMiniMCU(ZV_EP_CONTEXT* endpoint, uint32_t peer_id) {
  // The lock is held around the lookup because the record is read after ZV_EP_FindConnection
  // returns; 0 when the peer is not listed.
  std::scoped_lock lock(endpoint->lock);
  ZV_EP_CONNECTION* record = ZV_EP_FindConnection(endpoint, peer_id);
  return record != nullptr ? static_cast<uint8_t>(record->remote_mini_mcu) : 0;
}

bool ZV_EP_HasH323SipConnection(ZV_EP_CONTEXT* endpoint) {
  std::scoped_lock lock(endpoint->lock);
  for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
    // Any record of a kind other than native counts, whatever its call state.
    if (RecordAt(endpoint, i)->kind != kZVPeerNative) return true;
  }
  return false;
}

void ZV_EP_SetState(ZV_EP_CONTEXT* endpoint, int32_t state) { endpoint->state = state; }
int32_t ZV_EP_GetState(ZV_EP_CONTEXT* endpoint) { return endpoint->state; }

bool ZV_EP_GetCallToken(ZV_EP_CONTEXT* endpoint, int32_t kind, char* token) {
  // The first listed record of that kind wins; token, when given, receives up to the whole call
  // token field.
  std::scoped_lock lock(endpoint->lock);
  for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
    ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
    if (record->kind != kind) continue;
    if (token != nullptr) CopyText(token, sizeof(record->call_token), record->call_token, sizeof(record->call_token));
    return true;
  }
  return false;
}

bool ZV_EP_GetH323Token(ZV_EP_CONTEXT* endpoint, char* token) {
  return ZV_EP_GetCallToken(endpoint, kZVPeerH323, token);
}
bool ZV_EP_GetSipToken(ZV_EP_CONTEXT* endpoint, char* token) { return ZV_EP_GetCallToken(endpoint, kZVPeerSip, token); }

bool ZV_EP_SendJsonCmd(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t method, json_object* body,
                       uint8_t use_tcp, int32_t udp_copies) {
  if (body == nullptr) return false;
  size_t body_length = 0;
  // The body is written compactly; its text belongs to body and ZVJsonMsg_Pack copies it into the
  // envelope.
  const char* body_text = json_object_to_json_string_length(body, kWriteFlags, &body_length);
  if (body_text == nullptr) return false;
  const size_t buffer_size = body_length < kSmallBodyLimit ? kSmallPacket : body_length + kEnvelopeReserve;
  std::vector<uint8_t> packet(buffer_size);
  // Each command takes the next serial; fetch_add returns the value before the increment.
  const int32_t serial = endpoint->json_serial.fetch_add(1);
  // The envelope is packed 8 bytes into the buffer, leaving room for the carrier head in front; a
  // negative result, such as kZVJsonPackNoRoom, ends the send here.
  const int32_t length =
      ZVJsonMsg_Pack(method, serial, 1, body_text, reinterpret_cast<char*>(packet.data() + kZVJsonCarrierHead),
                     static_cast<int32_t>(buffer_size - kZVJsonCarrierHead));
  if (length <= 0) {
    ZVLog_Printf(0, "EP:Failed to pack json msg:cmd:%d, res:%d, buflen:%d ", method, length,
                 static_cast<int>(buffer_size));
    return false;
  }
  // The carrier head (word, then the envelope's length) goes in front of
  // the envelope packed in place.
  ZVByteWriter head(packet.data(), static_cast<size_t>(kZVJsonCarrierHead));
  // Word, then envelope length, fill exactly the 8 bytes before the envelope; the packet sent is
  // head plus envelope, without the terminator Pack wrote.
  head.PutU32(kZVJsonCarrierWord);
  head.PutU32(static_cast<uint32_t>(length));
  const int32_t packet_length = length + kZVJsonCarrierHead;
  // Starts as the envelope length, so a successful TCP send to one record reports it; with a null
  // record and an empty list nothing is sent and this value still counts as success.
  int32_t result = length;
  {
    std::scoped_lock lock(endpoint->lock);
    if (record != nullptr) {
      result = SendToRecordLocked(endpoint, record, packet.data(), packet_length, use_tcp, udp_copies, result);
    } else {
      for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
        // Example over TCP: results 300, 0 and 300 for three records leave 0; over UDP the same
        // results leave 300.
        const int32_t sent = SendToRecordLocked(endpoint, RecordAt(endpoint, i), packet.data(), packet_length, use_tcp,
                                                udp_copies, result);
        // A TCP failure stays; for UDP the last send decides.
        result = use_tcp != 0 ? std::min(result, sent) : sent;
      }
    }
  }
  if (result <= 0) {
    ZVLog_Printf(0, "EP:Failed to Send json msg:cmd:%d, res:%d, buflen:%d ", method, result,
                 static_cast<int>(buffer_size));
  }
  return result > 0;
}

int32_t ZV_EP_SendData(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, const uint8_t* packet, int32_t length, uint8_t pack,
                       int32_t pace, int32_t importance, uint8_t split) {
  if (endpoint == nullptr) return 0;
  bool ok = true;
  std::scoped_lock lock(endpoint->lock);
  for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
    ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
    // Records without a TCP socket are skipped, so H.323 and SIP records receive nothing here;
    // with a peer id the loop stops after that peer's record, and with 0 one failed send makes the
    // whole result 0.
    if (!record->tcp || (peer_id != 0 && record->peer_id != peer_id)) continue;
    if (record->tcp->SendData(packet, length, pack, pace, importance, split) < 0) ok = false;
    if (peer_id != 0) break;
  }
  return ok ? length : 0;
}

void ZV_EP_ForwardMediaData(ZV_EP_CONTEXT* endpoint, const uint8_t* packet, int32_t length, uint8_t video,
                            uint32_t source_peer_id) {
  int32_t send_protocol = 0;
  {
    std::scoped_lock lock(SessionLock(endpoint));
    // The send protocol is read under the session lock before the list lock is taken, so the two
    // locks are not held together here.
    send_protocol = endpoint->host->Param()->SendProtocol;
  }
  std::vector<uint32_t> calls;
  {
    std::scoped_lock lock(endpoint->lock);
    for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
      ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
      // Only connected records receive media, and the record the media came from is skipped so it
      // is not sent back.
      if (record->call_state != kZVCallStateConnected || record->peer_id == source_peer_id) continue;
      if (record->kind != kZVPeerNative) {
        // H.323 and SIP records are only gathered by id here and fed to their managers below.
        calls.push_back(record->peer_id);
        continue;
      }
      const auto address = static_cast<uint32_t>(record->address);
      // UDP is used only when the UDP test has succeeded, both sides' protocol is 1 and the peer's
      // port is known; video then goes through RUDP with the record's own sequence counter and
      // audio as one plain UDP copy. Otherwise the TCP socket carries the packet.
      if (record->udp_tested != 0 && send_protocol == 1 && record->receive_protocol == 1 && record->udp_port != 0) {
        if (video != 0) {
          endpoint->host->SendRUDP(address, record->udp_port, packet, length, &record->udp_sequence);
        } else {
          endpoint->host->SendUDP(address, record->udp_port, packet, length, 1);
        }
      } else if (record->tcp) {
        record->tcp->SendData(packet, length, 1, 0, 0, 1);
      }
    }
  }
  // The call managers are given the media after the lock is released (the
  // glue takes its own copy of each record), so a library calling back on
  // its own thread cannot deadlock against the endpoint lock.
  for (uint32_t peer_id : calls) ZV_EP_SendMediaToCallManager(endpoint->calls, peer_id, packet, length, video != 0);
}

void ZV_EP_DisconnectConnectionByID(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, int32_t reason, uint8_t notify) {
  ZV_EP_CONNECTION* found = nullptr;
  {
    std::scoped_lock lock(endpoint->lock);
    const int at = endpoint->connections.Find(peer_id);
    if (at >= 0) {
      // The record leaves the list under the lock and is handed to ZV_EP_DisconnectConnection,
      // which frees it, after the lock is released; an unknown id only logs the ids still listed.
      found = RecordAt(endpoint, at);
      endpoint->connections.RemoveAt(at);
    } else {
      ZVLog_Printf(0, "EP: ZV_EP_DisconnectConnectionByID / Not found remote , UID:%d", static_cast<int>(peer_id));
      for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
        ZVLog_Printf(0, "    EP: connection UID:%d, index:%d", static_cast<int>(RecordAt(endpoint, i)->peer_id), i);
      }
    }
  }
  if (found != nullptr) ZV_EP_DisconnectConnection(endpoint, found, reason, notify);
}

void ZV_EP_DisconnectConnection(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t reason, uint8_t notify) {
  // Takes a record already out of the list and frees it at the end, so the caller must not use it
  // afterwards.
  ZVLog_Printf(0, "EP:Disconnection UID:%u, ip:%s,  code:%d (0:normal,1:block,2:timeout)", record->peer_id,
               Dotted(record->address).c_str(), reason);
  // A direct peer's socket closes once pending data is sent and is dropped from the record; an
  // H.323 or SIP record's call is hung up by its manager with the stored token.
  if (record->kind == kZVPeerNative && record->tcp) {
    record->tcp->CloseWhenSent();
    record->tcp.reset();
  } else if (record->kind != kZVPeerNative) {
    (void)ZV_EP_CallManagerHangUp(endpoint->calls, record->kind, record->call_token);
  }
  // Counted after removal: with two peers listed and one disconnected, the gone event carries 1.
  const int32_t left = ZV_EP_GetConnectionCount(endpoint);
  if (notify != 0) {
    ZVByteAppender p;
    // Gone event payload: peer id, reason and the remaining count, each as 32 bits.
    p.U32(record->peer_id).U32(static_cast<uint32_t>(reason)).U32(static_cast<uint32_t>(left));
    Notify(endpoint, kZVEventPeerGone, p);
  }
  // A mini MCU tells every remaining record over TCP which peer left, by its id.
  if (endpoint->mini_mcu != 0) {
    JsonPtr body = NewBody();
    if (body) {
      AddInt(body.get(), "uid", static_cast<int32_t>(record->peer_id));
      ZV_EP_SendJsonCmd(endpoint, nullptr, CNT_C2C_BYE, body.get(), 1, 0);
    }
  }
  FreeRecord(record);
  // With no record left the endpoint goes idle, and the session state drops to idle too unless the
  // user is in a server room.
  if (left == 0) {
    endpoint->state = kZVEPIdle;
    if (!OwnInRoom(endpoint)) SetSessionState(endpoint, kZVLoginStateIdle);
  }
}

void ZV_EP_OnSocketClosed(ZV_EP_CONTEXT* endpoint, IZVTCPSocketInterface* connection) {
  if (endpoint == nullptr || connection == nullptr) return;
  uint32_t peer_id = 0;
  {
    std::scoped_lock lock(endpoint->lock);
    for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
      ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
      // The closed socket is matched by pointer and its record is disconnected by id outside the
      // lock, with the block reason and an event; a record whose peer id is 0 is treated as not
      // found.
      if (record->tcp.get() == connection) {
        peer_id = record->peer_id;
        break;
      }
    }
  }
  if (peer_id != 0) ZV_EP_DisconnectConnectionByID(endpoint, peer_id, kZVPeerGoneBlock, 1);
}

void ZV_EP_DetectLink(ZV_EP_CONTEXT* endpoint) {
  if (endpoint == nullptr) return;
  const uint32_t now = endpoint->host->Tick();
  JsonPtr body = NewBody();
  if (!body) return;
  // One body with the own HID is built before the loop and sent to every direct peer.
  AddInt(body.get(), "uid", static_cast<int32_t>(OwnHID(endpoint)));
  std::vector<uint32_t> silent;
  {
    std::scoped_lock lock(endpoint->lock);
    for (int i = 0; i < endpoint->connections.GetSize(); ++i) {
      ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
      if (record->kind != kZVPeerNative) continue;
      // Sent under the list lock; the lock is recursive, so ZV_EP_SendJsonCmd may take it again.
      ZV_EP_SendJsonCmd(endpoint, record, CNT_C2C_LINK_DETECT, body.get(), 1, 0);
      if (record->tcp) record->tcp->UpdateActiveTime();
      // The difference is unsigned, so it stays right across a tick wrap: last_active 0xFFFFFF00
      // and now 0x100 give 0x200, that is 512 ms.
      if (static_cast<uint32_t>(now - record->last_active) > kZVPeerLinkTimeoutMs) {
        ZVLog_Printf(0, "EP: ZV_EP_DetectLink: time out of connection, UID:%u, lastActiveTime:%u, curTime:%u  ",
                     record->peer_id, record->last_active, now);
        silent.push_back(record->peer_id);
      }
    }
  }
  // Timed-out peers are disconnected after the lock is released, each with the timeout reason and
  // an event.
  for (uint32_t peer_id : silent) ZV_EP_DisconnectConnectionByID(endpoint, peer_id, kZVPeerGoneTimeout, 1);
}

void ZV_EP_NotifyCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, int32_t code, int32_t direction, const char* address,
                      const char* nickname, uint32_t utf8, int32_t kind) {
  std::string shown = address != nullptr ? address : "";
  if (kind == kZVPeerH323) shown = "h323:" + shown;
  if (kind == kZVPeerSip) shown = "sip:" + shown;
  ZVByteAppender p;
  // Payload: peer id, code, direction, counted address text, counted nickname, UTF-8 flag and own
  // HID.
  p.U32(peer_id).U32(static_cast<uint32_t>(code)).U32(static_cast<uint32_t>(direction));
  AppendCountedText(p, shown);
  AppendCountedText(p, nickname != nullptr ? nickname : "");
  p.U32(utf8).U32(OwnHID(endpoint));
  Notify(endpoint, kZVEventPeerCall, p);
}

bool ZV_EP_SendCallAck(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record, int32_t code) {
  JsonPtr body = NewBody();
  if (!body || record == nullptr) return false;
  std::string user_name;
  int32_t utf8 = 0;
  uint32_t hid = 0;
  {
    std::scoped_lock lock(SessionLock(endpoint));
    ZVMParam* param = endpoint->host->Param();
    // The name is copied under the session lock and bounded by its field, so an unterminated name
    // is still cut.
    user_name.assign(param->UserName, strnlen(param->UserName, sizeof(param->UserName)));
    utf8 = param->ServerUTF8;
    hid = param->HID;
  }
  // The own UDP port is advertised only when the data socket exists, else 0.
  const uint16_t port = endpoint->host->HasDataUDPSocket() ? ntohs(endpoint->host->DataUDPPort()) : 0;
  AddInt(body.get(), "ack_code", code);
  AddInt(body.get(), "uid", static_cast<int32_t>(hid));
  json_object_object_add(body.get(), "uname", json_object_new_string(user_name.c_str()));
  AddInt(body.get(), "utf8", utf8);
  AddInt(body.get(), "mcu", endpoint->mini_mcu);
  // Sent as signed 16 bits: port 50000 goes out as -15536, and the caller's ZVJsonMsg_GetShort and
  // cast to uint16 turn it back into 50000.
  AddInt(body.get(), "uport", static_cast<int16_t>(port));
  AddInt(body.get(), "rx-p", static_cast<int32_t>(record->receive_protocol));
  // Sent over TCP to this record alone; the result is whether that send succeeded.
  return ZV_EP_SendJsonCmd(endpoint, record, CNT_C2C_CALL_ACK, body.get(), 1, 0);
}

void ZV_EP_OnRcvCall(ZV_EP_CONTEXT* endpoint, const uint8_t* payload, int32_t length, const void* connection,
                     uint8_t utf8) {
  if (endpoint == nullptr || payload == nullptr || length < 0) return;
  ZVComPtr<IZVTCPSocketInterface> tcp = endpoint->host->ShareConnection(connection, false);
  if (!tcp) return;  // gone already, or not a connection a call may come on
  const uint32_t address = tcp->GetRemoteIP();
  const std::string address_text = Dotted(address);

  // The record is built before the call's fate is known; a refused call frees it without ever
  // listing it.
  auto* record = ZV_EP_NewConnection(endpoint);
  record->utf8 = utf8;
  const int32_t width = utf8 != 0 ? kNameWidthUtf8 : kNameWidthLocal;
  // name | password block (never read) | HID | version information | L
  const int64_t hid_at = static_cast<int64_t>(width) + kPasswordBytes;
  const int64_t json_length_at = hid_at + 4 + kVersionBytes;
  // At most min(width, length) bytes are read, so a short packet gives only the name bytes it has.
  CopyText(record->nickname, sizeof(record->nickname), reinterpret_cast<const char*>(payload),
           static_cast<size_t>(std::min<int64_t>(width, length)));
  // A packet too short for the HID is also too short for the extension, so it is refused below.
  if (length >= hid_at + 4) {
    record->peer_id = ZVByteReader::U32At(payload, static_cast<size_t>(length), static_cast<size_t>(hid_at));
  }
  bool has_extension = false;
  // The extension counts as present only when at least one byte follows its length field; a packet
  // ending right after the field is refused below.
  if (length > json_length_at + 2) {
    has_extension = true;
    // The length is read as signed 16 bits, so a field of 0x8000 or more is negative and the JSON
    // is skipped; a JSON block running past the packet is skipped too, while has_extension stays
    // set.
    const auto json_length = static_cast<int16_t>(
        ZVByteReader::U16At(payload, static_cast<size_t>(length), static_cast<size_t>(json_length_at)));
    const int64_t json_at = json_length_at + 2;
    if (json_length > 0 && json_at + json_length <= length) {
      json_object* extension = ZVJsonMsg_ParseObject(reinterpret_cast<const char*>(payload + json_at), json_length);
      if (extension != nullptr) {
        const char* nickname = ZVJsonMsg_GetString(extension, "nickname");
        // A non-empty JSON nickname replaces the fixed-width name, cut to 127 bytes.
        if (nickname[0] != '\0') CopyText(record->nickname, sizeof(record->nickname), nickname, 127);
        int32_t mcu = 0;
        if (ZVJsonMsg_GetInt(extension, "mcu", &mcu)) record->remote_mini_mcu = static_cast<uint32_t>(mcu);
        json_object_put(extension);
      }
    }
  }

  // A call from a HID that already has a record replaces it only when it
  // comes from the same address and the old call is not up; anybody else
  // claiming that HID is told the line is busy.
  bool replace = false;
  bool claimed_elsewhere = false;
  if (record->peer_id != 0) {
    std::scoped_lock lock(endpoint->lock);
    if (ZV_EP_CONNECTION* old = ZV_EP_FindConnection(endpoint, record->peer_id)) {
      // The old call counts as up only when connected and its socket still reports connected.
      const bool old_up = old->call_state == kZVCallStateConnected && old->tcp && old->tcp->IsConnected() != 0;
      replace = static_cast<uint32_t>(old->address) == address && !old_up;
      claimed_elsewhere = !replace;
    }
  }
  // The stale record is disconnected, with an event, before the new one is answered, so the id is
  // not listed twice once the new record joins.
  if (replace) ZV_EP_DisconnectConnectionByID(endpoint, record->peer_id, kZVPeerGoneBlock, 1);

  record->last_active = endpoint->host->Tick() - kZVPeerActiveBackdateMs;
  record->tcp = tcp;
  record->incoming = 1;
  record->call_state = kZVCallStateRingingHere;
  record->address = address;

  // Codes are decided in order, later steps overriding earlier ones: busy by default; ringing only
  // when no other address holds the HID, this side is a mini MCU or idle, the list is below the
  // limit and no H.323 or SIP call is listed; busy in a server room; refused without extension or
  // HID; the two-MCU code last. Example: a mini MCU in a server room called by another mini MCU
  // answers with the two-MCU code.
  int32_t code = kZVCallBusy;
  const int32_t count = ZV_EP_GetConnectionCount(endpoint);
  if (!claimed_elsewhere && (endpoint->mini_mcu != 0 || endpoint->state == kZVEPIdle)) {
    // The count excludes the new record: with limit 1 an empty list rings and a list of one
    // answers busy, while a full mini MCU answers with its own full code.
    if (count < endpoint->limit) {
      code = kZVCallRinging;
      if (ZV_EP_HasH323SipConnection(endpoint)) {
        ZVLog_Printf(0, "EP:A Endpoint call me, from:%s, UID:%u, Local maybe busy in h323/sip conference",
                     address_text.c_str(), record->peer_id);
        code = kZVCallBusy;
      }
    } else {
      ZVLog_Printf(0, "EP:A Endpoint call me, from:%s, UID:%u, Local reach max connection, cur:%d, max:%d",
                   address_text.c_str(), record->peer_id, count, endpoint->limit.load());
      code = endpoint->mini_mcu != 0 ? kZVCallMcuFull : kZVCallBusy;
    }
  }
  if (OwnInRoom(endpoint)) {
    ZVLog_Printf(0, "EP:A Endpoint call me, from:%s, UID:%u, be miniMCU:%d, but me in MCU's Meeting",
                 address_text.c_str(), record->peer_id, endpoint->mini_mcu.load());
    code = kZVCallBusy;
  }
  if (!has_extension || record->peer_id == 0) code = kZVCallRefused;
  if (endpoint->mini_mcu != 0 && record->remote_mini_mcu != 0) code = kZVCallBothMcu;
  ZVLog_Printf(0, "EP:A Endpoint call me, from:%s, UID:%u, beRemote miniMCU:%d, resCode:%d", address_text.c_str(),
               record->peer_id, record->remote_mini_mcu, code);

  // The data UDP socket is made before the ack, because ZV_EP_SendCallAck advertises its port only
  // when it exists.
  if (!endpoint->host->HasDataUDPSocket()) endpoint->host->CreateDataUDPSocket();
  if (code != kZVCallRinging) {
    // Refused: answered without joining the list (the session state stays
    // as it was) and closed once the answer is out.
    ZV_EP_SendCallAck(endpoint, record, code);
    record->tcp->CloseWhenSent();
    FreeRecord(record);
    return;
  }
  // The ringing call is listed before its ack goes out; its id, name and flag are copied for the
  // ringing event raised last.
  ZV_EP_AddConnection(endpoint, record);
  const uint32_t peer_id = record->peer_id;
  char nickname[128];
  CopyText(nickname, sizeof(nickname), record->nickname, sizeof(nickname));
  const uint32_t peer_utf8 = record->utf8;
  ZV_EP_SendCallAck(endpoint, record, code);
  // The session becomes a peer session and the endpoint rings; the ringing event then carries
  // direction 0, while the calling side uses 1.
  EnterPeerCall(endpoint);
  endpoint->state = kZVEPRinging;
  ZV_EP_NotifyCall(endpoint, peer_id, kZVCallRinging, 0, address_text.c_str(), nickname, peer_utf8, kZVPeerNative);
}

void ZV_EP_OnRcvCallAck(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  // Only the connection this side placed its call on carries answers.
  ZVComPtr<IZVTCPSocketInterface> tcp = endpoint->host->ShareConnection(source.tcp, true);
  if (!tcp) {
    ZVLog_Printf(0, "EP:call answer not on the calling connection: ignored");
    return;
  }
  const uint32_t address = tcp->GetRemoteIP();
  const std::string address_text = Dotted(address);
  const std::string uname = ZVJsonMsg_GetString(body, "uname");
  int32_t code = 0;
  // Without ack_code the session result becomes kZVCallNoAckCode and the login wait is woken.
  if (!ZVJsonMsg_GetInt(body, "ack_code", &code)) {
    ZVLog_Printf(0, "EP:Failed to read call ack code from body_json, remoteIP:%s !!!", address_text.c_str());
    SetResult(endpoint, kZVCallNoAckCode);
    endpoint->host->WakeLoginWait();
    return;
  }
  int32_t uid = 0;
  int32_t utf8 = 0;
  ZVJsonMsg_GetInt(body, "uid", &uid);
  ZVJsonMsg_GetInt(body, "utf8", &utf8);
  // The code becomes the session result before the cases below, and every later path ends by
  // waking the login wait.
  SetResult(endpoint, code);
  SetSessionState(endpoint, kZVLoginStatePeer);
  ZVLog_Printf(0, "EP:ZV_EP_OnRcvCallAck Received call res: %d, remoteIP:%s", code, address_text.c_str());
  const auto peer_id = static_cast<uint32_t>(uid);
  switch (code) {
    case kZVCallMcuFull:
    case kZVCallBusy:
    case kZVCallRefused:
    case kZVCallBothMcu:
      // A refusal raises an event with direction 1 and makes no record; a mini MCU that still has
      // records stays in call, anything else goes idle.
      ZV_EP_NotifyCall(endpoint, peer_id, code, 1, address_text.c_str(), uname.c_str(), static_cast<uint32_t>(utf8),
                       kZVPeerNative);
      endpoint->state = endpoint->mini_mcu != 0 && ZV_EP_GetConnectionCount(endpoint) > 0 ? kZVEPInCall : kZVEPIdle;
      break;
    case kZVCallAccepted: {
      bool found = false;
      uint32_t remote_mcu = 0;
      {
        std::scoped_lock lock(endpoint->lock);
        // The accepted peer is looked up only on this connection, so an accept naming another
        // peer's id changes nothing.
        if (ZV_EP_CONNECTION* record = FindOnConnectionLocked(endpoint, peer_id, tcp.get())) {
          found = true;
          endpoint->state = kZVEPInCall;
          record->call_state = kZVCallStateConnected;
          remote_mcu = record->remote_mini_mcu;
        }
      }
      if (found) {
        NotifyConnected(endpoint, peer_id, remote_mcu);
      } else {
        ZVLog_Printf(0, "EP:receivec call res:OK, but not fount the connection -- error!!!");
      }
      break;
    }
    case kZVCallRinging: {
      // Ringing means the callee listed the call: a record for it is made here with the callee's
      // UDP port from uport, read as signed 16 bits and stored in network order, and its mini-MCU
      // flag.
      if (!endpoint->host->HasDataUDPSocket()) endpoint->host->CreateDataUDPSocket();
      endpoint->state = kZVEPCalling;
      ZV_EP_CONNECTION* record = ZV_EP_NewConnection(endpoint);
      record->address = address;
      record->peer_id = peer_id;
      record->tcp = tcp;
      record->incoming = 0;
      record->call_state = kZVCallStateCallingOut;
      record->utf8 = static_cast<uint32_t>(utf8);
      CopyText(record->nickname, sizeof(record->nickname), uname.c_str(), 127);
      int16_t port = 0;
      ZVJsonMsg_GetShort(body, "uport", &port);
      record->udp_port = htons(static_cast<uint16_t>(port));
      int32_t mcu = 0;
      ZVJsonMsg_GetInt(body, "mcu", &mcu);
      record->remote_mini_mcu = static_cast<uint32_t>(mcu);
      ZV_EP_AddConnection(endpoint, record);
      EnterPeerCall(endpoint);
      {
        std::scoped_lock lock(endpoint->lock);
        // Between ZV_EP_AddConnection and here another thread may have removed and freed the
        // record, so the UDP test is sent only while it is still listed.
        if (IndexOfLocked(endpoint, record) >= 0) ZV_EP_SendUDPTest(endpoint, record);
      }
      ZV_EP_NotifyCall(endpoint, peer_id, kZVCallRinging, 1, address_text.c_str(), uname.c_str(),
                       static_cast<uint32_t>(utf8), kZVPeerNative);
      break;
    }
    default:
      break;
  }
  endpoint->host->WakeLoginWait();
}

bool ZV_EP_AcceptCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id, uint8_t accept) {
  bool sent = false;
  bool acted = false;
  uint32_t remote_mcu = 0;
  int32_t call_kind = 0;  // an H.323 or SIP call to answer after the lock
  char token[kZVCallTokenSize] = {};
  {
    std::scoped_lock lock(endpoint->lock);
    ZV_EP_CONNECTION* record = ZV_EP_FindConnection(endpoint, peer_id);
    // A direct peer's ringing call is answered under the lock: accept marks it connected and puts
    // the endpoint in call, and the ack code tells the caller.
    if (record != nullptr && record->call_state == kZVCallStateRingingHere && record->kind == kZVPeerNative) {
      acted = true;
      record->call_state = accept != 0 ? kZVCallStateConnected : kZVCallStateNone;
      if (accept != 0) {
        endpoint->state = kZVEPInCall;
      } else {
        endpoint->state = endpoint->connections.GetSize() < 2 ? kZVEPInCall : kZVEPIdle;
      }
      remote_mcu = record->remote_mini_mcu;
      sent = ZV_EP_SendCallAck(endpoint, record, accept != 0 ? kZVCallAccepted : kZVCallRefused);
    } else if (record != nullptr && record->call_state == kZVCallStateRingingHere) {
      // An H.323 or SIP call only has its kind and token taken; its manager is called after the
      // lock.
      acted = true;
      call_kind = record->kind;
      CopyText(token, sizeof(token), record->call_token, sizeof(token) - 1);
    }
  }
  // The call manager answers outside the lock; the call counts as connected
  // only when the manager reports it established.
  if (call_kind != 0) (void)ZV_EP_CallManagerAnswer(endpoint->calls, call_kind, token, accept != 0);
  // A refused call of either kind leaves the list through ZV_EP_DisconnectConnectionByID, which
  // also hangs up a manager's call; an accepted direct call raises the connected event only when
  // its ack was sent, and only then is true returned.
  if (acted) {
    if (accept != 0 && sent) {
      NotifyConnected(endpoint, peer_id, remote_mcu);
    } else if (accept == 0) {
      ZV_EP_DisconnectConnectionByID(endpoint, peer_id, kZVPeerGoneNormal, 1);
    }
  }
  ZVLog_Printf(0, "EP:ZV_EP_AcceptCall, bAccept:%d, result:%d", accept, sent ? 1 : 0);
  return sent;
}

bool ZV_EP_HangupCall(ZV_EP_CONTEXT* endpoint, uint32_t peer_id) {
  ZVLog_Printf(0, "EP:Try to HangupCall UID:%u", peer_id);
  std::vector<ZV_EP_CONNECTION*> aside;
  {
    std::scoped_lock lock(endpoint->lock);
    // Walks backwards so RemoveAt(i) leaves the indices still to visit unchanged.
    for (int i = endpoint->connections.GetSize() - 1; i >= 0; --i) {
      ZV_EP_CONNECTION* record = RecordAt(endpoint, i);
      if (peer_id != 0 && record->peer_id != peer_id) continue;
      // An H.323 or SIP call is hung up by its manager in the disconnection
      // below, once, outside the lock.
      if (record->kind == kZVPeerNative) {
        ZVLog_Printf(0, "EP:HangupCall UID:%u, ip:%s ", record->peer_id, Dotted(record->address).c_str());
        // A call still ringing here is refused with an ack; any other direct call gets a hang-up
        // command with the own HID and code 0.
        if (record->call_state == kZVCallStateRingingHere) {
          ZV_EP_SendCallAck(endpoint, record, kZVCallRefused);
        } else {
          JsonPtr body = NewBody();
          if (body) {
            AddInt(body.get(), "uid", static_cast<int32_t>(OwnHID(endpoint)));
            AddInt(body.get(), "code", 0);
            ZV_EP_SendJsonCmd(endpoint, record, CNT_C2C_HANGUP, body.get(), 1, 0);
          }
        }
        if (record->tcp) record->tcp->CloseWhenSent();
      }
      // Every matching record leaves the list here, whatever its kind, and is disconnected after
      // the lock; a gone event per record is raised only when one peer was named.
      endpoint->connections.RemoveAt(i);
      aside.push_back(record);
    }
  }
  for (ZV_EP_CONNECTION* record : aside) {
    ZV_EP_DisconnectConnection(endpoint, record, kZVPeerGoneNormal, peer_id != 0 ? 1 : 0);
  }
  return !aside.empty();
}

bool ZV_EP_SendUDPTest(ZV_EP_CONTEXT* endpoint, ZV_EP_CONNECTION* record) {
  // Needs the peer's UDP port, learnt from its call ack, and the own data socket; otherwise
  // nothing is sent.
  if (record == nullptr || record->udp_port == 0 || !endpoint->host->HasDataUDPSocket()) return false;
  JsonPtr body = NewBody();
  if (!body) return false;
  AddInt(body.get(), "uid", static_cast<int32_t>(OwnHID(endpoint)));
  // The own local port travels as signed 16 bits, like uport in the call ack, and the receiver
  // compares it with the port it sees.
  AddInt(body.get(), "uport-L", static_cast<int16_t>(ntohs(endpoint->host->DataUDPPort())));
  const bool sent = ZV_EP_SendJsonCmd(endpoint, record, CNT_C2C_UDP_TEST, body.get(), 0, kUdpTestCopies);
  ZVLog_Printf(0, "EP:ZV_EP_SendUDPTest to %s/%d, UID:%u , pzvCon:%x", Dotted(record->address).c_str(),
               ntohs(record->udp_port), record->peer_id, static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
  return sent;
}

void ZV_EP_OnRcvUDPTest(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  int32_t uid = 0;
  if (!ZVJsonMsg_GetInt(body, "uid", &uid)) return;
  int16_t local_port = 0;
  ZVJsonMsg_GetShort(body, "uport-L", &local_port);
  const uint16_t seen_port = ntohs(source.port);
  // Example: the peer reports local port 5000 but its datagram came from 62001, so nat is 1; it is
  // only logged.
  const int nat = static_cast<uint16_t>(local_port) != seen_port ? 1 : 0;
  // The answer body is made before the lock and is filled and sent only when the record was found.
  JsonPtr answer = NewBody();
  std::scoped_lock lock(endpoint->lock);
  // Only the peer's own address may move its UDP port.
  ZV_EP_CONNECTION* record = FindFromAddressLocked(endpoint, static_cast<uint32_t>(uid), source.address);
  if (record != nullptr) {
    // The port the datagram came from, in network order as received, becomes the peer's UDP port,
    // and the record counts as UDP-tested, which lets ZV_EP_ForwardMediaData use UDP.
    record->udp_port = source.port;
    record->last_active = endpoint->host->Tick() - kZVPeerActiveBackdateMs;
    record->udp_tested = 1;
  }
  ZVLog_Printf(0, "EP:ZV_EP_OnRcvUDPTest %s/(O:%d)(L:%d), UID:%u, bNAT:%d , pzvCon:%x", Dotted(source.address).c_str(),
               seen_port, static_cast<uint16_t>(local_port), static_cast<uint32_t>(uid), nat,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
  if (record != nullptr && answer) {
    AddInt(answer.get(), "uid", static_cast<int32_t>(OwnHID(endpoint)));
    AddInt(answer.get(), "uport-o", seen_port);
    // The ack reports the seen port back as uport-o, in one UDP copy.
    ZV_EP_SendJsonCmd(endpoint, record, CNT_C2C_UDP_TEST_ACK, answer.get(), 0, 1);
  }
}

void ZV_EP_OnRcvUDPTestACK(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  int32_t uid = 0;
  if (!ZVJsonMsg_GetInt(body, "uid", &uid)) return;
  int32_t seen_port = 0;
  ZVJsonMsg_GetInt(body, "uport-o", &seen_port);  // not used further
  bool register_peer = false;
  uint32_t address = 0;
  uint16_t port = 0;
  {
    std::scoped_lock lock(endpoint->lock);
    ZV_EP_CONNECTION* record = FindFromAddressLocked(endpoint, static_cast<uint32_t>(uid), source.address);
    // Only the first ack from the peer's address marks the record tested and starts the RUDP call;
    // once a test or an ack has set udp_tested, no RUDP call is made here.
    if (record != nullptr && record->udp_tested == 0) {
      record->udp_tested = 1;
      register_peer = true;
      address = static_cast<uint32_t>(record->address);
      port = record->udp_port;
    }
    ZVLog_Printf(0, "EP:ZV_EP_OnRcvUDPTestACK %s/%d, UID:%u, pzvCon:%x", Dotted(source.address).c_str(),
                 ntohs(source.port), static_cast<uint32_t>(uid),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(record)));
  }
  if (!register_peer) return;
  // The RUDP call uses the address and port copied under the lock, after releasing it.
  const int32_t result = endpoint->host->CallRUDPPeer(static_cast<uint32_t>(uid), address, port);
  ZVLog_Printf(0, "EP:UDP Call Remote %s/%d, UID:%u, res:%d", Dotted(address).c_str(), ntohs(port),
               static_cast<uint32_t>(uid), result);
}

namespace {

void OnRcvHangup(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  int32_t uid = 0;
  if (!ZVJsonMsg_GetInt(body, "uid", &uid)) return;
  int32_t code = 0;
  // The code is read but does not change the outcome.
  ZVJsonMsg_GetInt(body, "code", &code);
  bool own = false;
  {
    std::scoped_lock lock(endpoint->lock);
    // The hang-up counts only when the uid's record lives on the connection it arrived on.
    own = FindOnConnectionLocked(endpoint, static_cast<uint32_t>(uid), source.tcp) != nullptr;
  }
  if (!own) {
    ZVLog_Printf(0, "EP:hang-up for UID:%u not from its connection: ignored", static_cast<uint32_t>(uid));
    return;
  }
  ZV_EP_DisconnectConnectionByID(endpoint, static_cast<uint32_t>(uid), kZVPeerGoneNormal, 1);
}

void OnRcvLinkDetect(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  int32_t uid = 0;
  if (!ZVJsonMsg_GetInt(body, "uid", &uid)) return;
  std::scoped_lock lock(endpoint->lock);
  if (ZV_EP_CONNECTION* record = FindOnConnectionLocked(endpoint, static_cast<uint32_t>(uid), source.tcp)) {
    // A link probe from the peer's own connection refreshes its activity time, which keeps
    // ZV_EP_DetectLink from timing it out.
    record->last_active = endpoint->host->Tick() - kZVPeerActiveBackdateMs;
  }
}

void OnRcvLayout(ZV_EP_CONTEXT* endpoint, json_object* body, const ZVPeerSource& source) {
  ZVLog_Printf(0, "EP:Receive layout info command");
  int32_t uid = 0;
  const bool has_uid = ZVJsonMsg_GetInt(body, "uid", &uid);
  {
    // A layout comes only from a peer on its own connection.
    std::scoped_lock lock(endpoint->lock);
    if (!has_uid || FindOnConnectionLocked(endpoint, static_cast<uint32_t>(uid), source.tcp) == nullptr) return;
  }
  uint8_t layout[kZVLayoutCapacity];
  int32_t count = 0;
  // ZVJsonMsg_GetByteArray reports the full element count even when it copied only
  // kZVLayoutCapacity bytes, so a larger count means a cut layout, which is dropped whole.
  if (!ZVJsonMsg_GetByteArray(body, "layinfo", layout, kZVLayoutCapacity, &count) || count < 1) return;
  if (count > kZVLayoutCapacity) {
    ZVLog_Printf(0, "EP:layout of %d bytes dropped", count);
    return;
  }
  // Width, height, entry count at byte 8, then 13-byte entries.
  const bool one_entry = count > 8 && layout[8] == 1;
  if (one_entry && count >= 13) {
    const auto id = static_cast<uint32_t>(uid);
    ZVByteWriter(layout + 9, 4).PutU32(id);
  }
  const uint32_t floats = one_entry ? 1 : 0;
  uint8_t value[4] = {static_cast<uint8_t>(floats), 0, 0, 0};
  // The float event goes out before the layout event.
  endpoint->host->NotifyStatus(kZVEventLocalVideoFloat, value, sizeof(value));
  ZVLog_Printf(0, "MINIMCU: MINIMCU_OnConnectionChanged,Local video can float :%d", static_cast<int>(floats));
  endpoint->host->NotifyStatus(kZVEventPeerLayout, layout, static_cast<uint32_t>(count));
}

}  // namespace

void ZV_EP_OnRcvJsonCmd(ZV_EP_CONTEXT* endpoint, const ZVJsonMsg* message, json_object* body,
                        const ZVPeerSource& source) {
  if (endpoint == nullptr || message == nullptr || body == nullptr) return;
  // TCP methods need their connection, UDP methods an address.
  const bool tcp = source.tcp != nullptr;
  switch (message->method) {
    case CNT_C2C_CALL_ACK:
      if (tcp) ZV_EP_OnRcvCallAck(endpoint, body, source);
      break;
    case CNT_C2C_HANGUP:
      if (tcp) OnRcvHangup(endpoint, body, source);
      break;
    case CNT_C2C_BYE:
      ZVLog_Printf(0, "EP:Receive CNT_C2C_BYE command");
      break;
    case CNT_C2C_UDP_TEST:
      if (!tcp) ZV_EP_OnRcvUDPTest(endpoint, body, source);
      break;
    case CNT_C2C_UDP_TEST_ACK:
      if (!tcp) ZV_EP_OnRcvUDPTestACK(endpoint, body, source);
      break;
    case CNT_C2C_LINK_DETECT:
      if (tcp) OnRcvLinkDetect(endpoint, body, source);
      break;
    case CNT_C2C_LAYOUT:
      if (tcp) OnRcvLayout(endpoint, body, source);
      break;
    default:
      break;
  }
}

void ZV_EP_OnRcvJsonEnvelope(ZV_EP_CONTEXT* endpoint, const char* envelope, int32_t length,
                             const ZVPeerSource& source) {
  if (endpoint == nullptr) return;
  ZVJsonMsg* message = ZVJsonMsg_Parse(envelope, length);
  if (message == nullptr) return;
  if (message->body != nullptr) {
    // The body text is parsed a second time; a message without a body, or whose body is no JSON
    // object, does nothing, and the put below ignores a null body.
    json_object* body = ZVJsonMsg_ParseObject(message->body, static_cast<int32_t>(std::strlen(message->body)));
    if (body != nullptr && message->method >= kZVJsonMinMethod && message->method <= kZVJsonMaxMethod) {
      ZV_EP_OnRcvJsonCmd(endpoint, message, body, source);
    }
    json_object_put(body);
  }
  ZVJsonMsg_Free(message);
}
