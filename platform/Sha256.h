#pragma once
// SHA-256 by the system's own implementation: CNG (bcrypt.dll) on Windows, nettle on POSIX.
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::size_t SHA256_SIZE = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_SIZE>;

struct ByteRange {
  const void* data;
  std::size_t size;
};

// The digest of the ranges taken one after the other as one message. 1 on success, 0 when
// the system's implementation refused (digest then all zero).
int Sha256(const ByteRange* ranges, std::size_t count, Sha256Digest& digest);

}  // namespace platform
