#pragma once
// Abuse reports: read from the `report` argument, sent unchanged to the service. A private
// message is end-to-end encrypted, so its report names only the other account, with a copy of
// the message in `evidence` when the reporter chooses to give one.
#include <optional>
#include <string>
#include <variant>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

namespace report_target {
struct User {
  std::string account_id;
};
QV_RECORD(User, req("account_id", &Self::account_id))
struct Community {
  Uuid community_id;
};
QV_RECORD(Community, req("community_id", &Self::community_id))
struct ChannelMessage {
  Uuid message_id;
};
QV_RECORD(ChannelMessage, req("message_id", &Self::message_id))
struct PrivateMessage {
  std::string account_id;
};
QV_RECORD(PrivateMessage, req("account_id", &Self::account_id))
}  // namespace report_target

// What is reported, tagged "kind".
using ReportTarget = std::variant<report_target::User, report_target::Community, report_target::ChannelMessage,
                                  report_target::PrivateMessage>;
namespace report_target {
QV_UNION(ReportTarget, "kind",
         alt<User>("user", "User"),
         alt<Community>("community", "Community"),
         alt<ChannelMessage>("channel_message", "ChannelMessage"),
         alt<PrivateMessage>("private_message", "PrivateMessage"))
}  // namespace report_target

enum class ReportReason { spam, harassment, illegal, child_safety, impersonation, other };
QV_ENUM(ReportReason,
        {ReportReason::spam, "spam"},
        {ReportReason::harassment, "harassment"},
        {ReportReason::illegal, "illegal"},
        {ReportReason::child_safety, "child_safety"},
        {ReportReason::impersonation, "impersonation"},
        {ReportReason::other, "other"})

// The reporter's texts are kept as given, empty ones included; absent ones are left out.
struct ReportRequest {
  ReportTarget target;
  ReportReason reason = ReportReason::other;
  std::optional<std::string> details;
  std::optional<std::string> evidence;
};
QV_RECORD(ReportRequest,
          req("target", &Self::target),
          req("reason", &Self::reason),
          def("details", &Self::details).omit_if_none(),
          def("evidence", &Self::evidence).omit_if_none())

}  // namespace quorvelle::core
