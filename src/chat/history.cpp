/*
 * Applies one message content to a stored conversation: apply_content_to_history visits it with
 * Apply, whose overloads add a message through insert_stored_message or change what is already
 * stored. Without a HistoryIndex, lookups scan the vector and an insertion leaves it sorted; with
 * one, lookups go by hash, and messages are appended and sorted later in finish. Insertions and
 * sorts move messages, so a pointer from a lookup is good only until the next one.
 */
#include "chat/history.hpp"

#include <algorithm>
#include <limits>

#include "lib/helpers.hpp"
#include "quorvelle/base/text.hpp"

namespace quorvelle::app {

using core::Conversation;
using core::StoredMessage;

namespace {

StoredMessage* find_message(Conversation& c, const Uuid& id) {
  for (auto& m : c.messages)
    if (m.id == id) return &m;
  return nullptr;
}

void erase_value(std::vector<Uuid>& list, const Uuid& id) { std::erase(list, id); }

// Compares before adding, because overflow of a signed sum is undefined. With t 10 below the
// maximum and 60 seconds, the result is the maximum itself.
std::int64_t add_seconds(std::int64_t t, std::uint32_t seconds) {
  if (t > std::numeric_limits<std::int64_t>::max() - seconds) return std::numeric_limits<std::int64_t>::max();
  return t + seconds;
}

struct Apply {
  Conversation& conversation;
  const std::string& author;
  bool mine;
  std::int64_t sent_at;
  std::int64_t reference_time;
  const Clock& clock;
  HistoryIndex* index;

  void insert(NewMessage m) const {
    insert_stored_message(conversation, author, mine, sent_at, reference_time, std::move(m), clock, index);
  }
  StoredMessage* find_message(Conversation& c, const Uuid& id) const {
    return index ? index->find(id) : app::find_message(c, id);
  }

  void operator()(const core::content::Text& c) const {
    insert({c.id, c.body, c.reply_to, c.forwarded, c.expires_in, std::nullopt, std::nullopt, std::nullopt});
  }
  void operator()(const core::content::Attachment& c) const {
    insert({c.id, c.caption.value_or(std::string()), c.reply_to, c.forwarded, c.expires_in, c.attachment,
            std::nullopt, std::nullopt});
  }
  void operator()(const core::content::Sticker& c) const {
    insert({c.id, c.fallback, c.reply_to, false, c.expires_in, std::nullopt, c.sticker, std::nullopt});
  }
  void operator()(const core::content::Poll& c) const {
    insert({c.id, c.question, std::nullopt, false, c.expires_in, std::nullopt, std::nullopt,
            core::Poll{c.options, c.multiple, {}}});
  }

  // Only the author edits, never a deleted message, a poll or a sticker; no time limit.
  void operator()(const core::content::Edit& c) const {
    auto* m = find_message(conversation, c.target);
    if (!m || m->author != author || m->deleted || m->poll || m->sticker) return;
    m->body = c.body;
    m->edited = true;
  }

  // Only the author deletes; the message stays as an empty tombstone. The pin goes either way.
  void operator()(const core::content::Delete& c) const {
    if (auto* m = find_message(conversation, c.target); m && m->author == author) {
      // The entry keeps its id, so insert_stored_message still sees a repeated delivery as a
      // duplicate and the text does not come back.
      m->deleted = true;
      m->body.clear();
      m->reactions.clear();
      m->attachment.reset();
      m->sticker.reset();
      m->poll.reset();
      m->starred = false;
    }
    erase_value(conversation.pinned, c.target);
  }

  void operator()(const core::content::Reaction& c) const {
    auto* m = find_message(conversation, c.target);
    if (!m || m->deleted) return;
    auto& who = m->reactions[c.emoji];
    // Taking the author out first keeps a repeated reaction from counting twice. The lookup above
    // creates a list even for the removal of an emoji nobody used, so empty lists are swept out
    // below.
    std::erase(who, author);
    if (!c.remove) who.push_back(author);
    std::erase_if(m->reactions, [](const auto& entry) { return entry.second.empty(); });
  }

  // Our own devices' read marks say nothing about what others have read.
  void operator()(const core::content::Read& c) const {
    if (mine) return;
    conversation.peer_read_up_to = c.up_to;
    conversation.read_by[author] = c.up_to;
  }

  void operator()(const core::content::Pin& c) const {
    // Removing first avoids a double entry; pinning again moves the message to the end of the
    // list.
    erase_value(conversation.pinned, c.target);
    if (c.pinned && find_message(conversation, c.target)) conversation.pinned.push_back(c.target);
  }

  void operator()(const core::content::Disappearing& c) const { conversation.disappearing = c.seconds; }

  void operator()(const core::content::GroupInfo& c) const {
    // Starts from an empty value, so a description or avatar that the content leaves out clears
    // the old one. The sender's role is not looked at here; apply_inbox_results checks it
    // beforehand.
    core::GroupMeta meta;
    meta.name = std::string(text::trim(c.name));
    if (c.description && !text::is_blank(*c.description)) meta.description = c.description;
    meta.avatar = c.avatar;
    conversation.group = std::move(meta);
  }

