// The program entry: the steps of start-up, in order. The command line and the display are settled
// before the GUI application exists; an error that leaves the creation of the window is shown by the
// last-resort handler, and the program ends with exit code 1. The process is made non-dumpable first.
#include <sys/prctl.h>

#include "application.h"
#include "command_line.h"
#include "unit1.h"

int main(int argc, char** argv) {
    // The process holds the database password (ours and the client library's copies): no core dump
    // and no other process of this user may read its memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (const std::optional<int> exitCode = app::handleCommandLine(argc, argv)) return *exitCode;
    if (!app::displayAvailable(argc, argv)) return 1;
    ui::TApplication application(argc, argv);
    return ui::runGuardedStart([] {
        ui::Application->Initialize();
        ui::Application->setMainFormOnTaskBar(true);
        ui::Application->CreateForm(Form1);
        return ui::Application->Run();
    });
}
