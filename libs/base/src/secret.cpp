/*
 * Wipes with explicit_bzero, which the compiler may not drop as a dead store.
 */
#include "quorvelle/base/secret.hpp"

#include <string.h>

namespace quorvelle {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace quorvelle
