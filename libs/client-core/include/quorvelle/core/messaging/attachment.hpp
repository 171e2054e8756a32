#pragma once
// What a message says about a file: the sealed blob that holds it on the service (`BlobRef`) and
// the description that travels with the message (`Attachment`); the service's reply to an upload
// and the description that the web interface hands to the upload command.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

enum class AttachmentKind : std::uint8_t { file, image, video, voice };
QV_ENUM(AttachmentKind,
        {AttachmentKind::file, "file"},
        {AttachmentKind::image, "image"},
        {AttachmentKind::video, "video"},
        {AttachmentKind::voice, "voice"})

// The key and digest are not checked when read: opening the blob requires 32 bytes of each.
struct BlobRef {
  Uuid id;
  Bytes key;
  Bytes digest;  // SHA-256 of the sealed blob as stored on the service
  std::uint64_t size = 0;  // length of the file before padding and sealing

  friend bool operator==(const BlobRef&, const BlobRef&) = default;
};
QV_RECORD(BlobRef,
          req("id", &Self::id),
          req("key", &Self::key),
          req("digest", &Self::digest),
          req("size", &Self::size))

struct Attachment {
  AttachmentKind kind = AttachmentKind::file;
  BlobRef blob;
  std::string name;
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> duration_ms;
  std::optional<Bytes> waveform;  // one level 0-255 per value, written as integers
  std::optional<Bytes> thumbnail;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};
QV_RECORD(Attachment,
          req("kind", &Self::kind),
          req("blob", &Self::blob),
          req("name", &Self::name),
          req("mime", &Self::mime),
          def("width", &Self::width).omit_if_none(),
          def("height", &Self::height).omit_if_none(),
          def("duration_ms", &Self::duration_ms).omit_if_none(),
          def<json::OptionalOf<Bytes, json::ByteArray>>("waveform", &Self::waveform).omit_if_none(),
          def("thumbnail", &Self::thumbnail).omit_if_none())

// Reply of a blob upload.
struct Uploaded {
  Uuid id;
};
QV_RECORD(Uploaded, req("id", &Self::id))

// The description of a file to send, from the web interface (header "x-meta"). The thumbnail is
// padded standard base64 that the upload command decodes itself, so it is kept as text here.
struct UploadMeta {
  Uuid conversation;
  AttachmentKind kind = AttachmentKind::file;
  std::string name;
  std::string mime;
  std::optional<std::string> caption;
  std::optional<Uuid> reply_to;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> duration_ms;
  std::optional<Bytes> waveform;
  std::optional<std::string> thumbnail;
};
QV_RECORD(UploadMeta,
          req("conversation", &Self::conversation),
          req("kind", &Self::kind),
          req("name", &Self::name),
          req("mime", &Self::mime),
          opt("caption", &Self::caption),
          opt("reply_to", &Self::reply_to),
          opt("width", &Self::width),
          opt("height", &Self::height),
          opt("duration_ms", &Self::duration_ms),
          opt<json::ByteArray>("waveform", &Self::waveform),
          opt("thumbnail", &Self::thumbnail))

}  // namespace quorvelle::core
