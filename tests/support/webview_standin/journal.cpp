#include "journal.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/win32.h"

namespace standin {

namespace {

std::mutex g_mutex;
std::map<HWND, std::vector<std::pair<std::string, std::string>>> g_records;

// A test in another process (one running the program that loaded this DLL) reads the records
// from the file named by SIVRA_STANDIN_JOURNAL: one JSON array [window, what, detail] a line,
// the window as its handle's number. Written at once, so that the reader sees each record as
// soon as it is made.
void appendToJournalFile(HWND window, const std::string& what, const std::string& detail) {
    static const std::wstring path = base::win32::wide(base::env::get("SIVRA_STANDIN_JOURNAL"));
    if (path.empty()) {
        return;
    }
    const nlohmann::json line = {reinterpret_cast<std::uintptr_t>(window), what, detail};
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (FILE* file = ::_wfopen(path.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

}  // namespace

void record(HWND window, std::string what, std::string detail) {
    std::lock_guard lock(g_mutex);
    appendToJournalFile(window, what, detail);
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
