// The inside of the local meeting server, shared by the files that serve
// its concerns: connections and framing (ZVMeetingServerConn.cpp), the
// master (ZVMeetingServerMaster.cpp), the room server
// (ZVMeetingServerRoom.cpp), relays and relay groups
// (ZVMeetingServerRelay.cpp), chat lines and what is kept of them for a
// member whose link is down (ZVMeetingServerChat.cpp), the UDP data port
// (ZVMeetingServerUdp.cpp),
// what follows departures (ZVMeetingServerLeave.cpp), and the switches and
// test API (ZVMeetingServer.cpp).
//
// Everything here is touched only on the server's loop thread; the public
// methods reach it through ZVServerLoop::RunAndWait.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVTcpFrameReader.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "server/ZVChatKeep.h"
#include "server/ZVMeetingServer.h"
#include "server/ZVMeetingServerBoard.h"
#include "server/common/ZVServerAccounts.h"
#include "server/common/ZVServerLogRate.h"
#include "server/common/ZVServerLoop.h"
#include "server/common/ZVServerPortHold.h"
#include "server/ZVPlaceProofs.h"

struct ZVMeetingServer::Impl {
  // Commands of the room server that the shared table does not name: the
  // room status kept by the chair and the nickname change.
  static constexpr uint8_t kCmdSaveClassStatus = CNT_SET_CLASS_STATUS;
  static constexpr uint8_t kCmdNickName = 0x32;
  // Group-3 ids 0x08/0x09 are the combined-stream view requests; the same
  // ids in group 2 are the relay-group membership commands.
  static constexpr uint8_t kCmdViewAdd = 0x08;
  static constexpr uint8_t kCmdViewRemove = 0x09;

  static constexpr int kMtu = 1024;
  // The largest packet the server's packer sends to a member: at most
  // kZVMaxFragments fragments, each the MTU less the fragment header.
  static constexpr size_t kMaxPackedPacket =
      static_cast<size_t>(kZVMaxFragments) * static_cast<size_t>(kMtu - kZVFragmentHeader);
  // A status list: word, source, count, the records each behind its
  // length, a closing word.
  static constexpr size_t kBoardListFrame = 4 + 4 + 4 + 4;
  // Ten megabytes of board records (each counted with its length word),
  // more than one packet carries: whoever enters is sent the board kept
  // (ZVEWBBoardBudget's bounds) in as many lists as it takes, each at most
  // one packet.
  static constexpr size_t kBoardMaxBytes = 0xA00000 - 64;
  static constexpr size_t kBoardMaxRecord = kMaxPackedPacket - kBoardListFrame - 4;
  // What a room keeps of the board packets relayed to it for the members
  // owed them (Room::board_log): at most this many bytes.
  static constexpr size_t kMissedBoardBytes = kBoardMaxBytes;
  // Deletes kept for re-attaches, at most.
  static constexpr size_t kRecentErasures = 10000;
  // A connection whose output backs up beyond this is closed: the peer
  // does not read.
  static constexpr size_t kMaxOutput = 16u << 20;
  // The relay mark.  A receiver with more than kRelayMark bytes waiting is
  // behind until he is down to kRelayResume; a slow receiver is his own
  // problem, so nobody is held back for him.  Meanwhile what other members
  // send him is his in fair shares of the mark, by whose traffic it is:
  // past his share, a member's relays are dropped for him, and the chat
  // lines and whiteboard packets they carry are kept for the room and
  // brought to him once he has caught up.  He is cut when he stays behind
  // for options.behind_limit_ms, however much he reads.  A member is held
  // back (not read; TCP holds him in turn) only for his own backlog: what
  // his own packets make the server send him past the mark.  Far below
  // kMaxOutput: a backlog passes the mark by at most the fair shares and
  // what the server sends of its own.
  static constexpr size_t kRelayMark = 4u << 20;
  static constexpr size_t kRelayResume = 2u << 20;
  // What one connection is read for in one round of the loop at most: its
  // bytes, and its frames, which cost the round alike however small (a
  // member raising and lowering his hand sends a 256 KB share as 10,000
  // packets, each relayed to every other member).  Read kReadChunk at a
  // time, so the frame bound is passed by one chunk's worth at most.
  static constexpr size_t kReadPerRound = 256u << 10;
  static constexpr size_t kFramesPerRound = 256;
  static constexpr size_t kReadChunk = 8u << 10;
  static constexpr uint32_t kAnonymousBase = 900000;
  // The room's audio group: voice and its notices go to every other member.
  static constexpr uint32_t kAudioGroup = 0xFFFFFFFBu;  // -5
  // Kinds of the receive-transport notice (its group id field).
  static constexpr int32_t kKindVideo = -4;
  static constexpr int32_t kKindAudio = -5;
  static constexpr int32_t kKindScreen = -6;
  // An HTTP opening longer than this is not a tunnel request.
  static constexpr size_t kMaxHttpHeader = 4096;
  // Status bits a member changes on himself: casting voice, video or a
  // screen, a raised hand, a camera present.
  static constexpr uint32_t kOwnStateBits = 0x4 | 0x8 | 0x20 | 0x40 | 0x800000;
  // Room-wide rights that the room's status word grants (recording,
  // whiteboard) or bans (text chat, file sending, private chat); a member's
  // bit of each follows the word's bit.
  static constexpr uint32_t kRoomGrants = 0x400 | 0x800;
  // The whiteboard right: with it (or as speaker) a member takes back
  // what he drew.
  static constexpr uint32_t kWhiteboardRight = 0x800;
  static constexpr uint32_t kRoomBans = 0x400000 | 0x8000000 | 0x10000000;
  static constexpr uint32_t kRoomRights = kRoomGrants | kRoomBans;
  // The chair's transferable powers.
  static constexpr uint32_t kChairPowers = 0x1F000;
  // A room status word is valid only with its top bit.
  static constexpr uint32_t kRoomStatusValid = 0x80000000u;
  // The room status bits of the chair's Main Mode: admin mode on, free
  // speaking off.  Free Mode clears both.
  static constexpr uint32_t kRoomAdminMode = 0x4;
  static constexpr uint32_t kRoomNoFreeSpeaking = 0x8;
  // A tap keeps at most this many packets; a test fetches them long before.
  static constexpr size_t kMaxTapped = 100000;
  // What is kept of the news for re-attaches, beyond its time: a member's
  // status changes (a hand raised and lowered for a few seconds is
  // hundreds), a room's departures (guests coming and going).  A member
  // who floods his status loses only the exact news of his own word: a
  // re-attach then tells it whole.
  static constexpr size_t kStatusChangesKept = 16;
  static constexpr size_t kDeparturesKept = 16384;

