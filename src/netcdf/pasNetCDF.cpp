/*
 * Wraps calls of the netCDF C library so that a failing status becomes an exception instead of a
 * return value. A call's result goes through check, which stores it in the shared LastNcStatus and
 * lets CheckNcStatus throw EnetCDFError when it is not NC_NOERR. Names and attribute texts travel
 * in fixed 256-character arrays, filled through ncName or readName so that they keep a terminator.
 * Operations that pass the library a bare pointer first ask it for the length or dimension count,
 * because the library itself has no bound for the caller's memory. Variable data goes through
 * requireDimensions before it is read or written.
 */
#include "netcdf/pasNetCDF.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "netcdf/RunTime.hpp"
#include "platform/UserFile.hpp"

namespace netcdf {

// An operation of several steps overwrites this at each one, so after an EnetCDFError from check
// it holds the status of the step that failed.
int LastNcStatus = NC_NOERR;

// The array starts zeroed and at most 255 characters are copied, so the last one stays a
// terminator: a text of 300 characters keeps its first 255.
NcName ncName(std::string_view text) {
    NcName name{};
    std::memcpy(name.data(), text.data(), std::min(text.size(), name.size() - 1));
    return name;
}

// The search for the terminator stops at the array's end, so an array with no zero in it gives all
// 256 characters.
std::string toString(const NcName& name) {
    return std::string(name.data(), ::strnlen(name.data(), name.size()));
}

void CheckNcStatus() {
    if (LastNcStatus == NC_NOERR) return;
    throw EnetCDFError(std::string("NetCDF error: ") + nc_strerror(LastNcStatus));
}

// A status of NC_NOERR is replaced by NC_EINVAL, since CheckNcStatus would return on it and this
// function must not return.
void raiseNcStatus(int status) {
    LastNcStatus = status == NC_NOERR ? NC_EINVAL : status;
    CheckNcStatus();
    throw EnetCDFError("NetCDF error");  // not reached: the status is not 0
}

void raiseNcStatus(const std::error_code& error) {
    // A generic code is an errno, which nc_strerror can put into words; that overload throws, so
    // control never falls through. Codes of another category keep their own message, and
    // LastNcStatus gets NC_EINVAL so that it still shows a failure.
    if (error.category() == std::generic_category()) raiseNcStatus(error.value());
    LastNcStatus = NC_EINVAL;
    throw EnetCDFError("NetCDF error: " + error.message());
}

namespace {

// The status is stored before the test because CheckNcStatus reads the global, not an argument. A
// normal return therefore always yields NC_NOERR.
int check(int status) {
    LastNcStatus = status;
    if (LastNcStatus != NC_NOERR) CheckNcStatus();
    return LastNcStatus;
}

// The library may return names of NC_MAX_NAME characters, one more than an
// NcName holds with its terminator: read into room of its own, then cut.
int readName(NcName& out, auto&& call) {
    char buffer[NC_MAX_NAME + 1] = {};
    check(call(buffer));
    // Reached only after a successful call, so out keeps its old content when the library fails.
    out = ncName(std::string_view(buffer, ::strnlen(buffer, NC_MAX_NAME)));
    return LastNcStatus;
}

// Reads every value of a numeric attribute and delivers the first.
template <class T, class Getter>
int readFirst(int ncid, int varid, const NcName& name, T& value, Getter getter) {
    std::size_t length = 0;
    check(nc_inq_attlen(ncid, varid, name.data(), &length));
    // At least one element is allocated because front() needs one: an attribute with no values
    // delivers zero.
    std::vector<T> values(std::max<std::size_t>(length, 1));
    // The getter converts all the values to T, so one that does not fit raises an error even if it
    // is not the first; value is then left as it was.
    check(getter(ncid, varid, name.data(), values.data()));
    value = values.front();
    return LastNcStatus;
}

}  // namespace

// The library may write the buffer size it chose back through the pointer; that changes only the
// local parameter and is dropped.
int ncOpen(const std::string& path, int mode, std::size_t bufferSize) {
    int ncid = 0;
    if (bufferSize == 0)
        check(nc_open(platform::libraryPath(path).c_str(), mode, &ncid));
    else
        check(nc__open(platform::libraryPath(path).c_str(), mode, &bufferSize, &ncid));
    return ncid;
}

int ncCreate(const std::string& path, int cmode, std::size_t bufferSize) {
    int ncid = 0;
    if (bufferSize == 0)
        check(nc_create(platform::libraryPath(path).c_str(), cmode, &ncid));
    else
        check(nc__create(platform::libraryPath(path).c_str(), cmode, 0, &bufferSize, &ncid));
    return ncid;
}

int ncClose(int ncid) { return check(nc_close(ncid)); }

int ncSync(int ncid) { return check(nc_sync(ncid)); }

int ncSetFill(int ncid, int fillmode) {
    int old = 0;
    // The library hands back the previous fill mode through old, which is not passed on to the
    // caller.
    return check(nc_set_fill(ncid, fillmode, &old));
}

int ncInqNDims(int ncid, std::int32_t& ndims) { return check(nc_inq_ndims(ncid, &ndims)); }

int ncInqDimName(int ncid, int dimid, NcName& name) {
    return readName(name, [&](char* buffer) { return nc_inq_dimname(ncid, dimid, buffer); });
}

int ncInqDimLen(int ncid, int dimid, std::size_t& length) { return check(nc_inq_dimlen(ncid, dimid, &length)); }

int ncDefDim(int ncid, NcName name, std::size_t length, std::int32_t& dimid) {
    return check(nc_def_dim(ncid, name.data(), length, &dimid));
}

int ncInqNVars(int ncid, std::int32_t& nvars) { return check(nc_inq_nvars(ncid, &nvars)); }

int ncInqVarName(int ncid, int varid, NcName& name) {
    return readName(name, [&](char* buffer) { return nc_inq_varname(ncid, varid, buffer); });
}

int ncInqVarType(int ncid, int varid, TypeCode& type) {
    // The library writes a whole nc_type, which is wider than the one-byte TypeCode, so it needs a
    // variable of its own.
    nc_type t = NC_NAT;
    check(nc_inq_vartype(ncid, varid, &t));
    type = static_cast<TypeCode>(t);
    return LastNcStatus;
}

int ncInqVarNDims(int ncid, int varid, std::int32_t& ndims) { return check(nc_inq_varndims(ncid, varid, &ndims)); }

int ncInqVarDimId(int ncid, int varid, std::span<std::int32_t> dimids) {
    int ndims = 0;
    check(nc_inq_varndims(ncid, varid, &ndims));
    // The library writes one id per dimension without knowing the span's size, so this test must
    // come before the call. A span that is too short raises RangeError, not EnetCDFError, and
    // LastNcStatus stays NC_NOERR.
    if (static_cast<std::size_t>(ndims) > dimids.size()) throw RangeError();
    return check(nc_inq_vardimid(ncid, varid, dimids.data()));
}

int ncInqVarNAtts(int ncid, int varid, std::int32_t& natts) { return check(nc_inq_varnatts(ncid, varid, &natts)); }

int ncDefVar(int ncid, NcName name, TypeCode type, std::int32_t ndims, const std::int32_t* dimids,
             std::int32_t& varid) {
    return check(nc_def_var(ncid, name.data(), static_cast<nc_type>(type), ndims, dimids, &varid));
}

int ncInqNAtts(int ncid, std::int32_t& natts) { return check(nc_inq_natts(ncid, &natts)); }

int ncInqAttName(int ncid, int varid, int attnum, NcName& name) {
    return readName(name, [&](char* buffer) { return nc_inq_attname(ncid, varid, attnum, buffer); });
}

int ncInqAttType(int ncid, int varid, NcName name, TypeCode& type) {
    nc_type t = NC_NAT;
    check(nc_inq_atttype(ncid, varid, name.data(), &t));
    type = static_cast<TypeCode>(t);
    return LastNcStatus;
}

int ncGetAttShort(int ncid, int varid, NcName name, std::int16_t& value) {
    return readFirst(ncid, varid, name, value, nc_get_att_short);
}

int ncGetAttInt(int ncid, int varid, NcName name, std::int32_t& value) {
    return readFirst(ncid, varid, name, value, nc_get_att_int);
}

int ncGetAttLong(int ncid, int varid, NcName name, std::int32_t& value) {
    // The width of long depends on the platform. Where it has 64 bits, a value such as 3000000000
    // is read without error and then raises RangeError in narrow, leaving value unchanged.
    long wide = 0;
    readFirst(ncid, varid, name, wide, nc_get_att_long);
    value = narrow<std::int32_t>(wide);
    return LastNcStatus;
}

int ncGetAttFloat(int ncid, int varid, NcName name, float& value) {
    return readFirst(ncid, varid, name, value, nc_get_att_float);
}

int ncGetAttDouble(int ncid, int varid, NcName name, double& value) {
    return readFirst(ncid, varid, name, value, nc_get_att_double);
}

int ncGetAttText(int ncid, int varid, NcName name, NcName& text) {
    text.fill('\0');
    std::size_t length = 0;
    check(nc_inq_attlen(ncid, varid, name.data(), &length));
    // nc_get_att_text writes the whole text and no terminator; a long text goes
    // into storage of its own and only its first 255 characters are kept.
    if (length < text.size()) return check(nc_get_att_text(ncid, varid, name.data(), text.data()));
    // Here length is at least 256, so the copy below has its 255 characters to take, and the zero
    // from fill stays as the terminator.
    std::vector<char> whole(length);
    check(nc_get_att_text(ncid, varid, name.data(), whole.data()));
    std::memcpy(text.data(), whole.data(), text.size() - 1);
    return LastNcStatus;
}

int ncPutAttText(int ncid, int varid, NcName name, std::size_t length, NcName text) {
    // The library reads length characters from the array, so 256 is the most it can be given.
    // Zeros within that length are stored as part of the text.
    if (length > text.size()) throw RangeError();
    return check(nc_put_att_text(ncid, varid, name.data(), length, text.data()));
}

int ncPutAttBytes(int ncid, int varid, NcName name, std::string_view text) {
    return check(nc_put_att_text(ncid, varid, name.data(), text.size(), text.data()));
}

int ncPutAttLong(int ncid, int varid, NcName name, TypeCode type, std::size_t count, const long* values) {
    return check(nc_put_att_long(ncid, varid, name.data(), static_cast<nc_type>(type), count, values));
}

int ncPutAttDouble(int ncid, int varid, NcName name, TypeCode type, std::size_t count, const double* values) {
    return check(nc_put_att_double(ncid, varid, name.data(), static_cast<nc_type>(type), count, values));
}

namespace {

// The library reads one index per dimension of the variable, and on a scalar
// writes one value whatever the size of a block: the variable's dimension
// count must be one the caller's index and buffer are made for.
void requireDimensions(int ncid, int varid, int fewest, int most) {
    int ndims = 0;
    check(nc_inq_varndims(ncid, varid, &ndims));
    // Passing the status to check raises it as if the library had reported it, before any data
    // moves.
    if (ndims < fewest || ndims > most) check(NC_EINVALCOORDS);
}

}  // namespace

// The address of index serves as an index array of one entry, which is why two dimensions or more
// are refused. For a scalar the library uses no index, so its value is read whatever index says.
int ncGetVar1Short(int ncid, int varid, std::size_t index, std::int16_t& value) {
    requireDimensions(ncid, varid, 0, 1);
    return check(nc_get_var1_short(ncid, varid, &index, &value));
}

int ncGetVar1Float(int ncid, int varid, std::size_t index, float& value) {
    requireDimensions(ncid, varid, 0, 1);
    return check(nc_get_var1_float(ncid, varid, &index, &value));
}

int ncGetVar1Double(int ncid, int varid, std::size_t index, double& value) {
    requireDimensions(ncid, varid, 0, 1);
    return check(nc_get_var1_double(ncid, varid, &index, &value));
}

int ncPutVar1Short(int ncid, int varid, std::size_t index, const std::int16_t& value) {
    requireDimensions(ncid, varid, 0, 1);
    return check(nc_put_var1_short(ncid, varid, &index, &value));
}

int ncPutVar1Double(int ncid, int varid, std::size_t index, const double& value) {
    requireDimensions(ncid, varid, 0, 1);
    return check(nc_put_var1_double(ncid, varid, &index, &value));
}

// start and count each stand for an array of one entry, so exactly one dimension is required. With
// start 10 and a span of 5, elements 10 to 14 are read; a block reaching past the variable's end
// raises an error.
int ncGetVaraShort(int ncid, int varid, std::size_t start, std::span<std::int16_t> values) {
    requireDimensions(ncid, varid, 1, 1);
    std::size_t count = values.size();
    return check(nc_get_vara_short(ncid, varid, &start, &count, values.data()));
}

// Along an unlimited dimension a write past the current end adds records, whereas a fixed
// dimension raises an error.
int ncPutVaraShort(int ncid, int varid, std::size_t start, std::span<const std::int16_t> values) {
    requireDimensions(ncid, varid, 1, 1);
    std::size_t count = values.size();
    return check(nc_put_vara_short(ncid, varid, &start, &count, values.data()));
}

int ncGetVaraFloat(int ncid, int varid, std::size_t start, std::span<float> values) {
    requireDimensions(ncid, varid, 1, 1);
    std::size_t count = values.size();
    return check(nc_get_vara_float(ncid, varid, &start, &count, values.data()));
}

int ncGetVaraDouble(int ncid, int varid, std::size_t start, std::span<double> values) {
    requireDimensions(ncid, varid, 1, 1);
    std::size_t count = values.size();
    return check(nc_get_vara_double(ncid, varid, &start, &count, values.data()));
}

}  // namespace netcdf
