// A small HTTP/1.0 client: one GET or POST at a time over a TCP connection
// (IPv4 or IPv6; TLS for an https:// address, checked against the system's
// certificate store and the host's name), optionally through an HTTP proxy
// (CONNECT), with the answer's body streamed to a callback.  Each request
// ends within an overall deadline however slowly its peer answers.  A plain
// record with functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "av_com/comHelper/ZVThread.h"
#include "av_com/comHelper/ZVMutex.h"

// code 200 with each chunk of the body (data[length] is a 0 byte); 0 with no
// data once the body has ended whole; -1 with no data on any failure.
// Runs on the request's thread (or the caller's, for a synchronous request).
using ZVHttpCallback = void (*)(int32_t code, const char* data, int32_t length, void* user);

// The largest chunk a callback gets: the body is read in blocks this large.
inline constexpr size_t kZVHttpBodyBlock = 65536;

struct ZVHttpClient {
  // A request was started and not closed yet; the next Close ends it and
  // drops its copies.  Any thread.
  std::atomic<bool> open{false};
  // Ends a synchronous request, which runs on its caller's thread, from
  // another thread's Close; an asynchronous one has its thread's own stop.
  std::stop_source sync_stop ZV_GUARDED_BY(fd_lock);
  // The connection; fd_lock orders its close against Close's wake-up, so a
  // reused descriptor number is never shut down.  It also guards sync_stop.
  ZVMutex fd_lock;
  int fd ZV_GUARDED_BY(fd_lock) = -1;
  std::string url;
  int32_t body_length = 0;
  std::string content_type;
  std::string extra_header;
  std::string body;
  ZVHttpCallback callback = nullptr;
  void* user = nullptr;
  bool proxy_on = false;
  uint32_t proxy_ip = 0;   // network byte order
  int32_t proxy_port = 0;  // host byte order
  // Base64 of "user:password"; empty without a user name.
  std::string proxy_credentials;
  // Receive and send time-outs of the connection; tests shorten them.
  int32_t recv_timeout_ms = 20000;
  int32_t send_timeout_ms = 5000;
  // The whole request, connect to the body's last byte: a peer that
  // answers a byte at a time, each within the receive time-out, still
  // cannot keep it open past this.  Tests shorten it.
  int32_t deadline_ms = 30000;
  // The largest body taken (0: no bound); an answer announcing more fails
  // before its body is read, one that sends more fails when it passes it.
  int64_t max_body = 0;
  // The request thread of an asynchronous request.
  std::jthread thread;  // last: stopped and joined before the members it uses die
};

ZVHttpClient* ZVHttpClient_Create();
void ZVHttpClient_Destroy(ZVHttpClient* client);
// Ends an open request: asks its work to stop, wakes a blocked read,
// joins the request thread, drops the request's copies and turns the proxy
// off.  Any thread but the request's own.
void ZVHttpClient_Close(ZVHttpClient* client);
// 1, or 0 when the proxy host cannot be resolved (the proxy stays as it was).
int32_t ZVHttpClient_SetProxy(ZVHttpClient* client, uint8_t on, const char* host, int32_t port, const char* user,
                              const char* password);
// 1 when the request thread started.
int32_t ZVHttpClient_SendRequest(ZVHttpClient* client, const char* url, const char* body, int32_t body_length,
                                 ZVHttpCallback callback, void* user);
// Synchronous: the request's own result, 1 done or 0 failed.
int32_t ZVHttpClient_SendRequestEx(ZVHttpClient* client, const char* url, const char* body, int32_t body_length,
                                   ZVHttpCallback callback, void* user, uint8_t synchronous);
int32_t ZVHttpClient_Request(ZVHttpClient* client, const char* url, const char* content_type, const char* extra_header,
                             const char* body, int32_t body_length, ZVHttpCallback callback, void* user,
                             uint8_t synchronous);
// The number between the first blank (further blanks skipped) and the next
// blank; -1 when either blank is missing.
int32_t GetHttpResCode(const char* header);
// The value of the answer head's Content-Length line (name ignoring case,
// blanks skipped, at most 2^40); -1 without one, without digits or with a
// larger number.
int64_t ZVHttpClient_ContentLength(const std::string& head);

// The parts of a URL as the client splits it.  false when the URL is too
// long in one of its parts or its path could inject into the request line.
struct ZVHttpUrl {
  std::string scheme;
  std::string host;   // an IPv6 address without its brackets
  int32_t port = 80;  // 443 for https
  std::string path;
};
bool ZVHttpClient_SplitUrl(const char* url, ZVHttpUrl* out);
