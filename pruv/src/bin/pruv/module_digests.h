#pragma once
// The modules of this build (libpruv_<name>.so beside the executable): the
// build computes their digests into the executable, which hands them to
// platform::expect_modules at start-up.

#include <span>

#include "platform/lazy_load.h"

namespace pruv::cli {

std::span<const platform::ModuleDigest> build_module_digests();

}  // namespace pruv::cli
