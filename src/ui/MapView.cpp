/*
 * Draws a relief raster with a graticule, a legend and outlined update windows, and sets that view
 * in a fixed-size dialog with a caption and a Close button. The view takes the raster over when
 * built and lays an image over its bytes; each paint draws that image first, then graticule,
 * legend and windows, so later layers cover earlier ones. Graticule and windows share one pair of
 * linear conversions from degrees to view coordinates, which keeps them aligned with each other at
 * any size.
 */
#include "ui/MapView.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

QColor colour(const std::array<std::uint8_t, 3>& rgb) { return QColor(rgb[0], rgb[1], rgb[2]); }

// A label on a dark plate, so that it reads over any relief.
void plateText(QPainter& painter, const QPointF& at, const QString& text, const QColor& ink) {
    // The point is the plate's top left corner, not the text's baseline; the 4 extra units, with
    // the text centred, leave 2 on either side.
    const QFontMetricsF metrics(painter.font());
    const QRectF box(at, QSizeF(metrics.horizontalAdvance(text) + 4, metrics.height()));
    painter.fillRect(box, QColor(0, 0, 0, 190));
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

MapView::MapView(grid::FootprintRaster raster, QWidget* parent) : QWidget(parent), m_raster(std::move(raster)) {
    setObjectName("MapView");
    // QImage does not copy these bytes: m_raster's buffer must stay in place, unresized, while
    // m_relief is used. The row length is passed because QImage otherwise expects rows padded to 4
    // bytes, and 3 bytes a pixel need not end on such a boundary.
    m_relief = QImage(m_raster.rgb.data(), m_raster.width, m_raster.height, m_raster.width * 3, QImage::Format_RGB888);
    // A painter opened on the widget starts with the widget's font, so this one size governs every
    // label and the measurements made for them.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    setFont(small);
}

// Twice as wide as high, like 360 by 180 degrees: 720 by 360 gives two units a degree both ways.
QSize MapView::sizeHint() const { return {kMapViewWidth, kMapViewWidth / 2}; }

double MapView::xOf(double lon) const { return (lon + 180.0) * width() / 360.0; }

// Latitude grows upwards and y downwards, hence the subtraction: at a height of 360, latitude 45
// falls at 90.
double MapView::yOf(double lat) const { return (90.0 - lat) * height() / 180.0; }

void MapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The raster was read at the view's size in device pixels: it lands one node a pixel.
    painter.drawImage(rect(), m_relief);
    painter.setRenderHint(QPainter::Antialiasing, false);
    paintGraticule(painter);
    paintLegend(painter);
    paintWindows(painter);
}

void MapView::paintGraticule(QPainter& painter) const {
    // One device pixel wide whatever the scale.
    QPen pen(colour(grid::kGraticuleColour));
    pen.setCosmetic(true);
    pen.setWidth(0);
    painter.setPen(pen);
    // Starts one step in and stops short of 180, so the map's edges get neither line nor label.
    for (int lon = -180 + grid::kGraticuleStep; lon < 180; lon += grid::kGraticuleStep)
        painter.drawLine(QPointF(xOf(lon), 0), QPointF(xOf(lon), height()));
    for (int lat = -90 + grid::kGraticuleStep; lat < 90; lat += grid::kGraticuleStep)
        painter.drawLine(QPointF(0, yOf(lat)), QPointF(width(), yOf(lat)));
    // Labels wait until both sets of lines are drawn, so that no line crosses a plate.
    const QColor ink(235, 235, 235);
    for (int lon = -180 + grid::kGraticuleStep; lon < 180; lon += grid::kGraticuleStep)
        plateText(painter, QPointF(xOf(lon) + 2, 2), QString::fromStdString(grid::graticuleLabel(lon, false)), ink);
    for (int lat = -90 + grid::kGraticuleStep; lat < 90; lat += grid::kGraticuleStep)
        plateText(painter, QPointF(2, yOf(lat) + 2), QString::fromStdString(grid::graticuleLabel(lat, true)), ink);
}

