#include "http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "text.h"

namespace quillmere {
namespace {

// libcurl is opened at run time rather than linked: Debian's libcurl tags its
// symbols with a version that Fedora's does not carry, and a linked program
// would make the loader complain on every start there. Only the types and
// constants come from the header.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

struct LoadedCurl {
  CurlApi api{};
  std::string error;  // why it could not be loaded; empty when it was
};

// The slot's own type decides the cast, so a field in CurlApi must match the signature of the
// function it is bound to; the compiler cannot check this against the library.
template <typename F>
bool bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

LoadedCurl load_curl() {
  LoadedCurl loaded;
  // The handle is never closed, because the pointers in the table lead into the library. RTLD_NOW
  // makes unresolved symbols fail here rather than in the middle of a request.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    loaded.error = why ? why : "libcurl.so.4 cannot be loaded";
    return loaded;
  }
  CurlApi& a = loaded.api;
  bool ok = bind(lib, "curl_global_init", a.global_init) &&
            bind(lib, "curl_easy_init", a.easy_init) &&
            bind(lib, "curl_easy_setopt", a.easy_setopt) &&
            bind(lib, "curl_easy_perform", a.easy_perform) &&
            bind(lib, "curl_easy_getinfo", a.easy_getinfo) &&
            bind(lib, "curl_easy_cleanup", a.easy_cleanup) &&
            bind(lib, "curl_easy_strerror", a.easy_strerror) &&
            bind(lib, "curl_slist_append", a.slist_append) &&
            bind(lib, "curl_slist_free_all", a.slist_free_all);
  if (!ok) {
    loaded.error = "libcurl.so.4 lacks the functions we use";
    return loaded;
  }
  // Runs only after all the lookups succeeded. If it fails, the table is filled but the error is
  // set, and the error is what callers test.
  if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "libcurl could not start";
  }
  return loaded;
}

// Loaded once; the library stays for the life of the process.
const LoadedCurl& curl_library() {
  // The language runs this initialiser once even when threads race to it. A failure is kept too,
  // so a later request does not try to load again.
  static const LoadedCurl loaded = load_curl();
  return loaded;
}

const CurlApi& curl() { return curl_library().api; }

// Replies larger than this are cut off and count as failed: no web service we
// call answers with more, and a hostile one must not fill our memory.
constexpr size_t kReplyCap = 8 * 1024 * 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// libcurl treats a return value other than the size it offered as a write error, so the transfer
// fails and send() drops the partial body. The cap is 8388608 bytes: with 8388600 collected, a
// chunk of 8 still fits and one of 9 does not.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kReplyCap) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The request's headers as libcurl takes them; a header that cannot be
// added ends the list there.
HeaderList header_list(const HttpRequest& request) {
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl().slist_append(headers.get(), line.c_str());
    if (grown == nullptr) break;
    headers.release();
    headers.reset(grown);
  }
  return headers;
}

void set_body(CURL* c, const std::string& body) {
  curl().easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
}

// The method and its body: a GET sends none; another method sends its body
// when there is one.
void set_method(CURL* c, const HttpRequest& request) {
  if (request.method == "GET") return;
  if (request.method == "POST") {
    curl().easy_setopt(c, CURLOPT_POST, 1L);
    set_body(c, request.body);
    return;
  }
  curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) set_body(c, request.body);
}

// What every request sets alike: where it goes, its time limit, http and
// https only, no redirect followed, and where the reply and the error go.
void set_transfer(CURL* c, const HttpRequest& request, char* error,
                  std::string* body) {
  const CurlApi& api = curl();
  long total_ms = static_cast<long>(request.limit.count());
  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, total_ms);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  api.easy_setopt(c, CURLOPT_WRITEDATA, body);
  api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
}

}  // namespace

Status init_http_client() {
  const auto& loaded = curl_library();
  if (!loaded.error.empty()) return failure(loaded.error);
  return success();
}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  if (const auto& loaded = curl_library(); !loaded.error.empty()) {
    response.error = "HTTP client unavailable: " + loaded.error;
    return response;
  }
  const CurlApi& api = curl();
  CurlHandle handle(api.easy_init());
  if (!handle) {
    response.error = "HTTP client unavailable";
    return response;
  }
  CURL* c = handle.get();
  HeaderList headers = header_list(request);
  char error[CURL_ERROR_SIZE] = {};
  set_transfer(c, request, error, &response.body);
  if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  set_method(c, request);
  CURLcode rc = api.easy_perform(c);
  if (rc != CURLE_OK) {
    response.status = 0;
    response.body.clear();
    response.error = error[0] != '\0' ? error : api.easy_strerror(rc);
    response.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    return response;
  }
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

std::string url_encode(std::string_view text) {
  return percent_encode(text, "-_.~");
}

std::string form_encode(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even an empty first pair has written its '=', so testing the output is enough to place
    // separators: q with "a b", then n with an empty value, gives q=a%20b&n=.
    if (!out.empty()) out.push_back('&');
    out += url_encode(name);
    out.push_back('=');
    out += url_encode(value);
  }
  return out;
}

}  // namespace quillmere