  // Appends little-endian fields to a packet.
  class PacketOut : public ZVByteAppender {
   public:
    using ZVByteAppender::ZVByteAppender;
    // A port in network order: high byte first.
    void Port(uint16_t host_port) {
      U8(static_cast<uint8_t>(host_port >> 8));
      U8(static_cast<uint8_t>(host_port));
    }
  };

  // The log name of a packet by its command word.
  static const char* CommandName(uint32_t word);

  // kSend: a member's extra connection (the SDK's data TCP sockets, the
  // screen caster's own) that only carries his in-room data to the room;
  // nothing is sent on it and no command is taken from it.
  enum class ConnKind { kNew, kMaster, kCmd, kData, kSend };

  struct Conn : ZVServerConn {
    int listener = 0;  // 0 master, 1 + room-server instance
    ConnKind kind = ConnKind::kNew;
    uint32_t accepted_at = 0;  // tick
    // TCP frames read so far (a packet is one or more), for the read's
    // share of a round.
    uint64_t frames_read = 0;
    uint32_t user_id = 0;
    // While read_held: the connection of his own whose backlog holds this
    // one back.
    uint32_t held_for = 0;
    // Past the relay mark, until down to kRelayResume: since when.
    bool behind = false;
    uint32_t behind_since = 0;
    // What waits in the output by whose traffic it is: the member whose
    // packet made the server send it (0 for the server's own), in runs in
    // the order queued, each ending at a count of the bytes queued so far.
    struct Run {
      uint32_t from = 0;
      uint64_t end = 0;
    };
    std::deque<Run> runs;
    std::map<uint32_t, size_t> waiting_from;
    uint64_t queued_total = 0;
    uint64_t sent_total = 0;
    uint64_t runs_begin = 0;  // where the first run begins
    // By switch: what comes on the connection is dropped unread and
    // nothing is sent on it, as on a link gone silent both ways.
    bool deaf = false;
    ZVTcpFrameReader reader;
    ZVFragmentTable pending;
    ~Conn() { ZVPackEntry_FreeList(&pending); }
  };

  // What a master login brings: the names, rights and flags of the
  // account (or guest), and the name width of its packets.
  struct SignIn {
    int width = kZVNameWidthLocal;
    ZV_USERINFO rec{};
  };

