#pragma once
#include <string>

#include "quorvelle/testservice/state.hpp"

namespace quorvelle::testservice {

// The SessionTokens JSON of a session.
std::string session_json(const Session& s);

}  // namespace quorvelle::testservice
