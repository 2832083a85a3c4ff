// libFuzzer target: the header check must never crash, hang or read past its
// input, and whatever it accepts the library must open and list without
// crashing, since the library only ever sees files the check accepted.

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "netcdf/ClassicHeader.hpp"
#include "netcdf/pasNetCDF.hpp"

namespace {

// What the catalogue asks of an open dataset, through the call layer.
void listEverything(int id, const netcdf::ClassicHeader& header) {
    using namespace netcdf;
    std::int32_t ndims = 0, natts = 0, nvars = 0;
    ncInqNDims(id, ndims);
    for (int d = 0; d < ndims; ++d) {
        NcName name{};
        std::size_t length = 0;
        ncInqDimName(id, d, name);
        ncInqDimLen(id, d, length);
    }
    auto attributes = [id](int varid, std::int32_t count) {
        for (int a = 0; a < count; ++a) {
            NcName name{}, text{};
            TypeCode type = 0;
            ncInqAttName(id, varid, a, name);
            ncInqAttType(id, varid, name, type);
            double value = 0;
            try {
                if (type == kNcChar)
                    ncGetAttText(id, varid, name, text);
                else
                    ncGetAttDouble(id, varid, name, value);
            } catch (const EnetCDFError&) {
                // a value out of range is the library's business, not a crash
            }
        }
    };
    ncInqNAtts(id, natts);
    attributes(kNcGlobal, natts);
    ncInqNVars(id, nvars);
    for (int v = 0; v < nvars; ++v) {
        NcName name{};
        TypeCode type = 0;
        std::int32_t vdims = 0, vatts = 0;
        ncInqVarName(id, v, name);
        ncInqVarType(id, v, type);
        ncInqVarNDims(id, v, vdims);
        ncInqVarNAtts(id, v, vatts);
        attributes(v, vatts);
        // The first value of each one-dimensional variable that has one.
        const auto& var = header.variables[static_cast<std::size_t>(v)];
        if (var.dimids.size() <= 1 && (!var.record || header.numrecs > 0)) {
            double value = 0;
            try {
                ncGetVar1Double(id, v, 0, value);
            } catch (const EnetCDFError&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netcdf::ClassicHeader header;
    try {
        header = netcdf::parseClassicHeader(data, size);
    } catch (const netcdf::EnetCDFError&) {
        return 0;
    }
    std::vector<std::uint8_t> copy(data, data + size);
    int id = -1;
    if (nc_open_mem("fuzz.nc", NC_NOWRITE, copy.size(), copy.data(), &id) != NC_NOERR) return 0;
    try {
        listEverything(id, header);
    } catch (const std::exception&) {
    }
    nc_close(id);
    return 0;
}
