// Creating a private channel: the name checked, the members looked up, then under the MLS-state
// lock the claims, the group, its registration under the community; after the lock, the
// conversation list and the first message with the channel's name.
#include "communities/private_channels.hpp"

#include <algorithm>
#include <optional>

#include "chat/conversation_cache.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/communities/private_channels.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "quorvelle/core/messaging/envelope.hpp"

namespace quorvelle::app::communities {
namespace {

using core::ClientError;

constexpr std::size_t kMaxNameChars = 48;

CommandError from(const ClientError& e) { return CommandError::from_client_error(e); }

// Under the MLS-state lock, held from the claims to the service's answer. The new group reaches
// the state file before the service can hand out its welcome; a refusal takes it out again.
core::Task<CommandResult<core::ChannelCreated>> make_and_register(Core& core, core::ApiClient& api, const Uuid& community,
                                                                  const std::vector<std::string>& resolved) {
  auto held = co_await core.mls_state.lock();
  if (!*held) co_return std::unexpected(CommandError::invalid_input(texts::encryption_not_ready));
  core::E2eeState& state = **held;
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(from(ClientError::unauthorized()));
  const std::string me = session->account_id;
  const Uuid my_device = session->device_id;
  session.reset();

  auto members = normalize_member_names(resolved, me);
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());

  auto claiming = core::claim_member_key_packages(api, members);
  auto packages = co_await std::move(claiming);
  if (!packages) co_return std::unexpected(from(packages.error()));
  auto claiming_mine = core::claim_key_packages(api, me);
  auto mine = co_await std::move(claiming_mine);
  if (!mine) co_return std::unexpected(from(mine.error()));
  for (auto& kp : mine->key_packages)
    if (kp.device_id != my_device) packages->push_back(std::move(kp));
  // Without a device to welcome there would be no welcome; a group made for nothing would be
  // dropped again, so none is made.
  if (packages->empty()) co_return std::unexpected(CommandError::invalid_input(texts::private_channel_nobody));

  auto before = state.snapshot();
  if (!before) co_return std::unexpected(from(before.error()));
  auto drop_group = [&] { state.restore_snapshot(std::move(*before)); };
  auto persist = core.state_writer();

  auto made = core::create_group_with(state, std::move(*packages));
  if (!made) {
    drop_group();
    co_return std::unexpected(from(made.error()));
  }
  core::CreateGroupRequest body;
  body.member_account_ids = std::move(members);
  body.mls_group_id = std::move(made->group_id);
  body.delivery_token_hash = std::move(made->delivery_token_hash);
  body.welcome = std::move(made->welcome);
  body.welcome_devices = std::move(made->welcome_devices);
  if (auto written = persist(state); !written) {
    drop_group();
    co_return std::unexpected(from(written.error()));
  }

  auto registering = core::register_private_channel(api, community, std::move(body));
  auto registered = co_await std::move(registering);
  if (!registered) {
    // A refusal registered nothing: the group goes from memory and file. Without an answer, a
    // 5xx or an unreadable one, the channel may exist, and the written group stays.
    const core::ClientResult<void> outcome = std::unexpected(registered.error());
    if (core::commit_outcome(outcome) == core::CommitOutcome::refused) {
      drop_group();
      (void)persist(state);  // a failed write leaves an unused group in the file, nothing worse
    }
    co_return std::unexpected(from(registered.error()));
  }
  co_return std::move(*registered);
}

}  // namespace

core::Task<CommandResult<Uuid>> private_channel_create(Core& core, Uuid id, std::string name,
                                                       std::vector<std::string> members) {
  const std::string channel_name(text::trim(name));
  const std::size_t chars = text::char_count(channel_name);
  if (chars == 0 || chars > kMaxNameChars)
    co_return std::unexpected(CommandError::invalid_input(texts::private_channel_name_invalid));

  // Held to the end, first message included.
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  auto resolving = core.resolve_member_ids(std::move(members));
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));

  auto registering = make_and_register(core, admitted->api, id, *resolved);
  auto registered = co_await std::move(registering);
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  if (!registered->conversation_id) co_return std::unexpected(CommandError::invalid_input(texts::private_channel_incomplete));
  const Uuid conversation = *registered->conversation_id;

  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  core::content::GroupInfo info{channel_name, std::nullopt, std::nullopt};
  auto sending = core.send_content(conversation, std::move(info));
  if (auto sent = co_await std::move(sending); !sent) co_return std::unexpected(std::move(sent.error()));
  co_return conversation;
}

}  // namespace quorvelle::app::communities

namespace quorvelle::app {

void route_private_channel_commands(Bridge& bridge) {
  bridge.route("private_channel_create", command_body([](Call& c) {
                 return communities::private_channel_create(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("name"),
                                                            c.arg<std::vector<std::string>>("members"));
               }));
}

}  // namespace quorvelle::app
