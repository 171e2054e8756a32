// Polls, stickers, forwarding and calls on the command bridge.
#include "extras/extras_commands.hpp"
#include "lib/bridge.hpp"
#include "lib/core.hpp"

namespace quorvelle::app {

// Registers the poll, sticker, forwarding and call commands under the names the caller uses.
// Required arguments are read with arg, and those that may be absent with opt.
void route_extras_commands(Bridge& bridge) {
  bridge.route("create_poll", command_body([](Call& c) {
                 return extras::create_poll(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("question"),
                                            c.arg<std::vector<std::string>>("options"), c.arg<bool>("multiple"));
               }));
  bridge.route("vote", command_body([](Call& c) {
                 return extras::vote(c.core(), c.arg<Uuid>("id"), c.arg<Uuid>("target"), c.arg<Bytes>("choices"));
               }));
  // A sticker that answers no message simply leaves out replyTo.
  bridge.route("send_sticker", command_body([](Call& c) {
                 return extras::send_sticker(c.core(), c.arg<Uuid>("id"), c.arg<std::string>("sticker"),
                                             c.arg<std::string>("fallback"), c.opt<Uuid>("replyTo"));
               }));
  // All three ids have the same type, so the compiler would not notice a swap: source
  // conversation, message, then destination.
  bridge.route("forward_message", command_body([](Call& c) {
                 return extras::forward_message(c.core(), c.arg<Uuid>("from"), c.arg<Uuid>("message"),
                                                c.arg<Uuid>("to"));
               }));
  bridge.route("call_start", command_body([](Call& c) {
                 return calls::call_start(c.core(), c.arg<Uuid>("conversation"), c.arg<bool>("video"));
               }));
  // The signal is a structured record, so this route also passes a reader for it. The name
  // "signal" and the record type appear both in the lambda and in that table and have to stay in
  // step.
  bridge.route("call_signal", command_body([](Call& c) {
                 return calls::call_signal(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("callId"),
                                           c.record<core::CallSignal>("signal"), c.opt<std::string>("participant"));
               }),
               {{"signal", &read_record_arg<core::CallSignal>}});
  // Takes the same conversation and callId pair as call_signal, but without a signal or
  // participant.
  bridge.route("call_token", command_body([](Call& c) {
                 return calls::call_token(c.core(), c.arg<Uuid>("conversation"), c.arg<Uuid>("callId"));
               }));
}

}  // namespace quorvelle::app
