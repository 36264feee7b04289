/*
 * Performs a blocking GET through WinHTTP and gives back the answer's status code, leaving the
 * body unread. The URL is split into host, port and path, which then feed a session, a connection
 * and a request, each opened from the one before. A failed step ends the call with an error that
 * names the URL and keeps the system code as its cause. Calls share no handles, since each one
 * opens and closes its own.
 */
#include "base/win32.h"  // windows.h first: winhttp.h builds on its types

#include <winhttp.h>

#include "base/http.h"

namespace base {

namespace {

// Closes its handle on every return path; locals die in reverse order, so the request closes
// before its connection and the connection before its session.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h != nullptr) WinHttpCloseHandle(h);
    }
};

bool isLoopback(const std::wstring& host) { return host == L"localhost" || host == L"127.0.0.1" || host == L"[::1]" || host == L"::1"; }

class WinHttpClient final : public HttpClient {
public:
    Result<int> get(const std::string& url, Duration limit) override {
        auto failWith = [&](DWORD err) { return fail(withCause(fmt::format("get {}: {}", quote(url), win32::errorText(err)), win32::lastError(err))); };
        const std::wstring wurl = win32::wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks for a pointer into wurl instead of a copy. Those
        // pieces are not null-terminated, so they are copied by length below, while wurl is alive.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return failWith(GetLastError());
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The query is split off as extra info and must be rejoined: "/a" and "?b=1" become
        // "/a?b=1".
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        const DWORD access = isLoopback(host) ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
        Handle session{WinHttpOpen(L"Sivra Desktop", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
        if (session.h == nullptr) return failWith(GetLastError());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        // WinHTTP takes 0 as no time limit, so a limit of 500 microseconds, which truncates to 0
        // ms, becomes 1.
        const int timeout = static_cast<int>(ms > 0 ? ms : 1);
        WinHttpSetTimeouts(session.h, timeout, timeout, timeout, timeout);
        Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
        if (connection.h == nullptr) return failWith(GetLastError());
        const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        Handle request{WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags)};
        if (request.h == nullptr) return failWith(GetLastError());
        // On the request too: not every WinHTTP hands the session's limits down.
        WinHttpSetTimeouts(request.h, timeout, timeout, timeout, timeout);
        DWORD receive = static_cast<DWORD>(timeout);
        WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
        if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.h, nullptr)) {
            return failWith(GetLastError());
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                 &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return failWith(GetLastError());
        }
        // An error status such as 404 is still a result, not a failure.
        return static_cast<int>(status);
    }
};

}  // namespace

HttpClient& defaultHttpClient() {
    static WinHttpClient* client = new WinHttpClient();  // never destroyed: boot may outlive main
    return *client;
}

}  // namespace base
