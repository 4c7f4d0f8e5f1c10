// The command line and the display check before the window. Qt's parser needs an application object
// for its help and version texts, so a plain QCoreApplication lives for the parse and is gone before
// main makes the GUI one. Qt's standard options are left in the command line for that GUI object,
// which takes them as in any Qt program; only the rest is parsed here.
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

// Qt's standard options, which the GUI application object takes itself (with one dash or two;
// "-style=name" and "-stylesheet=file" are taken too). `value` names the argument that follows.
struct QtOption {
    const char* name;
    const char* value;  // nullptr: the option stands alone
    const char* what;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "the platform plugin (xcb, wayland, offscreen...), over QT_QPA_PLATFORM"},
    {"platformpluginpath", "path", "where platform plugins are looked for"},
    {"platformtheme", "name", "the platform theme"},
    {"plugin", "name", "loads an additional plugin"},
    {"display", "host:screen", "the X11 display, over DISPLAY"},
    {"style", "name", "the widget style (Fusion, Windows...)"},
    {"stylesheet", "file", "a Qt style sheet for the window"},
    {"reverse", nullptr, "lays the window out right to left"},
    {"qwindowgeometry", "geometry", "the window's size and place, as WIDTHxHEIGHT+X+Y"},
    {"geometry", "geometry", "the same, on X11"},
    {"qwindowtitle", "title", "the window's initial title"},
    {"title", "title", "the same, on X11"},
    {"qwindowicon", "file", "the window's icon"},
    {"icon", "file", "the same, on X11"},
    {"name", "name", "the application's name for the X11 resource database"},
    {"session", "id", "the session to restore"},
    {"widgetcount", nullptr, "reports the number of widgets left at the end"},
    {"testability", nullptr, "loads the testability plugin"},
    {"nograb", nullptr, "never grabs the mouse or keyboard (X11)"},
    {"dograb", nullptr, "grabs them even when debugging (X11)"},
};

const QtOption* qtOption(QStringView argument, bool* valueAttached) {
    if (!argument.startsWith(u'-') || argument == u"-" || argument == u"--") return nullptr;
    QStringView name = argument.mid(argument.startsWith(u"--") ? 2 : 1);
    *valueAttached = false;
    if (const qsizetype equals = name.indexOf(u'='); equals >= 0) {
        name = name.left(equals);
        *valueAttached = true;
    }
    for (const QtOption& option : kQtOptions)
        if (name == QLatin1String(option.name)) {
            // Only Qt's options with a value in "name=value" form exist as such.
            if (*valueAttached && !(name == u"style" || name == u"stylesheet")) return nullptr;
            return &option;
        }
    return nullptr;
}

struct SplitCommandLine {
    QStringList ours;      // the program name and what is left for our own parser
    QString platform;      // the value of -platform, when given
    bool display = false;  // -display was given
    QString missingValue;  // a Qt option given last, without its value
};

SplitCommandLine splitQtOptions(const QStringList& arguments) {
    SplitCommandLine split;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool attached = false;
        const QtOption* option = i == 0 ? nullptr : qtOption(argument, &attached);
        if (argument == u"--") {
            split.ours += arguments.mid(i);
            break;
        }
        if (!option) {
            split.ours += argument;
            continue;
        }
        if (option->value && !attached) {
            if (i + 1 == arguments.size()) {
                split.missingValue = argument;
                break;
            }
            ++i;
            if (qstrcmp(option->name, "platform") == 0) split.platform = arguments[i];
        }
        if (qstrcmp(option->name, "display") == 0) split.display = true;
    }
    return split;
}

// Qt's standard options, for --help.
QString qtOptionsText() {
    QString text = QStringLiteral("\nQt's options (taken by Qt, as in any Qt program; with one dash or two):\n");
    for (const QtOption& option : kQtOptions) {
        const QString left = QStringLiteral("-") + QLatin1String(option.name) +
                             (option.value ? QStringLiteral(" ") + QLatin1String(option.value) : QString());
        text += QStringLiteral("  ") + left.leftJustified(28) + QStringLiteral("  ") + QLatin1String(option.what) +
                QLatin1Char('\n');
    }
    return text;
}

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
    // "-help" is "--help", never the letters h, e, l, p: Qt's own options have one dash too.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Shows the table employee of a MySQL or MariaDB database in a data grid, to browse and edit."));
    // Our own help option rather than addHelpOption(), whose --help-all would list Qt's options
    // among them in another form; they have a section of their own.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();

    const QString name = QCoreApplication::applicationName();
    const QString ourOptions = QStringLiteral(" The options are --help and --version.\n");
    const SplitCommandLine split = splitQtOptions(QCoreApplication::arguments());
    if (!split.missingValue.isEmpty()) {
        print(stderr, name + QStringLiteral(": Qt's option '") + split.missingValue + QStringLiteral("' needs a value.\n"));
        return 1;
    }
    if (!parser.parse(split.ours)) {
        const QStringList unknown = parser.unknownOptionNames();
        const QString error = unknown.isEmpty() ? parser.errorText()
                                                : QStringLiteral("Unknown option '") + unknown.first() + QStringLiteral("'.");
        print(stderr, name + QStringLiteral(": ") + error + ourOptions);
        return 1;
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText() + qtOptionsText() + filesText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, name + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return 0;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        print(stderr, name + QStringLiteral(": Unexpected argument '") + extra.first() + QStringLiteral("'.") +
                          ourOptions);
        return 1;
    }
    return std::nullopt;
}

bool displayAvailable(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments += QString::fromLocal8Bit(argv[i]);
    const SplitCommandLine split = splitQtOptions(arguments);
    if (split.display || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // QT_QPA_PLATFORM (or -platform, which Qt puts first) is a list of "name:arguments" entries tried
    // in order; empty means Qt's default, which here is xcb or wayland.
    const QString platform = split.platform.isEmpty() ? QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")) : split.platform;
    const QStringList platforms = platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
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
