#pragma once
// A command's options, as the shell's conventions have them: options first or
// among the operands, "--" ends them, and any other argument that begins with
// '-' and is no option of the command is a usage error. "-" alone is an operand.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.hpp"

namespace cli {

// One option of a command: adding one is one more line in its list.
struct Option {
    std::string_view name;                        // "--pending", "-o"
    bool* flag = nullptr;                         // set when given
    std::optional<std::string>* value = nullptr;  // takes a value: "NAME VALUE" or "--name=VALUE"
    std::vector<std::string>* values = nullptr;   // takes a value, and may be given again
};

// The operands, in order, with every option given set. Raises UsageError
// naming the command for an unknown option, a missing value or a repeat of
// an option that takes one value.
std::vector<std::string> parseOptions(std::string_view command, Args args, std::initializer_list<Option> options);

}  // namespace cli
