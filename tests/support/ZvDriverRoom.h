// A room on the local servers for the tests that drive whole desktop
// clients: the three servers of the desktop fixture on one loopback address
// (ZvDesktopServers), and clients, each the application under its script
// driver (ZvAppDriverProcess) with a settings folder of its own.  Every
// transcript and played WAV goes to the room's output folder, beside the
// servers' transcripts, for review after a run.  The steps in the room
// (login, join, what is waited for) stay the test's own.  One test thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZvAppDriverProcess.h"
#include "ZvDesktopServers.h"
#include "ZvTempDir.h"

// One client of the room.
struct ZvDriverClient {
  std::string name;        // for file names and failure messages
  std::string config;      // its ZVSDKConfig.dat
  std::string wav;         // what it played; empty when not kept
  std::string transcript;  // all it printed (too long for a failure's message)
  std::unique_ptr<ZvAppDriverProcess> driver;
};

// Where a client's output is kept: what the drivers' steps (DriverSteps.h)
// point a failure at.
inline std::string Transcript(const ZvDriverClient& c) { return c.transcript; }

struct ZvDriverClientOptions {
  std::string audio_in = "tone:440";
  // The played voice into <out>/<name>.wav; none kept when false.
  bool keep_voice = true;
  // Further driver switches.
  std::vector<std::string> more;
  // An existing ZVSDKConfig.dat; empty: a settings folder of the client's
  // own, written with network and shipped_audio (ZvDesktopServers::
  // WriteClientConfig).
  std::string config;
  std::string network;
  bool shipped_audio = false;
  // Variables set or removed for the driver.
  std::map<std::string, std::optional<std::string>> environment;
};

class ZvDriverRoom {
 public:
  // address: a loopback address no other test binds the master port on;
  // out: the folder for every transcript and WAV (made by Start).
  ZvDriverRoom(std::string address, std::string out) : out_(std::move(out)), servers_(std::move(address), out_) {}

  // Starts the servers; false with the reason in *why.
  bool Start(std::string* why) {
    std::filesystem::create_directories(out_);
    return servers_.Start(why);
  }

  // A settings folder of its own under the room's temporary folder, for
  // these servers; its ZVSDKConfig.dat, or empty when it cannot be written.
  std::string WriteConfig(const std::string& folder_name, const std::string& network = {}, bool shipped_audio = false) {
    const std::string folder = configs_.Sub(folder_name);
    std::filesystem::create_directories(folder);
    if (!servers_.WriteClientConfig(folder, network, shipped_audio)) return {};
    return folder + "/ZVSDKConfig.dat";
  }

  // A client with a synthetic camera and the options' microphone; its
  // driver is null when its settings could not be written, and may have
  // failed to start (ZvAppDriverProcess::Started).
  ZvDriverClient StartClient(const std::string& name, const ZvDriverClientOptions& options = {}) {
    ZvDriverClient c;
    c.name = name;
    c.config = options.config.empty() ? WriteConfig(name, options.network, options.shipped_audio) : options.config;
    if (c.config.empty()) return c;
    c.transcript = out_ + "/" + name + ".log";
    std::vector<std::string> args{"--config", c.config, "--camera", "synthetic", "--audio-in", options.audio_in};
    if (options.keep_voice) {
      // A file from an earlier run would pass for what this one played.
      c.wav = out_ + "/" + name + ".wav";
      std::filesystem::remove(c.wav);
      args.insert(args.end(), {"--audio-out", c.wav});
    }
    args.insert(args.end(), options.more.begin(), options.more.end());
    c.driver = std::make_unique<ZvAppDriverProcess>(args, c.transcript, options.environment);
    return c;
  }

  // What the meeting server did to the members so far (ZvDesktopServers::
  // Tally): a test compares it at its end with what it was at its start.
  std::optional<ZvDesktopServers::MeetingTally> Tally() { return servers_.Tally(); }

  ZvDesktopServers& servers() { return servers_; }
  const std::string& out() const { return out_; }

 private:
  std::string out_;
  ZvDesktopServers servers_;
  ZvTempDir configs_;
};
