// End-to-end: the built binary against fixture vaults, with a temporary
// HOME and OMBRY_APP_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/e2e_env.h"

namespace ombry {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FixtureVault;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

// The tests below use run, run_with and options from the shared base, with tmp_, app_ and home_ as
// their folders.
class E2E : public testing::E2EBase {};

// A vault with a few items; now-relative times are not needed because the
// human lines are checked by their fixed parts.
class Vault3 : public E2E {
 protected:
  // The fixture vault, built in SetUp after the base has set app_.
  std::unique_ptr<FixtureVault> fx;
  void SetUp() override {
    E2E::SetUp();
    fx = std::make_unique<FixtureVault>(app_);
    // Three items: the first two share their first 12 characters; the first is promoted and has
    // the machine tags shell and secret; the third is a file with NULL source and content, a blob
    // and one attachment.
    fx->add({.uid = "0193aaaa-0001",
             .created_at = 1767225600 /* 2026-01-01 */,
             .promoted = true,
             .tags = R"(["shell","secret"])",
             .user_tags = R"(["ops"])",
             .title = "Deploy guide",
             .content = "kubectl rollout restart deploy/api"});
    fx->add({.uid = "0193aaaa-0002",
             .created_at = 1767312000 /* 2026-01-02 */,
             .user_tags = R"(["devops"])",
             .content = "deployment notes\nline two"});
    fx->add({.uid = "0193bbbb-0003",
             .created_at = 1767398400 /* 2026-01-03 */,
             .kind = "file",
             .source = std::nullopt,
             .filename = "report.pdf",
             .blob_key = "k3",
             .have_blob = true,
             .content = std::nullopt,
             .attachments = R"([{"id":"x","name":"a.png","size":12}])"});
  }
};

// Splits on '\n' with no empty entry after a final newline: "a\nb\n" gives a and b, "" gives
// nothing, and an empty line in the middle is kept.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Quiet listings print one uid per line.
std::vector<std::string> uids_of(const std::string& quiet_out) { return lines(quiet_out); }

// ------------------------------------------------------------ front end

TEST_F(E2E, HelpVersionAndUsageErrors) {
  // With no command, usage goes to stderr with status 2.
  RunResult none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("Usage: ombry [OPTIONS] <COMMAND>"), std::string::npos);

  RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Deletion is locked off unless explicitly granted."), std::string::npos);
  EXPECT_TRUE(help.err.empty());

  RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ombry 0.1.0\n");

  // Usage errors are status 2 with a plain "error: " line even under --json: no command, an
  // unknown option, an abbreviated command, --version after a command, a repeated option, a
  // negative limit, "-draft" before the uid of tag (unlike after it), and a shell name in the
  // wrong case.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--json"},
                                       {"--json", "search", "--bogus"},
                                       {"sea", "foo"},
                                       {"search", "--version"},
                                       {"status", "--json", "--json"},
                                       {"list", "--limit", "-5"},
                                       {"tag", "-draft", "u"},
                                       {"completions", "Bash"}}) {
    RunResult r = run(bad);
    EXPECT_EQ(r.status, 2) << bad.back();
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;  // never the JSON object
  }
  // help before a command prints the same text as that command's --help.
  EXPECT_EQ(run({"help", "tag"}).out, run({"tag", "--help"}).out);
}

