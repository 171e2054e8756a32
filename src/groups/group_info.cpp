// What the group commands share: resolving typed names to accounts, reading a group's
// information from the local store, and sending it; and the command that renames a group.
#include <algorithm>
#include <functional>
#include <memory>

#include "files/blob_copies.hpp"
#include "groups/group_commands.hpp"
#include "lib/core.hpp"
#include "lib/uploads.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/blobs/upload.hpp"
#include "quorvelle/core/messaging/checks.hpp"
#include "quorvelle/core/runtime/ordered_fan_out.hpp"

namespace quorvelle::app {

namespace {

// At most this many lookups wait for the service at once.
constexpr std::size_t kLookupsInFlight = 16;

using Lookup = core::ClientResult<core::PublicProfile>;

// The name is taken by value so that the coroutine's own frame keeps the text while the request
// waits. `api` is only referred to and must outlive the task.
core::Task<Lookup> look_up(core::ApiClient& api, std::string name) {
  auto looking = api.lookup_user(name);
  co_return co_await std::move(looking);
}

}  // namespace

// The result is sorted and free of duplicates, so it does not follow the order of the typed names.
// No usable name gives an empty list and not an error; callers have to test for that, as
// add_members does.
core::Task<CommandResult<std::vector<std::string>>> Core::resolve_member_ids(std::vector<std::string> identifiers) {
  auto admitted = unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  // Shared with `start`, which is moved into the fan-out and reads the names by index whenever a
  // lookup begins.
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& typed : identifiers) {
    // Trimmed before the "@" signs are taken off, so "  @@zoe " is looked up as "zoe". Entries
    // with nothing left are skipped without an error.
    std::string_view name = text::trim(typed);
    while (!name.empty() && name.front() == '@') name.remove_prefix(1);
    if (!name.empty()) names->emplace_back(name);
  }
  // In order, a few at a time: the first failed lookup in order is the error, as one by one.
  core::ApiClient& api = admitted->api;
  std::function<core::Task<Lookup>(std::size_t)> start = [&api, names](std::size_t i) { return look_up(api, (*names)[i]); };
  auto looking = core::ordered_fan_out<Lookup>(names->size(), kLookupsInFlight, std::move(start));
  auto profiles = co_await std::move(looking);
  std::vector<std::string> ids;
  ids.reserve(profiles.size());
  // Each entry has two layers: whether the lookup was started, then its result. With a, b and c,
  // where b failed and c was not started, a's identifier is read, then b's error is returned and c
  // is not reached.
  for (auto& profile : profiles) {
    if (!profile) break;  // not started: a failure comes before it
    if (!*profile) co_return std::unexpected(CommandError::from_client_error(profile->error()));
    ids.push_back(std::move((*profile)->account_id));
  }
  // Different typed names can lead to one account, for example "zoe" and "@zoe", so duplicates are
  // removed on the identifiers and not on the names.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

// The sealed flag is lost here, so a caller cannot tell default information from the group's own.
// Code that builds new information from the old uses read_group_meta instead, as update_info does.
core::Task<CommandResult<core::GroupMeta>> Core::group_meta(Uuid conversation) {
  auto reading = groups::read_group_meta(*this, conversation);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(read->meta);
}

namespace groups {

core::Task<CommandResult<GroupMetaRead>> read_group_meta(Core& core, Uuid conversation) {
  auto account = co_await core.require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto held = co_await core.local_state.lock();
  GroupMetaRead out;
  // Read under the same hold of the lock as the store below, with no suspension in between, so
  // that the flag describes the store the information comes from.
  out.sealed = core.secure_store().is_locked();
  core::Store scratch;
  auto store = core.account_store(*held, *account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  // An unknown conversation, or one without group information, is not an error: `meta` keeps its
  // defaults, with an empty name. What is found is copied, so the result stays valid after the
  // lock is released.
  if (auto it = (*store)->conversations.find(conversation); it != (*store)->conversations.end() && it->second.group)
    out.meta = *it->second.group;
  co_return out;
}

// A field left unset in `meta` goes out unset, so callers must first fill in whatever should stay.
core::Task<CommandResult<void>> send_group_info(Core& core, Uuid conversation, core::GroupMeta meta) {
  core::content::GroupInfo info{std::move(meta.name), std::move(meta.description), std::move(meta.avatar)};
  auto sending = core.send_content(conversation, std::move(info));
  co_return co_await std::move(sending);
}

// The new information is built from nothing, and only the image is carried over from the stored
// one. A description that is not given, or is only white space, therefore clears the present one.
core::Task<CommandResult<void>> update_info(Core& core, Uuid id, std::string name, std::optional<std::string> description) {
  const std::string trimmed(text::trim(name));
  const std::size_t chars = text::char_count(trimmed);
  if (chars == 0 || chars > core::limits::group_name_chars)
    co_return std::unexpected(CommandError::invalid_input(texts::group_name_invalid));
  auto reading = read_group_meta(core, id);
  auto current = co_await std::move(reading);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // The empty stand-in store knows no image: information built from it would remove the group's
  // image for every member.
  if (current->sealed) co_return std::unexpected(CommandError::with_code("locked", texts::app_locked));
  core::GroupMeta next;
  next.name = trimmed;
  if (description) {
    std::string kept(text::trim(*description));
    if (!kept.empty()) next.description = std::move(kept);
  }
  next.avatar = std::move(current->meta.avatar);
  auto sending = send_group_info(core, id, std::move(next));
  co_return co_await std::move(sending);
}

// `call` is held by reference across every wait; this works because Bridge::invoke keeps the call
// in its task until the handler has finished.
core::Task<CommandResult<void>> set_group_image(Core& core, const Call& call) {
  auto upload = check_group_image_upload(call);
  if (!upload) co_return std::unexpected(std::move(upload.error()));
  const Uuid id = upload->conversation;
  auto reading = read_group_meta(core, id);
  auto current = co_await std::move(reading);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // The stand-in store knows neither name nor description: information built from it would
  // erase them for every member.
  if (current->sealed) co_return std::unexpected(CommandError::with_code("locked", texts::app_locked));
  // Tested before the upload, so that a group whose name is not known here costs no transfer and
  // is not sent information with an empty name.
  if (current->meta.name.empty()) co_return std::unexpected(CommandError::invalid_input(texts::group_without_name));
  core::GroupMeta next = std::move(current->meta);
  // Dropped before the body is looked at: an empty body then goes straight to the sending, without
  // an image. The new reference is set only after the upload has succeeded, and a failed upload
  // returns with nothing sent.
  next.avatar.reset();
  if (!upload->image.empty()) {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    auto uploading = core::upload_blob(admitted->api, upload->image, true, core.runtime().executor());
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(CommandError::from_client_error(uploaded.error()));
    // Has to come before the next line, which moves `ref` away together with the id read here.
    store_blob_copy(core, uploaded->ref.id, *uploaded->container);
    next.avatar = std::move(uploaded->ref);
  }
  auto sending = send_group_info(core, id, std::move(next));
  co_return co_await std::move(sending);
}

// Only a failure to read the local information is returned as an error. Information from the
// sealed store has no image, so it ends in the same empty reply as a group without one.
core::Task<Outcome> group_image(Core& core, Uuid id) {
  auto reading = read_group_meta(core, id);
  auto current = co_await std::move(reading);
  if (!current) co_return std::move(current.error());
  if (!current->meta.avatar) co_return BytesReply{};
  auto fetching = core.fetch_blob(std::move(*current->meta.avatar));
  auto plain = co_await std::move(fetching);
  if (!plain) co_return BytesReply{};
  co_return BytesReply{reply_bytes(plain->view())};
}

}  // namespace groups
}  // namespace quorvelle::app
