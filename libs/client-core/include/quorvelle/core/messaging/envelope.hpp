#pragma once
// The message envelope that members of a conversation send one another inside the end-to-end
// encryption, its fifteen content kinds (tag "t"), the call signals (tag "a"), and the notices
// that the service itself writes into an inbox (tag "type").
//
// Other clients read these texts: the fields that are left out when empty (reply_to, forwarded,
// expires_in, multiple, caption, description, avatar, banner) must stay left out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

namespace call_action {
struct Ring {
  Bytes key;  // the call's media key
  bool video = false;
  friend bool operator==(const Ring&, const Ring&) = default;
};
QV_RECORD(Ring, req("key", &Self::key), req("video", &Self::video))
struct Join {
  std::string participant;
  friend bool operator==(const Join&, const Join&) = default;
};
QV_RECORD(Join, req("participant", &Self::participant))
struct Decline {
  friend bool operator==(const Decline&, const Decline&) = default;
};
QV_RECORD(Decline)
struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
QV_RECORD(Leave)
struct End {
  friend bool operator==(const End&, const End&) = default;
};
QV_RECORD(End)
}  // namespace call_action

using CallAction =
    std::variant<call_action::Ring, call_action::Join, call_action::Decline, call_action::Leave, call_action::End>;
namespace call_action {
QV_UNION(CallAction, "a",
         alt<Ring>("ring", "Ring"),
         alt<Join>("join", "Join"),
         alt<Decline>("decline", "Decline"),
         alt<Leave>("leave", "Leave"),
         alt<End>("end", "End"))
}  // namespace call_action

// The tag text of a call signal ("ring", "join", ...).
std::string_view call_action_name(const CallAction& action);

namespace content {
struct Text {
  Uuid id;
  std::string body;
  std::optional<Uuid> reply_to;
  bool forwarded = false;
  std::optional<std::uint32_t> expires_in;
  friend bool operator==(const Text&, const Text&) = default;
};
QV_RECORD(Text,
          req("id", &Self::id),
          req("body", &Self::body),
          def("reply_to", &Self::reply_to).omit_if_none(),
          def("forwarded", &Self::forwarded).omit_if_default(),
          def("expires_in", &Self::expires_in).omit_if_none())

struct Edit {
  Uuid target;
  std::string body;
  friend bool operator==(const Edit&, const Edit&) = default;
};
QV_RECORD(Edit, req("target", &Self::target), req("body", &Self::body))

struct Delete {
  Uuid target;
  friend bool operator==(const Delete&, const Delete&) = default;
};
QV_RECORD(Delete, req("target", &Self::target))

struct Reaction {
  Uuid target;
  std::string emoji;
  bool remove = false;
  friend bool operator==(const Reaction&, const Reaction&) = default;
};
QV_RECORD(Reaction, req("target", &Self::target), req("emoji", &Self::emoji), req("remove", &Self::remove))

struct Read {
  Uuid up_to;
  friend bool operator==(const Read&, const Read&) = default;
};
QV_RECORD(Read, req("up_to", &Self::up_to))

struct Typing {
  bool active = false;
  friend bool operator==(const Typing&, const Typing&) = default;
};
QV_RECORD(Typing, req("active", &Self::active))

struct Pin {
  Uuid target;
  bool pinned = false;
  friend bool operator==(const Pin&, const Pin&) = default;
};
QV_RECORD(Pin, req("target", &Self::target), req("pinned", &Self::pinned))

// "seconds" is always written; null switches the delay off.
struct Disappearing {
  std::optional<std::uint32_t> seconds;
  friend bool operator==(const Disappearing&, const Disappearing&) = default;
};
QV_RECORD(Disappearing, opt("seconds", &Self::seconds))

struct Attachment {
  Uuid id;
  ::quorvelle::core::Attachment attachment;
  std::optional<std::string> caption;
  std::optional<Uuid> reply_to;
  bool forwarded = false;
  std::optional<std::uint32_t> expires_in;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};
QV_RECORD(Attachment,
          req("id", &Self::id),
          req("attachment", &Self::attachment),
          def("caption", &Self::caption).omit_if_none(),
          def("reply_to", &Self::reply_to).omit_if_none(),
          def("forwarded", &Self::forwarded).omit_if_default(),
          def("expires_in", &Self::expires_in).omit_if_none())

struct GroupInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<BlobRef> avatar;
  friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};
QV_RECORD(GroupInfo,
          req("name", &Self::name),
          def("description", &Self::description).omit_if_none(),
          def("avatar", &Self::avatar).omit_if_none())

