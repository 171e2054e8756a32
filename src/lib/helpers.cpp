/*
 * Builds filtered or converted lists from data the caller passes in and keeps nothing between
 * calls. The message collectors share one pattern: a given conversation is looked up on its own,
 * while no conversation means a walk over the whole store. Search runs in two stages, first light
 * matches that point into the store, then hits with a view built for each. The scheduled-message
 * functions work on one list: add_scheduled keeps it bounded and sorted, and collect_due_scheduled
 * copies the due entries out without removing them.
 */
#include "lib/helpers.hpp"

#include <algorithm>

#include "chat/history.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

namespace {

// Changes only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched: "ÉVA" becomes "Éva".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Visits the store's conversations (all, or only the given one) and turns each selected message
// into a hit.
template <class Select>
std::vector<core::MessageHit> collect_hits(const core::Store& store, const std::optional<Uuid>& only,
                                           Select&& select) {
  std::vector<core::MessageHit> hits;
  // The selection runs on the stored message, so a view is built only for those that pass.
  auto visit = [&](const Uuid& id, const core::Conversation& conversation) {
    for (const auto& m : conversation.messages)
      if (select(m)) hits.push_back(core::MessageHit{id, core::MessageView::from_stored(m)});
  };
  // An identifier the store does not hold gives an empty result; it does not fall back to all
  // conversations.
  if (only) {
    if (auto it = store.conversations.find(*only); it != store.conversations.end()) visit(it->first, it->second);
  } else {
    for (const auto& [id, conversation] : store.conversations) visit(id, conversation);
  }
  return hits;
}

}  // namespace

// `own` is compared as given, so it must already be trimmed and lower-case: with own "alice", the
// entry " Alice " is left out, but with own "Alice" it would stay.
std::vector<std::string> normalize_member_names(const std::vector<std::string>& requested, std::string_view own) {
  std::vector<std::string> out;
  out.reserve(requested.size());
  for (const auto& name : requested) {
    auto normalized = ascii_lower(text::trim(name));
    if (normalized != own) out.push_back(std::move(normalized));
  }
  return out;
}

std::vector<std::string> collect_poll_options(const std::vector<std::string>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) {
    // Trimming comes before the empty test, so an option of blanks alone is dropped too.
    auto trimmed = text::trim(option);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> collect_unmatched_names(const std::vector<VerifiedDevice>& verified,
                                                 const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& [account, device, key] : verified)
    if (std::find(known.begin(), known.end(), device) == known.end()) out.push_back(device);
  return out;
}

// Only `own` is filtered; an entry of `peer` with the current device's identifier would stay.
std::vector<core::ClaimedKeyPackage> collect_chained_records(const std::vector<core::ClaimedKeyPackage>& peer,
                                                             const std::vector<core::ClaimedKeyPackage>& own,
                                                             const Uuid& current_device) {
  std::vector<core::ClaimedKeyPackage> out = peer;
  for (const auto& package : own)
    if (package.device_id != current_device) out.push_back(package);
  return out;
}

std::vector<SearchMatch> collect_search_matches(const core::Store& store, const std::optional<Uuid>& conversation,
                                                std::string_view query, const core::SearchFilter& filter) {
  // Lower-cased once here, because message_matches_lowered takes a query that is already lowered.
  const std::string lowered = text::to_lower(query);
  std::vector<SearchMatch> matches;
  auto visit = [&](const Uuid& id, const core::Conversation& c) {
    for (const auto& m : c.messages)
      if (core::matches(filter, m) && message_matches_lowered(m, lowered)) matches.push_back(SearchMatch{&id, &m, m.sent_at});
  };
  if (conversation) {
    if (auto it = store.conversations.find(*conversation); it != store.conversations.end()) visit(it->first, it->second);
  } else {
    // The loop must bind by reference: the matches keep the addresses of `id` and of the messages,
    // and a copy would be gone after each round.
    for (const auto& [id, c] : store.conversations) visit(id, c);
  }
  return matches;
}

std::vector<core::MessageHit> collect_search_hits(const core::Store& store, const std::optional<Uuid>& conversation,
                                                  std::string_view query, const core::SearchFilter& filter) {
  std::vector<core::MessageHit> hits;
  for (const auto& match : collect_search_matches(store, conversation, query, filter))
    hits.push_back(core::MessageHit{*match.conversation, core::MessageView::from_stored(*match.message)});
  return hits;
}

std::vector<core::MessageHit> collect_file_hits(const core::Store& store, const std::optional<Uuid>& conversation) {
  return collect_hits(store, conversation,
                      [](const core::StoredMessage& m) { return m.attachment.has_value() && !m.deleted; });
}

std::vector<core::MessageHit> collect_starred_hits(const core::Store& store) {
  return collect_hits(store, std::nullopt, [](const core::StoredMessage& m) { return m.starred && !m.deleted; });
}

// Tests every entry, so it does not depend on the list being sorted. With now = 1000, an entry for
// 1000 is due and one for 1001 is not.
std::vector<core::Scheduled> collect_due_scheduled(const std::vector<core::Scheduled>& scheduled, std::int64_t now) {
  std::vector<core::Scheduled> due;
  for (const auto& s : scheduled)
    if (s.send_at <= now) due.push_back(s);
  return due;
}

bool add_scheduled(std::vector<core::Scheduled>& scheduled, const Uuid& conversation, std::string body,
                   std::int64_t send_at, const std::function<Uuid()>& new_id) {
  // Checked before `new_id` is called, so a refused message uses up no identifier. The hundredth
  // entry is still accepted, the next one is not.
  if (scheduled.size() >= kMaxScheduled) return false;
  scheduled.push_back(core::Scheduled{new_id(), conversation, std::move(body), send_at});
  // The new entry sits last before the sort, and a stable sort keeps it behind entries of equal
  // time: adding 20 to 10, 20, 30 puts it after the 20 already there.
  std::stable_sort(scheduled.begin(), scheduled.end(),
                   [](const core::Scheduled& a, const core::Scheduled& b) { return a.send_at < b.send_at; });
  return true;
}

std::vector<ExportEntry> collect_export_entries(const std::vector<core::StoredMessage>& messages,
                                                const std::map<std::string, std::string>& names) {
  std::vector<ExportEntry> out;
  for (const auto& m : messages) {
    // Having an expiry at all is enough to leave a message out, even when that time is still
    // ahead.
    if (m.deleted || m.expires_at) continue;
    ExportEntry e;
    auto name = names.find(m.author);
    e.author = name != names.end() ? name->second : m.author;
    e.date = m.sent_at;
    e.edited = m.edited;
    // Only the attachment's name is exported, not its content.
    if (m.attachment) e.file = m.attachment->name;
    e.poll = m.poll;
    e.text = m.body;
    out.push_back(std::move(e));
  }
  return out;
}

// Choices are zero-based indexes into `options`: with three options, the choices 0, 3, 1 become 0,
// 1. Without options nothing is kept.
Bytes filter_vote_choices(const Bytes& choices, const std::vector<std::string>& options) {
  Bytes out;
  for (auto c : choices)
    if (c < options.size()) out.push_back(c);
  return out;
}

std::pair<std::string_view, std::string_view> device_name_and_platform() {
  return {texts::device_name, texts::device_platform};
}

}  // namespace quorvelle::app
