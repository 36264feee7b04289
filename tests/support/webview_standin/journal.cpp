#include "journal.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

namespace {

std::mutex g_mutex;
std::map<HWND, std::vector<std::pair<std::string, std::string>>> g_records;

}  // namespace

void record(HWND window, std::string what, std::string detail) {
    std::lock_guard lock(g_mutex);
    g_records[window].emplace_back(std::move(what), std::move(detail));
}

void startJournal(HWND window) {
    std::lock_guard lock(g_mutex);
    g_records.erase(window);
}

std::string journalText(HWND window) {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lock(g_mutex);
    if (auto found = g_records.find(window); found != g_records.end()) {
        for (const auto& [what, detail] : found->second) {
            out.push_back({what, detail});
        }
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace standin
