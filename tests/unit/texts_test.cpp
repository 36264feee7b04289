/*
 * Checks the text catalogue: which language a key resolves to, how printf-style arguments are
 * filled in, and whether Chinese and English agree. Tables of cases pin exact strings, while the
 * tests that walk catalogueKeys() look each key up in both languages, so a new key is covered
 * without a change here. A helper reduces a text to its placeholder letters, which makes two
 * translations comparable. Outside Windows, the system language is tested by setting the locale
 * variables for one case at a time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "texts/texts.h"
#include "testing.h"

namespace {

using desktop::desktopText;

// Locale and key are both matched exactly: "ZH" gets the English text as "fr" does, and
// "status.ready " with its trailing space is an unknown key. An unknown key comes back as its own
// text.
TEST(Texts, LooksUpByLocaleWithEnglishFallback) {
    const struct {
        const char* locale;
        const char* key;
        const char* want;
    } cases[] = {
        {"zh", "status.ready", "Sivra 已就绪"},
        {"en", "status.ready", "Sivra is ready"},
        {"fr", "status.ready", "Sivra is ready"},
        {"", "status.checking_runtime", "Checking the runtime…"},
        {"ZH", "status.connecting", "Connecting to Sivra…"},
        {"zh", "status.first_extract", "首次启动，正在解压内置运行环境…"},
        {"zh", "no.such.key", "no.such.key"},
        {"en", "status.ready ", "status.ready "},
        {"zh", "error.upgrade_failed", "客户端运行环境升级失败，已保留当前版本"},
        {"en", "status.installing_update", "Installing the bundled desktop update…"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopText(c.locale, c.key), c.want) << c.locale << " " << c.key;
}

// Unlike desktopText, lookupText does not fall back: "fr" yields nothing even for a key that
// English has.
TEST(Texts, LookupReportsWhetherTheLocaleHasTheKey) {
    EXPECT_EQ(desktop::lookupText("zh", "wait.1_second"), "1 秒");
    EXPECT_FALSE(desktop::lookupText("fr", "wait.1_second"));
    EXPECT_FALSE(desktop::lookupText("en", "wait.2_seconds"));
}

TEST(Texts, FormatsOnlyWhenArgumentsAreGiven) {
    EXPECT_EQ(desktopText("en", "wait.n_seconds", 90), "90 seconds");
    EXPECT_EQ(desktopText("zh", "wait.n_seconds", 90), "90 秒");
    EXPECT_EQ(desktopText("zh", "wait.n_minutes", 2), "2 分钟");
    // Without arguments the text is returned as stored, so its "%s" stays visible; the next line
    // fills the same text in.
    EXPECT_EQ(desktopText("en", "status.backup_database"), "Desktop update %s found. Backing up the database…");
    EXPECT_EQ(desktopText("en", "status.backup_database", "1.4.0"), "Desktop update 1.4.0 found. Backing up the database…");
    EXPECT_EQ(desktopText("en", "100%"), "100%");
    EXPECT_EQ(desktopText("zh", "health.not_ready_connect", "2 分钟", "http://127.0.0.1:8088"),
              "Sivra 服务未在2 分钟内就绪（http://127.0.0.1:8088）。目前无法连接该地址，请确认 Sivra 正在运行。");
    EXPECT_EQ(desktopText("en", "health.not_ready_connect", "2 minutes", "http://127.0.0.1:8088"),
              "Sivra did not become ready within 2 minutes (http://127.0.0.1:8088). Could not connect — make sure "
              "Sivra is running.");
}

TEST(Texts, DiskSpaceNamesTheHomeAndBothSizes) {
    EXPECT_EQ(desktopText("en", "error.disk_space", "/home/u/.sivra", "512.0 MB", "300.2 MB"),
              "Not enough disk space to unpack the runtime in /home/u/.sivra: it needs 512.0 MB, only 300.2 MB is free");
    EXPECT_EQ(desktopText("zh", "error.disk_space", "C:\\Users\\u\\.sivra", "512.0 MB", "300.2 MB"),
              "磁盘空间不足，无法在C:\\Users\\u\\.sivra中解压运行环境：需要512.0 MB，可用空间仅300.2 MB");
}

// The placeholders of a text in order ("%%" is no placeholder): "ss" for "%s ... %s".
std::string placeholders(std::string_view text) {
    std::string seq;
    // Each step skips two characters, so the second sign of "%%" can't start a placeholder:
    // "50%%d" gives "". Only the one letter after the sign is recorded, so "%5d" and "%5s" would
    // both give "5". A sign at the very end of the text stops the loop.
    for (size_t i = text.find('%'); i != std::string_view::npos && i + 1 < text.size(); i = text.find('%', i + 2)) {
        if (text[i + 1] != '%') seq += text[i + 1];
    }
    return seq;
}

TEST(Texts, EveryKeyHasBothLanguagesWithTheSameArguments) {
    const auto keys = desktop::catalogueKeys();
    ASSERT_FALSE(keys.empty());
    std::set<std::string_view> seen;
    for (std::string_view key : keys) {
        EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
        const auto en = desktop::lookupText("en", key);
        const auto zh = desktop::lookupText("zh", key);
        // This must stop the test, because the lines below dereference both results.
        ASSERT_TRUE(en && zh) << key;
        EXPECT_FALSE(en->empty() || zh->empty()) << key;
        // Arguments are passed by position, so a translation that swaps "%s" and "%d" would
        // receive the wrong types even though the counts match.
        EXPECT_EQ(placeholders(*en), placeholders(*zh)) << key;
    }
}

TEST(Texts, PlaceholdersAreReadInOrder) {
    EXPECT_EQ(placeholders("%s in %s needs %d, 100%% sure"), "ssd");
    EXPECT_EQ(placeholders("none"), "");
    EXPECT_NE(placeholders("%s then %d"), placeholders("%d then %s"));
}

TEST(Texts, MismatchedArgumentsNeverFail) {
    // A string offered for "%d" leaves the text unformatted instead of throwing.
    EXPECT_EQ(desktopText("en", "wait.n_seconds", "ninety"), "%d seconds");
    EXPECT_FALSE(desktopText("en", "health.not_ready", "1 second").empty());
}

#ifndef _WIN32
// The system's language, for what is said before the user's own choice can be read: the first
// of LC_ALL, LC_MESSAGES and LANG that is set, as the C library reads them.
TEST(Texts, TheSystemsLanguageIsTheFirstLocaleVariableSet) {
    using testing_support::ScopedEnv;
    // LC_ALL wins even when it names no language: "C.UTF-8" gives "en" although both other
    // variables say Chinese.
    const struct {
        std::optional<std::string> all, messages, lang;
        const char* want;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "en"},
        {std::nullopt, std::nullopt, "zh_CN.UTF-8", "zh"},
        {std::nullopt, "zh_TW.UTF-8", "en_US.UTF-8", "zh"},
        {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "en"},
        {"", "", "zh_SG", "zh"},
        {std::nullopt, std::nullopt, "de_DE.UTF-8", "en"},
    };
    for (const auto& c : cases) {
        // These need names: an unnamed temporary would be destroyed at the end of its own
        // statement, before systemLocale() reads the environment.
        ScopedEnv all("LC_ALL", c.all);
        ScopedEnv messages("LC_MESSAGES", c.messages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(desktop::systemLocale(), c.want) << c.all.value_or("-") << " " << c.messages.value_or("-") << " " << c.lang.value_or("-");
    }
}
#endif

}  // namespace

// A desktop user has no terminal to look at: no text sends them to one.
TEST(Texts, NoTextSendsTheUserToATerminal) {
    for (const std::string_view key : desktop::catalogueKeys()) {
        // A missing translation counts as an empty text and passes here;
        // EveryKeyHasBothLanguagesWithTheSameArguments is what catches it.
        EXPECT_EQ(desktop::lookupText("en", key).value_or("").find("terminal"), std::string_view::npos) << key;
        EXPECT_EQ(desktop::lookupText("zh", key).value_or("").find("终端"), std::string_view::npos) << key;
    }
}
