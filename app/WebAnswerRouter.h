// A window's receiver of web API answers.  The web API answers on the
// session timer thread with the timer's lock held; there the router only
// copies the answer, logs it redacted and queues it to the GUI thread, where
// the window's handler reads it with ZVUMXAnswer.  A window owns its router
// as a member: when the window goes, the router stops its answers first
// (no delivery runs or starts afterwards) and the answers already queued
// are dropped with it.
//
// Construct, destroy and set the handler on the GUI thread;
// UMXWebServicesCallback is called by the web API on its thread.
#pragma once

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

  explicit WebAnswerRouter(Handler handler);
  ~WebAnswerRouter() override;

  void UMXWebServicesCallback(uint32_t code, int cmd, const char* data) override;

 private:
  Handler handler_;
  // Lives on the GUI thread; the target of the queued answers, so that
  // deleting it drops those not yet delivered.
  std::unique_ptr<QObject> context_;
};
