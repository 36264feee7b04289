// Files placed in the program at build time (cmake/Embed.cmake), read where they lie.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace base {

// The bytes of an embedded text file (a script, say) as text, read in place.
inline std::string_view embeddedText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct EmbeddedFile {
    std::string_view path;  // below the tree's root, with a leading "/": "/index.html"
    std::span<const std::byte> bytes;
};

}  // namespace base