TEST_F(E2E, CompletionScriptsForEveryShell) {
  // Each script must name the program and leave stderr empty.
  for (const char* sh : {"bash", "elvish", "fish", "powershell", "zsh"}) {
    RunResult r = run({"completions", sh});
    EXPECT_EQ(r.status, 0) << sh;
    EXPECT_NE(r.out.find("ombry"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
  }
  EXPECT_EQ(run({"completions", "zsh", "--json"}).out, run({"completions", "zsh"}).out);
  fs::path script = tmp_.path() / "c.bash";
  std::ofstream(script) << run({"completions", "bash"}).out;
  // The bash script must pass a syntax check; the zsh and fish scripts are checked only where
  // those shells are installed.
  EXPECT_EQ(std::system(("bash -n '" + script.string() + "'").c_str()), 0);
  std::ofstream(tmp_.path() / "c.zsh") << run({"completions", "zsh"}).out;
  if (std::system("command -v zsh >/dev/null") == 0) {
    EXPECT_EQ(std::system(("zsh -n '" + (tmp_.path() / "c.zsh").string() + "'").c_str()), 0);
  }
  std::ofstream(tmp_.path() / "c.fish") << run({"completions", "fish"}).out;
  if (std::system("command -v fish >/dev/null") == 0) {
    EXPECT_EQ(std::system(("fish -n '" + (tmp_.path() / "c.fish").string() + "'").c_str()), 0);
  }
}

// ---------------------------------------------------------- no vault

TEST_F(E2E, NoVault) {
  // With no vault, status succeeds and reports installed false; --ndjson gives the same pretty
  // object and -q the same human text.
  RunResult st = run({"status", "--json"});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "{\n  \"installed\": false\n}\n");
  EXPECT_EQ(run({"--ndjson", "status"}).out, st.out);
  RunResult human = run({"status"});
  EXPECT_EQ(human.out, "Ombry app: not installed (no local vault found).\nData dir checked: " + app_.string() + "\n");
  EXPECT_EQ(run({"-q", "status"}).out, human.out);

  RunResult where = run({"where"});
  EXPECT_EQ(where.status, 0);
  // The cli state folder sits under HOME's .config, and "installed: no" follows the paths.
  EXPECT_EQ(where.out, "app data:  " + app_.string() + "\ndatabase:  " + (app_ / "ombrys.db").string() +
                           "\nblobs:     " + (app_ / "blobs").string() +
                           "\ncli state: " + (home_ / ".config" / "ombry-cli").string() + "\ninstalled: no\n");
  json w = json::parse(run({"where", "--json"}).out);
  EXPECT_EQ(w["db"], (app_ / "ombrys.db").string());
  EXPECT_EQ(w["installed"], false);
  // Offset 4 is just past "{\n  ", so app_data_dir is the first key.
  EXPECT_EQ(run({"where", "--json"}).out.find("\"app_data_dir\""), 4u);
  // A HOME that is not absolute counts as unset (the password database's
  // home is used): it would put ombry's state under the current folder.
  for (const char* relative : {"rel", "./rel", "rel/../home"}) {
    RunOptions o = options();
    o.env["HOME"] = relative;
    auto r = run_with({"where", "--json"}, o);
    ASSERT_EQ(r.status, 0) << relative << ": " << r.err;
    const std::string state = json::parse(r.out)["cli_state_dir"];
    EXPECT_TRUE(state.starts_with("/")) << relative << ": " << state;
  }

  // Every read command: status 3, the error object in JSON mode.
  for (std::vector<std::string> cmd :
       {std::vector<std::string>{"list"}, {"get", "x"}, {"tags"}, {"search", "x"}, {"search", "--after", "bad"}}) {
    // Each read command fails with status 3 before its arguments are checked further, so a bad
    // --after date still gives 3; with --json the error object goes to stderr and stdout stays
    // empty.
    RunResult r = run(cmd);
    EXPECT_EQ(r.status, 3) << cmd[0];
    EXPECT_EQ(r.err, "error: Ombry app data not found \u2014 is the desktop app installed and set up?\n");
    cmd.push_back("--json");
    r = run(cmd);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err,
              "{\"error\":{\"code\":3,\"message\":\"Ombry app data not found \u2014 is the "
              "desktop app installed and set up?\"}}\n");
  }
  // No read command created the database file.
  EXPECT_FALSE(fs::exists(app_ / "ombrys.db"));
}

// ---------------------------------------------------------- empty vault

TEST_F(E2E, EmptyVaultStatusAndGlobalFlagsThatChangeNothing) {
  // An empty vault built in app_.
  FixtureVault fx(app_);
  RunResult st = run({"status"});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "Ombry app: installed\nLocal:     0 ombrys (0 in Vault, 0 bytes)\n");
  EXPECT_EQ(run({"status", "--json"}).out,
            "{\n  \"bytes\": 0,\n  \"installed\": true,\n  \"ombrys\": 0,\n"
            "  \"pending_sync\": 0,\n  \"vault\": 0\n}\n");
  RunResult tags = run({"tags"});
  // Both tag headings print even with no tags.
  EXPECT_EQ(tags.out, "Your tags:\n\nAuto tags:\n");
  EXPECT_EQ(run({"tags", "--json"}).out, "{\n  \"machine\": {},\n  \"user\": {}\n}\n");
  EXPECT_EQ(run({"list"}).out, "(no matches)\n");
  // An empty prefix matches no item: status 4.
  EXPECT_EQ(run({"get", ""}).status, 4);
  // --dry-run, --yes and --verbose change nothing for the read commands.
  for (std::vector<std::string> cmd :
       {std::vector<std::string>{"status"}, {"where"}, {"where", "--json"}, {"tags"}, {"list", "--json"}}) {
    RunResult plain = run(cmd);
    // The global flags go in front of the command name.
    cmd.insert(cmd.begin(), {"--dry-run", "-y", "-vv"});
    RunResult flagged = run(cmd);
    EXPECT_EQ(flagged.status, plain.status) << cmd.back();
    EXPECT_EQ(flagged.out, plain.out) << cmd.back();
    EXPECT_EQ(flagged.err, plain.err) << cmd.back();
  }
}

// ---------------------------------------------------------- read commands

