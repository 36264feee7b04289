// What the server writes: kept in server.log with rotation, and its last error lines made
// readable for the start page.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/launch.h"
#include "base/path.h"
#include "base/platform.h"
#include "server/server_output.h"
#include "process_testing.h"
#include "testing.h"

namespace {

using namespace std::chrono_literals;
using base::OutputStream;

TEST(LastLines, TakesTheLastNonBlankLinesMadeReadable) {
    const std::string longLine(300, 'x');
    const std::string longChinese = std::string(66, 'a') + "错误错误错误";  // a cut would fall inside a character
    const struct {
        const char* name;
        std::string text;
        size_t count;
        size_t bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"fewer lines than asked", "one\ntwo\n", 10, 200, {"one", "two"}},
        {"the last ones", "1\n2\n3\n4\n", 2, 200, {"3", "4"}},
        {"no final line feed", "a\nb", 10, 200, {"a", "b"}},
        {"blank lines and carriage returns", "a\r\n\r\n   \n\nb\r\n", 10, 200, {"a", "b"}},
        {"terminal colours and other controls", "\x1b[31mERROR\x1b[0m: bad\x07 port\tgiven\n", 10, 200, {"ERROR: bad port given"}},
        {"invalid UTF-8", "bad \xff byte\n", 10, 200, {"bad \xEF\xBF\xBD byte"}},
        {"a long line cut", longLine + "\n", 10, 20, {std::string(17, 'x') + "…"}},
        {"a cut on a character's boundary", longChinese, 10, 72, {std::string(66, 'a') + "错…"}},
        {"markup left as written", "<b>&amp;</b>\n", 10, 200, {"<b>&amp;</b>"}},
        // What a server's output may hold to make the start page show what it does not say.
        {"a right-to-left override turning a name around", "saved \u202eexe.tnemucod\n", 10, 200, {"saved exe.tnemucod"}},
        {"every bidirectional mark and isolate",
         "a\u061cb\u200ec\u200fd\u202ae\u202bf\u202cg\u202dh\u2066i\u2067j\u2068k\u2069l\n", 10, 200, {"abcdefghijkl"}},
        {"C1 controls", "one\u0085two\u0080three\u009b31mfour\n", 10, 200, {"onetwothreefour"}},
        {"an OSC string ended by BEL", "see \x1b]8;;http://evil/\x07here\x1b]8;;\x07 now\n", 10, 200, {"see here now"}},
        {"an OSC string ended by ST", "title\x1b]0;fake title\x1b\\ kept\n", 10, 200, {"title kept"}},
        {"DCS and APC strings", "a\x1bPq#0;2;0;0;0\x1b\\b\x1b_hidden\x1b\\c\n", 10, 200, {"abc"}},
        {"a control string left open runs to the line's end", "shown\x1b]0;never closed\nnext\n", 10, 200, {"shown", "next"}},
        {"an 8-bit OSC string", "x\u009d0;t\u009cy\n", 10, 200, {"xy"}},
        {"nothing", "", 10, 200, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::lastLines(c.text, c.count, c.bytes), c.want) << c.name;
}

class ServerOutputFile : public ::testing::Test {
protected:
    // Declared before path, whose initialiser uses it.
    testing_support::TempDir dir;
    std::string path = dir / "server.log";
};

TEST_F(ServerOutputFile, BothStreamsGoToThePrivateLogAndOnlyErrorsToTheTail) {
    desktop::ServerOutput output(path);
    output.received(OutputStream::out, "serving on 8088\n");
    output.received(OutputStream::err, "Traceback: port ");
    output.received(OutputStream::err, "taken\n");
    EXPECT_EQ(base::fs::readFile(path).value_or(""), "serving on 8088\nTraceback: port taken\n");
    auto info = base::fs::stat(path);
    ASSERT_TRUE(info);
    if (!base::platform::kWindows) {
        EXPECT_EQ(info->mode & 0777, 0600u);
    }
    EXPECT_EQ(output.errorTail(), std::vector<std::string>{"Traceback: port taken"});
    EXPECT_FALSE(output.waitEnded(0ms));
    output.received(OutputStream::out, {});
    output.received(OutputStream::err, {});
    EXPECT_TRUE(output.waitEnded(0ms));
}

TEST_F(ServerOutputFile, TheLogIsKeptToTwoFilesByRotation) {
    desktop::ServerOutput output(path, 100);
    // Ten pieces of 40 bytes make 400. Two fit under the limit of 100 (80) and a third would reach
    // 120, so the log has to rotate several times, and the two files together cannot hold it all.
    const std::string piece(40, 'p');
    for (int i = 0; i < 10; ++i) output.received(OutputStream::out, piece);
    EXPECT_LE(base::fs::stat(path)->size, 100u);
    EXPECT_LE(base::fs::stat(path + ".1")->size, 100u);
    EXPECT_FALSE(base::fs::stat(path + ".2"));
}

TEST_F(ServerOutputFile, TheErrorTailIsBoundedWhateverTheServerWrites) {
    desktop::ServerOutput output(path);
    const std::string line = std::string(100, 'e') + "\n";
    for (int i = 0; i < 120; ++i) output.received(OutputStream::err, line);  // more than is kept
    output.received(OutputStream::err, "the last words\n");
    const std::vector<std::string> tail = output.errorTail();
    // Fatal on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(tail.size(), desktop::kErrorTailLines);
    EXPECT_EQ(tail.back(), "the last words");
}

// A real child's two streams, delivered through the launcher, then the end of both.
TEST_F(ServerOutputFile, AChildsStreamsArriveWhole) {
    auto output = std::make_shared<desktop::ServerOutput>(path);
    base::LaunchOptions options;
    options.program = testing_support::probePath();
    options.args = {"an argument"};
    options.environment = {{"SIVRA_PROBE_MODE", "report"}};
    options.output = base::Output::deliver;
    options.onOutput = desktop::ServerOutput::receiverFor(output);
    auto child = base::launch(options);
    ASSERT_TRUE(child) << child.error().message();
    // The child's exit and the end of its streams are waited for separately: output can still be
    // on its way after the exit, so the log is read only once both streams have ended.
    ASSERT_TRUE(base::waitForExit(*child));
    ASSERT_TRUE(output->waitEnded(10s));
    const std::string log = base::fs::readFile(path).value_or("");
    EXPECT_NE(log.find("an argument"), std::string::npos) << log;
    EXPECT_NE(log.find("to standard error"), std::string::npos) << log;
    EXPECT_EQ(output->errorTail(), std::vector<std::string>{"to standard error"});
}

}  // namespace

// The start page shows what went wrong, not the request log that came before it.
TEST(PreferErrorLines, ChoosesErrorLinesOverTheRequestLogAndTheRequestLogLast) {
    const std::string request = "127.0.0.1 - - [04/Jan/2027 10:48:52] \"GET /api/health HTTP/1.1\" 500 -";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        size_t count;
        std::vector<std::string> shown;
    } cases[] = {
        {"a traceback among requests",
         {request, "Traceback (most recent call last):", "  File \"launch.py\", line 3", request, "KeyError: 'x'", request},
         3,
         {"Traceback (most recent call last):", "  File \"launch.py\", line 3", "KeyError: 'x'"}},
        {"plain words among requests", {"serving on http://127.0.0.1:1/", request}, 3, {"serving on http://127.0.0.1:1/"}},
        {"only requests", {request, request}, 3, {request, request}},
        {"more errors than are shown", {"error 1", "error 2", "error 3"}, 2, {"error 2", "error 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::preferErrorLines(c.lines, c.count), c.shown);
    }
}
