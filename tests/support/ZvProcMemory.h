// A process's memory figures as the kernel gives them in /proc, for the
// end-to-end tests and benchmarks that watch a client's memory: VmRSS
// counts the mapped libraries' pages too, RssAnon only the process's own
// heaps, stacks and buffers.  Any thread.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <optional>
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
