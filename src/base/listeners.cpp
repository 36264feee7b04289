// What is the same on every platform about the listener table: which addresses 127.0.0.1
// reaches, and the reading of Linux's text form (a plain function, tested everywhere).
#include "base/listeners.h"

#include <charconv>
#include <cstring>

#include "base/net.h"

namespace base::net {

namespace {

// True for an empty span too. Callers pass fixed-size pieces of an address.
bool isZero(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

bool isLoopbackOrAny(std::span<const uint8_t, 4> v4) {
    static constexpr std::array<uint8_t, 4> kLoopback{127, 0, 0, 1};
    return isZero(v4) || std::equal(v4.begin(), v4.end(), kLoopback.begin());
}

// Runs of blanks count as one separator, and reading ends at the first newline. The views point
// into `line`, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
        // Neither inner loop steps over a newline, so without this break the outer loop would
        // never end.
        if (i < line.size() && line[i] == '\n') break;
    }
    return out;
}

// The whole text must be hex digits that fit T: "1F90" gives 8080, while "", "1F9G" and an
// overflowing number give nothing.
template <class T>
std::optional<T> hexNumber(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0100007F:1F90" or 32 hex digits and a port: the address words in host order, then the port.
bool readAddress(std::string_view text, Listener& out) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view address = text.substr(0, colon);
    if (address.size() != 8 && address.size() != 32) return false;
    out.ipv6 = address.size() == 32;
    for (size_t word = 0; word * 8 < address.size(); ++word) {
        auto value = hexNumber<uint32_t>(address.substr(word * 8, 8));
        if (!value) return false;
        // Each word is printed as a host-order number, so copying its bytes restores network
        // order: on a little-endian machine 0100007F becomes 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(out.address.data() + word * 4, &*value, 4);
    }
    auto port = hexNumber<uint32_t>(text.substr(colon + 1));
    if (!port || *port > 65535) return false;
    out.port = static_cast<int>(*port);
    return true;
}

}  // namespace

bool Listener::reachesLoopback() const {
    const std::span<const uint8_t> bytes(address);
    if (!ipv6) return isLoopbackOrAny(bytes.first<4>());
    if (isZero(bytes)) return true;
    // ::ffff:a.b.c.d, an IPv4 address through an IPv6 socket.
    static constexpr std::array<uint8_t, 2> kMapped{0xff, 0xff};
    return isZero(bytes.first(10)) && std::equal(kMapped.begin(), kMapped.end(), bytes.begin() + 10) &&
           isLoopbackOrAny(bytes.last<4>());
}

std::vector<Listener> loopbackListeners(std::span<const Listener> all, int port) {
    std::vector<Listener> out;
    for (const Listener& l : all) {
        if (l.port == port && l.reachesLoopback()) out.push_back(l);
    }
    return out;
}

// Unlike loopbackListeners, this takes sockets in any state but closed, so a port can be held with
// nobody listening.
bool loopbackPortHeld(std::span<const TcpSocket> all, int port) {
    for (const TcpSocket& s : all) {
        if (!s.closed && s.local.port == port && s.local.reachesLoopback()) return true;
    }
    return false;
}

std::optional<Listener> listenerFromProcNetLine(std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    const std::vector<std::string_view> f = fields(line);
    // State 0A is LISTEN. The table's heading line drops out here too, its fourth field being
    // "st".
    if (f.size() < 10 || f[3] != "0A") return std::nullopt;
    Listener out;
    if (!readAddress(f[1], out)) return std::nullopt;
    std::optional<uint64_t> inode;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), value, 10);
    if (ec == std::errc{} && end == f[9].data() + f[9].size()) inode = value;
    if (!inode) return std::nullopt;
    // The owner here is the socket's inode, the same number socketInodeFromLink reads from a
    // descriptor's link.
    out.owner = *inode;
    return out;
}

// "socket:[12345]" gives 12345; links of other kinds, such as pipes, give nothing.
std::optional<uint64_t> socketInodeFromLink(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
    // Prefix and bracket both matched, so the length cannot go below zero; "socket:[]" leaves no
    // digits and is refused below.
    const std::string_view digits = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Looks in the listener table without connecting. An unreadable table is an error, not a "no".
Result<bool> loopbackPortAccepts(int port) {
    auto all = listeners();
    if (!all) return fail(std::move(all.error()));
    return !loopbackListeners(*all, port).empty();
}

}  // namespace base::net
