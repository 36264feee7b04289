// The user's words for what the installer, the readiness wait and the server report: a status
// line for each installation stage, and the texts of a failed installation, wait or server.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/process.h"
#include "runtime/install.h"
#include "server/readiness.h"
#include "texts/locale.h"

namespace desktop {

std::string installStageText(const Locale& locale, const InstallStep& step);
base::Error installFailureText(const Locale& locale, const InstallFailure& failure);

// "1 minute", "90 seconds", ...: whole seconds rounded half away from zero, at least one.
std::string formatWaitDuration(const Locale& locale, base::Duration duration);
// The server check's own error, else the text the last outcome chooses.
base::Error healthWaitText(const Locale& locale, const HealthWaitFailure& failure);

// "exit status 3", "signal 9".
std::string serverEndText(const Locale& locale, const base::ExitStatus& end);

}  // namespace desktop
