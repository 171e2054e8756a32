/*
 * Turns stored messages, conversations, profiles and incoming content into the plain values that
 * pages, notices, call events, lists and statistics carry. The functions read a Store or a single
 * record and write nothing back; the current time and the time zone offset arrive as arguments. A
 * page converts its messages one by one, while a list item joins the conversation info with the
 * profile, draft and local conversation found under its ids, and leaves fields at their defaults
 * where a lookup fails. Times and sizes from other clients go through arithmetic that cannot wrap
 * around.
 */
#include "quorvelle/core/messaging/views.hpp"

#include <algorithm>
#include <limits>

#include "quorvelle/base/text.hpp"

namespace quorvelle::core {

namespace {
// Notices show the start of long texts only.
constexpr std::size_t kArrivedBodyChars = 200;
}  // namespace

AttachmentView AttachmentView::from_attachment(const Attachment& a) {
  // Filled by position, so this order must follow the field order of AttachmentView; swapping two
  // numbers such as width and height would still compile.
  return AttachmentView{a.kind,     a.name,      a.mime,     a.blob.size, a.width,
                        a.height,   a.duration_ms, a.waveform, a.thumbnail};
}

// A deleted message gives a view too, with its flag set, so the page keeps one view per stored
// message.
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
  // A conversation with no local record gives an empty page that still carries the draft.
  if (!conversation) return page;
  page.messages.reserve(conversation->messages.size());
  for (const auto& m : conversation->messages) page.messages.push_back(MessageView::from_stored(m));
  page.pinned = conversation->pinned;
  page.disappearing = conversation->disappearing;
  page.peer_read_up_to = conversation->peer_read_up_to;
  page.read_by = conversation->read_by;
  return page;
}

