#include "chat/inbox_apply.hpp"

#include <algorithm>
#include <variant>

#include "chat/history.hpp"

namespace quorvelle::app {

namespace {

using core::InboxOutcome;

// Only an owner or admin of a conversation that the cache holds as a group may rename it or change
// its picture; anything else is dropped without a trace.
bool may_change_group_info(const std::map<Uuid, core::ConversationInfo>& conversations, const Uuid& conversation,
                           const std::string& sender) {
  auto it = conversations.find(conversation);
  if (it == conversations.end() || !it->second.is_group()) return false;
  auto role = core::member_role(it->second.members, sender);
  return role == core::GroupRole::owner || role == core::GroupRole::admin;
}

// False when the cache holds the conversation as a request this account has not accepted, or has
// declined.
bool accepted(const std::map<Uuid, core::ConversationInfo>& conversations, const Uuid& conversation) {
  auto it = conversations.find(conversation);
  return it == conversations.end() || it->second.my_state == core::MembershipState::active;
}

struct Applier {
  const std::string& account_id;
  const std::map<Uuid, core::ConversationInfo>& conversations;
  core::Store& store;
  const Clock& clock;
  InboxResults& out;
  // One per conversation the batch changes, so that a batch costs one pass over each history.
  std::map<Uuid, HistoryIndex>& indexes;

  void operator()(const InboxOutcome::Joined& o) const { out.touched.push_back(o.conversation_id); }
  void operator()(const InboxOutcome::Commit& o) const { out.touched.push_back(o.conversation_id); }

  void operator()(const InboxOutcome::System& o) const {
    if (const auto* left = std::get_if<core::system_notice::Left>(&o.notice))
      out.left.push_back({left->account_id, o.conversation_id});
    out.touched.push_back(o.conversation_id);
  }

  void operator()(const InboxOutcome::Message& o) const {
    const std::string& sender = o.sender.account_id;
    const Uuid& conversation = o.conversation_id;
    const bool mine = sender == account_id;
    const core::Content& content = o.envelope.content;

    if (const auto* typing = std::get_if<core::content::Typing>(&content)) {
      out.typing.push_back({conversation, sender, typing->active});
      return;
    }
    if (const auto* call = std::get_if<core::content::Call>(&content)) {
      // Nothing rings before the user has accepted the conversation's request.
      if (std::holds_alternative<core::call_action::Ring>(call->action) && !accepted(conversations, conversation))
        return;
      out.calls.push_back(
          build_call_event(conversation, sender, mine, call->call_id, call->action, o.envelope.sent_at, clock));
      return;
    }
    if (const auto* profile = std::get_if<core::content::Profile>(&content)) {
      core::Profile images{profile->avatar, profile->banner};
      if (mine) store.my_profile = std::move(images);
      else store.profiles[sender] = std::move(images);
      out.touched.push_back(conversation);
      return;
    }
    if (std::holds_alternative<core::content::GroupInfo>(content) &&
        !may_change_group_info(conversations, conversation, sender))
      return;

    if (auto arrived = core::arrived_message(conversation, sender, mine, content)) out.arrived.push_back(*arrived);
    // An unknown conversation starts empty.
    auto& history = store.conversations[conversation];
    auto& index = indexes.try_emplace(conversation, history).first->second;
    apply_content_to_history(history, sender, mine, o.envelope, o.created_at, clock, &index);
    out.touched.push_back(conversation);
  }
};

}  // namespace

InboxResults apply_inbox_results(const std::vector<core::InboxOutcome>& outcomes, const std::string& account_id,
                                 const std::map<Uuid, core::ConversationInfo>& conversations, core::Store& store,
                                 const Clock& clock) {
  InboxResults out;
  std::map<Uuid, HistoryIndex> indexes;
  const Applier apply{account_id, conversations, store, clock, out, indexes};
  for (const auto& outcome : outcomes) std::visit(apply, outcome.value);
  for (auto& [id, index] : indexes) index.finish();
  return out;
}

core::CallEvent build_call_event(const Uuid& conversation, const std::string& sender, bool mine, const Uuid& call_id,
                                 const core::CallAction& action, std::int64_t sent_at, const Clock& clock) {
  // A clock before 1970 reads as 0.
  const std::int64_t now = std::max<std::int64_t>(clock.now_unix(), 0);
  return core::call_event(conversation, sender, mine, core::content::Call{call_id, action}, sent_at, now);
}

}  // namespace quorvelle::app
