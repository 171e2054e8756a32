/*
 * Pins the exact French texts of CryptoError and the codes and messages of ClientError, so that a
 * change of wording or code shows up here. The crypto errors are built and compared one by one,
 * while the client errors run through a table of expected code and message.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"

namespace quorvelle::core {
namespace {

TEST(CryptoError, Texts) {
  EXPECT_EQ(CryptoError::invalid_message().text(), "message ou paquet de clés invalide");
  EXPECT_EQ(CryptoError::invalid_signature().text(), "signature ou certificat invalide");
  EXPECT_EQ(CryptoError::unexpected_identity().text(), "identité inattendue dans un paquet de clés");
  EXPECT_EQ(CryptoError::no_such_group().text(), "groupe inconnu");
  // The text passed to refused() follows a fixed prefix, so a caller gives the detail alone.
  EXPECT_EQ(CryptoError::refused("aucun membre correspondant").text(),
            "opération MLS refusée : aucun membre correspondant");
  EXPECT_EQ(CryptoError::local_state().text(), "sauvegarde locale illisible ou clé incorrecte");
}

// A converted crypto error keeps its text but takes a client code: an unknown group becomes
// "invalid_input" with "groupe inconnu".
TEST(ClientError, CodesAndMessages) {
  struct Case {
    ClientError error;
    std::string code, message;
  } cases[] = {
      {ClientError::network(), "network", "serveur injoignable"},
      {ClientError::server("rate_limited", "Trop de requêtes.", 429), "rate_limited", "Trop de requêtes."},
      {ClientError::invalid_input("identifiant invalide"), "invalid_input", "identifiant invalide"},
      {ClientError::protocol(), "protocol", "réponse inattendue du serveur"},
      {ClientError::unauthorized(), "unauthorized", "non connecté"},
      {ClientError::from_crypto(CryptoError::no_such_group()), "invalid_input", "groupe inconnu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
  EXPECT_EQ(ClientError::server("x", "y", 503).status(), 503);
}

}  // namespace
}  // namespace quorvelle::core
