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

}  // namespace quorvelle::core
