// One GET of an update address on the machine's HTTP client
// (platform/http_client.h): nothing followed, the connect limit and the
// user agent of the update client, a wait for the head and a wait for each
// piece of the body, each ended early when the caller's cancel test answers
// true. Blocking; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "updates/update_timings.h"
#include "updates/web_url.h"

namespace quill::ui_lib::updates {

// What the update manager builds once: "Quillmarrow/<version>" and the waits.
struct UpdateHttpClient {
  std::string userAgent;
  UpdateTimings timings;
};

struct FetchFailure {
  enum class Kind { Client, Timeout, Cancelled };
  Kind kind = Kind::Client;
  std::string text;  // the client's own description, for Kind::Client
};

class HttpFetch {
 public:
  // Connects, sends the GET with Accept: `accept` and waits for the head.
  // The failure or nothing; `out` holds the response on success.
  static std::optional<FetchFailure> start(const UpdateHttpClient& client, const WebUrl& url, std::string_view accept,
                                           std::function<bool()> cancelled, HttpFetch& out);

  std::uint32_t status() const { return status_; }
  std::optional<std::uint64_t> content_length() const { return contentLength_; }
  // The address the response came from.
  std::string url() const { return request_.Url(); }
  // The next piece into `piece`, empty at the end of the body; or the failure.
  std::optional<FetchFailure> next_piece(std::string& piece);

 private:
  platform::HttpRequest request_;
  std::uint32_t status_ = 0;
  std::optional<std::uint64_t> contentLength_;
};

// The text of a URL as the fetch names it: "https://host[:port]/path[?query]".
std::string fetch_address(const WebUrl& url);

}  // namespace quill::ui_lib::updates
