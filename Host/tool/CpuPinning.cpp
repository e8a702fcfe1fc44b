#include "CpuPinning.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace {

// "0-3,8" for CPUs 0, 1, 2, 3 and 8.
std::string CpuList(const cpu_set_t &Cpus) {
  std::string List;
  for (int N = 0; N < CPU_SETSIZE; ++N) {
    if (!CPU_ISSET(N, &Cpus)) {
      continue;
    }
    int Last = N;
    while (Last + 1 < CPU_SETSIZE && CPU_ISSET(Last + 1, &Cpus)) {
      ++Last;
    }
    if (!List.empty()) {
      List += ",";
    }
    List += std::to_string(N);
    if (Last > N) {
      List += "-" + std::to_string(Last);
    }
    N = Last;
  }
  return List;
}

}  // namespace

int PinToCpu(long Cpu, std::string &Error) {
  if (Cpu < 0) {
    Cpu = sched_getcpu();
    if (Cpu < 0) {
      Error = std::string("cannot tell which CPU this process runs on: ") + std::strerror(errno);
      return -1;
    }
  }
  // The pin is tried before the process's own CPUs are looked at: once
  // pinned, the process may run on one CPU only, and the next pin (of a
  // walk over every processor) moves it on.
  cpu_set_t One;
  CPU_ZERO(&One);
  if (Cpu < CPU_SETSIZE) {
    CPU_SET(Cpu, &One);
    // The kernel moves the process before it returns.
    if (sched_setaffinity(0, sizeof One, &One) == 0 && sched_getcpu() == static_cast<int>(Cpu)) {
      return static_cast<int>(Cpu);
    }
  }
  const int Failure = errno;
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) != 0) {
    Error = std::string("cannot read the CPUs this process may run on: ") + std::strerror(errno);
    return -1;
  }
  if (Cpu >= CPU_SETSIZE || !CPU_ISSET(Cpu, &Allowed)) {
    Error = "--cpu " + std::to_string(Cpu) + ": no such logical CPU for this process (it may run on " +
            CpuList(Allowed) + ")";
    return -1;
  }
  Error = "cannot pin the process to CPU " + std::to_string(Cpu) + ": " + std::strerror(Failure);
  return -1;
}
