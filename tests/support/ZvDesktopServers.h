// The three local servers of the desktop client as child processes on the
// desktop fixture (server/fixtures/desktop.ini), all on one loopback
// address of the caller's: zvmeeting-server (the fixture's master port),
// zvwebapi-server (an ephemeral port) and zvfile-server (the fixture's
// port, announced to clients by the meeting server at that address).  For
// the end-to-end tests and benchmarks of the desktop client; one test
// thread.  The servers are killed when the object goes.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ZvChildProcess.h"
#include "ZvClientConfig.h"
#include "ZvTempDir.h"

class ZvDesktopServers {
 public:
  // address: a loopback address no other test binds the master port on.
  // log_folder: where each server's output goes (<program>.log); none when
  // empty.
  explicit ZvDesktopServers(std::string address, std::string log_folder = {})
      : address_(std::move(address)), log_folder_(std::move(log_folder)) {}

  // Starts the three and waits (generously) for each to say where it
  // listens; false with the reason in *why when one does not come up.
  bool Start(std::string* why) {
    const std::string fixture = ZvDesktopFixturePath();
    const std::string build = ZV_BUILD_DIR;
    // The fixture's file server port, on our own address: the file
    // server tests bind the fixture's port on another one.
    const std::string file_port = kFilePort;
    files_ = Launch(build + "/server/fileserver/zvfile-server",
                    {"--fixture", fixture, "--address", address_, "--port", file_port, "--storage", storage_.Sub("")},
                    "zvfile-server");
    std::string line;
    if (!files_->WaitFor("zvfile-server: file ", &line, kStartMs)) {
      return Fail(why, "zvfile-server did not start", *files_);
    }
    web_ = Launch(build + "/server/webapi/zvwebapi-server",
                  {"--fixture", fixture, "--address", address_, "--port", "0"}, "zvwebapi-server");
    if (!web_->WaitFor("zvwebapi-server: web API ", &line, kStartMs)) {
      return Fail(why, "zvwebapi-server did not start", *web_);
    }
    // "zvwebapi-server: web API a.b.c.d:port"
    const size_t colon = line.rfind(':');
    web_port_ = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(line.substr(colon + 1)));
    if (web_port_ == 0) return Fail(why, "zvwebapi-server named no port: " + line, *web_);
    return StartMeeting(why);
  }

  // Stops the meeting server alone (SIGTERM: its connections close), as a
  // server taken down for a while; the clients keep running.
  void StopMeeting() {
    if (meeting_) meeting_->Stop(SIGTERM);
  }

  // Starts the meeting server (again) on the fixture's master port; its
  // room ports are new ones the system picks, so a restart changes them.
  // False with the reason in *why when it does not come up.
  bool StartMeeting(std::string* why) {
    const std::string build = ZV_BUILD_DIR;
    // Each start keeps a transcript of its own.
    const std::string name = starts_ == 0 ? "zvmeeting-server" : "zvmeeting-server-" + std::to_string(starts_ + 1);
    ++starts_;
    meeting_ = Launch(build + "/server/zvmeeting-server",
                      {"--fixture", ZvDesktopFixturePath(), "--address", address_, "--file-server",
                       address_ + ":" + std::string(kFilePort)},
                      name);
    std::string line;
    if (!meeting_->WaitFor("zvmeeting-server: master ", &line, kStartMs)) {
      return Fail(why, "zvmeeting-server did not start", *meeting_);
    }
    meeting_line_ = line;
    return true;
  }

  // What the meeting server said last when it came up: "zvmeeting-server:
  // master a:p room a:p room2 a:p".
  const std::string& MeetingPorts() const { return meeting_line_; }

  // The meeting server's port after `label` ("master ", "room ", "room2 ")
  // in that line; nothing before it came up.
  std::optional<uint16_t> MeetingPort(const std::string& label) const {
    const size_t at = meeting_line_.find(label);
    if (at == std::string::npos) return std::nullopt;
    const std::optional<std::string> port = ZvPortAfter(meeting_line_.substr(at), address_);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(std::stoul(*port));
  }

  const std::string& Address() const { return address_; }
  // The meeting server's process (0 before it started), for a look at its
  // memory.
  pid_t MeetingPid() const { return meeting_ ? meeting_->Pid() : 0; }
  std::string WebApiUrl() const { return ZvWebApiUrl(web_port_, address_); }

  // A client's ZVSDKConfig.dat for these servers in folder, and beside it
  // the defaults the SDK copies into the settings folder at the first
  // start: netcfg.dat with what the local servers need (UTF-8 texts, MD5
  // passwords, no HTTP tunnel, no proxy, no remembered password) and
  // aclient.dat with full-duplex voice (test clients play tones without
  // pause, and half-duplex would keep whoever speaks second silent while
  // the first is heard); false when they cannot be written.  network:
  // further lines of netcfg.dat's [NETWORK] section.  shipped_audio: no
  // aclient.dat, so the client keeps the audio settings it ships with
  // (half-duplex voice).
  bool WriteClientConfig(const std::string& folder, const std::string& network = {}, bool shipped_audio = false) const {
    if (!ZvWriteClientSdkConfig(folder, ZvDesktopFixturePath(), {WebApiUrl()}, address_)) return false;
    std::ofstream netcfg(folder + "/netcfg.dat", std::ios::binary | std::ios::trunc);
    netcfg << "[NETWORK]\nServerUTF8=1\nMD5Pass=1\nHttpTunnel=0\nConnect=0\nRemberPass=0\nDefaultProxy=0\n" << network;
    if (shipped_audio) return static_cast<bool>(netcfg.flush());
    std::ofstream aclient(folder + "/aclient.dat", std::ios::binary | std::ios::trunc);
    aclient << "[Format]\nAudioHalfMode=0\n";
    return static_cast<bool>(netcfg.flush()) && static_cast<bool>(aclient.flush());
  }

  // The meeting server's tally (zvmeeting-server prints it on SIGUSR1):
  // the members' connections it closed on its own, and each user's
  // logins; nothing when it did not answer within timeout_ms.
  struct MeetingTally {
    struct Logins {
      uint64_t master = 0;
      uint64_t room = 0;
      uint64_t reattach = 0;
      bool operator==(const Logins&) const = default;
    };
    uint64_t closed = 0;
    std::map<uint32_t, Logins> logins;
    std::string text;  // the line as printed, for a failure's message
    Logins Of(uint32_t user) const {
      const auto it = logins.find(user);
      return it == logins.end() ? Logins{} : it->second;
    }
  };
  std::optional<MeetingTally> Tally(int timeout_ms = kStartMs) {
    if (!meeting_) return std::nullopt;
    static constexpr std::string_view kStart = "zvmeeting-server: tally ";
    const size_t mark = meeting_->LineCount();
    if (kill(meeting_->Pid(), SIGUSR1) != 0) return std::nullopt;
    const std::optional<size_t> at = meeting_->WaitForLine(
        mark, [](size_t, const std::string& l) { return l.starts_with(kStart); }, timeout_ms);
    if (!at) return std::nullopt;
    // "closed N (reason k, ...); logins ID M/R/A, ID M/R/A"
    MeetingTally tally;
    tally.text = meeting_->Line(*at).substr(kStart.size());
    unsigned long long closed = 0;
    if (sscanf(tally.text.c_str(), "closed %llu", &closed) != 1) return std::nullopt;
    tally.closed = closed;
    const size_t logins = tally.text.find("; logins");
    if (logins == std::string::npos) return std::nullopt;
    std::istringstream in(tally.text.substr(logins + 8));
    for (std::string item; std::getline(in, item, ',');) {
      unsigned id = 0;
      unsigned long long master = 0, room = 0, reattach = 0;
      if (sscanf(item.c_str(), " %u %llu/%llu/%llu", &id, &master, &room, &reattach) != 4) return std::nullopt;
      tally.logins[id] = {master, room, reattach};
    }
    return tally;
  }

  // Everything the servers printed, for a failure's message.
  std::string Output() const {
    std::string all;
    for (const ZvChildProcess* p : {files_.get(), web_.get(), meeting_.get()}) {
      if (p != nullptr) all += p->Output();
    }
    return all;
  }

 private:
  static constexpr int kStartMs = 60000;
  static constexpr const char* kFilePort = "11030";

  std::unique_ptr<ZvChildProcess> Launch(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& name) {
    ZvChildOptions options;
    options.merge_stderr = true;
    if (!log_folder_.empty()) options.transcript = log_folder_ + "/" + name + ".log";
    return std::make_unique<ZvChildProcess>(program, args, options);
  }

  static bool Fail(std::string* why, const std::string& text, const ZvChildProcess& p) {
    if (why != nullptr) *why = text + ":\n" + p.Output();
    return false;
  }

  std::string address_;
  std::string log_folder_;
  ZvTempDir storage_;
  uint16_t web_port_ = 0;
  std::unique_ptr<ZvChildProcess> files_;
  std::unique_ptr<ZvChildProcess> web_;
  std::unique_ptr<ZvChildProcess> meeting_;
  int starts_ = 0;
  std::string meeting_line_;
};

// A failure's message shows logins as the tally does: master/room/re-attach.
inline void PrintTo(const ZvDesktopServers::MeetingTally::Logins& logins, std::ostream* out) {
  *out << logins.master << "/" << logins.room << "/" << logins.reattach;
}
