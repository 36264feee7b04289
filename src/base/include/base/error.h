// Errors are values: every operation that can fail returns Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error {
public:
    explicit Error(std::string message, std::error_code code = {});

    // The text a user or a log line sees: the context prefixes and the cause's own message.
    const std::string& message() const { return message_; }
    // The error this one wraps, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The system error code of this error or the nearest wrapped one that has one.
    std::error_code code() const;
    // True when this error or any error it wraps carries the given condition.
    bool is(std::errc condition) const;

    friend Error withCause(std::string message, Error cause);

private:
    std::string message_;
    std::error_code code_;
    std::shared_ptr<const Error> cause_;
};

// An error with its own complete message that keeps `cause` attached, for texts in which the
// cause's message stands elsewhere than at the end.
Error withCause(std::string message, Error cause);
// "context: cause" with the cause kept attached.
Error wrap(std::string_view context, Error cause);

// An error from a system call: "op path: reason" (reason in lower case, as the system words it).
Error systemError(std::string_view op, std::string_view path, std::error_code code);
Error systemError(std::string_view op, std::string_view path, int errnoValue);

template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Go-style quoting of a value for messages: double quotes, backslash escapes for quotes, backslashes
// and control characters, \xNN for bytes that are not valid UTF-8.
std::string quote(std::string_view text);

}  // namespace base
