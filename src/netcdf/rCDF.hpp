#pragma once
// tCDF: one open netCDF dataset and the in-memory list of its dimensions,
// global attributes and variables (each with its attributes).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netcdf/ClassicHeader.hpp"
#include "netcdf/pasNetCDF.hpp"

namespace netcdf {

struct DimensionRec {
    NcName Name{};
    std::size_t Length = 0;
};

struct AttributeRec {
    NcName Name{};
    TypeCode AttType = 0;
    // The member named by AttType holds the value; no value for other codes.
    union {
        std::int8_t ByteValue;
        NcName TextValue;
        std::int16_t ShortValue;
        std::int32_t IntValue;
        float FloatValue;
        double DoubleValue;
    };
    AttributeRec() : TextValue{} {}
};

struct VariableRec {
    NcName Name{};
    // The variable's only dimension; kNoDimension for a variable without one.
    std::int32_t FirstDimId = -1;
    std::int32_t AttCount = 0;
    std::vector<AttributeRec> Attributes;
    TypeCode VarType = 0;
};

class tCDF {
public:
    static constexpr std::int32_t kNoDimension = -1;
    static constexpr std::int32_t kMaxDimensionRow = 100;
    static constexpr std::int32_t kMaxRow = 2000;

    // create false: opens path read-only (openNamedFile) and holds that
    // descriptor; checks the header through it, and the library opens and
    // catalogues exactly that file, whatever the path names meanwhile. create true:
    // creates (or replaces) the file and lists nothing; it is in define mode.
    // Raises EnetCDFError, RangeError, or Refusal for a variable of two or
    // more dimensions and for memory exhausted; nothing stays open then.
    // bufferSize: see ncOpen; kept for reopenForWriting.
    tCDF(const std::string& path, bool create, std::size_t bufferSize = 0);
    // The same over a descriptor the caller holds (and keeps open for the
    // catalogue's life): a file it has opened, and perhaps locked, itself.
    // path names the file in messages.
    tCDF(const std::string& path, int fd, std::size_t bufferSize = 0);
    ~tCDF();  // closes whatever id is held, quietly: the error paths
    tCDF(const tCDF&) = delete;
    tCDF& operator=(const tCDF&) = delete;

    // Closes the dataset and reports a failed close (a failed flush).
    void release();
    // Closes the dataset and opens the same file for writing (the file the
    // descriptor holds, not whatever the path names). The id is given up
    // before the close, so a failed reopen never closes it a second time.
    void reopenForWriting();

    // True when variable varid exists and runs along dimension 0.
    bool runsAlongFirstDimension(int varid) const;

    const std::string& path() const { return m_path; }
    // The descriptor through which the file was checked; -1 for a created one.
    int fd() const { return m_fd; }
    // The checked header of a catalogued file (empty for a created one): where
    // each variable's data lies.
    const ClassicHeader& header() const { return m_header; }

    std::int32_t DatasetId = -1;
    std::int32_t DimCount = 0;
    std::int32_t AttCount = 0;
    std::int32_t VarCount = 0;
    std::vector<DimensionRec> Dimensions;
    std::vector<AttributeRec> Attributes;
    std::vector<VariableRec> Variables;

private:
    void catalogue();
    void readAttributes(int varid, std::int32_t count, std::vector<AttributeRec>& table, bool readText);
    void closeQuietly() noexcept;
    void openChecked();

    std::string m_path;
    platform::UserFile m_own;  // when the catalogue opened the file itself
    int m_fd = -1;
    std::size_t m_bufferSize = 0;
    ClassicHeader m_header;
};

// The message of a dataset whose variables have more than one dimension.
inline constexpr const char* kSingleDimensionMessage = "This version is set for single dimension variables";

// Closes the dataset and raises Refusal with the message: data the program
// will not handle ends the command, not the process.
[[noreturn]] void ShowFatalAndHalt(const std::string& message, std::int32_t& datasetId);

}  // namespace netcdf
