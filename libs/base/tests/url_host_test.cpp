// The one reading of URL hosts (the table is shared with the server address and link tests).
#include <gtest/gtest.h>

#include "quorvelle/base/url_host.hpp"
#include "quorvelle/testsupport/url_host_forms.hpp"

namespace quorvelle {
namespace {

TEST(UrlHost, ReadsEveryFormOfTheTable) {
  for (const auto& form : testsupport::url_host_forms) {
    SCOPED_TRACE(std::string(form.host));
    auto host = read_url_host(form.host);
    // Both sides must agree on whether the host reads at all; the assertion ends the test
    // otherwise, so form.kind holds a value when it is dereferenced below.
    ASSERT_EQ(host.has_value(), form.kind.has_value());
    if (!host) continue;
    EXPECT_EQ(host->kind, *form.kind);
    EXPECT_EQ(host->is_loopback(), form.loopback);
    // An IPv6 host must keep the spelling it was given; other kinds are compared with the table's
    // own text.
    EXPECT_EQ(host->text, form.kind == UrlHost::Kind::ipv6 ? form.host : form.text);
  }
}

TEST(UrlHost, KeepsTheNumbersOfTheAddress) {
  // Mixed bases: 0xc0 is 192, 0250 is octal for 168, 0x1 is 1.
  auto v4 = read_url_host("0xc0.0250.0x1.2");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->ipv4, 0xc0a80102u);
  EXPECT_EQ(v4->text, "192.168.1.2");

  auto mapped = read_url_host("[::ffff:127.0.0.1]");
  ASSERT_TRUE(mapped.has_value());
  // Ten zero bytes, the ffff group, then the four IPv4 numbers in order.
  const std::array<std::uint8_t, 16> bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(mapped->ipv6, bytes);
  EXPECT_FALSE(read_url_host("").has_value());
  EXPECT_FALSE(read_url_host("[]").has_value());
}

}  // namespace
}  // namespace quorvelle
