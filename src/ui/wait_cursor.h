// TWaitCursor: shows the SQL-wait cursor while the data-access layer works and brings the normal
// pointer back by a 50 ms timer once the work has ended (so that a run of short steps does not
// make the pointer flicker).
#pragma once

#include <QCursor>
#include <QTimer>

namespace ui {

class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();

    static QCursor SqlWaitCursor();

    // Data work starts and ends; calls nest (the application's busy hook calls these).
    void begin();
    void end();

    // While a box is open the normal pointer shows, even inside data work: the user must see
    // that the box waits for them, not the server.
    void boxOpened();
    void boxClosed();

private:
    void restore();

    void show();

    int depth_ = 0;
    int boxes_ = 0;
    bool showing_ = false;
    QTimer restoreTimer_;
};

}  // namespace ui
