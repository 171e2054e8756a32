#pragma once
// The signed-in account, the public face of every account, the profile change and the
// account's security history. Profile texts pass between the service and the web interface
// unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// One account as others see it. The decorations (badges, colour, link, emoji, effect) are left
// out of the written form when the account has none.
struct PublicProfile {
  std::string account_id;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::optional<std::string> status_text;
  std::vector<std::string> badges;
  std::optional<std::string> color;
  std::optional<std::string> link;
  std::optional<std::string> emoji;
  std::optional<std::string> effect;

  friend bool operator==(const PublicProfile&, const PublicProfile&) = default;
};
QV_RECORD(PublicProfile,
          req("account_id", &Self::account_id),
          req("username", &Self::username),
          opt("display_name", &Self::display_name),
          opt("bio", &Self::bio),
          opt("status_text", &Self::status_text),
          def("badges", &Self::badges).omit_if_empty(),
          def("color", &Self::color).omit_if_none(),
          def("link", &Self::link).omit_if_none(),
          def("emoji", &Self::emoji).omit_if_none(),
          def("effect", &Self::effect).omit_if_none())

// Who may send the user a message request when the service does not say.
inline std::string default_message_policy() { return "everyone"; }

// The signed-in account: its public profile in the same object, then its private settings.
// Object form only.
struct MyAccount {
  PublicProfile profile;
  std::int64_t created_at = 0;
  bool totp_enabled = false;
  std::string message_policy = default_message_policy();
  bool discoverable = true;

  friend bool operator==(const MyAccount&, const MyAccount&) = default;
};
QV_RECORD(MyAccount,
          flat(&Self::profile),
          req("created_at", &Self::created_at),
          req("totp_enabled", &Self::totp_enabled),
          def("message_policy", &Self::message_policy, default_message_policy()),
          def("discoverable", &Self::discoverable, true))

// A profile change: only the members given are written, so nothing can be removed; the web
// interface sends "" to empty a text.
struct UpdateProfileRequest {
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::optional<std::string> status_text;
  std::optional<std::string> color;
  std::optional<std::string> link;
  std::optional<std::string> emoji;
  std::optional<std::string> effect;
  std::optional<std::string> message_policy;
  std::optional<bool> discoverable;
};
QV_RECORD(UpdateProfileRequest,
          def("username", &Self::username).omit_if_none(),
          def("display_name", &Self::display_name).omit_if_none(),
          def("bio", &Self::bio).omit_if_none(),
          def("status_text", &Self::status_text).omit_if_none(),
          def("color", &Self::color).omit_if_none(),
          def("link", &Self::link).omit_if_none(),
          def("emoji", &Self::emoji).omit_if_none(),
          def("effect", &Self::effect).omit_if_none(),
          def("message_policy", &Self::message_policy).omit_if_none(),
          def("discoverable", &Self::discoverable).omit_if_none())

// One entry of the account's security history.
struct AccountEvent {
  std::string kind;
  std::optional<std::string> device_name;
  std::optional<std::string> platform;
  std::int64_t at = 0;
};
QV_RECORD(AccountEvent,
          req("kind", &Self::kind),
          opt("device_name", &Self::device_name),
          opt("platform", &Self::platform),
          req("at", &Self::at))

}  // namespace quorvelle::core
