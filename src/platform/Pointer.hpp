#pragma once
// The mouse pointer's position on the screen, in the system's device pixels
// where it gives them (Windows, X11), else in the toolkit's: whatever
// position() gives, moveTo puts the pointer back there exactly.

#include <QPoint>

namespace platform {

class Pointer {
public:
    virtual ~Pointer() = default;
    virtual QPoint position() const = 0;
    virtual void moveTo(QPoint screenPos) = 0;
};

class QtPointer final : public Pointer {
public:
    QPoint position() const override;
    void moveTo(QPoint screenPos) override;
};

}  // namespace platform