TEST_F(Vault3, StatusAndTagsInEveryMode) {
  // Two pushes and a delete: all three count as queued changes.
  fx->exec("INSERT INTO pending_ops VALUES ('x','push',1),('y','push',1),('z','delete',1)");
  RunResult st = run({"status"});
  EXPECT_EQ(st.out,
            "Ombry app: installed\nLocal:     3 ombrys (1 in Vault, 59 bytes)\n"
            "Sync:      3 change(s) queued (the app pushes these)\n");
  EXPECT_EQ(run({"status", "-q"}).out, st.out);
  EXPECT_EQ(run({"status", "--json"}).out,
            "{\n  \"bytes\": 59,\n  \"installed\": true,\n  \"ombrys\": 3,\n  \"pending_sync\": 3,\n"
            "  \"vault\": 1\n}\n");

  RunResult tags = run({"tags"});
  // User tags are shown with '#' and machine tags without, each group in name order with its
  // count.
  EXPECT_EQ(tags.out,
            "Your tags:\n  #devops  (1)\n  #ops  (1)\n\nAuto tags:\n  secret  (1)\n"
            "  shell  (1)\n");
  EXPECT_EQ(run({"tags", "--quiet"}).out, tags.out);
  std::string js = run({"tags", "--ndjson"}).out;
  // --ndjson prints the same pretty object, keys sorted.
  EXPECT_EQ(js,
            "{\n  \"machine\": {\n    \"secret\": 1,\n    \"shell\": 1\n  },\n  \"user\": {\n"
            "    \"devops\": 1,\n    \"ops\": 1\n  }\n}\n");
}

TEST_F(Vault3, GetInEveryMode) {
  RunResult human = run({"get", "0193aaaa-0001"});
  EXPECT_EQ(human.status, 0);
  // The promoted item shows "vault: true"; user tags come first, machine tags next in stored
  // order, then a blank line and the content.
  EXPECT_EQ(human.out,
            "uid:      0193aaaa-0001\nkind:     string\ncreated:  1767225600\nupdated:  1767225600\n"
            "vault:    true\ntitle:    Deploy guide\ntags:     ops\nauto:     shell, secret\n\n"
            "kubectl rollout restart deploy/api\n");
  EXPECT_EQ(run({"get", "0193aaaa-0001", "-q"}).out, human.out);
  RunResult j = run({"get", "0193bbbb", "--json"});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(j.out, run({"get", "0193bbbb", "--ndjson"}).out);
  // Parsed with exceptions allowed, so output that is not JSON fails the test.
  json item = json::parse(j.out, nullptr, true);
  EXPECT_EQ(item["source"], "clipboard");  // NULL column
  EXPECT_EQ(item["attachments"][0]["name"], "a.png");
  // Declared order: uid first, attachments last.
  EXPECT_EQ(j.out.find("\"uid\""), 4u);
  EXPECT_GT(j.out.find("\"attachments\""), j.out.find("\"have_blob\""));

  // --raw prints the content alone, with no trailing newline, and wins over --json; an item with
  // no content prints nothing.
  RunResult raw = run({"get", "0193aaaa-0002", "--raw", "--json"});
  EXPECT_EQ(raw.out, "deployment notes\nline two");
  EXPECT_EQ(run({"get", "0193bbbb", "--raw"}).out, "");  // no content
}

