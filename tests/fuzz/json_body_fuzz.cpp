// The JSON body guard every acting route applies: whatever the headers and
// the body, the answer is an object or a refusal with a message; the declared
// length is held to the bounds before a byte is read, and only that length is
// asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_require.h"
#include "http_types.h"
#include "json_text.h"

namespace {

using quillmere::BodyBounds;
using quillmere::Request;
using quillmere::fuzz::require;

constexpr BodyBounds kBounds{2, 4096};

// How the request declares its length.
enum class Declared { kHonest, kFromBody, kMissing, kTrailingSpace };

std::string declared_length(Declared how, const std::string& body) {
  switch (how) {
    case Declared::kHonest:
      return std::to_string(body.size());
    case Declared::kFromBody:
      return body.substr(0, 24);  // the body's own bytes as the length
    case Declared::kMissing:
      break;
    case Declared::kTrailingSpace:
      return std::to_string(body.size()) + " ";
  }
  return "";
}

}  // namespace

// The first byte picks the headers (an Origin of our own or another site's,
// and how the length is declared); the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool own_origin = (choice & 1) != 0;
  const bool foreign_origin = (choice & 2) != 0;
  const auto how = static_cast<Declared>((choice >> 2) & 3);

  Request request;
  request.method = "POST";
  request.headers.emplace_back("Host", "127.0.0.1:38471");
  if (own_origin) {
    request.headers.emplace_back("Origin", "http://127.0.0.1:38471");
  }
  if (foreign_origin) {
    request.headers.emplace_back("Origin", "http://example.com");
  }
  if (how != Declared::kMissing) {
    request.headers.emplace_back("Content-Length", declared_length(how, body));
  }
  size_t reads = 0;
  size_t asked = 0;
  request.read_body = [&](size_t length) -> quillmere::Result<std::string> {
    ++reads;
    asked = length;
    if (length > body.size()) {
      return quillmere::failure("The request body ended early");
    }
    return body.substr(0, length);
  };

  auto result = quillmere::read_json_body(request, kBounds);
  require(reads <= 1, "the body was read more than once");
  if (reads == 1) {
    require(asked >= kBounds.min && asked <= kBounds.max,
            "a length outside the bounds was read");
  }
  if (!result) {
    require(!result.error().empty(), "a refusal without a message");
    return 0;
  }
  require(result->is_object(), "an accepted body is not an object");
  // Alone or beside the page's own, another site's Origin is refused.
  require(!foreign_origin, "another site's Origin was accepted");
  // What is accepted is stored and sent back: it must read again as itself.
  auto again = quillmere::parse_json(result->dump());
  require(again.ok() && *again == *result,
          "an accepted body does not read back as itself");
  return 0;
}