struct Sticker {
  Uuid id;
  std::string sticker;
  std::string fallback;
  std::optional<Uuid> reply_to;
  std::optional<std::uint32_t> expires_in;
  friend bool operator==(const Sticker&, const Sticker&) = default;
};
QV_RECORD(Sticker,
          req("id", &Self::id),
          req("sticker", &Self::sticker),
          req("fallback", &Self::fallback),
          def("reply_to", &Self::reply_to).omit_if_none(),
          def("expires_in", &Self::expires_in).omit_if_none())

struct Poll {
  Uuid id;
  std::string question;
  std::vector<std::string> options;
  bool multiple = false;
  std::optional<std::uint32_t> expires_in;
  friend bool operator==(const Poll&, const Poll&) = default;
};
QV_RECORD(Poll,
          req("id", &Self::id),
          req("question", &Self::question),
          req("options", &Self::options),
          def("multiple", &Self::multiple).omit_if_default(),
          def("expires_in", &Self::expires_in).omit_if_none())

// Choices are positions in the poll's options, counted from 0.
struct Vote {
  Uuid target;
  Bytes choices;
  friend bool operator==(const Vote&, const Vote&) = default;
};
QV_RECORD(Vote, req("target", &Self::target), req<json::ByteArray>("choices", &Self::choices))

struct Call {
  Uuid call_id;
  CallAction action;
  friend bool operator==(const Call&, const Call&) = default;
};
QV_RECORD(Call, req("call_id", &Self::call_id), req("action", &Self::action))

struct Profile {
  std::optional<BlobRef> avatar;
  std::optional<BlobRef> banner;
  friend bool operator==(const Profile&, const Profile&) = default;
};
QV_RECORD(Profile,
          def("avatar", &Self::avatar).omit_if_none(),
          def("banner", &Self::banner).omit_if_none())
}  // namespace content

using Content = std::variant<content::Text, content::Edit, content::Delete, content::Reaction, content::Read,
                             content::Typing, content::Pin, content::Disappearing, content::Attachment,
                             content::GroupInfo, content::Sticker, content::Poll, content::Vote, content::Call,
                             content::Profile>;
namespace content {
QV_UNION(Content, "t",
         alt<Text>("text", "Text"),
         alt<Edit>("edit", "Edit"),
         alt<Delete>("delete", "Delete"),
         alt<Reaction>("reaction", "Reaction"),
         alt<Read>("read", "Read"),
         alt<Typing>("typing", "Typing"),
         alt<Pin>("pin", "Pin"),
         alt<Disappearing>("disappearing", "Disappearing"),
         alt<Attachment>("attachment", "Attachment"),
         alt<GroupInfo>("group_info", "GroupInfo"),
         alt<Sticker>("sticker", "Sticker"),
         alt<Poll>("poll", "Poll"),
         alt<Vote>("vote", "Vote"),
         alt<Call>("call", "Call"),
         alt<Profile>("profile", "Profile"))
}  // namespace content

// The envelope's format version that this client writes and accepts.
inline constexpr std::uint8_t kEnvelopeVersion = 1;

struct Envelope {
  std::uint8_t v = kEnvelopeVersion;
  std::int64_t sent_at = 0;  // the sender's clock, Unix seconds
  Content content;

  // Compact JSON: the plaintext that the send path seals.
  std::string serialize() const;
  // From the opened plaintext of an application message.
  [[nodiscard]] static std::expected<Envelope, json::Error> deserialize(std::string_view plaintext);
  // The content checks, run before sealing and after opening. They look at the envelope alone,
  // never at stored state (a vote is not compared with its poll). A refusal is invalid input
  // "message invalide", whichever rule failed.
  [[nodiscard]] std::expected<void, ClientError> validate() const;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};
QV_RECORD(Envelope, req("v", &Self::v), req("sent_at", &Self::sent_at), req("content", &Self::content))

// What the service itself writes into an inbox item of kind "system"; the client never writes one.
namespace system_notice {
struct Left {
  std::string account_id;
  friend bool operator==(const Left&, const Left&) = default;
};
QV_RECORD(Left, req("account_id", &Self::account_id))
struct RosterChanged {
  friend bool operator==(const RosterChanged&, const RosterChanged&) = default;
};
QV_RECORD(RosterChanged)
}  // namespace system_notice

using SystemNotice = std::variant<system_notice::Left, system_notice::RosterChanged>;
namespace system_notice {
QV_UNION(SystemNotice, "type", alt<Left>("left", "Left"), alt<RosterChanged>("roster_changed", "RosterChanged"))
}  // namespace system_notice

[[nodiscard]] std::expected<SystemNotice, json::Error> read_system_notice(std::string_view payload);

}  // namespace quorvelle::core
