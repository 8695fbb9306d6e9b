// A local meeting service: one master server and two room-server instances
// in one process, for the tests and the demo.
//
// Everything runs on one loop thread (poll over non-blocking sockets, plus
// the periodic work of the link detection).  Public methods may be called
// from any thread: they post their work to the loop and, where they return
// something, wait for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "av_com/files/ZVEWBBoardBudget.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "server/common/ZVServerFixture.h"
#include "server/common/ZVServerPortHold.h"

struct ZVMeetingServerOptions {
  std::string bind_address = "127.0.0.1";  // IPv4 text; loopback unless told otherwise
  uint16_t master_port = 0;                // 0: an ephemeral port
  uint16_t room_port = 0;                  // first room-server instance (TCP and UDP)
  uint16_t room_port2 = 0;                 // second instance, the redirect target
  ZVServerFixture fixture = ZVServerFixture_Demo();
  // A connection that has logged in to neither the master nor a room this
  // long after it was accepted is closed: idle connections cannot hold the
  // server's descriptors.  A client logs in as soon as it has connected.
  uint32_t login_timeout_ms = 10000;
  // Presence news told to a member this recently may still have been in
  // flight when his command connection broke: a re-attach repeats it.
  uint32_t retell_window_ms = 5000;
  // A room login may use the master's room assignment once, this long
  // after it was made, even when the master connection has closed
  // meanwhile; while the master login is open it needs no such bound.
  // The client's own wait for a room login answer is 10 s.
  uint32_t assignment_window_ms = 10000;
  // Accounts signed up at the local web API service (its --accounts file,
  // server/common/ZVServerAccounts.h), read again when a login names a user
  // the fixture does not know; empty: none.
  std::string accounts_path;
  // Refused UDP probes are logged at most kZVProbeRefusalLines times in
  // this window, the rest as a count ("N more ... refused"): a sweep of the
  // data ports writes a few lines, not one per datagram.
  uint32_t refusal_log_window_ms = 10000;
  // Board graphs a member sends again that the room's board holds already
  // (every member gives his whole board back after the server's return)
  // are dropped and logged as one count a window per room, not a line
  // each: one return of a large board would otherwise write a line for
  // every graph of every member but the first.
  uint32_t board_repeat_log_window_ms = 2000;
  // What a room's board keeps for joiners, by the rule the members' boards
  // follow (ZVEWBBoardBudget): by default as much as theirs.
  ZVEWBBoardBudget::Bounds board_bounds;
  // A member whose output stays past the relay mark this long, however
  // much of it he takes, is too slow for the room: his connection is
  // closed (his client may re-attach and be brought up to date).  A client
  // that is alive takes a few megabytes in well under a second; this is
  // far above any pause of a loaded machine and far below the client's
  // own link check (twice the link interval).
  uint32_t behind_limit_ms = 15000;
  // Each packet sent or received gets a line of its own ("Send conn[...]",
  // "Recv udp ..."); off, they are counted and the counts logged once a
  // packet_log_window_ms: a room of hundreds sends millions of packets,
  // which would fill the disk with a line each.
  bool log_packets = false;
  uint32_t packet_log_window_ms = 10000;
};

inline constexpr uint32_t kZVProbeRefusalLines = 20;

// Master login refusal codes of this server (the client shows them as the
// master's result, by the client's refusal table).  An unknown user and a
// wrong password get the same code, "Incorrect username or password", so a
// refusal does not tell which names exist.
inline constexpr uint8_t kZVSrvLoginUnknownUser = 1;
inline constexpr uint8_t kZVSrvLoginBadPassword = 1;
// Room request and room login refusals.  14: no master login vouches for
// the room login (none, another host than its own, or one that has ended
// with its room assignment used or expired).
inline constexpr uint8_t kZVSrvRoomUnknown = 11;
inline constexpr uint8_t kZVSrvRoomNotAssigned = 13;
inline constexpr uint8_t kZVSrvRoomNotLoggedIn = 14;

// How a packet travels between the server and a member.
enum class ZVServerTransport { kTcp, kUdp };

// One packet of a member's tap: the session packet as it stood after
// unframing (received) or before framing (sent).
struct ZVServerTapRecord {
  bool to_member = false;  // sent to him; else received from him
  ZVServerTransport transport = ZVServerTransport::kTcp;
  std::vector<uint8_t> packet;
};

// What the server did to its members since Start: the connections of
// members (a user logged in on them) that it closed on its own, by the
// reason it logged (a member's own close, or his connection breaking, is
// not counted; neither is a connection a new login of his replaced), and
// each user's accepted logins.
struct ZVMeetingServerLogins {
  uint64_t master = 0;
  uint64_t room = 0;
  uint64_t reattach = 0;
};
struct ZVMeetingServerTally {
  std::map<std::string, uint64_t> closed;
  std::map<uint32_t, ZVMeetingServerLogins> logins;
};

