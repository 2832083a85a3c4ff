#pragma once
// The mouse pointer's position on the screen.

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
