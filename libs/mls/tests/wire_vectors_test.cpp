// Wire codec against the public vectors: variable-length headers, every message structure
// decoded and re-encoded byte for byte, and malformed input refused.
#include <gtest/gtest.h>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/mls/messages.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

using testsupport::hex;

// Decodes the bytes as T, encodes the value again and compares the two as hex, so a mismatch
// prints readable text. A fatal assertion in here returns only from this helper; the calling test
// runs on and has to check for failure itself.
template <class T>
void expect_round_trip(const Bytes& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  // Declared ahead of the assertion because the macro puts its statement in an inner scope, and
  // the value is still needed for the comparison. T must therefore be default-constructible and
  // assignable.
  T value{};
  ASSERT_NO_THROW(value = tls::decode<T>(bytes));
  EXPECT_EQ(hex_encode(tls::encode(value)), hex_encode(bytes));
}

}  // namespace

TEST(MlsCodec, VarintHeadersFromVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/deserialization.json");
  for (const auto& c : testsupport::load_json(path)) {
    Bytes header = hex(c["vlbytes_header"]);
    tls::Reader r(header);
    EXPECT_EQ(r.varint(), c["length"].get<std::size_t>());
    // The right number is not enough: the reader must also have consumed the whole header.
    EXPECT_TRUE(r.empty());
    tls::Writer w;
    w.varint(c["length"].get<std::size_t>());
    EXPECT_EQ(std::move(w).bytes(), header);
  }
}

// The top two bits of the first byte give the header's width: 00, 01 and 10 mean one, two and four
// bytes, and 11 is invalid. So 4001 spends two bytes on the value 1, and 80003fff spends four on
// 16383, the largest value that two can hold.
TEST(MlsCodec, RefusesMalformedVarints) {
  struct Case {
    const char* hex;
    const char* why;
  } cases[] = {
      {"c0", "prefix 11"},
      {"4001", "two bytes for a one-byte value"},
      {"80003fff", "four bytes for a two-byte value"},
      {"40", "truncated header"},
      {"", "no header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes b = *hex_decode(c.hex);
    tls::Reader r(b);
    EXPECT_THROW(r.varint(), tls::DecodeError);
  }
}

TEST(MlsCodec, RefusesTruncatedOverlongAndTrailingInput) {
  // Encodes as type 0007, length 03, then data 010203.
  Bytes ok = tls::encode(Extension{7, {1, 2, 3}});
  ASSERT_EQ(hex_encode(ok), "000703010203");
  // Tries every proper prefix: two bytes end before the length, and three promise data that is not
  // there.
  for (std::size_t n = 0; n < ok.size(); ++n) {
    EXPECT_THROW(tls::decode<Extension>(ByteView(ok).first(n)), tls::DecodeError) << n;
  }
  // A complete value followed by one extra byte: decode must use up its whole input.
  Bytes trailing = ok;
  trailing.push_back(0);
  EXPECT_THROW(tls::decode<Extension>(trailing), tls::DecodeError);
  // A length far beyond the input must fail before anything is reserved for it.
  Bytes overlong = *hex_decode("0007bfffffff01");
  // The header bfffffff announces 0x3fffffff bytes, over a billion, and a single byte follows.
  EXPECT_THROW(tls::decode<Extension>(overlong), tls::DecodeError);
  // An optional's presence byte is 0 or 1.
  EXPECT_THROW(tls::decode<std::optional<std::uint8_t>>(Bytes{2, 0}), tls::DecodeError);
}

TEST(MlsCodec, MessagesFromVectorsRoundTrip) {
  QV_VECTORS_OR_SKIP(path, "mls/messages.json");
  auto cases = testsupport::load_json(path);
  // With no cases the loop would pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    expect_round_trip<MLSMessage>(hex(c["mls_welcome"]), "mls_welcome");
    expect_round_trip<MLSMessage>(hex(c["mls_group_info"]), "mls_group_info");
    expect_round_trip<MLSMessage>(hex(c["mls_key_package"]), "mls_key_package");
    expect_round_trip<RatchetTreeNodes>(hex(c["ratchet_tree"]), "ratchet_tree");
    expect_round_trip<GroupSecrets>(hex(c["group_secrets"]), "group_secrets");
    expect_round_trip<Add>(hex(c["add_proposal"]), "add_proposal");
    expect_round_trip<Update>(hex(c["update_proposal"]), "update_proposal");
    expect_round_trip<Remove>(hex(c["remove_proposal"]), "remove_proposal");
    expect_round_trip<PreSharedKey>(hex(c["pre_shared_key_proposal"]), "pre_shared_key_proposal");
    expect_round_trip<ReInit>(hex(c["re_init_proposal"]), "re_init_proposal");
    expect_round_trip<ExternalInit>(hex(c["external_init_proposal"]), "external_init_proposal");
    expect_round_trip<GroupContextExtensions>(hex(c["group_context_extensions_proposal"]),
                                              "group_context_extensions_proposal");
    expect_round_trip<Commit>(hex(c["commit"]), "commit");
    expect_round_trip<MLSMessage>(hex(c["public_message_application"]), "public_message_application");
    expect_round_trip<MLSMessage>(hex(c["public_message_proposal"]), "public_message_proposal");
    expect_round_trip<MLSMessage>(hex(c["public_message_commit"]), "public_message_commit");
    expect_round_trip<MLSMessage>(hex(c["private_message"]), "private_message");
    // Stops after the first failing case, once all of its fields have been tried.
    if (HasFailure()) return;
  }
}

TEST(MlsCodec, TruncatedMessagesAreRefused) {
  QV_VECTORS_OR_SKIP(path, "mls/messages.json");
  auto c = testsupport::load_json(path)[0];
  for (const char* field : {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_commit",
                            "private_message"}) {
    Bytes b = hex(c[field]);
    // Samples four cuts: nothing, one byte, half, and all but the last byte. The field must not be
    // empty, or the subtraction would wrap around.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, b.size() / 2, b.size() - 1}) {
      EXPECT_THROW(tls::decode<MLSMessage>(ByteView(b).first(n)), tls::DecodeError) << field << " " << n;
    }
  }
}