TEST_F(Vault3, UidPrefixes) {
  EXPECT_EQ(run({"get", "0193BBBB", "-q"}).status, 0);  // prefix folds case
  // A prefix matching two items is status 2, and the message gives the count.
  RunResult amb = run({"get", "0193aaaa", "--json"});
  EXPECT_EQ(amb.status, 2);
  EXPECT_TRUE(amb.out.empty());
  EXPECT_EQ(amb.err, "{\"error\":{\"code\":2,\"message\":\"'0193aaaa' matches 2 ombrys; use a longer id\"}}\n");
  RunResult missing = run({"get", "zzz", "--json"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_EQ(missing.err, "{\"error\":{\"code\":4,\"message\":\"no ombry matching 'zzz'\"}}\n");
  EXPECT_EQ(run({"get", "zzz"}).err, "error: no ombry matching 'zzz'\n");
  // Exact beats prefix.
  fx->add({.uid = "0193aaaa", .content = "short uid"});
  EXPECT_EQ(run({"get", "0193aaaa", "--raw"}).out, "short uid");
  // Quiet mode does not silence errors.
  EXPECT_EQ(run({"get", "nope", "-q"}).err, "error: no ombry matching 'nope'\n");
}

TEST_F(Vault3, ListAndSearchInEveryMode) {
  RunResult human = run({"list"});
  // Lines run newest first, so the file item leads; a line without the promoted mark starts with
  // two spaces, then the eight-character id and two spaces.
  auto l = lines(human.out);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(0, 12), "  0193bbbb  ");
  EXPECT_NE(l[0].find("d  file    report.pdf"), std::string::npos);
  // 0193aaaa-0001 and -0002 share their first 12 characters: each is shown
  // by the 13 that tell them apart.
  EXPECT_EQ(l[2].substr(0, 19), "\u2605 0193aaaa-0001  ");
  // The promoted line starts with a mark in place of the spaces; it shows #ops and #shell, but
  // "secret" appears nowhere on it.
  EXPECT_NE(l[2].find("string  Deploy guide  #ops #shell"), std::string::npos);
  EXPECT_EQ(l[2].find("secret"), std::string::npos);

  EXPECT_EQ(uids_of(run({"-q", "list"}).out),
            (std::vector<std::string>{"0193bbbb-0003", "0193aaaa-0002", "0193aaaa-0001"}));
  // --limit 2 gives a count of 2, newest first.
  json j = json::parse(run({"list", "--json", "--limit", "2"}).out);
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["items"][0]["uid"], "0193bbbb-0003");
  auto nd = lines(run({"list", "--ndjson", "--vault"}).out);
  ASSERT_EQ(nd.size(), 1u);
  // Keys are sorted and "blob_key" would sort before "byte_size", so a line starting with
  // byte_size has no blob_key; --vault keeps only the promoted item.
  EXPECT_EQ(nd[0].rfind("{\"blob_key\"", 0), std::string::npos);
  EXPECT_EQ(json::parse(nd[0])["uid"], "0193aaaa-0001");
  EXPECT_EQ(nd[0].rfind("{\"byte_size\":", 0), 0u);  // sorted keys, compact

  // --limit 0 still prints one uid, --offset 2 skips the two newest, and a limit equal to the
  // largest 64-bit value is accepted.
  EXPECT_EQ(uids_of(run({"list", "-q", "--limit", "0"}).out).size(), 1u);
  EXPECT_EQ(uids_of(run({"list", "-q", "--offset", "2"}).out), std::vector<std::string>{"0193aaaa-0001"});
  EXPECT_EQ(uids_of(run({"list", "-q", "--limit", "18446744073709551615"}).out).size(), 3u);

  EXPECT_EQ(run({"search", "nothing-matches"}).out, "(no matches)\n");
  // An empty result in each mode: a note for people, count 0 in JSON, nothing for NDJSON and
  // quiet.
  EXPECT_EQ(run({"search", "nothing-matches", "--json"}).out, "{\n  \"count\": 0,\n  \"items\": []\n}\n");
  EXPECT_EQ(run({"search", "nothing-matches", "--ndjson"}).out, "");
  EXPECT_EQ(run({"search", "nothing-matches", "-q"}).out, "");
}

TEST_F(Vault3, SearchWordsTagsDatesVaultAndSorts) {
  auto q = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-q", "search"});
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return uids_of(r.out);
  };
  const std::string a1 = "0193aaaa-0001", a2 = "0193aaaa-0002", b3 = "0193bbbb-0003";
  EXPECT_EQ(q({"deploy", "--sort", "newest"}), (std::vector<std::string>{a2, a1}));
  EXPECT_EQ(q({"deploy", "--sort=oldest"}), (std::vector<std::string>{a1, a2}));
  EXPECT_EQ(q({"depl"}).size(), 2u);                              // prefix
  EXPECT_EQ(q({"KUBECTL"}), std::vector<std::string>{a1});        // case
  // tag: matches by substring, so ops finds devops too; --tag does the same, drops a leading '#',
  // and a repeated tag changes nothing.
  EXPECT_EQ(q({"tag:ops"}), (std::vector<std::string>{a2, a1}));  // substring: devops
  EXPECT_EQ(q({"--tag", "#ops", "--tag", "ops"}), (std::vector<std::string>{a2, a1}));
  EXPECT_EQ(q({"deploy", "--tag", "devops"}), std::vector<std::string>{a2});
  EXPECT_EQ(q({"deploy", "--vault"}), std::vector<std::string>{a1});
  // --after includes an item made exactly at the start of its day and --before excludes it; a date
  // and an epoch can be mixed, and spaces around a date are ignored.
  EXPECT_EQ(q({"--after", "2026-01-02"}), (std::vector<std::string>{b3, a2}));
  EXPECT_EQ(q({"--before", "2026-01-02"}), std::vector<std::string>{a1});
  EXPECT_EQ(q({"--after", "1767312000", "--before", " 2026-01-03 "}), std::vector<std::string>{a2});
  EXPECT_EQ(q({"rep"}), std::vector<std::string>{b3});  // file name
  // Punctuation used by full-text syntax gives no match and no error; stray stars beside a term
  // are ignored.
  EXPECT_TRUE(q({"\"()*:^"}).empty());
  EXPECT_EQ(q({"** tag:devops"}), std::vector<std::string>{a2});
  // Text shaped like SQL is searched as text; the row count checked at the end is still 3.
  EXPECT_TRUE(q({"'; DROP TABLE ombrys; --"}).empty());
  EXPECT_EQ(q({"--", "-deploy"}).size(), 2u);  // after "--" it is the query
  // Oldest first is the first item, then the second; offset 1 and limit 1 leave the second.
  EXPECT_EQ(q({"deploy", "--limit", "1", "--offset", "1", "--sort", "oldest"}), std::vector<std::string>{a2});

  // A month of 13 is status 2, and the message names the accepted forms.
  RunResult bad = run({"search", "x", "--after", "2026-13-01", "--json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "{\"error\":{\"code\":2,\"message\":\"invalid date '2026-13-01' (use YYYY-MM-DD or "
            "epoch)\"}}\n");
  EXPECT_EQ(fx->query_int("SELECT COUNT(*) FROM ombrys"), 3);
}

// Every read command in every output mode: the shape of what it prints.
TEST_F(Vault3, EveryReadCommandInEveryMode) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"where"}, {"tags"}, {"get", "0193aaaa-0001"}, {"list"}, {"search", "deploy"}};
  for (const auto& cmd : commands) {
    // Runs the command with one flag, or with none when flag is empty, and requires status 0 with
    // an empty stderr.
    auto with = [&](const char* flag) {
      std::vector<std::string> args = cmd;
      if (*flag) args.push_back(flag);
      RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << cmd[0] << " " << flag << ": " << r.err;
      EXPECT_TRUE(r.err.empty()) << cmd[0] << " " << flag;
      return r.out;
    };
    std::string human = with(""), quiet = with("-q"), js = with("--json"), nd = with("--ndjson");
    // list and search print items, so their four modes are compared item by item; the other
    // commands are compared whole.
    const bool listing = cmd[0] == "list" || cmd[0] == "search";
    // JSON mode: one pretty document.
    json doc = json::parse(js);
    EXPECT_TRUE(doc.is_object()) << cmd[0];
    // A newline followed by an indented key shows the document is pretty-printed.
    EXPECT_NE(js.find("\n  \""), std::string::npos) << cmd[0];
    if (listing) {
      EXPECT_EQ(doc["count"], doc["items"].size());
      // NDJSON: one compact object per line, the same items.
      auto nd_lines = lines(nd);
      ASSERT_EQ(nd_lines.size(), doc["items"].size()) << cmd[0];
      for (size_t i = 0; i < nd_lines.size(); ++i) EXPECT_EQ(json::parse(nd_lines[i]), doc["items"][i]);
      // Quiet: bare uids in the same order.
      auto q = lines(quiet);
      ASSERT_EQ(q.size(), nd_lines.size());
      for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i], doc["items"][i]["uid"]);
      EXPECT_NE(human, quiet);
    } else {
      // The other commands print the same pretty object in NDJSON mode, and
      // the human text in quiet mode.
      EXPECT_EQ(nd, js) << cmd[0];
      EXPECT_EQ(quiet, human) << cmd[0];
    }
  }
}

