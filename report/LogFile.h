#pragma once

#include <string>

#include "base/Session.h"
#include "settings/Settings.h"

// Writes the log beside the source: the denoise form (check false, a free
// "base.log" / "base (n).log") or the check form (check true, named after the
// results). Returns the path written. Throws std::runtime_error on I/O errors.
std::string WriteLog(const Session& session, const Settings& settings, const std::string& sourcePath,
                     bool check);
