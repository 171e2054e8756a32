// Attachments and profile images between clients, every call through the bridge against the
// test service: what is uploaded, what reaches the peer, what the local copies spare.
#include "delivery_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "files/blob_copies.hpp"
#include "files/file_commands.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/blobs/upload.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::testing {
namespace {

namespace fs = std::filesystem;

// One code for enabling, opening and disabling the lock in the last test, so the three calls
// cannot drift apart.
constexpr const char* kLockCode = "123456";

// Shared ground of the attachment tests. The helpers wrap bridge commands, the store, the
// service's request log and the folder of copies, so that a test can compare what was sent with
// what each side holds. SavedFiles and ProfileImages build on it.
class Files : public DeliveryTest {
 public:
  // Reproducible content: byte i is seed + 31 * i, cut to eight bits. With seed 7 the file starts
  // 7, 38, 69, and byte 9 is 286 - 256 = 30. As 31 is odd, the pattern repeats after 256 bytes,
  // and two seeds that differ give files that differ at every position.
  static Bytes file_of(std::size_t n, std::uint8_t seed = 7) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
  }
  // A complete description that the bridge accepts as it is. Tests change or erase one key of it,
  // so that a refusal can come from that key alone.
  static Json meta_for(const Uuid& conversation) {
    return {{"conversation", conversation.to_string()}, {"kind", "file"}, {"name", "notes.bin"}, {"mime", "application/x-test"}};
  }
  // The description travels beside the raw bytes as base64url of its JSON, without padding: the
  // "padded header" case below shows that one added "=" is refused.
  static Headers header_of(const Json& meta) { return {{"x-meta", base64url_encode(as_bytes(meta.dump()))}}; }
  // Sends through the same bridge command the interface would use, so cleaning, sealing, upload
  // and delivery all take part. The answer is returned unchecked, because many tests expect it to
  // fail.
  static Answer send(Client& c, Bytes file, const Json& meta) {
    return c.invoke_raw("send_attachment", std::move(file), header_of(meta));
  }
  // The last message of the conversation in the client's store.
  static core::StoredMessage last_message(Client& c, const Uuid& id) {
    // try_lock does not wait, so a state still held elsewhere shows up as a failed expectation.
    // The checks are EXPECT since ASSERT cannot be used in a function that returns a value. The
    // message is returned as a copy, which stays valid once the lock goes at the end of the
    // function.
    auto held = c.core().local_state.try_lock();
    EXPECT_TRUE(held && **held);
    const auto& messages = (**held)->store.conversations.at(id).messages;
    EXPECT_FALSE(messages.empty());
    return messages.back();
  }
  // The arguments that attachment_bytes and save_attachment share: an attachment is named by its
  // conversation and message, not by its blob id.
  static Json bytes_args(const Uuid& conversation, const Uuid& message) {
    return {{"conversation", conversation.to_string()}, {"message", message.to_string()}};
  }
  // Counts downloads of this one blob since the log was last cleared. Zero means that a read was
  // served from the local copy.
  std::size_t blob_gets(const Uuid& blob) { return requests_to("GET", "/v1/blobs/" + blob.to_string()); }
  // A missing file reads as empty bytes, not as an error, so a comparison with expected content
  // fails for it as it would for a wrong one.
  static Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The assertion ends this helper, not the calling test: a failed synchronisation is reported
  // here and the test then goes on with what the store holds.
  void sync(Client& c) {
    auto r = c.invoke("sync_messages");
    ASSERT_TRUE(r.ok) << r.value;
  }
  // The names in the client's folder of copies, temporary files included.
  static std::set<std::string> copy_names(Client& c) {
    // The error code overload turns a folder that does not exist yet into an empty set, so "no
    // copies" reads the same whether or not the folder was ever made.
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(c.data_dir() / "files", ec)) names.insert(entry.path().filename());
    return names;
  }
};

// Follows the smallest file through both clients: one upload by the sender, whose copy answers its
// own read, then one download by the peer, whose copy answers the second read.
TEST_F(Files, AOneByteFileIsStoredSealedAndReadOnceThenFromTheCopies) {
  auto p = alice_and_bob();
  auto sent = send(*p.alice, Bytes{0x42}, meta_for(p.conversation));
  ASSERT_TRUE(sent.ok) << sent.value;
  auto uploads = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["target"], "/v1/blobs?kind=attachment");
  // The sealed length says little about the file's: one byte gives 584 here, and so do 10 and 541
  // bytes in the tests below.
  EXPECT_EQ(uploads[0]["content_length"], "584");
  EXPECT_EQ(uploads[0]["content_type"], "application/octet-stream");

  const core::StoredMessage mine = last_message(*p.alice, p.conversation);
  ASSERT_TRUE(mine.attachment);
  EXPECT_EQ(mine.attachment->blob.size, 1u);
  EXPECT_EQ(mine.attachment->name, "notes.bin");
  const Uuid blob = mine.attachment->blob.id;
  // The copy is the container as the service received it, under the blob's name alone.
  EXPECT_EQ(hex_encode(read_file(blob_cache_path(p.alice->data_dir(), blob))), uploads[0]["body_hex"]);
  EXPECT_EQ(copy_names(*p.alice), std::set<std::string>{blob.to_string()});

  // The sender reads its own attachment right after sending it. The copy made during the upload
  // must answer, hence no GET at all.
  auto own = p.alice->invoke("attachment_bytes", bytes_args(p.conversation, mine.id));
  ASSERT_TRUE(own.ok) << own.value;
  EXPECT_EQ(own.bytes, Bytes{0x42});
  EXPECT_EQ(blob_gets(blob), 0u);

  sync(*p.bob);
  const core::StoredMessage theirs = last_message(*p.bob, p.conversation);
  EXPECT_EQ(theirs.id, mine.id);
  // The log is not cleared between the two rounds, so the count is a running total: the first read
  // raises it to 1, and the second must leave it at 1.
  for (std::size_t expected_gets : {1u, 1u}) {
    auto read = p.bob->invoke("attachment_bytes", bytes_args(p.conversation, mine.id));
    ASSERT_TRUE(read.ok) << read.value;
    EXPECT_EQ(read.bytes, Bytes{0x42});
    EXPECT_EQ(blob_gets(blob), expected_gets);
  }
  // A random id that no message has: the conversation exists, so it is the message lookup that
  // fails.
  auto unknown = p.bob->invoke("attachment_bytes", bytes_args(p.conversation, Uuid::v4(system_random())));
  EXPECT_EQ(unknown.message(), "Pièce jointe introuvable.");
}

