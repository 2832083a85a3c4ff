#!/usr/bin/python3
"""The peer of the upgrade benchmark: the same patch done with netCDF4 row
slices (values, widened z_range, new version).

usage: upgrade_peer.py GRID UPDATE
"""
import sys

import netCDF4


def main(grid_path, update_path):
    with netCDF4.Dataset(update_path) as update, netCDF4.Dataset(grid_path, "r+") as grid:
        for ds in (update, grid):
            ds.set_auto_maskandscale(False)
        west, east = (int(v) for v in update["x_range"][:])
        south, north = (int(v) for v in update["y_range"][:])
        n = int(round(1.0 / float(update["spacing"][0])))
        columns = (east - west) * n + 1
        rows = (north - south) * n + 1
        first_row, first_col = (90 - north) * n, (west + 180) * n
        grid_columns = 360 * n + 1
        zmin, zmax = (int(v) for v in grid["z_range"][:])
        old = (zmin, zmax)
        source, target = update["z"], grid["z"]
        for i in range(rows):
            row = source[i * columns:(i + 1) * columns]
            depths, heights = row[row < 0], row[row >= 0]
            if depths.size:
                zmin = min(zmin, int(depths.min()))
            if heights.size:
                zmax = max(zmax, int(heights.max()))
            start = (first_row + i) * grid_columns + first_col
            target[start:start + columns] = row
        grid.source = ("%4.2f" % (float(grid.source) + 0.01))[:4]
        if (zmin, zmax) != old:
            grid["z_range"][:] = [zmin, zmax]


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
