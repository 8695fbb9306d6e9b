// The SDK core's HTTP request layer: every web API request, update-manifest
// download and DB call runs on an HTTP client of its own; a 500 ms poll on
// the session protocol's timer notices its end, moves a failed web API
// request on to the next web API address (signed again with a new time
// stamp) and hands the outcome to the request's completion callback.  Also
// the web proxy setting and the reading of manifest versions and DB-call
// answers.
//
// Threads: CGlobal_HttpRequest and its wrappers run on the caller's thread
// (the main thread, or the session timer thread when a completion callback
// starts a follow-up request).  Each HTTP client appends to its request's
// answer on its own thread and sets the request's state last.  The poll,
// the fail-over and every completion callback run on the session timer
// thread with the timer's lock held: a callback may start requests, but it
// must not wait for a thread that needs the session timer.
//
// Before a call: the record comes from CGlobal_Create (its protocol object
// carries the timer).  CGlobal_HttpEndAll (called by CGlobal_Destroy) ends
// every pending request; no completion callback runs after it returns.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CGlobal;

// (code, answer text or null, number, user).  Code 0 success, 4294967295
// failure (for a DB call the answer check's result); the text is valid only
// during the call.
using CGlobalHttpCallback = void (*)(uint32_t code, const char* text, uint32_t number, void* user);

// Packed local time as ZVGetLocalTime_C gives it; tests hand in their own.
using CGlobalLocalTimeSource = uint64_t (*)();

inline constexpr int32_t kZVHttpKindDBCall = 0;
inline constexpr int32_t kZVHttpKindDownload = 1;
inline constexpr int32_t kZVHttpKindWebApi = 2;

inline constexpr uint32_t kZVHttpStateDone = 0;
inline constexpr uint32_t kZVHttpStateFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kZVHttpStatePending = 0xFFFFFFFEu;

inline constexpr uint32_t kZVHttpPollMs = 500;
// The timer entry that delivers requests which failed before anything was
// sent (no keys, no address, no free timer id); outside the range of the
// requests' own ids.
inline constexpr uint32_t kZVHttpFailureTimerId = 21001;
// An answer beyond this is no web answer: the request fails instead of
// growing without bound.
inline constexpr uint32_t kZVHttpAnswerMax = 0xA00000;

// One attempt of a request, connect to the answer's end, fails after this
// and goes on to the next address as any failed attempt does: a server that
// drips its answer cannot hold a login for ever.
inline constexpr int32_t kZVHttpDeadlineMs = 30000;

// A name and a value of a signed form, in body order.
using CGlobalUMXPairs = std::vector<std::pair<std::string, std::string>>;

// What a failed web API attempt is signed again from.  Pairs: the builder's
// own parameters, so a value holding "=" or "&" stays exactly as it was
// signed the first time.  Raw (a caller's signed request): the caller's
// form body and signing text, whose time stamp is replaced in both.
struct ZVHttpResign {
  bool raw = false;
  CGlobalUMXPairs pairs;
  std::string raw_body;  // name=value pairs, each followed by "&"
  std::string raw_sign;  // names and values run together
};

// The first room an answer gets; it doubles from there.
inline constexpr uint32_t kZVHttpAnswerFirst = 4096;

// The answer buffer of a request: when a chunk does not fit, it grows to
// twice its size (at least the chunk's end and its NUL, at most the cap and
// the NUL), so an answer of n bytes costs O(n) copies whatever its chunks;
// always NUL-terminated once it holds text.
struct ZVHttpAnswer {
  std::unique_ptr<char[]> data;
  uint32_t length = 0;
  uint32_t capacity = 0;
};
// Appends a chunk; false (nothing appended) when the answer would pass
// kZVHttpAnswerMax.
bool ZVHttpDownload_Append(ZVHttpAnswer* answer, const char* chunk, uint32_t length);