// Each case alters one part of a valid request and states three things: the error if any, whether
// the blob was uploaded before the outcome, and how the stored message was shaped. Some excess is
// refused, some is silently trimmed or replaced.
TEST_F(Files, TheDescriptionIsCheckedAndShapedAsTheMessageSays) {
  auto p = alice_and_bob();
  // Declared before the table because one of its lambdas holds a reference to it.
  const Uuid nowhere = Uuid::v4(system_random());
  struct Case {
    const char* name;
    Bytes file;
    // Applied to the description before it is encoded; change_headers then works on the encoded
    // header. Both run for every case, so neither may be empty.
    std::function<void(Json&)> change;
    std::function<void(Headers&)> change_headers;
    std::string error;  // empty: sent
    // Independent of the error: a caption that is too long or an unknown conversation is refused
    // after the blob has gone up, a bad description or an empty file before.
    bool uploads;
    // Runs only for a case that was sent, which is why the refused ones can leave it null.
    std::function<void(const core::StoredMessage&)> check;
  };
  // Stand for "no change". A null std::function would throw when called, and the loop calls both
  // without asking.
  auto none = [](Json&) {};
  auto keep = [](Headers&) {};
  const std::vector<Case> cases = {
      {"padded header", file_of(3), none, [](Headers& h) { h["x-meta"] += "="; }, "Description du fichier invalide.",
       false, nullptr},
      {"no mime", file_of(3), [](Json& m) { m.erase("mime"); }, keep, "Description du fichier invalide.", false, nullptr},
      {"empty file, no header", Bytes(), none, [](Headers& h) { h.clear(); }, "Fichier vide.", false, nullptr},
      {"thumbnail at the limit", file_of(3), [](Json& m) { m["thumbnail"] = base64_encode(Bytes(24576, 1)); }, keep, "",
       true, [](const core::StoredMessage& s) { EXPECT_EQ(s.attachment->thumbnail->size(), 24576u); }},
      {"thumbnail over it", file_of(3), [](Json& m) { m["thumbnail"] = base64_encode(Bytes(24577, 1)); }, keep, "",
       true, [](const core::StoredMessage& s) { EXPECT_FALSE(s.attachment->thumbnail); }},
      {"300-value waveform", file_of(3),
       [](Json& m) {
         // Values 0 to 255, then 0 to 43. The check wants 128 values with 127 at index 127: the
         // list is cut after its first 128 values, not scaled down over its whole length.
         Json w = Json::array();
         for (int i = 0; i < 300; ++i) w.push_back(i % 256);
         m["waveform"] = w;
       },
       keep, "", true,
       [](const core::StoredMessage& s) {
         // Must stop the lambda when the length is wrong, as the next line reads index 127.
         ASSERT_EQ(s.attachment->waveform->size(), 128u);
         EXPECT_EQ((*s.attachment->waveform)[127], 127);
       }},
      {"mime of 127 bytes", file_of(3), [](Json& m) { m["mime"] = "a/" + std::string(125, 'b'); }, keep, "", true,
       [](const core::StoredMessage& s) { EXPECT_EQ(s.attachment->mime.size(), 127u); }},
      {"mime of 128 bytes", file_of(3), [](Json& m) { m["mime"] = "a/" + std::string(126, 'b'); }, keep, "", true,
       [](const core::StoredMessage& s) { EXPECT_EQ(s.attachment->mime, "application/octet-stream"); }},
      {"blank caption and a path as name", file_of(3),
       [](Json& m) {
         // Two cleanings at once: a caption of spaces becomes an empty body, and a Windows path is
         // reduced to its last component even where the backslash is not a separator.
         m["caption"] = "   ";
         m["name"] = "C:\\Users\\x\\photo.png";
       },
       keep, "", true,
       [](const core::StoredMessage& s) {
         EXPECT_EQ(s.body, "");
         EXPECT_EQ(s.attachment->name, "photo.png");
       }},
      {"caption of 4,001 characters", file_of(3), [](Json& m) { m["caption"] = std::string(4001, 'c'); }, keep,
       "message invalide", true, nullptr},
      {"unknown conversation", file_of(3), [&](Json& m) { m["conversation"] = nowhere.to_string(); }, keep,
       "Conversation introuvable.", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the counts below belong to this case alone; without it, uploads of the earlier cases
    // would add up.
    service().clear_requests();
    Json meta = meta_for(p.conversation);
    c.change(meta);
    Headers headers = header_of(meta);
    // After encoding, so that a case can spoil the header itself or take it away entirely.
    c.change_headers(headers);
    auto r = p.alice->invoke_raw("send_attachment", c.file, headers);
    EXPECT_EQ(requests_to("POST", "/v1/blobs"), c.uploads ? 1u : 0u);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message(), c.error);
      EXPECT_EQ(requests_to("POST", "/v1/deliver"), 0u);
      // A refused case stored no message. Going on would check the last message of an earlier
      // case.
      continue;
    }
    ASSERT_TRUE(r.ok) << r.value;
    auto s = last_message(*p.alice, p.conversation);
    ASSERT_TRUE(s.attachment);
    c.check(s);
  }
  // What the peer receives: no "forwarded" key, a version-7 id.
  auto at_bob = envelopes_from_inbox(*p.bob);
  ASSERT_FALSE(at_bob.empty());
  // The last envelope comes from the blank caption case, since the two cases after it deliver
  // nothing. That is why the missing "caption" key means something here: a blank caption is left
  // out, not sent as an empty string.
  Json content = Json::parse(json::to_text(at_bob.back().content));
  EXPECT_EQ(content["t"], "attachment");
  EXPECT_FALSE(content.contains("forwarded"));
  EXPECT_FALSE(content.contains("caption"));
  // In a UUID's text, 8 digits, a dash, 4 digits and a dash come before index 14, so this
  // character is the version digit.
  EXPECT_EQ(content["id"].get<std::string>()[14], '7');
}

