#pragma once
// The checks at the head of the four commands that take a file as the raw request body and
// their description in a request header. Each gives what the command needs, or the first
// failing check's "invalid_input" error, in the order the commands must test them.
#include <cstddef>
#include <expected>
#include <string>

#include "lib/bridge.hpp"
#include "quorvelle/core/messaging/attachment.hpp"

namespace quorvelle::app {

struct GroupImageUpload {
  Uuid conversation;  // from "x-conv"
  const Bytes& image;
};
// "x-conv" a UUID ("Groupe inconnu."), a raw body ("Image manquante."), at most 8 MiB ("Image trop volumineuse.").
[[nodiscard]] std::expected<GroupImageUpload, CommandError> check_group_image_upload(const Call& call);

struct AttachmentUpload {
  core::UploadMeta meta;  // from "x-meta": base64url of its JSON
  const Bytes& file;
};
// A raw body ("Fichier manquant."), not empty ("Fichier vide."), "x-meta" present ("Requête
// incomplète.") and readable ("Description du fichier invalide.").
[[nodiscard]] std::expected<AttachmentUpload, CommandError> check_attachment_upload(const Call& call);

struct ProfileImageUpload {
  std::string which;  // "avatar" or "banner"
  const Bytes& image;
};
// "x-which" present ("Requête incomplète.") and exactly avatar or banner ("Image de profil
// inconnue."), a raw body ("Fichier manquant."), at most 8 MiB ("Image trop volumineuse."). An
// empty body passes.
[[nodiscard]] std::expected<ProfileImageUpload, CommandError> check_profile_image_upload(const Call& call);

struct CommunityIconUpload {
  Uuid community;  // from "x-community"
  const Bytes& icon;  // empty: remove the icon
};
// "x-community" a UUID ("Communauté inconnue."), a raw body ("Image manquante."); no size limit.
[[nodiscard]] std::expected<CommunityIconUpload, CommandError> check_community_icon_upload(const Call& call);

}  // namespace quorvelle::app
