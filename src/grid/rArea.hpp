#pragma once
// Geographic windows: a list of areas (edges in degrees) and the arithmetic
// that turns one area and a node spacing into global row and column bounds.

#include <cstdint>
#include <limits>
#include <memory>

namespace grid {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the window arithmetic needs 80-bit extended precision");

class tAreaListObj {
public:
    void setKind(std::uint8_t kind) { Kind = kind; }
    void setSouth(double v) { South = v; }
    void setWest(double v) { West = v; }
    void setNorth(double v) { North = v; }
    void setEast(double v) { East = v; }
    double getSouth() const { return South; }
    double getWest() const { return West; }
    double getNorth() const { return North; }
    // A window whose west and east edges coincide but whose latitude extent is
    // not empty is a full circle of longitude starting at its west edge.
    double getEast() const;

    std::unique_ptr<tAreaListObj> Next;
    tAreaListObj* Prev = nullptr;
    std::uint8_t Kind = 0;
    double South = 0;
    double West = 0;
    double North = 0;
    double East = 0;
};

class tAreaDefObj {
public:
    tAreaDefObj(std::uint8_t kind, double west, double south, double east, double north);
    ~tAreaDefObj();
    tAreaDefObj(const tAreaDefObj&) = delete;
    tAreaDefObj& operator=(const tAreaDefObj&) = delete;

    void AddArea(std::uint8_t kind, double west, double south, double east, double north);
    bool HasPrevious() const { return Current && Current->Prev; }
    void DropLast();
    void Clear();

    double getSouth() const { return Current->getSouth(); }
    double getWest() const { return Current->getWest(); }
    double getNorth() const { return Current->getNorth(); }
    double getEast() const { return Current->getEast(); }

    tAreaListObj* Current = nullptr;  // always the tail
    std::unique_ptr<tAreaListObj> First;
};

// Nodes per degree: 1 / spacing cut toward zero, held in 8 bits.
// Raises DivisionByZero for spacing 0, RangeError outside 0..255.
std::uint8_t CellsPerDegree(double spacing);

struct CellWindow {
    std::uint8_t CellsPerDegree = 0;
    std::uint16_t FirstRow = 0;
    std::uint16_t LastRow = 0;
    std::uint16_t FirstCol = 0;
    std::uint16_t LastCol = 0;
};

// The window's bounds in the global numbering (rows from the north pole,
// columns from longitude -180), each the node nearest its edge.
CellWindow cellWindow(const tAreaDefObj& area, double spacing);
// The same for n nodes per degree worked out by the caller. Raises DivisionByZero for 0.
CellWindow cellWindow(const tAreaDefObj& area, std::uint8_t n);

// Index of node (row, col) in the global grid's z: row * (360n + 1) + col, 32-bit checked.
std::int32_t globalIndex(std::int32_t row, std::int32_t col, std::uint8_t n);

// (x_range[1] - x_range[0]) * n + 1 of a window file, 32-bit checked.
std::int32_t RowLength(std::int16_t west, std::int16_t east, std::uint8_t n);

// Index of node (row, col) in a window file's z, 32-bit checked.
std::int32_t windowIndex(std::int32_t row, std::int32_t col, const CellWindow& window, std::int32_t rowLength);

}  // namespace grid