// The local copy is a cache that may be spoiled in any of these ways without the reader noticing
// more than one download. When the service's blob itself is altered there is nothing left to fall
// back on, so the read fails and no copy is kept.
TEST_F(Files, ADamagedCopyCostsOneDownloadAndAnAlteredBlobLeavesNoCopy) {
  auto p = alice_and_bob();
  const Bytes file = file_of(70'000);
  ASSERT_TRUE(send(*p.alice, file, meta_for(p.conversation)).ok);
  const auto mine = last_message(*p.alice, p.conversation);
  const Uuid blob = mine.attachment->blob.id;
  const fs::path copy = blob_cache_path(p.alice->data_dir(), blob);
  // Taken while the copy is intact: it is the reference for every repair and the source of each
  // altered version below.
  const Bytes container = read_file(copy);

  struct Damage {
    const char* name;
    // The lambdas capture the paths and bytes above by reference and run later, inside the loop.
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"deleted", [&] { fs::remove(copy); }},
      {"one byte changed",
       [&] {
         Bytes changed = container;
         // One bit flipped and the length unchanged, so a check of the size alone would miss it.
         changed[100] ^= 1;
         std::ofstream(copy, std::ios::binary | std::ios::trunc)
             .write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
       }},
      {"cut short", [&] { fs::resize_file(copy, 27); }},
      {"emptied", [&] { fs::resize_file(copy, 0); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    service().clear_requests();
    // Starts from an intact copy each time, because the read of the previous round has written it
    // anew. The last expectation of the loop confirms that.
    d.apply();
    auto read = p.alice->invoke("attachment_bytes", bytes_args(p.conversation, mine.id));
    ASSERT_TRUE(read.ok) << read.value;
    EXPECT_EQ(read.bytes, file);
    // Exactly one GET: zero would mean the damaged bytes were used, two that the download was
    // repeated.
    EXPECT_EQ(blob_gets(blob), 1u);
    EXPECT_EQ(read_file(copy), container);
  }

  // A copy is replaced whole, by a new file renamed over it: a reader that has the former one
  // mapped keeps reading it unchanged, and no file of the write is left beside the copies.
  {
    // Opened before the replacement and held across it. Writing into the existing file instead of
    // renaming would change or cut the bytes under this mapping.
    auto mapped = read_blob_copy(p.alice->data_dir(), blob);
    ASSERT_TRUE(mapped);
    // A hundred bytes are no valid container, yet they are stored as given: store_blob_copy does
    // not judge the content, the reading side does.
    const Bytes shorter(container.begin(), container.begin() + 100);
    store_blob_copy(p.alice->core(), blob, shorter);
    EXPECT_TRUE(std::ranges::equal(mapped->view(), container));
    EXPECT_EQ(read_file(copy), shorter);
    // Copies are named by a blob id alone, so a name that does not parse as one would be a
    // leftover temporary file.
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
      EXPECT_TRUE(Uuid::parse(entry.path().filename().native())) << entry.path();
    // Puts the true container back, this time over a shorter file.
    store_blob_copy(p.alice->core(), blob, container);
    EXPECT_EQ(read_file(copy), container);
  }

  Bytes altered = container;
  // Changes one bit of the last byte, and the length stays as the reference expects.
  altered.back() ^= 1;
  auto put = service().call("PUT", "/_test/blobs/" + blob.to_string(), std::string(as_text(altered)));
  ASSERT_EQ(put.status, 204u);
  // Without this the intact copy would answer and the altered blob would not be fetched.
  fs::remove(copy);
  auto read = p.alice->invoke("attachment_bytes", bytes_args(p.conversation, mine.id));
  EXPECT_EQ(read.message(), "fichier corrompu ou modifié");
  EXPECT_FALSE(fs::exists(copy));
}

// A reference whose length the blob's container cannot hold (a peer's forgery) fails like an
// altered blob, for the reply and for saving alike, before a buffer of that length is made.
TEST_F(Files, ALengthTheContainerCannotHoldNeverOpens) {
  auto p = alice_and_bob();
  // The core is used directly here: send_content takes a finished attachment, so a false size can
  // go out, while the send_attachment command works from the real bytes.
  Core& alice = p.alice->core();
  // The coroutine reads captures that live in the lambda object. That temporary lasts until the
  // end of the full expression, and block_on returns within it, so the references hold while the
  // upload runs.
  auto uploaded = core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<core::UploadedBlob>> {
    co_return co_await core::upload_blob(alice.api()->get(), file_of(10), false);
  }());
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  ASSERT_TRUE(uploaded->container);
  ASSERT_EQ(uploaded->container->size(), 584u);
  // The first length is one more than the whole 584-byte container, the nearest clearly impossible
  // value. The second, 2 to the power 62, could not be allocated: trying to reserve it first would
  // fail in some other way than the expected message.
  for (std::uint64_t size : {std::uint64_t{585}, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(size);
    core::content::Attachment content;
    content.id = alice.new_message_id();
    content.attachment.blob = uploaded->ref;
    // Everything else in the reference stays true, so the refusal can come from the length alone.
    content.attachment.blob.size = size;
    content.attachment.name = "x.bin";
    content.attachment.mime = "application/octet-stream";
    auto sent = core::block_on(runtime(), alice.send_content(p.conversation, std::move(content)));
    ASSERT_TRUE(sent) << sent.error().message;
    sync(*p.bob);
    const auto theirs = last_message(*p.bob, p.conversation);
    ASSERT_TRUE(theirs.attachment);
    // Shows that the false length reached the peer as sent. Had it been corrected or dropped on
    // the way, the reads below would prove nothing.
    ASSERT_EQ(theirs.attachment->blob.size, size);
    for (const char* command : {"attachment_bytes", "save_attachment"}) {
      SCOPED_TRACE(command);
      auto read = p.bob->invoke(command, bytes_args(p.conversation, theirs.id));
      EXPECT_EQ(read.message(), "fichier corrompu ou modifié");
    }
    // The real blob may have been fetched, but a container that does not open must not stay as a
    // copy.
    EXPECT_FALSE(fs::exists(blob_cache_path(p.bob->data_dir(), uploaded->ref.id)));
  }
}

// A file of several batches is sent while it is sealed: the service stores exactly the
// container that opens with the returned reference, the one handed over once it was sealed.
TEST_F(Files, AnUploadSentWhileSealedStoresTheContainerItReturns) {
  Client& alice = registered("alice");
  // 2,397,152 bytes: two full mebibytes and a shorter rest, so that the last piece is not a full
  // one.
  const Bytes file = file_of(2 * 1048576 + 300'000);
  service().clear_requests();
  std::vector<std::shared_ptr<const core::StreamedBytes>> handed;
  // Starts at 1 so that a callback that did not run cannot pass for one that saw zero bytes ready.
  std::size_t ready_when_handed = 1;
  auto uploaded = core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<core::UploadedBlob>> {
    // Lives in the coroutine's frame and so outlasts the awaited upload that draws from it.
    SeededRandom rng(12);
    co_return co_await core::upload_blob(alice.core().api()->get(), file, false, runtime().executor(), rng,
                                         [&](std::shared_ptr<const core::StreamedBytes> c) {
                                           // Read before the pointer is moved away on the next
                                           // line, and at the moment of the hand-over, since the
                                           // count grows afterwards.
                                           ready_when_handed = c->ready();
                                           handed.push_back(std::move(c));
                                         });
  }());
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  ASSERT_TRUE(uploaded->container);
  // A view, not a copy: it is valid while the uploaded result holds its container.
  const ByteView container(*uploaded->container);
  ASSERT_EQ(container.size(), core::sealed_blob_length(file.size()));
  // Handed over before any of it was sealed, ended whole before the result.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(ready_when_handed, 0u);
  EXPECT_TRUE(handed[0]->complete());
  EXPECT_TRUE(*handed[0]->buffer() == *uploaded->container);
  EXPECT_EQ(uploaded->ref.size, file.size());
  // The reference's digest covers the sealed container, not the file, so a download can be checked
  // before it is opened.
  const auto digest = crypto::sha256(container);
  EXPECT_EQ(uploaded->ref.digest, Bytes(digest.begin(), digest.end()));

  const auto uploads = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["content_length"], std::to_string(container.size()));
  EXPECT_EQ(uploads[0]["body_hex"], hex_encode(container));
  // What the service hands back is that container, and it opens to the file.
  auto stored = core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<BufferBytes>> {
    co_return co_await alice.core().api()->get().request_bytes(core::HttpMethod::get,
                                                               "/v1/blobs/" + uploaded->ref.id.to_string());
  }());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_TRUE(*stored == *uploaded->container);
  auto opened = core::decrypt_blob(uploaded->ref, ByteView(*stored), runtime().executor());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(Bytes(opened->begin(), opened->end()) == file);
}

