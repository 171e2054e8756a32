#pragma once
// How every message content changes the local history of a conversation. The send path and inbox
// synchronisation apply contents through the same rules, so that all of an account's devices
// agree on the history. The rules are silent: a content that names an unknown message, or that
// its sender may not apply, changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/core/messaging/store.hpp"

namespace quorvelle::app {

// What a run of contents applied to one conversation (an inbox batch) keeps from one to the next,
// so that each costs a look-up instead of scans of the whole history: the ids of its messages,
// their positions while known, and whether new messages wait to be put in order. Messages that
// arrive out of order are appended and the history is sorted once, when a position is next
// needed or at `finish` (the destructor finishes too): the same order as inserting them one by
// one. It stays valid while the conversation's messages change only through the functions below
// that are given it.
class HistoryIndex {
 public:
  explicit HistoryIndex(core::Conversation& conversation);
  ~HistoryIndex() { finish(); }
  HistoryIndex(const HistoryIndex&) = delete;
  HistoryIndex& operator=(const HistoryIndex&) = delete;

  // The first stored message with this id, as a plain scan finds it.
  core::StoredMessage* find(const Uuid& id);
  [[nodiscard]] bool contains(const Uuid& id) const { return ids_.contains(id); }
  // Adds a message of a new id; the history is in order again after `finish`.
  void insert(core::StoredMessage message);
  // Puts the history in order.
  void finish();

 private:
  void locate();

  core::Conversation* conversation_;
  bool sorted_;            // the history was in order when last sorted or first seen
  bool unordered_ = false;  // messages were appended since, out of order
  std::unordered_map<Uuid, std::size_t> ids_;  // an id and, while `unordered_` is false, its position
};

// `reference_time` is when the content was sent (the send path: now) or received (inbox: the
// service's receipt time). `clock` gives the time of insertion, from which expiry is counted.
// With an index of the conversation (kept up to date here), the same changes cost no scan.
void apply_content_to_history(core::Conversation& conversation, const std::string& author, bool mine,
                              const core::Envelope& envelope, std::int64_t reference_time, const Clock& clock,
                              HistoryIndex* index = nullptr);

// What a new message holds besides its author and times.
struct NewMessage {
  Uuid id;
  std::string body;
  std::optional<Uuid> reply_to;
  bool forwarded = false;
  std::optional<std::uint32_t> expires_in;
  std::optional<core::Attachment> attachment;
  std::optional<std::string> sticker;
  std::optional<core::Poll> poll;
};

// Adds a message unless one with its id is already there (an echo of our own send, a repeated
// inbox item), keeping the history sorted.
void insert_stored_message(core::Conversation& conversation, const std::string& author, bool mine,
                           std::int64_t envelope_sent_at, std::int64_t reference_time, NewMessage message,
                           const Clock& clock, HistoryIndex* index = nullptr);

// History order: sent_at, then the identifiers' bytes.
bool history_before(const core::StoredMessage& a, const core::StoredMessage& b);

// Messages after our read mark that are neither ours nor deleted; all of them when the mark is
// unset or names no stored message. The conversation list item counts the same way.
using core::unread_count;

// True when the message is not deleted and its body, or its attachment's file name, contains the
// already lower-cased query (full Unicode lower-casing on both sides).
bool message_matches_lowered(const core::StoredMessage& message, std::string_view lowered_query);

// The messages that match the query, in history order.
std::vector<const core::StoredMessage*> search_in_conversation(const core::Conversation& conversation,
                                                               std::string_view query);

}  // namespace quorvelle::app