TEST_F(Vault3, ShownUidsAreUniquePrefixesThatGetAccepts) {
  // Time-ordered uids made within the same minute share their first 8
  // characters.
  fx->add({.uid = "0193cccc-1a2b-7000-8000-000000000001", .created_at = 1767500000, .title = "one"});
  fx->add({.uid = "0193cccc-1a3c-7000-8000-000000000002", .created_at = 1767500001, .title = "two"});
  // The two uids share 11 characters, so each is shown by 12, the shortest prefix that tells them
  // apart; Vault3's pair is shown by 13 the same way.
  auto l = lines(run({"list", "--limit", "2"}).out);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[0].starts_with("  0193cccc-1a3  ")) << l[0];
  EXPECT_TRUE(l[1].starts_with("  0193cccc-1a2  ")) << l[1];
  // The search finds one item, yet its id is still 12 characters: the width is set against the
  // whole vault, not the shown results.
  auto s = lines(run({"search", "one"}).out);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].starts_with("  0193cccc-1a2  ")) << s[0];
  // The shown id can be typed back.
  RunResult got = run({"get", "0193cccc-1a2", "-q"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("uid:      0193cccc-1a2b-7000-8000-000000000001\n"));
  EXPECT_EQ(run({"get", "0193cccc"}).status, 2) << "8 characters are ambiguous here";
  // JSON keeps the full uid; an item without a look-alike keeps 8 characters.
  EXPECT_EQ(json::parse(run({"list", "--json", "--limit", "1"}).out)["items"][0]["uid"],
            "0193cccc-1a3c-7000-8000-000000000002");
  EXPECT_EQ(lines(run({"search", "report"}).out)[0].substr(0, 12), "  0193bbbb  ");
}