// The limit applies to the sealed length. At 600 bytes, a file of 541 passes as 584 and one more
// byte makes it 611, which is refused.
TEST_F(Files, TheServiceSizeLimitIsPassedOnUnchanged) {
  auto p = alice_and_bob();
  ASSERT_EQ(call_service("PUT", "/_test/blobs/limit", {{"bytes", 600}}).first, 204u);
  auto small = send(*p.alice, file_of(541), meta_for(p.conversation));  // sealed: 584 bytes
  // Drops the requests of the accepted file: the single upload and the absence of any delivery
  // below concern the refused one.
  service().clear_requests();
  auto large = send(*p.alice, file_of(542), meta_for(p.conversation));  // sealed: 611 bytes
  // Raised again before the first assertion on the answers, since a failing ASSERT would leave the
  // test here with the small limit in force.
  call_service("PUT", "/_test/blobs/limit", {{"bytes", 107'361'973}});
  ASSERT_TRUE(small.ok) << small.value;
  EXPECT_EQ(large.code(), "too_large");
  EXPECT_EQ(large.message(), "Fichier trop volumineux.");
  EXPECT_EQ(requests_to("POST", "/v1/blobs"), 1u);
  EXPECT_EQ(requests_to("POST", "/v1/deliver"), 0u);
}

