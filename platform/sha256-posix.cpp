// SHA-256 through nettle.
#include <nettle/sha2.h>

#include "platform/Sha256.h"

namespace platform {

// The ranges go into one context in order, so the digest is that of their bytes joined; no ranges
// give the digest of empty input.
int Sha256(const ByteRange* ranges, std::size_t count, Sha256Digest& digest) {
  sha256_ctx context;
  sha256_init(&context);
  for (std::size_t i = 0; i < count; ++i)
    sha256_update(&context, ranges[i].size, static_cast<const std::uint8_t*>(ranges[i].data));
  sha256_digest(&context, digest.size(), digest.data());
  return 1;
}

}  // namespace platform
