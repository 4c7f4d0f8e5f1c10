/*
 * Holds a connection's definition and options against the values this layer works by and logs one
 * warning for each setting that departs from them; it only reports, and neither changes a setting
 * nor returns a result.
 */
#include "unsupported_options.h"

#include "ascii_text.h"
#include "log.h"

namespace dbaccess {

void warnUnsupportedSettings(const TDbDefinition& def, const TDbOptionSet& options, const std::string& file) {
    const std::string where = "connection definition [" + def.Name() + "]" + (file.empty() ? "" : " in [" + file + "]");
    const auto warn = [&](const std::string& what) {
        dbLog(logcat::definitions, TDbLogLevel::Warning,
              [&] { return where + ": " + what + " is accepted but not supported and has no effect"; });
    };
    // Parameters of the driver that only say something when given; NewPassword's value is never shown.
    for (const char* name : {"TinyIntFormat", "MonitorBy", "NewPassword", "MetaDefCatalog", "MetaCurCatalog"})
        if (const auto v = def.find(name); v && !trimText(*v).empty()) warn("parameter [" + std::string(name) + "]");
    // An explicit false stays quiet, while a value parseBoolean cannot read counts as true and is
    // warned about.
    if (const auto v = def.find("Pooled"); v && parseBoolean(*v).value_or(true)) warn("parameter [Pooled]");

    // Option values other than the defaults this layer works by.
    if (options.FetchOptions.RecsSkip() > 0)
        warn("option [FetchOptions.RecsSkip] = " + std::to_string(options.FetchOptions.RecsSkip()));
    // Zero is warned about here, unlike for RecsSkip above: only a negative RecsMax counts as
    // unset, so a limit of 0 rows is still a limit someone asked for.
    if (options.FetchOptions.RecsMax() >= 0)
        warn("option [FetchOptions.RecsMax] = " + std::to_string(options.FetchOptions.RecsMax()));
    if (options.UpdateOptions.LockMode() != TDbLockMode::lmNone) warn("option [UpdateOptions.LockMode] other than lmNone");
    if (options.ResourceOptions.CmdExecMode() != TDbCmdExecMode::amBlocking)
        warn("option [ResourceOptions.CmdExecMode] other than amBlocking");
}

}  // namespace dbaccess
