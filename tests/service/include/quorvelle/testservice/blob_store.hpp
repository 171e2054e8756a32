#pragma once
// The service's blobs, in memory: opaque bytes under a new UUID with the kind and the uploader,
// and the size limit of an upload. Its own mutex: a large blob is copied without holding the
// state's.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvelle::testservice {

// The sealed form of the interface's largest attachment (100 MiB): 27 header bytes, the padded
// length and a 16-byte tag per 64 KiB chunk.
inline constexpr std::uint64_t kDefaultBlobLimit = 107'361'973;

struct StoredBlob {
  std::string kind;      // "attachment", "profile" or "public"
  std::string uploader;  // account identifier
  std::shared_ptr<const std::string> bytes;  // never null
};

class BlobStore {
 public:
  // The new blob's identifier.
  // The bytes are kept as given, shared and never changed (a request's body: no copy is made);
  // none stands for no bytes.
  std::string put(std::string kind, std::string uploader, std::shared_ptr<const std::string> bytes);
  std::optional<StoredBlob> get(const std::string& id) const;
  enum class Removal { removed, not_found, not_uploader };
  Removal remove(const std::string& id, const std::string& account);
  // Replaces the bytes of a stored blob; false when there is none.
  bool replace(const std::string& id, std::shared_ptr<const std::string> bytes);
  void set_limit(std::uint64_t bytes);
  std::uint64_t limit() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StoredBlob> blobs_;
  std::uint64_t limit_ = kDefaultBlobLimit;
};

}  // namespace quorvelle::testservice
