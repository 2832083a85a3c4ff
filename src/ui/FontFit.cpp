/*
 * Steps a font down from its own pixel size, measuring the texts again at each size, until they
 * all fit their boxes; labels are first reduced to plain boxes, so the search touches no widget.
 */
#include "ui/FontFit.hpp"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>

namespace ui {

namespace {

QString drawnPart(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) --end;
    return text.left(end);
}

}  // namespace

bool fitsBox(const QFont& font, const TextBox& box) {
    const QFontMetricsF metrics(font);
    const QString text = drawnPart(box.text);
    if (metrics.horizontalAdvance(text) > box.width) return false;
    if (text.isEmpty()) return true;
    // Where the painter puts the line's top for this alignment.
    const qreal lineHeight = metrics.ascent() + metrics.descent();
    qreal top = 0;
    if (box.align & Qt::AlignBottom)
        top = box.height - lineHeight;
    else if (box.align & Qt::AlignVCenter)
        top = (box.height - lineHeight) / 2;
    // The tight rectangle is relative to the baseline, hence the shift by ascent. With height 13,
    // ascent 12 and descent 4, a centred line has top -1.5 and its baseline at 10.5.
    const QRectF ink = metrics.tightBoundingRect(text).translated(0, top + metrics.ascent());
    return ink.top() >= -0.5 && ink.bottom() <= box.height + 0.5;
}

QFont fittingFont(QFont font, const QList<TextBox>& boxes) {
    int size = QFontInfo(font).pixelSize();
    // Size 9 ends the loop untested, so texts may still not fit there; a font already that small
    // keeps its size.
    for (; size > kSmallestPixelSize; --size) {
        font.setPixelSize(size);
        bool fits = true;
        for (const TextBox& box : boxes) fits = fits && fitsBox(font, box);
        if (fits) break;
    }
    font.setPixelSize(size);
    return font;
}

TextBox labelBox(const QLabel& label) { return labelBox(label, label.text()); }

TextBox labelBox(const QLabel& label, const QString& text) {
    const QRect inside = label.contentsRect();
    return {text, inside.width(), inside.height(), label.alignment() & Qt::AlignVertical_Mask};
}

}  // namespace ui
