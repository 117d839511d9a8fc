// The frame every command runs in: the output mode chosen from the global
// flags and the error report main writes for a failed handler.
#include "main/run.h"

#include <gtest/gtest.h>

#include "output/context.h"
#include "util/error.h"

namespace ombry {
namespace {

TEST(OutputMode, QuietBeatsNdjsonBeatsJson) {
  struct Case {
    bool json, ndjson, quiet;
    OutputMode want;
  };
  const Case cases[] = {
      {false, false, false, OutputMode::Human}, {true, false, false, OutputMode::Json},
      {false, true, false, OutputMode::Ndjson}, {true, true, false, OutputMode::Ndjson},
      {false, false, true, OutputMode::Quiet},  {true, false, true, OutputMode::Quiet},
      {false, true, true, OutputMode::Quiet},   {true, true, true, OutputMode::Quiet},
  };
  for (const auto& c : cases)
    EXPECT_EQ(output_mode_from_flags(c.json, c.ndjson, c.quiet), c.want) << c.json << c.ndjson << c.quiet;
  EXPECT_TRUE(is_json_mode(OutputMode::Json));
  EXPECT_TRUE(is_json_mode(OutputMode::Ndjson));
  EXPECT_FALSE(is_json_mode(OutputMode::Human));
  EXPECT_FALSE(is_json_mode(OutputMode::Quiet));
}

TEST(ErrorReport, JsonObjectInJsonModesTextOtherwise) {
  struct Case {
    Error error;
    std::string json;   // the line in the Json and Ndjson modes
    std::string human;  // the line in the Human and Quiet modes
  };
  Error io = Error::io("No space left on device (os error 28)");
  io.context("writing /tmp/x");
  Error guarded = Error::exit(6, "refused");
  guarded.context("rm abc");
  const Case cases[] = {
      {Error::exit(4, "no ombry matching 'zzz'"),
       R"j({"error":{"code":4,"message":"no ombry matching 'zzz'"}})j"
       "\n",
       "error: no ombry matching 'zzz'\n"},
      {io,
       R"j({"error":{"code":1,"message":"writing /tmp/x: No space left on device (os error 28)"}})j"
       "\n",
       "error: writing /tmp/x: No space left on device (os error 28)\n"},
      // The ExitError beneath a context still chooses the status.
      {guarded,
       R"j({"error":{"code":6,"message":"rm abc: refused"}})j"
       "\n",
       "error: rm abc: refused\n"},
      // Quotes, backslashes and control characters are escaped (JSON's
      // escapes, or in text the visible \xNN and \u00NN forms, so that no
      // control sequence reaches a terminal; a tab stays); other non-ASCII
      // text stays UTF-8.
      {Error::message("a \"q\" \\ b\n\t\x01\x1b[2J \u2014 \u2605\u0085"),
       "{\"error\":{\"code\":1,\"message\":\"a \\\"q\\\" \\\\ b\\n\\t\\u0001\\u001b[2J \u2014 \u2605\u0085\"}}\n",
       "error: a \"q\" \\ b\\x0a\t\\x01\\x1b[2J \u2014 \u2605\\u0085\n"},
      {Error::database("no such table: ombrys"),
       R"j({"error":{"code":1,"message":"no such table: ombrys"}})j"
       "\n",
       "error: no such table: ombrys\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_report(c.error, OutputMode::Json), c.json);
    EXPECT_EQ(error_report(c.error, OutputMode::Ndjson), c.json);
    EXPECT_EQ(error_report(c.error, OutputMode::Human), c.human);
    EXPECT_EQ(error_report(c.error, OutputMode::Quiet), c.human);  // quiet never silences
  }
}

}  // namespace
}  // namespace ombry
