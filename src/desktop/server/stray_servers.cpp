// The start's mark and its record in the data home; finding and ending what carries it is each
// platform's (stray_servers_linux.cpp, stray_servers_windows.cpp).
#include "server/stray_servers.h"

#include <array>
#include <cstddef>
#include <sstream>

#include <fmt/format.h>

#include "base/random.h"
#include "base/strings.h"

namespace desktop {

std::string serverMarkRecordText(const ServerMarkRecord& record) {
    if (record.folder.empty()) return fmt::format("{} {} {}\n", record.mark, record.shell, record.shellStart);
    // The folder last, as the rest of the line: it may hold blanks.
    return fmt::format("{} {} {} {} {} {} {}\n", record.mark, record.shell, record.shellStart, record.server, record.serverStart,
                       record.port, record.folder);
}

std::optional<ServerMarkRecord> parseServerMarkRecord(std::string_view text) {
    std::istringstream in{std::string(text)};
    ServerMarkRecord record;
    if (!(in >> record.mark >> record.shell >> record.shellStart)) return std::nullopt;
    if (in >> record.server >> record.serverStart >> record.port) {
        std::string folder;
        std::getline(in >> std::ws, folder);
        // Only a full path is a folder; a record cut short names no server.
        if (folder.empty() || folder.front() != '/' || record.port < 0 || record.port > 65535) return std::nullopt;
        record.folder = folder;
    } else if (!in.eof()) {
        return std::nullopt;
    } else {
        record.server = 0;
        record.serverStart = 0;
        record.port = 0;
    }
    // A mark is 32 hex digits: nothing else is ever looked for in another process's environment.
    if (record.mark.size() != 32 || record.mark.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return record;
}

std::optional<uint64_t> startTimeFromStat(std::string_view statLine) {
    const size_t close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // Fields after the name start at the third (the state); the start time is the 22nd.
    std::istringstream in{std::string(statLine.substr(close + 1))};
    std::string field;
    for (int n = 3; n < 22; ++n) {
        if (!(in >> field)) return std::nullopt;
    }
    uint64_t start = 0;
    if (!(in >> start)) return std::nullopt;
    return start;
}

std::string newServerMark() {
    std::array<std::byte, 16> bytes{};
    if (!base::randomBytes(bytes)) return {};
    std::string mark;
    for (const std::byte b : bytes) mark += fmt::format("{:02x}", static_cast<unsigned>(b));
    return mark;
}

}  // namespace desktop
