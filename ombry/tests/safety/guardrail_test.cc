/*
 * Tests the guardrail's config parsing, environment grants and capability decision. parse_config
 * is driven by a table of JSON texts, and env_grant by values set on a test variable.
 * decide_capability is run both with /dev/null as input (no terminal) and with the slave side of a
 * pseudo-terminal preloaded with a typed answer. The Decide fixture clears OMBRY_ALLOW_DELETE and
 * OMBRY_ALLOW_PURGE before and after each test, since decide_capability consults them, and
 * collects anything it prints in a temporary file.
 */
#include "safety/guardrail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ombry::safety {
namespace {

TEST(ParseConfig, Table) {
  // The table fixes these rules: duplicate keys at the top level or inside "capabilities" reject
  // the whole text; capability values must be JSON booleans and "capabilities" must be an object;
  // trailing text, a BOM, a top-level array, empty input and invalid UTF-8 are rejected; missing
  // flags read as false; surrounding whitespace is allowed.
  struct Case {
    const char* text;
    bool valid;
    bool del;
    bool purge;
  } cases[] = {
      {R"({"capabilities":{"allow_delete":true}})", true, true, false},
      {R"({"capabilities":{"allow_purge":true,"allow_delete":false}})", true, false, true},
      {R"({"other":[1,2],"capabilities":{"allow_delete":true,"x":"y"}})", true, true, false},
      {R"({})", true, false, false},
      {" {\"capabilities\":{}} \n", true, false, false},
      {R"({"capabilities":{"allow_delete":true,"allow_delete":true}})", false, false, false},
      {R"({"a":1,"a":2,"capabilities":{"allow_delete":true}})", false, false, false},
      {R"({"capabilities":{"allow_delete":true},"capabilities":{"allow_delete":true}})", false, false, false},
      {R"({"capabilities":{"allow_delete":true,"z":1,"z":2}})", false, false, false},
      // Values under keys the records do not name are ignored, whatever they hold.
      {R"({"other":{"a":1,"a":2},"capabilities":{"allow_delete":true}})", true, true, false},
      {R"({"other":[{"a":1,"a":2}],"capabilities":{"allow_purge":true}})", true, false, true},
      {R"({"capabilities":{"allow_delete":true,"x":{"k":1,"k":2}}})", true, true, false},
      {R"({"x":{"capabilities":{"allow_delete":true,"allow_delete":true}}})", true, false, false},
      {R"({"capabilities":{"allow_delete":"true"}})", false, false, false},
      {R"({"capabilities":{"allow_delete":null}})", false, false, false},
      {R"({"capabilities":true})", false, false, false},
      {R"({"capabilities":null})", false, false, false},
      {R"({"capabilities":{"allow_delete":true}} x)", false, false, false},
      {"\xEF\xBB\xBF{\"capabilities\":{\"allow_delete\":true}}", false, false, false},
      {R"([{"capabilities":{"allow_delete":true}}])", false, false, false},
      {"", false, false, false},
      {"{\"capabilities\":{\"allow_delete\":true,\"n\":\"\xFF\"}}", false, false, false},
  };
  for (const auto& c : cases) {
    auto got = parse_config(c.text);
    // ASSERT ends the test on a validity mismatch, so the field checks never run on a result of
    // the wrong kind.
    ASSERT_EQ(got.has_value(), c.valid) << c.text;
    if (got) {
      EXPECT_EQ(got->allow_delete, c.del) << c.text;
      EXPECT_EQ(got->allow_purge, c.purge) << c.text;
    }
  }
}

TEST(EnvGrant, Values) {
  struct Case {
    const char* value;
    bool granted;
  } cases[] = {{"1", true},   {"on", true},  {"yes", true}, {"TRUE", true}, {"Yes", true}, {"oN", true},
               {" 1", false}, {"1 ", false}, {"y", false},  {"0", false},   {"", false},   {"truee", false}};
  for (const auto& c : cases) {
    ::setenv("OMBRY_TEST_GRANT", c.value, 1);
    EXPECT_EQ(env_grant("OMBRY_TEST_GRANT"), c.granted) << "'" << c.value << "'";
  }
  ::unsetenv("OMBRY_TEST_GRANT");
  // An unset variable counts as no grant.
  EXPECT_FALSE(env_grant("OMBRY_TEST_GRANT"));
}

class Decide : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("OMBRY_ALLOW_DELETE");
    ::unsetenv("OMBRY_ALLOW_PURGE");
    out_ = std::tmpfile();
    // /dev/null is not a terminal, so decide_capability must decide without prompting.
    null_fd_ = ::open("/dev/null", O_RDONLY);
  }
  void TearDown() override {
    std::fclose(out_);
    ::close(null_fd_);
    ::unsetenv("OMBRY_ALLOW_DELETE");
    ::unsetenv("OMBRY_ALLOW_PURGE");
  }
  std::string written() {
    // Flushing and rewinding before reading lets the loop start at offset 0 and see every byte
    // written.
    std::fflush(out_);
    std::rewind(out_);
    std::string s;
    int c;
    while ((c = std::fgetc(out_)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }
  std::FILE* out_ = nullptr;
  int null_fd_ = -1;
};

// Code 0 means granted and 6 means refused, as the cases below show.
TEST_F(Decide, GrantsAndRefusalsWithoutTerminal) {
  const Capabilities none;
  const Capabilities del{true, false};
  struct Case {
    const char* what;
    Capability cap;
    Capabilities grants;
    const char* env_delete;  // OMBRY_ALLOW_DELETE, unset when null
    bool flag;
    bool yes;
    int code;
    const char* message;  // checked when not null
  } cases[] = {
      {"config grant", Capability::Delete, del, nullptr, false, false, 0, nullptr},
      {"a delete grant never grants purge", Capability::Purge, del, nullptr, false, false, 6,
       "purge is not permitted. Grant it with `OMBRY_ALLOW_PURGE=1`, "
       "`capabilities.allow_purge` in config, or pass the explicit flag."},
      {"environment grant", Capability::Delete, none, "on", false, false, 0, nullptr},
      {"the delete variable never grants purge", Capability::Purge, none, "on", false, false, 6, nullptr},
      {"--yes alone grants nothing", Capability::Delete, none, nullptr, false, true, 6, nullptr},
      {"flag and --yes", Capability::Delete, none, nullptr, true, true, 0, nullptr},
      {"flag without --yes and no terminal", Capability::Delete, none, nullptr, true, false, 6,
       "Really delete (this is destructive)? (refusing in a non-interactive session "
       "without --yes)"},
  };
  // The variable is set or cleared on every case so one case's value cannot leak into the next.
  for (const auto& c : cases) {
    if (c.env_delete)
      ::setenv("OMBRY_ALLOW_DELETE", c.env_delete, 1);
    else
      ::unsetenv("OMBRY_ALLOW_DELETE");
    auto d = decide_capability(c.cap, c.grants, c.flag, c.yes, null_fd_, out_);
    EXPECT_EQ(d.code, c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(d.message, c.message) << c.what;
    }
  }
  ::unsetenv("OMBRY_ALLOW_DELETE");
  // Nothing is printed across all cases, including the flag-without---yes case, which refuses
  // rather than prompting.
  EXPECT_EQ(written(), "") << "no prompt without a terminal";
}

// The prompt on a real pseudo-terminal: the answer is typed on the master
// side and read by the guardrail from the slave side.
struct PromptCase {
  const char* typed;
  int code;
};

TEST_F(Decide, PromptOnPseudoTerminal) {
  // The answer is granted only if it equals "yes" after trimming surrounding whitespace and
  // ignoring case; "\x04" is the terminal's end-of-file character, so the read sees end of input.
  PromptCase cases[] = {{"yes\n", 0},
                        {"  YES \t\n", 0},
                        {"YeS\n", 0},
                        {"y\n", 6},
                        {"yes please\n", 6},
                        {"\n", 6},
                        {"\x04", 6 /* end of input */}};
  for (const auto& c : cases) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(::isatty(slave));
    // Queuing the answer on the master side before the call lets the read on the slave side return
    // instead of blocking.
    ASSERT_EQ(::write(master, c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
    std::FILE* out = std::tmpfile();
    // With no grants, the flag set and --yes not given, only the prompt can grant purge.
    auto d = decide_capability(Capability::Purge, Capabilities{}, true, false, slave, out);
    EXPECT_EQ(d.code, c.code) << c.typed;
    if (c.code == 6) {
      EXPECT_EQ(d.message, "aborted");
    }
    std::fflush(out);
    std::rewind(out);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    // The prompt is printed in full, with no trailing newline, whether the answer grants or
    // refuses.
    EXPECT_EQ(std::string(buf, n), "Really purge (this is destructive)? type 'yes' to continue: ");
    std::fclose(out);
    ::close(master);
    ::close(slave);
  }
}

TEST_F(Decide, ConfigAndEnvironmentSkipThePrompt) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::setenv("OMBRY_ALLOW_PURGE", "1", 1);
  // The flag is set and a terminal is present, yet the environment grant alone decides it, so
  // nothing is printed.
  EXPECT_TRUE(decide_capability(Capability::Purge, {}, true, false, slave, out_).granted());
  EXPECT_EQ(written(), "");
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace ombry::safety
