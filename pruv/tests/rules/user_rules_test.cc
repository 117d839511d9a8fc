/*
 * Drives the user rule loader through files written into fresh temporary folders, then runs the
 * loaded rules over sample texts. A decode error rejects the whole file with one warning.
 * Otherwise each usable rule is kept and each rule problem adds a warning, in rule order.
 * apply_user_rules then gives the deduplicated tags of matching rules and a signal for each
 * matching rule that has a category. The tests pin exact warning texts, the pattern length and
 * state limits, and the confidence default and bounds.
 */
#include "rules/user_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "taxonomy/taxonomy.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;

// Each call writes into its own temporary folder, so one case's file is never seen by another.
LoadedRules load_text(const std::string& text) {
  TempDir dir;
  dir.write("user-rules.json", text);
  return load_user_rules(dir.path(), builtin_taxonomy());
}

TEST(UserRulesPath, JoinsFileName) { EXPECT_EQ(user_rules_path("/m"), fs::path("/m/user-rules.json")); }

// A missing file gives no rules and no warnings. Top-level members other than "rules" are
// accepted, and duplicate keys nested inside their values are not reported, unlike the duplicate
// fields in the next test. Each text here must load to nothing, silently.
TEST(LoadUserRules, AbsentOrEmptyGivesNothing) {
  TempDir dir;
  LoadedRules none = load_user_rules(dir.path(), builtin_taxonomy());
  EXPECT_THAT(none.rules, IsEmpty());
  EXPECT_THAT(none.warnings, IsEmpty());

  for (const char* text : {"{}", "{\"rules\": []}", "{\"comment\": [1, {\"k\": 1, \"k\": 2}], \"rules\": []}",
                           "{\"rules\":[{\"name\":\"x\",\"match\":\"\\u00ff\xff\"}]}"}) {
    SCOPED_TRACE(text);
    LoadedRules r = load_text(text);
    EXPECT_THAT(r.rules, IsEmpty());
    EXPECT_THAT(r.warnings, IsEmpty());
  }
}

// Any decode error drops the whole file with one warning. Only a prefix is compared because the
// decoder's line and column follow it, and the empty file is checked for the bare prefix alone.
TEST(LoadUserRules, DecodeFailuresGiveOneWarning) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"rules": null})", "user-rules.json ignored: invalid type: null, expected a sequence at line 1 column "},
      {R"({"rules": [{"match": "x", "tags": ["a"]}]})",
       "user-rules.json ignored: missing field `name` at line 1 column "},
      {R"({"rules": [{"name": "n", "tags": ["a"]}]})",
       "user-rules.json ignored: missing field `match` at line 1 column "},
      {R"({"rules": [{"name": "n", "match": "x", "confidence": "high"}]})",
       "user-rules.json ignored: invalid type: string \"high\", expected f32 at line 1 column "},
      {R"([])", "user-rules.json ignored: invalid type: sequence, expected struct RuleFile"},
      {R"({"_doc": "a", "rules": [], "_doc": "b"})",
       "user-rules.json ignored: duplicate field `_doc` at line 1 column "},
      {R"({"rules": [{"name": "n", "match": "x", "note": 1, "note": 2}]})",
       "user-rules.json ignored: duplicate field `note` at line 1 column "},
      {R"({"rules": [{"name": "n", "match": "x", "name": "m"}]})",
       "user-rules.json ignored: duplicate field `name` at line 1 column "},
      {"", "user-rules.json ignored: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadedRules r = load_text(c.text);
    EXPECT_THAT(r.rules, IsEmpty());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_TRUE(r.warnings[0].starts_with(c.error)) << r.warnings[0];
  }
}

