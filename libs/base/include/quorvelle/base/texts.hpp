#pragma once
// Every French text that the native side shows to the user, in one table. Code refers to the
// texts by name; the web interface translates them by their exact wording, so a text here is
// never reworded without the interface's translation tables.
//
// Keep one section per area, in the order of the areas below.
#include <string_view>

namespace quorvelle::texts {

// --- records and the JSON reader ---
inline constexpr std::string_view binary_too_long = "donnée binaire trop longue";
inline constexpr std::string_view base64url_invalid = "base64url invalide";
// Followed by the HTTP status when the service's error reply has no readable body.
inline constexpr std::string_view server_error_status = "erreur ";

// --- messages and conversations ---
// Every refused message content, whichever rule it broke.
inline constexpr std::string_view message_invalid = "message invalide";

// --- application shell and command bridge ---
inline constexpr std::string_view internal_error = "Erreur interne.";
inline constexpr std::string_view start_failed = "Quorvelle n'a pas pu démarrer : ";
inline constexpr std::string_view already_running = "Quorvelle est déjà ouvert avec ce profil.";
inline constexpr std::string_view server_misconfigured = "Serveur mal configuré : ";

// --- identity: username rules (shown after "Pseudo : ") ---
inline constexpr std::string_view username_length = "de 3 à 32 caractères";
inline constexpr std::string_view username_characters = "lettres minuscules, chiffres, « _ » et « . » uniquement";
inline constexpr std::string_view username_dots =
    "ne peut ni commencer ni finir par un point, ni en contenir deux à la suite";
inline constexpr std::string_view username_reserved = "ce pseudo est réservé";

}  // namespace quorvelle::texts