  struct Session {
    uint32_t user_id = 0;
    // A guest's id is his for one master login only: once his connections
    // are closed and the re-attach grace is over, the session is freed.
    bool guest = false;
    // When the session was first seen without an open connection (valid
    // while unbound).
    bool unbound = false;
    uint32_t unbound_since = 0;
    // His record in the room and the name width of his room packets: from
    // the sign-in of the master login whose room login took the place.
    int width = kZVNameWidthLocal;
    ZV_USERINFO rec{};
    // The latest master login's sign-in, which becomes width and rec when
    // its room login is accepted (at once when he holds no place).  A
    // master login while another client holds his place changes nothing of
    // that client's: it may be a client that was put out, whose room login
    // is then put out too.
    SignIn signin;
    uint32_t assigned_room = 0;
    uint32_t room_id = 0;  // 0 while in no room
    int instance = 0;
    uint32_t master_conn = 0;
    uint32_t cmd_conn = 0;
    uint32_t data_conn = 0;
    bool detached = false;
    uint32_t detached_at = 0;
    uint32_t last_detect = 0;
    bool udp_known = false;
    sockaddr_in udp{};
    // The local port of his UDP data socket, as his room login gave it (host
    // order): his probes carry it.
    uint16_t declared_udp_port = 0;
    // His place's proof and host (ZVPlaceProofs.h).
    ZVPlace place;
    // The room login carries no secret: only his master login vouches for
    // it.  The host that master login came from (network order; 0 for a
    // phantom, which no peer address matches), whether he has said goodbye
    // to the master (the client keeps the connection a little longer to
    // send that goodbye), and the master's latest room assignment, good
    // for one room login within options.assignment_window_ms even when the
    // master connection has closed meanwhile.
    uint32_t master_host = 0;
    bool master_left = false;
    bool assignment_pending = false;
    uint32_t assigned_at = 0;
    uint32_t probe_answers = 0;
    uint32_t last_probe = 0;
    // Room-wide rights that a chair set or cleared on this member in
    // person: the room's status word no longer speaks for them until it
    // changes them.
    uint32_t governed_rights = 0;
    // Where he stands in the room's news (Impl::news, one number for each
    // entry, departure and status change of a member): the news of his own
    // entry; the latest news that went to him on an open command
    // connection, which every news of his room since his entry up to it
    // did; the news when he was last given the room's user list (0: not
    // since his place was taken), and when.  What his re-attach brings is
    // read from these, the members' entries and status changes and the
    // room's departures: kept per member and per room, never per pair of
    // members, so a room of hundreds costs the server linear memory.
    uint64_t entered_news = 0;
    uint32_t entered_at = 0;
    uint64_t told_news = 0;
    uint64_t listed_news = 0;
    uint32_t listed_at = 0;
    // His latest status changes, oldest first: the news, when, and his
    // status word before it.  As many as kStatusChangesKept, for as long as
    // a member cut off may come back (NewsKeptMs); the news of the newest
    // change let go before its time, which leaves his word at an earlier
    // news unknown.
    struct StatusChange {
      uint64_t news = 0;
      uint32_t at = 0;
      uint32_t before = 0;
    };
    std::vector<StatusChange> status_changes;
    uint64_t status_changes_lost = 0;
    int heartbeats[2] = {0, 0};
    int reattaches = 0;
    // The latest receive-transport notice per kind (kKindVideo,
    // kKindAudio, kKindScreen, 0 for all): 0 TCP, 1 UDP.
    std::map<int32_t, uint8_t> receive_transport;
    // His stay in the room: new at each room login (his client's return by
    // a new login to the place it held keeps it); the room's chat lines
    // relayed before it are not his (ZVChatKeep).
    uint64_t stay = 0;
    // Chat lines for him pushed out of the room's keep lately while he held
    // no place in it, and when the last went: a re-attach soon after (his
    // link may have been silently down) tells him they may be missing.
    uint64_t chat_missed_lately = 0;
    uint32_t chat_missed_at = 0;
    bool tap = false;
    std::vector<ZVServerTapRecord> tapped;
  };

  // A relay group: made with CNT_CREATE_GROUP it belongs to its creator;
  // one that members only add themselves to is the room's (owner 0).
  struct GroupKey {
    uint32_t owner = 0;
    uint32_t id = 0;
    // clang-tidy 14 takes the defaulted comparison's literal 0 for a null
    // pointer; nothing here is a pointer.
    auto operator<=>(const GroupKey&) const = default;  // NOLINT(modernize-use-nullptr)
  };

  struct Room {
    uint32_t status = 0;
    std::vector<uint32_t> members;  // ascending
    std::map<GroupKey, std::set<uint32_t>> groups;
    // The room's whiteboard, sent to whoever enters; its graphs go with the
    // last member, the keys taken off stay.
    // Bounded as the members' boards are, so a joiner's board keeps all
    // of it.
    ZVMeetingServerBoard board{ZVEWBBoardBudget::Bounds{}, kBoardMaxRecord};
    // Graphs sent again that the board held, and records that spoke for
    // another member or took off what their sender may not: counted, and
    // logged as counts once a window (options.board_repeat_log_window_ms).
    std::optional<ZVServerLogRate> board_repeats;
    std::optional<ZVServerLogRate> board_refusals;
    // Records relayed and not kept for joiners (past their member's share
    // of the board): counted the same way.
    std::optional<ZVServerLogRate> board_not_kept;
    // What the board's records took off lately (as deletes, with the tick
    // they came): a member whose link went down silently may not have
    // had them, and his re-attach brings them again.
    struct Erased {
      uint32_t at = 0;
      std::vector<uint8_t> record;
    };
    std::deque<Erased> recent_erasures;
    // Who left lately, oldest first, for as long as a member cut off may
    // come back (NewsKeptMs) and at most kDeparturesKept: the news and tick
    // of his entry and of his departure.
    struct Departure {
      uint32_t user = 0;
      uint32_t entered_at = 0;
      uint64_t entered = 0;
      uint64_t left = 0;
      uint32_t at = 0;
    };
    std::deque<Departure> departures;
    // The news of the newest departure let go before its time.
    uint64_t departures_lost = 0;
    // The chat lines relayed in the room, kept once for the members who
    // may be owed them (ZVChatKeep).
    ZVChatKeep chat;
    // Whiteboard packets relayed to the room from the earliest place a
    // member holds in them on: board_places gives the number of the first
    // packet each member is owed (one whose link is down while his place
    // is kept, or from whom board packets were held back while he was
    // behind).  One copy for all of them, at most kMissedBoardBytes, the
    // oldest going first; a member whose place went with it is given the
    // board as a joiner is.
    struct BoardPacket {
      uint64_t number = 0;
      uint32_t from = 0;  // its sender, who is not given it
      std::shared_ptr<const std::vector<uint8_t>> packet;
    };
    std::deque<BoardPacket> board_log;
    size_t board_log_bytes = 0;
    uint64_t board_next = 1;
    std::map<uint32_t, uint64_t> board_places;
  };

