// Link supervision of the session: the heartbeat to the room server, the
// one-second link check, the re-attach of a lost command connection to the
// session on a new TCP connection, and the data TCP connection.
//
// Threads: the heartbeat, the link check and the re-attach time-out run on
// the protocol timer's thread under the timer's lock, so they only look,
// send and start work.  The re-attach itself (up to 15 connection tries a
// second apart) runs on a thread of its own, started by the link check and
// joined by SZVProtocolAM_StopLinkSupervision and at destruction.  Answers
// of the room server arrive on receive worker 1.
#pragma once

#include <cstddef>
#include <cstdint>

struct SZVProtocolAM;

// Timer ids of the protocol timer used here.
inline constexpr uint32_t kZVTimerHeartbeat = 2;
inline constexpr uint32_t kZVTimerLinkCheck = 3;
inline constexpr uint32_t kZVTimerReattachAnswer = 5;
inline constexpr uint32_t kZVLinkCheckMs = 1000;
inline constexpr uint32_t kZVReattachAnswerMs = 10000;
inline constexpr int kZVReattachTries = 15;
inline constexpr uint32_t kZVReattachPauseMs = 1000;
// Used when the master announces a link interval of 0: a heartbeat every
// 10 s and a silent server declared lost after 40 s, instead of a heartbeat
// every timer tick and a link lost at the first check.
inline constexpr uint32_t kZVDefaultLinkIntervalMs = 20000;

// The link interval in force: the master's, or the default when it gave 0.
uint32_t SZVProtocolAM_LinkIntervalMs(SZVProtocolAM* am);

// (Re)starts the heartbeat (half the link interval) and the link check
// (1000 ms).  Any thread; logs once per call when the default interval is
// used.
void SZVProtocolAM_StartLinkTimers(SZVProtocolAM* am);

// A TCP packet as it arrives, on the socket's own thread: the server's link
// detection (CNT_DETECT_LINK) on the command connection renews the link
// time at once.  The link check asks whether the server is alive, and it
// is, however far the receive worker is behind with what it sent before
// (a board of hundreds of thousands of records, a flood of chat): the
// session is not given up for work still queued here.
void SZVProtocolAM_NoteTcpArrival(SZVProtocolAM* am, const uint8_t* data, size_t size, const void* socket);

// CNT_HEARTBEAT d = 0 on the command path, d = 1 on the data TCP connection
// and on every extra TCP connection; nothing in a peer session.  Timer
// thread (timer 2).
void SZVProtocolAM_SendHeartbeat(SZVProtocolAM* am);

// The link check (timer 3): when the command and the master connection are
// both down, or the server has been silent for more than two link intervals
// while logged in, stops the heartbeat, the check and the network detection
// and starts the re-attach thread.  Nothing in a peer session.
void OnTimer(SZVProtocolAM* am);

// Replaces the command connection by a new one to the room server (15
// tries, 1 s apart) and asks the server to re-attach it to the session with
// the proof of the place, arming timer 5 for the answer; nothing else is
// sent on the new connection before the request.  1 when the request went out or the
// attempt was ended by a logout, leave or destruction; 0 when every try
// failed.  Runs on the re-attach thread (blocks for up to about 15 s).
int32_t SZVProtocolAM_ReattachCmdSocket(SZVProtocolAM* am);

// The re-attach answer (CNT_MULTI_CMD d = 1, receive worker): result 1
// restores the link timers and the data TCP connection; any other result
// raises event 65555.  An answer that no re-attach awaits is ignored.
void SZVProtocolAM_RcvUpdateCmdTcp(SZVProtocolAM* am, const uint8_t* payload, uint32_t length);

// Timer 5: the re-attach request was not answered in time (event 65555).
void SZVProtocolAM_ReattachAnswerMissing(SZVProtocolAM* am);

// Stops timers 2, 3 and 5, ends a re-attach in progress and joins its
// thread.  The caller has already set the cancel or leaving flag (or is
// destroying the object), which the re-attach checks between its tries.
// Not from a timer callback of the object's timer other than through the
// owner's event callback; from the re-attach thread itself (an owner
// reacting to event 65555) it does not join.
void SZVProtocolAM_StopLinkSupervision(SZVProtocolAM* am);

// Destruction: no re-attach starts any more, a running one ends and is
// joined.  Owner's thread, before the timer and the sockets go.
void SZVProtocolAM_ShutdownLinkSupervision(SZVProtocolAM* am);

// Whether a re-attach thread is working now (for tests and logs).
bool SZVProtocolAM_ReattachRunning(SZVProtocolAM* am);
