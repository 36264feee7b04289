// Builds without a zip library (the Windows cross-build until it has one) cannot unpack the
// portable package; boot then says so as its last status instead of starting a server.
#include "runtime/install.h"

namespace desktop {

base::Status ensurePortable(const Locale&, const StatusSink&) {
    return base::fail(base::Error("portable runtime: this build cannot read zip packages"));
}

}  // namespace desktop
