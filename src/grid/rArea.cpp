/*
 * Keeps a doubly linked list of areas and turns the current one into node bounds and indexes. The
 * list owns its nodes through Next, while Prev and Current only point, with Current kept on the
 * tail. cellWindow reads the edges through Current, so it works on the area added last, and its
 * bounds feed the index functions.
 */
#include "grid/rArea.hpp"

#include <cmath>

#include "netcdf/RunTime.hpp"

namespace grid {

using netcdf::checkedAdd;
using netcdf::checkedMul;
using netcdf::checkedSub;

double tAreaListObj::getEast() const {
    if (East != West) return East;
    if (South == North) return East;
    return East + 360;
}

tAreaDefObj::tAreaDefObj(std::uint8_t kind, double west, double south, double east, double north) {
    AddArea(kind, west, south, east, north);
}

// Frees the nodes one at a time from the tail, so a long list is not destroyed by recursion
// through Next.
tAreaDefObj::~tAreaDefObj() {
    while (HasPrevious()) DropLast();
    Clear();
}

void tAreaDefObj::AddArea(std::uint8_t kind, double west, double south, double east, double north) {
    auto node = std::make_unique<tAreaListObj>();
    node->setWest(west);
    node->setSouth(south);
    node->setEast(east);
    node->setNorth(north);
    node->setKind(kind);
    tAreaListObj* added = node.get();
    if (!First) {
        First = std::move(node);
    } else {
        tAreaListObj* tail = First.get();
        while (tail->Next) tail = tail->Next.get();
        added->Prev = tail;
        tail->Next = std::move(node);
    }
    Current = added;
}

void tAreaDefObj::DropLast() {
    if (!HasPrevious()) return;
    // Current steps back first, because the reset destroys the node it was pointing at.
    Current = Current->Prev;
    Current->Next.reset();
}

void tAreaDefObj::Clear() {
    // Only ever called with a single node left: the head.
    First.reset();
    Current = nullptr;
}

namespace {

// Truncation toward zero into 0..65535; NaN and anything outside is a range error.
std::uint16_t bound(long double product) { return netcdf::narrow<std::uint16_t>(std::trunc(product)); }

}  // namespace

std::uint8_t CellsPerDegree(double spacing) {
    if (spacing == 0) throw netcdf::DivisionByZero();
    // A spacing of 0.25 gives 4. A spacing of 2 gives 0, which passes here but makes cellWindow
    // throw.
    return netcdf::narrow<std::uint8_t>(std::trunc(1.0L / static_cast<long double>(spacing)));
}

CellWindow cellWindow(const tAreaDefObj& area, double spacing) { return cellWindow(area, CellsPerDegree(spacing)); }

CellWindow cellWindow(const tAreaDefObj& area, std::uint8_t perDegree) {
    CellWindow w;
    w.CellsPerDegree = perDegree;
    const long double n = w.CellsPerDegree;
    if (w.CellsPerDegree == 0) throw netcdf::DivisionByZero();
    // Half a node spacing in degrees; added before the cut toward zero, it turns truncation into
    // rounding to the nearest node.
    const long double h = 1.0L / (2.0L * n);
    const long double north = area.getNorth();
    const long double south = area.getSouth();
    const long double west = area.getWest();
    const long double east = area.getEast();
    // The order of the operations is part of the result: keep it.
    w.FirstRow = bound((h + 90 - north) * n);
    w.LastRow = bound((h + 90 - south) * n);
    w.FirstCol = bound((west + (h + 180)) * n);
    w.LastCol = bound((east + (h + 180)) * n);
    return w;
}

std::int32_t globalIndex(std::int32_t row, std::int32_t col, std::uint8_t n) {
    // The extra column gives longitudes -180 and 180 a node each: n = 4 makes rows of 1441.
    const std::int32_t rowLength = checkedAdd(checkedMul(360, n), 1);
    return checkedAdd(checkedMul(row, rowLength), col);
}

std::int32_t RowLength(std::int16_t west, std::int16_t east, std::uint8_t n) {
    return checkedAdd(checkedMul(checkedSub(east, west), n), 1);
}

std::int32_t windowIndex(std::int32_t row, std::int32_t col, const CellWindow& window, std::int32_t rowLength) {
    // With FirstRow 320, FirstCol 680 and rows of 41, node (322, 685) is 2 * 41 + 5 = 87. Only
    // overflow is checked, so the caller must pass a node inside the window.
    return checkedAdd(checkedMul(checkedSub(row, window.FirstRow), rowLength), checkedSub(col, window.FirstCol));
}

}  // namespace grid

