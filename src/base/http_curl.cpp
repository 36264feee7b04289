#include <curl/curl.h>

#include <mutex>

#include "base/http.h"

namespace base {

namespace {

// Stops the transfer at the first byte of the body: only the status is wanted.
size_t refuseBody(char*, size_t, size_t, void*) { return 0; }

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
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // A refused body still means that the answer, with its status, has arrived.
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