// The tally as one line: "closed N (reason k, ...); logins ID M/R/A, ..."
// (master, room and re-attach logins of each user id, ascending).
std::string ZVMeetingServerTallyText(const ZVMeetingServerTally& tally);

class ZVMeetingServer {
 public:
  ZVMeetingServer();
  ~ZVMeetingServer();  // stops and joins
  ZVMeetingServer(const ZVMeetingServer&) = delete;
  ZVMeetingServer& operator=(const ZVMeetingServer&) = delete;

  // Binds every socket and starts the loop thread; false (nothing left
  // running) when a socket cannot be made.
  bool Start(const ZVMeetingServerOptions& options);
  // Closes every socket and connection, as a server that goes down, and
  // forgets every session.  The port numbers it had stay held until the
  // next start (ZVServerPortHold.h): connections to them are refused as
  // before, and no other socket takes them meanwhile.
  void Stop();
  // After Stop: starts again, as a restarted server, with the options of the
  // last Start on the same master port; the room-server ports are the last
  // ones (kKeep) or new ones that differ from them (kChange).  False when
  // there was no Start or a port cannot be bound.
  enum class RoomPorts { kKeep, kChange };
  bool StartAgain(RoomPorts room_ports);

  // Ports in host order, valid after Start.  Each room-server instance has
  // one TCP port and a UDP data port of the same number.
  uint16_t MasterPort() const;
  uint16_t RoomPort(int instance) const;

  // ---- Switches for tests (any thread; take effect on the loop) ----
  // Answer every master login with this result (-1: judge normally).
  void SetLoginResult(int result);
  void SetSilentMasterLogin(bool silent);
  // Master logins are answered by closing the connection.
  void SetCloseMasterLogin(bool close);
  void SetSilentRoomLogin(bool silent);
  // No link detection packets at all (a silent server).
  void SetSilentLink(bool silent);
  // Drop the n-th user-list answer from now on (1-based; 0 drops none).
  void DropUserListAnswer(int n);
  // Record answers carry a stamp that does not match the request.
  void SetStaleStamp(bool stale);
  // Room logins at instance 0 are answered with a move to instance 1.
  void SetRedirect(bool redirect);
  // Room-server connections are accepted and closed at once.
  void SetRefuseRoomConnections(bool refuse);
  // UDP loss probes with these numbers get no answer.
  void SetLostProbes(std::set<uint32_t> numbers);
  // Answers to loss probes with these running answer numbers are counted
  // but not sent, as if lost on the way back.
  void SetLostProbeAnswers(std::set<uint32_t> answer_numbers);
  void SetLinkInterval(uint32_t ms);
  // Re-attach requests are answered with this result (-1: judge normally;
  // any result other than 1 refuses and closes the connection).
  void SetReattachResult(int result);
  // Re-attach requests get no answer at all.
  void SetIgnoreReattach(bool ignore);
  // While held, re-attach requests wait unanswered (in order); releasing
  // handles them as they came.  HeldReattaches counts those waiting.
  void SetHoldReattach(bool hold);
  int HeldReattaches();
  // The member's connections of now go silent both ways, as a link that
  // breaks without a word: what he sends on them is dropped unread and
  // nothing reaches him on them; neither end closes them.  Connections he
  // makes later are not touched.
  void SetDeafLink(uint32_t user_id);
  // Every connection of the member closes, as when his link breaks and
  // both ends see it (his command, data and send connections).
  void CutLink(uint32_t user_id);
  // While held, new data connections wait unbound (in order); releasing
  // binds them as they came.  HeldDataConnections counts those waiting.
  void SetHoldDataConnections(bool hold);
  int HeldDataConnections();
  // The room-server ports stop listening, so connections to them fail;
  // false opens them again on the same numbers.  Connections made before
  // stay.
  void SetRoomPortsClosed(bool closed);
  // A member without a connection: listed in the room, answered for in
  // user lists and announced to the members like any user who enters; his
  // removal is announced as a leave.  Stands in for a crowded room.
  void AddPhantomMember(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type = 2);
  void RemovePhantomMember(uint32_t user_id);
  // UDP probes ('A') get no answer, as if UDP were blocked on the way.
  void SetBlockUdpProbes(bool block);
  // While held, user-list answers are kept back (in order); releasing sends
  // them.  HeldUserListAnswers counts those kept back.
  void SetHoldUserListAnswers(bool hold);
  int HeldUserListAnswers();
  // Actions on one room member.
  void SendServerLogout(uint32_t user_id);
  void CloseCommandConnection(uint32_t user_id);
  void SendTransport(uint32_t user_id, uint8_t receive, uint8_t send);
  // A mould list (CNT_MULTI_CMD d = 9) with the given payload after the
  // command word.
  void SendMoulds(uint32_t user_id, std::vector<uint8_t> payload);
  void SendMouldDeleted(uint32_t user_id, uint8_t mould_id);
  // The MCU view notice (CNT_MULTI_CMD d = 10): which mould and view the
  // member's combined stream now shows.
  void SendMcuView(uint32_t user_id, uint8_t mould_id, uint8_t view);
  // The DB-call address of the login answers from now on (prefix|host
  // 1|...|host k|suffix, "CONST_SERVER" standing for the master's
  // address).  False, and nothing changed, for a text the answer cannot
  // carry (see ZVServerDbcallAddressValid).
  bool SetDbcallAddress(const std::string& address);
  // Connections that open with an HTTP request ("GET " or "CONN") are
  // answered with this status (200 is the tunnel answer; any other closes
  // the connection once sent), or not at all while silent.
  void SetTunnelStatus(int status);
  void SetSilentTunnel(bool silent);
  // Records every packet received from and sent to the member while on;
  // TakeTap returns what was recorded and clears it.
  void SetTap(uint32_t user_id, bool on);
  std::vector<ZVServerTapRecord> TakeTap(uint32_t user_id);
  // Sends the member a session packet as the server: by TCP on his command
  // connection, by UDP to the address his probe showed.  False when he has
  // no such path.
  bool InjectPacket(uint32_t user_id, std::vector<uint8_t> packet, ZVServerTransport transport);
  // Sends the member in-room data of a channel as if source_id had sent it
  // (0xFFFFFFF0: the combined stream): by TCP on his data connection (the
  // command connection without one), or by UDP.  False without that path.
  bool InjectRoomData(uint32_t user_id, uint32_t source_id, uint8_t channel, uint8_t sub_command,
                      std::vector<uint8_t> payload, ZVServerTransport transport);

