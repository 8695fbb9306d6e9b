// The main of every GUI test program: the QApplication exists before any
// test runs (widgets and OpenGL need it), on the thread that runs them.
#include <gtest/gtest.h>

#include <QApplication>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZvGuiTest.h"

namespace {

// Exit code CTest reads as "skipped" (SKIP_RETURN_CODE of zv_add_gui_test).
constexpr int kSkipped = 77;

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string name = platform != nullptr ? platform : "";
  if (name.rfind("offscreen", 0) == 0 || name.rfind("minimal", 0) == 0) return true;
  const char* display = std::getenv(name.rfind("wayland", 0) == 0 ? "WAYLAND_DISPLAY" : "DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// Mesa loads its driver from a "dri" folder and unloads it when the last
// GL display closes at exit; the driver's process-lifetime allocations then
// show in LeakSanitizer's report without a module name, so the Mesa
// suppressions cannot match them.  Keeping the driver loaded lets them.
void PinMesaDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.find("/dri/") != std::string::npos) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    if (ZvGuiRequired()) {
      std::fprintf(stderr, "no display, but ZV_REQUIRE_GUI=1\n");
      return 1;
    }
    std::printf("skipped: no display (scripts/test.sh runs the GUI tests under xvfb-run)\n");
    return kSkipped;
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  PinMesaDrivers();
  return result;
}
