// ombry's process entry: parse, build the context, dispatch, report.
#pragma once

#include <string>
#include <vector>

#include "output/context.h"
#include "util/error.h"

namespace ombry {

// Runs one command line (the arguments after the program name) and returns
// the process exit status.  Help, usage errors and error reports are written
// here.
int run_main(const std::vector<std::string>& args);

// The error report main writes for a failed handler: the compact JSON error
// object in the JSON modes, "error: " and the message chain otherwise (with
// a final line feed).
std::string error_report(const Error& error, OutputMode mode);

}  // namespace ombry
