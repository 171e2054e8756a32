#pragma once
// What the web interface receives: views built from the stored records, and the payloads of the
// events that inbox synchronisation emits. Every key is always written (null when absent); byte
// strings are padded standard base64 here, and waveforms arrays of integers.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// An attachment without what opens its blob: identifier, key and digest stay in the core.
struct AttachmentView {
  AttachmentKind kind = AttachmentKind::file;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> duration_ms;
  std::optional<Bytes> waveform;
  std::optional<Bytes> thumbnail;

  static AttachmentView from_attachment(const Attachment& a);
};
QV_RECORD(AttachmentView,
          req("kind", &Self::kind),
          req("name", &Self::name),
          req("mime", &Self::mime),
          req("size", &Self::size),
          opt("width", &Self::width),
          opt("height", &Self::height),
          opt("duration_ms", &Self::duration_ms),
          opt<json::ByteArray>("waveform", &Self::waveform),
          opt<json::Base64Std>("thumbnail", &Self::thumbnail))

struct MessageView {
  Uuid id;
  std::string author;
  bool mine = false;
  std::string body;
  std::optional<Uuid> reply_to;
  bool forwarded = false;
  std::int64_t sent_at = 0;
  bool edited = false;
  bool deleted = false;
  std::map<std::string, std::vector<std::string>> reactions;
  std::optional<std::int64_t> expires_at;
  std::optional<AttachmentView> attachment;
  std::optional<std::string> sticker;
  std::optional<Poll> poll;
  bool starred = false;

  static MessageView from_stored(const StoredMessage& m);
};
QV_RECORD(MessageView,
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
          opt("attachment", &Self::attachment),
          opt("sticker", &Self::sticker),
          opt("poll", &Self::poll),
          req("starred", &Self::starred))

// One item of conversations_list: the service's record with what the device knows locally.
struct ConversationListItem {
  Uuid id;
  std::string kind;
  std::optional<PublicProfile> peer;
  MembershipState my_state = MembershipState::active;
  GroupRole my_role = GroupRole::member;
  std::optional<MembershipState> peer_state;
  std::optional<Uuid> community_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<GroupMember> members;
  std::optional<std::string> last;  // preview of the last message that is not deleted
  std::optional<AttachmentKind> last_attachment;
  std::optional<std::string> last_author;
  std::optional<std::int64_t> last_at;
  std::optional<Uuid> peer_avatar;
  std::optional<Uuid> peer_banner;
  std::map<std::string, Uuid> member_avatars;
  std::uint64_t unread = 0;
  std::optional<std::uint32_t> disappearing;
  std::optional<std::string> draft;  // cut like the preview

  // `own_account` is the signed-in account, whose avatar comes from the store's own profile.
  static ConversationListItem build(const ConversationInfo& info, const Store& store, std::string_view own_account);
};
QV_RECORD(ConversationListItem,
          req("id", &Self::id),
          req("kind", &Self::kind),
          opt("peer", &Self::peer),
          req("my_state", &Self::my_state),
          req("my_role", &Self::my_role),
          opt("peer_state", &Self::peer_state),
          opt("community_id", &Self::community_id),
          opt("title", &Self::title),
          opt("description", &Self::description),
          req("members", &Self::members),
          opt("last", &Self::last),
          opt("last_attachment", &Self::last_attachment),
          opt("last_author", &Self::last_author),
          opt("last_at", &Self::last_at),
          opt("peer_avatar", &Self::peer_avatar),
          opt("peer_banner", &Self::peer_banner),
          req("member_avatars", &Self::member_avatars),
          req("unread", &Self::unread),
          opt("disappearing", &Self::disappearing),
          opt("draft", &Self::draft))

// Member account to avatar blob, for the members whose avatar is known locally; our own from the
// store's own profile. A later member of the same account replaces an earlier one.
std::map<std::string, Uuid> collect_member_avatars(const std::vector<GroupMember>& members, const Store& store,
                                                   std::string_view own_account);

// Latest last message first, conversations without one (time 0) after; equal times keep the
// service's order.
void sort_conversation_list(std::vector<ConversationListItem>& items);

// Reply of conversation_messages.
struct ConversationPage {
  std::vector<MessageView> messages;
  std::vector<Uuid> pinned;
  std::optional<std::uint32_t> disappearing;
  std::optional<Uuid> peer_read_up_to;
  std::map<std::string, Uuid> read_by;
  std::optional<std::string> draft;  // whole, not cut

