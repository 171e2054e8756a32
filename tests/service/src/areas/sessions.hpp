#pragma once
// What the areas share about accounts and their sessions.
#include <string>
#include <string_view>

#include "quorvelle/testservice/state.hpp"

namespace quorvelle::testservice {

// The SessionTokens JSON of a session.
std::string session_json(const Session& s);

// The PublicProfile JSON of an account.
std::string profile_json(const Account& a);
// The MyAccount JSON: the public profile, then the account's own settings.
std::string my_account_json(const Account& a);

// Adds an entry to the account's events, naming the device when it is known.
void record_event(Records& records, const std::string& account_id, std::string kind, const std::string& device_id);

// A current code of the account's second factor, or one of its unused backup codes, which is
// used up. False when the second factor is off.
bool accept_second_factor(Account& account, std::string_view code);

}  // namespace quorvelle::testservice
