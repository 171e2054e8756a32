/*
 * Converts envelopes and system notices between their types and JSON text, and names call actions.
 */
#include "quorvelle/core/messaging/envelope.hpp"

namespace quorvelle::core {

std::string_view call_action_name(const CallAction& action) {
  // Relies on tag_values being listed in the order of the variant's alternatives.
  return call_action::qv_json_union(json::Tag<CallAction>{}).tag_values[action.index()];
}

std::string Envelope::serialize() const { return json::to_text(*this); }

std::expected<Envelope, json::Error> Envelope::deserialize(std::string_view plaintext) {
  return json::from_text<Envelope>(plaintext);
}

[[nodiscard]] std::expected<SystemNotice, json::Error> read_system_notice(std::string_view payload) {
  return json::from_text<SystemNotice>(payload);
}

}  // namespace quorvelle::core
