/*
 * Creates the files and surroundings that tests run against and reads results back through plain
 * netCDF calls. A GridFixture describes one grid; writeGridFile defines its dimensions, attributes
 * and variables first, leaves define mode, then writes values, with nodeValue supplying z. The
 * netCDF readers open a file, ask for a length, size a buffer from it and return a copy. Failed
 * calls passed to ok become exceptions, so a broken fixture stops the test at the step named in
 * the message.
 */
#include "support/Fixtures.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

namespace {

void ok(int status, const char* what) {
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

}  // namespace

// An existing value is replaced on both platforms. An empty value differs: _putenv_s removes the
// variable, setenv keeps it set but empty.
void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

std::string makePipe(const TempDir& dir, const std::string& name) {
#ifdef _WIN32
    (void)dir;
    // Pipe names are shared by the whole machine, so the process id keeps test processes that run
    // at once apart.
    const std::string path = "\\\\.\\pipe\\talvo-" + std::to_string(::_getpid()) + "-" + name;
    // Instances enough for every open of a test; each stays until the process ends.
    for (int i = 0; i < 16; ++i)
        ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, PIPE_UNLIMITED_INSTANCES, 512,
                           512, 0, nullptr);
    return path;
#else
    // mkfifo fails on a name that exists, so each name can be used once per folder.
    const std::string path = dir.file(name);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    return path;
#endif
}

std::size_t openDescriptors() {
#ifdef _WIN32
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
#else
    // The count includes the descriptor the directory iterator itself holds open, so compare two
    // counts instead of reading one as exact.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
#endif
}

