/*
 * Holds the shell's user-visible wording as compiled-in tables, one row per text with English and
 * Chinese side by side, and finds, chooses and fills those texts. A language code and a key go
 * through an exact lookup, then a fallback that always yields something to show, and printf-style
 * placeholders are filled as a separate last step. The tables are constant and nothing here
 * changes after start-up, so calls need no lock and no set order. Texts are handed out as views
 * into the tables rather than copies; only filling one makes a new string.
 */
#include "texts/texts.h"

#include <array>
#include <span>

#include "base/env.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace desktop {

namespace {

// One row of a table. The views point at string literals, so they stay valid for the whole run. A
// new row also needs the array's size raised: too small a size does not compile, while too large a
// one leaves rows whose key and texts are empty, which catalogueKeys would then list.
struct CopyEntry {
    std::string_view key;
    // The %s and %d placeholders take their arguments by position, so a translation that swapped
    // them would put the wrong value in each place, or fail to format when the types differ. Named
    // ones such as {name} mean nothing to formatText, which leaves them as they stand.
    std::string_view en;
    std::string_view zh;
};

// Both languages hold the same keys, with the same placeholders in the same order.
constexpr std::array<CopyEntry, 82> kCatalogue{{
    {"status.connecting", "Connecting to Sivra…", "正在连接 Sivra…"},
    {"status.checking_runtime", "Checking the runtime…", "正在检查运行环境…"},
    {"status.starting_service", "Starting the Sivra service…", "正在启动 Sivra 服务…"},
    {"status.ready", "Sivra is ready", "Sivra 已就绪"},
    {"status.using_runtime", "Using the existing runtime…", "正在使用已有运行环境…"},
    {"status.backup_database", "Desktop update %s found. Backing up the database…", "发现客户端新版 %s，正在备份数据库…"},
    {"status.installing_update", "Installing the bundled desktop update…", "正在安装客户端内置新版…"},
    {"status.updating_runtime", "Updating the bundled runtime…", "正在更新内置运行环境…"},
    {"status.first_extract", "First launch: unpacking the bundled runtime…", "首次启动，正在解压内置运行环境…"},
    {"status.update_failed_keep", "Runtime update failed; using the existing runtime…",
     "更新内置运行环境失败，继续使用已有运行环境…"},
    {"status.updating", "Updating Sivra…", "正在更新 Sivra…"},
    {"error.older_still_runs",
     "The Sivra that was already running did not close within %s seconds, so this newer version could not take its "
     "place. Nothing was changed. Quit Sivra from its tray menu, then start it again.",
     "已在运行的 Sivra 未在 %s 秒内退出，新版本无法接替它。未做任何更改。请从托盘菜单退出 Sivra，然后重新启动。"},
    {"status.repairing_runtime", "The Sivra service did not start last time: unpacking the runtime again…",
     "Sivra 服务上次未能启动，正在重新解压运行环境…"},
    {"error.backup_failed", "Database backup failed before upgrade; the current version was preserved",
     "升级前数据库备份失败，已保留当前版本"},
    {"error.upgrade_failed", "Desktop runtime upgrade failed; the current version was preserved",
     "客户端运行环境升级失败，已保留当前版本"},
    {"error.port_in_use",
     "Port %d on 127.0.0.1 is already in use by another program, so the Sivra service was not started. Choose another "
     "port with the \"port\" setting in %s, then start Sivra again.",
     "127.0.0.1 上的端口 %d 已被其他程序占用，未启动 Sivra 服务。请在 %s 中用 \"port\" 设置换一个端口，然后重新启动 Sivra。"},
    {"error.port_invalid",
     "The \"port\" setting in %s is %s, which is not a port, so the Sivra service was not started. Set \"port\" to a "
     "whole number from 1 to 65535, then start Sivra again.",
     "%s 中的 \"port\" 设置为 %s，不是有效的端口，未启动 Sivra 服务。请把 \"port\" 设为 1 到 65535 之间的整数，然后重新启动 "
     "Sivra。"},
    {"error.port_reserved",
     "Port %d on 127.0.0.1 is reserved by the system, so the Sivra service cannot use it, although no program does. "
     "On Windows, Hyper-V and WSL reserve port ranges; \"netsh interface ipv4 show excludedportrange protocol=tcp\" "
     "lists them. Choose a port outside those ranges with the \"port\" setting in %s, then start Sivra again.",
     "127.0.0.1 上的端口 %d 已被系统保留，虽然没有程序占用，Sivra 服务也无法使用。在 Windows 上，Hyper-V 和 WSL "
     "会保留一些端口范围，可用 \"netsh interface ipv4 show excludedportrange protocol=tcp\" 查看。请在 %s 中用 \"port\" "
     "设置换一个不在这些范围内的端口，然后重新启动 Sivra。"},
    {"error.server_ended", "The Sivra service ended before it was ready (%s).", "Sivra 服务在就绪前已退出（%s）。"},
    {"error.server_ended_port_in_use",
     "The Sivra service ended before it was ready (%s): port %d on 127.0.0.1 is in use by another program. Choose "
     "another port with the \"port\" setting in %s, then start Sivra again.",
     "Sivra 服务在就绪前已退出（%s）：127.0.0.1 上的端口 %d 已被其他程序占用。请在 %s 中用 \"port\" 设置换一个端口，"
     "然后重新启动 Sivra。"},
    {"error.service_stopped", "The Sivra service stopped (%s).", "Sivra 服务已停止（%s）。"},
    {"error.server_output", "Its last output (all of it is in %s):", "服务最后的输出（全部输出见 %s）："},
    {"error.port_check_failed",
     "Could not tell which program listens on port %d on 127.0.0.1 (%s), so the Sivra dashboard was not shown. Start "
     "Sivra again.",
     "无法确定 127.0.0.1 上的端口 %d 由哪个程序监听（%s），未显示 Sivra 控制台。请重新启动 Sivra。"},
    {"exit.status", "exit status %d", "退出码 %d"},
    {"exit.signal", "signal %d", "信号 %d"},
    {"error.disk_space", "Not enough disk space to unpack the runtime in %s: it needs %s, only %s is free",
     "磁盘空间不足，无法在%s中解压运行环境：需要%s，可用空间仅%s"},
    {"download.save_title", "Save the file", "保存文件"},
    {"download.finished", "{name} was saved.", "{name} 已保存。"},
    {"download.failed", "{name} was not saved: {reason}", "{name} 未能保存：{reason}"},
    {"webview.missing_title", "Sivra", "Sivra"},
    {"webview.missing",
     "Sivra needs the Microsoft Edge WebView2 Runtime to show its windows, and it is not installed on this computer.\n\n"
     "Open its download page now?",
     "Sivra 需要 Microsoft Edge WebView2 Runtime 才能显示窗口，但这台电脑尚未安装。\n\n现在打开它的下载页面吗？"},
    {"wait.1_minute", "1 minute", "1 分钟"},
    {"wait.n_minutes", "%d minutes", "%d 分钟"},
    {"wait.1_second", "1 second", "1 秒"},
    {"wait.n_seconds", "%d seconds", "%d 秒"},
    {"health.not_ready_5xx",
     "Sivra did not become ready within %s (%s). The service responded but is not ready yet. Try again, or open the "
     "log folder to see what it wrote.",
     "Sivra 服务未在%s内就绪（%s）。服务已响应但尚未就绪，请稍后再试，或打开日志文件夹查看它的输出。"},
    {"health.not_ready_connect",
     "Sivra did not become ready within %s (%s). Could not connect — make sure Sivra is running.",
     "Sivra 服务未在%s内就绪（%s）。目前无法连接该地址，请确认 Sivra 正在运行。"},
    {"health.not_ready",
     "Sivra did not become ready within %s (%s). Make sure Sivra is running at this address, or open the log "
     "folder to see what happened.",
     "Sivra 服务未在%s内就绪（%s）。请确认本机已启动 Sivra，且地址、端口正确；也可打开日志文件夹查看详情。"},
    {"recovery.title", "Sivra", "Sivra"},
    {"recovery.message",
     "Sivra's window stopped working three times within a minute, so it is not reloaded again. Try again, or quit "
     "Sivra and start it again later.",
     "Sivra 的窗口在一分钟内三次停止工作，因此不再自动重新加载。可以再试一次，或退出 Sivra 稍后重新启动。"},
    {"recovery.try_again", "Try again", "再试一次"},
    {"recovery.quit", "Quit", "退出"},
    {"hang.title", "Sivra is not responding", "Sivra 没有响应"},
    {"hang.message", "The page is not responding. Wait for it, or reload it?", "页面没有响应。要继续等待，还是重新加载？"},
    {"hang.wait", "Wait", "等待"},
    {"hang.reload", "Reload", "重新加载"},
    // A data home that another user could change: nothing of it is used.
    {"error.data_home_owner",
     "Sivra did not start its service: its data folder %s is not yours alone, since %s belongs to another user, who "
     "could change what Sivra runs. Set SIVRA_HOME to a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：数据文件夹 %s 并非只属于你，%s 属于其他用户，对方可以改动 Sivra 运行的内容。请将 SIVRA_HOME "
     "设为你自己的文件夹，然后重新启动 Sivra。"},
    {"error.data_home_owner_itself",
     "Sivra did not start its service: its data folder %s belongs to another user, who could change what Sivra runs. "
     "Set SIVRA_HOME to a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：数据文件夹 %s 属于其他用户，对方可以改动 Sivra 运行的内容。请将 SIVRA_HOME 设为你自己的文件夹，然后重新启动 "
     "Sivra。"},
    {"error.data_home_open_itself",
     "Sivra did not start its service: other users may write in its data folder %s, and could change what Sivra runs. "
     "Take their write access away, or set SIVRA_HOME to a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：其他用户可以写入数据文件夹 %s，从而改动 Sivra 运行的内容。请取消他们的写入权限，或将 SIVRA_HOME "
     "设为你自己的文件夹，然后重新启动 Sivra。"},
    {"error.data_home_open",
     "Sivra did not start its service: its data folder %s is not yours alone, since other users may write in %s and "
     "could change what Sivra runs. Take their write access away, or set SIVRA_HOME to a folder of your own, then "
     "start Sivra again.",
     "Sivra 未启动服务：数据文件夹 %s 并非只属于你，其他用户可以写入 %s，从而改动 Sivra 运行的内容。请取消他们的写入权限，"
     "或将 SIVRA_HOME 设为你自己的文件夹，然后重新启动 Sivra。"},
    {"error.data_home_not_folder",
     "Sivra did not start its service: its data folder %s cannot be used, since %s is not a folder. Set SIVRA_HOME "
     "to a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：无法使用数据文件夹 %s，因为 %s 不是文件夹。请将 SIVRA_HOME 设为你自己的文件夹，然后重新启动 Sivra。"},
    {"error.data_home_unchecked",
     "Sivra did not start its service: its data folder %s could not be checked (%s). Start Sivra again.",
     "Sivra 未启动服务：无法检查数据文件夹 %s（%s）。请重新启动 Sivra。"},
    {"error.data_home_no_home",
     "Sivra did not start its service: it has no data folder, since %s is not set and the system names no home "
     "folder for you. Set SIVRA_HOME to a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：没有数据文件夹，因为未设置 %s，系统也未给出你的主文件夹。请将 SIVRA_HOME 设为你自己的文件夹，然后重新启动 "
     "Sivra。"},
    {"error.dashboard_load", "The Sivra dashboard at %s did not load: %s", "Sivra 控制台 %s 未能加载：%s"},
    // Failures of the boot that the system words otherwise: each says what it means for the user.
    {"health.not_ready_slow",
     "Sivra did not become ready within %s (%s). The service accepted the connection but did not answer in time. "
     "Try again.",
     "Sivra 服务未在%s内就绪（%s）。服务接受了连接，但没有及时应答。请稍后再试。"},
    {"error.server_start", "The Sivra service could not be started: %s", "无法启动 Sivra 服务：%s"},
    {"error.runtime_noexec",
     "The Sivra service could not be started: the folder %s is on a drive that does not allow running programs "
     "(mounted \"noexec\"). Set SIVRA_HOME to a folder on another drive, then start Sivra again.",
     "无法启动 Sivra 服务：文件夹 %s 所在的磁盘不允许运行程序（以 \"noexec\" 挂载）。请将 SIVRA_HOME "
     "设为其他磁盘上的文件夹，然后重新启动 Sivra。"},
    {"error.no_package",
     "Sivra could not find its bundled runtime, so the Sivra service was not started. It looked for %s. Install "
     "Sivra again.",
     "Sivra 找不到内置的运行环境，未启动 Sivra 服务。查找的位置：%s。请重新安装 Sivra。"},
    {"error.data_home_relative",
     "Sivra did not start its service: SIVRA_HOME is %s, which is not a full path. Set SIVRA_HOME to the full path "
     "of a folder of your own, then start Sivra again.",
     "Sivra 未启动服务：SIVRA_HOME 为 %s，不是完整路径。请将 SIVRA_HOME 设为你自己的文件夹的完整路径，然后重新启动 Sivra。"},
    // The start page's own texts, filled into its markup before it is served (its script sets
    // the same ones again from its copy table).
    {"page.statusWait", "Starting, please wait…", "正在启动，请稍候…"},
    {"page.loadingHint", "Checking the runtime. This may take a few minutes.", "正在检查运行环境，可能需要几分钟。"},
    {"page.title", "Sivra Settings", "Sivra 设置"},
    {"page.subtitle", "Desktop preferences", "桌面端偏好"},
    {"page.lang", "Language", "语言"},
    {"page.langH", "Choose your preferred language", "选择偏好语言 / Choose your preferred language"},
    {"page.auto", "Launch at login", "开机启动"},
    {"page.autoH", "Start automatically after you sign in", "登录系统后自动启动"},
    {"page.tray", "Minimize to tray", "最小化到托盘"},
    {"page.trayH", "Hide the window on minimize and keep Sivra in the tray", "点击最小化时隐藏窗口并保留在系统托盘"},
    {"page.sleep", "Prevent system sleep", "防止系统休眠"},
    {"page.sleepH", "Keeps the system awake while Sivra is running", "应用运行期间阻止系统自动休眠"},
    {"page.showMain", "Show Sivra", "显示 Sivra"},
    {"page.quit", "Quit", "退出"},
    {"page.restartService", "Restart the service", "重新启动服务"},
    {"page.openLogFolder", "Open the log folder", "打开日志文件夹"},
    {"page.winGroup", "Window controls", "窗口控制"},
    {"page.winMin", "Minimize", "最小化"},
    {"page.winMax", "Maximize", "最大化"},
    {"page.winClose", "Close", "关闭"},
    // The tray icon's own menu.
    {"tray.settings", "Settings", "设置"},
    {"tray.show", "Show Sivra", "显示 Sivra"},
    {"tray.quit", "Quit", "退出"},
}};

// The Windows program's own texts: a file another program holds, a start as administrator.
constexpr std::array<CopyEntry, 2> kWindowsCatalogue{{
    {"status.waiting_for_held_file", "Waiting for another program (a virus scanner?) to let go of %s…",
     "正在等待其他程序（可能是杀毒软件）释放 %s…"},
    {"error.elevated",
     "Sivra should not run as administrator: it would keep its data apart from your own and the programs it opens "
     "would run with full rights. Start Sivra again without \"Run as administrator\".",
     "Sivra 不应以管理员身份运行：那样它的数据会与您自己的数据分开，它打开的程序也会拥有完全权限。请不要使用"
     "“以管理员身份运行”，重新启动 Sivra。"},
}};

// Every key once, in one catalogue or the other.
constexpr std::array<std::span<const CopyEntry>, 2> kCatalogues{std::span<const CopyEntry>(kCatalogue),
                                                                 std::span<const CopyEntry>(kWindowsCatalogue)};

}  // namespace

