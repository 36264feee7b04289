// The local server's port and the "port" setting that names it: a port is 1–65535 from the
// moment it is read; a setting that is no port is kept as written, for the boot to refuse and
// for a save to write back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

// A TCP port on 127.0.0.1: made only from a number that is one.
class Port {
public:
    // The port for a number from 1 to 65535; nothing for any other.
    static constexpr std::optional<Port> from(int64_t number) {
        if (number < 1 || number > 65535) return std::nullopt;
        return Port(static_cast<uint16_t>(number));
    }
    constexpr uint16_t number() const { return number_; }
    bool operator==(const Port&) const = default;

private:
    explicit constexpr Port(uint16_t number) : number_(number) {}
    uint16_t number_;
};

inline constexpr Port kDefaultPort = *Port::from(8088);

// The "port" setting: unset (0 or no member: the default applies), a port, or a value that is
// no port, kept as its JSON text.
class PortSetting {
public:
    PortSetting() = default;
    PortSetting(Port port) : port_(port) {}  // NOLINT: every port is a valid setting
    // 0 is unset, 1 to 65535 a port, any other number one kept as written.
    static PortSetting fromNumber(int64_t number);
    // A member value that is no port, as its JSON text ("70000", "-1", "\"x\"").
    static PortSetting rejected(std::string json);

    bool isSet() const { return port_.has_value() || !rejected_.empty(); }
    // The port in force: the setting's port, the default when unset, nothing for a value that
    // is no port.
    std::optional<Port> inForce() const;
    // The value as the settings file holds it: the number, or the text of what is no port;
    // empty when unset.
    std::string json() const;
    bool operator==(const PortSetting&) const = default;

private:
    std::optional<Port> port_;
    std::string rejected_;
};

}  // namespace desktop
