#pragma once
// A push button that Enter presses while it has the focus, as Space does. It
// is never a window's default button, so Enter elsewhere presses nothing.

#include <QKeyEvent>
#include <QPushButton>

namespace ui {

class FocusButton final : public QPushButton {
public:
    FocusButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setAutoDefault(false);
        setDefault(false);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // The keypad's Enter comes with the keypad modifier; held Ctrl, Alt or Shift mean another command.
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

}  // namespace ui