  // ---- Observation (any thread; waits for the loop) ----
  std::vector<uint32_t> RoomMembers(uint32_t room_id);
  uint32_t UserStatus(uint32_t user_id);
  // The members of a relay group of a room, ascending; empty when the room
  // has no such group.  Without an owner: the room's shared group of that
  // id, else the group of that id of the lowest owner.
  std::vector<uint32_t> GroupMembers(uint32_t room_id, uint32_t group_id);
  // The group of that id made by owner (0: the room's shared group).
  std::vector<uint32_t> GroupMembers(uint32_t room_id, uint32_t group_id, uint32_t owner);
  std::string UserNick(uint32_t user_id);
  uint32_t RoomStatus(uint32_t room_id);
  // Whether the user's data connection has been bound by its first packet.
  bool HasDataConnection(uint32_t user_id);
  // Heartbeats (CNT_HEARTBEAT) received from the user: d = 0 on the
  // command connection, d = 1 on the data connection.
  int Heartbeats(uint32_t user_id, uint8_t d);
  // Accepted re-attaches of the user.
  int Reattaches(uint32_t user_id);
  // Chat lines kept for the user while his link is down.
  size_t KeptChatLines(uint32_t user_id);
  // What the server keeps to bring members up to date later (chat lines
  // and whiteboard packets for members whose link is down, silently or
  // not, or who fell behind), in bytes: what its memory grows with for
  // members away.
  size_t KeptForMembersAway();
  // The bytes waiting to be sent on the user's connections.
  size_t OutputWaiting(uint32_t user_id);
  // Whether the user's master login is open: its connection is up and has
  // not said goodbye.
  bool MasterLoginOpen(uint32_t user_id);
  // Loss probes received since Start, from members or not.
  uint32_t LossProbesReceived();
  // Datagrams the data ports read since Start, and of them those refused
  // as no member's (unsealed, a seal that does not hold, a sequence number
  // taken already, not from his data socket).
  struct UdpCounts {
    uint64_t received = 0;
    uint64_t refused = 0;
  };
  UdpCounts UdpDatagrams();
  // The user's record as the server keeps it (what the room is told of
  // him), or none for a user without a session.
  std::optional<ZV_USERINFO> UserRecord(uint32_t user_id);
  // The sessions the server holds (users logged in, or kept for a
  // re-attach) and the news kept for re-attaches (members' status changes
  // and rooms' departures): what the server's memory grows with.
  size_t SessionCount();
  size_t PresenceNotes();
  ZVMeetingServerTally Tally();
  // Runs fn on the loop thread and waits for it.
  void RunOnLoop(std::function<void()> fn);

  struct Impl;

 private:
  // What the last successful Start used, for StartAgain: its options and
  // the ports it bound.
  std::optional<ZVMeetingServerOptions> last_options_;
  uint16_t last_ports_[3] = {0, 0, 0};  // master, room 1, room 2
  // The ports of the server stopped last, until it starts again.
  ZVServerPortHold held_;
  std::unique_ptr<Impl> impl_;
};
