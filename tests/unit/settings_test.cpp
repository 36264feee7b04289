/*
 * These tests pin how the desktop settings are read, written and merged with hand edits, and how
 * the data home that holds them is found and guarded. Most run on a fixture that points SIVRA_HOME
 * at a temporary folder, so the path functions, which consult the environment at each call, lead
 * the loader and the store to that folder. A typical test puts bytes at the settings path or saves
 * through a store, then compares the returned record, the store's copy and the file. A nested
 * environment override inside a test redirects every later path lookup in its scope. The folder
 * ownership tests need root and a POSIX system, and skip themselves without root.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/path.h"
#include "settings/data_home.h"
#include "settings/settings.h"
#include "settings/start_home.h"
#include "testing.h"

namespace {

using desktop::Settings;
using testing_support::ScopedEnv;
using testing_support::TempDir;

#ifdef _WIN32
// The variable that the default data home is built from when SIVRA_HOME gives none; tests override
// it so that the real user's folder stays out of the results.
constexpr const char* kUserHome = "USERPROFILE";
#else
constexpr const char* kUserHome = "HOME";
#endif

// The port goes through fromNumber, so a number outside 1 to 65535 is accepted here too: 0 gives
// an unset port and 70000 a kept value that is not in force.
Settings make(std::string locale, bool autostart, bool minimize, bool preventSleep, int64_t port) {
    return Settings{std::move(locale), autostart, minimize, preventSleep, desktop::PortSetting::fromNumber(port)};
}

// The record with a "port" that is no port, kept as its JSON text.
Settings withRejectedPort(std::string json, Settings s = {}) {
    // Replaces the port and leaves the other fields of `s` as they came, so a caller passes
    // make(...) for the rest or gets the defaults.
    s.Port = desktop::PortSetting::rejected(std::move(json));
    return s;
}

// A data home of its own for each test.
class SettingsFile : public ::testing::Test {
protected:
    // Must stay declared before `home`, whose initializer reads the folder's path; members are
    // built in this order and destroyed in reverse.
    TempDir dir;
    ScopedEnv home{"SIVRA_HOME", dir.str()};

    // The assertion ends this helper alone, so a test goes on after a failed write, with the
    // failure recorded. The path is looked up at the call and follows a SIVRA_HOME that the test
    // has overridden.
    void write(const std::string& content) { ASSERT_TRUE(base::fs::writeFileReplacing(desktop::settingsPath(), content, 0644)); }
};

// The expected values are spelled out rather than taken from Settings{}, so this is where a
// changed default shows up; other tests use Settings{} as shorthand for them.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(desktop::loadSettings(), make("en", false, true, false, 8088));
    EXPECT_FALSE(std::filesystem::exists(testing_support::fsPath(desktop::settingsPath())));
}

#ifndef _WIN32
// What someone may put at the settings file's place: each is read as no settings at all (the
// defaults), at once, without holding the start or filling memory.
TEST_F(SettingsFile, AnythingButASmallRegularFileIsUnreadable) {
    // Both values differ from the defaults, so a file that was read when it should have been
    // refused is told apart from one that was not.
    const std::string chosen = R"({"locale":"zh","port":9000})";
    const std::string kept = dir / "kept.json";
    ASSERT_TRUE(base::fs::writeFileReplacing(kept, chosen, 0600));
    const std::string huge = dir / "huge.json";
    // Trailing spaces keep the JSON valid, so size is the one reason to refuse this file: it is
    // kSmallFileLimit plus the 27 bytes of `chosen`.
    ASSERT_TRUE(base::fs::writeFileReplacing(huge, chosen + std::string(base::fs::kSmallFileLimit, ' '), 0600));
    // The same path as the settings file, as a plain name for mkfifo and for the open that frees a
    // stuck reader below.
    const std::string fifo = desktop::settingsPath();
    const struct {
        const char* name;
        std::function<void()> put;
        Settings want;
    } cases[] = {
        {"a FIFO that no one writes", [&] { ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }, Settings{}},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(base::fs::symlink("/dev/zero", desktop::settingsPath())); }, Settings{}},
        {"a file past 1 MiB", [&] { ASSERT_TRUE(base::fs::symlink(huge, desktop::settingsPath())); }, Settings{}},
        // The user's own link to a file kept elsewhere still counts.
        {"a link to a small file", [&] { ASSERT_TRUE(base::fs::symlink(kept, desktop::settingsPath())); },
         make("zh", false, true, false, 9000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves its entry at the path, and neither mkfifo nor symlink replaces an
        // existing name.
        ASSERT_TRUE(base::fs::removeAll(desktop::settingsPath()));
        // `put` asserts inside a lambda, which returns from the lambda alone; this wrapper stops
        // the test when the setup failed.
        ASSERT_NO_FATAL_FAILURE(c.put());
        std::atomic<bool> done{false};
        Settings loaded;
        // Loading runs on its own thread because a plain open of a FIFO for reading blocks until a
        // writer comes, which would hang the test instead of failing it.
        std::thread reader([&] {
            loaded = desktop::loadSettings();
            done = true;
        });
        // The answer is stored before the reader is freed, so a load that finished just because
        // the FIFO was opened for writing still counts as a failure.
        const bool read = testing_support::eventually([&] { return done.load(); });
        // A reader held by the FIFO is let go, so that the test ends either way.
        if (!read) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        // `loaded` is not atomic: it may be compared only after the join, which orders the
        // reader's write before this thread's read.
        reader.join();
        EXPECT_TRUE(read) << "the start waits for the settings file";
        EXPECT_EQ(loaded, c.want);
    }
}
#endif

// Each row is a whole file and the record it must give. Text that is not one JSON object gives the
// defaults entirely: in the row with trailing text, the autostart that came before the error is
// not applied. Inside a valid object each member stands alone, so a wrong type costs that member
// and no other.
TEST_F(SettingsFile, ReadingRules) {
    // A member that is missing, null or refused leaves its field at these values, apart from a
    // port of the wrong kind, which is kept as rejected.
    const Settings defaults;
    const struct {
        // Member names match in any letter case and a later member overrides an earlier one:
        // "locale":"zh" followed by "LOCALE":"en" gives "en". A null does not override, so 9001
        // followed by null stays 9001. Locale values are matched exactly, so "ZH" and "zh-CN" fall
        // back to "en".
        const char* content;
        // A rejected port holds the parsed value's JSON text, not the bytes of the file: 1e3 is a
        // floating-point number and comes back as 1000.0, and 18446744073709551615 does not fit
        // int64_t but keeps its digits. For sleep prevention, the old and new members combine so
        // that a true in either one turns it on.
        Settings want;
    } cases[] = {
        {"{}", defaults},
        {"", defaults},
        {"{", defaults},
        {"[1,2]", defaults},
        {"null", defaults},
        {R"({"locale":"zh","autostart":true,"minimizeToTray":false,"preventSleep":true,"port":9000})",
         make("zh", true, false, true, 9000)},
        {R"({"port":0})", defaults},
        {R"({"port":"9000","locale":"zh"})", withRejectedPort("\"9000\"", make("zh", false, true, false, 8088))},
        {R"({"port":9000.5,"autostart":true})", withRejectedPort("9000.5", make("en", true, true, false, 8088))},
        {R"({"port":1e3})", withRejectedPort("1000.0")},
        {R"({"port":-5})", make("en", false, true, false, -5)},
        {R"({"port":70000})", make("en", false, true, false, 70000)},
        {R"({"port":18446744073709551615})", withRejectedPort("18446744073709551615")},
        {R"({"port":65535})", make("en", false, true, false, 65535)},
        {R"({"port":65536})", withRejectedPort("65536")},
        {R"({"port":1})", make("en", false, true, false, 1)},
        {R"({"autostart":"true","minimizeToTray":0})", defaults},
        {R"({"locale":null,"minimizeToTray":null})", defaults},
        {R"({"locale":"ZH"})", defaults},
        {R"({"locale":"zh-CN"})", defaults},
        {R"({"locale":"fr"})", defaults},
        {R"({"locale":""})", defaults},
        {R"({"Locale":"zh","PORT":9001,"MinimizeToTray":false})", make("zh", false, false, false, 9001)},
        {R"({"port":9001,"port":9002})", make("en", false, true, false, 9002)},
        {R"({"locale":"zh","LOCALE":"en"})", defaults},
        {R"({"port":9001,"port":null})", make("en", false, true, false, 9001)},
        {R"({"preventSleepMac":true})", make("en", false, true, true, 8088)},
        {R"({"preventSleep":false,"preventSleepMac":true})", make("en", false, true, true, 8088)},
        {R"({"preventSleep":true,"preventSleepMac":false})", make("en", false, true, true, 8088)},
        {R"({"preventsleepmac":true})", make("en", false, true, true, 8088)},
        {R"({"preventSleepMac":"yes"})", defaults},
        {R"({"other":{"locale":"zh"},"list":[1,{"port":1}],"autostart":true})", make("en", true, true, false, 8088)},
        // Nested values are read as their kind alone: refused, though not kept whole.
        {R"({"locale":{"x":1},"port":[9000]})", withRejectedPort("[]")},
        {R"({"autostart":true} trailing)", defaults},
        {R"({"autostart":true,})", defaults},
        {"\xef\xbb\xbf{\"locale\":\"zh\"}", make("zh", false, true, false, 8088)},
        // Invalid UTF-8 reads as U+FFFD and costs no other member its value.
        {"{\"autostart\":true,\"note\":\"\xff\xfe bad\",\"port\":9001}", make("en", true, true, false, 9001)},
        {"{\"\xe4\xb8\":1,\"preventSleep\":true}", make("en", false, true, true, 8088)},
        {"{\"locale\":\"zh\",\"name\":\"z\xc3\",\"autostart\":true}", make("zh", true, true, false, 8088)},
    };
    for (const auto& c : cases) {
        write(c.content);
        const Settings got = desktop::loadSettings();
        // The failure message shows the input and the record read from it, encoded as JSON, since
        // the rows have no names.
        EXPECT_EQ(got, c.want) << c.content << " -> " << desktop::encodeSettings(got);
    }
}

// The store already holds the record being saved, yet the file must appear: a save is not skipped
// because nothing changed. The comparison is byte for byte, with member order, two-space indent
// and no newline after the last brace.
TEST_F(SettingsFile, DefaultRecordIsWrittenAsSevenExactLines) {
    desktop::SettingsStore store{Settings{}};
    ASSERT_TRUE(store.save(Settings{}));
    EXPECT_EQ(testing_support::readAll(desktop::settingsPath()),
              "{\n"
              "  \"locale\": \"en\",\n"
              "  \"autostart\": false,\n"
              "  \"minimizeToTray\": true,\n"
              "  \"preventSleep\": false,\n"
              "  \"port\": 8088\n"
              "}");
}

TEST_F(SettingsFile, SaveStoresPortZeroAs8088AndTheLocaleUnchanged) {
    desktop::SettingsStore store{Settings{}};
    ASSERT_TRUE(store.save(make("fr", true, false, true, 0)));
    // Port 0 is turned into 8088 on the way in, so the store and the file agree. The locale is not
    // checked by a save; "fr" is turned into "en" by the loader.
    EXPECT_EQ(store.get(), make("fr", true, false, true, 8088));
    const std::string file = testing_support::readAll(desktop::settingsPath());
    EXPECT_NE(file.find("\"port\": 8088"), std::string::npos) << file;
    EXPECT_NE(file.find("\"locale\": \"fr\""), std::string::npos) << file;
    EXPECT_EQ(desktop::loadSettings(), make("en", true, false, true, 8088));  // the next start reads "en"
}

TEST_F(SettingsFile, SavedRecordsLoadBackUnchanged) {
    desktop::SettingsStore store{Settings{}};
    // The ports are the two ends of the valid range, and the second save has to replace the file
    // of the first.
    for (const Settings& s : {make("zh", true, false, true, 1), make("en", false, true, false, 65535)}) {
        ASSERT_TRUE(store.save(s));
        EXPECT_EQ(desktop::loadSettings(), s);
    }
}

TEST_F(SettingsFile, LegacyMemberIsDroppedByTheFirstSave) {
    write(R"({"preventSleepMac":true})");
    // Loading folds the old member into preventSleep, so saving the loaded record unchanged is
    // enough to rewrite the file under the new name with the value kept.
    desktop::SettingsStore store{desktop::loadSettings()};
    ASSERT_TRUE(store.save(store.get()));
    const std::string file = testing_support::readAll(desktop::settingsPath());
    EXPECT_EQ(file.find("preventSleepMac"), std::string::npos);
    EXPECT_NE(file.find("\"preventSleep\": true"), std::string::npos);
}

TEST_F(SettingsFile, FailedSaveKeepsTheRecordAndTheFile) {
    desktop::SettingsStore store{Settings{}};
    ASSERT_TRUE(store.save(make("zh", false, true, false, 9000)));
    const std::string before = testing_support::readAll(desktop::settingsPath());

    // The settings file's place is taken by a directory: the write cannot land.
    std::filesystem::remove(testing_support::fsPath(desktop::settingsPath()));
    // A file cannot be renamed over a directory, so the save fails at its last step, after the
    // data home itself was found usable.
    std::filesystem::create_directory(testing_support::fsPath(desktop::settingsPath()));
    EXPECT_FALSE(store.save(make("en", true, true, true, 1)));
    // The store takes a new record only once the file is written; otherwise the program would run
    // on settings that the next start does not find.
    EXPECT_EQ(store.get(), make("zh", false, true, false, 9000));
    std::filesystem::remove(testing_support::fsPath(desktop::settingsPath()));

    // The data home cannot be created under a file.
    ScopedEnv blocked("SIVRA_HOME", base::path::join(dir.str(), "file", "home"));
    // The override above already applies, but this path comes from `dir` directly. It puts a
    // regular file where the data home needs a parent folder.
    ASSERT_TRUE(base::fs::writeFileReplacing(dir / "file", before, 0644));
    const auto result = store.save(make("en", true, true, true, 1));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("file"), std::string::npos) << result.error().message();
    EXPECT_EQ(store.get(), make("zh", false, true, false, 9000));
}

TEST_F(SettingsFile, SaveCreatesTheDataHomeWithParents) {
    // Neither "a" nor "b" exists, so the save has to make both levels before it can write.
    ScopedEnv nested("SIVRA_HOME", base::path::join(dir.str(), "a", "b"));
    desktop::SettingsStore store{Settings{}};
    ASSERT_TRUE(store.save(Settings{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(testing_support::fsPath(desktop::settingsPath())));
}

// A port that is no port is kept as the user wrote it, so saving other settings loses nothing;
// only the boot refuses it.
TEST_F(SettingsFile, APortThatIsNoPortIsWrittenBackUnchanged) {
    // Two numbers out of range on either side and one value of the wrong type; each must survive
    // as the same JSON, the string with its quotes.
    for (const char* value : {"70000", "-1", "\"x\""}) {
        write(std::string("{\"port\": ") + value + "}");
        desktop::SettingsStore store{desktop::loadSettings()};
        EXPECT_FALSE(store.get().Port.inForce()) << value;
        // The changed record starts from the store's copy, which carries the rejected port along;
        // a record built afresh would replace it.
        Settings changed = store.get();
        changed.Locale = "zh";
        ASSERT_TRUE(store.save(changed));
        // The newline and brace in the searched text mark the end of the value, so a longer one
        // that merely starts with these characters would not match.
        EXPECT_NE(testing_support::readAll(desktop::settingsPath()).find(std::string("\"port\": ") + value + "\n}"),
                  std::string::npos) << value;
        // The JSON form holds the value itself, not its text in a string: 70000 is a number here
        // and "x" a string.
        EXPECT_EQ(desktop::settingsToJson(store.get())["port"], nlohmann::json::parse(value));
        EXPECT_EQ(desktop::loadSettings(), changed);
    }
}

using testing_support::Replacements;

// Goes around the store on purpose, so the file changes while the store still holds its earlier
// record.
void editByHand(const Replacements& replacements) { testing_support::editByHand(desktop::settingsPath(), replacements); }

// The search strings depend on the encoder's exact spacing and on a file holding "en" and 8088, so
// a change of format has to be followed here.
const Replacements kPortAndLanguage = {{"\"port\": 8088", "\"port\": 18765"}, {"\"en\"", "\"zh\""}};

// The page sends its whole record: the fields it did not change from what it was given keep
// what the user wrote into the file meanwhile; a field both changed takes the page's value.
TEST_F(SettingsFile, ASaveKeepsHandEditsOfFieldsThePageDidNotChange) {
    // The base of a three-way merge: a field where the request equals `given` comes from the file,
    // any other from the request. In the third case the file says zh and 18765 and the page asks
    // for en and 9000; the locale equals the base, so zh stays, while the port differs from it, so
    // 9000 wins.
    const Settings given = make("en", false, true, false, 8088);
    const struct {
        const char* name;
        Replacements handEdit;
        Settings requested;
        Settings want;
    } cases[] = {
        {"port and language edited, a switch toggled", kPortAndLanguage, make("en", false, false, false, 8088),
         make("zh", false, false, false, 18765)},
        {"only the language edited, the size unchanged", {{"\"en\"", "\"zh\""}}, make("en", false, true, true, 8088),
         make("zh", false, true, true, 8088)},
        {"the page changed the edited field", kPortAndLanguage, make("en", false, true, false, 9000),
         make("zh", false, true, false, 9000)},
        {"no edit", {}, make("zh", true, false, true, 9000), make("zh", true, false, true, 9000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::SettingsStore store{given};
        // Makes the file equal to the base first, so the hand edit is the one difference the merge
        // can find. Replacing "en" by "zh" keeps the file's length, so a change cannot be detected
        // by size alone.
        ASSERT_TRUE(store.save(given));
        if (!c.handEdit.empty()) editByHand(c.handEdit);
        auto saved = store.saveChanges(given, c.requested);
        ASSERT_TRUE(saved) << saved.error().message();
        // The returned record, the store's copy and the file must agree, or the page, the running
        // program and the next start would work with different settings.
        EXPECT_EQ(*saved, c.want);
        EXPECT_EQ(store.get(), c.want);
        EXPECT_EQ(desktop::loadSettings(), c.want);
    }
}

TEST_F(SettingsFile, AHandEditIsTakenInWhenAskedForNotBehindTheTasksBack) {
    desktop::SettingsStore store{make("en", false, true, false, 8088)};
    ASSERT_TRUE(store.save(store.get()));
    EXPECT_EQ(store.refresh(), make("en", false, true, false, 8088));
    editByHand(kPortAndLanguage);
    // get() returns the record in memory and does not look at the file; refresh() reads the file
    // and makes its content the store's record, which the last check sees through get().
    EXPECT_EQ(store.get(), make("en", false, true, false, 8088));
    EXPECT_EQ(store.refresh(), make("zh", false, true, false, 18765));
    EXPECT_EQ(store.get(), make("zh", false, true, false, 18765));
}

TEST(StartHome, TheDataHomeAStartAtLoginMustRunOn) {
    TempDir dir;
    ScopedEnv user{kUserHome, dir.str()};
    // A relative home is expected as an absolute path below this folder, because the same relative
    // text would name another place when started from elsewhere.
    const std::string cwd = base::fs::currentDir().value_or("?");
    const struct {
        std::optional<std::string> variable;
        std::string want;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {base::path::join(dir.str(), ".sivra"), ""},  // the default, named
        {base::path::join(dir.str(), "work"), base::path::join(dir.str(), "work")},
        {"relative home", base::path::join(cwd, "relative home")},
    };
    for (const auto& c : cases) {
        ScopedEnv home{"SIVRA_HOME", c.variable};
        // An empty result means that the default home applies, whether the variable is unset,
        // empty or names the default itself; a start at login then has no home to pass on.
        EXPECT_EQ(desktop::customDataHome(), c.want) << c.variable.value_or("<unset>");
    }
    using Args = std::vector<std::string>;
    // A flag without a value, or with an empty one, counts as not given. Of several, the last
    // wins, and the value is returned as written, with spaces and backslashes.
    EXPECT_EQ(desktop::homeFromArguments(Args{}), std::nullopt);
    EXPECT_EQ(desktop::homeFromArguments(Args{"--home"}), std::nullopt);
    EXPECT_EQ(desktop::homeFromArguments(Args{"--home", ""}), std::nullopt);
    EXPECT_EQ(desktop::homeFromArguments(Args{"--home", "D:\\Sivra Data"}), "D:\\Sivra Data");
    EXPECT_EQ(desktop::homeFromArguments(Args{"--home", "/a", "--home", "/b"}), "/b");
}

TEST(Port, IsANumberFrom1To65535) {
    // The numbers past either end guard against narrowing: cut to 16 bits, 70000 would become 4464
    // and pass as a port.
    const struct {
        int64_t number;
        bool port;
    } cases[] = {{1, true}, {8088, true}, {65535, true}, {0, false}, {-1, false}, {65536, false}, {70000, false},
                 {INT64_MIN, false}, {INT64_MAX, false}};
    for (const auto& c : cases) {
        const auto port = desktop::Port::from(c.number);
        EXPECT_EQ(port.has_value(), c.port) << c.number;
        if (port) {
            EXPECT_EQ(port->number(), c.number);
        }
    }
    // The setting: 0 is unset (the default in force), any other number that is no port is kept.
    EXPECT_EQ(desktop::PortSetting::fromNumber(0).inForce(), desktop::kDefaultPort);
    // An unset port still has a port in force, the default, so isSet() is what tells a chosen 8088
    // from none. A kept 70000 is the opposite case: it has a text but nothing in force.
    EXPECT_FALSE(desktop::PortSetting::fromNumber(0).isSet());
    EXPECT_EQ(desktop::PortSetting::fromNumber(70000).json(), "70000");
    EXPECT_FALSE(desktop::PortSetting::fromNumber(70000).inForce());
    EXPECT_EQ(desktop::PortSetting::fromNumber(9000).inForce()->number(), 9000);
}

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
    // Uses lstat, so a link would be reported itself and not its target. A failed lookup records a
    // failure and returns 0, which matches none of the modes expected here.
    auto info = base::fs::lstat(path);
    EXPECT_TRUE(info) << path;
    return info ? info->mode : 0;
}

TEST_F(SettingsFile, SaveLeavesTheDataHomeAndTheFileToTheUserAlone) {
    // Names a folder that does not exist yet, so both modes are those the save itself chooses.
    ScopedEnv nested("SIVRA_HOME", base::path::join(dir.str(), "home"));
    desktop::SettingsStore store{Settings{}};
    ASSERT_TRUE(store.save(Settings{}));
    EXPECT_EQ(modeOf(desktop::sivraHome()), 0700u);
    EXPECT_EQ(modeOf(desktop::settingsPath()), 0600u);
}

TEST_F(SettingsFile, AnOpenDataHomeOfTheUsersIsTightenedAtStart) {
    const std::string home = base::path::join(dir.str(), "home");
    ScopedEnv nested("SIVRA_HOME", home);
    ASSERT_TRUE(base::fs::mkdirAll(home, 0755));
    // The mode given to mkdirAll can be cut by the umask; the explicit chmod makes sure that the
    // folder really starts out open. The files below are treated the same way.
    ASSERT_TRUE(base::fs::chmod(home, 0755));
    write("{}");
    ASSERT_TRUE(base::fs::chmod(desktop::settingsPath(), 0644));
    ASSERT_TRUE(base::fs::writeFileReplacing(desktop::logFilePath(), "x\n", 0640));
    ASSERT_TRUE(base::fs::chmod(desktop::logFilePath(), 0640));
    const std::string other = base::path::join(home, "config.json");  // the server's own file
    ASSERT_TRUE(base::fs::writeFileReplacing(other, "{}", 0644));
    ASSERT_TRUE(base::fs::chmod(other, 0644));

    auto tightened = desktop::tightenDataHome();
    ASSERT_TRUE(tightened) << tightened.error().message();
    // The result lists just what was changed, in this order: the folder, the settings file, the
    // log. config.json is as open as the settings file was, but is neither listed nor touched.
    EXPECT_EQ(*tightened, (std::vector<std::string>{home, desktop::settingsPath(), desktop::logFilePath()}));
    EXPECT_EQ(modeOf(home), 0700u);
    EXPECT_EQ(modeOf(desktop::settingsPath()), 0600u);
    EXPECT_EQ(modeOf(desktop::logFilePath()), 0600u);
    EXPECT_EQ(modeOf(other), 0644u);  // the server's files are the server's to keep
    // Once tight, nothing more to say.
    tightened = desktop::tightenDataHome();
    ASSERT_TRUE(tightened);
    EXPECT_TRUE(tightened->empty());
}

TEST_F(SettingsFile, ADataHomeThatIsALinkOrMissingIsLeftAlone) {
    const std::string target = base::path::join(dir.str(), "shared");
    ASSERT_TRUE(base::fs::mkdirAll(target, 0755));
    ASSERT_TRUE(base::fs::chmod(target, 0755));
    const std::string link = base::path::join(dir.str(), "link");
    ASSERT_TRUE(base::fs::symlink(target, link));
    {
        ScopedEnv linked("SIVRA_HOME", link);
        auto tightened = desktop::tightenDataHome();
        ASSERT_TRUE(tightened) << tightened.error().message();
        EXPECT_TRUE(tightened->empty());
        // Checked on the target, since changing the mode through the link would alter a folder
        // that may be shared on purpose.
        EXPECT_EQ(modeOf(target), 0755u);
    }
    // A missing home is a success with nothing to report, and tightening must not create it.
    ScopedEnv missing("SIVRA_HOME", base::path::join(dir.str(), "missing"));
    auto tightened = desktop::tightenDataHome();
    ASSERT_TRUE(tightened) << tightened.error().message();
    EXPECT_TRUE(tightened->empty());
    EXPECT_FALSE(std::filesystem::exists(testing_support::fsPath(desktop::sivraHome())));
}
#endif

TEST(SettingsEncoding, StringsAreEscapedAndPortZeroIsLeftOut) {
    const std::string text = desktop::encodeSettings(make("a\"<b>&\\\n\u2028\xff", false, false, false, 0));
    EXPECT_EQ(text,
              "{\n  \"locale\": \"a\\\"\\u003cb\\u003e\\u0026\\\\\\n\\u2028\\ufffd\",\n  \"autostart\": false,\n"
              "  \"minimizeToTray\": false,\n  \"preventSleep\": false\n}");
    // Starting from zero() means that the locale compared below can come from the text alone. It
    // equals the input except for the invalid byte, which stays U+FFFD.
    Settings back = Settings::zero();
    desktop::decodeSettings(text, back);
    EXPECT_EQ(back.Locale, "a\"<b>&\\\n\u2028\ufffd");
}

TEST(SettingsEncoding, DecodingAPageObjectStartsFromZeroValues) {
    Settings s = Settings::zero();
    desktop::decodeSettingsObject(nlohmann::json{{"locale", "zh"}, {"autostart", true}}, s);
    // minimizeToTray is absent from the object and stays false, where the default record would
    // have made it true; the absent port stays unset rather than 8088.
    EXPECT_EQ(s, make("zh", true, false, false, 0));

    Settings exact = Settings::zero();
    // The exact spelling gives the value among names differing in case. nlohmann::json keeps
    // object members sorted by name, so they are visited as PORT, Port, port and not in the order
    // written here.
    desktop::decodeSettingsObject(nlohmann::json{{"PORT", 1}, {"port", 2}, {"Port", 3}}, exact);
    EXPECT_EQ(exact.Port, desktop::PortSetting::fromNumber(2));

    EXPECT_EQ(desktop::settingsToJson(make("en", true, false, true, 8088)),
              (nlohmann::json{{"locale", "en"}, {"autostart", true}, {"minimizeToTray", false}, {"preventSleep", true},
                              {"port", 8088}}));
}

TEST(DataHome, ComesFromTheEnvironmentOnEveryCall) {
    // Unset rather than empty, so that the user's home directory decides.
    ScopedEnv noHome("SIVRA_HOME", std::nullopt);
#ifdef _WIN32
    ScopedEnv user(kUserHome, "C:\\Users\\someone");
    EXPECT_EQ(desktop::sivraHome(), "C:\\Users\\someone\\.sivra");
    EXPECT_EQ(desktop::portableDir(), "C:\\Users\\someone\\.sivra\\portable");
#else
    // The trailing slash must not be doubled in the joined path.
    ScopedEnv user(kUserHome, "/home/someone/");
    EXPECT_EQ(desktop::sivraHome(), "/home/someone/.sivra");
    EXPECT_EQ(desktop::portableDir(), "/home/someone/.sivra/portable");
    EXPECT_EQ(desktop::settingsPath(), "/home/someone/.sivra/desktop-settings.json");
#endif
    {
        ScopedEnv relative("SIVRA_HOME", "./data//home");
        EXPECT_EQ(desktop::sivraHome(), "./data//home");  // taken as it is
    }
    {
        // Never a folder relative to wherever the program was started.
        ScopedEnv empty("SIVRA_HOME", "");
        ScopedEnv noUser(kUserHome, "");
#ifdef _WIN32
        EXPECT_EQ(desktop::sivraHome(), "");
#else
        // The user database names the home when the environment does not.
        EXPECT_EQ(desktop::sivraHome(), base::path::join(::getpwuid(::getuid())->pw_dir, ".sivra"));
#endif
    }
}

#ifndef _WIN32
constexpr uid_t kOtherUser = 65534;  // nobody
// Differs from the process's own group, so a folder writable by this group counts as open to
// others.
constexpr gid_t kOtherGroup = 65534;

// Makes the folder `path` with `mode` exactly, owned by `owner` (and `group`).
void folder(const std::string& path, mode_t mode, uid_t owner = ::geteuid(), gid_t group = ::getegid()) {
    // Parents made on the way get 0700 and belong to the current user, so a case such as "/a/home"
    // has its fault in the last folder alone.
    ASSERT_TRUE(base::fs::mkdirAll(path, 0700));
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    // Set after creation because the umask cuts the mode that mkdir is given; the sticky bit in
    // 01777 is set here as well.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The data home is judged with every folder above it: each case is a place another user could
// change (refused, naming the folder), or one only the user and root can (used, by its real path).
TEST(DataHome, AFolderThatAnotherUserCanChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to another user";
    using Reason = desktop::DataHomeRefusal::Reason;
    TempDir dir;
    const std::string root = dir.str();
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string home;
        std::optional<Reason> refused;  // none: used
        std::string at;                 // the folder at fault, or the path used
    };
    // Each case has a letter of its own under the root, so no folder of one affects another. Cases
    // e and i differ in where the sticky bit stands: above the home it stops others from renaming
    // or removing the user's folder, while on the home itself others could still add files, so
    // that is refused.
    const std::vector<Case> cases{
        {"the home is another user's", [&] { folder(root + "/a/home", 0755, kOtherUser); }, root + "/a/home",
         Reason::otherOwner, root + "/a/home"},
        {"a folder above is another user's", [&] { folder(root + "/b", 0755, kOtherUser); folder(root + "/b/home", 0700); },
         root + "/b/home", Reason::otherOwner, root + "/b"},
        {"others may write in a folder above", [&] { folder(root + "/c", 0777); folder(root + "/c/home", 0700); },
         root + "/c/home", Reason::openToOthers, root + "/c"},
        {"a group of others may write in the home", [&] { folder(root + "/d/home", 0770, ::geteuid(), kOtherGroup); },
         root + "/d/home", Reason::openToOthers, root + "/d/home"},
        {"the home is open to all, sticky", [&] { folder(root + "/e/home", 01777); }, root + "/e/home",
         Reason::openToOthers, root + "/e/home"},
        {"the home is a link to another user's folder",
         [&] { folder(root + "/f/theirs", 0755, kOtherUser); ASSERT_TRUE(base::fs::symlink(root + "/f/theirs", root + "/f/home")); },
         root + "/f/home", Reason::otherOwner, root + "/f/theirs"},
        {"the home is to be made in another user's folder", [&] { folder(root + "/g", 0755, kOtherUser); },
         root + "/g/home", Reason::otherOwner, root + "/g"},
        {"the home is a file", [&] { ASSERT_TRUE(base::fs::writeFileReplacing(root + "/h", "", 0600)); }, root + "/h",
         Reason::notAFolder, root + "/h"},
        {"a folder above open to all with the sticky bit, as /tmp",
         [&] { folder(root + "/i", 01777); folder(root + "/i/home", 0700); }, root + "/i/home", std::nullopt, root + "/i/home"},
        {"the home is a link to the user's own folder",
         [&] { folder(root + "/j/mine", 0700); ASSERT_TRUE(base::fs::symlink(root + "/j/mine", root + "/j/home")); },
         root + "/j/home", std::nullopt, root + "/j/mine"},
        {"the home is not there yet", [] {}, root + "/k/new/home", std::nullopt, root + "/k/new/home"},
    };
    // What the program makes is the user's alone, whatever the mask.
    const mode_t mask = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders are made before the check runs, and a failed setup ends the test, since the
        // result would otherwise say nothing about the case.
        ASSERT_NO_FATAL_FAILURE(c.make());
        ScopedEnv home("SIVRA_HOME", c.home);
        const desktop::DataHomeCheck checked = desktop::prepareDataHome();
        if (!c.refused) {
            ASSERT_TRUE(checked) << desktop::dataHomeRefusalText("en", checked.error());
            // The path to use is the resolved one: for a home that links to "/j/mine", the link's
            // target is returned and not the link.
            EXPECT_EQ(*checked, c.at);
            continue;
        }
        ASSERT_FALSE(checked) << *checked;
        EXPECT_EQ(checked.error().reason, *c.refused);
        EXPECT_EQ(checked.error().folder, c.at);
        for (const desktop::Locale locale : {"en", "zh"}) {
            const std::string text = desktop::dataHomeRefusalText(locale, checked.error());
            // The text has to name both the home asked for and the folder at fault, which can
            // differ: "/b/home" is refused because of "/b".
            EXPECT_NE(text.find(c.home), std::string::npos) << text;
            EXPECT_NE(text.find(c.at), std::string::npos) << text;
        }
        EXPECT_FALSE(base::fs::lstat(c.home + "/desktop-settings.json")) << "something was made in it";
    }
    ::umask(mask);
    // The umask was 0 while the homes were made, so 0700 on both new levels is the mode the
    // program asked for and not the work of the mask.
    EXPECT_EQ(base::fs::lstat(root + "/k/new/home")->mode & 07777, 0700u);
    EXPECT_EQ(base::fs::lstat(root + "/k/new")->mode & 07777, 0700u);
    EXPECT_FALSE(base::fs::lstat(root + "/g/home")) << "the home was made in another user's folder";
}

// With no home directory at all (no HOME, and a user the user database does not know), there is
// no data home: nothing is made in the folder the program was started in.
TEST(DataHome, WithNoHomeDirectoryThereIsNoDataHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become a user the system does not know";
    constexpr uid_t kUnknownUser = 54321;
    // The test rests on this id having no entry; with one, the user database would supply a home
    // directory.
    ASSERT_EQ(::getpwuid(kUnknownUser), nullptr) << "the user database knows user " << kUnknownUser;
    TempDir dir;
    // Open to everyone, so the unprivileged child could create a data home here; its absence at
    // the end then means something.
    folder(dir.str(), 0777);
    ScopedEnv noSivraHome("SIVRA_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    // Giving up root cannot be undone, so it happens in a child process and the other tests keep
    // their rights.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed before the user, because after setuid the process no longer has the
        // right to change it. Code 126 reports a failed setup, apart from the codes 1 to 3 of the
        // checks.
        if (::chdir(dir.str().c_str()) != 0 || ::setgid(kUnknownUser) != 0 || ::setuid(kUnknownUser) != 0) ::_exit(126);
        const desktop::DataHomeCheck checked = desktop::prepareDataHome();
        // The child leaves through _exit, which runs no destructors or exit handlers; otherwise it
        // would also clean up the temporary folder and carry on as a second test run.
        if (checked) ::_exit(1);
        if (checked.error().reason != desktop::DataHomeRefusal::Reason::noUserHome) ::_exit(2);
        if (desktop::dataHomeRefusalText("en", checked.error()).find("HOME is not set") == std::string::npos) ::_exit(3);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child ended by a signal is
    // caught first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a data home was used, 2: another refusal, 3: another text";
    EXPECT_FALSE(base::fs::lstat(dir / ".sivra")) << "a data home was made in the working folder";
}
#endif

}  // namespace