  struct Switches {
    int login_result = -1;
    bool silent_master = false;
    bool close_master = false;
    bool silent_room = false;
    bool silent_link = false;
    int drop_user_list = 0;
    int user_list_answers = 0;
    bool stale_stamp = false;
    bool redirect = false;
    bool refuse_room = false;
    std::set<uint32_t> lost_probes;
    std::set<uint32_t> lost_probe_answers;
    bool hold_user_lists = false;
    bool block_udp = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_user_lists;
    int reattach_result = -1;
    bool ignore_reattach = false;
    // Re-attach requests held back (connection id, packet), in order.
    bool hold_reattach = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_reattaches;
    // Data connections held back unbound (connection id, first packet).
    bool hold_data = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_data;
    // The status of the answer to an HTTP opening, or none at all.
    int tunnel_status = 200;
    bool silent_tunnel = false;
  };

  ZVMeetingServerOptions options;
  ZVServerFixture& fixture = options.fixture;
  // The web service's signed-up accounts, when shared.
  std::optional<ZVServerAccountsFile> accounts;
  in_addr bind_addr{};
  int master_fd = -1;
  int room_fd[2] = {-1, -1};
  int udp_fd[2] = {-1, -1};
  uint16_t master_port = 0;
  uint16_t room_port[2] = {0, 0};
  // The room ports' numbers while the switch keeps them closed.
  ZVServerPortHold closed_ports;
  // Loss probes received, answered or not.
  uint32_t loss_probes_received = 0;
  // How many refused UDP probes the log tells one by one (its window set
  // from the options by Open).
  ZVServerLogRate probe_refusals{kZVProbeRefusalLines, std::chrono::seconds(10)};
  // The same for other refused datagrams.
  ZVServerLogRate datagram_refusals{kZVProbeRefusalLines, std::chrono::seconds(10)};
  // Datagrams read from the data ports, and of them those refused as no
  // member's (ZVMeetingServer::UdpCounts).
  uint64_t udp_received = 0;
  uint64_t udp_refused = 0;

  std::map<uint32_t, std::unique_ptr<Conn>> conns;
  // The last stay handed to a room login (Session::stay).
  uint64_t stays = 0;
  // The room news so far (Session::told_news): members' entries,
  // departures and status changes, numbered across the rooms.
  uint64_t news = 0;
  std::map<uint32_t, Session> sessions;
  std::map<uint32_t, Room> rooms;
  // Places that ended without their client's doing.
  ZVPlaceProofs proofs;
  Switches sw;
  uint32_t next_conn_id = 1;
  uint32_t next_anonymous = kAnonymousBase;
  uint32_t last_periodic = 0;
  uint32_t last_release = 0;

  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;
  ZVFragmentTable udp_pending;
  // Reliable-UDP ids lately received from each member's address (address
  // and port in network order): a resend whose first copy came, because its receipt
  // was late, is answered again but not relayed twice.
  struct RecentIds {
    std::deque<uint64_t> order;
    std::set<uint64_t> ids;
  };
  static constexpr size_t kRecentIds = 500;
  std::map<std::pair<uint32_t, uint16_t>, RecentIds> rudp_recent;

  // The connection whose packets are being handled now (ReadConn), whom
  // the relay budget holds back for his own backlog; null while none is.
  Conn* reading = nullptr;
  // The member whose packet is being handled now (read from his
  // connection, or relayed from him by UDP): what the server sends
  // meanwhile is his traffic.  0 for the server's own work.
  uint32_t charged = 0;
  // When the loop made its list of connections to watch this round (tick).
  // A connection accepted since was not yet read: its login time is judged
  // against this, so one round spent on a flood cannot use it up unread.
  uint32_t round_listed_at = 0;
  // Relays dropped for receivers past their share of the relay mark, holds
  // of members for their own backlogs, and receivers past the mark: logged
  // by count.
  uint64_t relays_dropped = 0;
  uint64_t holds = 0;
  // Packets sent and received since the counts were last logged, while
  // options.log_packets is off, and when that was (tick).
  struct PacketCounts {
    uint64_t sent = 0;
    uint64_t sent_bytes = 0;
    uint64_t received = 0;
    uint64_t received_bytes = 0;
  };
  PacketCounts packet_counts;
  uint32_t packet_counts_since = 0;
  uint64_t behinds = 0;

  // What ZVMeetingServer::Tally reports.
  ZVMeetingServerTally tally;

  ZVServerLoop loop;
  ZVServerAcceptReserve accept_reserve{"MeetingServer"};

  ~Impl() { ZVPackEntry_FreeList(&udp_pending); }

  // ------------------------------------------- connections and framing
  // (ZVMeetingServerConn.cpp)

