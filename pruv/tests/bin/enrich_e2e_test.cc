// End to end: `pruv classify --enrich` on images with the tiny generated
// Florence-2 models in the models directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "models/catalog.h"
#include "support/loopback_server.h"
#include "support/ocr_models.h"
#include "support/tiny_florence.h"
#include "support/tiny_models.h"

#ifndef PRUV_BINARY
#error "PRUV_BINARY must name the pruv executable"
#endif

namespace {

namespace fs = std::filesystem;
using pruv::testing::TempDir;
using namespace ::testing;

// Each test gets a fresh temporary home holding the tiny generated models, a linked runtime and
// two solid-color PNGs, and runs the real binary as a child process.
class EnrichE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setup failures stop the test with their error text before any child runs.
    auto made = pruv::testing::write_tiny_florence(models(), /*padded=*/true);
    ASSERT_TRUE(made) << made.error();
    auto linked = pruv::testing::link_test_runtime(models());
    ASSERT_TRUE(linked) << linked.error();
    // Both images are 40 by 30 pixels of one color. The tests expect a red-square caption for
    // red.png and a caption holding a secret for blue.png.
    pruv::testing::write_file(home_ / "red.png", pruv::testing::solid_png(40, 30, 220, 20, 30));
    pruv::testing::write_file(home_ / "blue.png", pruv::testing::solid_png(40, 30, 15, 25, 230));
  }
  fs::path models() const { return home_.path() / "pruv-home" / "models"; }

  // Standard output and standard error together.
  pruv::testing::ChildResult pruv(std::vector<std::string> args, bool profile) {
    // HOME and OMBRY_PRUV_HOME both point into the temporary folder, so the child finds the models
    // written in SetUp.
    std::vector<std::pair<std::string, std::string>> env{{"HOME", home_.path().string()},
                                                         {"OMBRY_PRUV_HOME", (home_.path() / "pruv-home").string()}};
    // The child inherits this process's environment: clear the variable for
    // the runs without profiling.
    if (profile) {
      // An empty value is enough to turn profiling on, as the profile test expects [profile] lines
      // from it.
      env.emplace_back("OMBRY_PRUV_PROFILE", "");
    } else {
      ::unsetenv("OMBRY_PRUV_PROFILE");
    }
    return pruv::testing::run_program(PRUV_BINARY, args, env);
  }

  // Lives as long as the fixture, so every path built from it stays valid for the whole test.
  TempDir home_;
};

TEST_F(EnrichE2e, CaptionObjectsAndModelVersion) {
  // With compact output the expected substrings have no space after colons. The brief detail level
  // gives the short caption, which also appears as extracted_text.
  auto r = pruv({"classify", "--offline", "--compact", "--enrich", "--enrich-detail", "brief", "--enrich-objects",
                 (home_ / "red.png").string()},
                false);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr(R"("caption":"A red square")"));
  EXPECT_THAT(r.output, HasSubstr(R"("extracted_text":"A red square")"));
  // The caption is also reported as a B-image signal with score 0.0.
  EXPECT_THAT(r.output, HasSubstr(R"({"stage":"B-image","signal":"florence_caption","score":0.0})"));
  EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{"vlm":"florence-2-base@mixed-int8"})"));
  EXPECT_THAT(r.output, HasSubstr(R"("car")"));
  EXPECT_THAT(r.output, HasSubstr(R"("person")"));
  // Without profiling there are no profile lines, and no message mentions the enrichment model.
  EXPECT_THAT(r.output, Not(HasSubstr("[profile]")));
  EXPECT_THAT(r.output, Not(HasSubstr("enrichment model")));
}

TEST_F(EnrichE2e, SecretCaptionIsRedactedEverywhereProfileLinesIncluded) {
  // This run is pretty output, hence the ": " in the expected fields. Full detail on blue.png
  // yields a caption holding an AWS access key.
  auto r = pruv({"classify", "--offline", "--enrich", "--enrich-detail", "full", "--enrich-objects",
                 (home_ / "blue.png").string()},
                true);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("[profile] vision: "));
  // Profile lines come in order: vision first, then caption decode with its token count.
  EXPECT_THAT(r.output, HasSubstr(" tokens)\n[profile] caption decode: "));
  EXPECT_THAT(r.output, HasSubstr("ms (27 tokens)\n"));
  EXPECT_THAT(r.output, HasSubstr(R"("caption": "The key AKIA)"));
  // The key is replaced by its type in brackets. The raw secret must appear nowhere, profile lines
  // included, and no SECRET entity may be listed.
  EXPECT_THAT(r.output, HasSubstr("[aws_access_key] is shown."));
  EXPECT_THAT(r.output, Not(HasSubstr(std::string(pruv::testing::TINY_FLORENCE_SECRET))));
  EXPECT_THAT(r.output, Not(HasSubstr(R"("type": "SECRET")")));
}

