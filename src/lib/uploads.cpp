/*
 * Turns a request into checked arguments for an upload command by reading one header and the raw
 * body and stopping at the first check that fails. The order of checks differs between functions,
 * so it decides which message a request with several faults gets. Parsed header values are owned
 * by the result, but the image or file is only a reference to the call's body, so a result must
 * not outlive that body.
 */
#include "lib/uploads.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {
namespace {

std::unexpected<CommandError> refuse(std::string_view text) { return std::unexpected(CommandError::invalid_input(text)); }

}  // namespace

[[nodiscard]] std::expected<GroupImageUpload, CommandError> check_group_image_upload(const Call& call) {
  auto header = call.header("x-conv");
  // A missing header and a malformed UUID both end as nullopt and share one refusal.
  auto conversation = header ? Uuid::parse(*header) : std::nullopt;
  if (!conversation) return refuse(texts::upload_unknown_group);
  const Bytes* body = call.body();
  if (!body) return refuse(texts::upload_image_missing);
  // A body of exactly kMaxImageBytes passes; one byte more is refused.
  if (body->size() > kMaxImageBytes) return refuse(texts::upload_image_too_large);
  return GroupImageUpload{*conversation, *body};
}

[[nodiscard]] std::expected<AttachmentUpload, CommandError> check_attachment_upload(const Call& call) {
  const Bytes* body = call.body();
  if (!body) return refuse(texts::upload_file_missing);
  if (body->empty()) return refuse(texts::upload_file_empty);
  auto header = call.header("x-meta");
  if (!header) return refuse(texts::upload_incomplete);
  // Undecodable base64url and JSON that does not fit UploadMeta get the same message.
  auto raw = base64url_decode(*header);
  if (!raw) return refuse(texts::upload_bad_description);
  auto meta = json::from_text<core::UploadMeta>(as_text(*raw));
  if (!meta) return refuse(texts::upload_bad_description);
  return AttachmentUpload{std::move(*meta), *body};
}

[[nodiscard]] std::expected<ProfileImageUpload, CommandError> check_profile_image_upload(const Call& call) {
  auto which = call.header("x-which");
  if (!which) return refuse(texts::upload_incomplete);
  if (*which != "avatar" && *which != "banner") return refuse(texts::upload_unknown_profile_image);
  const Bytes* body = call.body();
  if (!body) return refuse(texts::upload_file_missing);
  if (body->size() > kMaxImageBytes) return refuse(texts::upload_image_too_large);
  return ProfileImageUpload{std::string(*which), *body};
}

[[nodiscard]] std::expected<CommunityIconUpload, CommandError> check_community_icon_upload(const Call& call) {
  auto header = call.header("x-community");
  auto community = header ? Uuid::parse(*header) : std::nullopt;
  if (!community) return refuse(texts::upload_unknown_community);
  const Bytes* body = call.body();
  // Only a null pointer is refused here; an empty body goes through.
  if (!body) return refuse(texts::upload_image_missing);
  return CommunityIconUpload{*community, *body};
}

}  // namespace quorvelle::app
