/*
 * Makes the text values a PKCE sign-in needs: random bytes and SHA-256 digests both pass through
 * base64url, so the results can stand in a query string without escaping.
 */
#include "pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace quillmere {

std::string base64url(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL. A
  // 32-byte digest needs 4 * 11 + 1 = 45; n is 44, and dropping one "=" leaves 43.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length,
                 EVP_sha256(), nullptr) != 1) {
    // Empty text means the hash failed; a real digest never encodes to nothing.
    return {};
  }
  return base64url(
      std::string_view(reinterpret_cast<const char*>(digest), length));
}

Result<std::string> random_base64url(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    return failure("No secure random source is available.");
  }
  return base64url(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
}

}  // namespace quillmere
