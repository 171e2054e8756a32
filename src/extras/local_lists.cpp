// Stars, the files list, usage figures and the conversation export: each reads or changes the
// account's store under the local-state lock and asks nothing of the service.
#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "extras/local_commands.hpp"
#include "files/saving.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::extras {

namespace {

using Hits = std::vector<core::MessageHit>;

// Newest first, equal times in the order collected, then the first kMaxListedHits.
Hits newest_first(Hits hits) {
  // The sort has to be stable because equal send times keep the order the collectors found them
  // in; a plain sort could shuffle them between two calls.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const core::MessageHit& a, const core::MessageHit& b) { return a.message.sent_at > b.message.sent_at; });
  // Cutting after the sort means the oldest hits are the ones dropped: 620 hits lose the 120
  // oldest. The size test matters, since resizing a shorter list would pad it with empty hits.
  if (hits.size() > kMaxListedHits) hits.resize(kMaxListedHits);
  return hits;
}

constexpr std::string_view kExportExtension = ".json";
// The name filter keeps 200 characters; the stem leaves room for the extension within them.
constexpr std::size_t kExportStemChars = 200 - kExportExtension.size();

}  // namespace

// Changes the star in memory under the lock, then writes the store. The inner block ends the lock
// before the save starts, and a store error returns before anything is written.
core::Task<CommandResult<void>> star_message(Core& core, Uuid id, Uuid message, bool on) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  {
    auto held = co_await core.local_state.lock();
    // The pointer from account_store may refer to this local, so it is declared outside the call
    // and has to live as long as the pointer is used.
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    // Looked up with find rather than the index operator, so an unknown conversation is not
    // created. The loop does not stop at a first match, because more than one message may carry
    // the id.
    if (auto it = (*store)->conversations.find(id); it != (*store)->conversations.end())
      for (auto& m : it->second.messages)
        if (m.id == message) m.starred = on;
  }
  auto saving = core.save_local_state(*account);
  co_return co_await std::move(saving);
}

core::Task<CommandResult<Hits>> starred_list(Core& core) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  Hits hits;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    hits = collect_starred_hits(**store);
  }
  // Sorting and cutting work on the collected list once the lock is released, so a long list does
  // not keep other users of the local state waiting.
  co_return newest_first(std::move(hits));
}

core::Task<CommandResult<Hits>> files_list(Core& core, std::optional<Uuid> conversation) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  Hits hits;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    // An absent conversation is passed on as it is and stands for all conversations; the lock
    // covers just this collecting step.
    hits = collect_file_hits(**store, conversation);
  }
  co_return newest_first(std::move(hits));
}

core::Task<CommandResult<core::UsageStats>> usage_stats(Core& core, std::int64_t offset_minutes) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The time is taken before waiting for the lock, so a long wait does not shift the moment the
  // figures are computed for.
  const std::int64_t now = core.clock().now_unix();
  auto held = co_await core.local_state.lock();
  core::Store scratch;
  auto store = core.account_store(*held, *account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  // Computed while the lock is still held, as the figures are read directly from the store and not
  // from a copy.
  co_return core::compute_usage_stats(**store, now, offset_minutes);
}

std::string export_file_name(std::string_view name) {
  // A title that peers set: only its last component, cleaned, names the file.
  std::string stem = text::truncate_chars(attachment_file_name(name, "conversation"), kExportStemChars);
  // Added after the cut, so a long title cannot push the extension off: a 300-character title is
  // cut to 195, and the 5 of ".json" bring it to 200.
  stem.append(kExportExtension);
  return stem;
}

core::Task<CommandResult<std::string>> export_conversation(Core& core, Uuid id, std::string name,
                                                           std::map<std::string, std::string> authors) {
  auto requiring = core.require_session();
  auto account = co_await std::move(requiring);
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::vector<ExportEntry> entries;
  {
    auto held = co_await core.local_state.lock();
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) co_return std::unexpected(std::move(store.error()));
    // An unknown conversation is no error: the entries stay empty and the export is written as an
    // empty array.
    if (auto it = (*store)->conversations.find(id); it != (*store)->conversations.end())
      entries = collect_export_entries(it->second.messages, authors);
  }
  std::string text;
  // The text is parsed again just to indent it, and ordered_json is needed because the default
  // json type would sort the members by name. An exception here becomes a command error before any
  // file is created.
  try {
    // Members in the order the records write them, two spaces a level.
    text = nlohmann::ordered_json::parse(json::to_text(entries))
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    co_return std::unexpected(CommandError::invalid_input(texts::file_save_failed));
  }
  // The file is written with the lock long released, so a slow disk does not block the other
  // commands on the local state.
  co_return save_to_downloads(export_file_name(name), as_bytes(text));
}

}  // namespace quorvelle::app::extras