// Gives nothing for our own messages and for content other than the four kinds tested below, so
// callers can pass whatever was received.
std::optional<ArrivedMessage> arrived_message(const Uuid& conversation, const std::string& author, bool mine,
                                              const Content& content) {
  if (mine) return std::nullopt;
  ArrivedMessage out{conversation, author, {}, std::nullopt};
  if (const auto* t = std::get_if<content::Text>(&content)) {
    out.body = t->body;
  } else if (const auto* a = std::get_if<content::Attachment>(&content)) {
    // A caption that is present wins even when it is empty; the file name stands in only when
    // there is none.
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
  // A ring at least kMissedRingSeconds old becomes "missed"; one dated now or in the future stays
  // a ring. Testing sent_at < now first keeps the unsigned difference the true age: even the
  // smallest int64 with now = 100 gives 2^63 + 100, which fits.
  if (const auto* ring = std::get_if<call_action::Ring>(&call.action)) {
    // sent_at comes from another client and may be anything: the difference is taken unsigned.
    if (sent_at < now &&
        static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(sent_at) >= kMissedRingSeconds)
      e.action = "missed";
    // Filled for a missed ring as well, so a reader must look at the action before using the key.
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

namespace quorvelle::core {

namespace {

// List previews and drafts are cut to this many characters.
constexpr std::size_t kPreviewChars = 80;
constexpr std::size_t kTopConversations = 5;
// 14 hours either way.
constexpr std::int64_t kMaxOffsetMinutes = 840;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kCountedDays = 30;

// Rounds towards minus infinity, where C++ division rounds towards zero. For a = -1 and b = 86400
// the quotient is 0 with remainder -1, so the result is -1: the second before the epoch belongs to
// the day before it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Sums of sizes that other clients announced: never wrap around.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // Compares against max - b because a + b would already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // Two signed numbers overflow only when their signs agree, so the sign of b tells which end was
  // passed.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

// Members without a known profile or without an avatar are left out of the map. Our own avatar
// comes from my_profile, whatever store.profiles may hold for the same account.
std::map<std::string, Uuid> collect_member_avatars(const std::vector<GroupMember>& members, const Store& store,
                                                   std::string_view own_account) {
  std::map<std::string, Uuid> out;
  for (const auto& member : members) {
    const auto& account = member.profile.account_id;
    const Profile* profile = nullptr;
    if (account == own_account) {
      profile = &store.my_profile;
    } else if (auto it = store.profiles.find(account); it != store.profiles.end()) {
      profile = &it->second;
    }
    if (profile && profile->avatar) out.insert_or_assign(account, profile->avatar->id);
  }
  return out;
}

ConversationListItem ConversationListItem::build(const ConversationInfo& info, const Store& store,
                                                 std::string_view own_account) {
  ConversationListItem item;
  item.id = info.id;
  item.kind = info.kind;
  item.peer = info.peer;
  item.my_state = info.my_state;
  item.my_role = info.my_role;
  item.peer_state = info.peer_state;
  item.community_id = info.community_id;
  item.members = info.members;

  const Profile* peer_profile = nullptr;
  if (info.peer) {
    if (auto it = store.profiles.find(info.peer->account_id); it != store.profiles.end()) peer_profile = &it->second;
  }
  if (peer_profile && peer_profile->banner) item.peer_banner = peer_profile->banner->id;
  item.member_avatars = collect_member_avatars(info.members, store, own_account);
  if (auto it = store.drafts.find(info.id); it != store.drafts.end())
    item.draft = text::truncate_chars(it->second, kPreviewChars);

  const Conversation* local = nullptr;
  if (auto it = store.conversations.find(info.id); it != store.conversations.end()) local = &it->second;
  // Group data takes precedence: a group without an avatar leaves peer_avatar unset and does not
  // fall back to the peer's picture.
  if (local && local->group) {
    item.title = local->group->name;
    item.description = local->group->description;
    if (local->group->avatar) item.peer_avatar = local->group->avatar->id;
  } else if (peer_profile && peer_profile->avatar) {
    item.peer_avatar = peer_profile->avatar->id;
  }
  // Everything below needs the local messages; without them the item has no preview, and its
  // last_at stays unset for the sort.
  if (!local) return item;

  // Walks back from the end to the last message that is not deleted. If all are deleted, the
  // last_* fields stay unset, but unread and disappearing are still filled.
  for (auto it = local->messages.rbegin(); it != local->messages.rend(); ++it) {
    if (it->deleted) continue;
    const std::string& preview = it->body.empty() && it->attachment ? it->attachment->name : it->body;
    item.last = text::truncate_chars(preview, kPreviewChars);
    if (it->attachment) item.last_attachment = it->attachment->kind;
    item.last_author = it->author;
    item.last_at = it->sent_at;
    break;
  }
  item.unread = unread_count(*local);
  item.disappearing = local->disappearing;
  return item;
}

void sort_conversation_list(std::vector<ConversationListItem>& items) {
  // Items without a last message count as time 0 and so come after those with a positive time;
  // equal times keep the order they came in.
  std::stable_sort(items.begin(), items.end(), [](const ConversationListItem& a, const ConversationListItem& b) {
    return a.last_at.value_or(0) > b.last_at.value_or(0);
  });
}

UsageStats compute_usage_stats(const Store& store, std::int64_t now, std::int64_t utc_offset_minutes) {
  // Clamped before the multiplication, which then cannot overflow: the offset stays within -50400
  // and 50400 seconds.
  const std::int64_t offset = std::clamp(utc_offset_minutes, -kMaxOffsetMinutes, kMaxOffsetMinutes) * 60;
  // Today is one of the 30 days, hence the minus one: on local day 20000 the count starts at day
  // 19971.
  const std::int64_t start_day = floor_div(add_saturating(now, offset), kDaySeconds) - (kCountedDays - 1);

  UsageStats stats;
  std::vector<std::pair<Uuid, std::uint64_t>> per_conversation;
  for (const auto& [id, conversation] : store.conversations) {
    std::uint64_t counted = 0;
    for (const auto& m : conversation.messages) {
      if (m.deleted) continue;
      ++counted;
      const std::int64_t local = add_saturating(m.sent_at, offset);
      const std::int64_t day = floor_div(local, kDaySeconds);
      // The remainder takes the sign of local. For -1 it is -1, and adding a day gives 86399, hour
      // 23; without that step the index into hours would be negative.
      std::int64_t second_of_day = local % kDaySeconds;
      if (second_of_day < 0) second_of_day += kDaySeconds;
      if (m.mine) {
        ++stats.sent;
        ++stats.hours[static_cast<std::size_t>(second_of_day / 3600)];
      } else {
        ++stats.received;
      }
      // Older messages miss only the daily counts; the totals, hours, files and top list cover the
      // whole store.
      if (day >= start_day) {
        auto& pair = stats.days[day];
        ++(m.mine ? pair.first : pair.second);
      }
      if (m.attachment) {
        ++stats.files;
        stats.file_bytes = add_saturating(stats.file_bytes, m.attachment->blob.size);
      }
    }
    if (counted > 0) per_conversation.emplace_back(id, counted);
  }
  // Conversations with equal counts keep the store's iteration order, which decides who stays when
  // the list is cut to five.
  std::stable_sort(per_conversation.begin(), per_conversation.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (per_conversation.size() > kTopConversations) per_conversation.resize(kTopConversations);
  stats.top = std::move(per_conversation);
  return stats;
}

}  // namespace quorvelle::core
