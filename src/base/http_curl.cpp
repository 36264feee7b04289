#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <string_view>

#include "base/http.h"

namespace base {

namespace {

// libcurl is opened at the first request, not linked: linked, it and the 27 libraries only it
// needs are loaded before main, and the dynamic loader then looks through all of them first for
// every symbol of the window libraries that the program opens at start (about 15 ms of it).
struct Curl {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) describe = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

Result<Curl> openCurl() {
    // Never closed: its global state lives as long as the process.
    void* library = ::dlopen(SIVRA_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return fail(Error("http: " + std::string(::dlerror())));
    Curl curl;
    const bool bound = bind(library, "curl_global_init", curl.globalInit) && bind(library, "curl_easy_init", curl.easyInit) &&
                       bind(library, "curl_easy_setopt", curl.setopt) && bind(library, "curl_easy_getinfo", curl.getinfo) &&
                       bind(library, "curl_easy_perform", curl.perform) && bind(library, "curl_easy_cleanup", curl.cleanup) &&
                       bind(library, "curl_easy_strerror", curl.describe);
    if (!bound) return fail(Error("http: " + std::string(SIVRA_CURL_LIBRARY) + ": " + std::string(::dlerror())));
    if (const CURLcode code = curl.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return fail(Error("http: " + std::string(curl.describe(code))));
    }
    return curl;
}

// Opened once, by the first request; every later one has the same answer.
const Result<Curl>& curlLibrary() {
    static const Result<Curl>* opened = new Result<Curl>(openCurl());  // never destroyed: requests may outlive main
    return *opened;
}

// Stops the transfer at the first byte of a body: only the status is wanted.
size_t refuseBody(char*, size_t, size_t, void*) { return 0; }

// The answer as its headers come in, one line a call.
struct Headers {
    const Curl& api;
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
        headers->api.getinfo(headers->curl, CURLINFO_RESPONSE_CODE, &status);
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
        const Result<Curl>& library = curlLibrary();
        if (!library) return fail(library.error());
        const Curl& api = *library;
        CURL* curl = api.easyInit();
        if (curl == nullptr) return fail(Error("http: cannot create a request"));
        char message[CURL_ERROR_SIZE] = {};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        api.setopt(curl, CURLOPT_URL, url.c_str());
        api.setopt(curl, CURLOPT_HTTPGET, 1L);
        api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
        api.setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
        api.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        api.setopt(curl, CURLOPT_MAXREDIRS, 10L);
        api.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        api.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        api.setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        api.setopt(curl, CURLOPT_WRITEFUNCTION, refuseBody);
        Headers headers{api, curl};
        api.setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        api.setopt(curl, CURLOPT_HEADERDATA, &headers);
        api.setopt(curl, CURLOPT_ERRORBUFFER, message);
        const CURLcode code = api.perform(curl);
        long status = 0;
        api.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        api.cleanup(curl);
        // Headers cut short, or a body refused, still mean that the answer and its status arrived.
        if (headers.status > 0) return static_cast<int>(headers.status);
        if ((code == CURLE_OK || code == CURLE_WRITE_ERROR) && status > 0) return static_cast<int>(status);
        const std::string reason = message[0] != '\0' ? std::string(message) : std::string(api.describe(code));
        // A request that ran out its time says so by its code, whatever the wording.
        const std::error_code timedOut = code == CURLE_OPERATION_TIMEDOUT ? std::make_error_code(std::errc::timed_out) : std::error_code{};
        return fail(Error(fmt::format("get {}: {}", quote(url), reason), timedOut));
    }
};

}  // namespace

HttpClient& defaultHttpClient() {
    static CurlClient* client = new CurlClient();  // never destroyed: boot may outlive main
    return *client;
}

}  // namespace base
