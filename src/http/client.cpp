/*
 * Fetches URLs through libcurl, one transfer per hop, with libcurl's own redirect following
 * switched off. `get` loops over the hops, and each gets a fresh `Hop` that the three callbacks
 * share: the header callback decides whether the response is informational, a redirect or final,
 * the write callback streams the final body, and the progress callback ends a silent transfer.
 * When the transfer returns, `get` reads the flags left in the `Hop` to choose between an error,
 * success and another round. `fetch` is a thin layer over `get` that collects the body in memory.
 */
#include "http/client.h"

#include "http/curl_library.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <chrono>
#include <optional>

namespace http {

namespace {

// Must run before the first easy handle is made. The once flag lets several threads enter `get`
// together while the global setup still runs a single time.
void initOnce(const CurlLibrary& lib) {
  static std::once_flag once;
  std::call_once(once, [&lib] { lib.curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowerASCII(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Both parts are kept in lower case, so the checks below can compare them exactly. The port is not
// kept: any port of a loopback host is treated alike.
struct Address {
  std::string scheme;
  std::string host;
};

std::optional<Address> parseAddress(const CurlLibrary& lib, const std::string& url) {
  auto cleanup = [&lib](CURLU* p) { lib.curl_url_cleanup(p); };
  std::unique_ptr<CURLU, decltype(cleanup)> u(lib.curl_url(), cleanup);
  if (!u || lib.curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Address a;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &a.scheme}, std::pair{CURLUPART_HOST, &a.host}}) {
    char* text = nullptr;
    if (lib.curl_url_get(u.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *out = lowerASCII(text);
    // libcurl allocated the text, so libcurl has to free it, after the copy above is made.
    lib.curl_free(text);
  }
  return a;
}

bool isLoopback(const Address& a) { return a.host == "127.0.0.1" || a.host == "localhost" || a.host == "[::1]"; }

bool isPlainLoopback(const Address& a) { return a.scheme == "http" && isLoopback(a); }

// Whether a redirect from `from` may lead to `to`.
Status checkRedirect(const CurlLibrary& lib, const std::string& from, const std::string& to) {
  std::optional<Address> target = parseAddress(lib, to);
  if (target && target->scheme == "https") return {};
  std::optional<Address> origin = parseAddress(lib, from);
  if (target && origin && isPlainLoopback(*target) && isPlainLoopback(*origin)) return {};
  return errorf("GET {}: redirect to {} refused: only HTTPS addresses are allowed", from, to);
}

bool isRedirectCode(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The state of one hop of a request, shared with the libcurl callbacks.
struct Hop {
  // The pointers are borrowed from `get`, whose frame outlives the transfer.
  const CurlLibrary* lib = nullptr;
  CURL* curl = nullptr;
  const ResponseFn* onResponse = nullptr;
  const DataFn* onData = nullptr;
  bool sawLocation = false;
  // Set when the headers end, before any body byte, so that onWrite knows to drop the body.
  bool redirect = false;
  bool responded = false;
  int64_t total = 0;
  // libcurl can only pass on that a callback failed, so the callback's own error is parked here
  // for `get`.
  std::optional<Error> callbackError;
  // When a byte last arrived (or the hop began), and how long may pass without one.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
  std::chrono::milliseconds stallTimeout{0};
  bool stalled = false;
};

// libcurl calls this even while nothing arrives, which is how silence gets noticed. Time spent
// connecting counts too, since `lastByte` starts with the hop. A zero `stallTimeout` ends the
// transfer at the first call.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Hop& hop = *static_cast<Hop*>(user);
  if (std::chrono::steady_clock::now() - hop.lastByte < hop.stallTimeout) return 0;
  hop.stalled = true;
  return 1;  // ends the transfer
}

// Receives one header line per call, the blank line that closes the block included. Returning
// anything but `n` makes libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  hop.lastByte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.size() >= 9 && lowerASCII(std::string(line.substr(0, 9))) == "location:") hop.sawLocation = true;
  if (line != "\r\n" && line != "\n") return n;
  if (hop.responded) return n;  // the end of trailers after a chunked body

  // The end of one response's headers.
  long code = 0;
  hop.lib->curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &code);
  // Forgetting the Location here keeps one sent with, say, a 103 from turning the real response
  // into a redirect.
  if (code < 200) {  // an informational response; the real one follows
    hop.sawLocation = false;
    return n;
  }
  // A redirect code without a Location header has nowhere to lead, so it is handed on as the final
  // response.
  if (isRedirectCode(code) && hop.sawLocation) {
    hop.redirect = true;
    return n;
  }
  // Set before the callback runs, so the outcome says a response arrived even when the callback
  // rejects it.
  hop.responded = true;
  if (*hop.onResponse) {
    Status s = (*hop.onResponse)(code);
    if (!s) {
      hop.callbackError = std::move(s).error();
      return 0;
    }
  }
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t n = size * count;
  hop.lastByte = std::chrono::steady_clock::now();
  // Returns before the count, so `total` covers the final body alone.
  if (hop.redirect) return n;  // the body of a redirect is dropped
  hop.total += static_cast<int64_t>(n);
  if (*hop.onData) {
    Status s = (*hop.onData)(std::string_view(data, n), hop.total);
    if (!s) {
      hop.callbackError = std::move(s).error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

}  // namespace

// Parsing needs libcurl, so when the library cannot be loaded that error comes back instead of a
// verdict on the address.
Status checkAddress(const std::string& url) {
  Expected<const CurlLibrary*> lib = curlLibrary();
  if (!lib) return std::move(lib).error();
  std::optional<Address> a = parseAddress(**lib, url);
  if (a && (a->scheme == "https" || isPlainLoopback(*a))) return {};
  return errorf("GET {}: only HTTPS addresses are allowed", url);
}

Outcome get(const Request& request, const ResponseFn& onResponse, const DataFn& onData) {
  Outcome outcome;
  Expected<const CurlLibrary*> library = curlLibrary();
  if (!library) {
    outcome.status = std::move(library).error();
    return outcome;
  }
  const CurlLibrary& lib = **library;
  initOnce(lib);
  if (Status ok = checkAddress(request.url); !ok) {
    outcome.status = std::move(ok).error();
    return outcome;
  }
  auto cleanup = [&lib](CURL* p) { lib.curl_easy_cleanup(p); };
  std::unique_ptr<CURL, decltype(cleanup)> curl(lib.curl_easy_init(), cleanup);
  if (!curl) {
    outcome.status = errorf("GET {}: cannot start the HTTP client", request.url);
    return outcome;
  }
  // One list serves all hops and stays alive until `get` returns. libcurl copies each line, so the
  // formatted temporary may go at once.
  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : request.headers) {
    headerList = lib.curl_slist_append(headerList, fmt::format("{}: {}", name, value).c_str());
  }
  auto freeList = [&lib](curl_slist* p) { lib.curl_slist_free_all(p); };
  std::unique_ptr<curl_slist, decltype(freeList)> headers(headerList, freeList);

  std::string url = request.url;
  // The easy handle is reused across hops, but `hop` and `errorText` are new each round, so the
  // options pointing at them have to be set again.
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.lib = &lib;
    hop.curl = curl.get();
    hop.onResponse = &onResponse;
    hop.onData = &onData;
    hop.stallTimeout = request.stallTimeout;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    lib.curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) lib.curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
    lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A proxy named in the environment serves other hosts, never this machine.
    std::optional<Address> here = parseAddress(lib, url);
    // The null matters on a reused handle: it clears the "*" left by an earlier loopback hop.
    lib.curl_easy_setopt(c, CURLOPT_NOPROXY, here && isLoopback(*here) ? "*" : nullptr);
    // Without this, a proxy's 200 reply to CONNECT would reach onHeader and pass for the final
    // response.
    lib.curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    lib.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    lib.curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    lib.curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    lib.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    // Progress calls are off by default; without this onProgress would not run and stalls would go
    // unseen.
    lib.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib.curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);

    CURLcode rc = lib.curl_easy_perform(c);
    outcome.responded = hop.responded;
    // A callback error or a stall also makes `rc` a failure, so both are looked at first to keep
    // their own message.
    if (hop.callbackError) {
      outcome.status = std::move(*hop.callbackError);
      return outcome;
    }
    if (hop.stalled) {
      // 60000 reads "60 s", 1500 reads "1500 ms".
      const auto ms = request.stallTimeout.count();
      outcome.status = ms % 1000 == 0 ? errorf("download stalled: no data for {} s", ms / 1000)
                                      : errorf("download stalled: no data for {} ms", ms);
      return outcome;
    }
    if (rc != CURLE_OK) {
      outcome.status = errorf("GET {}: {}", url, errorText[0] ? errorText : lib.curl_easy_strerror(rc));
      return outcome;
    }
    if (!hop.redirect) return outcome;

    char* next = nullptr;
    // libcurl has already resolved a relative Location against the current URL.
    lib.curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (!next) {
      outcome.status = errorf("GET {}: redirect without a usable address", url);
      return outcome;
    }
    // Copied because the text belongs to the handle, which the next hop reuses.
    std::string target = next;
    // With a limit of 10, the eleventh redirect arrives while `redirects` is 10, and 11 > 10 stops
    // it.
    if (redirects + 1 > kMaxRedirects) {
      outcome.status = errorf("GET {}: stopped after {} redirects", target, kMaxRedirects);
      return outcome;
    }
    if (Status ok = checkRedirect(lib, url, target); !ok) {
      outcome.status = std::move(ok).error();
      return outcome;
    }
    url = std::move(target);
  }
}

// A 404 is no error here: it comes back in `status`, which the caller has to look at.
Expected<Response> fetch(const Request& request, size_t maxBytes) {
  Response response;
  Outcome outcome = get(
      request,
      [&](long status) -> Status {
        response.status = status;
        return {};
      },
      [&](std::string_view chunk, int64_t) -> Status {
        // Tested before appending, so the body never grows past the limit. With `maxBytes` 10 and
        // 8 bytes held, a chunk of 2 fits and a chunk of 3 fails.
        if (response.body.size() + chunk.size() > maxBytes) {
          return kindError(ErrorKind::kTooLarge, "GET {}: response larger than {} bytes", request.url, maxBytes);
        }
        response.body.append(chunk);
        return {};
      });
  if (!outcome.status) return std::move(outcome.status).error();
  return response;
}

}  // namespace http
