#pragma once
// Real-time notices: the one WebSocket that the service pushes short notices on while the app is
// unlocked and somebody is signed in, and the background task that keeps it open. A notice
// carries no content; it becomes a window event ("inbox", "communities", "community",
// "app-info") on which the interface re-reads through the ordinary requests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/app_handle.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {
class Bridge;
class Core;
}  // namespace quorvelle::app

namespace quorvelle::app::chat {

// What one text frame says.
struct RealtimeEvent {
  enum class Kind : std::uint8_t { inbox, communities, community, app_info };
  Kind kind = Kind::inbox;
  std::optional<Uuid> community_id;  // set for `community` only
  std::optional<Uuid> channel_id;    // for `community`: that channel, or the whole community
  friend bool operator==(const RealtimeEvent&, const RealtimeEvent&) = default;
};

// Never fails: text that is not a JSON object, or has no string "type", or an unknown type, is
// an inbox notice; "community" without a readable "community_id" is "communities".
[[nodiscard]] RealtimeEvent parse_realtime_event(std::string_view frame);

// The window event of a notice and its JSON payload ("null" for all but "community").
struct EventMessage {
  std::string name;
  std::string payload;
};
[[nodiscard]] EventMessage event_message(const RealtimeEvent& event);

// Where the notice socket connects: the request URL of "/v1/ws" with the scheme wss for an
// https base (ws otherwise) and the port made explicit.
struct NoticeTarget {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  std::string target;  // path and query of the opening request
  std::string url;     // the whole URL, scheme ws or wss
};
[[nodiscard]] core::ClientResult<NoticeTarget> notice_target(const core::ApiClient& api);

// The largest notice read; a larger message ends the connection.
inline constexpr std::size_t kMaxNoticeBytes = 64 * 1024;

// One connection: the session's bearer on the opening request, then every text frame emitted as
// its event until the service closes it or the stream ends (both success). Nobody signed in:
// unauthorized; no usable URL or token: protocol; a connection, TLS or upgrade failure: invalid
// input "connexion temps réel impossible". Cancelling the operation closes the socket.
core::Task<core::ClientResult<void>> run_notice_socket(AppHandle& app, core::ApiClient& api);

// Reconnect back-off and the signed-out poll.
inline constexpr std::chrono::seconds kFirstReconnectDelay{1};
inline constexpr std::chrono::seconds kLargestReconnectDelay{60};
inline constexpr std::chrono::seconds kSignedOutPoll{5};
// A connection that lasted this long (more than 60 whole seconds) resets the back-off.
inline constexpr std::chrono::seconds kLongConnection{61};

// Keeps the notice socket open while the app is unlocked and somebody is signed in: waits while
// locked, polls every 5 s while signed out, closes the socket at once when the app locks or the
// session ends or passes to another account, and after any other end refreshes the session and
// reconnects after 1, 2, 4 ... 60 s. Returns only when the app has no API client.
core::Task<void> realtime_task(AppHandle& app, Core& core);

// The command `start_realtime`: starts the task once per process; always null.
void start_realtime(AppHandle& app, Core& core);
// Cancels the task started by start_realtime and waits until it has ended, for an owner that
// destroys Core while its runtime goes on (tests); nothing when none was started. Not from a
// runtime thread.
void stop_realtime(Core& core);

void route_realtime_commands(Bridge& bridge);

}  // namespace quorvelle::app::chat
