/*
 * Keeps at most one override cursor of its own on Qt's stack, with showing_ telling whether it is
 * there. Work and open boxes are counted apart, and the cursor goes up only while no box is open.
 * The last end() merely starts the timer, whose restore() takes the cursor down.
 */
#include "wait_cursor.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

namespace ui {

TWaitCursor::TWaitCursor() {
    restoreTimer_.setSingleShot(true);
    restoreTimer_.setInterval(50);
    QObject::connect(&restoreTimer_, &QTimer::timeout, [this] { restore(); });
}

TWaitCursor::~TWaitCursor() {
    restoreTimer_.stop();
    restore();
}

// An hourglass with "SQL" beside it, drawn once.
QCursor TWaitCursor::SqlWaitCursor() {
    static const QCursor cursor = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        const QPointF glass[] = {{1, 1}, {13, 1}, {7, 9}, {13, 17}, {1, 17}, {7, 9}};
        p.drawPolygon(glass, 6);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(12, 18, 20, 12), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SQL"));
        // The hot spot is the waist of the hourglass, where its two triangles meet.
        return QCursor(pm, 7, 9);
    }();
    return cursor;
}

void TWaitCursor::show() {
    if (!showing_ && boxes_ == 0) {
        showing_ = true;
        QApplication::setOverrideCursor(SqlWaitCursor());
    }
}

void TWaitCursor::begin() {
    ++depth_;
    // Work that starts within 50 ms of the last end() cancels the pending restore, so the cursor
    // stays up unchanged.
    restoreTimer_.stop();
    show();
}

void TWaitCursor::end() {
    if (depth_ > 0 && --depth_ == 0) restoreTimer_.start();
}

void TWaitCursor::boxOpened() {
    ++boxes_;
    if (showing_) {
        showing_ = false;
        QApplication::restoreOverrideCursor();
    }
}

void TWaitCursor::boxClosed() {
    // Work that ended while the box was open has left depth_ at 0, and the normal pointer stays.
    if (boxes_ > 0 && --boxes_ == 0 && depth_ > 0) show();
}

void TWaitCursor::restore() {
    if (showing_ && depth_ == 0) {
        showing_ = false;
        QApplication::restoreOverrideCursor();
    }
}

}  // namespace ui
