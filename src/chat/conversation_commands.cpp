// Starting a direct conversation, answering a conversation request, the typing notice and the
// safety number.
#include <algorithm>

#include "chat/chat_commands.hpp"
#include "chat/conversation_cache.hpp"
#include "lib/core.hpp"
#include "lib/helpers.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/keys/key_requests.hpp"
#include "quorvelle/core/keys/safety_number.hpp"
#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::app::chat {
namespace {

using core::ClientError;

CommandError from(const ClientError& e) { return CommandError::from_client_error(e); }

// The direct conversation the list holds with `peer`, if any.
std::optional<Uuid> direct_with(const std::vector<core::ConversationInfo>& list, const std::string& peer) {
  for (const auto& c : list) {
    if (c.kind != "group" && c.peer && c.peer->account_id == peer) return c.id;
  }
  return std::nullopt;
}

// Steps under the MLS-state lock: the claims, the group with everyone in it, its state written,
// then the registration. Errors as the client core's.
core::Task<core::ClientResult<Uuid>> create_and_register(Core& core, core::ApiClient& api, const std::string& peer) {
  // Held until this coroutine returns, so no other holder of the lock sees or changes the state
  // between the creation of the group, its write to disk and the registration.
  auto held = co_await core.mls_state.lock();
  if (!*held) co_return std::unexpected(ClientError::invalid_input(std::string(texts::encryption_not_ready)));
  core::E2eeState& state = **held;
  auto session = co_await api.session_tokens();
  if (!session) co_return std::unexpected(ClientError::unauthorized());
  // Both ids are copied so that the session can be dropped before the requests below.
  const std::string me = session->account_id;
  const Uuid my_device = session->device_id;
  session.reset();
  // Refused before any key package is claimed.
  if (me == peer) co_return std::unexpected(ClientError::invalid_input(std::string(texts::cannot_write_to_self)));

  auto theirs = co_await core::claim_key_packages(api, peer);
  if (!theirs) co_return std::unexpected(std::move(theirs.error()));
  if (theirs->key_packages.empty())
    co_return std::unexpected(ClientError::invalid_input(std::string(texts::contact_not_ready)));
  // The account's other devices join the group too. Unlike the peer's, an empty list is accepted
  // here: this may be the only device.
  auto mine = co_await core::claim_key_packages(api, me);
  if (!mine) co_return std::unexpected(std::move(mine.error()));
  // my_device is left out, since the device that creates an MLS group is a member already.
  auto members = collect_chained_records(theirs->key_packages, mine->key_packages, my_device);

  auto made = core::create_group_with(state, std::move(members));
  if (!made) co_return std::unexpected(std::move(made.error()));
  core::StartConversationRequest body;
  body.peer_account_id = peer;
  body.mls_group_id = std::move(made->group_id);
  body.delivery_token_hash = std::move(made->delivery_token_hash);
  body.welcome = std::move(made->welcome);
  body.welcome_devices = std::move(made->welcome_devices);
  // The group the peer will join is on disk before the service can hand out its welcome, so a
  // stop after the registration cannot lose it.
  if (auto written = core.state_writer()(state); !written) co_return std::unexpected(std::move(written.error()));
  auto created = core::required_reply(
      co_await api.authorized_request<core::ConversationCreated>(core::HttpMethod::post, "/v1/conversations", body));
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return created->conversation_id;
}

std::string conversation_path(const Uuid& id, std::string_view action) {
  return "/v1/conversations/" + id.to_string() + "/" + std::string(action);
}

}  // namespace

