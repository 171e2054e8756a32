// Abuse reports: checked for their form (a target of a known kind with its identifier, one of
// the six reasons, optional texts) and recorded as they arrived.
#include <algorithm>

#include "areas/bodies.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

namespace {

// Reasons are compared whole and case-sensitively, so "Spam" is refused.
constexpr const char* kReasons[] = {"spam", "harassment", "illegal", "child_safety", "impersonation", "other"};

// The kind decides which identifier must come with it: "community" needs a community_id and
// "channel_message" a message_id, both of which must parse as UUIDs, while "user" and
// "private_message" need only an account_id text. An unknown kind leaves key null and is refused
// before the lookup would use it.
bool valid_target(const json::Value& target) {
  if (!target.is_object()) return false;
  auto kind = text_field(target, "kind");
  if (!kind) return false;
  if (*kind == "user" || *kind == "private_message") return text_field(target, "account_id").has_value();
  const char* key = *kind == "community" ? "community_id" : *kind == "channel_message" ? "message_id" : nullptr;
  if (!key) return false;
  auto id = text_field(target, key);
  return id && Uuid::parse(*id).has_value();
}

// A field left out counts the same as one sent as null; a number, list or object makes the whole
// report invalid.
bool optional_text(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  return it == body.end() || it->is_null() || it->is_string();
}

}  // namespace

void add_report_routes(Router& router) {
  router.add("POST", "/v1/reports", Router::Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto target = body->find("target");
    auto reason = text_field(*body, "reason");
    // The order matters: the end check comes before target is dereferenced, and the reason check
    // before the lambda reads it.
    if (target == body->end() || !valid_target(*target) || !reason ||
        std::none_of(std::begin(kReasons), std::end(kReasons), [&](const char* r) { return *reason == r; }) ||
        !optional_text(*body, "details") || !optional_text(*body, "evidence"))
      return invalid_request();
    ctx.state.edit([&](Records& r) { r.reports.push_back({ctx.session->account_id, ctx.request.body(), State::now()}); });
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
