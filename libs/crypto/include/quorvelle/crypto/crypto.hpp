#pragma once
// Everything of the primitives library in one include.
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/blake2b.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/crypto/error.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/crypto/ristretto255.hpp"
#include "quorvelle/crypto/x25519.hpp"
