#include "app/SdkWindowMark.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr char kSdkWindowProperty[] = "zvSdkWindow";
}  // namespace

void markSdkWindow(QWidget& window) { window.setProperty(kSdkWindowProperty, true); }

bool isSdkWindow(const QWidget& window) { return window.property(kSdkWindowProperty).toBool(); }