  // A conversation unknown locally gives an empty page that still carries the draft.
  static ConversationPage from_conversation(const Conversation* conversation, std::optional<std::string> draft);
};
QV_RECORD(ConversationPage,
          req("messages", &Self::messages),
          req("pinned", &Self::pinned),
          opt("disappearing", &Self::disappearing),
          opt("peer_read_up_to", &Self::peer_read_up_to),
          req("read_by", &Self::read_by),
          opt("draft", &Self::draft))

// One element of the search, starred and files lists.
struct MessageHit {
  Uuid conversation_id;
  MessageView message;
};
QV_RECORD(MessageHit, req("conversation_id", &Self::conversation_id), req("message", &Self::message))

// Event "arrived": a JSON array of these.
struct ArrivedMessage {
  Uuid conversation_id;
  std::string author;
  std::string body;
  std::optional<AttachmentKind> attachment;
};
QV_RECORD(ArrivedMessage,
          req("conversation_id", &Self::conversation_id),
          req("author", &Self::author),
          req("body", &Self::body),
          opt("attachment", &Self::attachment))

// The notice for a message from another account that creates a message (text, attachment,
// sticker, poll); none for our own messages and for every other kind.
std::optional<ArrivedMessage> arrived_message(const Uuid& conversation, const std::string& author, bool mine,
                                              const Content& content);

// Event "typing".
struct TypingEvent {
  Uuid conversation_id;
  std::string author;
  bool active = false;
};
QV_RECORD(TypingEvent,
          req("conversation_id", &Self::conversation_id),
          req("author", &Self::author),
          req("active", &Self::active))

// Event "call".
struct CallEvent {
  Uuid conversation_id;
  std::string sender;
  bool mine = false;
  Uuid call_id;
  std::string action;  // "ring", "missed", "join", "decline", "leave", "end"
  std::optional<Bytes> key;
  std::optional<bool> video;
  std::optional<std::string> participant;
};
QV_RECORD(CallEvent,
          req("conversation_id", &Self::conversation_id),
          req("sender", &Self::sender),
          req("mine", &Self::mine),
          req("call_id", &Self::call_id),
          req("action", &Self::action),
          opt<json::Base64Std>("key", &Self::key),
          opt("video", &Self::video),
          opt("participant", &Self::participant))

// A ring this old when applied was not answered in time.
inline constexpr std::int64_t kMissedRingSeconds = 61;

// The event for a call signal applied at `now`.
CallEvent call_event(const Uuid& conversation, const std::string& sender, bool mine, const content::Call& call,
                     std::int64_t sent_at, std::int64_t now);

// Reply of call_start.
struct CallStarted {
  Uuid call_id;
  Bytes key;
};
QV_RECORD(CallStarted, req("call_id", &Self::call_id), req<json::Base64Std>("key", &Self::key))

// Replies of my_profile_images and set_profile_image.
struct ProfileImages {
  std::optional<Uuid> avatar;
  std::optional<Uuid> banner;

  static ProfileImages from_profile(const Profile& p);
};
QV_RECORD(ProfileImages, opt("avatar", &Self::avatar), opt("banner", &Self::banner))

// Replies of the lock commands.
struct LockStatus {
  bool enabled = false;
  std::uint32_t auto_minutes = 0;  // 0 while the lock is off
};
QV_RECORD(LockStatus, req("enabled", &Self::enabled), req("auto_minutes", &Self::auto_minutes))

// Reply of usage_stats.
struct UsageStats {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t files = 0;
  std::uint64_t file_bytes = 0;
  // Local day number to [own messages, others' messages], from 29 days before today on.
  std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> days;
  std::vector<std::uint64_t> hours = std::vector<std::uint64_t>(24);  // own messages per local hour
  std::vector<std::pair<Uuid, std::uint64_t>> top;  // at most 5, most messages first
};
QV_RECORD(UsageStats,
          req("sent", &Self::sent),
          req("received", &Self::received),
          req("files", &Self::files),
          req("file_bytes", &Self::file_bytes),
          req("days", &Self::days),
          req("hours", &Self::hours),
          req("top", &Self::top))

// Counts over every message of the store that is not deleted, in local time at the web
// interface's UTC offset (minutes, kept within -840..840).
UsageStats compute_usage_stats(const Store& store, std::int64_t now, std::int64_t utc_offset_minutes);

}  // namespace quorvelle::core
