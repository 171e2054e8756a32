// Sending, reading and saving attachments.
#include "files/blob_copies.hpp"
#include "files/file_commands.hpp"
#include "files/saving.hpp"
#include "lib/core.hpp"
#include "lib/uploads.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/core/blobs/upload.hpp"

namespace quorvelle::app::files {
namespace {

constexpr std::size_t kMaxThumbnailBytes = 24'576;
constexpr std::size_t kMaxWaveformValues = 128;
constexpr std::size_t kMaxMimeBytes = 127;

std::string media_type(const std::string& mime) {
  bool ascii = !mime.empty() && mime.size() <= kMaxMimeBytes;
  for (unsigned char c : mime)
    if (c >= 0x80) ascii = false;
  return ascii ? mime : std::string("application/octet-stream");
}

// The standard-base64 thumbnail when it decodes and is small enough; otherwise none.
std::optional<Bytes> thumbnail_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto bytes = base64_decode(*text);
  if (!bytes || bytes->size() > kMaxThumbnailBytes) return std::nullopt;
  return bytes;
}

core::Attachment attachment_of(const core::UploadMeta& meta, core::BlobRef blob, std::optional<Bytes> thumbnail) {
  core::Attachment a;
  a.kind = meta.kind;
  a.blob = std::move(blob);
  a.name = attachment_file_name(meta.name);
  a.mime = media_type(meta.mime);
  a.width = meta.width;
  a.height = meta.height;
  a.duration_ms = meta.duration_ms;
  if (meta.waveform) {
    const Bytes& w = *meta.waveform;
    a.waveform = Bytes(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(w.size(), kMaxWaveformValues)));
  }
  a.thumbnail = std::move(thumbnail);
  return a;
}

}  // namespace

core::Task<CommandResult<void>> send_attachment(Core& core, const Call& call) {
  auto upload = check_attachment_upload(call);
  if (!upload) co_return std::unexpected(std::move(upload.error()));
  const core::UploadMeta& meta = upload->meta;
  std::optional<Bytes> thumbnail = thumbnail_of(meta.thumbnail);

  // Counted as running for the app lock from here to the reply, across the upload and the send.
  auto admitted = core.unlocked_api();
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  // The local copy is written as the container is sealed and sent, and named once the service
  // has named the blob.
  PendingCopy copy(core);
  auto uploading =
      core::upload_blob(admitted->api, upload->file, false, core.runtime().executor(), system_random(),
                        [&copy](std::shared_ptr<const core::StreamedBytes> sealing) { copy.follow(std::move(sealing)); });
  auto uploaded = co_await std::move(uploading);
  // A failed upload leaves no copy.
  if (!uploaded) {
    auto discarding = copy.discard();
    co_await std::move(discarding);
    co_return std::unexpected(CommandError::from_client_error(uploaded.error()));
  }
  auto keeping = copy.keep(uploaded->ref.id);
  co_await std::move(keeping);
  uploaded->container.reset();

  auto account = co_await core.require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto expiry = core.conversation_expiry(*account, meta.conversation);
  std::optional<std::uint32_t> delay = co_await std::move(expiry);

  core::content::Attachment content;
  content.id = core.new_message_id();
  content.attachment = attachment_of(meta, std::move(uploaded->ref), std::move(thumbnail));
  if (meta.caption && !text::is_blank(*meta.caption)) content.caption = std::string(text::trim(*meta.caption));
  content.reply_to = meta.reply_to;
  content.expires_in = delay;
  auto sending = core.send_content(meta.conversation, std::move(content));
  co_return co_await std::move(sending);
}

core::Task<Outcome> attachment_bytes(Core& core, Uuid conversation, Uuid message) {
  auto found = co_await core.find_attachment(conversation, message);
  if (!found) co_return std::move(found.error());
  // Opened straight into the reply's buffer, of exactly the file's length: no second copy of
  // the plaintext is made, so none is left to wipe.
  BytesReply reply;
  auto fetching = fetch_blob_into(core, std::move(found->blob), reply.bytes);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::move(fetched.error());
  co_return std::move(reply);
}

core::Task<CommandResult<std::string>> save_attachment(Core& core, Uuid conversation, Uuid message) {
  auto found = co_await core.find_attachment(conversation, message);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto fetching = core.fetch_blob(found->blob);
  auto plain = co_await std::move(fetching);
  if (!plain) co_return std::unexpected(std::move(plain.error()));
  auto saved = save_to_downloads(found->name, plain->view());
  plain->wipe();
  co_return saved;
}

}  // namespace quorvelle::app::files
