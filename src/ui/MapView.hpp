#pragma once
// The grid's relief with the windows of updates outlined, a graticule and a
// legend, drawn with the toolkit from the core's raster, so that it looks
// the same on every system and at every scale.

#include <QDialog>
#include <QImage>
#include <QWidget>

#include "grid/FootprintMap.hpp"

namespace ui {

class MapView final : public QWidget {
    Q_OBJECT

public:
    // raster: the relief at the view's width in device pixels.
    MapView(grid::FootprintRaster raster, QWidget* parent = nullptr);

    const grid::FootprintRaster& raster() const { return m_raster; }
    QSize sizeHint() const override;

    // Where a longitude and a latitude fall, in the view's own coordinates.
    double xOf(double lon) const;
    double yOf(double lat) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintGraticule(QPainter& painter) const;
    void paintLegend(QPainter& painter) const;
    void paintWindows(QPainter& painter) const;

    grid::FootprintRaster m_raster;
    QImage m_relief;
};

// The logical width of the map in the window: half a pixel a node of a
// one-degree grid's columns, twice over.
inline constexpr int kMapViewWidth = 720;

// A modal window around a MapView, with a line under it naming what it shows.
class TMapFrm final : public QDialog {
    Q_OBJECT

public:
    TMapFrm(QWidget* owner, const QString& title, const QString& caption, grid::FootprintRaster raster);
    MapView* mapView = nullptr;
};

}  // namespace ui
