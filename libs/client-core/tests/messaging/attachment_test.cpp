/*
 * Reads attachment JSON from text and compares the resulting values, the text written back, or the
 * exact error message. The cases start from one blob literal and a helper that splices extra keys
 * into a minimal attachment, so each differs from a readable text in one spot. Reading checks JSON
 * shape and number ranges, while key and digest lengths pass unchecked here. Object and array
 * forms are both covered, because the array form has its own rules on how many elements may be
 * left out.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/messaging/attachment.hpp"

namespace quorvelle::core {
namespace {

constexpr const char* kBlob =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","key":"AQID","digest":"","size":18446744073709551615})";

// The extra text lands right after "mime", so it must be empty or start with a comma. Tests also
// use the result as the expected output, which ties the key order here to the order the writer
// uses.
std::string attachment_with(std::string_view extra) {
  return std::string(R"({"kind":"file","blob":)") + kBlob + R"(,"name":"n","mime":"m")" + std::string(extra) + "}";
}

TEST(Attachment, WritesOnlyWhatItHolds) {
  auto bare = json::from_text<Attachment>(attachment_with(""));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(json::to_text(*bare), attachment_with(""));
  // Holds limit values: 4294967295 is the largest u32, and 0 and 255 are the ends of u8. The
  // waveform travels as a list of numbers but the thumbnail as base64url, where "_-8" is 63, 62,
  // 60 and so gives the bytes ff ef.
  const std::string all =
      R"(,"width":640,"height":480,"duration_ms":4294967295,"waveform":[0,255],"thumbnail":"_-8")";
  auto full = json::from_text<Attachment>(attachment_with(all));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->waveform, (Bytes{0, 255}));
  EXPECT_EQ(full->thumbnail, (Bytes{0xff, 0xef}));
  EXPECT_EQ(json::to_text(*full), attachment_with(all));
  // Null reads as none and is then left out.
  auto nulls = json::from_text<Attachment>(attachment_with(R"(,"width":null,"thumbnail":null)"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->width);
  EXPECT_EQ(json::to_text(*nulls), attachment_with(""));
}

TEST(Attachment, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Two C strings cannot be joined with +, so the literals below need a std::string beside them.
  const std::string blob = kBlob;
  const Case cases[] = {
      {attachment_with(R"(,"waveform":[256])"), "invalid value: integer `256`, expected u8"},
      {attachment_with(R"(,"waveform":[-1])"), "invalid value: integer `-1`, expected u8"},
      {attachment_with(R"(,"waveform":"AAE")"), "invalid type: string, expected a sequence"},
      {attachment_with(R"(,"width":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {attachment_with(R"(,"height":1.0)"), "invalid type: floating point `1.0`, expected u32"},
      {attachment_with(R"(,"thumbnail":"AQ==")"), "base64url invalide"},
      {attachment_with(R"(,"extra":{"kind":"x"})"), ""},
      {R"({"kind":"file","kind":"image","blob":)" + blob + R"(,"name":"n","mime":"m"})", "duplicate field `kind`"},
      {R"({"kind":"sound","blob":)" + blob + R"(,"name":"n","mime":"m"})",
       "unknown variant `sound`, expected one of `file`, `image`, `video`, `voice`"},
      {R"({"kind":{"voice":null},"blob":)" + blob + R"(,"name":"n","mime":"m"})", ""},
      {R"({"kind":"File","blob":)" + blob + R"(,"name":"n","mime":"m"})",
       "unknown variant `File`, expected one of `file`, `image`, `video`, `voice`"},
      // The array form may stop after "mime".
      {R"(["image",)" + blob + R"(,"n","m"])", ""},
      {R"(["image",)" + blob + R"(,"n","m",1,2,3,[4],"AQID"])", ""},
      {R"(["image",)" + blob + R"(,"n"])", "invalid length 3, expected struct Attachment with 9 elements"},
      {R"({"kind":"file","name":"n","mime":"m"})", "missing field `blob`"},
  };
  // A successful read counts as an empty error text, so one comparison covers both outcomes.
  for (const auto& c : cases) {
    auto r = json::from_text<Attachment>(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
}

TEST(BlobRef, RoundTripsAnyKeyLength) {
  // 49152 bytes become 65536 base64url characters, the longest text this field is shown to accept.
  // The digest gets half the length, so a mix-up of the two fields would show for each size but 0.
  for (std::size_t n : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{49152}}) {
    BlobRef b{*Uuid::parse("0F8FAD5BD9CB469FA16570867728950E"), Bytes(n, 0xab), Bytes(n / 2, 0x01), 7};
    auto back = json::from_text<BlobRef>(json::to_text(b));
    ASSERT_TRUE(back) << n << ": " << back.error().message;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(json::from_text<BlobRef>(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","",""])").error().message,
            "invalid length 3, expected struct BlobRef with 4 elements");
  // One character over the limit. 65537 is also 4 * 16384 + 1, a length no base64 text can have,
  // so the expected message shows that the length is tested before the text is decoded.
  std::string too_long(65537, 'A');
  EXPECT_EQ(json::from_text<BlobRef>(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","key":")" + too_long +
                                     R"(","digest":"","size":0})")
                .error()
                .message,
            "donnée binaire trop longue");
}

TEST(UploadMeta, ThumbnailIsPlainTextAndEveryPositionCounts) {
  // The thumbnail stays a string here: "+", "/" and "=" come through untouched, where an
  // attachment's thumbnail would be refused as base64url.
  auto m = json::from_text<UploadMeta>(
      R"({"conversation":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"image","name":"a.png","mime":"image/png",)"
      R"("waveform":[1,2],"thumbnail":"ab+/cd=="})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->thumbnail, "ab+/cd==");
  EXPECT_EQ(m->waveform, (Bytes{1, 2}));
  EXPECT_FALSE(m->caption);
  // Keys may be left out of the object form, but the array form needs all 11 positions, with null
  // standing for a value not given. An attachment's array may stop early instead.
  EXPECT_EQ(json::from_text<UploadMeta>(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","image","a","b"])").error().message,
            "invalid length 4, expected struct UploadMeta with 11 elements");
  EXPECT_TRUE(json::from_text<UploadMeta>(
      R"(["0f8fad5b-d9cb-469f-a165-70867728950e","image","a","b",null,null,null,null,null,null,null])"));
  EXPECT_EQ(json::from_text<Uploaded>(R"({"id":"nope"})").error().message, "invalid value: string, expected a UUID");
}

}  // namespace
}  // namespace quorvelle::core
