// What the program settles before its window: the options --help and --version, which print to
// standard output and end without a window or any file read, and whether there is a display for the
// window at all. Both run before the GUI application exists, since that needs a display.
#pragma once

#include <optional>

namespace app {

// Reads the command line with Qt's parser, past Qt's standard options (-style, -platform, -reverse...),
// which are left for the application object. The exit code when the program ends here: 0 after --help
// or --version, 1 after an option or argument that neither the program nor Qt takes (said on stderr).
// nullopt when the program goes on to its window.
std::optional<int> handleCommandLine(int argc, char** argv);

// False, after one line on stderr, when Qt would open the window on X11 or Wayland but neither
// DISPLAY nor WAYLAND_DISPLAY is set: Qt's platform plugin would abort the program instead.
// A QT_QPA_PLATFORM or -platform that names another platform (offscreen, vnc...) needs no display,
// nor does a command line that gives Qt its -display.
bool displayAvailable(int argc, char** argv);

}  // namespace app
