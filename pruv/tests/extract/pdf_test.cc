#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "extract/extract.h"
#include "extract/pdf_fixture.h"

namespace pruv {
namespace {

TEST(PdfText, TextAndNoText) {
  auto text = pdf_text(testpdf::with_text("Quarterly invoice for March 2024"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Quarterly invoice for March 2024");
  EXPECT_EQ(pdf_text(testpdf::one_page("")), std::nullopt);
  // Too little text counts as none.
  EXPECT_EQ(pdf_text(testpdf::with_text("p. 12")), std::nullopt);
}

TEST(PdfText, LinesAndTheirHyphensStayAsWritten) {
  // A line that ends in "-" is not joined to the next one: a private key's
  // BEGIN line must come out whole for the secret scan to see it.
  const std::vector<std::string> lines = {
      "Server notes for the deploy-",
      "ment of the new host",
      "-----BEGIN RSA PRIVATE KEY-----",
      "MIIEowIBAAKCAQEA7Vx3kq9Zr2bYt5fQ0pLm8nWc4sHj6uKd1eRgTy0aBcDeFgHi",
      "Zq8wLp3Rt6Yv1Nx2Hk5Jm7Pq9Ss0Uu3Ww6Yy8Aa1Cc4Ee7Gg0Ii2Kk5Mm8Oo1Qq-",
      "-----END RSA PRIVATE KEY-----",
  };
  auto text = pdf_text(testpdf::with_lines(lines));
  ASSERT_TRUE(text.has_value());
  std::string expected;
  for (const std::string& line : lines) expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_EQ(*text, expected);
}

TEST(PdfText, MalformedInputGivesNothing) {
  std::vector<std::uint8_t> junk = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0xff, 0x00};
  EXPECT_EQ(pdf_text(junk), std::nullopt);
  EXPECT_EQ(pdf_text({}), std::nullopt);
  auto cut = testpdf::with_text("Quarterly invoice for March 2024");
  cut.resize(cut.size() / 3);
  // Whatever the library salvages, the call returns normally.
  (void)pdf_text(cut);
}

struct HookReset {
  ~HookReset() { testing::set_pdf_child_hook(nullptr); }
};

TEST(PdfText, CrashingExtractorGivesNothingAndCallerGoesOn) {
  HookReset reset;
  testing::set_pdf_child_hook([] { std::abort(); });
  EXPECT_EQ(pdf_text(testpdf::with_text("Quarterly invoice for March 2024")), std::nullopt);
  testing::set_pdf_child_hook([] {
    volatile int* p = nullptr;
    *p = 1;
  });
  EXPECT_EQ(pdf_text(testpdf::with_text("Quarterly invoice for March 2024")), std::nullopt);
  testing::set_pdf_child_hook(nullptr);
  EXPECT_TRUE(pdf_text(testpdf::with_text("Quarterly invoice for March 2024")).has_value());
}

TEST(PdfText, HangingExtractorIsStoppedAtTheDeadline) {
  HookReset reset;
  testing::set_pdf_child_hook([] { sleep(60); });
  PdfLimits limits;
  limits.wall_milliseconds = 300;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pdf_text(testpdf::with_text("Quarterly invoice for March 2024"), limits), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PdfText, RunawayAllocationHitsTheMemoryLimit) {
  HookReset reset;
  testing::set_pdf_child_hook([] {
    // Far beyond the allowance: the allocation fails, the child dies.
    void* p = std::malloc(std::size_t{8} << 30);
    if (p == nullptr) std::abort();
    std::free(p);
  });
  PdfLimits limits;
  limits.extra_address_space = 256ull * 1024 * 1024;
  EXPECT_EQ(pdf_text(testpdf::with_text("Quarterly invoice for March 2024"), limits), std::nullopt);
}

}  // namespace
}  // namespace pruv

namespace pruv {
namespace {

TEST(PdfText, WorksWhenChildrenAreReapedAutomatically) {
  HookReset reset;
  auto old = signal(SIGCHLD, SIG_IGN);
  auto doc = testpdf::with_text("Quarterly invoice for March 2024");
  EXPECT_EQ(pdf_text(doc), "Quarterly invoice for March 2024");
  testing::set_pdf_child_hook([] { std::abort(); });
  EXPECT_EQ(pdf_text(doc), std::nullopt);
  signal(SIGCHLD, old);
}

}  // namespace
}  // namespace pruv
