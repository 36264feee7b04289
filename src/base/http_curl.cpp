#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "base/http.h"

namespace base {

namespace {

// Stops the transfer at the first byte of a body: only the status is wanted.
size_t refuseBody(char*, size_t, size_t, void*) { return 0; }

// The answer as its headers come in, one line a call.
struct Headers {
    CURL* curl = nullptr;
    bool location = false;  // the answer being read names a place to go on to
    long status = 0;        // of the final answer, once its headers are complete
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Ends the transfer as soon as the headers of the final answer are in, so a body that never
// comes cannot hold the answer back. Interim answers (1xx) and redirects that curl follows
// go on.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<Headers*>(user);
    const std::string_view line(data, size * count);
    if (startsWithNoCase(line, "http/")) {
        headers->location = false;  // a new answer begins
    } else if (startsWithNoCase(line, "location:")) {
        headers->location = true;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(headers->curl, CURLINFO_RESPONSE_CODE, &status);
        const bool followed = status >= 300 && status <= 399 && headers->location;
        if (status >= 200 && !followed) {
            headers->status = status;
            return 0;
        }
    }
    return size * count;
}

class CurlClient final : public HttpClient {
public:
    Result<int> get(const std::string& url, Duration limit) override {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return fail(Error("http: cannot create a request"));
        char message[CURL_ERROR_SIZE] = {};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, refuseBody);
        Headers headers{curl};
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // Headers cut short, or a body refused, still mean that the answer and its status arrived.
        if (headers.status > 0) return static_cast<int>(headers.status);
        if ((code == CURLE_OK || code == CURLE_WRITE_ERROR) && status > 0) return static_cast<int>(status);
        const std::string reason = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code));
        return fail(errorf("get {}: {}", quote(url), reason));
    }
};

}  // namespace

HttpClient& defaultHttpClient() {
    static CurlClient* client = new CurlClient();  // never destroyed: boot may outlive main
    return *client;
}

}  // namespace base
