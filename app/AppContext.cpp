/*
 * Keeps one process-wide pointer to the installed context; current() logs and aborts when none is
 * installed.
 */
#include "app/AppContext.h"

#include <cstdlib>

#include "av_com/comHelper/ZVLog.h"

namespace {
AppContext* g_context = nullptr;  // GUI thread
}  // namespace

AppContext::AppContext() = default;
AppContext::~AppContext() {
  // Clears the pointer only when this context is the installed one.
  if (g_context == this) g_context = nullptr;
}

AppContext& AppContext::current() {
  if (g_context == nullptr) {
    ZVLog_Printf(0, "AppContext: no application context installed");
    std::abort();
  }
  return *g_context;
}

bool AppContext::installed() { return g_context != nullptr; }

void AppContext::install(AppContext* context) { g_context = context; }
