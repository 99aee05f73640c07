// The process's peak resident memory, for benchmarks that show a cost does
// not grow with the size of what is served.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t peakResidentBytes();

}  // namespace bench
