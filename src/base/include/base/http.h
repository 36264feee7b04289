// The HTTP client port: one GET with a time limit, giving the answer's status code.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace base {

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends a GET and gives the status code of the answer (redirects followed); the body is
    // not read. Fails when no answer came within `limit`. Loopback addresses never go through a
    // proxy.
    virtual Result<int> get(const std::string& url, Duration limit) = 0;
};

// libcurl on Linux, WinHTTP on Windows.
HttpClient& defaultHttpClient();

}  // namespace base