  Conn* FindConn(uint32_t id) { return ZVServerFind(conns, id); }
  // Closes the connections that have not logged in within the bound.
  void CloseLateLogins();
  int MakeListen(uint16_t port, int type, uint16_t* bound);
  bool Open();
  // Closed room ports refuse connections outright (the connect fails), as
  // a server that is down does; reopened on the same port numbers.  The
  // loop watches the listening descriptors by number for its whole life, so
  // the number stays: a never-ready eventfd takes the listener's place
  // while closed, and the new listener is moved back onto the number.
  void SetRoomPortsClosed(bool closed);
  void CloseAll();
  ZVServerLoop::Handlers LoopHandlers();
  Session* FindSession(uint32_t user_id);
  void Accept(int listen_fd, int listener);
  void Kill(Conn* c, const char* why);
  void Reap();
  class FrameSink;
  // Feeds what the socket has to the connection's frame reader.
  void ReadConn(Conn* c);
  // Answers an HTTP opening (its first bytes in opening) as the switches
  // say.
  void AnswerHttp(Conn* c, const std::string& opening);
  // A packet sent or received while options.log_packets is off: counted.
  void CountPacket(bool sent, size_t bytes);
  // The counts, once a window, while there are any; each round.
  void FlushPacketCounts();
  // Notes a packet in the member's tap when it is on.
  void TapPacket(uint32_t user_id, bool to_member, ZVServerTransport transport, const uint8_t* p, size_t n);
  void HandleFrame(Conn* c, const uint8_t* body, int32_t length);
  // Frames a session packet as the client's TCP reader expects: one packer
  // frame per TCP length frame, fragments each in a frame of their own.
  // Nothing when a piece cannot be packed: a stream with a piece left out
  // would be read wrongly from there on.
  std::optional<std::vector<uint8_t>> FrameForTcp(const uint8_t* data, size_t length);
  void SendConn(Conn* c, const std::vector<uint8_t>& packet);
  void Flush(Conn* c);
  // Bytes were queued on c: charged to the member `charged` names.
  void NoteQueued(Conn* c, size_t queued);
  // The relay mark (kRelayMark): c's output has grown; c is behind once
  // past the mark, and the connection being read is held back when what
  // waits is his own (c is his).
  void NoteBacklog(Conn* c);
  // c's peer took `taken` bytes: off the charges of those they were from.
  void NoteTaken(Conn* c, size_t taken);
  // Whether a relay of `bytes` from member `from` goes to c: always while c
  // is not behind; else while `from` stays within his share of the mark.
  bool Admits(const Conn* c, uint32_t from, size_t bytes) const;
  // Counts a relay dropped for a receiver past his share; logged by count.
  void NoteDropped(uint32_t to, uint32_t from);
  // Once a round: a receiver down to kRelayResume is no longer behind and
  // is brought up to date; one behind for options.behind_limit_ms is cut;
  // a member held for his own backlog is read again once it is down.
  void ReviewRelayBudget();
  // What the kernel still holds of c's output, not taken by the peer: a
  // receiver is behind until his whole backlog is down to kRelayResume,
  // the socket's buffers (which grow to megabytes) included.
  static size_t KernelWaiting(const Conn& c);
  // Whether any open connection of the member is behind.
  bool Behind(const Session& s);
  // What a member who caught up is owed: the chat lines held back from
  // him, then the whiteboard packets, as far as the mark allows.
  void CatchUp(Session& s);
  // His command connection is gone while his place is kept: he is owed
  // the room's chat lines from the silent-link window before on, and its
  // whiteboard packets from now on.
  void NoteAway(Session& s);
  // The server's clock for what it keeps: milliseconds, monotonic.
  static uint64_t NowMs();
  // To a room member: the data connection when there is one and asked for,
  // else the command connection.
  void SendUser(uint32_t user_id, const std::vector<uint8_t>& packet, bool prefer_data = false);
  // The connection SendUser sends on, or null.
  Conn* UserConn(const Session& s, bool prefer_data);
  void HandlePacket(Conn* c, const uint8_t* p, size_t n);

  // --------------------------------------- master (ZVMeetingServerMaster.cpp)

  uint64_t PeerAddress(const sockaddr_in& a) const { return a.sin_addr.s_addr; }
  uint64_t ServerAddress() const { return bind_addr.s_addr; }
  std::vector<uint8_t> UserRecordWire(const ZV_USERINFO& rec, int width, bool fixed);
  ZV_SROOM RoomRecord(const ZVServerRoom& r, int32_t user_type);
  // The master login, step by step: read, refused or not, the sign-in
  // noted, the answer.
  void MasterLogin(Conn* c, const uint8_t* p, size_t n);
  struct MasterLoginRequest {
    int width = kZVNameWidthLocal;
    uint8_t mode = 0;
    uint8_t anonymous = 0;
    char name[129] = {};
    uint8_t block[32] = {};  // the password block: wiped with the request
    MasterLoginRequest() = default;
    MasterLoginRequest(const MasterLoginRequest&) = default;
    MasterLoginRequest& operator=(const MasterLoginRequest&) = default;
    ~MasterLoginRequest() { explicit_bzero(block, sizeof block); }
  };
  // The request, or none when it is cut short (dropped).
  std::optional<MasterLoginRequest> ReadMasterLogin(const uint8_t* p, size_t n);
  // The user the login signs in (guest: filled in), or null when it was
  // refused (answered so here).
  const ZVServerUser* MasterLoginUser(Conn* c, const MasterLoginRequest& req, ZVServerUser* guest);
  void NoteSignIn(Conn* c, const ZVServerUser& user, const MasterLoginRequest& req, bool guest);
  void AnswerMasterLogin(Conn* c, const Session& s);
  // A file server in its wire form: ports in network order; an empty
  // address stays all zeros, which the clients read as the master's.
  std::vector<uint8_t> FileServerWire(const ZVServerFileServer& fs);
  bool PasswordMatches(const ZVServerUser& user, uint8_t mode, const uint8_t block[32]);
  std::vector<uint8_t> LoginRefusal(uint8_t result);
  void RoomList(Conn* c, const uint8_t* p, size_t n);
  void RoomRequest(Conn* c, const uint8_t* p, size_t n);

