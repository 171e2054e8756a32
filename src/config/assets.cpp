/*
 * Looks up embedded files by path and decompresses them on request. get relies on find for the
 * entry, then on brotli_decompress, which holds the stream to the entry's recorded size.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include "config/asset_hash.hpp"

namespace quorvelle::app {

AssetProvider::AssetProvider(const AssetTable& table, std::vector<std::string> script_hashes)
    : table_(table), script_hashes_(std::move(script_hashes)) {}

const EmbeddedFile* AssetProvider::find(std::string_view path) const {
  const auto n = table_.files.size();
  // An empty table would mean a modulo by zero, and a bucket number below n needs n displacements.
  if (n == 0 || table_.displacements.size() != n) return nullptr;
  std::uint32_t d = table_.displacements[asset_hash(0, path) % n];
  const EmbeddedFile& f = table_.files[asset_hash(d, path) % n];
  // An unknown path also lands on some slot; only this comparison rejects it.
  return f.path == path ? &f : nullptr;
}

std::optional<Bytes> AssetProvider::get(std::string_view path) const {
  const EmbeddedFile* f = find(path);
  if (!f) return std::nullopt;
  return brotli_decompress(f->compressed, f->size);
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view) const { return script_hashes_; }

std::optional<Bytes> brotli_decompress(std::string_view compressed, std::size_t size) {
  // One more byte of room than expected, so that a stream longer than recorded is caught.
  Bytes out(size + 1);
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                        &decoded, out.data());
  // For size 100 the buffer holds 101: a 101-byte result decodes but fails the size test, a longer
  // one does not fit.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace quorvelle::app
