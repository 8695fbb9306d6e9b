// A local file server for the tests and the demo: two instances (the
// second one is where the first redirects downloads to) over one storage
// folder, in one process.
//
// Everything runs on one loop thread (poll over non-blocking sockets and
// the time-outs), except page conversion, which runs on a converter thread
// of its own so that a long document never stalls the loop.  Public methods
// may be called from any thread: they post their work to the loop and,
// where they return something, wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/fileserver/ZVFileServerWire.h"

struct ZVFileServerOptions {
  std::string bind_address = "127.0.0.1";  // IPv4 text; loopback unless told otherwise
  uint16_t port = 0;                       // instance 0; 0: an ephemeral port
  uint16_t port2 = 0;                      // instance 1, the redirect target
  uint32_t server_id = 1;                  // ids of the two instances in redirect records
  uint32_t server_id2 = 2;
  // Where uploads go and downloads come from; made (0700) when missing.
  std::string storage_dir;
  // Handed to the clients in the login answer.
  uint32_t keepalive_interval_ms = 10000;
  // A connection that has not logged in this long after it was accepted is
  // closed; so is a logged-in one that has sent nothing for idle_timeout_ms.
  uint32_t login_timeout_ms = 30000;
  uint32_t idle_timeout_ms = 90000;
  // A document's pages are reported ready no sooner than this after its
  // upload ended (lets a client see unfinished polls).
  uint32_t convert_delay_ms = 0;
  // Pages of every converted document; 0: counted from the document.
  uint32_t convert_pages = 0;
  uint32_t max_file_size = 64u << 20;
  // A read answer carries at most this many bytes (and never more than
  // the client asked for).
  uint32_t max_read = 65536;
  int max_connections = 64;
  int max_open_files = 32;  // per connection
};

class ZVFileServer {
 public:
  ZVFileServer();
  ~ZVFileServer();  // stops and joins
  ZVFileServer(const ZVFileServer&) = delete;
  ZVFileServer& operator=(const ZVFileServer&) = delete;

  // Opens the storage folder, binds both listeners and starts the threads;
  // false (nothing left running) when any of that fails.
  bool Start(const ZVFileServerOptions& options);
  void Stop();

  // Port of instance 0 or 1 in host order, valid after Start.
  uint16_t Port(int instance) const;
  std::string StorageRoot() const;

  // ---- Switches for tests (any thread; take effect on the loop) ----
  // Requests of this command are read but never answered.
  void SetSilent(zvfs::Cmd cmd, bool silent);
  // No answers at all.
  void SetSilentAll(bool silent);
  // FILE_CREATE answered with this result, FILE_OPEN with this result and
  // FILE_READ without success; -1 (or false) judges normally.
  void SetCreateResult(int result);
  void SetOpenResult(int result);
  void SetRefuseReads(bool refuse);
  // The next n FILE_OPEN requests are answered "busy"; -1: all of them.
  void SetBusyOpens(int n);
  // FILE_OPEN at instance 0 answered with a redirect to instance 1.
  void SetRedirectOpens(bool redirect);
  // Connections are accepted and closed at once.
  void SetRefuseConnections(bool refuse);
  // The connection that sends the n-th request of this command from now on
  // (1-based) is closed instead of answered; 0 cancels.
  void DropOn(zvfs::Cmd cmd, int nth);
  // Closes every client connection now.
  void DropAllConnections();
  void SetKeepAliveInterval(uint32_t ms);
  void SetConvertDelay(uint32_t ms);
  void SetConvertPages(uint32_t pages);

  // ---- Observation (any thread; waits for the loop) ----
  // Requests of a command received (parsed) so far; instance -1: both.
  int CommandCount(zvfs::Cmd cmd, int instance = -1);
  int ConnectionCount();
  int LoggedInCount();
  // Runs fn on the loop thread and waits for it.
  void RunOnLoop(std::function<void()> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