  // ------------------------------------ room server (ZVMeetingServerRoom.cpp)

  // Tells member `to` that `about` is in the room (CNT_LOGINCLS with his
  // record) or has left (CNT_LOGOUTCLS); when it went out on a
  // connection, the room's news so far went to him.
  void Tell(uint32_t to, uint32_t about, bool present);
  // How long news is kept for a re-attach: a member cut off comes back
  // within the re-attach grace, and what he was told within the retell
  // window before is told again.
  uint32_t NewsKeptMs() const;
  // The member's status change (his word before it), news `at_news`.
  void NoteStatusChange(Session& s, uint64_t at_news, uint32_t before, uint32_t now);
  // His status word as of news `at_news`, or none when a change after it
  // was let go.
  static std::optional<uint32_t> StatusAt(const Session& s, uint64_t at_news);
  // Lets go of news older than NewsKeptMs; each sweep, and as it comes.
  void ForgetOldNews(uint32_t now);
  // The room login, step by step: read, refused or not, the record it
  // carries, the place it takes, the answer, the room it joins.
  void RoomLogin(Conn* c, const uint8_t* p, size_t n);
  struct RoomLoginRequest {
    uint32_t room_id = 0;
    uint32_t user_id = 0;
    Session* s = nullptr;
    // Where the fields behind the two names start (the N of the layout).
    size_t tail = 0;
    // The proof of the place a client that lost its link held, or 0.
    uint64_t presented = 0;
  };
  // The request, or none when it is refused for want of a master login or
  // cut short.
  std::optional<RoomLoginRequest> ReadRoomLogin(Conn* c, const uint8_t* p, size_t n);
  void RefuseRoomLogin(Conn* c, const RoomLoginRequest& req, uint8_t result, const char* why);
  // Whether the login goes no further: refused, put out, left unanswered
  // or redirected (each answered so here).
  bool RoomLoginStops(Conn* c, const RoomLoginRequest& req);
  // The names and the record fields the login carries.
  void StoreRoomLoginRecord(Session& s, const Conn& c, const uint8_t* p, size_t n, size_t tail);
  // The place: taken from another client of the account when it held it,
  // with a new proof; the command connection is c from now on.  True when
  // the client that held the place came back (it presented the place's
  // proof): what was kept for it stays, to be brought after the answer.
  bool TakePlace(Session& s, Conn* c, uint64_t presented);
  void AnswerRoomLogin(const Session& s, Conn* c, uint32_t room_id);
  // same_stay: his client is back by a new login to the place it held.
  void JoinRoom(Session& s, uint32_t room_id, bool same_stay);
  // Called by the master: his master login came from connection c, which
  // stays his master login until it closes or says goodbye; the master
  // assigned him a room.
  void NoteMasterLogin(Session& s, const Conn& c);
  void NoteMasterGoodbye(const Conn& c);
  void NoteAssignment(Session& s);
  bool MasterLoginOpen(const Session& s);
  // Why a room login for s from `from` must be refused (it is not tied to
  // his master login), or null.
  const char* RoomLoginRefusal(const Session& s, const sockaddr_in& from);
  void AddPhantom(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type);
  // Takes the user out of his room and tells the others; with
  // forget_assignment, the room assignment his room login used is spent
  // (not one a later master login is waiting to use).
  void LeaveRoom(Session& s, bool forget_assignment);
  void BindData(Conn* c, const uint8_t* p, size_t n);
  void Reattach(Conn* c, const uint8_t* p, size_t n);
  // The client does not ask for the user list again after a re-attach: the
  // users who came or left while he was cut off are told now, and so is
  // news that may still have been under way when his connection broke.
  void BringUpToDate(Session& s);
  // Whether what is sent to the member now reaches him: in a room with a
  // command connection that is not going.
  bool Reachable(const Session& s);
  void RoomCommand(Conn* c, uint32_t word, const uint8_t* p, size_t n);
  void UserList(Session& s, uint8_t d, const uint8_t* p, size_t n);
  void SetUserStatus(Session& s, const uint8_t* p, size_t n);
  // Of `bits`, those the member may set (or clear) on himself.
  uint32_t OwnStatusBitsAllowed(const Session& s, uint32_t bits, bool set);
  // A new room status word: members follow its changed room-wide rights
  // again.
  void RoomRightsChanged(Room& room, uint32_t old_status);
  // Whether the member may change others' bits, the room status and the
  // room's membership: a chair, an assistant chair or a special user.
  static bool MayGovern(const Session& s);
  void Kickout(Session& s, const uint8_t* p, size_t n);
  // Tells the client on c that its place ended (another client of its
  // account took it, or a chair put it out), and closes c once that is
  // sent.
  void PutOut(Conn* c, uint32_t user_id, const ZVEndedPlace& ended, const char* why);
  // Whether a connection from `from` that carries `proof` speaks for s:
  // in a room, his login host, his place's proof.
  static bool ProvesPlace(const Session& s, const sockaddr_in& from, uint64_t proof);
  void Periodic();

