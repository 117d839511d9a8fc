#pragma once
// Propagation of a failed std::expected to the caller, unchanged.
//
//   PRUV_TRY(auto id, read_id(v));       // declares `id` from the value
//   PRUV_TRY(m.unk_token, string(v, k)); // or assigns to what exists
//   PRUV_TRY_VOID(check(v));             // only the failure matters
//
// On failure the enclosing function (or lambda) returns
// std::unexpected(error) at once; the error is passed on as it is, so where
// it needs context added ("load {}: {}") write the check out instead.
// PRUV_TRY expands to several statements: use it as a statement of its own,
// not as the body of an unbraced if or loop.

#include <expected>
#include <utility>

#define PRUV_TRY_CAT2(a, b) a##b
#define PRUV_TRY_CAT(a, b) PRUV_TRY_CAT2(a, b)
#define PRUV_TRY_TMP PRUV_TRY_CAT(pruv_try_result_, __LINE__)

#define PRUV_TRY(decl, ...)                                                                              \
  auto&& PRUV_TRY_TMP = (__VA_ARGS__);                                                                   \
  if (!PRUV_TRY_TMP) return std::unexpected(std::forward<decltype(PRUV_TRY_TMP)>(PRUV_TRY_TMP).error()); \
  decl = *std::forward<decltype(PRUV_TRY_TMP)>(PRUV_TRY_TMP)

#define PRUV_TRY_VOID(...)                                                                                          \
  do {                                                                                                              \
    auto&& pruv_try_result = (__VA_ARGS__);                                                                         \
    if (!pruv_try_result) return std::unexpected(std::forward<decltype(pruv_try_result)>(pruv_try_result).error()); \
  } while (false)
