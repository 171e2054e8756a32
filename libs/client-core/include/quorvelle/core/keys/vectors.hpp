#pragma once
// The variable-length vectors of the MLS wire format (RFC 9420 §2.1.2): a 1-, 2- or 4-byte length
// prefix (top two bits 00, 01, 10) in its shortest form, then the bytes.
#include <cstddef>
#include <optional>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::core {

// Appends one vector; false (and nothing appended) for 2^30 bytes or more.
[[nodiscard]] bool append_vector(Bytes& out, ByteView value);
// Reads one vector at `pos` and advances it; nullopt for a truncated vector, a reserved prefix
// or a length not written in its shortest form.
[[nodiscard]] std::optional<ByteView> read_vector(ByteView in, std::size_t& pos);

}  // namespace quorvelle::core