void MapView::paintLegend(QPainter& painter) const {
    const QFontMetricsF metrics(painter.font());
    const int bands = (grid::kLegendHighest - grid::kLegendLowest) / grid::kLegendBand;
    const double band = 8, barHeight = 8, pad = 4;
    const auto text = [](int value) {
        return QString::number(value) + (value == grid::kLegendHighest ? QStringLiteral(" m") : QString());
    };
    // Labels are centred under their values, so half of the first and of the last may stick out
    // past the bar; the plate keeps room for that.
    const double leftRoom = metrics.horizontalAdvance(text(grid::kLegendLabels.front())) / 2;
    const double rightRoom = metrics.horizontalAdvance(text(grid::kLegendLabels.back())) / 2;
    const QSizeF plate(leftRoom + bands * band + rightRoom + 2 * pad, pad + barHeight + 2 + metrics.height() + pad);
    const QPointF corner(width() - 4 - plate.width(), height() - 4 - plate.height());
    painter.fillRect(QRectF(corner, plate), QColor(0, 0, 0, 190));
    const QPointF bar = corner + QPointF(pad + leftRoom, pad);
    for (int b = 0; b < bands; ++b) {
        // The band's middle value: the relief gives every value of a band one colour.
        const auto value = static_cast<std::int16_t>(grid::kLegendLowest + b * grid::kLegendBand + grid::kLegendBand / 2);
        painter.fillRect(QRectF(bar.x() + b * band, bar.y(), band, barHeight), colour(grid::reliefColour(value)));
    }
    painter.setPen(QColor(235, 235, 235));
    for (const int value : grid::kLegendLabels) {
        // The cast keeps the fraction: a value two and a half bands above the lowest lands 20
        // units along the bar.
        const double x = bar.x() + double(value - grid::kLegendLowest) / grid::kLegendBand * band;
        const QString label = text(value);
        const double w = metrics.horizontalAdvance(label);
        painter.drawText(QRectF(x - w / 2, bar.y() + barHeight + 2, w, metrics.height()), Qt::AlignCenter, label);
    }
}

void MapView::paintWindows(QPainter& painter) const {
    const QColor outline = colour(grid::kOutlineColour);
    QPen pen(outline);
    pen.setWidthF(2);
    pen.setJoinStyle(Qt::MiterJoin);
    for (const auto& w : m_raster.windows) {
        const QRectF box(QPointF(xOf(w.west), yOf(w.north)), QPointF(xOf(w.east), yOf(w.south)));
        // Set again for each window, because plateText leaves a plain pen of width 1 behind.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A window narrower than a pixel still shows as a mark.
        painter.drawRect(box.adjusted(-1, -1, 1, 1));
        // Without a number, or with a negative one, a window keeps its outline but gets no label.
        if (!w.number || *w.number < 0) continue;
        // Padded to three digits: 7 reads 007, while longer numbers stay whole.
        const QString label = QStringLiteral("%1").arg(int(*w.number), 3, 10, QChar('0'));
        const double labelHeight = QFontMetricsF(painter.font()).height();
        // Above the window, or below it where the top of the map leaves no room.
        const double y = box.top() - 3 - labelHeight >= 0 ? box.top() - 3 - labelHeight : box.bottom() + 3;
        plateText(painter, QPointF(std::max(0.0, box.left() - 1), y), label, outline);
    }
}

TMapFrm::TMapFrm(QWidget* owner, const QString& title, const QString& caption, grid::FootprintRaster raster)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("MapFrm");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    mapView = new MapView(std::move(raster), this);
    mapView->setFixedSize(mapView->sizeHint());
    layout->addWidget(mapView);
    auto* label = new QLabel(caption, this);
    label->setObjectName("lblCaption");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so pressing it emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Ties the dialog to its contents' size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace ui