// Traced rule by rule: 1024 characters load and 1025 are refused. "Work Stuff" normalises to
// "work-stuff", the duplicate is kept and "!!!" vanishes. A category alone is enough. "Code" does
// not match "code", and dropping it leaves Cased with nothing, so that one rule gives two
// warnings. Confidence defaults to 0.8 and is held within 0 to 0.94, so 2 becomes 0.94 and -1
// becomes 0. A null category is allowed.
TEST(LoadUserRules, PerRuleProblems) {
  const std::string long_ok(1024, 'a');
  const std::string too_long(1025, 'a');
  LoadedRules r = load_text(R"({"rules": [
    {"name": "ok", "match": ")" +
                            long_ok + R"(", "tags": ["Work Stuff", "work-stuff", "!!!"]},
    {"name": "long", "match": ")" +
                            too_long + R"(", "tags": ["x"]},
    {"name": "bad", "match": "(", "tags": ["x"]},
    {"name": "vote", "match": "x", "category": "code"},
    {"name": "Cased", "match": "x", "category": "Code"},
    {"name": "keeps", "match": "x", "category": "nope", "tags": ["t"], "confidence": 2},
    {"name": "neg", "match": "x", "tags": ["t"], "confidence": -1, "category": null}
  ]})");
  ASSERT_EQ(r.rules.size(), 4u);
  EXPECT_EQ(r.rules[0].name, "ok");
  EXPECT_THAT(r.rules[0].tags, ElementsAre("work-stuff", "work-stuff"));
  EXPECT_EQ(r.rules[0].confidence, 0.8f);
  EXPECT_EQ(r.rules[1].name, "vote");
  EXPECT_THAT(r.rules[1].tags, IsEmpty());
  EXPECT_EQ(r.rules[1].category, "code");
  EXPECT_EQ(r.rules[2].name, "keeps");
  EXPECT_FALSE(r.rules[2].category.has_value());
  EXPECT_EQ(r.rules[2].confidence, 0.94f);
  EXPECT_EQ(r.rules[3].confidence, 0.0f);

  ASSERT_EQ(r.warnings.size(), 5u);
  EXPECT_EQ(r.warnings[0], "user rule 'long' ignored: pattern too long");
  EXPECT_TRUE(r.warnings[1].starts_with("user rule 'bad' ignored: ")) << r.warnings[1];
  EXPECT_GT(r.warnings[1].size(), std::string("user rule 'bad' ignored: ").size());
  EXPECT_EQ(r.warnings[2], "user rule 'Cased': unknown category 'Code' dropped (tags kept)");
  EXPECT_EQ(r.warnings[3], "user rule 'Cased' ignored: no tags or category");
  EXPECT_EQ(r.warnings[4], "user rule 'keeps': unknown category 'nope' dropped (tags kept)");
}

// Lookahead and backreferences are refused at load, each with a warning naming its rule, which
// leaves no rules.
TEST(LoadUserRules, RefusesNonLinearSyntax) {
  LoadedRules r = load_text(R"j({"rules": [
    {"name": "look", "match": "a(?=b)", "tags": ["x"]},
    {"name": "backref", "match": "(a)\\1", "tags": ["x"]}
  ]})j");
  EXPECT_THAT(r.rules, IsEmpty());
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_TRUE(r.warnings[0].starts_with("user rule 'look' ignored: "));
  EXPECT_TRUE(r.warnings[1].starts_with("user rule 'backref' ignored: "));
}

// Rule one gives x and y, and rule two, matching without regard to case, adds z with y kept once.
// Rule three misses because ^ and $ anchor the whole text, not its second line. Only the two rules
// with a category give signals: two at the default 0.8 and four at its own 0.5, each with reason
// "user-rule:" plus the rule name.
TEST(ApplyUserRules, TagsAndVotes) {
  LoadedRules r = load_text(R"({"rules": [
    {"name": "one", "match": "foo", "tags": ["x", "y"]},
    {"name": "two", "match": "(?i)FOO", "tags": ["y", "z"], "category": "code"},
    {"name": "three", "match": "^bar$", "tags": ["never"]},
    {"name": "four", "match": "", "category": "code", "confidence": 0.5}
  ]})");
  ASSERT_THAT(r.warnings, IsEmpty());
  AppliedRules a = apply_user_rules(r.rules, "a foo here\nbar");
  EXPECT_THAT(a.tags, ElementsAre("x", "y", "z"));
  ASSERT_EQ(a.signals.size(), 2u);
  EXPECT_EQ(a.signals[0], Signal("code", 0.8f, Stage::AText, "user-rule:two"));
  EXPECT_EQ(a.signals[1], Signal("code", 0.5f, Stage::AText, "user-rule:four"));

  AppliedRules empty = apply_user_rules(r.rules, "");
  EXPECT_THAT(empty.tags, IsEmpty());
  ASSERT_EQ(empty.signals.size(), 1u);  // "" matches every text, the empty one included
  EXPECT_EQ(empty.signals[0].reason, "user-rule:four");
}

