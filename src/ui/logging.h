// The program's diagnostics on standard error through Qt's logging categories, one per layer part:
// dbaccess.connection, dbaccess.query, dbaccess.definitions (the data-access layer's, routed here)
// and ui.application. Only warnings show by default; QT_LOGGING_RULES turns on the detail
// (for example QT_LOGGING_RULES="dbaccess.*.debug=true").
#pragma once

#include <QLoggingCategory>

namespace ui {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

// Routes the data-access layer's diagnostics to the categories above.
void installDbAccessLogging();

}  // namespace ui
