/*
 * Keeps blobs in memory under random UUIDs, with one mutex guarding both the map and the size
 * limit. The bytes are immutable and shared: a lookup copies the record but not its content, and a
 * replacement swaps the pointer, so a reader that already holds a blob keeps the old bytes. The
 * limit is only stored here; put and replace do not apply it.
 */
#include "quorvelle/testservice/blob_store.hpp"

#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"

namespace quorvelle::testservice {

std::string BlobStore::put(std::string kind, std::string uploader, std::shared_ptr<const std::string> bytes) {
  // A null pointer becomes an empty string, so stored blobs always have bytes to dereference.
  auto shared = bytes ? std::move(bytes) : std::make_shared<const std::string>();
  std::string id = Uuid::v4(system_random()).to_string();
  std::lock_guard lock(mutex_);
  blobs_[id] = StoredBlob{std::move(kind), std::move(uploader), std::move(shared)};
  return id;
}

std::optional<StoredBlob> BlobStore::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(id);
  if (it == blobs_.end()) return std::nullopt;
  return it->second;
}

// Only the uploader can remove a blob; the result tells an unknown identifier from someone else's
// blob.
BlobStore::Removal BlobStore::remove(const std::string& id, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(id);
  if (it == blobs_.end()) return Removal::not_found;
  if (it->second.uploader != account) return Removal::not_uploader;
  blobs_.erase(it);
  return Removal::removed;
}

bool BlobStore::replace(const std::string& id, std::shared_ptr<const std::string> bytes) {
  auto shared = bytes ? std::move(bytes) : std::make_shared<const std::string>();
  std::lock_guard lock(mutex_);
  auto it = blobs_.find(id);
  if (it == blobs_.end()) return false;
  it->second.bytes = std::move(shared);
  return true;
}

void BlobStore::set_limit(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
}

std::uint64_t BlobStore::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

}  // namespace quorvelle::testservice
