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

// --- uploads: the checks of the four commands that take a file as the request body ---
inline constexpr std::string_view upload_unknown_group = "Groupe inconnu.";
inline constexpr std::string_view upload_image_missing = "Image manquante.";
inline constexpr std::string_view group_without_name = "Le groupe n'a pas encore de nom.";
inline constexpr std::string_view upload_image_too_large = "Image trop volumineuse.";
inline constexpr std::string_view upload_file_missing = "Fichier manquant.";
inline constexpr std::string_view upload_file_empty = "Fichier vide.";
inline constexpr std::string_view upload_incomplete = "Requête incomplète.";
inline constexpr std::string_view upload_bad_description = "Description du fichier invalide.";
inline constexpr std::string_view upload_unknown_profile_image = "Image de profil inconnue.";
inline constexpr std::string_view upload_unknown_community = "Communauté inconnue.";

// --- attachments: the local copies and saving into Downloads ---
inline constexpr std::string_view attachment_not_found = "Pièce jointe introuvable.";
inline constexpr std::string_view downloads_not_found = "Dossier Téléchargements introuvable.";
inline constexpr std::string_view downloads_inaccessible = "Dossier Téléchargements inaccessible.";
inline constexpr std::string_view file_save_failed = "Impossible d'enregistrer le fichier.";

// --- desktop platform commands ---
inline constexpr std::string_view link_refused = "Lien refusé.";
inline constexpr std::string_view browser_failed = "Impossible d'ouvrir le navigateur.";
inline constexpr std::string_view notification_failed = "Notification impossible.";

// --- application updates ---
inline constexpr std::string_view update_check_failed = "Impossible de vérifier les mises à jour.";
inline constexpr std::string_view update_signature_refused = "Mise à jour refusée : sa signature n'est pas valide.";
inline constexpr std::string_view update_download_failed = "Téléchargement de la mise à jour interrompu.";
inline constexpr std::string_view update_none_ready = "Aucune mise à jour prête.";
inline constexpr std::string_view update_install_failed = "L'installation de la mise à jour a échoué.";

// --- app lock and secure store ---
inline constexpr std::string_view keyring_unavailable_before = "trousseau du système indisponible (";
inline constexpr std::string_view keyring_unavailable_after = ") : secrets gardés en mémoire seulement";
inline constexpr std::string_view lock_length = "Le code doit faire au moins 6 caractères.";
inline constexpr std::string_view lock_wrong = "Code incorrect.";
inline constexpr std::string_view lock_wait_before = "Trop d'essais. Réessaie dans ";
inline constexpr std::string_view lock_wait_after = " secondes.";
inline constexpr std::string_view lock_storage = "Le trousseau du système ne répond pas : verrouillage impossible.";
inline constexpr std::string_view lock_already_enabled = "Le verrouillage est déjà activé.";
inline constexpr std::string_view lock_not_enabled = "Le verrouillage n'est pas activé.";
inline constexpr std::string_view lock_backup_first =
    "Sauvegarde d'abord ta phrase de récupération : sans elle, un code oublié ferait perdre le compte.";
inline constexpr std::string_view app_locked = "L'application est verrouillée.";
inline constexpr std::string_view state_key_unavailable =
    "Le trousseau du système ne répond pas : clé du stockage local indisponible.";
inline constexpr std::string_view cannot_write_to_self = "Tu ne peux pas t'écrire à toi-même.";
inline constexpr std::string_view contact_not_ready = "Ce contact n'a pas encore d'appareil prêt pour le chiffrement.";
// "Le compte " + account + " n'a pas encore d'appareil prêt pour le chiffrement."
inline constexpr std::string_view account_not_ready_before = "Le compte ";
inline constexpr std::string_view account_not_ready_after = " n'a pas encore d'appareil prêt pour le chiffrement.";
// A local file that exists could not be read (not a damaged file: those are set aside).
inline constexpr std::string_view local_file_read_failed = "Lecture d'un fichier local impossible, réessaie plus tard.";

// --- server API client: addresses and the shared input checks (the error kinds' texts are
// with the client core's errors below) ---
inline constexpr std::string_view server_address_invalid = "adresse du serveur invalide";
inline constexpr std::string_view server_needs_https = "le serveur doit être en HTTPS";
inline constexpr std::string_view wrong_credentials = "Identifiants incorrects.";
// Followed by the minimum length in digits, then `password_too_short_end`.
inline constexpr std::string_view password_too_short = "Le mot de passe doit faire au moins ";
inline constexpr std::string_view password_too_short_end = " caractères.";
inline constexpr std::string_view identifier_invalid = "identifiant invalide";

// --- identity: username rules (shown after "Pseudo : ") ---
inline constexpr std::string_view username_length = "de 3 à 32 caractères";
inline constexpr std::string_view username_characters = "lettres minuscules, chiffres, « _ » et « . » uniquement";
inline constexpr std::string_view username_dots =
    "ne peut ni commencer ni finir par un point, ni en contenir deux à la suite";
inline constexpr std::string_view username_reserved = "ce pseudo est réservé";

