// Public channels of a community and their messages: creation, change and deletion of a
// channel; a page of its history, posting, editing, deleting and reacting. The messages stay on
// the service, in the clear for it; nothing is kept on the device.
#include "communities/community_commands.hpp"
#include "communities/frame.hpp"
#include "quorvelle/core/communities/requests.hpp"

namespace quorvelle::app::communities {

using core::ApiClient;

// Sends one request through community_request, as the other commands here do, but narrows the
// answer: the service returns a record and the caller gets just the channel id. That is why the
// answer is awaited by name and its error passed on by hand.
core::Task<CommandResult<Uuid>> channel_create(Core& core, Uuid id, std::string name, std::optional<std::string> topic) {
  core::CreateChannelRequest body{std::move(name), std::move(topic)};
  auto created = community_request<core::ChannelCreated>(
      core, [&](ApiClient& api) { return core::create_channel(api, id, std::move(body)); });
  auto answer = co_await std::move(created);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A public channel has no conversation of its own to pass on.
  co_return answer->channel_id;
}

// Name and topic are separately optional and are forwarded as given, so a caller can send one
// without the other.
core::Task<CommandResult<void>> channel_update(Core& core, Uuid id, Uuid channel, std::optional<std::string> name,
                                               std::optional<std::string> topic) {
  // The position is never sent from here.
  core::UpdateChannelRequest body{std::move(name), std::move(topic), std::nullopt};
  auto updated = community_request<void>(
      core, [&](ApiClient& api) { return core::update_channel(api, id, channel, std::move(body)); });
  co_return co_await std::move(updated);
}

// Removes the channel itself; channel_delete_message is the one for a single message.
core::Task<CommandResult<void>> channel_delete(Core& core, Uuid id, Uuid channel) {
  auto deleted =
      community_request<void>(core, [&](ApiClient& api) { return core::delete_channel(api, id, channel); });
  co_return co_await std::move(deleted);
}

// One call fetches one page. No cursor comes back beside the messages, so the `before` of the next
// call has to come from what the caller already holds; without it the request names no starting
// point.
core::Task<CommandResult<std::vector<core::ChannelMessage>>> channel_messages(Core& core, Uuid channel,
                                                                             std::optional<Uuid> before) {
  auto page = community_request<std::vector<core::ChannelMessage>>(
      core, [&](ApiClient& api) { return core::fetch_channel_messages(api, channel, before); });
  co_return co_await std::move(page);
}

// The id of the new message is received and then dropped, so a caller that needs it must load the
// messages again.
core::Task<CommandResult<void>> channel_post(Core& core, Uuid channel, std::string body, std::optional<Uuid> reply_to) {
  core::PostChannelMessageRequest request{std::move(body), reply_to};
  auto posted = community_request<Uuid>(
      core, [&](ApiClient& api) { return core::post_channel_message(api, channel, std::move(request)); });
  auto answer = co_await std::move(posted);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return CommandResult<void>{};
}

// Carries the full new text, not a difference from the old one.
core::Task<CommandResult<void>> channel_edit(Core& core, Uuid channel, Uuid message, std::string body) {
  core::EditChannelMessageRequest request{std::move(body)};
  auto edited = community_request<void>(
      core, [&](ApiClient& api) { return core::edit_channel_message(api, channel, message, std::move(request)); });
  co_return co_await std::move(edited);
}

core::Task<CommandResult<void>> channel_delete_message(Core& core, Uuid channel, Uuid message) {
  auto deleted = community_request<void>(
      core, [&](ApiClient& api) { return core::delete_channel_message(api, channel, message); });
  co_return co_await std::move(deleted);
}

// `remove` set to true takes the reaction back and false adds it. This is the opposite sense to
// `on` in channel_pin, so take care when copying a call from one to the other.
core::Task<CommandResult<void>> channel_react(Core& core, Uuid channel, Uuid message, std::string emoji, bool remove) {
  auto reacted = community_request<void>(core, [&](ApiClient& api) {
    return core::react_to_channel_message(api, channel, message, std::move(emoji), remove);
  });
  co_return co_await std::move(reacted);
}

}  // namespace quorvelle::app::communities
