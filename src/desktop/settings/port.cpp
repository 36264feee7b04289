/*
 * Keeps the setting's three states in two fields: 8088 fills port_, 70000 fails Port::from and
 * stays in rejected_ as text, and 0 leaves both empty, which puts the default in force.
 */
#include "settings/port.h"

#include <utility>

namespace desktop {

PortSetting PortSetting::fromNumber(int64_t number) {
    if (number == 0) return {};
    if (auto port = Port::from(number)) return *port;
    return rejected(std::to_string(number));
}

PortSetting PortSetting::rejected(std::string json) {
    PortSetting setting;
    setting.rejected_ = std::move(json);
    return setting;
}

std::optional<Port> PortSetting::inForce() const {
    if (port_) return port_;
    if (rejected_.empty()) return kDefaultPort;
    return std::nullopt;
}

std::string PortSetting::json() const { return port_ ? std::to_string(port_->number()) : rejected_; }

}  // namespace desktop
