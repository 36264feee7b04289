// Which URLs go to the system's browser or mail program, and how open-url events carry them.
#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "fake_shell.h"
#include "app/external_links.h"

namespace {

struct ValidateCase {
    std::string input;
    std::string normalised;  // empty: refused
};

TEST(ValidateOpenURL, AllowsWebAndMailAddressesOnly) {
    const std::vector<ValidateCase> cases = {
        {"https://example.com/docs?a=1#top", "https://example.com/docs?a=1#top"},
        {"  http://example.com  ", "http://example.com"},
        {"HTTPS://Example.com/", "https://Example.com/"},
        {"https://user@example.com:8443/x", "https://user@example.com:8443/x"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"mailto:team@example.com", "mailto:team@example.com"},
        {"mailto:team@example.com?subject=Hi%20there", "mailto:team@example.com?subject=Hi%20there"},
        {"MAILTO:team@example.com", "mailto:team@example.com"},
        {"mailto:/team@example.com", "mailto:/team@example.com"},
        {"mailto:", ""},
        {"mailto:///", ""},
        {"mailto://", ""},
        {"http://", ""},
        {"http:///path", ""},
        {"https://:443/", ""},
        {"http:example.com", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"ftp://example.com/", ""},
        {"/relative/path", ""},
        {"example.com", ""},
        {"", ""},
        {"   ", ""},
        {std::string("https://example.com/\0x", 22), ""},
        {"https://exa mple.com/", ""},
        {"https://example.com:port/", ""},
        {"https://example.com/%zz", ""},
        {"https://example.com/\x01", ""},
        {":no-scheme", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = desktop::validateOpenURL(c.input);
        if (c.normalised.empty()) {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message(), "url is not allowed");
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.normalised);
        }
    }
}

TEST(ParseOpenURLEvent, DecodesTheNameAsAQueryComponent) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"desktop:open-url:https%3A%2F%2Fexample.com%2Fa%3Fq%3D1%2B2", "https://example.com/a?q=1+2"},
        {"desktop:open-url:https%3A%2F%2Fexample.com%2Fa%3Fq%3D1+2", "https://example.com/a?q=1 2"},
        {"desktop:open-url:https://example.com/", "https://example.com/"},
        {"desktop:open-url:mailto%3Ateam%40example.com", "mailto:team@example.com"},
        {"desktop:open-url:%20https%3A%2F%2Fexample.com%20", " https://example.com "},  // decoded text, not normalised
        {"desktop:open-url:https%3A%2F%2Fexample.com%2", std::nullopt},
        {"desktop:open-url:https%3A%2F%2Fexample.com%G0", std::nullopt},
        {"desktop:open-url:file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt},
        {"desktop:open-url:http%3A%2F%2F", std::nullopt},
        {"desktop:open-url:mailto%3A", std::nullopt},
        {"desktop:open-url:%2Freports%2F1", std::nullopt},
        {"desktop:open-url:https%3A%2F%2Fexample.com%00", std::nullopt},
        {"desktop:open-url:", std::nullopt},
        {"desktop:open-url", std::nullopt},
        {"desktop:open-URL:https%3A%2F%2Fexample.com", std::nullopt},
        {"desktop:close", std::nullopt},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(desktop::parseOpenURLEvent(name), url);
    }
}

TEST(OpenURLEventListener, OpensEveryUsableEventAndLogsRefusals) {
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::string> logged;
    auto previous = base::setLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        logged.emplace_back(line.substr(20, line.size() - 21));
    });
    desktop::OpenURLEventListener listener{[&](const std::string& url) -> base::Status {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        if (url.starts_with("https://broken")) return base::fail(base::Error("no browser"));
        return {};
    }};
    for (const char* name : {"desktop:open-url:https%3A%2F%2Fexample.com", "desktop:status", "desktop:open-url:https%3A%2F%2Fbroken.example",
                             "desktop:open-url:file%3A%2F%2F%2Fetc"}) {
        EXPECT_EQ(listener(shell::CustomEvent{name, nullptr, "main"}), shell::RawDelivery::next);
    }
    EXPECT_EQ(desktop::OpenURLEventListener{}(shell::CustomEvent{"desktop:open-url:https%3A%2F%2Fexample.com", nullptr, ""}),
              shell::RawDelivery::next);
    base::setLogSink(std::move(previous));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com", "https://broken.example"}));
    EXPECT_EQ(logged, (std::vector<std::string>{"open external url: no browser"}));
}

TEST(OpenURLEventListener, AttachedListenerSeesPageEventsWhateverTheirName) {
    fake_shell::FakeApplication app({});
    std::mutex mutex;
    std::vector<std::string> opened;
    desktop::attachOpenURLEventListener(&app, [&](const std::string& url) -> base::Status {
        std::lock_guard lock(mutex);
        opened.push_back(url);
        return {};
    });
    desktop::attachOpenURLEventListener(nullptr, [](const std::string&) -> base::Status { return {}; });
    ASSERT_TRUE(app.postPageEvent("main", "desktop:open-url:https%3A%2F%2Fexample.com%2Fa%2Bb", nullptr));
    app.events().emit("desktop:open-url:mailto%3Ateam%40example.com", nullptr);
    while (app.waitIdle()) {
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a+b", "mailto:team@example.com"}));
}

}  // namespace