  // ------------------------- relays and relay groups (ZVMeetingServerRelay.cpp)

  // The group a member's relay to gid reaches: his own of that id, else
  // the room's shared one; null when neither exists.
  std::set<uint32_t>* FindGroup(Room& room, uint32_t user_id, uint32_t gid);
  void RelayGroupCommand(Session& s, uint8_t cmd, const uint8_t* p, size_t n);
  // The transport the member's receive-transport notices choose for this
  // packet (0 TCP, 1 UDP), or none.
  std::optional<uint8_t> ChosenTransport(const Session& o, const uint8_t* p, size_t n) const;
  // Sends a relayed packet of `charged`'s to member o: by his notice for
  // its kind, else by UDP when it came by UDP and his address is known,
  // else by TCP as far as his share of the relay mark admits it.  False
  // when it was dropped for him.
  bool Deliver(const Session& o, const std::vector<uint8_t>& packet, bool by_udp);
  // Relays (kinds 2 and 3) and in-room data (kind 4) from a room member.
  // The sender ids in the packet must be the member's own.
  void Relay(uint32_t sender, const uint8_t* p, size_t n, bool by_udp);
  // The member as the room's whiteboard knows him (ZVMeetingServerBoard).
  ZVMeetingServerBoard::Member BoardMember(const Session& s) const;
  // Whether the packet is whiteboard data to the whole room.
  static bool IsBoardPacket(const uint8_t* p, size_t n);
  // A whiteboard packet to the room, judged record by record by the
  // room's board (ZVMeetingServerBoard), which keeps what a joiner is to
  // get: the packets to relay in its place (none, itself, or rewritten:
  // a record that speaks for its sender, a list of his, and a list of
  // graphs given back for nobody from kBoardNobody).
  std::vector<std::vector<uint8_t>> JudgeBoardPacket(Room& room, const Session& s, const uint8_t* p, size_t n);
  // Counted repeats, refusals and records not kept of a room, logged once
  // a window.
  void NoteBoardCounts(Room& room, uint32_t room_id, const ZVMeetingServerBoard::Relayed& judged);
  // The counts of each room whose window has ended, once; each round.
  void FlushBoardRepeats();
  // The board to a member who enters, as status lists by the member each
  // graph is kept for.
  void SendBoard(const Session& s);
  // A whiteboard packet (the room's `number`-th) to member o: on his
  // command connection, the one his re-attach replaces, so none goes into
  // a connection he is leaving.  False when it is owed to him instead (his
  // link is down, or he is behind past his share, or owed earlier ones):
  // the room's board log keeps it for him.
  bool DeliverBoard(Room& room, Session& o, const std::vector<uint8_t>& packet, uint64_t number);
  // The room's board log: the packet (from member `from`) is kept while a
  // place needs it.
  void LogBoard(Room& room, uint64_t number, uint32_t from, std::vector<uint8_t> packet);
  // Packets no place needs go, and the oldest past kMissedBoardBytes.
  void TrimBoardLog(Room& room);
  // What he is owed of the board, in order, as far as his mark allows
  // (the rest stays owed); the board as a joiner gets it when the log no
  // longer reaches back to his place.
  void GiveOwedBoard(Session& s);
  // What his re-attach brings of the board: what he is owed, and what the
  // board lost lately in the time his link may have been silently down
  // before (sent again as deletes from the server).
  void SendMissedBoard(Session& s);
  // How long a link can be silently down before its member re-attaches:
  // two link intervals, the re-attach grace and a little more.
  uint32_t SilentLinkWindowMs() const;
  // A new room-server connection whose first packet is the data link's
  // heartbeat with the proof of the place of the member it names becomes
  // his send connection, while he is in a room with a command connection
  // and it comes from his login host; anything else (in-room data or a
  // relay first, which prove nothing) is closed.
  void AdoptSendConn(Conn* c, const uint8_t* p, size_t n);
  // A packet of the tests' choosing to a member (see InjectPacket and
  // InjectRoomData); false when he has no such path.
  bool Inject(uint32_t user_id, const std::vector<uint8_t>& packet, ZVServerTransport transport, bool prefer_data);

  // ------------------------------------------- chat (ZVMeetingServerChat.cpp)

