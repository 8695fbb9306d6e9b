/*
 * Runs two file-server instances over one store: Impl owns the listeners, connections, uploads,
 * conversions and test switches, and changes them on the loop thread. Bytes read from a connection
 * pass through its ZVFileServerStream to OnPacket, which parses, counts, applies the drop switch
 * and hands each command to its own handler. Answers are framed and queued in Send. An upload goes
 * Create, then SendData chunks, then SendEnd, which may queue a conversion job. The converter
 * thread takes jobs under convert_lock and posts results back to the loop, where Convert polls
 * read them.
 */
#include "server/fileserver/ZVFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVFrameCheck.h"
#include "server/common/ZVServerLoop.h"
#include "server/fileserver/ZVFileServerStream.h"
#include "server/fileserver/ZVFileStore.h"
#include "server/fileserver/ZVPageConverter.h"
#include "av_com/comHelper/ZVMutex.h"

using zvfs::Cmd;

namespace {

// A connection whose output backs up beyond this is closed: the peer does
// not read.
constexpr size_t kMaxOutput = 8u << 20;
// Conversions remembered for polls; the oldest are forgotten beyond this.
constexpr size_t kMaxConversions = 1024;
// Documents larger than this are converted from their first bytes only.
constexpr size_t kMaxConvertRead = 16u << 20;

// Printable form of a client's name for the log: control bytes as '?', at
// most 120 characters.
std::string LogName(const std::string& name) {
  // Example: a 200-character printable name gives its first 120 characters plus "..."; the size
  // check runs before each byte, so a name of exactly 120 characters gets no suffix.
  std::string out;
  for (char c : name) {
    if (out.size() >= 120) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass through unchanged; only bytes below 0x20 and DEL become '?'.
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  return out;
}

}  // namespace

struct ZVFileServer::Impl {
  // The handle's descriptor and the size fstat gave at open time; ReadFile bounds reads by this
  // length even if the file grows later.
  struct OpenFile {
    int fd = -1;
    uint64_t length = 0;
  };

  // Per-connection state on top of ZVServerConn; the destructor closes every handle in files, so
  // erasing a Conn from conns releases its descriptors.
  struct Conn : ZVServerConn {
    int instance = 0;
    std::unique_ptr<ZVFileServerStream> stream;
    bool logged_in = false;
    uint32_t session_id = 0;
    // Tick counts that TimeOuts compares against the login and idle time-outs.
    uint32_t accepted_at = 0;
    uint32_t last_activity = 0;
    std::map<uint32_t, OpenFile> files;  // by handle
    ~Conn() {
      for (auto& [handle, f] : files) close(f.fd);
    }
  };

  // An upload in progress, keyed by file id; written_end holds the highest chunk end written so
  // far, and SendEnd compares it with size to decide whether the upload is complete.
  struct Upload {
    uint32_t conn_id = 0;
    std::string path;
    uint32_t room_id = 0;
    uint32_t size = 0;
    uint8_t type = 0;
    int fd = -1;
    uint64_t written_end = 0;
    // Set on a chunk beyond the declared size or a failed write; later chunks are then ignored,
    // and SendEnd removes the file.
    bool failed = false;
  };

  struct Conversion {
    // kFailed is set when the converter reports 0 pages.
    enum class State { kRunning, kDone, kFailed } state = State::kRunning;
    uint32_t pages = 0;
    uint32_t ended_at = 0;  // when the upload ended
  };

  // Test switches set by the public setters. A result of -1 means judge normally. drop_on holds
  // the 1-based request count that drops a connection, and drop_seen counts toward it.
  struct Switches {
    std::array<bool, zvfs::kCmdCount> silent{};
    bool silent_all = false;
    int create_result = -1;
    int open_result = -1;
    bool refuse_reads = false;
    // Positive: that many more busy answers; negative: busy for every open; 0: off.
    int busy_opens = 0;
    bool redirect_opens = false;
    bool refuse_connections = false;
    std::array<int, zvfs::kCmdCount> drop_on{};
    std::array<int, zvfs::kCmdCount> drop_seen{};
  };

  struct ConvertJob {
    uint32_t file_id;
    std::string path;
    uint32_t fixed_pages;
  };

