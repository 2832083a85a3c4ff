#pragma once
// The windows' boxes were laid out for small bitmap faces. Where the desktop
// substitutes a wider or taller face, a window's texts get the largest size of
// that face at which each still fits its box, so no text is cut and every size
// and position holds.

#include <QFont>
#include <QList>
#include <QString>

class QLabel;

namespace ui {

// A text as a label draws it: one line in a box, placed by the vertical part
// of align. It fits when its ink lies inside the box; the blank leading of the
// line may overhang.
struct TextBox {
    QString text;
    int width;
    int height;
    Qt::Alignment align = Qt::AlignVCenter;
};

// Below this no face stays legible; a text that does not fit even then is cut.
inline constexpr int kSmallestPixelSize = 9;

bool fitsBox(const QFont& font, const TextBox& box);

// font at the largest pixel size, from its own size down, at which every text
// fits its box. Trailing blanks are not drawn and do not count.
QFont fittingFont(QFont font, const QList<TextBox>& boxes);

// A label's text in the label's present box, with its alignment.
TextBox labelBox(const QLabel& label);
TextBox labelBox(const QLabel& label, const QString& text);

}  // namespace ui
