/*
 * Connects the data-access layer's log to Qt's categories through a sink of two functions: the
 * first tells whether a level is enabled for a named category, the second writes a message. Both
 * find the category with categoryOf; a name it does not know counts as disabled and its messages
 * are dropped.
 */
#include "logging.h"

#include "log.h"

namespace ui {

Q_LOGGING_CATEGORY(lcApplication, "ui.application", QtWarningMsg)

namespace {

Q_LOGGING_CATEGORY(lcConnection, "dbaccess.connection", QtWarningMsg)
Q_LOGGING_CATEGORY(lcQuery, "dbaccess.query", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDefinitions, "dbaccess.definitions", QtWarningMsg)

const QLoggingCategory* categoryOf(std::string_view name) {
    if (name == dbaccess::logcat::connection) return &lcConnection();
    if (name == dbaccess::logcat::query) return &lcQuery();
    if (name == dbaccess::logcat::definitions) return &lcDefinitions();
    return nullptr;
}

}  // namespace

void installDbAccessLogging() {
    dbaccess::setDbLogSink(
        {[](std::string_view name, dbaccess::TDbLogLevel level) {
             const QLoggingCategory* c = categoryOf(name);
             return c && (level == dbaccess::TDbLogLevel::Debug ? c->isDebugEnabled() : c->isWarningEnabled());
         },
         [](std::string_view name, dbaccess::TDbLogLevel level, const std::string& message) {
             const QLoggingCategory* c = categoryOf(name);
             if (!c) return;
             const QString text = QString::fromStdString(message);
             // Built by hand because the category is known only at run time; there is no source
             // position to give.
             QMessageLogger logger(nullptr, 0, nullptr, c->categoryName());
             if (level == dbaccess::TDbLogLevel::Debug) logger.debug().noquote() << text;
             else logger.warning().noquote() << text;
         }});
}

}  // namespace ui
