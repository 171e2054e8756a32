#pragma once
// Small list rules that several commands share, so that each applies them identically. Every
// helper builds a new list and leaves its input alone.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/search.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/messaging/views.hpp"
#include "quorvelle/core/records/devices.hpp"

namespace quorvelle::app {

// Member identifiers for a new group: trimmed, ASCII-lower-cased, without the caller's own; order,
// empty texts and repeats kept (the caller sorts and removes repeats).
std::vector<std::string> normalize_member_names(const std::vector<std::string>& requested, std::string_view own);

// Poll options trimmed, the empty ones left out; order and repeats kept.
std::vector<std::string> collect_poll_options(const std::vector<std::string>& options);

// A device of a verified account directory: account identifier, device identifier, MLS signature key.
using VerifiedDevice = std::tuple<std::string, std::string, Bytes>;

// The device identifiers of the directory that are not in `known`, in directory order.
std::vector<std::string> collect_unmatched_names(const std::vector<VerifiedDevice>& verified,
                                                 const std::vector<std::string>& known);

// The peer's key packages, then ours except the current device's, each in claim order.
std::vector<core::ClaimedKeyPackage> collect_chained_records(const std::vector<core::ClaimedKeyPackage>& peer,
                                                             const std::vector<core::ClaimedKeyPackage>& own,
                                                             const Uuid& current_device);

// A search hit before its view is built; it points into the store and lives no longer than the
// store stays unchanged.
struct SearchMatch {
  const Uuid* conversation = nullptr;
  const core::StoredMessage* message = nullptr;
  std::int64_t sent_at = 0;  // the message's, kept beside it for ordering
};

// The messages of every conversation of the store, or only the given one, that are not deleted,
// whose body or attachment name contains the query (both lower-cased by the Unicode rules; an
// empty query is in every text) and that pass the filter. Conversations in the store's order,
// messages in stored order. Ordering and limiting are the caller's.
std::vector<SearchMatch> collect_search_matches(const core::Store& store, const std::optional<Uuid>& conversation,
                                                std::string_view query, const core::SearchFilter& filter);
// The same matches, each as a hit with its view.
std::vector<core::MessageHit> collect_search_hits(const core::Store& store, const std::optional<Uuid>& conversation,
                                                  std::string_view query, const core::SearchFilter& filter);
std::vector<core::MessageHit> collect_file_hits(const core::Store& store, const std::optional<Uuid>& conversation);
std::vector<core::MessageHit> collect_starred_hits(const core::Store& store);

// The scheduled messages due at `now` (send_at <= now), in stored order.
std::vector<core::Scheduled> collect_due_scheduled(const std::vector<core::Scheduled>& scheduled, std::int64_t now);

// At most this many scheduled messages wait at once.
inline constexpr std::size_t kMaxScheduled = 100;

// Puts a new scheduled message into the store's list, which stays sorted by send_at (equal times
// in the order added): false, with the list unchanged and the body dropped, when it already holds
// kMaxScheduled entries or more; otherwise the entry gets an identifier from `new_id` (the
// process's version-7 message identifiers) and true.
bool add_scheduled(std::vector<core::Scheduled>& scheduled, const Uuid& conversation, std::string body,
                   std::int64_t send_at, const std::function<Uuid()>& new_id);

// One message of a conversation export. Members in byte order of their names.
struct ExportEntry {
  std::string author;  // the display name the interface gave, else the account identifier
  std::int64_t date = 0;
  bool edited = false;
  std::optional<std::string> file;
  std::optional<core::Poll> poll;
  std::string text;
};
QV_RECORD(ExportEntry,
          req("author", &Self::author),
          req("date", &Self::date),
          req("edited", &Self::edited),
          opt("file", &Self::file),
          opt("poll", &Self::poll),
          req("text", &Self::text))

// Deleted and disappearing messages are never exported.
std::vector<ExportEntry> collect_export_entries(const std::vector<core::StoredMessage>& messages,
                                                const std::map<std::string, std::string>& names);

// The choices that name an option of the poll, in the vote's order, repeats kept.
Bytes filter_vote_choices(const Bytes& choices, const std::vector<std::string>& options);

// The name and platform under which this device registers.
std::pair<std::string_view, std::string_view> device_name_and_platform();

}  // namespace quorvelle::app
