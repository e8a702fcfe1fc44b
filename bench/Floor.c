// The floor of the Linux tool's live report: the least work a program can
// do for it. It pins itself to the CPU it runs on, makes the report's CPUID
// queries and writes as many bytes as the report to standard output, in one
// write. scripts/bench.sh builds it with the query list that `tarvik --raw`
// prints (FLOOR_QUERIES, {leaf, sub-leaf} pairs) and the report's size
// (FLOOR_BYTES).
#define _GNU_SOURCE
#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

static const unsigned kQueries[][2] = {FLOOR_QUERIES};
static char Out[FLOOR_BYTES];

int main(void) {
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(sched_getcpu(), &One);
  if (sched_setaffinity(0, sizeof One, &One) != 0) {
    return 1;
  }
  unsigned Eax, Ebx, Ecx, Edx, Mix = 0;
  for (unsigned I = 0; I < sizeof kQueries / sizeof kQueries[0]; ++I) {
    __cpuid_count(kQueries[I][0], kQueries[I][1], Eax, Ebx, Ecx, Edx);
    Mix ^= Eax ^ Ebx ^ Ecx ^ Edx;
  }
  // The bytes depend on every answer, so that no query can be left out.
  for (unsigned I = 0; I < sizeof Out; ++I) {
    Out[I] = (char)('a' + ((Mix >> (I & 31)) & 15));
  }
  Out[sizeof Out - 1] = '\n';
  return write(1, Out, sizeof Out) == (ssize_t)sizeof Out ? 0 : 1;
}