  ZVFileServerOptions options;
  ZVFileStore store;
  in_addr bind_addr{};
  // Index 0 and 1 are the two instances; port[i] receives the port ZVServerListen reports, so it
  // holds the real number even when 0 was asked for.
  int listen_fd[2] = {-1, -1};
  uint16_t port[2] = {0, 0};

  std::map<uint32_t, std::unique_ptr<Conn>> conns;
  std::map<uint32_t, Upload> uploads;          // by file id
  std::map<uint32_t, Conversion> conversions;  // by file id
  Switches sw;
  // counts[instance][cmd] holds parsed requests, counted before any switch acts; CommandCount
  // reads it.
  std::array<std::array<int, zvfs::kCmdCount>, 2> counts{};
  uint32_t next_conn_id = 1;
  // A session id is taken only on a connection's first login, so logging in again keeps it.
  uint32_t next_session_id = 1001;
  uint32_t next_file_id = 1;
  uint32_t next_handle = 1;

  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;

  ZVServerLoop loop;
  ZVServerAcceptReserve accept_reserve{"FileServer"};

  ZVMutex convert_lock;
  std::condition_variable_any convert_wake;
  std::deque<ConvertJob> convert_jobs ZV_GUARDED_BY(convert_lock);
  // Declared last, so it is destroyed first and its join ends before the queue, lock and loop it
  // uses are destroyed.
  std::jthread converter;  // stopped by CloseAll, before what it uses goes

  // Upload holds a bare descriptor, so uploads still open at destruction are closed here; each
  // Conn closes its own files.
  ~Impl() {
    for (auto& [id, u] : uploads) {
      if (u.fd >= 0) close(u.fd);
    }
  }

  // ---------------------------------------------------------------- set-up

  bool Open() {
    // inet_pton returns 1 only for a valid dotted IPv4 text; both 0 and -1 end Open.
    if (inet_pton(AF_INET, options.bind_address.c_str(), &bind_addr) != 1) {
      ZVLog_Printf(0, "FileServer: bad bind address [%s]", options.bind_address.c_str());
      return false;
    }
    if (!store.Open(options.storage_dir)) return false;
    CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
    CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
    // The factory results are judged only by whether the pointers came back set.
    if (!allocator || !packer) return false;
    // FrameAnswer splits every answer by this MTU.
    packer->SetMTU(ZVFileServerStream::kMtu);
    const uint16_t wanted[2] = {options.port, options.port2};
    for (int i = 0; i < 2; ++i) {
      listen_fd[i] = ZVServerListen(bind_addr, wanted[i], SOCK_STREAM, &port[i], "FileServer");
      if (listen_fd[i] < 0) return false;
    }
    if (!loop.Open()) return false;
    // The converter starts last, after loop.Open, because it posts its results to the loop.
    if (ZVStartThread(&converter, [this](std::stop_token stop) { RunConverter(stop); })) return true;
    ZVLog_Printf(0, "FileServer: the converter thread did not start");
    return false;
  }