// Strict lookup: empty when either the language or the key is unknown, so a caller can tell a
// missing text from a found one. It walks the tables row by row, at most 82 + 2 = 84 key
// comparisons. The Windows table is searched on every platform, so its keys resolve on Linux too.
// The view returned points into the tables and does not depend on the arguments' lifetime.
std::optional<std::string_view> lookupText(std::string_view locale, std::string_view key) {
    const bool english = locale == "en";
    // Codes must match exactly: "zh-CN", "ZH" and an empty string are all turned away here, before
    // any key is compared. The fallback to English belongs to textOrKey. Past this line, not
    // English means Chinese, which the choice between the two columns below relies on.
    if (!english && locale != "zh") return std::nullopt;
    for (const auto& catalogue : kCatalogues) {
        for (const CopyEntry& entry : catalogue) {
            // The first match wins, so a key repeated further down, or in the second table, would
            // never be reached. A row with an empty text still counts as found.
            if (entry.key == key) return english ? entry.en : entry.zh;
        }
    }
    return std::nullopt;
}

// Reduces the system's language setting to one of the two codes lookupText accepts, so the result
// can be passed straight to it. Whatever is not recognised as Chinese becomes "en".
Locale systemLocale() {
#ifdef _WIN32
    // Comparing only the primary language drops the region: 0x0804 (Simplified, China) and 0x0404
    // (Traditional, Taiwan) both reduce to 0x04, LANG_CHINESE, and so share the one Chinese
    // column.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? "zh" : "en";
#else
    // The order is the POSIX precedence for message language: LC_ALL overrides LC_MESSAGES, which
    // overrides LANG. Changing it would let a general setting beat a more specific one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = base::env::get(name);
        // The first value that is not empty decides, even when it is not Chinese: LC_ALL=C with
        // LANG=zh_CN.UTF-8 gives "en", and LANG is not read. The prefix test accepts forms with a
        // region and encoding, such as zh_CN.UTF-8 or zh_TW.
        if (!value.empty()) return value.starts_with("zh") ? "zh" : "en";
    }
    return "en";
