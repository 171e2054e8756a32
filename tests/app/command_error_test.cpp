// The command error record as the web interface receives it: codes and French texts exactly as
// the client core and the builders give them, in the one JSON shape the interface reads.
#include <gtest/gtest.h>

#include "lib/command_error.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {
namespace {

TEST(CommandError, EveryClientErrorKindKeepsItsCodeAndText) {
  struct Case {
    core::ClientError error;
    const char* json;
  };
  const Case cases[] = {
      // The transfer's own detail never reaches the interface.
      {core::ClientError::network("Connection refused"), R"({"code":"network","message":"serveur injoignable"})"},
      {core::ClientError::protocol(), R"({"code":"protocol","message":"réponse inattendue du serveur"})"},
      {core::ClientError::unauthorized(), R"({"code":"unauthorized","message":"non connecté"})"},
      {core::ClientError::invalid_input("identifiant invalide"),
       R"({"code":"invalid_input","message":"identifiant invalide"})"},
      // The service's code and message pass through whatever they are and whatever the status.
      {core::ClientError::server("quota_invente", "Trop de choses.", 429),
       R"({"code":"quota_invente","message":"Trop de choses."})"},
      {core::ClientError::server("unknown", "erreur 502", 502), R"({"code":"unknown","message":"erreur 502"})"},
      {core::invalid_credentials_error(), R"({"code":"unauthorized","message":"Identifiants incorrects."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandError::from_client_error(c.error).serialize(), c.json) << c.json;
}

TEST(CommandError, BuildersAndTheirJson) {
  EXPECT_EQ(CommandError::invalid_input("Lien refusé.").serialize(),
            R"({"code":"invalid_input","message":"Lien refusé."})");
  EXPECT_EQ(CommandError::with_code("notification", "Notification impossible.").serialize(),
            R"({"code":"notification","message":"Notification impossible."})");
  // Texts are JSON strings: quotes, back-slashes and control characters are escaped, and the
  // record reads back as the same two members.
  auto odd = CommandError::with_code("x", "a \"b\" \\ c\n");
  auto parsed = json::parse(odd.serialize());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, json::Value({{"code", "x"}, {"message", "a \"b\" \\ c\n"}}));
  EXPECT_EQ(odd.serialize().find("\"code\""), 1u) << "code comes first";
}

}  // namespace
}  // namespace quorvelle::app
