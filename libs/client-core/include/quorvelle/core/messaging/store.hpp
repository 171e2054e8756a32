#pragma once
// An account's local messaging state: the plaintext of its sealed message store. Every
// conversation's history, pins, read marks, disappearing delay and group information; the
// profile images that accounts announced; personal settings; drafts; scheduled messages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "quorvelle/core/records/personal.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// The poll of a poll message; its question is the message's body.
struct Poll {
  std::vector<std::string> options;
  bool multiple = false;
  // Each voter's choice: option positions, ascending, without repeats; one at most unless
  // `multiple`. Keys in byte order.
  std::map<std::string, Bytes> votes;

  friend bool operator==(const Poll&, const Poll&) = default;
};
QV_RECORD(Poll,
          req("options", &Self::options),
          req("multiple", &Self::multiple),
          req<json::MapOf<std::string, Bytes, json::ByteArray>>("votes", &Self::votes))

struct GroupMeta {
  std::string name;
  std::optional<std::string> description;
  std::optional<BlobRef> avatar;

  friend bool operator==(const GroupMeta&, const GroupMeta&) = default;
};
QV_RECORD(GroupMeta,
          req("name", &Self::name),
          opt("description", &Self::description),
          opt("avatar", &Self::avatar))

struct Profile {
  std::optional<BlobRef> avatar;
  std::optional<BlobRef> banner;

  friend bool operator==(const Profile&, const Profile&) = default;
};
QV_RECORD(Profile, opt("avatar", &Self::avatar), opt("banner", &Self::banner))

struct StoredMessage {
  Uuid id;
  std::string author;  // account identifier
  bool mine = false;
  std::string body;  // a sticker's fallback, a poll's question, an attachment's caption
  std::optional<Uuid> reply_to;
  bool forwarded = false;
  std::int64_t sent_at = 0;
  bool edited = false;
  bool deleted = false;
  // Emoji to the accounts that reacted with it, in the order of their latest reaction; never an
  // empty list. Keys in byte order.
  std::map<std::string, std::vector<std::string>> reactions;
  std::optional<std::int64_t> expires_at;
  std::optional<Attachment> attachment;
  std::optional<std::string> sticker;
  std::optional<Poll> poll;
  bool starred = false;

  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};
QV_RECORD(StoredMessage,
          req("id", &Self::id),
          req("author", &Self::author),
          req("mine", &Self::mine),
          req("body", &Self::body),
          opt("reply_to", &Self::reply_to),
          req("forwarded", &Self::forwarded),
          req("sent_at", &Self::sent_at),
          req("edited", &Self::edited),
          req("deleted", &Self::deleted),
          req("reactions", &Self::reactions),
          opt("expires_at", &Self::expires_at),
          def("attachment", &Self::attachment),
          def("sticker", &Self::sticker).omit_if_none(),
          def("poll", &Self::poll).omit_if_none(),
          def("starred", &Self::starred).omit_if_default())

struct Conversation {
  // Sorted by sent_at, then by the identifiers' bytes; an identifier at most once.
  std::vector<StoredMessage> messages;
  std::vector<Uuid> pinned;  // in pinning order
  std::optional<std::uint32_t> disappearing;  // seconds
  std::optional<Uuid> peer_read_up_to;
  std::optional<Uuid> my_read_up_to;
  std::map<std::string, Uuid> read_by;  // other account to the message it has read up to
  std::optional<GroupMeta> group;

  friend bool operator==(const Conversation&, const Conversation&) = default;
};
QV_RECORD(Conversation,
          req("messages", &Self::messages),
          req("pinned", &Self::pinned),
          opt("disappearing", &Self::disappearing),
          opt("peer_read_up_to", &Self::peer_read_up_to),
          opt("my_read_up_to", &Self::my_read_up_to),
          def("read_by", &Self::read_by),
          def("group", &Self::group))

// Messages after our read mark that are neither ours nor deleted; all of them when the mark is
// unset or names no stored message.
std::size_t unread_count(const Conversation& conversation);

// A text waiting to be sent at a set time.
struct Scheduled {
  Uuid id;
  Uuid conversation;
  std::string body;
  std::int64_t send_at = 0;

  friend bool operator==(const Scheduled&, const Scheduled&) = default;
};
QV_RECORD(Scheduled,
          req("id", &Self::id),
          req("conversation", &Self::conversation),
          req("body", &Self::body),
          req("send_at", &Self::send_at))

// The plaintext of one account's sealed message store. Everything but the conversations may be
// absent from an older file.
struct Store {
  std::map<Uuid, Conversation> conversations;
  std::map<std::string, Profile> profiles;  // other accounts' images, by account identifier
  Profile my_profile;
  PersonalState personal;
  std::map<Uuid, std::string> drafts;
  std::vector<Scheduled> scheduled;

  std::string serialize() const;
  [[nodiscard]] static std::expected<Store, json::Error> deserialize(std::string_view text);

  // The account's sealed file, "messages-<account>.bin" in the data directory
  // (localstore/store_file.hpp), under the 32-byte local state key. No file gives an empty store,
  // and so does a file whose bytes were read but do not open, which is set aside first. A file
  // that could not be read (out of descriptors, an I/O error, no permission, a key of the wrong
  // size) is the error and stays where it is: the caller must not write an empty store over it.
  // Expired disappearing messages are dropped on both ways. With a `parallel`, the conversations
  // are read side by side; the store is the same.
  [[nodiscard]] static std::expected<Store, std::error_code> load(const std::filesystem::path& data_dir,
                                                                  std::string_view account_id, ByteView key,
                                                                  const Clock& clock = system_clock(),
                                                                  const Parallel* parallel = nullptr);
  // Replaces the file atomically; the failure's text.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                                      std::string_view account_id, ByteView key, const Clock& clock = system_clock(),
                                        Random& random = system_random());

  friend bool operator==(const Store&, const Store&) = default;
};
QV_RECORD(Store,
          req("conversations", &Self::conversations),
          def("profiles", &Self::profiles),
          def("my_profile", &Self::my_profile),
          def("personal", &Self::personal),
          def("drafts", &Self::drafts),
          def("scheduled", &Self::scheduled))

}  // namespace quorvelle::core
