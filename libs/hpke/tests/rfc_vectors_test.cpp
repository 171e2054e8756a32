// Walks the test vectors of RFC 9180's appendix for the suites this library has.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "quorvelle/hpke/hpke.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::hpke {
namespace {

// Hands out the bytes it was given, then fails the test if asked for more.
class FixedRandom final : public Random {
 public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<std::uint8_t> out) override {
    // used_ never passes bytes_.size(), so the subtraction cannot wrap.
    if (out.size() > bytes_.size() - used_) {
      ADD_FAILURE() << "more randomness asked than the vector gives";
      // ADD_FAILURE does not stop the test, so the output is zeroed to give the caller defined
      // bytes while it runs on.
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
    used_ += out.size();
  }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

using Fields = std::map<std::string, std::string>;

// One mode of one suite. Each blank-line-separated group becomes its own map in encryptions or
// exports, while the setup values share the single map in fields.
struct Setup {
  std::string suite;  // the section title
  Fields fields;
  std::vector<Fields> encryptions;
  std::vector<Fields> exports;
};

// The appendix is a sequence of "## <suite>" sections, each with "### <Mode> Setup Information",
// "#### Encryptions" and "#### Exported Values" parts; their values are "name: hex" lines inside
// ~~~ fences, long values wrapped onto the following lines and groups separated by blank lines.
std::vector<Setup> parse_appendix(const std::string& text) {
  std::vector<Setup> setups;
  std::istringstream in(text);
  std::string line, suite, part, last_key;
  bool fenced = false;
  // groups is the list that new groups are added to, null in a setup part; current is the map
  // being filled, null between groups. Both point into setups, which grows only outside fences,
  // and both are set again when a fence opens, so a reallocation cannot leave them dangling in
  // use.
  std::vector<Fields>* groups = nullptr;
  Fields* current = nullptr;
  // The value may be empty, as for an absent info. Decimal values such as ids and lengths match
  // too, since their digits are also hex digits.
  const std::regex key_line(R"(^([A-Za-z_ ]+):\s*([0-9a-f]*)\s*$)");
  const std::regex hex_line(R"(^[0-9a-f]+$)");
  while (std::getline(in, line)) {
    if (!fenced) {
      // The space in the prefix keeps deeper headings out: "### " has a third # where "## " has
      // its space.
      if (line.rfind("## ", 0) == 0) suite = line.substr(3);
      if (line.rfind("### ", 0) == 0 && line.find("Setup Information") != std::string::npos) {
        setups.push_back({suite, {}, {}, {}});
        part = "setup";
      } else if (line == "#### Encryptions") {
        part = "enc";
      } else if (line == "#### Exported Values") {
        part = "exp";
      } else if (line.rfind("#", 0) == 0) {
        // Any other heading ends the part, so fenced blocks under it are skipped.
        part.clear();
      }
      if (line == "~~~" && !part.empty() && !setups.empty()) {
        fenced = true;
        groups = part == "enc" ? &setups.back().encryptions : part == "exp" ? &setups.back().exports : nullptr;
        current = groups ? nullptr : &setups.back().fields;
      }
      continue;
    }
    if (line == "~~~") {
      fenced = false;
      continue;
    }
    std::smatch m;
    if (line.empty()) {
      // In a setup part a blank line changes nothing. Elsewhere it ends the group, and as the next
      // one is created only at a key line, repeated blank lines add no empty groups.
      if (groups) current = nullptr;
    } else if (std::regex_match(line, m, key_line)) {
      // current is null only when groups is set, so the dereference below holds.
      if (!current) {
        groups->emplace_back();
        current = &groups->back();
      }
      // Remembered for wrapped values: "ct: ab" followed by a line "cd" is stored as "abcd" under
      // ct.
      last_key = m[1];
      (*current)[last_key] = m[2];
    } else if (current && std::regex_match(line, hex_line)) {
      (*current)[last_key] += line;
    }
  }
  return setups;
}

// A missing field gives empty bytes without a failure, because not every mode has a PSK or a
// sender key; text that is not valid hex fails the test.
Bytes unhex(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  if (it == f.end()) return {};
  auto b = hex_decode(it->second);
  EXPECT_TRUE(b) << key;
  return b ? *b : Bytes{};
}

std::string hex_of(ByteView b) { return hex_encode(b); }

std::optional<Suite> suite_of(const Fields& f) {
  // The ids are compared as the decimal text of the appendix. A suite outside the three gives
  // nullopt and is passed over by the test.
  if (f.at("kem_id") != "32" || f.at("kdf_id") != "1") return std::nullopt;
  const std::string& aead = f.at("aead_id");
  if (aead == "1") return kX25519Sha256Aes128Gcm;
  if (aead == "3") return kX25519Sha256ChaCha20;
  if (aead == "65535") return Suite{Kem::x25519_sha256, Kdf::hkdf_sha256, Aead::export_only};
  return std::nullopt;
}

TEST(HpkeRfcVectors, EverySetupOfOurSuites) {
  const auto rfc = testsupport::vectors_dir().parent_path() / "refs" / "rfc9180-hpke.md";
  if (!std::filesystem::exists(rfc)) GTEST_SKIP() << "RFC 9180 text not found: " << rfc;
  const auto setups = parse_appendix(testsupport::read_file(rfc));
  int checked = 0;
  std::map<std::string, int> per_aead;
  for (const auto& s : setups) {
    const Fields& f = s.fields;
    auto suite = suite_of(f);
    if (!suite) continue;
    SCOPED_TRACE(s.suite + " mode " + f.at("mode"));
    // The cast relies on Mode having the same numbers as the RFC's mode field.
    const Mode mode = static_cast<Mode>(std::stoi(f.at("mode")));

    // DeriveKeyPair reproduces the recipient's, the ephemeral and (auth) the sender's keys.
    for (const char* who : {"E", "R", "S"}) {
      // Only the modes that authenticate the sender list ikmS, so its absence is no failure.
      if (!f.count(std::string("ikm") + who)) continue;
      auto pair = derive_key_pair(Kem::x25519_sha256, unhex(f, std::string("ikm") + who));
      ASSERT_TRUE(pair);
      EXPECT_EQ(hex_of(pair->private_key), f.at(std::string("sk") + who + "m"));
      EXPECT_EQ(hex_of(pair->public_key), f.at(std::string("pk") + who + "m"));
    }
    const Bytes info = unhex(f, "info"), psk = unhex(f, "psk"), psk_id = unhex(f, "psk_id");
    const Bytes sk_s = unhex(f, "skSm"), pk_s = unhex(f, "pkSm");
    // Holds ikmE and nothing more: a setup that drew more would fail in FixedRandom, and one that
    // used the bytes differently would give another enc.
    FixedRandom rng(unhex(f, "ikmE"));
    auto sender = setup_sender(*suite, mode, unhex(f, "pkRm"), info, {psk, psk_id}, sk_s, rng);
    ASSERT_TRUE(sender);
    EXPECT_EQ(hex_of(sender->enc), f.at("enc"));
    auto receiver = setup_receiver(*suite, mode, sender->enc, unhex(f, "skRm"), info, {psk, psk_id}, pk_s);
    ASSERT_TRUE(receiver);

    // Sequence numbers that the vectors skip are used up with messages of our own, in order.
    std::map<std::uint64_t, const Fields*> by_seq;
    // The map sorts by sequence number, so its last entry bounds the loop below. The pointers
    // refer to groups owned by s, which outlives them.
    for (const auto& e : s.encryptions) by_seq[std::stoull(e.at("sequence number"))] = &e;
    const std::uint64_t last = by_seq.empty() ? 0 : by_seq.rbegin()->first;
    // With no encryptions last is 0 as well, so the empty check is needed to keep the loop from
    // sealing a filler message.
    for (std::uint64_t seq = 0; !by_seq.empty() && seq <= last; ++seq) {
      auto it = by_seq.find(seq);
      // If the vectors list 2 and then 4, message 3 is sealed and opened with filler, which brings
      // both contexts to 4 together.
      const Bytes aad = it != by_seq.end() ? unhex(*it->second, "aad") : to_bytes("filler");
      const Bytes pt = it != by_seq.end() ? unhex(*it->second, "pt") : to_bytes("filler");
      auto ct = sender->context.seal(aad, pt);
      ASSERT_TRUE(ct);
      if (it != by_seq.end()) {
        EXPECT_EQ(hex_of(*ct), it->second->at("ct")) << "seq " << seq;
      }
      auto opened = receiver->open(aad, *ct);
      ASSERT_TRUE(opened);
      EXPECT_EQ(hex_of(*opened), hex_of(pt));
    }
    // The single-shot forms give the first message of a base-mode setup, the many-recipient
    // sealer included.
    if (mode == Mode::base && suite->aead != Aead::export_only && by_seq.contains(0)) {
      const Fields& first = *by_seq.at(0);
      // rng has spent its bytes in setup_sender, so the single-shot seal gets its own copy of
      // ikmE.
      FixedRandom again(unhex(f, "ikmE"));
      auto sealed = BaseSealer(*suite, info).seal(unhex(f, "pkRm"), unhex(first, "aad"), unhex(first, "pt"), again);
      ASSERT_TRUE(sealed);
      EXPECT_EQ(hex_of(sealed->enc), f.at("enc"));
      EXPECT_EQ(hex_of(sealed->ciphertext), first.at("ct"));
      // The same bytes are passed directly here, so drawing them and being handed them must give
      // the same enc and ciphertext.
      auto derived = BaseSealer(*suite, info).seal_derived(unhex(f, "pkRm"), unhex(first, "aad"), unhex(first, "pt"),
                                                           unhex(f, "ikmE"));
      ASSERT_TRUE(derived);
      EXPECT_EQ(hex_of(derived->enc), f.at("enc"));
      EXPECT_EQ(hex_of(derived->ciphertext), first.at("ct"));
      auto opened = open_base(*suite, sealed->enc, unhex(f, "skRm"), info, unhex(first, "aad"), sealed->ciphertext);
      ASSERT_TRUE(opened);
      EXPECT_EQ(hex_of(*opened), first.at("pt"));
    }
    for (const auto& e : s.exports) {
      const Bytes ctx = unhex(e, "exporter_context");
      const std::size_t len = std::stoul(e.at("L"));
      // Exports do not depend on the sequence number, so it does not matter that messages have
      // already passed through both contexts.
      auto a = sender->context.export_secret(ctx, len);
      auto b = receiver->export_secret(ctx, len);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(hex_of(*a), e.at("exported_value"));
      EXPECT_EQ(hex_of(*b), e.at("exported_value"));
    }
    if (suite->aead == Aead::export_only) {
      // An export-only suite has no cipher to seal with, so even the sender's context refuses.
      EXPECT_EQ(sender->context.seal({}, {}).error(), Error::wrong_role);
    }
    ++checked;
    ++per_aead[f.at("aead_id")];
  }
  // Every mode of the three suites is in the appendix; a parse that found fewer is broken.
  EXPECT_EQ(per_aead["1"], 4);
  EXPECT_EQ(per_aead["3"], 4);
  EXPECT_EQ(per_aead["65535"], 4);
  EXPECT_EQ(checked, 12);
}

}  // namespace
}  // namespace quorvelle::hpke
