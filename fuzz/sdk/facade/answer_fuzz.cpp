// The web answer reader on arbitrary text: every record and list read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/facade/ZVUMXAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ZVUMXAnswer a(text.c_str());
  (void)a.Return();
  (void)a.Number("deptId");
  (void)a.Text("verifycode");
  (void)a.LoginInfo();
  (void)a.FeeInfo();
  (void)a.Rooms();
  (void)a.ContactGroups();
  (void)a.Departments();
  (void)a.Persons();
  (void)a.Json();
  return 0;
}
