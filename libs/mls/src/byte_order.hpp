#pragma once
// Ordered sets of byte strings that point into the tree instead of copying its keys.
#include <algorithm>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::mls {

struct ByteLess {
  bool operator()(ByteView a, ByteView b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

}  // namespace quorvelle::mls