  void operator()(const core::content::Vote& c) const {
    auto* m = find_message(conversation, c.target);
    if (!m || m->deleted || !m->poll) return;
    Bytes choices = filter_vote_choices(c.choices, m->poll->options);
    // Sorting comes first because unique drops only adjacent repeats. Choices 3, 1, 3 that pass
    // the filter become 1, 3, and a single-choice poll keeps the lowest, 1. An empty result
    // withdraws the author's earlier vote.
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    if (!m->poll->multiple && choices.size() > 1) choices.resize(1);
    if (choices.empty()) m->poll->votes.erase(author);
    else m->poll->votes[author] = std::move(choices);
  }

  // Events and profile updates, not history.
  void operator()(const core::content::Typing&) const {}
  void operator()(const core::content::Call&) const {}
  void operator()(const core::content::Profile&) const {}
};

}  // namespace

bool history_before(const StoredMessage& a, const StoredMessage& b) {
  if (a.sent_at != b.sent_at) return a.sent_at < b.sent_at;
  return a.id < b.id;
}

void insert_stored_message(Conversation& conversation, const std::string& author, bool mine,
                           std::int64_t envelope_sent_at, std::int64_t reference_time, NewMessage message,
                           const Clock& clock, HistoryIndex* index) {
  if (index ? index->contains(message.id) : find_message(conversation, message.id) != nullptr) return;
  // Serves both the expiry and the lower bound of sent_at. With now 100 and a claim of 200, a
  // reference of 90 gives 100 and one of 150 gives 150; a claim of 50 makes both bounds 50 and is
  // kept as it is.
  const std::int64_t now = clock.now_unix();

  StoredMessage m;
  // The message's own delay wins over the conversation's, even a delay of 0, which expires at now.
  if (auto delay = message.expires_in ? message.expires_in : conversation.disappearing)
    m.expires_at = add_seconds(now, *delay);
  // The sender's clock is believed unless it claims a time still to come here; then the message
  // takes its reference time, kept between our clock and the claim.
  m.sent_at = std::clamp(reference_time, std::min(now, envelope_sent_at), envelope_sent_at);

  m.id = message.id;
  m.author = author;
  m.mine = mine;
  m.body = std::move(message.body);
  m.reply_to = message.reply_to;
  m.forwarded = message.forwarded;
  m.attachment = std::move(message.attachment);
  m.sticker = std::move(message.sticker);
  m.poll = std::move(message.poll);
  if (index) {
    index->insert(std::move(m));
    return;
  }
  auto& messages = conversation.messages;
  if (std::is_sorted(messages.begin(), messages.end(), history_before)) {
    // After every message it does not precede: what a stable re-sort of the appended list gives.
    messages.insert(std::upper_bound(messages.begin(), messages.end(), m, history_before), std::move(m));
  } else {
    messages.push_back(std::move(m));
    std::stable_sort(messages.begin(), messages.end(), history_before);
  }
}

HistoryIndex::HistoryIndex(Conversation& conversation)
    : conversation_(&conversation),
      // A history an older version left out of order is put in order by the first insertion, as a
      // plain insertion does.
      sorted_(std::is_sorted(conversation.messages.begin(), conversation.messages.end(), history_before)) {
  locate();
}

void HistoryIndex::locate() {
  const auto& messages = conversation_->messages;
  ids_.clear();
  ids_.reserve(messages.size());
  // emplace keeps the first position of a repeated id, which is the message a front-to-back scan
  // would find.
  for (std::size_t i = 0; i < messages.size(); ++i) ids_.emplace(messages[i].id, i);
}

void HistoryIndex::finish() {
  if (!unordered_) return;
  std::stable_sort(conversation_->messages.begin(), conversation_->messages.end(), history_before);
  locate();
  unordered_ = false;
  sorted_ = true;
}

StoredMessage* HistoryIndex::find(const Uuid& id) {
  // An unknown id returns before finish, so it costs no sort. For a known one the position is read
  // after finish, which may have moved the message.
  if (!ids_.contains(id)) return nullptr;
  finish();
  return &conversation_->messages[ids_.find(id)->second];
}

void HistoryIndex::insert(StoredMessage message) {
  auto& messages = conversation_->messages;
  // Comparing with the last message is enough while the rest is in order. After times 10 and 20, a
  // 15 sets the flag and a later 30 leaves it set, until finish sorts all four at once.
  if (!sorted_ || (!messages.empty() && history_before(message, messages.back()))) unordered_ = true;
  ids_.emplace(message.id, messages.size());
  messages.push_back(std::move(message));
}

void apply_content_to_history(Conversation& conversation, const std::string& author, bool mine,
                              const core::Envelope& envelope, std::int64_t reference_time, const Clock& clock,
                              HistoryIndex* index) {
  std::visit(Apply{conversation, author, mine, envelope.sent_at, reference_time, clock, index}, envelope.content);
}

bool message_matches_lowered(const StoredMessage& message, std::string_view lowered_query) {
  if (message.deleted) return false;
  // An empty query is found in any text, so it matches each message that is not deleted.
  if (text::to_lower(message.body).find(lowered_query) != std::string::npos) return true;
  return message.attachment && text::to_lower(message.attachment->name).find(lowered_query) != std::string::npos;
}

// The pointers refer into the conversation's own vector, so they must be used before its messages
// change.
std::vector<const StoredMessage*> search_in_conversation(const Conversation& conversation, std::string_view query) {
  const std::string lowered = text::to_lower(query);
  std::vector<const StoredMessage*> out;
  for (const auto& m : conversation.messages)
    if (message_matches_lowered(m, lowered)) out.push_back(&m);
  return out;
}

}  // namespace quorvelle::app
