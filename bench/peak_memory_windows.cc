/*
 * Reads the process's peak working set in bytes from the Windows process status call, or 0 when
 * that fails.
 */
#include <windows.h>
#include <psapi.h>

#include "bench/peak_memory.h"

namespace bench {

std::uint64_t peakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters,
                                 sizeof counters)) {
    return 0;
  }
  return counters.PeakWorkingSetSize;
}

}  // namespace bench
