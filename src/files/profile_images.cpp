// The user's avatar and banner: sealed blobs whose references live in the store's my_profile and
// travel to contacts only inside the conversations, as profile messages.
#include <mutex>

#include "chat/conversation_cache.hpp"
#include "files/blob_copies.hpp"
#include "files/file_commands.hpp"
#include "lib/core.hpp"
#include "lib/uploads.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/blobs/upload.hpp"

namespace quorvelle::app {

namespace files {
namespace {

std::mutex seam_mutex;
std::function<void(Core&)>& seam() {
  static std::function<void(Core&)> f;
  return f;
}

void run_seam(Core& core) {
  std::function<void(Core&)> f;
  {
    std::lock_guard lock(seam_mutex);
    f = seam();
  }
  if (f) f(core);
}

CommandError locked() { return CommandError::with_code("locked", texts::app_locked); }

}  // namespace

namespace testing {
void set_before_profile_swap(std::function<void(Core&)> f) {
  std::lock_guard lock(seam_mutex);
  seam() = std::move(f);
}
}  // namespace testing

std::optional<core::Profile> profile_images_of(const std::optional<std::string>& account,
                                               const std::string& own_account, const core::Store& store) {
  if (account && *account != own_account) {
    auto it = store.profiles.find(*account);
    if (it == store.profiles.end()) return std::nullopt;
    return it->second;
  }
  return store.my_profile;
}

core::Task<CommandResult<ProfileImages>> set_profile_image(Core& core, const Call& call) {
  auto upload = check_profile_image_upload(call);
  if (!upload) co_return std::unexpected(std::move(upload.error()));
  const bool banner = upload->which == "banner";

  // Counted as running for the app lock until the announcements are done.
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  core::ApiClient& api = admitted->api;

  std::optional<core::BlobRef> fresh;
  if (!upload->image.empty()) {
    auto uploading = core::upload_blob(api, upload->image, true, core.runtime().executor());
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(CommandError::from_client_error(uploaded.error()));
    store_blob_copy(core, uploaded->ref.id, *uploaded->container);
    fresh = std::move(uploaded->ref);
  }
  // Nothing of the new image stays when the change cannot be made.
  auto drop_fresh = [&] {
    if (fresh) remove_blob_copy(core, fresh->id);
  };

  auto account = co_await core.require_session();
  if (!account) {
    drop_fresh();
    co_return std::unexpected(std::move(account.error()));
  }

  run_seam(core);
  std::optional<core::BlobRef> old;
  {
    auto held = co_await core.local_state.lock();
    // A store sealed meanwhile takes no change: a throw-away store would lose the new image and
    // then delete the old one on the service.
    if (core.secure_store().is_locked()) {
      drop_fresh();
      co_return std::unexpected(locked());
    }
    core::Store scratch;
    auto store = core.account_store(*held, *account, scratch);
    if (!store) {
      drop_fresh();
      co_return std::unexpected(std::move(store.error()));
    }
    std::optional<core::BlobRef>& slot = banner ? (*store)->my_profile.banner : (*store)->my_profile.avatar;
    old = std::exchange(slot, fresh);
  }
  auto saving = core.save_local_state(*account);
  if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
  // Sealed after the swap: the save may not have written it, so the old image stays on the
  // service and nobody is told.
  if (core.secure_store().is_locked()) co_return std::unexpected(locked());

  if (old) {
    const std::string path = "/v1/blobs/" + old->id.to_string();
    auto deleting = api.request_bytes(core::HttpMethod::delete_, path);
    auto deleted = co_await std::move(deleting);
    (void)deleted;  // a blob left on the service is unreadable without its key
    remove_blob_copy(core, old->id);
  }

  auto refreshing = refresh_conversations(core);
  auto listed = co_await std::move(refreshing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  for (const auto& c : *listed) {
    if (c.my_state != core::MembershipState::active) continue;
    if (c.peer_state == core::MembershipState::declined) continue;
    auto sharing = core.share_my_profile(c.id);
    auto shared = co_await std::move(sharing);
    (void)shared;  // one conversation that fails does not stop the others
  }
  admitted->admission.leave();

  auto ids = co_await core.my_profile_ids();
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  co_return ProfileImages{ids->avatar, ids->banner};
}

core::Task<Outcome> profile_image(Core& core, std::optional<std::string> account, std::string which) {
  auto own = co_await core.require_session();
  if (!own) co_return std::move(own.error());
  std::optional<core::Profile> profile;
  {
    auto held = co_await core.local_state.lock();
    if (!core.secure_store().is_locked()) {
      core::Store scratch;
      auto store = core.account_store(*held, *own, scratch);
      if (store) profile = profile_images_of(account, *own, **store);
    }
  }
  if (!profile) co_return BytesReply{};
  std::optional<core::BlobRef>& image = which == "banner" ? profile->banner : profile->avatar;
  if (!image) co_return BytesReply{};
  auto fetching = core.fetch_blob(std::move(*image));
  auto plain = co_await std::move(fetching);
  if (!plain) co_return BytesReply{};
  co_return BytesReply{reply_bytes(plain->view())};
}

core::Task<CommandResult<ProfileImages>> my_profile_images(Core& core) {
  auto ids = co_await core.my_profile_ids();
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  co_return ProfileImages{ids->avatar, ids->banner};
}

}  // namespace files

core::Task<CommandResult<Core::ProfileIds>> Core::my_profile_ids() {
  auto account = co_await require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  ProfileIds ids;
  auto held = co_await local_state.lock();
  if (secure_store_->is_locked()) co_return ids;
  core::Store scratch;
  auto store = account_store(*held, *account, scratch);
  if (!store) co_return std::unexpected(std::move(store.error()));
  if (const auto& a = (*store)->my_profile.avatar) ids.avatar = a->id;
  if (const auto& b = (*store)->my_profile.banner) ids.banner = b->id;
  co_return ids;
}

}  // namespace quorvelle::app
