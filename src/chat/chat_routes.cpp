// The conversation and message commands on the command bridge.
#include "chat/chat_commands.hpp"
#include "chat/conversation_views.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app::chat {
namespace {

// The handler of a command body that reads its arguments from the call; the body is a lambda
// without captures, so the coroutine keeps no reference to a lambda object.
template <class Body>
AsyncHandler handler(Body) {
  static_assert(std::is_empty_v<Body>);
  return [](Call& c) -> core::Task<Outcome> {
    auto running = Body{}(c);
    co_return outcome_of(co_await std::move(running));
  };
}

}  // namespace

void route_chat_commands(Bridge& bridge) {
  bridge.route("start_conversation",
               handler([](Call& c) { return start_conversation(c.core(), c.arg<std::string>("identifier")); }));
  bridge.route("accept_conversation", handler([](Call& c) { return accept_conversation(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("decline_conversation", handler([](Call& c) { return decline_conversation(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("send_typing",
               handler([](Call& c) { return send_typing(c.core(), c.arg<Uuid>("id"), c.arg<bool>("active")); }));
  bridge.route("send_message", handler([](Call& c) {
                 return send_message(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("body"), c.opt<Uuid>("replyTo"),
                                     c.opt<bool>("forwarded"));
               }));
  bridge.route("edit_message", handler([](Call& c) {
                 return edit_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<std::string>("body"));
               }));
  bridge.route("delete_message",
               handler([](Call& c) { return delete_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target")); }));
  bridge.route("react", handler([](Call& c) {
                 return react(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<std::string>("emoji"),
                              c.arg<bool>("remove"));
               }));
  bridge.route("pin_message", handler([](Call& c) {
                 return pin_message(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<bool>("pinned"));
               }));
  bridge.route("mark_read", handler([](Call& c) { return mark_read(c.core(), c.arg<Uuid>("id"), c.arg<bool>("receipt")); }));
  bridge.route("set_disappearing", handler([](Call& c) {
                 return set_disappearing(c.core(), c.arg<Uuid>("id"), c.opt<std::uint32_t>("seconds"));
               }));
  bridge.route("sync_messages", handler([](Call& c) { return sync_messages(c.app(), c.core()); }));
  bridge.route("conversations_list", handler([](Call& c) { return conversations_list(c.core()); }));
  bridge.route("conversation_messages",
               handler([](Call& c) { return conversation_messages(c.core(), c.arg<Uuid>("id")); }));
  bridge.route("search_messages",
               handler([](Call& c) {
                 return search_messages(c.core(), c.arg<std::string>("query"),
                                        c.opt_record<core::SearchFilter>("filter"));
               }),
               {{"filter", &read_record_arg<core::SearchFilter>}});
  bridge.route("safety_number", handler([](Call& c) { return safety_number(c.core(), c.arg<Uuid>("id")); }));
}

}  // namespace quorvelle::app::chat
