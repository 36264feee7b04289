// A newer start takes over from an older shell on the same data home: what this start states of
// itself on the channel, and when it takes over (system/instance_channel.h asks and waits).
#pragma once

#include <optional>

#include "system/instance_channel.h"

namespace desktop {

// This program's version and the version of the package this start would unpack (empty when
// it has none that can be read).
ShellVersion thisShellVersion();

// Whether a start of `starting` takes over from the shell that runs: one that did not state its
// versions is of before the question, so older; else a newer package, or the same package and
// a newer program. An equal or older start keeps the running shell and brings it forward.
bool takesOver(const ShellVersion& starting, const std::optional<ShellVersion>& running);

}  // namespace desktop
