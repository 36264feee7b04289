// Which downloads a page may start, and the names they are offered under.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/downloads.h"

namespace {

using shell::DownloadVerdict;

// A download is put to the user only when origin, frame and gesture all pass; otherwise the
// verdict names the check that failed.
TEST(Downloads, OnlyTheOwnOriginsMainFrameAfterAGestureIsAsked) {
    const shell::PageTrust trust{"sivra://app", "http://127.0.0.1:8088/", true};
    // The same trust with an empty dashboard address: a URL accepted under the first one must then
    // be refused.
    const shell::PageTrust noDashboard{"sivra://app", "", true};
    const struct {
        const char* url;
        bool mainFrame;
        bool gesture;
        const shell::PageTrust& trust;
        DownloadVerdict want;
    } cases[] = {
        {"http://127.0.0.1:8088/export/notes.md", true, true, trust, DownloadVerdict::ask},
        {"blob:http://127.0.0.1:8088/0f6c1e2a-1", true, true, trust, DownloadVerdict::ask},
        {"sivra://app/report.csv", true, true, trust, DownloadVerdict::ask},
        {"http://127.0.0.1:8088/export/notes.md", true, false, trust, DownloadVerdict::refusedGesture},
        {"http://127.0.0.1:8088/export/notes.md", false, true, trust, DownloadVerdict::refusedFrame},
        {"http://localhost:8088/notes.md", true, true, trust, DownloadVerdict::refusedOrigin},
        {"blob:http://localhost:8088/0f6c1e2a-1", true, true, trust, DownloadVerdict::refusedOrigin},
        {"http://127.0.0.1:8089/notes.md", true, true, trust, DownloadVerdict::refusedOrigin},
        {"https://127.0.0.1:8088/notes.md", true, true, trust, DownloadVerdict::refusedOrigin},
        {"data:text/plain,hello", true, true, trust, DownloadVerdict::refusedOrigin},
        {"blob:null/0f6c1e2a-1", true, true, trust, DownloadVerdict::refusedOrigin},
        {"", true, true, trust, DownloadVerdict::refusedOrigin},
        {"http://127.0.0.1:8088/notes.md", true, true, noDashboard, DownloadVerdict::refusedOrigin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.mainFrame ? " main" : " frame") + (c.gesture ? " gesture" : ""));
        EXPECT_EQ(shell::judgeDownload(c.url, c.mainFrame, c.gesture, c.trust), c.want);
    }
}

TEST(Downloads, OfferedNamesAreMadeSafe) {
    // Only the part after the last slash of either kind is kept, then leading dots go:
    // "../../.bashrc" gives ".bashrc", then "bashrc". Reserved characters become underscores,
    // control characters vanish, and trailing dots and spaces are trimmed. When nothing is left
    // the name is "download".
    const struct {
        std::string offered;
        std::string want;
    } cases[] = {
        {"notes.md", "notes.md"},
        {"../../.bashrc", "bashrc"},
        {"..\\..\\Start Menu\\run.bat", "run.bat"},
        {"/etc/passwd", "passwd"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"tab\there\nnew.txt", "tabherenew.txt"},
        {"  report.pdf. . ", "report.pdf"},
        {"...", "download"},
        {"", "download"},
        {"/", "download"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(shell::safeDownloadName(c.offered), c.want);
    }
    // Long names keep their extension and whole characters.
    std::string accents;
    // 150 two-byte characters and ".csv" make 304 bytes. The limit counts bytes, so a cut at an
    // arbitrary byte could leave half a character before the extension.
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
    const std::string cut = shell::safeDownloadName(accents + ".csv");
    EXPECT_LE(cut.size(), shell::kMaxDownloadName);
    EXPECT_TRUE(cut.ends_with("\xc3\xa9.csv")) << cut;
    // With no extension to keep, the name fills the limit exactly.
    EXPECT_EQ(shell::safeDownloadName(std::string(500, 'a')), std::string(shell::kMaxDownloadName, 'a'));
}

TEST(Downloads, ATakenNameIsNumbered) {
    // Numbering starts at 1 and skips taken numbers, so notes.md passes over (1) to (2). The
    // number goes before the extension, but the leading dot of .profile does not start one.
    std::set<std::string> taken{"notes.md", "notes (1).md", "README", ".profile"};
    auto isTaken = [&](const std::string& name) { return taken.contains(name); };
    EXPECT_EQ(shell::freeDownloadName("other.md", isTaken), "other.md");
    EXPECT_EQ(shell::freeDownloadName("notes.md", isTaken), "notes (2).md");
    EXPECT_EQ(shell::freeDownloadName("README", isTaken), "README (1)");
    EXPECT_EQ(shell::freeDownloadName(".profile", isTaken), ".profile (1)");
}

TEST(Downloads, NoticesFillInTheNameAndReason) {
    EXPECT_EQ(shell::fillDownloadText("{name} was saved.", "notes.md"), "notes.md was saved.");
    // Text that was filled in is not searched again. Replacing {name} first and then every
    // {reason} would turn this file name into "adisk full.md".
    EXPECT_EQ(shell::fillDownloadText("{name} was not saved: {reason}", "a{reason}.md", "disk full"),
              "a{reason}.md was not saved: disk full");
    EXPECT_EQ(shell::fillDownloadText("{name} 已保存。", "笔记.md"), "笔记.md 已保存。");
}

}  // namespace