// --- accounts: sign-up, sign-in, recovery, device set-up and the phrase backup ---
// How this client names itself when it adds a device to an account.
inline constexpr std::string_view device_name = "Ordinateur Windows";
inline constexpr std::string_view device_platform = "windows";
// Followed by the username rule's text and ".".
inline constexpr std::string_view username_prefix = "Pseudo : ";
// Followed by the failure of the device's encryption set-up.
inline constexpr std::string_view encryption_prefix = "Chiffrement : ";
inline constexpr std::string_view not_signed_in = "Non connecté.";
inline constexpr std::string_view encryption_not_ready = "Chiffrement pas prêt.";
inline constexpr std::string_view phrase_invalid = "Phrase de récupération invalide.";
inline constexpr std::string_view phrase_of_other_account = "Cette phrase appartient à un autre compte.";
inline constexpr std::string_view phrase_already_saved =
    "La phrase a déjà été sauvegardée et n'est plus sur cet appareil.";
inline constexpr std::string_view stored_phrase_unreadable = "Phrase enregistrée illisible.";
inline constexpr std::string_view no_phrase_pending = "Aucune phrase en attente de sauvegarde.";
inline constexpr std::string_view backup_words_mismatch = "Un ou plusieurs mots ne correspondent pas. Vérifie ta copie.";

// --- conversations ---
inline constexpr std::string_view conversation_not_found = "Conversation introuvable.";

// --- groups ---
inline constexpr std::string_view group_name_invalid = "Nom de groupe invalide (1 à 64 caractères).";
inline constexpr std::string_view group_size_invalid = "Un groupe compte de 2 à 1000 membres.";
inline constexpr std::string_view group_no_member_named = "Indique au moins un pseudo.";

// --- private channels of a community ---
inline constexpr std::string_view private_channel_name_invalid = "Nom du salon : 1 à 48 caractères.";
inline constexpr std::string_view private_channel_nobody =
    "Ajoute au moins un membre (ou un autre de tes appareils) au salon privé.";
inline constexpr std::string_view private_channel_incomplete = "Salon privé incomplet.";

// --- client core: errors of the service connection and of the sealing and MLS operations ---
inline constexpr std::string_view server_unreachable = "serveur injoignable";
// The notice socket could not be opened (connection, TLS or upgrade refused).
inline constexpr std::string_view realtime_connect_failed = "connexion temps réel impossible";
inline constexpr std::string_view unexpected_server_reply = "réponse inattendue du serveur";
inline constexpr std::string_view server_reply_too_large = "Réponse du serveur trop volumineuse.";
inline constexpr std::string_view not_signed_in_lower = "non connecté";
inline constexpr std::string_view crypto_invalid_message = "message ou paquet de clés invalide";
inline constexpr std::string_view crypto_invalid_signature = "signature ou certificat invalide";
inline constexpr std::string_view crypto_unexpected_identity = "identité inattendue dans un paquet de clés";
inline constexpr std::string_view crypto_no_such_group = "groupe inconnu";
// Followed by the text of what refused the operation.
inline constexpr std::string_view crypto_refused = "opération MLS refusée : ";
inline constexpr std::string_view crypto_local_state = "sauvegarde locale illisible ou clé incorrecte";
// The client's own refusals, shown after crypto_refused.
inline constexpr std::string_view mls_no_matching_member = "aucun membre correspondant";
inline constexpr std::string_view mls_external_join_refused = "adhésion externe non autorisée";

// --- client core: attachments, device keys and linking ---
inline constexpr std::string_view blob_corrupted = "fichier corrompu ou modifié";
inline constexpr std::string_view link_code_invalid = "Code de liaison invalide (8 caractères).";
inline constexpr std::string_view account_id_invalid = "identifiant de compte invalide";
inline constexpr std::string_view contact_keys_invalid =
    "Clés du contact invalides : la conversation n'a pas été chiffrée pour lui.";

// --- device linking and account management ---
inline constexpr std::string_view no_link_pending = "Aucune liaison en cours.";
inline constexpr std::string_view device_not_approved = "Cet appareil n'est pas encore approuvé.";
inline constexpr std::string_view link_code_mismatch = "Le code ne correspond pas à la demande : liaison annulée.";
inline constexpr std::string_view qr_code_failed = "QR code impossible à générer.";

// --- forwarding and calls ---
inline constexpr std::string_view message_not_found = "Message introuvable.";
inline constexpr std::string_view message_not_forwardable = "Ce message ne peut pas être transféré.";
inline constexpr std::string_view call_identity_missing = "Identité d'appel manquante.";

// --- personal data: pins, folders, contacts, and their sealed copy on the service ---
inline constexpr std::string_view pins_limit = "Nombre maximal de conversations épinglées atteint.";
inline constexpr std::string_view folders_limit = "Nombre maximal de dossiers atteint.";
inline constexpr std::string_view folder_name_missing = "Donne un nom au dossier.";
inline constexpr std::string_view contacts_limit = "Trop de contacts.";
inline constexpr std::string_view settings_unwritable = "Réglages illisibles.";
inline constexpr std::string_view settings_sealing_failed = "Chiffrement impossible.";
// Scheduled messages.
inline constexpr std::string_view schedule_date_invalid = "Choisis une date à venir.";
inline constexpr std::string_view scheduled_limit = "Trop de messages programmés.";

}  // namespace quorvelle::texts
