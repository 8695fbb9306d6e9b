#include "app/ZVLogViewController.h"

#include "app/AppContext.h"
#include "app/ISdk.h"
#include "app/WindowFactory.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/dARazaravARA.h"

ZVLogViewController::ZVLogViewController(QWidget* parent) : QWidget(parent) { setObjectName("ZVLogViewController"); }

ZVLogViewController::~ZVLogViewController() { DetachFromSDK(); }

ZVLogViewController& ZVLogViewController::getCurrentMeetingSDK() {
  AppContext& context = AppContext::current();
  if (!context.sharedMeetingController) {
    context.sharedMeetingController = context.windows->loginV(LoginVHandOver{});
    if (!context.sharedMeetingController) context.sharedMeetingController = std::make_unique<ZVLogViewController>();
    if (!context.sdk->InitSDK(kZVAppTypeDesktop, context.sharedMeetingController.get())) {
      ZVLog_Printf(0, "getCurrentMeetingSDK: the SDK did not start");
    }
  }
  return *context.sharedMeetingController;
}
