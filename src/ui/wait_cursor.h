// TWaitCursor: shows the SQL-wait cursor while the data-access layer works and brings the normal
// pointer back by a 50 ms timer once the work has ended (so that a run of short steps does not
// make the pointer flicker).
#pragma once

#include <QCursor>
#include <QTimer>

namespace ui {

class TWaitCursor {
public:
    TWaitCursor();  // installs itself as the data-access layer's busy hook
    ~TWaitCursor();

    static QCursor SqlWaitCursor();

private:
    void begin();
    void end();
    void restore();

    int depth_ = 0;
    bool showing_ = false;
    QTimer restoreTimer_;
};

}  // namespace ui
