#pragma once
// Whole files in and out through the platform layer (shared with nobody while open).
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Largest firmware input we read: far more than any S-record file of this target.
constexpr std::uint32_t MAX_INPUT_FILE_SIZE = 16u << 20;

// The name that stands for standard input.
constexpr const char* STANDARD_INPUT = "-";

// The whole file, or STANDARD_INPUT, read to its end. 1 on success; 0 with a reason in
// error.
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Creates or replaces path with size bytes through a platform::AtomicFile, whole or not at all.
int WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::uint32_t size,
                   std::string& error);
// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli
