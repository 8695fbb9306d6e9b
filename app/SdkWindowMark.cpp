/*
 * Marks a window as an SDK window with a true flag property, and reads that flag back.
 */
#include "app/SdkWindowMark.h"

#include <QWidget>

#include "app/widgets/WidgetState.h"

namespace {
constexpr char kSdkWindowProperty[] = "zvSdkWindow";
}  // namespace

void markSdkWindow(QWidget& window) { ZVSetWidgetFlag(window, kSdkWindowProperty, true); }

bool isSdkWindow(const QWidget& window) { return ZVWidgetFlag(window, kSdkWindowProperty); }
