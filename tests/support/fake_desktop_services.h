// Stand-ins for the screen saver and logind on a test's bus: each answers as a test sets it and
// records the calls it gets, so that tests of the sleep inhibitor can see what it asked for.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace testing_support {

inline constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
inline constexpr const char* kLogin1Name = "org.freedesktop.login1";
// What a refusing service answers.
inline constexpr const char* kRefusalName = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* kRefusalText = "inhibiting is not allowed here";

enum class Service { ScreenSaver, Login1 };
// Absent: nobody owns the name. Serve: inhibits. Refuse: answers with a D-Bus error.
enum class Answer { Absent, Serve, Refuse };

// One method call as the stand-in received it; string arguments as they are, numbers in decimal.
struct Call {
    std::string method;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& call);

// The screen saver and logind as seen on the bus, served from a connection and thread of their
// own. Each records the calls it gets; the screen saver hands out cookies, logind one end of a
// pipe whose other end the test keeps to see when the inhibitor lets go.
class FakeDesktopServices {
public:
    static base::Result<std::unique_ptr<FakeDesktopServices>> connect(const std::string& address);
    ~FakeDesktopServices();

    // Sets how the service answers and, unless it is absent, takes its bus name.
    base::Status offer(Service service, Answer answer);

    std::vector<Call> calls(Service service) const;
    guint32 lastCookie() const;

    // The end of the last pipe handed out that stays with the test.
    int descriptorReadEnd() const;

    // Waits until the stand-in has let go of its copy of the descriptor it sent, so the
    // inhibitor's copy is the only one left.
    bool waitSentDescriptorReleased();

private:
    FakeDesktopServices();

    void stopLoop();
    static size_t index(Service service) { return service == Service::ScreenSaver ? 0 : 1; }
    base::Status open(const std::string& address);
    base::Status exportObject(const char* path, const char* interface);
    base::Result<guint32> callBus(const char* method, GVariant* args);
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void answer(const std::string& interface, const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation);
    void sendPipeEnd(GDBusMethodInvocation* invocation);
    static void onSentListFreed(gpointer self);

    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::vector<guint> registrations_;
    std::vector<const char*> owned_;
    std::thread thread_;

    mutable std::mutex mu_;
    std::condition_variable released_;
    Answer answers_[2] = {Answer::Absent, Answer::Absent};
    std::vector<Call> calls_[2];
    guint32 issued_ = 0;
    guint32 cookie_ = 0;
    int readEnd_ = -1;
    bool sentReleased_ = false;
};

}  // namespace testing_support
