// Byte layout of the installer file, shared by the launcher that reads it and
// the assembler that writes it:
//
//   launcher image | install script (S) | package (P) | trailer (24 bytes)
//
// The trailer holds the magic and the two lengths, each unsigned 64-bit
// little-endian. Nothing records the launcher image's length, so any launcher
// build can head a container and nothing in it is patched.
//
// Kept free of the C++ library: the launcher links against libc only.
#ifndef QUILLMERE_LAUNCHER_CONTAINER_FORMAT_H_
#define QUILLMERE_LAUNCHER_CONTAINER_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

namespace quillmere::container {

inline constexpr char kMagic[8] = {'Q', 'L', 'M', 'R', 'I', 'N', 'S', 'T'};
inline constexpr size_t kMagicSize = sizeof(kMagic);
inline constexpr size_t kTrailerSize = 24;
inline constexpr size_t kScriptLengthOffset = 8;
inline constexpr size_t kPackageLengthOffset = 16;

// Byte by byte, so the meaning never depends on the host's byte order.
constexpr uint64_t decode_length(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

constexpr void encode_length(uint64_t value, unsigned char* bytes) {
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr bool has_magic(const unsigned char* trailer) {
  for (size_t i = 0; i < kMagicSize; ++i) {
    if (trailer[i] != static_cast<unsigned char>(kMagic[i])) return false;
  }
  return true;
}

// True when both regions are non-empty and S + P + 24 <= file_size. Written
// as subtractions from the file size so that lengths near 2^64 cannot wrap
// the sum around into something that looks small.
constexpr bool lengths_fit(uint64_t script_length, uint64_t package_length,
                           uint64_t file_size) {
  if (script_length == 0 || package_length == 0) return false;
  if (file_size < kTrailerSize) return false;
  const uint64_t room = file_size - kTrailerSize;
  if (script_length > room) return false;
  return package_length <= room - script_length;
}

}  // namespace quillmere::container

#endif  // QUILLMERE_LAUNCHER_CONTAINER_FORMAT_H_
