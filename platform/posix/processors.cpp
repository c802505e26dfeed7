// How many processors the process may use: the affinity mask (taskset, a
// container's cpuset) and the CPU quota of its control group (a container's
// or a job scheduler's limit), whichever is smaller.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// Processors of the affinity mask, or 0 when it cannot be read.
int AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// The quota as processors, rounded up; 0 when there is none or it cannot be
// read. cgroup v2: "cpu.max" holds "<quota> <period>" or "max <period>";
// v1: cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us.
// The cgroup v2 group of the process, from "0::<path>" in /proc/self/cgroup.
std::string GroupPath() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return "";
}

int QuotaProcessors() {
  double quota = -1.0, period = 0.0;
  std::ifstream v2("/sys/fs/cgroup" + GroupPath() + "/cpu.max");
  if (!v2) v2.open("/sys/fs/cgroup/cpu.max");
  std::string first;
  if (v2 >> first >> period) {
    if (first == "max") return 0;
    try {
      quota = std::stod(first);
    } catch (const std::exception&) {
      return 0;
    }
  } else {
    std::ifstream q("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"), p("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (!(q >> quota) || !(p >> period)) return 0;
  }
  if (quota <= 0.0 || period <= 0.0) return 0;
  return static_cast<int>(std::ceil(quota / period));
}

}  // namespace

int UsableProcessors() {
  int count = AffinityProcessors();
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = QuotaProcessors();
  if (quota > 0) count = std::min(count, quota);
  return std::max(count, 1);
}
