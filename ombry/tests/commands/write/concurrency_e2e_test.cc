// Many ombry processes writing one vault at once, and a vault another
// program holds.  Each test starts its writers together and waits for all;
// the counts are kept small enough for a sanitizer build on two busy cores
// (the heavy versions are in bench/concurrent_writers.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/e2e_env.h"

namespace ombry::testing {
namespace {

using nlohmann::json;

constexpr const char* kUid = "0190aaaa-1111-7000-8000-000000000001";
constexpr const char* kDoomed = "0190bbbb-2222-7000-8000-000000000002";

class ConcurrentWriters : public E2E {
 protected:
  void seed() override {
    vault_->add({.uid = kUid, .user_tags = R"(["a","B","draft"])", .content = "body text"});
    vault_->add({.uid = kDoomed, .content = "to be removed"});
  }
  std::string col(const std::string& c) { return text("SELECT " + c + " FROM ombrys WHERE uid='" + kUid + "'"); }

  struct Outcome {
    std::vector<std::string> args;
    int status;
    std::string err;
  };

  // Starts every command at once, runs `meanwhile`, then waits for all.
  std::vector<Outcome> run_together(
      const std::vector<std::vector<std::string>>& commands, const RunOptions& o,
      const std::function<void()>& meanwhile = [] {}) {
    std::vector<pid_t> pids;
    for (size_t i = 0; i < commands.size(); ++i) {
      std::string out = (tmp_.path() / ("w" + std::to_string(i))).string();
      pids.push_back(start_binary(OMBRY_EXE, commands[i], o, out, out + ".err"));
    }
    meanwhile();
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = wait_binary(pids[i]);
      outcomes.push_back({commands[i], status, slurp(tmp_.path() / ("w" + std::to_string(i) + ".err"))});
    }
    return outcomes;
  }

  static void expect_all_succeeded(const std::vector<Outcome>& outcomes) {
    for (const auto& o : outcomes) {
      std::string command;
      for (const auto& a : o.args) command += a + " ";
      EXPECT_EQ(o.status, 0) << command << ": " << o.err;
    }
  }

  void expect_tags_kept(int tags) {
    json kept = json::parse(col("user_tags"));
    for (int i = 0; i < tags; ++i)
      EXPECT_TRUE(std::find(kept.begin(), kept.end(), "t" + std::to_string(i)) != kept.end()) << "lost tag t" << i;
    EXPECT_EQ(kept.size(), 3u + tags);
  }
};

TEST_F(ConcurrentWriters, EditsOfOneItemAreAllKept) {
  // Each process reads the item, changes it and writes it back whole; none
  // may overwrite a change another committed in between, and none may give
  // up while the others take turns.
  constexpr int kTags = 16;
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kTags; ++i) commands.push_back({"tag", kUid, "+t" + std::to_string(i)});
  // Two more writers of other fields run among them.
  commands.push_back({"edit", kUid, "--title", "T"});
  commands.push_back({"promote", kUid});
  expect_all_succeeded(run_together(commands, options()));
  expect_tags_kept(kTags);
  EXPECT_EQ(col("title"), "T");
  EXPECT_EQ(col("promoted"), "1");
  EXPECT_EQ(audit_lines().size(), kTags + 2u);
}

TEST_F(ConcurrentWriters, AllFinishAfterTheVaultIsHeldPastTheBusyTimeout) {
  // Another program holds the write lock for longer than one busy timeout
  // (5 s) while every kind of writer waits for it; once it lets go, they
  // all get their turn.
  spit(tmp_.path() / "in.ndjson", "{\"content\":\"i1\"}\n{\"content\":\"i2\"}\n{\"content\":\"i3\"}\n");
  std::vector<std::vector<std::string>> commands{
      {"tag", kUid, "+t0"},
      {"tag", kUid, "+t1"},
      {"tag", kUid, "+t2"},
      {"edit", kUid, "--note", "N"},
      {"add", "added one"},
      {"add", "added two"},
      {"import", (tmp_.path() / "in.ndjson").string()},
      {"rm", kDoomed, "--allow-delete", "--yes"},
  };
  vault_->exec("BEGIN IMMEDIATE");
  auto outcomes = run_together(commands, options(), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    vault_->exec("COMMIT");
  });
  expect_all_succeeded(outcomes);
  expect_tags_kept(3);
  EXPECT_EQ(col("note"), "N");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE content IN ('added one','added two','i1','i2','i3')"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM ombrys WHERE uid='" + std::string(kDoomed) + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE op='delete'"), 1);
  EXPECT_EQ(audit_lines().size(), 10u);
}

TEST_F(ConcurrentWriters, AVaultHeldPastTheWriteBoundIsAClearError) {
  // The bound is made short through the test knob; past it every write
  // command ends with the database's error and status 1, and changes
  // nothing.
  RunOptions o = options();
  o.env["OMBRY_TEST_WRITE_WAIT_MS"] = "300";
  spit(tmp_.path() / "in.ndjson", "{\"content\":\"i1\"}\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "x"}, "error: database is locked\n"},
      {{"tag", kUid, "+t"}, "error: database is locked\n"},
      {{"edit", kUid, "--title", "T"}, "error: database is locked\n"},
      {{"import", "in.ndjson"}, "error: line 1: database is locked\n"},
      {{"rm", kDoomed, "--allow-delete", "--yes"}, "error: database is locked\n"},
      {{"--json", "promote", kUid}, "{\"error\":{\"code\":1,\"message\":\"database is locked\"}}\n"},
  };
  vault_->exec("BEGIN IMMEDIATE");
  for (const auto& c : cases) {
    RunResult r = run_with(c.args, o);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  vault_->exec("COMMIT");
  EXPECT_EQ(count("SELECT count(*) FROM ombrys"), 2);
  EXPECT_EQ(col("user_tags"), R"(["a","B","draft"])");
  EXPECT_EQ(col("title"), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  EXPECT_FALSE(std::filesystem::exists(state_dir() / "audit.log"));
}

}  // namespace
}  // namespace ombry::testing
