#pragma once
// The attachment and profile-image commands: sending a file sealed as a blob and announced in
// its conversation, reading or saving a received one, and the user's avatar and banner, which
// travel sealed and are announced in every active conversation.
#include <functional>
#include <optional>
#include <string>

#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

namespace files {

// The raw body and the header "x-meta" (base64url of an UploadMeta): sealed, uploaded, kept as
// the local copy, then sent as an attachment message.
core::Task<CommandResult<void>> send_attachment(Core& core, const Call& call);
// The attachment's plaintext, from the local copy or one download.
core::Task<Outcome> attachment_bytes(Core& core, Uuid conversation, Uuid message);
// The attachment written into Downloads under a free name; the full path.
core::Task<CommandResult<std::string>> save_attachment(Core& core, Uuid conversation, Uuid message);

struct ProfileImages {
  std::optional<Uuid> avatar;
  std::optional<Uuid> banner;
};
// Both keys always written, null for an image that is not set.
QV_RECORD(ProfileImages, opt("avatar", &Self::avatar), opt("banner", &Self::banner))

// Header "x-which" ("avatar" or "banner") and the image as the raw body (empty: remove it).
core::Task<CommandResult<ProfileImages>> set_profile_image(Core& core, const Call& call);
// The image's plaintext; empty bytes when there is none or it cannot be fetched.
core::Task<Outcome> profile_image(Core& core, std::optional<std::string> account, std::string which);
core::Task<CommandResult<ProfileImages>> my_profile_images(Core& core);

// The profile of `account` (another account's announced images), or the user's own when none is
// given or it is the user's own account; none for an account that never announced one.
std::optional<core::Profile> profile_images_of(const std::optional<std::string>& account,
                                               const std::string& own_account, const core::Store& store);

void route_file_commands(Bridge& bridge);

namespace testing {
// Runs right before set_profile_image takes the local-state lock for its swap (tests lock the
// application there); empty by default.
void set_before_profile_swap(std::function<void(Core&)> seam);
}  // namespace testing

}  // namespace files
}  // namespace quorvelle::app
