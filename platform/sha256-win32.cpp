// SHA-256 through CNG. The hash-object family (not BCryptHash) so that Windows before 10
// has it too.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <climits>
#include <vector>

#include "platform/Sha256.h"

namespace platform {

namespace {

// NTSTATUS is signed: warnings and errors have the top bit set and so are negative.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

// Hashes the ranges as if joined. Any failed step gives 0 and a digest of zeros, so no partial
// result gets out.
int Sha256(const ByteRange* ranges, std::size_t count, Sha256Digest& digest) {
  digest.fill(0);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return 0;
  int result = 0;
  DWORD objectSize = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // CNG keeps the hash's state in this buffer, sized by the property below. It has to outlive
  // hash, which is destroyed before the function returns.
  std::vector<UCHAR> object;
  if (Succeeded(::BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                    sizeof objectSize, &got, 0))) {
    object.resize(objectSize);
    if (Succeeded(::BCryptCreateHash(algorithm, &hash, object.data(), objectSize, nullptr, 0, 0))) {
      result = 1;
      for (std::size_t i = 0; i < count && result; ++i) {
        // ULONG-sized pieces: a range may be longer than one call takes.
        auto* p = static_cast<PUCHAR>(const_cast<void*>(ranges[i].data));
        std::size_t left = ranges[i].size;
        while (left > 0 && result) {
          // ULONG has 32 bits on Windows: a range of 5 GiB goes in as 4294967295 bytes and then
          // 1073741825.
          const ULONG piece = left > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(left);
          result = Succeeded(::BCryptHashData(hash, p, piece, 0)) ? 1 : 0;
          p += piece;
          left -= piece;
        }
      }
      if (result) result = Succeeded(::BCryptFinishHash(hash, digest.data(), digest.size(), 0)) ? 1 : 0;
      ::BCryptDestroyHash(hash);
    }
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!result) digest.fill(0);
  return result;
}

}  // namespace platform
