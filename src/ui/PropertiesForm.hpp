#pragma once
// What the grid is and where it lies, as the command line's describe tells it.

#include <QDialog>

#include "grid/Describe.hpp"

class QFormLayout;

namespace ui {

class TGridPropertiesFrm final : public QDialog {
    Q_OBJECT

public:
    TGridPropertiesFrm(QWidget* owner, const grid::Description& description);

    // The value shown beside a row's name ("Kind", "Version", ...); empty when no such row.
    QString value(const QString& row) const;

private:
    QFormLayout* m_form = nullptr;
};

}  // namespace ui