// Nested repetitions: the backtracking engine would give up on these texts
// and report no match; a rule must still see the match.
TEST(ApplyUserRules, NestedRepetitionsStillMatch) {
  LoadedRules r = load_text(R"({"rules": [
    {"name": "nested", "match": "(a+)+b", "tags": ["nested"], "category": "code"},
    {"name": "alt", "match": "(?:a|aa)*c", "tags": ["alt"]}
  ]})");
  ASSERT_THAT(r.warnings, IsEmpty());
  // Thirty letters then " ab" must hit nested through its later b, and sixty letters then c must
  // hit alt. A run of 100000 letters with neither b nor c matches nothing.
  const std::string thirty(30, 'a');
  AppliedRules a = apply_user_rules(r.rules, thirty + " ab");
  EXPECT_THAT(a.tags, ElementsAre("nested"));
  ASSERT_EQ(a.signals.size(), 1u);
  EXPECT_EQ(a.signals[0].reason, "user-rule:nested");
  EXPECT_THAT(apply_user_rules(r.rules, std::string(60, 'a') + "c").tags, ElementsAre("alt"));
  EXPECT_THAT(apply_user_rules(r.rules, std::string(100000, 'a')).tags, IsEmpty());
}

// Counted repetitions multiply a rule's program, and a search's work at each
// character grows with it: a rule whose program is over the state limit is
// refused at load, naming the rule, what it needs and the limit.  A
// "word near word" rule within it loads and answers.
TEST(LoadUserRules, RuleOverTheStateLimitIsRefused) {
  LoadedRules r = load_text(R"({"rules": [
    {"name": "runs", "match": "(?:.{0,60000}){0,5}@@", "tags": ["x"]},
    {"name": "ab", "match": "x(?:[ab]{0,65535}){0,4}c", "tags": ["x"]},
    {"name": "far", "match": "(?:\\w+\\W+){0,900}passw0rd", "tags": ["x"]},
    {"name": "near", "match": "(?:\\w+\\W+){0,300}passw0rd", "tags": ["near"]},
    {"name": "between", "match": "\\bpassw0rd\\W+(?:\\w+\\W+){0,300}?secret\\b", "tags": ["between"]}
  ]})");
  // The limit is 4096 states. The far rule needs 4509 with 900 word repetitions, while the same
  // rule with 300 repetitions loads as near. Refusals come as warnings in rule order, and the
  // rules under the limit keep their order.
  const std::string why = " matcher states with its counted repetitions multiplied out, more than the limit of 4096";
  EXPECT_THAT(r.warnings, ElementsAre("user rule 'runs' ignored: pattern needs 600008" + why,
                                      "user rule 'ab' ignored: pattern needs 524287" + why,
                                      "user rule 'far' ignored: pattern needs 4509" + why));
  ASSERT_EQ(r.rules.size(), 2u);
  EXPECT_EQ(r.rules[0].name, "near");
  EXPECT_EQ(r.rules[1].name, "between");
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word, ";
  // Up to 300 words may come before passw0rd, so 100 words then passw0rd tags near. With secret
  // after those words, between matches as well, and the words alone match neither rule.
  EXPECT_THAT(apply_user_rules(r.rules, words + "passw0rd").tags, ElementsAre("near"));
  EXPECT_THAT(apply_user_rules(r.rules, "passw0rd: " + words + "secret").tags, ElementsAre("near", "between"));
  EXPECT_THAT(apply_user_rules(r.rules, words).tags, IsEmpty());
}

// The built-in sample must load cleanly into three rules. The first text gives only a tag with no
// signal, and the second gathers three tags in the order shown. The sample's start, its end and
// its eight newlines are pinned.
TEST(SampleRules, LoadsCleanlyAndTags) {
  LoadedRules r = load_text(std::string(sample_user_rules()));
  EXPECT_THAT(r.warnings, IsEmpty());
  ASSERT_EQ(r.rules.size(), 3u);
  EXPECT_THAT(apply_user_rules(r.rules, "ACME Corp").tags, ElementsAre("work"));
  EXPECT_THAT(apply_user_rules(r.rules, "ACME Corp").signals, IsEmpty());
  EXPECT_THAT(apply_user_rules(r.rules, "PROJ-42 blocked by contractor").tags,
              ElementsAre("jira", "work", "renovation"));
  EXPECT_THAT(apply_user_rules(r.rules, "nothing here").tags, IsEmpty());
  std::string_view text = sample_user_rules();
  EXPECT_TRUE(text.starts_with("{\n  \"_doc\": \"pruv user tagging rules."));
  EXPECT_TRUE(text.ends_with("\n  ]\n}\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

}  // namespace
}  // namespace pruv
