#include "base/process_cpu.h"

#include <charconv>
#include <vector>

namespace base {

std::optional<StatCpu> cpuFromStat(std::string_view statLine) {
    const size_t open = statLine.find('(');
    const size_t close = statLine.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    // After the name: state, parent, group, session, terminal, its group, flags, four fault
    // counts, then user time (the 12th) and system time (the 13th).
    std::vector<std::string_view> fields;
    std::string_view rest = statLine.substr(close + 1);
    while (fields.size() < 13) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    int64_t ticks = 0;
    for (const std::string_view field : {fields[11], fields[12]}) {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (error != std::errc{} || end != field.data() + field.size() || value < 0) return std::nullopt;
        ticks += value;
    }
    return StatCpu{std::string(statLine.substr(open + 1, close - open - 1)), ticks};
}

}  // namespace base
