// Real peers for the network tests: SOCKS5 (microsocks, dante), HTTP CONNECT
// (tinyproxy, squid) and a small HTTP origin, each started on an ephemeral
// loopback port with its own configuration in a temporary folder and
// stopped when its object goes (also when a test fails half-way).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZvTempDir.h"

// A port that was free a moment ago: bind 127.0.0.1:0 and read it back.
inline uint16_t ZvFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t size = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool ZvPortOpen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// One child process, stopped with SIGTERM (then SIGKILL) when the object goes.
class ZvPeerProcess {
 public:
  ZvPeerProcess() = default;
  ZvPeerProcess(const ZvPeerProcess&) = delete;
  ZvPeerProcess& operator=(const ZvPeerProcess&) = delete;
  ~ZvPeerProcess() { Stop(); }

  // Starts argv with stdout and stderr in log_path; true when it runs and
  // accepts connections on port within 10 s.
  bool Start(const std::vector<std::string>& argv, const std::string& log_path, uint16_t port) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::setpgid(0, 0);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 200; ++i) {
      // Alive first: a peer that could not bind has exited, and the port
      // may then belong to someone else.
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (ZvPortOpen(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    // The peer's own group: squid and dante fork helpers of their own.
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline void ZvWriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A peer on its own port with its own folder.
class ZvPeer {
 public:
  ZvPeer() {
    // squid and dante drop to an unprivileged user that must still write here.
    ::chmod(dir_.path().c_str(), 0777);
  }
  uint16_t port() const { return port_; }
  // The peer's port in network byte order, as the sockets take it.
  uint16_t port_net() const { return htons(port_); }
  std::string Log() const {
    std::ifstream in(dir_.Sub("peer.log"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 protected:
  // Starts the peer on a fresh port; tests run in parallel, so a port found
  // free can be taken before the peer binds it: then a new one is tried.
  bool Run(const std::function<std::vector<std::string>()>& argv_for_port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = ZvFreePort();
      if (process_.Start(argv_for_port(), dir_.Sub("peer.log"), port_)) return true;
    }
    return false;
  }
  ZvTempDir dir_;
  uint16_t port_ = 0;
  ZvPeerProcess process_;
};

// microsocks: SOCKS5 CONNECT, optionally with user and password.
class ZvMicrosocks : public ZvPeer {
 public:
  bool Start(const std::string& user = "", const std::string& password = "") {
    return Run([&] {
      std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
      if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
      return argv;
    });
  }
};

// dante: SOCKS5 CONNECT and UDP ASSOCIATE, without authentication.
class ZvDante : public ZvPeer {
 public:
  bool Start() {
    return Run([&] { return Configure(); });
  }

 private:
  std::vector<std::string> Configure() {
    const std::string conf = dir_.Sub("danted.conf");
    ZvWriteFile(conf,
                "logoutput: stderr\n"
                "internal: 127.0.0.1 port = " +
                    std::to_string(port_) +
                    "\n"
                    "external: 127.0.0.1\n"
                    "socksmethod: none\n"
                    "clientmethod: none\n"
                    "user.privileged: root\n"
                    "user.unprivileged: nobody\n"
                    "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                    "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate udpreply }\n");
    return {"/usr/sbin/danted", "-f", conf, "-p", dir_.Sub("danted.pid")};
  }
};

// tinyproxy: HTTP CONNECT (and plain proxying), optionally with BasicAuth.
class ZvTinyproxy : public ZvPeer {
 public:
  bool Start(const std::string& user = "", const std::string& password = "") {
    return Run([&] { return Configure(user, password); });
  }

 private:
  std::vector<std::string> Configure(const std::string& user, const std::string& password) {
    const std::string conf = dir_.Sub("tinyproxy.conf");
    std::string text = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                       "Allow 127.0.0.1\nLogLevel Info\n";
    if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
    ZvWriteFile(conf, text);
    return {"/usr/bin/tinyproxy", "-d", "-c", conf};
  }
};

// squid: HTTP CONNECT without a disk cache.
class ZvSquid : public ZvPeer {
 public:
  bool Start() {
    return Run([&] { return Configure(); });
  }

 private:
  std::vector<std::string> Configure() {
    const std::string conf = dir_.Sub("squid.conf");
    ZvWriteFile(conf, "http_port 127.0.0.1:" + std::to_string(port_) +
                          "\n"
                          "pid_filename " +
                          dir_.Sub("squid.pid") +
                          "\n"
                          "cache_log " +
                          dir_.Sub("cache.log") +
                          "\n"
                          "access_log none\n"
                          "cache deny all\n"
                          "cache_mem 8 MB\n"
                          "shutdown_lifetime 0 seconds\n"
                          "acl CONNECT method CONNECT\n"
                          "http_access allow localhost\n"
                          "http_access deny all\n"
                          "coredump_dir " +
                          dir_.path().string() + "\n");
    return {"/usr/sbin/squid", "-N", "-f", conf};
  }
};

// The HTTP origin of tests/av_com/net/data/http_origin.py.
class ZvHttpOrigin : public ZvPeer {
 public:
  bool Start() {
    return Run([&] {
      return std::vector<std::string>{
          "/usr/bin/python3", std::string(ZV_TEST_DATA_DIR) + "/av_com/net/data/http_origin.py", std::to_string(port_)};
    });
  }
};

// A self-signed certificate and its key, made with the openssl tool into
// dir as <stem>.pem and <stem>.key for the subjectAltName entries given
// ("DNS:localhost,IP:127.0.0.1,IP:::1").  A test trusts it by pointing
// SSL_CERT_FILE at the .pem.
inline bool ZvMakeCertificate(const std::string& dir, const std::string& stem, const std::string& names) {
  const std::string command =
      "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 2 -subj /CN=" +
      stem + " -addext subjectAltName=" + names + " -keyout " + dir + "/" + stem + ".key -out " + dir + "/" + stem +
      ".pem >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The TLS front of tests/av_com/net/data/tls_front.py on 127.0.0.1 and ::1
// in front of a plain server on 127.0.0.1; with cert "plain" a plain
// forwarder (an IPv6 way to an IPv4-only server).
class ZvTlsFront : public ZvPeer {
 public:
  bool Start(const std::string& cert, const std::string& key, uint16_t backend_port) {
    return Run([&] {
      return std::vector<std::string>{"/usr/bin/python3",
                                      std::string(ZV_TEST_DATA_DIR) + "/av_com/net/data/tls_front.py",
                                      "127.0.0.1,::1",
                                      std::to_string(port_),
                                      cert,
                                      key,
                                      "127.0.0.1",
                                      std::to_string(backend_port)};
    });
  }
};
