// TControl: a component that is also a widget on its form. The component owns the widget; its
// position and size are given at 96 pixels per inch and scale with the screen.
#pragma once

#include <QWidget>

#include <functional>

#include "component.h"

namespace ui {

using TNotifyEvent = std::function<void(dbaccess::TObject* Sender)>;

class TForm;

class TControl : public dbaccess::TComponent {
public:
    ~TControl() override;

    QWidget* widget() const { return widget_; }
    TForm* Form() const { return form_; }
    // Left, Top, Width, Height at 96 dpi.
    void setBounds(int left, int top, int width, int height);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int TabOrder() const { return tabOrder_; }
    void setTabOrder(int order) { tabOrder_ = order; }

protected:
    // `owner` is the form; the widget becomes a child of the form's window and is owned here.
    TControl(dbaccess::TComponent* owner, QWidget* widget);

private:
    TForm* form_;
    QWidget* widget_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int tabOrder_ = -1;
};

}  // namespace ui
