// Questions about the local machine's network that the program asks before it starts a server.
#pragma once

#include "base/error.h"

namespace base::net {

// Whether something listens for TCP connections that 127.0.0.1 at `port` would reach, from the
// system's listener table (listeners.h): nothing is connected to, so no program is woken and no
// refused connect is waited for. Fails when the table could not be read.
Result<bool> loopbackPortAccepts(int port);

// Whether the system refuses this program a socket bound to 127.0.0.1 at `port` for want of
// permission, although nothing need be listening there: on Windows a port range reserved for
// Hyper-V, WSL or Docker (WSAEACCES), elsewhere a privileged port (EACCES). False when the bind
// succeeds or fails otherwise (the port in use). Fails when the question could not be asked.
Result<bool> loopbackPortRefused(int port);

// Whether a program's socket holds `port` where 127.0.0.1 meets it, in the connection table
// (listening or connected from the port, listeners.h): bound there exclusively, it refuses a bind
// with "access denied" on Windows, as a reserved range does. False elsewhere, where that refusal
// is the privileged ports' alone. Fails when the table could not be read.
Result<bool> loopbackPortHeldByAnother(int port);

}  // namespace base::net