// Timer ids of the requests: 20000 + n, n counting from 0 and back to 0
// after 1000.  An id still in use is skipped, so a pending request never
// loses its timer entry; with all 1001 in use there is none.
class ZVHttpTimerIds {
 public:
  static constexpr uint32_t kFirst = 20000;
  static constexpr uint32_t kCount = 1001;
  std::optional<uint32_t> Take();
  void Release(uint32_t id);
  // Tests: the next n to try.
  void SetNext(uint32_t n);

 private:
  std::mutex lock_;
  uint32_t next_ = 0;
  std::bitset<kCount> busy_;
};
// The process-wide ids (the session timers of all records share the range).
ZVHttpTimerIds& ZVHttpTimerIds_Process();

// The record's request-layer state (CGlobal::http).
struct ZVHttpDownload;
struct CGlobalHttpState {
  std::atomic<CGlobalLocalTimeSource> local_time{nullptr};
  std::atomic<int32_t> deadline_ms{kZVHttpDeadlineMs};
  std::mutex lock;  // guards the two lists
  std::vector<ZVHttpDownload*> pending;
  struct Failure {
    CGlobalHttpCallback callback;
    void* user;
  };
  std::vector<Failure> failures;
};

// Starts a request: a POST of the body when it has a length, else a GET.
// The outcome comes once through the callback (null: none) on the session
// timer thread.  A kind-2 request with a body holding "timestamp=" and
// "&sign=" fails over to the next addresses.
void CGlobal_HttpRequest(CGlobal* global, const char* url, int32_t kind, uint32_t number, const char* body,
                         int32_t length, CGlobalHttpCallback callback, void* user);
// A web API request whose fail-over signs again from resign (null: none).
void CGlobal_HttpRequestSigned(CGlobal* global, const char* url, uint32_t number, const std::string& body,
                               std::unique_ptr<ZVHttpResign> resign, CGlobalHttpCallback callback, void* user);
// A request that failed before it was sent: (4294967295, null, 0) at the
// next poll, never inside the caller's call.
void CGlobal_HttpFailLater(CGlobal* global, CGlobalHttpCallback callback, void* user);
void CGlobal_HttpGet(CGlobal* global, const char* url, int32_t kind, uint32_t number, CGlobalHttpCallback callback,
                     void* user);
// A kind-1 GET: the callback's number is the manifest's version.
void CGlobal_HttpDownload(CGlobal* global, const char* url, CGlobalHttpCallback callback, void* user);
// CGlobal_HttpDownload of ZVSDKConfig.dat [UMXAPI] UpdateURL; without one
// the failure comes at once.
void CGlobal_CheckUpdate(CGlobal* global, CGlobalHttpCallback callback, void* user);
// Every request and every attempt started while the flag is set goes
// through this HTTP proxy (CONNECT, Basic credentials when a user is set).
void CGlobal_SetWebProxy(CGlobal* global, uint8_t on, const char* host, int32_t port, const char* user,
                         const char* password);
// The check of a DB-call answer: 0 or -1.
int32_t CGlobal_DBCallAnswer(CGlobal* global, uint32_t number, const char* text, uint32_t length);
// The version of an update manifest: the numbers of
// "<key>bundle-version</key>" ... "<string>" a.b.c.d, one a byte from the
// lowest, each modulo 256; 0 without the key or "<string>".
uint32_t CGlobal_ManifestVersion(std::string_view text);

// The clock of the time stamps (null: ZVGetLocalTime_C).
void CGlobal_SetWebClock(CGlobal* global, CGlobalLocalTimeSource source);
uint64_t CGlobal_WebLocalTime(CGlobal* global);

// The deadline of each attempt started from now on (tests shorten it).
void CGlobal_SetHttpDeadline(CGlobal* global, int32_t deadline_ms);

// Ends every pending request without delivering it, and drops the failures
// waiting for the poll; after it no completion callback of the record runs.
// CGlobal_Destroy calls it first.  Not from a completion callback.
void CGlobal_HttpEndAll(CGlobal* global);
// Requests pending now (tests and logs).
size_t CGlobal_HttpPendingCount(CGlobal* global);
