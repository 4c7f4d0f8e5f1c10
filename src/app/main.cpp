// The program entry: the steps of start-up, in order. The command line and the display are settled
// before the GUI application exists; an error that leaves the creation of the window is shown by the
// last-resort handler, and the program ends with exit code 1.
#include "application.h"
#include "command_line.h"
#include "unit1.h"

int main(int argc, char** argv) {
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
