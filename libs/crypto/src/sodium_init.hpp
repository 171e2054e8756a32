#pragma once
#include <sodium.h>

namespace quorvelle::crypto::detail {

// libsodium must be initialised once before its first use; later calls cost a load.
inline void sodium_ready() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  (void)ready;
}

}  // namespace quorvelle::crypto::detail
