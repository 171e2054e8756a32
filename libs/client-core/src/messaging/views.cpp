#include "quorvelle/core/messaging/views.hpp"

#include "quorvelle/base/text.hpp"

namespace quorvelle::core {

namespace {
// Notices show the start of long texts only.
constexpr std::size_t kArrivedBodyChars = 200;
}  // namespace

AttachmentView AttachmentView::from_attachment(const Attachment& a) {
  return AttachmentView{a.kind,     a.name,      a.mime,     a.blob.size, a.width,
                        a.height,   a.duration_ms, a.waveform, a.thumbnail};
}

MessageView MessageView::from_stored(const StoredMessage& m) {
  MessageView v;
  v.id = m.id;
  v.author = m.author;
  v.mine = m.mine;
  v.body = m.body;
  v.reply_to = m.reply_to;
  v.forwarded = m.forwarded;
  v.sent_at = m.sent_at;
  v.edited = m.edited;
  v.deleted = m.deleted;
  v.reactions = m.reactions;
  v.expires_at = m.expires_at;
  if (m.attachment) v.attachment = AttachmentView::from_attachment(*m.attachment);
  v.sticker = m.sticker;
  v.poll = m.poll;
  v.starred = m.starred;
  return v;
}

ConversationPage ConversationPage::from_conversation(const Conversation* conversation,
                                                     std::optional<std::string> draft) {
  ConversationPage page;
  page.draft = std::move(draft);
  if (!conversation) return page;
  page.messages.reserve(conversation->messages.size());
  for (const auto& m : conversation->messages) page.messages.push_back(MessageView::from_stored(m));
  page.pinned = conversation->pinned;
  page.disappearing = conversation->disappearing;
  page.peer_read_up_to = conversation->peer_read_up_to;
  page.read_by = conversation->read_by;
  return page;
}

std::optional<ArrivedMessage> arrived_message(const Uuid& conversation, const std::string& author, bool mine,
                                              const Content& content) {
  if (mine) return std::nullopt;
  ArrivedMessage out{conversation, author, {}, std::nullopt};
  if (const auto* t = std::get_if<content::Text>(&content)) {
    out.body = t->body;
  } else if (const auto* a = std::get_if<content::Attachment>(&content)) {
    out.body = a->caption ? *a->caption : a->attachment.name;
    out.attachment = a->attachment.kind;
  } else if (const auto* s = std::get_if<content::Sticker>(&content)) {
    out.body = s->fallback;
  } else if (const auto* p = std::get_if<content::Poll>(&content)) {
    out.body = p->question;
  } else {
    return std::nullopt;
  }
  out.body = text::truncate_chars(out.body, kArrivedBodyChars);
  return out;
}

CallEvent call_event(const Uuid& conversation, const std::string& sender, bool mine, const content::Call& call,
                     std::int64_t sent_at, std::int64_t now) {
  CallEvent e;
  e.conversation_id = conversation;
  e.sender = sender;
  e.mine = mine;
  e.call_id = call.call_id;
  e.action = std::string(call_action_name(call.action));
  if (const auto* ring = std::get_if<call_action::Ring>(&call.action)) {
    // sent_at comes from another client and may be anything: the difference is taken unsigned.
    if (sent_at < now &&
        static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(sent_at) >= kMissedRingSeconds)
      e.action = "missed";
    e.key = ring->key;
    e.video = ring->video;
  } else if (const auto* join = std::get_if<call_action::Join>(&call.action)) {
    e.participant = join->participant;
  }
  return e;
}

ProfileImages ProfileImages::from_profile(const Profile& p) {
  ProfileImages out;
  if (p.avatar) out.avatar = p.avatar->id;
  if (p.banner) out.banner = p.banner->id;
  return out;
}

}  // namespace quorvelle::core
