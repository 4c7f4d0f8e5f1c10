#include "control.h"

#include "form.h"

namespace ui {

TControl::TControl(dbaccess::TComponent* owner, QWidget* widget)
    : TComponent(owner), form_(dynamic_cast<TForm*>(owner)), widget_(widget) {
    if (form_) widget_->setParent(form_->window());
    widget_->show();
}

TControl::~TControl() { delete widget_; }

void TControl::setBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // Qt's logical pixels are the 96-dpi pixels; the device pixel ratio scales them.
    widget_->setGeometry(left, top, width, height);
}

}  // namespace ui
