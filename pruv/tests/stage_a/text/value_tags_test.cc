#include "stage_a/text/value_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "support/joined.h"
#include "support/text_case.h"

namespace pruv {
namespace {

using testing::joined;

TEST(ValueTags, WholeValues) {
  const testing::TextCase<const char*> cases[] = {
      {"", ""},
      {" \n\t", ""},
      {"https://example.com/x", "url"},
      {"jane.doe@example.co.uk", "email"},
      {"192.168.0.1", "ip"},
      {"192.168.01.1", "phone"},  // a leading zero: no IP, but the shape of a phone number
      {"2001:db8::1", "ip"},
      {"::ffff:192.0.2.1", "ip"},
      {"+1 (555) 123-4567", "phone"},
      {"555.123.4567", "phone version"},
      {"0-306-40615-2", "isbn"},  // phone-shaped and a valid ISBN
      {"2024-01-15", "date"},
      {"#a1b2c3", "color"},
      {"{\"a\": 1}", "json"},
      {"C:\\Users\\me", "path"},
      {"~/notes/todo.md", "path"},
      {"123e4567-e89b-12d3-a456-426614174000", "uuid"},
      {"v1.2.3-beta.1", "version"},
      {"48.8566, 2.3522", "geo"},
      {"48, 2", ""},
      {"91.0, 2.0", ""},
      {"45.0, 181.0", ""},
      {"0x52908400098527886E0F7030069857D2E4169EE7", "crypto"},
      {"DE89 3704 0044 0532 0130 00", "iban"},
      {"1Z999AA10123456784", "tracking"},
      {"482913", "otp"},
      {"00:1A:2b-3C:4d:5E", "mac-address"},
      {"1HGCM82633A004352", "vin"},
      {"ABCDEFGHJKLMNPRST", ""},
      {"4111 1111 1111 1111", "credit-card"},
      {"4111 1111 1111 1112", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(value_tags(c.text)), c.want) << c.text;
}

TEST(ValueTags, CodeAndLanguages) {
  // Code score 2 lowers the language threshold to 2 markers.
  auto py = value_tags("def f(x):\n    return self.x");
  EXPECT_EQ(joined(py), "code python");
  // Without "code" a language needs three markers.
  EXPECT_EQ(joined(value_tags("select a from t")), "");
  EXPECT_EQ(joined(value_tags("SELECT a FROM t WHERE x = 1 ORDER BY a")), "sql");
  // A JSON array is never "code", and "json" is given once.
  EXPECT_EQ(joined(value_tags("[\n    {\"a\": 1},\n    {\"b\": 2}\n]")), "json");
  // Equal best counts give no language.
  auto scores = language_scores(code_languages(), "fn x( := ");
  EXPECT_EQ(scores[1].second, 1u);  // rust
  EXPECT_EQ(scores[3].second, 1u);  // go
}

TEST(ValueTags, IpParser) {
  for (const char* ok : {"0.0.0.0", "255.255.255.255", "::", "::1", "1::", "fe80::1:2", "1:2:3:4:5:6:7:8",
                         "1:2:3:4:5:6:1.2.3.4", "ABCD:ef01::"}) {
    EXPECT_TRUE(is_ip_address(ok)) << ok;
  }
  for (const char* bad :
       {"256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3",
        ":1:2", "1:2:", "12345::1", "fe80::1%eth0", "[::1]", "::1/64", "1.2.3.4::", "", "a.b.c.d"}) {
    EXPECT_FALSE(is_ip_address(bad)) << bad;
  }
}

TEST(TextTags, FoundInside) {
  EXPECT_EQ(joined(text_tags("- [ ] milk\n- [x] eggs")), "todo");
  EXPECT_EQ(joined(text_tags("- [ ] milk\nmore")), "");
  EXPECT_EQ(joined(text_tags("## TODO\nthings")), "todo");
  EXPECT_EQ(joined(text_tags("mail jane@example.com or see https://x.org/a")), "url email");
  // An address inside a URL gives no "email"; a phone number still counts.
  EXPECT_EQ(joined(text_tags("see ftp://jane@example.com/+1 555 123 4567 now")), "phone");
  EXPECT_EQ(joined(text_tags("pay to DE89 3704 0044 0532 0130 00 thanks")), "iban");
  EXPECT_EQ(joined(text_tags("card 4111-1111-1111-1111 ok")), "credit-card");
  EXPECT_EQ(joined(text_tags("call (555) 123-4567")), "phone");
  // A card number inside a URL still counts; an address inside one does not.
  EXPECT_EQ(joined(text_tags("x https://shop.example/pay/4111111111111111/jo@ex.com y")), "url credit-card");
}

TEST(SingleValue, OneLineOnly) {
  EXPECT_TRUE(is_single_value_entity("jane@example.com"));
  EXPECT_FALSE(is_single_value_entity("jane@example.com\n"));
  EXPECT_FALSE(is_single_value_entity("\njane@example.com"));
  EXPECT_FALSE(is_single_value_entity("https://example.com"));  // "url" is no single value
  EXPECT_TRUE(is_single_value_entity(" 2024-01-15 "));
  EXPECT_FALSE(is_single_value_entity("hello there"));
}

TEST(Tags, PushUnique) {
  std::vector<std::string> tags{"a"};
  push_unique_tag("a", tags);
  push_unique_tag("b", tags);
  EXPECT_EQ(joined(tags), "a b");
}

}  // namespace
}  // namespace pruv
