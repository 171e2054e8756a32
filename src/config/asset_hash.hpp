#pragma once
// The hash of the embedded-file table, shared by the build step that lays the table out and the
// program that looks paths up in it: a lookup is two hashes of the path and one comparison.
//
// Layout (hash and displace): n files in n slots; a path's bucket is hash(0, path) % n, and the
// bucket's displacement d, chosen at build time so that no two paths meet, gives its slot
// hash(d, path) % n.
#include <cstdint>
#include <string_view>

namespace quorvelle::app {

constexpr std::uint32_t asset_hash(std::uint32_t seed, std::string_view path) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b1u);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

}  // namespace quorvelle::app
