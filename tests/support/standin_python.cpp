// The interpreter of the Windows test package (runtime\python.exe). No Python for Windows is
// at hand, so this program does, for the two ways the shell runs the interpreter, what the real
// one would do with the package's launch.py:
//   python.exe <launch.py> run --host 127.0.0.1 --port P
//       serves GET /api/health ({"status":"ok","version":V}, V from VERSION.txt beside
//       launch.py) and GET / (a small dashboard page) on 127.0.0.1:P, anything else 404; other
//       hosts end it with status 2. Before it listens it records its command line, working
//       folder, whether it has a console, whether it was asked to keep its window hidden, and
//       its environment in SIVRA_STANDIN_RECORD when set.
//       SIVRA_STANDIN_EXIT_AT_START=<status> ends it at once with that status (after a line on
//       standard error); SIVRA_STANDIN_LISTEN_DELAY=<seconds> waits before it binds the port.
//   python.exe -c <backup program> <source> <destination>
//       the database copy before an upgrade: the source must be an SQLite database (or empty,
//       as SQLite opens it); its bytes are written to the destination. With nothing writing to
//       the source, that is what SQLite's online backup gives. It records itself first, as the
//       server does.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

std::string env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? narrow(buffer) : std::string();
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

int backup(const std::string& program, const std::string& source, const std::string& destination) {
    if (program.find("backup") == std::string::npos) {
        std::fprintf(stderr, "stand-in python: only the database backup program can run\n");
        return 1;
    }
    std::string data;
    if (!readFile(source, data)) {
        std::fprintf(stderr, "sqlite3.OperationalError: unable to open database file\n");
        return 1;
    }
    static const std::string kHeader("SQLite format 3\0", 16);
    if (!data.empty() && data.compare(0, kHeader.size(), kHeader) != 0) {
        std::fprintf(stderr, "sqlite3.DatabaseError: file is not a database\n");
        return 1;
    }
    std::ofstream out(std::filesystem::path(wide(destination)), std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "sqlite3.OperationalError: unable to open database file\n");
        return 1;
    }
    return 0;
}

std::string version(const std::string& script) {
    const size_t slash = script.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : script.substr(0, slash);
    std::string text;
    if (!readFile(folder + "\\VERSION.txt", text)) return "unknown";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("sivra_version=") && line.size() > 14) return line.substr(14);
    }
    return "unknown";
}

void record(const std::string& path) {
    std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary | std::ios::trunc);
    out << "command line: " << narrow(GetCommandLineW()) << "\n";
    wchar_t folder[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out << "working folder: " << narrow(folder) << "\n";
    out << "console: " << (GetConsoleWindow() != nullptr ? "yes" : "no") << "\n";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
    out << "window: " << (hidden ? "hidden" : "shown") << "\n";
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) out << "env: " << narrow(p) << "\n";
    FreeEnvironmentStringsW(block);
}

void reply(SOCKET client, int status, const char* type, const std::string& body) {
    const char* reason = status == 200 ? "OK" : "Not Found";
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, response.data(), static_cast<int>(response.size()), 0);
}

std::string dashboard(const std::string& v) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Sivra</title></head>\n<body>\n"
           "<h1>Sivra dashboard</h1>\n<p>Version " + v + " (stand-in)</p>\n"
           "<p><a href=\"https://example.com/docs\" target=\"_blank\">Documentation</a></p>\n</body>\n</html>\n";
}

int serve(const std::string& script, const std::string& host, int port) {
    if (host != "127.0.0.1") {
        std::fprintf(stderr, "stand-in python: refusing to listen on %s\n", host.c_str());
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        std::fprintf(stderr, "stand-in python: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const std::string v = version(script);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string target;
        if (request.starts_with("GET ")) target = request.substr(4, request.find(' ', 4) - 4);
        if (target == "/api/health") {
            reply(client, 200, "application/json", "{\"status\":\"ok\",\"version\":\"" + v + "\"}");
        } else if (target == "/") {
            reply(client, 200, "text/html; charset=utf-8", dashboard(v));
        } else {
            reply(client, 404, "text/plain", "not found\n");
        }
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    const std::string recordPath = env(L"SIVRA_STANDIN_RECORD");
    if (args.size() == 4 && args[0] == "-c") {
        if (!recordPath.empty()) record(recordPath);
        return backup(args[1], args[2], args[3]);
    }
    if (args.size() >= 2 && args[1] == "run") {
        if (!recordPath.empty()) record(recordPath);
        if (const std::string status = env(L"SIVRA_STANDIN_EXIT_AT_START"); !status.empty()) {
            std::fprintf(stderr, "stand-in python: exiting with status %s as asked\n", status.c_str());
            std::fflush(stderr);
            return std::atoi(status.c_str());
        }
        if (const std::string delay = env(L"SIVRA_STANDIN_LISTEN_DELAY"); !delay.empty()) {
            Sleep(static_cast<DWORD>(std::atof(delay.c_str()) * 1000));
        }
        std::string host = "127.0.0.1";
        int port = 8088;
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--host") host = args[i + 1];
            if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
        }
        return serve(args[0], host, port);
    }
    std::fprintf(stderr, "stand-in python: usage: python.exe launch.py run --host H --port P | python.exe -c PROGRAM SRC DST\n");
    return 2;
}
