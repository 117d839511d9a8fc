#pragma once
// Runs a call that must not wait for ever (on a FIFO's other end, say) in a
// child process under a wall-clock limit, so that a test of it fails instead
// of hanging.  Header-only; links pruv_platform.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/process.h"

namespace pruv::testing {

// What `body` returned, or "(hung)" when its child did not end within 20 s
// (or failed).
inline std::string within_time(const std::function<std::string()>& body) {
  platform::ChildLimits limits;
  limits.extra_address_space = std::uint64_t{4} << 30;
  limits.wall_milliseconds = 20000;
  limits.cpu_seconds = 20;
  limits.max_output_bytes = 1 << 16;
  auto out =
      platform::run_bounded_child(limits, [&](const platform::ChildOutput& o) { return o.write(body()) ? 0 : 1; });
  return out ? *out : "(hung)";
}

}  // namespace pruv::testing
