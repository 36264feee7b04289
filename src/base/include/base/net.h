// Questions about the local machine's network that the program asks before it starts a server.
#pragma once

#include "base/error.h"

namespace base::net {

// Whether something accepts TCP connections on 127.0.0.1 at `port` now: true when a connection
// was made, false when it was refused. Fails when the question could not be asked.
Result<bool> loopbackPortAccepts(int port);

}  // namespace base::net
