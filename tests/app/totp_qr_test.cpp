// The QR code of the second factor's set-up: what a scanner reads from it, and the sizes the
// web interface lays out.
#include <gtest/gtest.h>

#include <string>

#include "account/totp_qr.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/testsupport/qr_image.hpp"

namespace quorvelle::app {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/svg+xml;base64,";

std::string svg_of_data_url(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kDataUrlPrefix));
  auto bytes = base64_decode(std::string_view(url).substr(kDataUrlPrefix.size()));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(as_text(*bytes)) : std::string();
}

std::string attribute(const std::string& svg, const std::string& name) {
  auto at = svg.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  return svg.substr(at, svg.find('"', at) - at);
}

TEST(TotpQr, ModuleSizeIsTheSmallestThatReaches220Pixels) {
  struct Case {
    int modules, pixels;
  };
  for (Case c : {Case{21, 8}, Case{29, 6}, Case{45, 5}, Case{57, 4}, Case{177, 2}}) {
    SCOPED_TRACE(c.modules);
    EXPECT_EQ(qr_module_pixels(c.modules), c.pixels);
    EXPECT_GE(c.pixels * (c.modules + 8), 220);
    EXPECT_LT((c.pixels - 1) * (c.modules + 8), 220);
  }
}

// Texts whose symbols are 21, 29 and 45 modules wide at level M (versions 1, 3 and 7 in byte
// mode; at level L the last two would fit versions 2 and 6): the picture is (n + 8) × m pixels,
// and the finder patterns sit where a symbol of n modules has them.
TEST(TotpQr, PictureSizeFollowsTheSymbolWidth) {
  struct Case {
    std::string text;
    int modules, side;
  };
  const Case cases[] = {
      {"otpauth://x", 21, 232},
      {"otpauth://totp/Q:a?secret=ABCD", 29, 222},
      {"otpauth://totp/Quorvelle:alice?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Quorvelle&algorithm=SHA1"
       "&digits=6&period=30",
       45, 265},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto svg = qr_svg(c.text);
    ASSERT_TRUE(svg.has_value());
    const std::string side = std::to_string(c.side);
    EXPECT_EQ(attribute(*svg, "width"), side);
    EXPECT_EQ(attribute(*svg, "height"), side);
    EXPECT_EQ(attribute(*svg, "viewBox"), "0 0 " + side + " " + side);
    const int m = c.side / (c.modules + 8);
    const std::string run = "h" + std::to_string(7 * m) + "v" + std::to_string(m);
    const std::string top = " " + std::to_string(4 * m) + run;
    // Top-left finder: seven dark modules from the quiet zone's corner; top-right: from n - 7.
    EXPECT_NE(svg->find("M" + std::to_string(4 * m) + top), std::string::npos);
    EXPECT_NE(svg->find("M" + std::to_string((c.modules - 7 + 4) * m) + top), std::string::npos);
    EXPECT_EQ(svg->find("M" + std::to_string((c.modules - 7 + 4 + 1) * m) + top), std::string::npos);
    EXPECT_NE(svg->find(R"(fill="#fff")"), std::string::npos);
    EXPECT_NE(svg->find(R"(fill="#000")"), std::string::npos);
  }
}

TEST(TotpQr, ScannerReadsTheExactProvisioningUri) {
  const std::string uris[] = {
      "otpauth://totp/Quorvelle:alice?secret=JBSWY3DPEHPK3PXP&issuer=Quorvelle",
      "otpauth://totp/Quorvelle%20Test:b.o_b?secret=KRSXG5CTMVRXEZLUKN2XAZLSKNSWG4TFOQ&issuer=Quorvelle%20Test"
      "&algorithm=SHA1&digits=6&period=30",
      "OTPAUTH://TOTP/ABC:123",  // alphanumeric mode
  };
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    auto url = totp_qr_data_url(uri);
    ASSERT_TRUE(url.has_value());
    const std::string svg = svg_of_data_url(*url);
    EXPECT_EQ(svg, qr_svg(uri).value());
    auto decoded = testsupport::decode_qr_svg(svg);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, uri);
  }
}

TEST(TotpQr, TextBeyondTheLargestSymbolIsRefused) {
  // Version 40 at level M holds 2,331 bytes.
  EXPECT_TRUE(qr_svg(std::string(2331, 'a')).has_value());
  EXPECT_FALSE(qr_svg(std::string(2332, 'a')).has_value());
  EXPECT_FALSE(totp_qr_data_url(std::string(5000, 'a')).has_value());
}

}  // namespace
}  // namespace quorvelle::app
