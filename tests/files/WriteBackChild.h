#pragma once

namespace nvtest {

// What writeback_child writes to stderr just before and just after its write-back, so that
// a tracer's log shows which system calls are the write-back's own.
inline constexpr char kWriteBackBegins[] = "write-back begins\n";
inline constexpr char kWriteBackEnds[] = "write-back ends\n";

}  // namespace nvtest
