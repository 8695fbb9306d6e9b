// A process's memory figures and processor time as the kernel gives them
// in /proc, for the end-to-end tests and benchmarks that watch a client:
// VmRSS counts the mapped libraries' pages too, RssAnon only the process's
// own heaps, stacks and buffers.  Any thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// One figure of /proc/<pid>/<file> (status: "VmRSS:", "RssAnon:",
// "RssFile:"; smaps_rollup: "Pss:") in MB; nothing when the process is
// gone.
inline std::optional<double> ZvProcMb(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return std::nullopt;
}

// User plus system time of a process so far, in seconds; nothing when its
// stat cannot be read.
inline std::optional<double> ZvProcCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name in parentheses may hold blanks: fields count from the
  // last ')'; utime and stime are fields 14 and 15, the 12th and 13th after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
