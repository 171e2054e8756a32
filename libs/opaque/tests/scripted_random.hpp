#pragma once
// A random source that hands out exactly the bytes a test queued, in order, so that a run with the
// standard's nonces and seeds can be compared byte for byte. Running dry is a test failure.
#include <algorithm>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"

namespace quorvelle::opaque::testing {

class ScriptedRandom final : public Random {
 public:
  ScriptedRandom& then(ByteView bytes) {
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // A scalar is drawn as 64 bytes reduced modulo the group order: a canonical scalar followed
  // by 32 zero bytes comes out unchanged.
  ScriptedRandom& then_scalar(ByteView scalar) {
    then(scalar);
    return then(Bytes(64 - scalar.size(), 0));
  }
  void fill(std::span<std::uint8_t> out) override {
    if (out.size() > queue_.size() - at_) {
      ADD_FAILURE() << "scripted randomness exhausted: " << out.size() << " bytes asked, "
                    << queue_.size() - at_ << " left";
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
  }
  std::size_t remaining() const { return queue_.size() - at_; }

 private:
  Bytes queue_;
  std::size_t at_ = 0;
};

}  // namespace quorvelle::opaque::testing