  // A chat line from member s, headed for `to` (the sender among them is
  // passed by); private: to one member.  Numbered and kept once for the
  // room (Room::chat): a member whose link is down while his place is
  // kept, or who is behind past the sender's share, is owed it.  The
  // receipt the sender asked for (ZVChatWire.h) is taken off the line and
  // answered.
  void RelayChat(const Session& s, const std::vector<uint32_t>& to, bool private_line, std::vector<uint8_t> packet,
                 size_t head, bool by_udp);
  // The member as the room's chat keep knows him.
  static ZVChatKeep::Member ChatMember(const Session& s);
  // Lines pushed out of the room's keep: the senders of private lines
  // kept for a member away are told they did not reach him, and the
  // members they were for who hold no place count them as missed lately.
  void NoteChatPushedOut(Room& room, const std::vector<ZVChatKeep::Line>& lines);
  // His re-attach was accepted, or his client came back to the place by a
  // new login: what he is owed of the room's chat, and what was relayed to
  // him in the time his link may have been silently down, goes to him now,
  // in order (his client takes each line once), then how many lines he
  // missed, if any; tell_none: also when he missed none, so that a client
  // whose new login cannot know otherwise learns that nothing else was
  // meant for him while he was away.
  void DeliverKeptChat(Session& s, bool tell_none = false);
  // He caught up: the lines held back from him, in order.
  void CatchUpChat(Session& s);
  // His place is gone or taken anew: what was kept for him is dropped, and
  // the senders of private lines among it that asked for a receipt are
  // told the line did not reach him (while they hold the place they sent
  // from).
  void DropKeptChat(Session& s, const char* why);
  // Tells the sender of a kept line that it did not reach its member.
  void TellNotDelivered(const ZVChatKeep::Line& line);

  // ------------------------------ what follows departures (ZVMeetingServerLeave.cpp)

  // After a member has left a room (he is out of its member list): when he
  // was its last chair, assistant chair or special user, the room is
  // handed back to free speaking.
  void AfterLeave(Room& room, uint32_t room_id, const Session& left);
  // Clears the Main Mode bits of the saved room status and tells the
  // members as a chair's Free Mode would: admin mode off, free speaking on,
  // the saved status.
  void HandBackFreeSpeaking(Room& room, uint32_t room_id);
  // Frees the sessions of guests gone for good, forgets presence notes that
  // carry no news any more and the resend ids of addresses no member has.
  // Called after every loop round; works a few times a second.
  void ReleaseGone();
  // Whether an open connection still belongs to the session.
  bool HasOpenConnection(const Session& s, const std::set<uint32_t>& users_with_connections);

  // ------------------------------------- UDP data port (ZVMeetingServerUdp.cpp)

  void SendUdpRaw(int instance, const sockaddr_in& to, const void* data, size_t n);
  // A datagram to a member's data socket, sealed for his place once he was
  // asked for seals (ZVPlace_SealForMember): whatever goes to a member
  // goes this way, so his client can tell it from a forger's.
  void SendToMember(int instance, const sockaddr_in& to, ZVPlace& place, const uint8_t* data, size_t n);
  // A session packet to a member's UDP address (user_id: the member, for
  // his seal and his tap).
  void SendUdp(int instance, const sockaddr_in& to, const std::vector<uint8_t>& packet, uint32_t user_id);
  void ReadUdp(int instance);
  // Every datagram read: a keep-alive is echoed to whoever sent it;
  // anything else speaks for a member only sealed by his place
  // (ZVDatagramSeal.h), from the data socket his probe bound (a probe:
  // from the one his room login declared).
  void HandleDatagram(int instance, const sockaddr_in& from, uint8_t* b, size_t n);
  void HandleSealed(int instance, const sockaddr_in& from, uint8_t* b, size_t n);
  void RefuseUnsealed(const sockaddr_in& from, const uint8_t* b, size_t n);
  // Counts a refused datagram and logs it within datagram_refusals' bound.
  void RefuseDatagram(uint32_t id, const sockaddr_in& from, const char* why);
  void LogDatagramsLeftOut(uint64_t count);
  // A member's datagram whose seal held: his probe, keep-alive, reliable
  // UDP or frame.
  void HandleMemberDatagram(int instance, const sockaddr_in& from, Session& s, uint8_t* b, size_t n);
  // Why the 49-byte probe b from `from` may not bind the UDP address of
  // the member it names, s (null when nobody has that id); null when it may.
  static const char* ProbeRefusal(const Session* s, const sockaddr_in& from, const uint8_t* b, size_t n);
  // Logs a refused probe within probe_refusals' bound.
  void LogProbeRefusal(uint32_t id, const sockaddr_in& from, const char* why);
  // The count of refusals left out of an ended window, once; each round.
  void FlushProbeRefusals();
  void HandleReliable(int instance, const sockaddr_in& from, Session& s, uint8_t* b, size_t n);
  // Whether id is new from that address (it is remembered then).
  bool FirstArrival(const sockaddr_in& from, uint64_t id);
  void HandleUdpFrame(int instance, const sockaddr_in& from, Session& s, const uint8_t* b, size_t n);
  void HandleUdpPacket(int instance, const sockaddr_in& from, Session& s, const uint8_t* p, size_t n);
  void LossProbe(int instance, const sockaddr_in& from, Session& member, const uint8_t* p, size_t n);
};
