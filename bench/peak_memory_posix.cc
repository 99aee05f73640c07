#include <sys/resource.h>

#include "bench/peak_memory.h"

namespace bench {

std::uint64_t peakResidentBytes() {
  rusage usage = {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
}

}  // namespace bench