// The copy is written while the upload runs: an upload that fails, before or after the service
// stored the blob, leaves nothing in the folder of copies, and the next send writes its copy.
TEST_F(Files, AFailedUploadLeavesNoCopy) {
  // Takes the upload through failures at different moments, then sends once more without any. The
  // folder of copies must be empty after each failure and hold exactly one copy at the end.
  auto p = alice_and_bob();
  struct Case {
    const char* name;
    Json script;  // for POST /v1/blobs; null: the size limit refuses the file
    const char* code;
  };
  const Case cases[] = {
      {"refused by the size limit", nullptr, "too_large"},
      {"a server error", {{"status", 500}, {"body", R"({"code":"internal","message":"Erreur."})"}}, "internal"},
      {"a reply without an id", {{"status", 201}, {"body", "{}"}}, "protocol"},
      {"the reply lost once the blob is stored", {{"after_route", true}, {"drop", true}}, "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script.is_null()) {
      ASSERT_EQ(call_service("PUT", "/_test/blobs/limit", {{"bytes", 600}}).first, 204u);
    } else {
      // The table is constant, so the method and path shared by all scripts are added to a copy.
      Json script = c.script;
      script["method"] = "POST";
      script["path"] = "/v1/blobs";
      service().script(script);
    }
    // 70,000 bytes are far over the 600-byte limit when that is the case being played, and
    // otherwise go up as usual to meet the scripted reply.
    auto sent = send(*p.alice, file_of(70'000), meta_for(p.conversation));
    call_service("PUT", "/_test/blobs/limit", {{"bytes", 107'361'973}});
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.code(), c.code) << sent.value;
    // Temporary files count too, so a half-written one left behind fails this as well as a
    // finished copy would.
    EXPECT_EQ(copy_names(*p.alice), std::set<std::string>{});
  }
  auto sent = send(*p.alice, file_of(70'000), meta_for(p.conversation));
  ASSERT_TRUE(sent.ok) << sent.value;
  const Uuid blob = last_message(*p.alice, p.conversation).attachment->blob.id;
  EXPECT_EQ(copy_names(*p.alice), std::set<std::string>{blob.to_string()});
  // The log still holds the failed attempts, so it is the last entry that belongs to this send and
  // must match the copy on disk.
  const auto uploads = service().requests_to("POST", "/v1/blobs");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(hex_encode(read_file(blob_cache_path(p.alice->data_dir(), blob))), uploads.back()["body_hex"]);
}

// The copy written while its bytes are still coming (sealed or downloaded): renamed into place
// only when they all came and it is kept; otherwise nothing is left, even when its writer went
// before the bytes ended.
TEST_F(Files, APendingCopyIsKeptOnlyWhole) {
  auto p = alice_and_bob();
  Core& core = p.alice->core();
  // 3,145,733 bytes: larger than one published piece and not a round size, so the write has to
  // follow several steps and an odd end.
  const Bytes whole = file_of(3 * 1024 * 1024 + 5);
  enum class End { keep, discard, writer_gone };
  struct Case {
    const char* name;
    // False publishes half the bytes and then ends the stream, as a broken transfer would.
    bool all_came;
    End end;
  };
  const Case cases[] = {
      {"all came, kept", true, End::keep},
      {"ended short, kept", false, End::keep},
      {"all came, discarded", true, End::discard},
      {"ended short, discarded", false, End::discard},
      {"the writer gone before the end", true, End::writer_gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = std::make_shared<core::StreamedBytes>(whole.size());
    const Uuid id = Uuid::v4(system_random());
    {
      // The inner block sets the writer's lifetime: in the last case it is destroyed while the
      // stream is still open.
      PendingCopy copy(core);
      copy.follow(bytes);
      // Published in uneven pieces while the write follows them on the runtime's pool.
      const std::size_t upto = c.all_came ? whole.size() : whole.size() / 2;
      // The whole file takes five pieces, four of 700,001 bytes and one of 345,729; the half takes
      // three.
      for (std::size_t at = 0; at < upto;) {
        const std::size_t n = std::min<std::size_t>(700'001, upto - at);
        // The bytes are put in place before they are published. The other way round, the writer on
        // the pool could read a part not filled yet.
        std::copy_n(whole.data() + at, n, bytes->writable().data() + at);
        at += n;
        bytes->publish(at);
      }
      if (c.end != End::writer_gone) {
        // The end is announced before waiting: keep and discard settle a write that needs to know
        // that no more bytes will come. Keep receives the id only now, as a blob gets its id from
        // the service after the upload.
        bytes->end();
        core::block_on(runtime(), c.end == End::keep ? copy.keep(id) : copy.discard());
      }
    }
    if (c.end == End::writer_gone) {
      // All the bytes came and the stream ended properly, yet the file must go, because nobody
      // asked to keep it. Nothing can be awaited any more without the writer, so the loop below
      // looks every 10 milliseconds for about 5 seconds at most.
      bytes->end();
      // The write ends on the pool after its writer: its file goes then.
      for (int i = 0; i < 500 && !copy_names(*p.alice).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.all_came && c.end == End::keep) {
      EXPECT_EQ(copy_names(*p.alice), std::set<std::string>{id.to_string()});
      EXPECT_EQ(read_file(blob_cache_path(p.alice->data_dir(), id)), whole);
      // Clears the one kept copy, so the check below holds for every case and the next one starts
      // from an empty folder.
      remove_blob_copy(core, id);
    }
    EXPECT_EQ(copy_names(*p.alice), std::set<std::string>{});
  }
}

// Puts strange files beside a copy in use, synchronises, and checks which remain: those whose name
// is the id of a blob a message refers to.
TEST_F(Files, SynchronisationPrunesTheCopiesThatNothingRefersTo) {
  auto p = alice_and_bob();
  ASSERT_TRUE(send(*p.alice, file_of(20), meta_for(p.conversation)).ok);
  const auto mine = last_message(*p.alice, p.conversation);
  sync(*p.bob);
  // The peer's copy exists only once it has read the attachment, so this read creates the one that
  // must survive.
  ASSERT_TRUE(p.bob->invoke("attachment_bytes", bytes_args(p.conversation, mine.id)).ok);
  const fs::path files = p.bob->data_dir() / "files";
  const std::string kept = mine.attachment->blob.id.to_string();
  std::string upper = kept;
  // The same id in capitals. It is expected to stay, so names are compared as ids and not letter
  // by letter. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string unreferenced = Uuid::v4(system_random()).to_string();
  for (const auto& name : {std::string("notes.txt"), unreferenced, upper})
    std::ofstream(files / name, std::ios::binary) << "sealed";

  // Gives the second synchronisation a new message to bring in, after the extra files were
  // written.
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "la suite"));
  sync(*p.bob);
  EXPECT_FALSE(fs::exists(files / "notes.txt"));
  EXPECT_FALSE(fs::exists(files / unreferenced));
  EXPECT_TRUE(fs::exists(files / kept));
  EXPECT_TRUE(fs::exists(files / upper));
  service().clear_requests();
  // Being present is not enough: a read without any download shows that the remaining copy still
  // opens.
  auto read = p.bob->invoke("attachment_bytes", bytes_args(p.conversation, mine.id));
  EXPECT_EQ(read.bytes, file_of(20));
  EXPECT_EQ(blob_gets(mine.attachment->blob.id), 0u);
}

// The Downloads folder of these tests: $HOME/Downloads of a home of their own.
class SavedFiles : public Files {
 public:
  void SetUp() override {
    Files::SetUp();
    // The process id keeps test programs running side by side apart; the removal that follows
    // clears what an earlier process with the same id may have left.
    home_ = fs::temp_directory_path() / ("quorvelle-home-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // Copied into a string before setenv can invalidate the pointer. An unset variable is kept
      // as nullopt, distinct from an empty one, so that it can be unset again.
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  }
  // The base class goes first, so its clients shut down while the environment they ran with is
  // still in place; the home is deleted last.
  void TearDown() override {
    Files::TearDown();
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }
  // SetUp creates the home but not this folder, so the first save has to make it.
  fs::path downloads() const { return home_ / "Downloads"; }

 private:
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// A name chosen by the peer may hold separators or dots, yet every file must end up directly in
// Downloads. The first three names all reduce to "x" and are told apart by numbers, and ".."
// leaves nothing usable and becomes "fichier".
TEST_F(SavedFiles, PeerGivenNamesLandInsideDownloads) {
  auto p = alice_and_bob();
  const Bytes file = file_of(10);
  const std::vector<std::string> names = {"../../x", "..\\x", "/etc/x", ".."};
  for (const auto& name : names) {
    // Sent as the peer's program might: the name as it is, past the sender's own cleaning.
    Core& alice = p.alice->core();
    auto uploaded = core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<core::UploadedBlob>> {
      co_return co_await core::upload_blob(alice.api()->get(), file, false);
    }());
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    core::content::Attachment content;
    content.id = alice.new_message_id();
    content.attachment.blob = uploaded->ref;
    content.attachment.name = name;
    content.attachment.mime = "text/plain";
    auto sent = core::block_on(runtime(), alice.send_content(p.conversation, std::move(content)));
    ASSERT_TRUE(sent) << sent.error().message;
  }
  sync(*p.bob);
  auto held = p.bob->core().local_state.try_lock();
  ASSERT_TRUE(held && **held);
  std::vector<Uuid> ids;
  // Ids are gathered in the order of the store, which must be the order of sending, since each is
  // matched with its name by index.
  for (const auto& m : (**held)->store.conversations.at(p.conversation).messages)
    if (m.attachment) ids.push_back(m.id);
  // Released before the save commands run, as they work on the same client and its state.
  held.reset();
  ASSERT_EQ(ids.size(), names.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto saved = p.bob->invoke("save_attachment", bytes_args(p.conversation, ids[i]));
    ASSERT_TRUE(saved.ok) << saved.value;
    fs::path path = saved.value.get<std::string>();
    // Compares the parent itself, not a prefix: a path such as Downloads/../x would fail here.
    EXPECT_EQ(path.parent_path(), downloads());
    EXPECT_EQ(read_file(path), file);
  }
  EXPECT_TRUE(fs::exists(downloads() / "x"));
  EXPECT_TRUE(fs::exists(downloads() / "x (2)"));
  EXPECT_TRUE(fs::exists(downloads() / "x (3)"));
  EXPECT_TRUE(fs::exists(downloads() / "fichier"));
}

class ProfileImages : public Files {
 public:
  // Avatar and banner share one command, told apart by the header. An empty image is a request to
  // remove the current one.
  static Answer set_image(Client& c, const std::string& which, Bytes image) {
    return c.invoke_raw("set_profile_image", std::move(image), {{"x-which", which}});
  }
  // A conversation of the owner's own new group, listed by the service with these states.
  Uuid file_conversation(Client& owner, const std::string& peer, const char* my_state, const char* peer_state) {
    // The service's listing must name a real MLS group with its epoch and token, so one is made by
    // file_group, its entry deleted, and the same group filed again with the wanted members and
    // states.
    Bytes group_id;
    Uuid id = file_group(owner, group_id);
    // file_group files a group; refile it as asked.
    call_service("DELETE", "/_test/conversations/" + id.to_string());
    // Held to the end of the function, so that the token and the epoch come from the same state of
    // the group.
    auto state = owner.core().mls_state.try_lock();
    auto token = (***state).delivery_token(group_id).value();
    const Bytes hash =
        core::delivery_token_hash(std::span<const std::uint8_t, core::kDeliveryTokenBytes>(token.data(), token.size()));
    Json members = Json::array({{{"account_id", owner.account_id()}, {"state", my_state}}});
    // Without a peer state the owner is the sole member and the kind becomes "group"; with one it
    // is a direct conversation of two.
    if (peer_state) members.push_back({{"account_id", peer}, {"state", peer_state}});
    Json body{{"kind", peer_state ? "direct" : "group"},
              {"mls_group_id", base64url_encode(group_id)},
              {"epoch", (***state).epoch(group_id).value()},
              {"delivery_token_hash", base64url_encode(hash)},
              {"members", members}};
    auto filed = call_service("POST", "/_test/conversations", body);
    EXPECT_EQ(filed.first, 200u) << filed.second;
    // The id of the new entry, which is the one deliveries will name, not that of the deleted one.
    return *Uuid::parse(filed.second["id"].get<std::string>());
  }
  // A set, so several deliveries to one conversation count once: it answers where something was
  // sent, not how often.
  std::set<std::string> delivered_to() {
    std::set<std::string> out;
    for (const auto& r : service().requests_to("POST", "/v1/deliver"))
      out.insert(Json::parse(r["body"].get<std::string>())["conversation_id"].get<std::string>());
    return out;
  }
};

TEST_F(ProfileImages, TheHeaderAndTheSizeAreCheckedBeforeAnyRequest) {
  Client& alice = registered("alice");
  service().clear_requests();
  // The name must match exactly: a capital, a leading space or another word is refused.
  for (const char* which : {"Avatar", " avatar", "photo"})
    EXPECT_EQ(set_image(alice, which, file_of(4)).message(), "Image de profil inconnue.") << which;
  // One byte over 8 MiB, which is 8,388,608 bytes; the accepted image below has exactly that size.
  EXPECT_EQ(set_image(alice, "avatar", file_of(8'388'609)).message(), "Image trop volumineuse.");
  EXPECT_TRUE(service().requests().empty());
  auto at_limit = set_image(alice, "avatar", file_of(8'388'608));
  ASSERT_TRUE(at_limit.ok) << at_limit.value;
  auto uploads = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["target"], "/v1/blobs?kind=profile");
  EXPECT_EQ(at_limit.value["banner"], nullptr);
  EXPECT_TRUE(at_limit.value["avatar"].is_string());
}

TEST_F(ProfileImages, AReplacedAvatarIsDeletedWithItsCopyAndTheBannerStays) {
  Client& alice = registered("alice");
  // Different seeds make each image's content distinct, so no two uploads in this test carry the
  // same bytes.
  auto first = set_image(alice, "avatar", file_of(100, 1));
  auto banner = set_image(alice, "banner", file_of(100, 2));
  ASSERT_TRUE(first.ok && banner.ok);
  const Uuid old = *Uuid::parse(first.value["avatar"].get<std::string>());
  EXPECT_TRUE(fs::exists(blob_cache_path(alice.data_dir(), old)));
  // From here on, the log shows what the replacement alone causes.
  service().clear_requests();
  auto second = set_image(alice, "avatar", file_of(100, 3));
  ASSERT_TRUE(second.ok) << second.value;
  auto deletes = service().requests_to("DELETE", "/v1/blobs/" + old.to_string());
  EXPECT_EQ(deletes.size(), 1u);
  EXPECT_EQ(service().requests_to("DELETE", "/v1/blobs/" + banner.value["banner"].get<std::string>()).size(), 0u);
  EXPECT_FALSE(fs::exists(blob_cache_path(alice.data_dir(), old)));
  EXPECT_EQ(second.value["banner"], banner.value["banner"]);
  EXPECT_NE(second.value["avatar"], first.value["avatar"]);
  // Asked directly with the owner's token, so the 404 speaks of the blob being gone and not of
  // missing rights.
  EXPECT_EQ(service().call("GET", "/v1/blobs/" + old.to_string(), {}, alice.access_token()).status, 404u);
}

// One conversation per combination of states, then one change of image. It is told where the owner
// is active and the peer is active or still has a request pending, and in a group where the owner
// is active: three of the seven rows.
TEST_F(ProfileImages, TheChangeIsAnnouncedOnlyWhereBothSidesTakePart) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  struct Row {
    const char* my_state;
    const char* peer_state;  // none: a group
    bool told;
  };
  const std::vector<Row> rows = {
      {"active", "active", true},    {"active", "request", true},   {"active", "declined", false},
      {"request", "active", false},  {"declined", "active", false}, {"active", nullptr, true},
      {"request", nullptr, false},
  };
  std::set<std::string> expected;
  for (const auto& row : rows) {
    Uuid id = file_conversation(alice, bob.account_id(), row.my_state, row.peer_state);
    if (row.told) expected.insert(id.to_string());
  }
  // Removes what filing the conversations may have logged, so the deliveries seen are those of the
  // change.
  service().clear_requests();
  ASSERT_TRUE(set_image(alice, "banner", file_of(50)).ok);
  // Comparing whole sets catches a conversation told by mistake as well as one left out.
  EXPECT_EQ(delivered_to(), expected);
}

TEST_F(ProfileImages, ThePeerReadsTheImageAndRemovingTheLastOneTellsNobody) {
  auto p = alice_and_bob();
  const Bytes image = file_of(3000, 9);
  ASSERT_TRUE(set_image(*p.alice, "avatar", image).ok);
  sync(*p.bob);
  auto read = p.bob->invoke("profile_image", {{"account", p.alice->account_id()}, {"which", "avatar"}});
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.bytes, image);
  // An image that was not set is a normal answer with no bytes, not an error.
  auto no_banner = p.bob->invoke("profile_image", {{"account", p.alice->account_id()}, {"which", "banner"}});
  ASSERT_TRUE(no_banner.ok);
  EXPECT_TRUE(no_banner.bytes.empty());
  auto own = p.alice->invoke("profile_image", {{"account", p.alice->account_id()}, {"which", "avatar"}});
  EXPECT_EQ(own.bytes, image);

  service().clear_requests();
  // Empty bytes remove the avatar. As no banner exists, nothing is left to announce, and neither a
  // delivery nor an upload may follow.
  auto removed = set_image(*p.alice, "avatar", Bytes());
  ASSERT_TRUE(removed.ok) << removed.value;
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(removed.value, (Json{{"avatar", nullptr}, {"banner", nullptr}}));
  EXPECT_EQ(p.alice->invoke("my_profile_images").value, (Json{{"avatar", nullptr}, {"banner", nullptr}}));
  EXPECT_EQ(requests_to("POST", "/v1/deliver"), 0u);
  EXPECT_EQ(requests_to("POST", "/v1/blobs"), 0u);
}

// Locks the application between the upload of a new avatar and its recording in the profile. The
// new image must vanish without a trace on this side, and the former one must remain in memory, on
// disk and at the service.
TEST_F(ProfileImages, ALockAtTheSwapChangesNothing) {
  auto p = alice_and_bob();
  Client& alice = *p.alice;
  auto before = set_image(alice, "avatar", file_of(100, 1));
  ASSERT_TRUE(before.ok) << before.value;
  ASSERT_TRUE(alice.store().enable_lock(kLockCode, 0));
  service().clear_requests();
  // The hook runs just before the swap, so the lock falls after the upload, at a moment that
  // timing alone could not hit reliably.
  files::testing::set_before_profile_swap([](Core& core) { core.secure_store().lock(); });
  auto during = set_image(alice, "avatar", file_of(100, 2));
  // Taken out at once, before any assertion can end the test, because the hook is set outside this
  // fixture and would act on later changes too.
  files::testing::set_before_profile_swap(nullptr);
  EXPECT_EQ(during.code(), "locked");
  EXPECT_EQ(during.message(), "L'application est verrouillée.");
  EXPECT_EQ(requests_to("POST", "/v1/blobs"), 1u);
  // The former blob may be deleted only once its replacement is recorded; deleting it earlier
  // would leave the profile pointing at nothing.
  EXPECT_TRUE(service().requests_to("DELETE", "/v1/blobs/" + before.value["avatar"].get<std::string>()).empty());
  EXPECT_EQ(requests_to("POST", "/v1/deliver"), 0u);
  std::size_t copies = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(alice.data_dir() / "files")) ++copies;
  EXPECT_EQ(copies, 1u);  // the former avatar's; the new one's is gone

  ASSERT_TRUE(alice.store().unlock(kLockCode));
  EXPECT_EQ(alice.invoke("my_profile_images").value["avatar"], before.value["avatar"]);
  // And on disk: a new process of the same data directory reads the former image too.
  ASSERT_TRUE(alice.store().disable_lock(kLockCode));
  // From here the returned client is the one to use: it has loaded its state from disk, so the
  // answer no longer rests on what the first one had in memory.
  Client& again = restart(alice);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  EXPECT_EQ(again.invoke("my_profile_images").value["avatar"], before.value["avatar"]);
}

}  // namespace
}  // namespace quorvelle::app::testing
