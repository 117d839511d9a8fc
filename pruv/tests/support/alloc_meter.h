#pragma once
// The heap a piece of work takes, for tests that bound working memory
// without timing anything.  This header defines the test program's own
// operator new and delete (over malloc), which keep the number of bytes live
// on the heap; an `AllocMeter` records the peak above the bytes live when it
// was made, and refuses with std::bad_alloc any allocation that would take
// that peak above its ceiling, so that an unbounded intermediate fails the
// test instead of exhausting the machine.
//
//   pruv::testing::AllocMeter meter(16 << 20);
//   auto out = work();            // throws std::bad_alloc beyond 16 MiB
//   EXPECT_LT(meter.peak(), 4 << 20);
//
// Include it in exactly one source file of a test program.  The plain,
// array and non-throwing forms of operator new are counted (over-aligned ones
// are not, and keep the library's own pair of new and delete).

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace pruv::testing {

namespace alloc_meter_detail {
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};
inline std::atomic<std::int64_t> ceiling{std::numeric_limits<std::int64_t>::max()};

inline void* allocate(std::size_t n) {
  const auto want = static_cast<std::int64_t>(n > static_cast<std::size_t>(INT64_MAX / 2) ? INT64_MAX / 2 : n);
  if (live.load() + want > ceiling.load()) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const auto got = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = live.fetch_add(got) + got;
  std::int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

inline void release(void* p) noexcept {
  if (!p) return;
  live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace alloc_meter_detail

class AllocMeter {
 public:
  explicit AllocMeter(std::int64_t ceiling_bytes) : base_(alloc_meter_detail::live.load()) {
    alloc_meter_detail::peak.store(base_);
    alloc_meter_detail::ceiling.store(base_ + ceiling_bytes);
  }
  ~AllocMeter() { alloc_meter_detail::ceiling.store(std::numeric_limits<std::int64_t>::max()); }
  AllocMeter(const AllocMeter&) = delete;
  AllocMeter& operator=(const AllocMeter&) = delete;

  // The most bytes live at once since the meter was made, above those live then.
  std::int64_t peak() const { return alloc_meter_detail::peak.load() - base_; }

 private:
  std::int64_t base_;
};

}  // namespace pruv::testing

void* operator new(std::size_t n) { return pruv::testing::alloc_meter_detail::allocate(n); }
void* operator new[](std::size_t n) { return pruv::testing::alloc_meter_detail::allocate(n); }
void operator delete(void* p) noexcept { pruv::testing::alloc_meter_detail::release(p); }
void operator delete[](void* p) noexcept { pruv::testing::alloc_meter_detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { pruv::testing::alloc_meter_detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { pruv::testing::alloc_meter_detail::release(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return pruv::testing::alloc_meter_detail::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { pruv::testing::alloc_meter_detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { pruv::testing::alloc_meter_detail::release(p); }
