// The message box the program shows now, if any. The program's boxes keep its own rule of nested
// loops instead of Qt's modality, so they are found among the top-level widgets, not as Qt's active
// modal widget.
#pragma once

#include <QApplication>
#include <QMessageBox>

inline QMessageBox* shownMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}