#endif
}

// Gives the keys in table order, the main table first and then the Windows one, on every platform.
// Nothing is sorted or merged, so a key entered twice would show up twice. The views outlive the
// vector, since they point at the literals.
std::vector<std::string_view> catalogueKeys() {
    std::vector<std::string_view> keys;
    for (const auto& catalogue : kCatalogues) {
        for (const CopyEntry& entry : catalogue) keys.push_back(entry.key);
    }
    return keys;
}

// The forgiving form of lookupText, which always gives something to show. In the last case the
// result is the caller's own `key` view, not a table entry, so the characters behind `key` must
// live as long as the result is used; a key built in a temporary string would leave it dangling.
std::string_view textOrKey(std::string_view locale, std::string_view key) {
    if (auto text = lookupText(locale, key)) return *text;
    // This second try matters for a language without a column: "fr" fails the first lookup
    // whatever the key, then gets the English text here. For "zh" it finds nothing new, because a
    // row holds both languages and a key missing for one is missing for the other.
    if (auto text = lookupText("en", key)) return *text;
    return key;
}

// Fills the placeholders in order: "%d minutes" with 3 gives "3 minutes". Only `text` is read as a
// pattern, so a percent sign inside an argument, say in a folder name, comes out as it is, while a
// literal one in a table text has to be written %%. `args` only refers to the caller's values,
// which must stay alive during the call.
std::string formatText(std::string_view text, fmt::printf_args args) {
    try {
        // The length is passed along with the pointer because a view need not end in a null
        // character.
        return fmt::vsprintf(fmt::string_view(text.data(), text.size()), args);
    } catch (const fmt::format_error&) {
        // A text that does not fit its arguments, for example one with more placeholders than
        // values, is returned unfilled with its %s or %d still visible. These texts often report a
        // failure already, so a bad format must not replace that message with an exception. Only
        // format errors are caught; others, such as running out of memory, still reach the caller.
        return std::string(text);
    }
}

}  // namespace desktop
