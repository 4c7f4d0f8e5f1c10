// TForm: a top-level window that is also the owner of its components. Its stored definition is
// applied through dbaccess::TDefinitionReader while it is constructed; OnCreate fires after the
// construction is complete (Application.CreateForm calls DoCreate). Closing the window first asks
// its grids' unsaved rows to be saved or abandoned (CloseQuery).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <QPalette>

#include <memory>
#include <optional>

#include "component.h"
#include "control.h"

namespace ui {

class FormWindow;

// The button face of the desktop's palette, the colour of the window's client area.
constexpr QPalette::ColorRole clBtnFace = QPalette::Button;

class TForm : public dbaccess::TComponent {
public:
    TForm();
    ~TForm() override;

    QWidget* window() const;
    // The window title; it shows in the title bar and on the task bar button.
    QString Caption() const;
    void setCaption(const QString& caption);
    // The client area's size at 96 dpi.
    void setClientSize(int width, int height);
    void setColor(const QColor& color);
    // A colour of the desktop's palette: it follows the palette when the desktop changes it
    // (a dark theme, say).
    void setColor(QPalette::ColorRole systemColor);
    // Called when the application's palette changes.
    void ApplicationPaletteChanged();
    // Name and height in pixels at 96 dpi (negative: the character height, as -11 for 8 points).
    void setFont(const QString& name, int height);
    QFont Font() const;

    TNotifyEvent OnCreate;
    void DoCreate();

    // After the definition is read: the tab order of the controls follows their TabOrder, and the
    // data-access managers among the components get the application's busy hook.
    void Loaded() override;
    // The first control in tab order gets the focus when the window is first activated.
    void Show();
    // Asks the window to close, as its close box does.
    void Close();
    // Whether the window may close now. For each grid whose current row holds an unsaved change,
    // asks "Save changes to the current row?": Yes saves it (a failed save is shown and keeps the
    // window), No leaves it to be abandoned as the data set closes, Cancel keeps the window.
    bool CloseQuery();

private:
    std::unique_ptr<FormWindow> window_;
    std::optional<QPalette::ColorRole> systemColor_;
};

}  // namespace ui