TEST_F(Vault3, SyncedEscapeSequencesAreShownNotObeyed) {
  // A title holding control sequences from another device.
  const std::string title = "\x1b]52;c;cGF5bG9hZA==\x07\x1b[2Jhi";
  fx->add({.uid = "0193dddd-0004",
           .created_at = 1767600000,
           .user_tags = R"(["x\u001b[8m"])",
           .title = title,
           .content = "body\x1b[31m"});
  std::string human = run({"list", "--limit", "1"}).out;
  // Human output prints each control byte as its \x escape, never the byte itself.
  EXPECT_EQ(human.find('\x1b'), std::string::npos) << human;
  EXPECT_NE(human.find("\\x1b]52;c;cGF5bG9hZA==\\x07\\x1b[2Jhi  #x\\x1b[8m"), std::string::npos) << human;
  EXPECT_EQ(run({"get", "0193dddd"}).out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run({"search", "body"}).out.find('\x1b'), std::string::npos);
  // JSON carries the text unchanged.
  json j = json::parse(run({"--json", "list", "--limit", "1"}).out);
  EXPECT_EQ(j["items"][0]["title"], title);
  EXPECT_EQ(json::parse(run({"--json", "get", "0193dddd"}).out)["content"], "body\x1b[31m");
}

TEST_F(Vault3, ArgumentsEchoedInMessagesShowTheirControlCharacters) {
  // Every message on standard error: an error, a usage error and a dry-run
  // notice.  JSON keeps its own escapes.
  const std::string esc = "\x1b]52;c;eA==\x07\x1b[2J\u0085x";
  const std::string shown = "\\x1b]52;c;eA==\\x07\\x1b[2J\\u0085x";
  // A file named by that text, so add --file can read it by the relative name; its 4 bytes appear
  // in the notice.
  testing::spit(tmp_.path() / esc, "file");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"get", esc}, 4, "error: no ombry matching '" + shown + "'\n"},
      {{"export", esc, "out"}, 4, "error: no ombry matching '" + shown + "'\n"},
      {{"list", esc}, 2, "error: unexpected argument '" + shown + "' found\n"},
      {{"--dry-run", "add", "--file", esc}, 0, "[dry-run] would add file " + shown + " (4 bytes)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
  // In JSON the message holds the text unchanged, leaving the escaping to the JSON encoder.
  RunResult j = run({"--json", "get", esc});
  EXPECT_EQ(json::parse(j.err)["error"]["message"], "no ombry matching '" + esc + "'");
}

TEST_F(Vault3, SearchOnALockedVaultIsADatabaseError) {
  // Another connection holds the vault for longer than the busy timeout.
  fx->exec("BEGIN EXCLUSIVE");
  RunResult r = run({"search", "deploy"});
  // Committed only after the run, so the lock covers the whole search.
  fx->exec("COMMIT");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: database is locked\n");
  EXPECT_EQ(r.out, "") << "no fallback results";
}

TEST_F(Vault3, ClosedStandardOutputIsAFailureInEveryCommand) {
  // close_stdout starts the binary with its standard output closed.
  RunOptions closed = options();
  closed.close_stdout = true;
  // The same message for every command, help and completion scripts included.
  const std::string human = "error: writing stdout: Bad file descriptor (os error 9)\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"list"},
                                                                                    {"search", "deploy"},
                                                                                    {"-q", "search", "deploy"},
                                                                                    {"search", "nothing-matches"},
                                                                                    {"get", "0193bbbb"},
                                                                                    {"tags"},
                                                                                    {"status"},
                                                                                    {"where"},
                                                                                    {"completions", "bash"},
                                                                                    {"--help"},
                                                                                    {"add", "new text"}}) {
    RunResult r = run_with(args, closed);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args.back();
    EXPECT_EQ(r.err, human) << args[0] << " " << args.back();
  }
  // In the JSON modes the failure is the error object on stderr.
  for (const char* mode : {"--json", "--ndjson"}) {
    RunResult r = run_with({mode, "list"}, closed);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err,
              "{\"error\":{\"code\":1,\"message\":\"writing stdout: Bad file descriptor (os "
              "error 9)\"}}\n")
        << mode;
  }
  // get --raw reports its own failed write.
  RunResult raw = run_with({"get", "0193aaaa-0001", "--raw"}, closed);
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.err, human);
  // With standard output open, the same commands succeed.
  EXPECT_EQ(run({"list"}).status, 0);
}

