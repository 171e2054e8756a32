/*
 * Pins down the text encodings of byte strings, mainly what the decoders refuse. Strictness
 * matters because each byte string should have one accepted base64 or base32 spelling; hex is the
 * exception and takes both cases. The constant-time comparison is checked for its results only,
 * not its timing.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {
namespace {

struct B64Case {
  const char* text;
  std::optional<Bytes> bytes;  // none: refused
};

// Two characters carry 12 bits for one byte, so the last four must be zero: Q is 010000 and
// passes, R is 010001 and does not. With three characters the last two bits must be zero, which J
// (001001) breaks.
TEST(Base64Url, StrictDecodingTable) {
  const B64Case cases[] = {
      {"", Bytes{}},
      {"AQID", Bytes{1, 2, 3}},
      {"AQ", Bytes{1}},
      {"AQI", Bytes{1, 2}},
      {"AR", std::nullopt},      // non-zero unused bits
      {"AQJ", std::nullopt},     // non-zero unused bits
      {"A", std::nullopt},       // length remainder 1
      {"AQIDB", std::nullopt},   // length remainder 1
      {"AQID=", std::nullopt},   // padding refused
      {"AQ==", std::nullopt},
      {"AQ/D", std::nullopt},    // standard alphabet refused
      {"AQ+D", std::nullopt},
      {"AQ D", std::nullopt},    // white space refused
      {"AQ\nD", std::nullopt},
      {"-_-_", Bytes{0xfb, 0xff, 0xbf}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
}

// The byte is added after the checks, so pass n tests length n, starting with empty input and
// covering every remainder modulo 3.
TEST(Base64Url, RoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    auto text = base64url_encode(data);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(text), data) << n;
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

// Here padding is required and the URL alphabet refused, the reverse of base64url.
TEST(Base64, PaddedStandardForm) {
  EXPECT_EQ(base64_encode(Bytes{1}), "AQ==");
  EXPECT_EQ(base64_encode(Bytes{1, 2}), "AQI=");
  EXPECT_EQ(base64_encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
  EXPECT_EQ(base64_decode("AQ=="), (Bytes{1}));
  EXPECT_EQ(base64_decode("AQ"), std::nullopt);
  EXPECT_EQ(base64_decode("AR=="), std::nullopt);
  EXPECT_EQ(base64_decode("-_-_"), std::nullopt);
  EXPECT_EQ(base64_decode("A==="), std::nullopt);
}

TEST(Base32, LowerCaseUnpadded) {
  // RFC 4648 test vectors, lower-cased and without padding.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "my"}, {"fo", "mzxq"}, {"foo", "mzxw6"}, {"foob", "mzxw6yq"},
      {"fooba", "mzxw6ytb"}, {"foobar", "mzxw6ytboi"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base32_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(base32_decode(encoded), to_bytes(plain)) << encoded;
  }
  EXPECT_EQ(base32_decode("MZXW6"), std::nullopt);  // upper case refused
  // Seven characters hold 35 bits for four bytes, leaving three unused: q is 10000, r is 10001.
  EXPECT_EQ(base32_decode("mzxw6yr"), std::nullopt);  // non-zero unused bits
  // One character has only five bits, too few for a byte.
  EXPECT_EQ(base32_decode("m"), std::nullopt);
  // 20 bytes give 32 characters: the form of account identifiers.
  EXPECT_EQ(base32_encode(Bytes(20, 0xff)).size(), 32u);
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), (Bytes{0x00, 0xab, 0xff}));
  // An odd number of digits leaves half a byte.
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
}

TEST(ConstantTime, Equality) {
  EXPECT_TRUE(equal_constant_time(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(equal_constant_time(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(equal_constant_time(Bytes{1, 2}, Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quorvelle
