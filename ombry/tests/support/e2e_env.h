// End-to-end test environment: a temporary HOME (whose .config holds the
// CLI state directory), an app data directory with a fixture vault, and a
// runner for the built ombry binary with that environment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_vault.h"
#include "support/run_binary.h"

// Fixture rows are written with designated initializers naming only the
// columns a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#ifndef OMBRY_EXE
#define OMBRY_EXE ""
#endif

namespace ombry::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The temporary HOME and app data directory (without a vault) and the runner.
class E2EBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(OMBRY_EXE).empty()) GTEST_SKIP() << "the ombry binary is not part of this build";
    home_ = tmp_.path() / "home";
    app_ = tmp_.path() / "app";
    std::filesystem::create_directories(home_);
  }

  std::filesystem::path state_dir() const { return home_ / ".config" / "ombry-cli"; }

  RunOptions options(std::string stdin_data = {}) const {
    RunOptions o;
    o.env["HOME"] = home_.string();
    o.env["OMBRY_APP_DIR"] = app_.string();
    o.env["XDG_CONFIG_HOME"] = std::nullopt;
    o.env["OMBRY_ALLOW_DELETE"] = std::nullopt;
    o.env["OMBRY_ALLOW_PURGE"] = std::nullopt;
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    o.stdin_data = std::move(stdin_data);
    o.cwd = tmp_.path().string();
    return o;
  }

  RunResult run(const std::vector<std::string>& args, std::string stdin_data = {}) const {
    return run_binary(OMBRY_EXE, args, options(std::move(stdin_data)));
  }
  RunResult run_with(const std::vector<std::string>& args, const RunOptions& o) const {
    return run_binary(OMBRY_EXE, args, o);
  }

  TempDir tmp_;
  std::filesystem::path home_;
  std::filesystem::path app_;
};

// The same with a fixture vault in the app data directory.
class E2E : public E2EBase {
 protected:
  void SetUp() override {
    E2EBase::SetUp();
    if (IsSkipped()) return;
    vault_ = std::make_unique<FixtureVault>(app_);
    seed();
  }

  // The rows a fixture's vault starts with (none here).
  virtual void seed() {}

  // The audit log's records, parsed.
  std::vector<nlohmann::json> audit_lines() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(slurp(state_dir() / "audit.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::string audit_text() const { return slurp(state_dir() / "audit.log"); }

  // RFC 3339 UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
  static bool is_audit_ts(const std::string& ts) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (ts.size() < shape.size() + 6 || !ts.ends_with("+00:00")) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      bool digit = ts[i] >= '0' && ts[i] <= '9';
      if (shape[i] == 'd' ? !digit : ts[i] != shape[i]) return false;
    }
    std::string frac = ts.substr(shape.size(), ts.size() - shape.size() - 6);
    if (frac.empty()) return true;
    if (frac[0] != '.' || (frac.size() != 4 && frac.size() != 7 && frac.size() != 10)) return false;
    for (size_t i = 1; i < frac.size(); ++i) {
      if (frac[i] < '0' || frac[i] > '9') return false;
    }
    return true;
  }

  // The uid printed by "added {uid}".
  static std::string added_uid(const std::string& out) {
    EXPECT_TRUE(out.starts_with("added ")) << out;
    if (out.size() < 7) return {};
    return out.substr(6, out.size() - 7);
  }

  int64_t count(const std::string& sql) const { return vault_->query_int(sql); }
  std::string text(const std::string& sql) const { return vault_->query_text(sql).value_or("NULL"); }

  std::unique_ptr<FixtureVault> vault_;
};

}  // namespace ombry::testing