TEST_F(EnrichE2e, GpuRequestWithoutDirectMlKeepsTheCpuModel) {
  // --gpu without a DirectML runtime still succeeds with a warning. The default detail level gives
  // the longer caption sentence.
  auto r = pruv({"classify", "--offline", "--compact", "--enrich", "--gpu", (home_ / "red.png").string()}, false);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("warning: GPU requested but DirectML runtime / fp16 vision not present"));
  EXPECT_THAT(r.output, HasSubstr(R"("caption":"The image shows a red square.")"));
  EXPECT_THAT(r.output, HasSubstr(R"("vlm":"florence-2-base@mixed-int8")"));
}

// Every model present, the GPU build impossible here: online the command
// announces no download, touches no network and, as offline, warns and
// enriches on the CPU.  Any download would go through a proxy that refuses
// it and end the command.
TEST_F(EnrichE2e, GpuRequestOnlineRunsOnTheCpuAsOffline) {
  // Adds the embedding, image and OCR models, so every default model is present and nothing needs
  // downloading.
  for (auto made : {pruv::testing::write_tiny_encoder(models(), pruv::testing::TinyEncoder::Gemma),
                    pruv::testing::write_tiny_image_model(models(), pruv::testing::TinyImageModel::MobileClip)})
    ASSERT_TRUE(made) << made.error();
  for (const pruv::ModelSpec* spec : {&pruv::PPOCRV6_MOBILE, &pruv::GLYPHR})
    for (const auto& f : spec->files) {
      auto linked = pruv::testing::link_ocr_file(models(), f.name);
      ASSERT_TRUE(linked) << linked.error();
    }
  // Every proxy variable points at a loopback server rooted at a nonexistent directory, so any
  // request sent through it fails.
  pruv::test_support::LoopbackServer proxy("/nonexistent");
  ASSERT_GT(proxy.port(), 0);
  const std::string proxy_url = proxy.url("");
  std::vector<std::string> outputs;
  // The offline run comes first and the online run second; both expect the same warning, caption
  // and model versions.
  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    std::vector<std::string> args = {"classify", "--compact", "--enrich", "--gpu", (home_ / "red.png").string()};
    // --offline goes right after the subcommand.
    if (offline) args.insert(args.begin() + 1, "--offline");
    std::vector<std::pair<std::string, std::string>> env{{"HOME", home_.path().string()},
                                                         {"OMBRY_PRUV_HOME", (home_.path() / "pruv-home").string()}};
    // Both the upper-case and the lower-case spellings are set, so the proxy applies whichever of
    // them is read.
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
      env.emplace_back(name, proxy_url);
    ::unsetenv("OMBRY_PRUV_PROFILE");
    const auto r = pruv::testing::run_program(PRUV_BINARY, args, env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("warning: GPU requested but DirectML runtime / fp16 vision not present (run "
                                    "`pruv models download --gpu`, win-x64 only); using CPU\n"));
    EXPECT_THAT(r.output, Not(HasSubstr("downloading")));
    EXPECT_THAT(r.output, Not(HasSubstr("error: ")));
    EXPECT_THAT(r.output, HasSubstr(R"("caption":"The image shows a red square.")"));
    // Every model of the default set and the enrichment model ran.
    EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{"emb":"embeddinggemma-300m@int8-mrl256",)"
                                    R"("img":"mobileclip2-s2@fp16-vision","ocr":"ppocrv6-mobile@small",)"
                                    R"("vlm":"florence-2-base@mixed-int8"})"));
    // The warnings before the record are the same both ways.
    outputs.push_back(r.output.substr(0, r.output.find("{\"item_id\"")));
  }
  // Both runs must print the same text before the first record, so going online adds no message
  // and no download line.
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(EnrichE2e, WithoutEnrichNoCaption) {
  // Without --enrich there is no caption, and model_versions is empty.
  auto r = pruv({"classify", "--offline", "--compact", (home_ / "red.png").string()}, false);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, Not(HasSubstr("caption")));
  EXPECT_THAT(r.output, HasSubstr(R"("model_versions":{})"));
}

}  // namespace
