// A window's receiver of web API answers.  The web API answers on the
// session timer thread with the timer's lock held; there the router only
// copies the answer and hands it to a worker, which parses it (and, for a
// window that gives a reader, reads what the window needs from it: lists
// bounded, trees built).  Only the result goes to the GUI thread, where the
// window's handler takes it, so an answer of any size or shape never holds
// up the GUI thread.  Answers reach the handler in the order they came.
// A window owns its router as a member: when the window goes, the router
// stops its answers first (no delivery runs or starts afterwards) and the
// results still on a worker or queued are dropped with it.
//
// Construct, destroy and set the handler on the GUI thread;
// UMXWebServicesCallback is called by the web API on its thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "sdk/facade/ZVUMXAnswer.h"
#include "sdk/facade/zVUMXWebServices.h"

class WebAnswerRouter final : public zVUMXWebServicesDelegate {
 public:
  // GUI thread: code 0 success, 4294967295 failure; cmd the command number.
  using Handler = std::function<void(uint32_t code, int cmd, const ZVUMXAnswer& answer)>;
  // A worker: what the window reads from an answer (text null without
  // one), beyond the parsed answer; an empty value for commands it leaves.
  // Must not touch the window: it may run after the window has gone.
  using Reader = std::function<std::any(uint32_t code, int cmd, const char* text)>;
  // GUI thread: the answer with what the reader made of it; an answer the
  // reader read (a value) is not parsed again: the handler gets an empty
  // answer with it.
  using ReadHandler = std::function<void(uint32_t code, int cmd, const ZVUMXAnswer& answer, std::any& read)>;

  explicit WebAnswerRouter(Handler handler);
  WebAnswerRouter(Reader reader, ReadHandler handler);
  ~WebAnswerRouter() override;

  void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) override;

 private:
  struct Shared;
  // Hands the answers that are next in order to the handler.
  void deliver();

  Reader reader_;
  ReadHandler handler_;
  std::shared_ptr<Shared> shared_;
};
