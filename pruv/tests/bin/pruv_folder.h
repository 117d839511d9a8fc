#pragma once
// A fixture for end-to-end tests that run the pruv executable in a folder of
// their own: the folder is the run's working folder and HOME, its "home"
// subfolder pruv's home.  It starts with a PDF "a.pdf" holding "Quarterly
// invoice for March 2024" and a 2 x 2 RGB PNG "b.png".

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf_fixture.h"
#include "support/temp_dir.h"

#ifndef PRUV_BINARY
#error "PRUV_BINARY must name the pruv executable"
#endif

namespace pruv::testing {

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A 2 x 2 RGB PNG (decoded without a module).
inline constexpr std::string_view kPngHex =
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001049444154789c633821"
    "2707440c100a001f260411a28f22af0000000049454e44ae426082";

class PruvFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pdf = pruv::testpdf::with_text("Quarterly invoice for March 2024");
    write("a.pdf", std::string(pdf.begin(), pdf.end()));
    write("b.png", from_hex(kPngHex));
  }
  void write(const std::string& name, const std::string& bytes) { folder_.write(name, bytes); }

  struct Result {
    int status = -1;
    std::string out, err;
  };

  // Runs `binary` in the folder with no input; `env` holds extra NAME=value
  // words.  A run that has not ended after five minutes is killed (status
  // 124 or 137): a test of something that could hang fails instead.
  Result run(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    std::string cmd = "cd '" + dir_.string() + "' && timeout -k 10 300 env HOME='" + dir_.string() +
                      "' OMBRY_PRUV_HOME='" + dir_.string() + "/home'";
    for (const std::string& e : env) cmd += " '" + e + "'";
    cmd += " '" + binary + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >out.txt 2>err.txt </dev/null";
    const int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testing::read_file(dir_ / "out.txt");
    r.err = testing::read_file(dir_ / "err.txt");
    return r;
  }
  // Runs pruv itself.
  Result run(const std::vector<std::string>& args) { return run(PRUV_BINARY, args); }

  TempDir folder_;
  const std::filesystem::path dir_ = folder_.path();
};

}  // namespace pruv::testing