  void CloseAll() {
    // Order matters: the converter is joined first, then each Conn destructor closes its files,
    // then the listeners close, and the loop closes last.
    ZVStopThread(&converter);
    conns.clear();
    // Pointers are used so each descriptor is reset to -1, which makes a second CloseAll harmless.
    for (int* fd : {&listen_fd[0], &listen_fd[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    loop.Close();
  }

  // ------------------------------------------------------- converter thread

  void RunConverter(std::stop_token stop) {
    for (;;) {
      ConvertJob job;
      {
        std::unique_lock lock(convert_lock);
        // The wait returns when a job is queued or a stop is requested; a stop wins over queued
        // jobs, which are then left unconverted.
        convert_wake.wait(lock, stop, [this]() ZV_REQUIRES(convert_lock) { return !convert_jobs.empty(); });
        if (stop.stop_requested()) return;
        job = std::move(convert_jobs.front());
        convert_jobs.pop_front();
      }
      // Conversion runs outside the lock, so the loop can queue more jobs meanwhile; the page
      // count goes back through Post because conversions is changed only on the loop thread.
      const uint32_t pages = ZVPageConverter::Convert(store, job.path, job.fixed_pages, kMaxConvertRead);
      loop.Post([this, id = job.file_id, pages] { ConversionEnded(id, pages); });
    }
  }

  // ------------------------------------------------------------- the loop

  ZVServerLoop::Handlers LoopHandlers() {
    ZVServerLoop::Handlers h;
    h.inputs = {{listen_fd[0], [this] { Accept(0); }}, {listen_fd[1], [this] { Accept(1); }}};
    ZVServerWatchConnections(
        &h, conns, [this](Conn* c) { ReadConn(c); }, [this](Conn* c) { Flush(c); });
    // TimeOuts marks expired connections dead with Kill before Reap runs in the same round.
    h.round_done = [this] {
      TimeOuts();
      Reap();
    };
    return h;
  }

  Conn* FindConn(uint32_t id) { return ZVServerFind(conns, id); }

  void Accept(int instance) {
    ZVServerAcceptAll(
        listen_fd[instance], conns, &next_conn_id,
        [&](const sockaddr_in& peer) {
          // Returning true refuses the connection. Example: with max_connections 64 and 64
          // connections already in conns, the next one is refused even with the switch off.
          if (!sw.refuse_connections && static_cast<int>(conns.size()) < options.max_connections) return false;
          ZVLog_Printf(0, "FileServer[%d]: connection from %s refused (%s)", instance, ZVServerPeerText(peer).c_str(),
                       sw.refuse_connections ? "switch" : "too many connections");
          return true;
        },
        [&](Conn* c) {
          c->instance = instance;
          c->accepted_at = c->last_activity = ZVGetTickCount_C();
          const uint32_t id = c->id;
          // The callback captures the id, not the pointer, so OnPacket looks the Conn up again and
          // drops packets for one that is gone or dead.
          c->stream = std::make_unique<ZVFileServerStream>(
              packer.get(), allocator.get(), [this, id](const uint8_t* p, size_t n) { return OnPacket(id, p, n); });
          ZVLog_Printf(0, "FileServer[%d]: conn[%u] accepted from %s", instance, id, ZVServerPeerText(c->peer).c_str());
        },
        [] { return false; }, accept_reserve, loop);
  }

  // Kill marks the connection and logs once; repeated calls return early, and it does not erase
  // the Conn from conns.
  void Kill(Conn* c, const char* why) {
    if (c->dead) return;
    c->dead = true;
    ZVLog_Printf(0, "FileServer[%d]: conn[%u] closed (%s)", c->instance, c->id, why);
    // Uploads the connection left unfinished are given up.
    for (auto it = uploads.begin(); it != uploads.end();) {
      if (it->second.conn_id == c->id) {
        if (it->second.fd >= 0) close(it->second.fd);
        // What the upload left (an empty or partial file) is no document:
        // it goes, so nobody downloads it as one.
        store.Remove(it->second.path);
        ZVLog_Printf(0, "FileServer: upload id[%u] [%s] abandoned and removed", it->first,
                     ZVLog_Escape(it->second.path).c_str());
        it = uploads.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Reap() {
    ZVServerReap(conns, [this](Conn* c, const char* why) { Kill(c, why); });
  }

  // Example with the defaults: a connection that never logs in is closed 30 s after it was
  // accepted; one that logs in and then goes quiet is closed 90 s after its last received bytes.
  void TimeOuts() {
    const uint32_t now = ZVGetTickCount_C();
    for (auto& [id, c] : conns) {
      if (c->dead) continue;
      if (!c->logged_in && ZVTickElapsed(now, c->accepted_at, options.login_timeout_ms)) {
        Kill(c.get(), "no login in time");
      } else if (c->logged_in && ZVTickElapsed(now, c->last_activity, options.idle_timeout_ms)) {
        Kill(c.get(), "idle");
      }
    }
  }

  // ------------------------------------------------------------ TCP input

  void ReadConn(Conn* c) {
    const ZVServerReadEnd end = c->ReadAvailable([this, c](const uint8_t* p, size_t n) {
      // Any received bytes count as activity, even ones later dropped as malformed.
      c->last_activity = ZVGetTickCount_C();
      // A false from Feed closes the connection; Kill returns early if a handler already killed
      // it, so the close is logged once.
      if (!c->stream->Feed(p, n)) {
        Kill(c, "stopped reading");
        return false;
      }
      // False stops delivering further bytes once a handler has killed the connection.
      return !c->dead;
    });
    // A reason from ZVServerReadEndReason closes the connection; null leaves it open.
    if (const char* why = ZVServerReadEndReason(end)) Kill(c, why);
  }

  // ----------------------------------------------------------- TCP output

  void Send(Conn* c, const std::vector<uint8_t>& answer) {
    // Null or dead connections and answers shorter than 4 bytes are ignored; so is an empty
    // framing result.
    if (c == nullptr || c->dead || answer.size() < 4) return;
    const std::vector<uint8_t> wire = ZVFileServerStream::FrameAnswer(packer.get(), allocator.get(), answer);
    if (wire.empty()) return;
    // Output queued beyond kMaxOutput (8 MiB) kills the connection instead of growing without
    // bound.
    if (!c->QueueOutput(wire, kMaxOutput)) {
      Kill(c, "output backed up");
      return;
    }
    // Flush is also the handler given to ZVServerWatchConnections, so whatever the socket does not
    // take now is flushed from the loop later.
    Flush(c);
  }

  void Flush(Conn* c) {
    if (!c->FlushOutput()) Kill(c, "send error");
  }

  // ------------------------------------------------------------ dispatch

  bool OnPacket(uint32_t conn_id, const uint8_t* p, size_t n) {
    Conn* c = FindConn(conn_id);
    if (c == nullptr || c->dead) return false;
    zvfs::Request q;
    const zvfs::ParseResult parsed = zvfs::ParseRequest(p, n, &q);
    if (parsed != zvfs::ParseResult::kOk) {
      ZVLog_Printf(0, "FileServer[%d]: conn[%u] %s packet of %zu bytes (word %08X) dropped", c->instance, c->id,
                   parsed == zvfs::ParseResult::kMalformed ? "malformed" : "unknown", n, ZVByteReader::U32At(p, n, 0));
      return true;
    }
    const auto index = static_cast<size_t>(q.cmd);
    // Counted before the drop and silent switches, so CommandCount includes requests that get no
    // answer or close the connection.
    ++counts[static_cast<size_t>(c->instance)][index];
    // Data chunks are not logged, since an upload sends many of them.
    if (q.cmd != Cmd::kSendData) {
      ZVLog_Printf(0, "FileServer[%d]: conn[%u] Recv %s len[%zu] session[%u]", c->instance, c->id, zvfs::CmdName(q.cmd),
                   n, c->session_id);
    }
    // Example: DropOn(kRead, 3) lets two reads through and kills whichever connection sends the
    // third; the switch then resets to 0 and fires no more. drop_seen counts across all
    // connections.
    if (sw.drop_on[index] > 0 && ++sw.drop_seen[index] >= sw.drop_on[index]) {
      sw.drop_on[index] = 0;
      sw.drop_seen[index] = 0;
      Kill(c, "dropped by switch");
      return false;
    }
    // Only handlers that answer take silent; KeepAlive, Logout, SendData and CloseFile never
    // answer.
    const bool silent = sw.silent_all || sw.silent[index];
    switch (q.cmd) {
      case Cmd::kLogin:
        Login(c, q, silent);
        break;
      case Cmd::kKeepAlive:
        KeepAlive(c, q);
        break;
      case Cmd::kLogout:
        Logout(c, q);
        break;
      case Cmd::kCreate:
        Create(c, q, silent);
        break;
      case Cmd::kSendData:
        SendData(c, q);
        break;
      case Cmd::kSendEnd:
        SendEnd(c, q, silent);
        break;
      case Cmd::kConvert:
        Convert(c, q, silent);
        break;
      case Cmd::kOpen:
        OpenFileCmd(c, q, silent);
        break;
      case Cmd::kRead:
        ReadFile(c, q, silent);
        break;
      case Cmd::kClose:
        CloseFile(c, q);
        break;
    }
    return !c->dead;
  }

  // A silent login still logs the connection in and takes a session id; only the answer is
  // withheld.
  void Login(Conn* c, const zvfs::Request& q, bool silent) {
    if (!c->logged_in) {
      c->logged_in = true;
      c->session_id = next_session_id++;
    }
    if (silent) return;
    Send(c, zvfs::LoginAck(q.word, c->session_id, options.keepalive_interval_ms));
  }

  bool SessionMatches(Conn* c, const zvfs::Request& q) {
    // A connection that is not logged in always fails here, even when the request carries the
    // initial session_id of 0.
    if (c->logged_in && q.session_id == c->session_id) return true;
    ZVLog_Printf(0, "FileServer[%d]: conn[%u] %s with session[%u], expected [%u]%s", c->instance, c->id,
                 zvfs::CmdName(q.cmd), q.session_id, c->session_id, c->logged_in ? "" : " (not logged in)");
    return false;
  }

  // Only logs a mismatch; the activity time was already updated in ReadConn.
  void KeepAlive(Conn* c, const zvfs::Request& q) { (void)SessionMatches(c, q); }

  void Logout(Conn* c, const zvfs::Request& q) {
    if (!SessionMatches(c, q)) return;
    c->close_when_sent = true;
  }

  void Create(Conn* c, const zvfs::Request& q, bool silent) {
    // The first failing check sets the result, in order: not logged in, the create_result switch,
    // the path, the size, then opening for write. Create checks logged_in but not the session id.
    uint8_t result = zvfs::kCreateOk;
    const std::optional<std::string> path = ZVFileStore::NormalisePath(q.name);
    int fd = -1;
    if (!c->logged_in) {
      result = zvfs::kCreateNotLoggedIn;
    } else if (sw.create_result >= 0) {
      result = static_cast<uint8_t>(sw.create_result);
    } else if (!path) {
      result = zvfs::kCreateRefusedPath;
    } else if (q.file_size > options.max_file_size) {
      result = zvfs::kCreateTooLarge;
    } else {
      fd = store.OpenForWrite(*path);
      if (fd < 0) result = zvfs::kCreateFailed;
    }
    uint32_t file_id = 0;
    if (result == zvfs::kCreateOk) {
      // File ids only grow and are shared by all connections, so one is never reused while the
      // server runs.
      file_id = next_file_id++;
      Upload& u = uploads[file_id];
      u.conn_id = c->id;
      u.path = *path;
      u.room_id = q.room_id;
      u.size = q.file_size;
      u.type = q.file_type;
      u.fd = fd;
    }
    ZVLog_Printf(0, "FileServer[%d]: FILE_CREATE [%s] room[%u] size[%u] type[%u] user[%u] -> res[%u] id[%u]",
                 c->instance, LogName(q.name).c_str(), q.room_id, q.file_size, q.file_type, q.user_id, result, file_id);
    if (!silent) Send(c, zvfs::CreateAnswer(q.word, result, file_id));
  }

  // An upload is found only by the connection that created it and with the same room id; anything
  // else is logged and gets no answer.
  Upload* FindUpload(Conn* c, const zvfs::Request& q) {
    auto it = uploads.find(q.file_id);
    if (it == uploads.end() || it->second.conn_id != c->id || it->second.room_id != q.room_id) {
      ZVLog_Printf(0, "FileServer[%d]: conn[%u] %s for unknown file id[%u] room[%u]", c->instance, c->id,
                   zvfs::CmdName(q.cmd), q.file_id, q.room_id);
      return nullptr;
    }
    return &it->second;
  }

  void SendData(Conn* c, const zvfs::Request& q) {
    Upload* u = FindUpload(c, q);
    if (u == nullptr || u->failed) return;
    // Example: size 1000 and a 200-byte chunk at offset 900 end at 1100, so the upload is marked
    // failed and every later chunk is ignored.
    if (q.offset + q.length > u->size) {
      ZVLog_Printf(0, "FileServer: chunk [%llu, +%u] beyond the declared size %u of id[%u]; upload failed",
                   static_cast<unsigned long long>(q.offset), q.length, u->size, q.file_id);
      u->failed = true;
      return;
    }
    size_t done = 0;
    // pwrite at an explicit offset lets chunks arrive in any order; short writes continue, and a
    // result of 0 or less fails the upload.
    while (done < q.length) {
      const ssize_t w = pwrite(u->fd, q.chunk + done, q.length - done, static_cast<off_t>(q.offset + done));
      if (w <= 0) {
        ZVLog_Printf(0, "FileServer: write of id[%u] failed (errno %d)", q.file_id, errno);
        u->failed = true;
        return;
      }
      done += static_cast<size_t>(w);
    }
    // A high-water mark: a chunk that rewrites earlier bytes never lowers it.
    u->written_end = std::max<uint64_t>(u->written_end, q.offset + q.length);
  }

  void SendEnd(Conn* c, const zvfs::Request& q, bool silent) {
    Upload* u = FindUpload(c, q);
    if (u == nullptr) return;
    // The upload is moved out and erased before any return, so an incomplete upload is forgotten
    // just like a complete one.
    Upload done = std::move(*u);
    uploads.erase(q.file_id);
    close(done.fd);
    // A failed or short upload is not confirmed: the client times out and
    // sends the file again.
    if (done.failed || done.written_end != done.size) {
      store.Remove(done.path);
      ZVLog_Printf(0, "FileServer: upload id[%u] [%s] incomplete (%llu of %u bytes), not confirmed and removed",
                   q.file_id, ZVLog_Escape(done.path).c_str(), static_cast<unsigned long long>(done.written_end),
                   done.size);
      return;
    }
    ZVLog_Printf(0, "FileServer: upload id[%u] [%s] complete, %u bytes", q.file_id, done.path.c_str(), done.size);
    // The conversion entry is created before the answer is sent, so a Convert poll that follows
    // the answer finds it running.
    if (done.type == 255) StartConversion(q.file_id, done.path);
    if (!silent) Send(c, zvfs::SendEndAnswer(q.word, q.file_id));
  }

  void StartConversion(uint32_t file_id, const std::string& path) {
    while (conversions.size() >= kMaxConversions) conversions.erase(conversions.begin());
    Conversion& conv = conversions[file_id];
    // The convert delay is measured from here, the end of the upload, not from the end of the
    // conversion.
    conv.ended_at = ZVGetTickCount_C();
    {
      std::scoped_lock lock(convert_lock);
      // convert_pages is copied at queue time, so SetConvertPages affects only documents uploaded
      // later.
      convert_jobs.push_back({file_id, path, options.convert_pages});
    }
    convert_wake.notify_one();
  }

  void ConversionEnded(uint32_t file_id, uint32_t pages) {
    auto it = conversions.find(file_id);
    if (it == conversions.end()) return;
    // Runs on the loop through Post; 0 pages from the converter means the conversion failed.
    it->second.state = pages > 0 ? Conversion::State::kDone : Conversion::State::kFailed;
    it->second.pages = pages;
  }

  void Convert(Conn* c, const zvfs::Request& q, bool silent) {
    auto it = conversions.find(q.file_id);
    // A running conversion falls through and is answered as not ready with 0 pages.
    if (it == conversions.end() || it->second.state == Conversion::State::kFailed) {
      // Nothing to report: the client's poll runs into its time-out.
      ZVLog_Printf(0, "FileServer[%d]: FILE_CONVERT for id[%u]: %s", c->instance, q.file_id,
                   it == conversions.end() ? "no such conversion" : "conversion failed");
      return;
    }
    const Conversion& conv = it->second;
    // The delay is the one in force at the poll, so a test can hold pages
    // back and then release them.
    const bool ready = conv.state == Conversion::State::kDone &&
                       ZVTickElapsed(ZVGetTickCount_C(), conv.ended_at, options.convert_delay_ms);
    if (silent) return;
    Send(c, zvfs::ConvertAnswer(q.word, ready ? 1 : 0, ready ? conv.pages : 0));
  }

  void OpenFileCmd(Conn* c, const zvfs::Request& q, bool silent) {
    // A silent open returns before every switch, so it does not use up a busy answer either.
    if (silent) return;
    if (!SessionMatches(c, q)) {
      Send(c, zvfs::OpenAnswerResult(q.word, zvfs::kOpenNotLoggedIn));
      return;
    }
    if (sw.busy_opens != 0) {
      // Only a positive count is used up; a negative one keeps every open busy.
      if (sw.busy_opens > 0) --sw.busy_opens;
      ZVLog_Printf(0, "FileServer[%d]: FILE_OPEN [%s] answered busy", c->instance, LogName(q.name).c_str());
      Send(c, zvfs::OpenAnswerResult(q.word, zvfs::kOpenBusy));
      return;
    }
    // Only instance 0 redirects. The answer carries server_id2, the bind address in network order
    // and instance 1's port.
    if (sw.redirect_opens && c->instance == 0) {
      ZVLog_Printf(0, "FileServer[0]: FILE_OPEN [%s] redirected to port %u", LogName(q.name).c_str(), port[1]);
      Send(c, zvfs::OpenAnswerRedirect(q.word, options.server_id2, bind_addr.s_addr, port[1]));
      return;
    }
    if (sw.open_result >= 0) {
      Send(c, zvfs::OpenAnswerResult(q.word, static_cast<uint8_t>(sw.open_result)));
      return;
    }
    const std::optional<std::string> path = ZVFileStore::NormalisePath(q.name);
    uint8_t result = zvfs::kOpenOk;
    int fd = -1;
    struct stat st {};
    if (!path) {
      result = zvfs::kOpenRefusedPath;
    } else if (static_cast<int>(c->files.size()) >= options.max_open_files) {
      result = zvfs::kOpenTooMany;
    } else {
      fd = store.OpenForRead(*path);
      // A failed fstat counts as not found; the descriptor is closed just below.
      if (fd < 0 || fstat(fd, &st) != 0) result = zvfs::kOpenNotFound;
    }
    if (result != zvfs::kOpenOk) {
      if (fd >= 0) close(fd);
      ZVLog_Printf(0, "FileServer[%d]: FILE_OPEN [%s] -> res[%u]", c->instance, LogName(q.name).c_str(), result);
      Send(c, zvfs::OpenAnswerResult(q.word, result));
      return;
    }
    // Handles are numbered across all connections but looked up only in the sender's own files
    // map, so another connection's handle is unknown here.
    const uint32_t handle = next_handle++;
    c->files[handle] = OpenFile{fd, static_cast<uint64_t>(st.st_size)};
    ZVLog_Printf(0, "FileServer[%d]: FILE_OPEN [%s] -> handle[%u] len[%lld]", c->instance, path->c_str(), handle,
                 static_cast<long long>(st.st_size));
    Send(c, zvfs::OpenAnswerOk(q.word, handle, static_cast<uint64_t>(st.st_size)));
  }

  void ReadFile(Conn* c, const zvfs::Request& q, bool silent) {
    if (silent) return;
    auto it = c->files.find(q.handle);
    if (sw.refuse_reads || !SessionMatches(c, q) || it == c->files.end()) {
      if (it == c->files.end()) {
        ZVLog_Printf(0, "FileServer[%d]: FILE_READ of unknown handle[%u]", c->instance, q.handle);
      }
      Send(c, zvfs::ReadAnswer(q.word, false, 0, nullptr, 0));
      return;
    }
    const OpenFile& f = it->second;
    // Example: a 100000-byte request with max_read 65536 at offset 60000 of a 70000-byte file
    // reads min(65536, 10000) = 10000 bytes.
    const uint32_t want = std::min(q.length, options.max_read);
    std::vector<uint8_t> data;
    // An offset at or past the end, or a zero length, gives a success answer with no data.
    if (q.offset < f.length && want > 0) {
      data.resize(static_cast<size_t>(std::min<uint64_t>(want, f.length - q.offset)));
      size_t got = 0;
      while (got < data.size()) {
        const ssize_t r = pread(f.fd, data.data() + got, data.size() - got, static_cast<off_t>(q.offset + got));
        // EINTR is retried; an error or end of file ends the loop early, and the answer carries
        // only what was read.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      data.resize(got);
    }
    Send(c, zvfs::ReadAnswer(q.word, true, q.offset, data.data(), static_cast<uint32_t>(data.size())));
  }

  void CloseFile(Conn* c, const zvfs::Request& q) {
    auto it = c->files.find(q.handle);
    // Unknown handles and session mismatches are ignored; a close is never answered.
    if (!SessionMatches(c, q) || it == c->files.end()) return;
    close(it->second.fd);
    c->files.erase(it);
  }
};

// ================================================================= public

ZVFileServer::ZVFileServer() = default;

ZVFileServer::~ZVFileServer() { Stop(); }

bool ZVFileServer::Start(const ZVFileServerOptions& options) {
  // Any running server is stopped first, so Start can be called again to restart.
  Stop();
  if (!ZVServerStart(&impl_, options)) return false;
  ZVLog_Printf(0, "FileServer: ports %u and %u on %s, storage [%s]", impl_->port[0], impl_->port[1],
               options.bind_address.c_str(), options.storage_dir.c_str());
  return true;
}

void ZVFileServer::Stop() { ZVServerStop(&impl_); }

uint16_t ZVFileServer::Port(int instance) const {
  // Instances other than 0 and 1, and a server with no Impl, give 0.
  return impl_ && (instance == 0 || instance == 1) ? impl_->port[instance] : 0;
}

std::string ZVFileServer::StorageRoot() const { return impl_ ? impl_->store.Root() : std::string(); }

// With no Impl the function is not run at all, so setters then have no effect and counters return
// 0.
void ZVFileServer::RunOnLoop(std::function<void()> fn) {
  if (impl_) impl_->loop.RunAndWait(std::move(fn));
}

void ZVFileServer::SetSilent(Cmd cmd, bool silent) {
  RunOnLoop([this, cmd, silent] { impl_->sw.silent[static_cast<size_t>(cmd)] = silent; });
}
void ZVFileServer::SetSilentAll(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_all = silent; });
}
void ZVFileServer::SetCreateResult(int result) {
  RunOnLoop([this, result] { impl_->sw.create_result = result; });
}
void ZVFileServer::SetOpenResult(int result) {
  RunOnLoop([this, result] { impl_->sw.open_result = result; });
}
void ZVFileServer::SetRefuseReads(bool refuse) {
  RunOnLoop([this, refuse] { impl_->sw.refuse_reads = refuse; });
}
void ZVFileServer::SetBusyOpens(int n) {
  RunOnLoop([this, n] { impl_->sw.busy_opens = n; });
}
void ZVFileServer::SetRedirectOpens(bool redirect) {
  RunOnLoop([this, redirect] { impl_->sw.redirect_opens = redirect; });
}
void ZVFileServer::SetRefuseConnections(bool refuse) {
  RunOnLoop([this, refuse] { impl_->sw.refuse_connections = refuse; });
}
void ZVFileServer::DropOn(Cmd cmd, int nth) {
  RunOnLoop([this, cmd, nth] {
    // A negative nth is clamped to 0, which cancels the switch; the count toward it restarts
    // either way.
    impl_->sw.drop_on[static_cast<size_t>(cmd)] = std::max(0, nth);
    impl_->sw.drop_seen[static_cast<size_t>(cmd)] = 0;
  });
}
void ZVFileServer::DropAllConnections() {
  RunOnLoop([this] {
    // Reap runs at once on the loop instead of waiting for the end of the round.
    for (auto& [id, c] : impl_->conns) impl_->Kill(c.get(), "dropped by switch");
    impl_->Reap();
  });
}
void ZVFileServer::SetKeepAliveInterval(uint32_t ms) {
  // Only later login answers carry the new interval.
  RunOnLoop([this, ms] { impl_->options.keepalive_interval_ms = ms; });
}
void ZVFileServer::SetConvertDelay(uint32_t ms) {
  // The delay is read at each poll, so it applies to documents whose conversion has already
  // finished too.
  RunOnLoop([this, ms] { impl_->options.convert_delay_ms = ms; });
}
void ZVFileServer::SetConvertPages(uint32_t pages) {
  RunOnLoop([this, pages] { impl_->options.convert_pages = pages; });
}

int ZVFileServer::CommandCount(Cmd cmd, int instance) {
  int n = 0;
  RunOnLoop([&] {
    for (int i = 0; i < 2; ++i) {
      // Instance -1 adds both instances; any other value outside 0 and 1 gives 0.
      if (instance < 0 || instance == i) n += impl_->counts[static_cast<size_t>(i)][static_cast<size_t>(cmd)];
    }
  });
  return n;
}

int ZVFileServer::ConnectionCount() {
  int n = 0;
  RunOnLoop([&] { n = static_cast<int>(impl_->conns.size()); });
  return n;
}

int ZVFileServer::LoggedInCount() {
  int n = 0;
  RunOnLoop([&] {
    // Connections killed but not yet reaped are still in conns, so dead ones are left out of the
    // count.
    for (auto& [id, c] : impl_->conns) n += c->logged_in && !c->dead ? 1 : 0;
  });
  return n;
}