TEST_F(Vault3, SearchFallsBackToSubstringsWhenFullTextFails) {
  // Without the full-text table the search still answers, matching case-insensitively by
  // substring, file names included.
  fx->exec("DROP TABLE ombrys_fts");
  RunResult r = run({"-q", "search", "ROLLOUT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(uids_of(r.out), std::vector<std::string>{"0193aaaa-0001"});
  EXPECT_EQ(uids_of(run({"-q", "search", "report.pdf"}).out), std::vector<std::string>{"0193bbbb-0003"});
}

TEST_F(Vault3, DatabaseErrorsAreStatus1) {
  // A missing table is a database error: status 1, with a message naming the table.
  fx->exec("DROP TABLE pending_ops");
  RunResult r = run({"status", "--json"});
  EXPECT_EQ(r.status, 1);
  json e = json::parse(r.err);
  EXPECT_EQ(e["error"]["code"], 1);
  EXPECT_NE(e["error"]["message"].get<std::string>().find("pending_ops"), std::string::npos);
  EXPECT_EQ(r.err.find("{\"error\":{\"code\":1,\"message\":"), 0u);

  // A created_at that is not a number makes list fail with status 1 too.
  fx->exec("UPDATE ombrys SET created_at = 'x' WHERE uid = '0193aaaa-0002'");
  RunResult l = run({"list"});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err.rfind("error: ", 0), 0u);
}

TEST_F(Vault3, GuardrailRefusalIsStatus6InEveryMode) {
  // rm without --allow-delete is refused with status 6: the error object on stderr in JSON mode,
  // an "error: " line in quiet mode, and no row deleted.
  RunResult j = run({"rm", "0193bbbb", "--json"});
  EXPECT_EQ(j.status, 6);
  EXPECT_TRUE(j.out.empty());
  json e = json::parse(j.err);
  EXPECT_EQ(e["error"]["code"], 6);
  EXPECT_EQ(j.err.find("{\"error\":{\"code\":6,\"message\":"), 0u);
  RunResult q = run({"-q", "rm", "0193bbbb"});
  EXPECT_EQ(q.status, 6);
  EXPECT_EQ(q.err.rfind("error: ", 0), 0u);
  EXPECT_EQ(fx->query_int("SELECT COUNT(*) FROM ombrys"), 3);
}

TEST_F(Vault3, VerbosityChangesNoOutput) {
  // -v and -vv add nothing to stdout.
  for (std::vector<std::string> cmd :
       {std::vector<std::string>{"list"}, {"tags"}, {"status"}, {"get", "0193bbbb", "--json"}}) {
    std::string plain = run(cmd).out;
    cmd.push_back("-v");
    EXPECT_EQ(run(cmd).out, plain);
    cmd.push_back("-vv");
    EXPECT_EQ(run(cmd).out, plain);
  }
}

// Uids, tags and paths with an escape sequence and a right-to-left override
// in them: in the vault (from another device), in the arguments and in the
// folders ombry names.
class PrintedLines : public E2E {
 protected:
  // The controls put into uids, tags and folder names, and the escaped form the printed lines must
  // show instead.
  static constexpr const char* kCtl = "\x1b[2J\u202e";
  static constexpr const char* kShown = "\\x1b[2J\\u202e";
  // Each uid starts with the controls, so they fall inside its eight-character short id.
  static std::string uid(char n) { return std::string("\u202e\x1b[2Jab-000") + n; }
  static std::string shown_uid(char n) { return std::string("\\u202e\\x1b[2Jab-000") + n; }

  void SetUp() override {
    E2E::SetUp();
    // A skipped base setup stops here, before any folder is made.
    if (IsSkipped()) return;
    // home_ and app_ are replaced by folders whose names end with the controls, so every path the
    // binary prints carries them; the where case shows the runs use these folders.
    home_ = tmp_.path() / (std::string("home") + kCtl);
    app_ = tmp_.path() / (std::string("app") + kCtl);
    fs::create_directories(home_);
    fx = std::make_unique<FixtureVault>(app_);
    fx->add({.uid = uid('1'), .created_at = 1000, .content = "zebra"});
    fx->add(
        {.uid = uid('2'), .created_at = 2000, .kind = "file", .filename = "f", .blob_key = "k2", .have_blob = true});
    fx->add({.uid = uid('3'),
             .created_at = 3000,
             .kind = "file",
             .blob_key = "k3",
             .have_blob = true,
             .attachments = R"([{"id":"i1","name":"a.txt","size":2},{"id":"i2","name":"b.txt","size":2}])"});
    // Item 2's blob is 4 bytes, the size export reports for it.
    testing::spit(app_ / "blobs" / "k2", "blob");
    testing::spit(app_ / "blobs" / "k3", "aabb");
  }
  std::unique_ptr<FixtureVault> fx;
};

TEST_F(PrintedLines, EveryLineShowsControlsFromUidsArgumentsAndPaths) {
  const std::string tag = std::string("t") + kCtl;
  const std::string shown_tag = std::string("#t") + kShown;
  // The first eight characters of uid('1'): the two controls, then "[2Jab-", each control shown by
  // its escape.
  const std::string short_id = "\\u202e\\x1b[2Jab-";
  const std::string app = (tmp_.path() / "app").string() + kShown;
  const std::string home = (tmp_.path() / "home").string() + kShown;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--dry-run", "tag-rm", tag, "--allow-delete", "--yes"},
       "removed " + shown_tag + " from 0 ombry(s)\n",
       "[dry-run] would remove " + shown_tag + " from 0 ombry(s)\n"},
      {{"-q", "search", "zebra"}, shown_uid('1') + "\n", ""},
      {{"-q", "list"}, shown_uid('3') + "\n" + shown_uid('2') + "\n" + shown_uid('1') + "\n", ""},
      {{"tag", uid('1'), "+x"}, "tag: " + short_id + "\n", ""},
      {{"edit", uid('1'), "--title", "T"}, "edit: " + short_id + "\n", ""},
      {{"promote", uid('1')}, "promote: " + short_id + "\n", ""},
      {{"unpromote", uid('1')}, "unpromote: " + short_id + "\n", ""},
      {{"export", uid('2'), std::string("out") + kCtl}, std::string("wrote 4 bytes to out") + kShown + "\n", ""},
      {{"export", uid('3'), std::string("dir") + kCtl, "--all"},
       std::string("wrote 2 attachment(s) to dir") + kShown + "\n",
       ""},
      {{"where"},
       "app data:  " + app + "\ndatabase:  " + app + "/ombrys.db\nblobs:     " + app + "/blobs\ncli state: " + home +
           "/.config/ombry-cli\ninstalled: yes\n",
       ""},
      {{"tag-rm", tag, "--allow-delete", "--yes"}, "removed " + shown_tag + " from 0 ombry(s)\n", ""},
      {{"purge", uid('2'), "--hard", "--yes"}, "purged " + shown_uid('2') + " (permanent)\n", ""},
      {{"rm", uid('1'), "--allow-delete", "--yes"},
       "deleted 1 ombry(s); backups in " + home + "/.config/ombry-cli/trash\n",
       ""},
  };
  // Each case must succeed with exactly this stdout and stderr; they run in order, so purge and rm
  // leave only item 3, which the count after the loop checks.
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << args;
    EXPECT_EQ(r.err, c.err) << args;
  }
  EXPECT_EQ(fx->query_int("SELECT count(*) FROM ombrys"), 1) << "the commands did their work";

  // status names the folder it looked in when there is no vault.
  RunOptions missing = options();
  // OMBRY_APP_DIR points at a folder that does not exist, its name ending with the controls.
  missing.env["OMBRY_APP_DIR"] = (tmp_.path() / "none").string() + kCtl;
  RunResult none = run_with({"status"}, missing);
  EXPECT_EQ(none.out, "Ombry app: not installed (no local vault found).\nData dir checked: " +
                          (tmp_.path() / "none").string() + kShown + "\n");

  // JSON keeps the text as it is.
  EXPECT_EQ(json::parse(run({"--json", "tag-rm", tag, "--allow-delete", "--yes"}).out)["tag"], tag);
}

