// How a window recovers when its web content process ends: when it reloads and when it asks,
// and one question for the windows that ended together.
#include <gtest/gtest.h>

#include <vector>

#include "core/page_recovery.h"

namespace {

using namespace std::chrono_literals;
using Clock = shell::ProcessEnds::Clock;

// The answer is true to reload and false to ask. The window is open at the far end: with ends at
// 0, 30 and 59 s the third asks, but at 60 s the first no longer counts, which leaves two and a
// reload.
TEST(ProcessEnds, ReloadsUntilTheThirdEndWithinAMinute) {
    const struct {
        const char* name;
        std::vector<Clock::duration> ends;  // after the first
        std::vector<bool> reload;
    } cases[] = {
        {"one end", {0s}, {true}},
        {"three quick ends", {0s, 1s, 2s}, {true, true, false}},
        {"three ends in 59 s", {0s, 30s, 59s}, {true, true, false}},
        {"the first is a minute old by the third", {0s, 30s, 60s}, {true, true, true}},
        {"ends far apart", {0s, 61s, 122s, 183s}, {true, true, true, true}},
        {"more after asking", {0s, 1s, 2s, 3s}, {true, true, false, false}},
    };
    for (const auto& c : cases) {
        shell::ProcessEnds ends;
        const Clock::time_point start{};
        std::vector<bool> got;
        for (auto at : c.ends) {
            // Times are passed in, so the cases need no sleeping; the hour keeps them away from
            // the clock's zero.
            got.push_back(ends.reloadAfter(start + 1h + at));
        }
        EXPECT_EQ(got, c.reload) << c.name;
    }
}

// Without forget, the end at 3 s would be the fourth within a minute and would ask again. After
// it, that end counts as the first, so two reloads come before the next question.
TEST(ProcessEnds, TryingAgainStartsTheCountAfresh) {
    shell::ProcessEnds ends;
    const Clock::time_point start{};
    ASSERT_TRUE(ends.reloadAfter(start));
    ASSERT_TRUE(ends.reloadAfter(start + 1s));
    ASSERT_FALSE(ends.reloadAfter(start + 2s));
    ends.forget();
    EXPECT_TRUE(ends.reloadAfter(start + 3s));
    EXPECT_TRUE(ends.reloadAfter(start + 4s));
    EXPECT_FALSE(ends.reloadAfter(start + 5s));
}

TEST(RecoveryQuestion, WindowsThatEndTogetherGetOneQuestionAndTheSameAnswer) {
    shell::RecoveryQuestion question;
    std::vector<std::string> asked;
    std::function<void(shell::RecoveryAnswer)> answerIt;
    // Plays the dialog: it notes who asked and keeps the answer callback, so the question stays
    // open until the test answers it.
    const shell::RecoveryPrompt prompt = [&](const std::string& window, const shell::RecoveryTexts& texts,
                                             std::function<void(shell::RecoveryAnswer)> answer) {
        asked.push_back(window + ": " + texts.tryAgain);
        answerIt = std::move(answer);
    };
    shell::RecoveryTexts texts;
    texts.tryAgain = "再试一次";
    std::vector<std::string> answered;
    question.ask("main", texts, prompt, [&](shell::RecoveryAnswer a) { answered.push_back(a == shell::RecoveryAnswer::quit ? "main quit" : "main again"); });
    // Asked while the first question is open, so it only adds its callback and the prompt is not
    // called again.
    question.ask("settings", texts, prompt, [&](shell::RecoveryAnswer a) { answered.push_back(a == shell::RecoveryAnswer::quit ? "settings quit" : "settings again"); });
    EXPECT_EQ(asked, (std::vector<std::string>{"main: 再试一次"}));
    EXPECT_TRUE(question.open());
    // One answer settles both windows, in the order they asked, and closes the question.
    answerIt(shell::RecoveryAnswer::tryAgain);
    EXPECT_EQ(answered, (std::vector<std::string>{"main again", "settings again"}));
    EXPECT_FALSE(question.open());

    // Answered, the next end asks again.
    question.ask("settings", texts, prompt, [&](shell::RecoveryAnswer a) { answered.push_back(a == shell::RecoveryAnswer::quit ? "settings quit" : "settings again"); });
    EXPECT_EQ(asked.size(), 2u);
    // The second prompt replaced the stored callback, so this answers the new question. Only
    // "settings" is waiting now; "main" got its answer earlier and must not be called again.
    answerIt(shell::RecoveryAnswer::quit);
    EXPECT_EQ(answered.back(), "settings quit");
}

}  // namespace
