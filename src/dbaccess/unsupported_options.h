// The settings this layer accepts but does not act on: a definition parameter or an option value that
// would change nothing here is named as a warning at every connect, so that a site that sets one
// learns it has no effect instead of getting nothing in silence.
#pragma once

#include <string>

#include "definitions.h"
#include "options.h"

namespace dbaccess {

// `file` is where the definition came from (empty when it has no file).
void warnUnsupportedSettings(const TDbDefinition& def, const TDbOptionSet& options, const std::string& file);

}  // namespace dbaccess