// A title written by another device with a byte that is not UTF-8 (a raw CSI).
class UnreadableText : public Vault3 {
 protected:
  void SetUp() override {
    Vault3::SetUp();
    if (IsSkipped()) return;
    // A fifth item whose title and note hold bytes that are not valid UTF-8, with content that
    // search can find.
    fx->add({.uid = "0193eeee-0005",
             .created_at = 1767700000,
             .title = "bad \x9bK title",
             .note = "note \xff",
             .content = "quagga stripes"});
  }
};

TEST_F(UnreadableText, ReadsShowTheBadBytesAndJsonStaysValid) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // a line of the output
  } cases[] = {
      {{"list"}, "  string  bad \\x9bK title\n"},
      {{"search", "quagga"}, "  string  bad \\x9bK title\n"},
      {{"get", "0193eeee"}, "\ntitle:    bad \\x9bK title\nnote:     note \\xff\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args[0] << ": " << r.out;
    // Each read shows the bad byte as its \x escape and never prints the byte itself.
    EXPECT_EQ(r.out.find('\x9b'), std::string::npos) << c.args[0];
  }
  // JSON: every bad byte is U+FFFD, so the output is valid UTF-8 and JSON.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--json", "get", "0193eeee"}, {"--json", "search", "quagga"}, {"--ndjson", "list", "--limit", "1"}}) {
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[1] << ": " << r.err;
    json j = json::parse(r.out);
    // Listings wrap the item in "items"; get prints the item itself.
    const json& item = j.contains("items") ? j["items"][0] : j;
    EXPECT_EQ(item["title"], "bad \ufffdK title") << args[1];
    EXPECT_EQ(item["note"], "note \ufffd") << args[1];
  }
  // The stored bytes are what the app wrote; a read never changes them.
  EXPECT_EQ(fx->query_text("SELECT hex(title) FROM ombrys WHERE uid = '0193eeee-0005'"), "626164209B4B207469746C65");
}

TEST_F(E2E, FileThatIsNotADatabase) {
  fs::create_directories(app_);
  // A file at the database path that is not SQLite.
  std::ofstream(app_ / "ombrys.db") << "this is not sqlite";
  RunResult r = run({"list", "--ndjson"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a database"), std::string::npos);
  // Unlike a missing database, this makes status fail with status 1 and print nothing to stdout.
  RunResult st = run({"status"});
  EXPECT_EQ(st.status, 1);
  EXPECT_EQ(st.out, "");
}

TEST_F(E2E, SampleVaultScriptFeedsTheDemo) {
  // Runs the sample script on app_, discarding its stderr, then searches the vault it built.
  ASSERT_EQ(
      std::system(("'" + std::string(OMBRY_SAMPLE_VAULT_SCRIPT) + "' '" + app_.string() + "' 2>/dev/null").c_str()), 0);
  RunResult r = run({"search", "deploy"});
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(lines(r.out).size(), 3u);
  EXPECT_NE(r.out.find("Deploy checklist"), std::string::npos);
}

}  // namespace
}  // namespace ombry
