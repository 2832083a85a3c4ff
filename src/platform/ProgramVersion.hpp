#pragma once
// The program's own version information: string tables addressed by
// "StringFileInfo\<block>\<key>", the block naming language and code page.

#include <map>
#include <optional>
#include <string>

namespace platform {

// Sub-block path -> value.
using VersionStrings = std::map<std::string, std::string>;

class ProgramVersion {
public:
    virtual ~ProgramVersion() = default;
    // Nothing when the program carries no version information.
    virtual std::optional<VersionStrings> read() const = 0;
};

// The block built into the program from the project's version at configure time.
class BuiltInVersion final : public ProgramVersion {
public:
    std::optional<VersionStrings> read() const override;
};

}  // namespace platform