TempDir::TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "talvo-test";
    // Parameterized tests have a slash in their names, which would otherwise make nested folders:
    // "Suite.Reads/0" becomes "Suite.Reads_0".
    for (char& c : name)
        if (c == '/') c = '_';
    m_path = std::filesystem::temp_directory_path() / ("talvo-" + name + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left. The path depends only on test
    // and process, so a second TempDir in the same test would empty the first one's folder.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

double GridFixture::nodeValue(int row, int col) const {
    if (value) return value(row, col);
    // Both signs, no zeros, distinct per node.
    const int v = (row * 7 + col * 3) % 2001 - 1000;
    // Row 100 and column 100 give 700 + 300 - 1000 = 0, which is returned as 1.
    return v == 0 ? 1 : v;
}

// Both edge meridians and both poles get nodes, so n = 4 means 360 * 4 + 1 = 1441 columns and 721
// rows.
GridFixture globalGrid(int n) {
    GridFixture fixture;
    fixture.west = -180;
    fixture.south = -90;
    fixture.east = 180;
    fixture.north = 90;
    fixture.n = n;
    return fixture;
}

GridFixture feedUpdate(int n) {
    GridFixture fixture;
    // The parameter n numbers the update; the density stays at 4. Update 1 covers 30 to 50 E and
    // update 2 covers 60 to 80 E, so they do not overlap.
    fixture.n = 4;
    fixture.west = 30 * n;
    fixture.east = 30 * n + 20;
    fixture.south = 0;
    fixture.north = 10;
    fixture.source = n == 1 ? "1.01" : "1.02";
    return fixture;
}

void writeGridFile(const std::string& path, const GridFixture& s) {
    int id = -1;
    ok(nc_create(path.c_str(), NC_CLOBBER | (s.cdf5 ? NC_64BIT_DATA : 0), &id), "nc_create");
    const std::size_t nodes = static_cast<std::size_t>(s.columns()) * s.rows();
    int side = 0, xysize = 0, extra = 0;
    ok(nc_def_dim(id, "side", s.sideUnlimited ? NC_UNLIMITED : 2, &side), "side");
    ok(nc_def_dim(id, s.secondDimName.c_str(), s.xysize.value_or(nodes), &xysize), "xysize");
    // Starts at 2 because side and xysize are already defined; a dimCount of 3 adds just "extra2".
    for (int d = 2; d < s.dimCount; ++d) ok(nc_def_dim(id, ("extra" + std::to_string(d)).c_str(), 3, &extra), "extra");
    if (s.title) ok(nc_put_att_text(id, NC_GLOBAL, "title", s.title->size(), s.title->data()), "title");
    if (s.source) ok(nc_put_att_text(id, NC_GLOBAL, "source", s.source->size(), s.source->data()), "source");

    const char* names[] = {"x_range", "y_range", "z_range", "spacing", "dimension", "z"};
    const nc_type types[] = {NC_DOUBLE, NC_DOUBLE, s.zRangeType.value_or(NC_SHORT), NC_DOUBLE, NC_SHORT,
                             s.zType.value_or(s.doubles ? NC_DOUBLE : s.floats ? NC_FLOAT : NC_SHORT)};
    const bool alongXY[] = {s.xRangeAlongXYSize, s.yRangeAlongXYSize, s.zRangeAlongXYSize, false, false, true};
    const char* units[] = {"user_x_unit", "user_y_unit", "user_z_unit"};
    // Definition order makes the variable id equal to v. The writes below rely on it, using 0 for
    // x_range up to 5 for z, so anything new must be defined after these.
    for (int v = 0; v < s.variableCount && v < 6; ++v) {
        int varid = 0;
        ok(nc_def_var(id, names[v], types[v], 1, alongXY[v] ? &xysize : &side, &varid), names[v]);
        // 11 is the length of each units string; no terminating null is stored.
        if (v < 3) ok(nc_put_att_text(id, varid, "units", 11, units[v]), "units");
        if (v == 5) {
            const double one = 1.0, zero = 0.0;
            const int offset = 0;
            ok(nc_put_att_double(id, varid, "scale_factor", NC_DOUBLE, 1, &one), "scale_factor");
            ok(nc_put_att_double(id, varid, "add_offset", NC_DOUBLE, 1, &zero), "add_offset");
            ok(nc_put_att_int(id, varid, "node_offset", NC_INT, 1, &offset), "node_offset");
        }
    }
    if (s.twoDimensionalVariable) {
        int dims[2] = {side, side}, varid = 0;
        ok(nc_def_var(id, "matrix", NC_SHORT, 2, dims, &varid), "matrix");
    }
    // Must precede nc_enddef, so that the library does not spend time prefilling all of z.
    if (!s.writeValues) {
        int old = 0;
        ok(nc_set_fill(id, NC_NOFILL, &old), "nc_set_fill");
    }
    ok(nc_enddef(id), "nc_enddef");

    // The library converts each double to the variable's own type and reports a value that does
    // not fit, which ok turns into an exception.
    auto put = [&](int varid, std::size_t index, double value) {
        ok(nc_put_var1_double(id, varid, &index, &value), names[varid]);
    };
    const int count = s.variableCount;
    // A range laid along xysize gets no values here; only its shape matters to such a fixture.
    if (count > 0 && !s.xRangeAlongXYSize) { put(0, 0, s.west); put(0, 1, s.east); }
    if (count > 1 && !s.yRangeAlongXYSize) { put(1, 0, s.south); put(1, 1, s.north); }
    if (count > 2 && !s.zRangeAlongXYSize) { put(2, 0, s.zRange[0]); put(2, 1, s.zRange[1]); }
    const double spacing = s.spacing.value_or(1.0 / s.n);
    if (count > 3) { put(3, 0, spacing); put(3, 1, spacing); }
    // These are shorts, so a global grid fits up to n = 91 with 32761 columns; n = 92 gives 33121
    // and throws.
    if (count > 4) { put(4, 0, s.columns()); put(4, 1, s.rows()); }
    if (count > 5 && s.writeValues) {
        std::vector<double> row(static_cast<std::size_t>(s.columns()));
        // One row is held in memory at a time. nodeValue gets global positions, so windows with
        // the same n and value function agree on shared nodes.
        for (int r = 0; r < s.rows(); ++r) {
            for (int c = 0; c < s.columns(); ++c)
                row[static_cast<std::size_t>(c)] = s.nodeValue(s.firstRow() + r, s.firstCol() + c);
            const std::size_t start = static_cast<std::size_t>(r) * s.columns(), length = row.size();
            // A shortened xysize keeps whole rows only. With 121 columns and xysize 300, rows 0
            // and 1 end at 242; row 2 would end at 363, so writing stops.
            if (start + length > s.xysize.value_or(nodes)) break;
            ok(nc_put_vara_double(id, 5, &start, &length, row.data()), "z");
        }
    }
    ok(nc_close(id), "nc_close");
}

// The variable must have exactly one dimension, since nc_inq_vardimid stores one id per dimension
// and there is room for one.
std::vector<std::int16_t> readShorts(const std::string& path, int varid) {
    int id = -1, dim = 0;
    ok(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    std::size_t length = 0;
    ok(nc_inq_vardimid(id, varid, &dim), "nc_inq_vardimid");
    ok(nc_inq_dimlen(id, dim, &length), "nc_inq_dimlen");
    std::vector<std::int16_t> values(length);
    ok(nc_get_var_short(id, varid, values.data()), "nc_get_var_short");
    nc_close(id);
    return values;
}

// Also for one-dimensional variables. Values come as stored, converted to double; scale_factor and
// add_offset are not applied.
std::vector<double> readDoubles(const std::string& path, int varid) {
    int id = -1, dim = 0;
    ok(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    std::size_t length = 0;
    ok(nc_inq_vardimid(id, varid, &dim), "nc_inq_vardimid");
    ok(nc_inq_dimlen(id, dim, &length), "nc_inq_dimlen");
    std::vector<double> values(length);
    ok(nc_get_var_double(id, varid, values.data()), "nc_get_var_double");
    nc_close(id);
    return values;
}

std::string readGlobalText(const std::string& path, const std::string& name) {
    int id = -1;
    ok(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open");
    std::size_t length = 0;
    // The length is asked first because nc_get_att_text adds no terminating null. A missing
    // attribute throws here.
    ok(nc_inq_attlen(id, NC_GLOBAL, name.c_str(), &length), "nc_inq_attlen");
    std::string text(length, '\0');
    ok(nc_get_att_text(id, NC_GLOBAL, name.c_str(), text.data()), "nc_get_att_text");
    nc_close(id);
    return text;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fixtures
