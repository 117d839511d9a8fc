// Build step: writes the source of cli::build_module_digests (see
// module_digests.h) for the built modules.
//
//   pruv_module_digests <output.cc> <name>=<module file>...
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/lazy_load.h"

namespace {

// Prefixes the message with the tool name on standard error and returns exit status 1 for main to
// return.
int fail(const std::string& why) {
  std::fprintf(stderr, "pruv_module_digests: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs the output path plus at least one module argument.
  if (argc < 3) return fail("usage: pruv_module_digests <output.cc> <name>=<module file>...");
  std::string out =
      "// Written by pruv_module_digests from the modules of this build.\n"
      "#include \"bin/pruv/module_digests.h\"\n\n"
      "namespace pruv::cli {\n\n"
      "namespace {\n"
      "constexpr platform::ModuleDigest kModules[] = {\n";
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t eq = arg.find('=');
    // Splits at the first '=', so the file part may itself contain '='; an empty name is rejected.
    if (eq == std::string_view::npos || eq == 0) return fail("not <name>=<file>: " + std::string(arg));
    const std::string name(arg.substr(0, eq));
    const std::string file(arg.substr(eq + 1));
    auto bytes = pruv::files::read_file(file, pruv::platform::MAX_MODULE_BYTES);
    if (!bytes) return fail(file + ": " + bytes.error().text);
    auto digest = pruv::dynlib::mapped_digest(*bytes);
    if (!digest) return fail(file + ": " + digest.error());
    out += "    {\"" + name + "\", {";
    for (std::size_t b = 0; b < digest->size(); ++b) {
      char hex[8];
      // Each byte becomes "0x%02x", preceded by ", " except the first. For example, bytes 0xab,
      // 0x05 give "0xab, 0x05"; at most 6 characters plus the terminator fit in hex.
      std::snprintf(hex, sizeof hex, "%s0x%02x", b == 0 ? "" : ", ", (*digest)[b]);
      out += hex;
    }
    out += "}},\n";
  }
  out +=
      "};\n"
      "}  // namespace\n\n"
      "std::span<const platform::ModuleDigest> build_module_digests() { return kModules; }\n\n"
      "}  // namespace pruv::cli\n";
  // The output is written only after every module has been read and hashed, so a failing module
  // stops the run before anything is written.
  if (auto w = pruv::files::write_file_atomic(argv[1], out, 0644); !w) {
    return fail(std::string(argv[1]) + ": " + pruv::files::os_error_text(w.error()));
  }
  return 0;
}
