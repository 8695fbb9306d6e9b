#include "app/WebAnswerRouter.h"

#include <optional>
#include <string>
#include <utility>

#include <QMetaObject>
#include <QPointer>

#include "app/AppLog.h"
#include "av_com/comHelper/ZVLog.h"

WebAnswerRouter::WebAnswerRouter(Handler handler)
    : handler_(std::move(handler)), context_(std::make_unique<QObject>()) {}

WebAnswerRouter::~WebAnswerRouter() {
  // Waits for a delivery running on the timer thread; none starts after.
  StopAnswers();
  context_.reset();
}

void WebAnswerRouter::UMXWebServicesCallback(uint32_t code, int cmd, const char* data) {
  std::optional<std::string> text;
  if (data != nullptr) text = data;
  ZVLog_Printf(0, "WebAnswer cmd[%d] code[%u] %s", cmd, code, text ? ZVApp_LoggableText(*text).c_str() : "(no answer)");
  // StopAnswers in the destructor waits for this call, so the context is
  // alive here; the pointer tells the GUI thread whether it still is.
  QPointer<QObject> target(context_.get());
  QMetaObject::invokeMethod(
      context_.get(),
      [this, target, code, cmd, text = std::move(text)] {
        if (target.isNull() || !handler_) return;
        const ZVUMXAnswer answer(text ? text->c_str() : nullptr);
        handler_(code, cmd, answer);
      },
      Qt::QueuedConnection);
}
