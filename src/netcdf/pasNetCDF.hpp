#pragma once
// The only road from the program to the netCDF library. Every operation
// records the library's status in LastNcStatus and raises EnetCDFError for
// any non-zero status, so an operation returns only on success.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace netcdf {

// A zero-terminated name (or attribute text) in a fixed 256-character array.
using NcName = std::array<char, 256>;

// Builds a name constant: the text followed by zeros; longer texts are cut to 255.
NcName ncName(std::string_view text);
// The text of a name up to its first zero character.
std::string toString(const NcName& name);

struct EnetCDFError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using TypeCode = std::uint8_t;
inline constexpr TypeCode kNcByte = 1, kNcChar = 2, kNcShort = 3, kNcInt = 4, kNcFloat = 5, kNcDouble = 6;
inline constexpr int kNcGlobal = -1;
inline constexpr int kNcNoWrite = 0, kNcWrite = 1, kNcClobber = 0, kNcNoClobber = 4;

// Status of the last library call; read only by the layer itself (and tests).
extern int LastNcStatus;

// Raises EnetCDFError with "NetCDF error: " and the library's text when
// LastNcStatus is not 0. Called by the operations only.
void CheckNcStatus();

// Records status as the last one and raises its EnetCDFError: for checks of
// our own that meet a fault the library has a status for (a positive status
// is a system error number, as the library's open reports it).
[[noreturn]] void raiseNcStatus(int status);

// The same for a system error: its errno as the library's open reports it,
// or a code of the system's own with the system's text (Windows has codes no
// errno tells apart, such as a file that another program holds open).
[[noreturn]] void raiseNcStatus(const std::error_code& error);

// A bufferSize other than 0 asks the library for I/O buffers of about that
// many bytes (nc__open, nc__create): fewer system calls for long runs of values.
int ncOpen(const std::string& path, int mode, std::size_t bufferSize = 0);
int ncCreate(const std::string& path, int cmode, std::size_t bufferSize = 0);
int ncClose(int ncid);
// Writes what the library holds for the dataset to the file (not to the disk).
int ncSync(int ncid);
// NC_NOFILL (0x100) or NC_FILL (0): whether leaving define mode writes fill values.
int ncSetFill(int ncid, int fillmode);

int ncInqNDims(int ncid, std::int32_t& ndims);
int ncInqDimName(int ncid, int dimid, NcName& name);
int ncInqDimLen(int ncid, int dimid, std::size_t& length);
int ncDefDim(int ncid, NcName name, std::size_t length, std::int32_t& dimid);

int ncInqNVars(int ncid, std::int32_t& nvars);
int ncInqVarName(int ncid, int varid, NcName& name);
int ncInqVarType(int ncid, int varid, TypeCode& type);
int ncInqVarNDims(int ncid, int varid, std::int32_t& ndims);
// dimids must hold at least as many entries as the variable has dimensions.
int ncInqVarDimId(int ncid, int varid, std::span<std::int32_t> dimids);
int ncInqVarNAtts(int ncid, int varid, std::int32_t& natts);
int ncDefVar(int ncid, NcName name, TypeCode type, std::int32_t ndims, const std::int32_t* dimids,
             std::int32_t& varid);

int ncInqNAtts(int ncid, std::int32_t& natts);
int ncInqAttName(int ncid, int varid, int attnum, NcName& name);
int ncInqAttType(int ncid, int varid, NcName name, TypeCode& type);

// Numeric attribute reads deliver the attribute's first value, however many
// it holds: the layer reads them all into storage of its own.
int ncGetAttShort(int ncid, int varid, NcName name, std::int16_t& value);
int ncGetAttInt(int ncid, int varid, NcName name, std::int32_t& value);
int ncGetAttLong(int ncid, int varid, NcName name, std::int32_t& value);
int ncGetAttFloat(int ncid, int varid, NcName name, float& value);
int ncGetAttDouble(int ncid, int varid, NcName name, double& value);
// Clears all 256 characters, then reads the text. A text of 256 characters or
// more is cut to its first 255, so the result always ends in a terminator.
int ncGetAttText(int ncid, int varid, NcName name, NcName& text);

int ncPutAttText(int ncid, int varid, NcName name, std::size_t length, NcName text);
// A text of any length, its bytes as they are (NULs included).
int ncPutAttBytes(int ncid, int varid, NcName name, std::string_view text);
int ncPutAttLong(int ncid, int varid, NcName name, TypeCode type, std::size_t count, const long* values);
int ncPutAttDouble(int ncid, int varid, NcName name, TypeCode type, std::size_t count, const double* values);

int ncGetVar1Short(int ncid, int varid, std::size_t index, std::int16_t& value);
int ncGetVar1Float(int ncid, int varid, std::size_t index, float& value);
int ncGetVar1Double(int ncid, int varid, std::size_t index, double& value);
int ncPutVar1Short(int ncid, int varid, std::size_t index, const std::int16_t& value);
int ncPutVar1Double(int ncid, int varid, std::size_t index, const double& value);

// Block operations on one-dimensional variables: values.size() elements from
// start. The span bounds the library's writes into our memory.
int ncGetVaraShort(int ncid, int varid, std::size_t start, std::span<std::int16_t> values);
int ncPutVaraShort(int ncid, int varid, std::size_t start, std::span<const std::int16_t> values);
int ncGetVaraFloat(int ncid, int varid, std::size_t start, std::span<float> values);
int ncGetVaraDouble(int ncid, int varid, std::size_t start, std::span<double> values);

}  // namespace netcdf