// Returns the direct conversation that already exists with this user, or creates one. After a
// creation the order matters: the local state is saved, the cache is refreshed so that it knows
// the new id, and only then is the profile shared there.
core::Task<CommandResult<Uuid>> start_conversation(Core& core, std::string identifier) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  core::ApiClient& api = admitted->api;
  auto profile = co_await api.lookup_user(identifier);
  if (!profile) co_return std::unexpected(from(profile.error()));
  const std::string peer = profile->account_id;

  // Asked of the service and not read from the cache, so a conversation begun on another device is
  // found and no second group is made.
  auto listed = co_await refresh_conversations(core);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  if (auto existing = direct_with(*listed, peer)) co_return *existing;

  auto creating = create_and_register(core, api, peer);
  // The MLS-state lock is free again once this returns; the saving and sharing below run without
  // it.
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(from(created.error()));

  auto session = co_await api.session_tokens();
  std::string account = session ? session->account_id : std::string();
  session.reset();
  auto saving = core.save_local_state(account);
  // The conversation is registered by now. An error still ends the command, but a later call finds
  // the conversation through direct_with once the service lists it.
  if (auto saved = co_await std::move(saving); !saved) co_return std::unexpected(std::move(saved.error()));
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  auto sharing = core.share_my_profile(*created);
  auto shared = co_await std::move(sharing);
  (void)shared;  // the conversation stands without the images
  co_return *created;
}

core::Task<CommandResult<void>> accept_conversation(Core& core, Uuid id) {
  {
    // The block gives the admission back before refresh_conversations asks for one of its own.
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    const std::string path = conversation_path(id, "accept");
    auto accepted = co_await admitted->api.authorized_request<core::IgnoredBody>(core::HttpMethod::post, path);
    if (!accepted) co_return std::unexpected(from(accepted.error()));
  }
  // An error here means that the cache was not renewed, not that the acceptance failed.
  if (auto refreshed = co_await refresh_conversations(core); !refreshed)
    co_return std::unexpected(std::move(refreshed.error()));
  auto sharing = core.share_my_profile(id);
  auto shared = co_await std::move(sharing);
  (void)shared;  // accepted all the same
  co_return CommandResult<void>();
}

// Unlike accept_conversation this does not refresh the cache, which reflects the answer only after
// a later refresh.
core::Task<CommandResult<void>> decline_conversation(Core& core, Uuid id) {
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  const std::string path = conversation_path(id, "decline");
  auto declined = co_await admitted->api.authorized_request<core::IgnoredBody>(core::HttpMethod::post, path);
  if (!declined) co_return std::unexpected(from(declined.error()));
  co_return CommandResult<void>();
}

core::Task<CommandResult<void>> send_typing(Core& core, Uuid id, bool active) {
  auto sending = core.send_content(id, core::content::Typing{active});
  co_return co_await std::move(sending);
}

// Computes the number from both accounts' identity keys, fetched anew on each call. The cache
// gives only the peer's account id, and a miss causes no refresh, unlike in conversation_group_id.
core::Task<CommandResult<std::vector<std::string>>> safety_number(Core& core, Uuid id) {
  auto signed_in = co_await core.admit_signed_in();
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  core::ApiClient& api = signed_in->unlocked.api;
  const std::string& me = signed_in->account;
  std::string peer;
  {
    auto cache = co_await core.conversation_cache.lock();
    auto it = cache->find(id);
    // A conversation without a peer gets the same answer as an unknown one: there is no second key
    // to compare with.
    if (it == cache->end() || !it->second.peer)
      co_return std::unexpected(CommandError::invalid_input(texts::conversation_not_found));
    // Copied out, so the lock is not held during the two requests and a refresh may replace the
    // record meanwhile.
    peer = it->second.peer->account_id;
  }
  auto mine = co_await core::fetch_account_directory(api, me);
  if (!mine) co_return std::unexpected(from(mine.error()));
  auto theirs = co_await core::fetch_account_directory(api, peer);
  if (!theirs) co_return std::unexpected(from(theirs.error()));
  // Each side is an account id with its identity key, own side first. The digits, 60 in all, are
  // then cut into twelve groups of five.
  const std::string digits = core::safety_number_digits({me, mine->identity_public_key}, {peer, theirs->identity_public_key});
  co_return core::safety_number_groups(digits);
}

}  // namespace quorvelle::app::chat
