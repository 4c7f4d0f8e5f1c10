// The command line and the display check before the window. Qt's parser needs an application object
// for its help and version texts, so a plain QCoreApplication lives for the parse and is gone before
// main makes the GUI one.
#include "command_line.h"

#include "application.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <errno.h>  // program_invocation_short_name

#include <cstdio>

#include "manager.h"
#include "mysql_driver.h"

namespace app {
namespace {

// Where the program finds its outside files: the part of --help that Qt's parser has no place for.
QString filesText() {
    const auto line = [](const char* variable, const char* file, const char* what) {
        return QStringLiteral("  %1  %2\n  %3  %4\n")
            .arg(QString::fromLatin1(variable).leftJustified(24), QString::fromLatin1(file), QString(24, u' '),
                 QString::fromLatin1(what));
    };
    using dbaccess::TDbManager;
    using dbaccess::TDbPhysMySQLDriverLink;
    return QStringLiteral("\nFiles (the environment variable beside each, when set and not empty, names another in its place):\n") +
           line(TDbManager::kConnectionDefsVariable, TDbManager::kDefaultConnectionDefFile,
                "connection definitions; the window connects through MySQL_Connection") +
           line(TDbManager::kDriverDefsVariable, TDbManager::kDefaultDriverDefFile, "driver definitions (optional)") +
           line(TDbPhysMySQLDriverLink::kVendorLibVariable, TDbPhysMySQLDriverLink::kDefaultVendorLib,
                "the MySQL client library, loaded at run time");
}

void print(std::FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

}  // namespace

std::optional<int> handleCommandLine(int argc, char** argv) {
    int count = argc;
    QCoreApplication core(count, argv);
    QCoreApplication::setApplicationName(ui::TApplication::Title());
    QCoreApplication::setApplicationVersion(ui::TApplication::Version());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the table employee of a MySQL or MariaDB database in a data grid, to browse and edit."));
    // Our own help option rather than addHelpOption(), whose --help-all would list Qt's options,
    // which this program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();

    const QString name = QCoreApplication::applicationName();
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, name + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
        return 1;
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText() + filesText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, name + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return 0;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        print(stderr, name + QStringLiteral(": Unexpected argument '") + extra.first() +
                          QStringLiteral("'. The options are --help and --version.\n"));
        return 1;
    }
    return std::nullopt;
}

bool displayAvailable() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    // QT_QPA_PLATFORM is a list of "name:arguments" entries tried in order; empty means Qt's default,
    // which here is xcb or wayland.
    const QStringList platforms =
        QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& entry : platforms) {
        const QString platform = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return true;
    }
    std::fprintf(stderr,
                 "%s: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"
                 " (run it in a desktop session)\n",
                 program_invocation_short_name);
    return false;
}

}  // namespace app
