// HTTPS GET requests on libcurl: the body is streamed to a callback with a
// running byte count and redirects are followed by hand, so that every hop is
// checked. Certificates are always verified. Only HTTPS addresses are
// fetched, with one exception for local test servers: plain HTTP to a
// loopback host (127.0.0.1, localhost, [::1]), which a redirect may lead to
// only from another plain-HTTP loopback address. Safe to use from any thread.
#pragma once

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

inline constexpr std::chrono::milliseconds kConnectTimeout{30000};
inline constexpr std::chrono::milliseconds kStallTimeout{60000};

struct Request {
  std::string url;
  // Sent as "Name: value" on every hop.
  std::vector<std::pair<std::string, std::string>> headers;
  // A PEM file of extra certificate authorities to trust instead of the
  // system's; empty in the program, set by tests that run their own TLS server.
  std::string caFile;
  // Connecting (TCP and TLS) may take this long: "GET URL: ..." with
  // libcurl's reason past it.
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  // A hop that receives no byte (header or body) for this long ends with
  // "download stalled: no data for N s".
  std::chrono::milliseconds stallTimeout = kStallTimeout;
};

// Called once with the final status code, before any body byte.
using ResponseFn = std::function<Status(long status)>;
// Called for each piece of the final body with the total received so far.
using DataFn = std::function<Status(std::string_view chunk, int64_t total)>;

struct Outcome {
  // Absent on success. An error returned by a callback comes back unchanged;
  // anything else (connecting, TLS, a refused redirect, a body cut short)
  // reads "GET URL: reason".
  Status status;
  // True once the final response had arrived (ResponseFn was called).
  bool responded = false;
};

// The maximum number of redirects followed.
inline constexpr int kMaxRedirects = 10;

// GETs `request.url`, following up to kMaxRedirects redirects (301, 302, 303,
// 307, 308), and streams the final response to the callbacks.
Outcome get(const Request& request, const ResponseFn& onResponse, const DataFn& onData);

struct Response {
  long status = 0;
  std::string body;
};

// GETs `request.url` and keeps the whole body in memory, failing with
// "GET URL: response larger than N bytes" past `maxBytes`.
Expected<Response> fetch(const Request& request, size_t maxBytes);

// Whether `url` may be fetched: any HTTPS address, or plain HTTP to a
// loopback host. The error reads "GET URL: only HTTPS addresses are allowed".
Status checkAddress(const std::string& url);

}  // namespace http
