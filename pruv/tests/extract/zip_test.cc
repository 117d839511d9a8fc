#include "extract/zip.h"

#include <gtest/gtest.h>

#include "extract/zip_builder.h"

namespace pruv::zip {
namespace {

std::string sample_text() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + " of the sample text\n";
  return s;
}

TEST(Zip, ReadsEveryMethodInDirectoryOrder) {
  const std::string text = sample_text();
  std::vector<testzip::Item> items;
  for (std::uint16_t m : {0, 8, 12, 14, 95, 93}) {
    items.push_back({.name = "m" + std::to_string(m) + ".txt", .content = text, .method = m});
  }
  items.push_back({.name = "empty", .content = "", .method = 8});
  auto bytes = testzip::build(items);
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_EQ(a->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(a->entry(i).name, items[i].name);
    auto got = a->read(i);
    ASSERT_TRUE(got.has_value()) << items[i].name << ": " << got.error();
    EXPECT_EQ(*got, items[i].content) << items[i].name;
  }
  EXPECT_EQ(a->find("m95.txt"), std::optional<std::size_t>(4));
  EXPECT_FALSE(a->find("M95.txt").has_value());
}

TEST(Zip, RefusesEncryptedDamagedAndUnsupportedEntries) {
  auto bytes = testzip::build({
      {.name = "secret.xml", .content = "hidden words", .method = 0, .flags = 1},
      {.name = "bad.xml", .content = sample_text(), .method = 8, .corrupt_data = true},
      {.name = "crc.xml", .content = "stored text", .method = 0, .corrupt_data = true},
      {.name = "d64.xml", .content = "deflate64", .method = 9},
      {.name = "hdr.xml", .content = "fine", .method = 0, .damage_local_header = true},
      {.name = "ok.xml", .content = "fine", .method = 0},
  });
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.has_value()) << a.error();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(a->read(i).has_value()) << a->entry(i).name;
  EXPECT_NE(a->read(std::size_t{0}).error().find("encrypted"), std::string::npos);
  EXPECT_FALSE(a->open_entry(4).has_value());
  EXPECT_FALSE(a->open_entry(0).has_value());  // encrypted
  EXPECT_FALSE(a->open_entry(3).has_value());  // unsupported method
  EXPECT_TRUE(a->open_entry(1).has_value());   // damage shows only when read
  EXPECT_EQ(*a->read("ok.xml"), "fine");
}

TEST(Zip, BombStopsAtTheCap) {
  std::string zeros(8 * 1024 * 1024, '\0');
  auto honest = testzip::build({{.name = "z", .content = zeros, .method = 8}});
  auto a = Archive::open(honest);
  ASSERT_TRUE(a.has_value());
  EXPECT_LT(honest.size(), 64u * 1024);
  auto capped = a->read(std::size_t{0}, 1024 * 1024);
  ASSERT_FALSE(capped.has_value());
  EXPECT_NE(capped.error().find("limit"), std::string::npos) << capped.error();
  EXPECT_TRUE(a->read(std::size_t{0}).has_value());

  // A directory that understates the size cannot make the reader go past it.
  for (std::uint16_t m : {8, 12, 95, 93}) {
    auto lying = testzip::build({{.name = "z", .content = zeros, .method = m, .declared_size = 100}});
    auto b = Archive::open(lying);
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->read(std::size_t{0}).has_value()) << m;
  }
}

TEST(Zip, OpenRejectsNonArchives) {
  std::vector<std::uint8_t> junk = {'P', 'K', 3, 4, 1, 2, 3};
  EXPECT_FALSE(Archive::open(junk).has_value());
  auto bytes = testzip::build({{.name = "a", .content = "x", .method = 0}});
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 10);
  EXPECT_FALSE(Archive::open(cut).has_value());
  // Directory claiming more entries than it holds.
  auto lying = bytes;
  lying[lying.size() - 12] = 9;
  lying[lying.size() - 14] = 9;
  EXPECT_FALSE(Archive::open(lying).has_value());
  // A ZIP64 locator in a file shorter than a ZIP64 end record.
  const std::uint8_t short64[] = {0x50, 0x4a, 0x03, 0x00, 0x00, 0x80, 0x01, 0x31, 0x50, 0x4b, 0x06, 0x07, 0x6f,
                                  0x72, 0x64, 0x2f, 0x64, 0x6f, 0x63, 0x75, 0x6d, 0x65, 0x6e, 0x74, 0x6c, 0x78,
                                  0x2e, 0x6d, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0c,
                                  0x00, 0x80, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_FALSE(Archive::open(short64).has_value());
  // Data in front of the archive (a self-extractor stub) shifts the offsets.
  std::vector<std::uint8_t> prefixed(100 + bytes.size(), 'x');
  std::copy(bytes.begin(), bytes.end(), prefixed.begin() + 100);
  auto p = Archive::open(prefixed);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(*p->read("a"), "x");
}

}  // namespace
}  // namespace pruv::zip
