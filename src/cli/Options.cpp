/*
 * Sorts a command's arguments in one pass, left to right: operands are returned, options are
 * written through the pointers of the matching Option entry, and the first fault ends the pass
 * with a UsageError.
 */
#include "cli/Options.hpp"

namespace cli {

std::vector<std::string> parseOptions(std::string_view command, Args args, std::initializer_list<Option> options) {
    const std::string who(command);
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only an argument that starts with "--" is split at '=': "--width=800" gives the name
        // "--width", while "-o=x" is looked up whole.
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string_view name = std::string_view(arg).substr(0, equals);
        const Option* found = nullptr;
        for (const Option& option : options)
            if (option.name == name) found = &option;
        if (!found) throw UsageError(who + ": unknown option '" + std::string(name) + "'");
        if (found->flag) {
            if (equals != std::string::npos) throw UsageError(who + ": " + std::string(name) + " takes no value");
            *found->flag = true;
            continue;
        }
        // A flag may be repeated without effect; for a single value, the optional already filled
        // shows the repeat.
        if (found->value && found->value->has_value())
            throw UsageError(who + ": " + std::string(name) + " given twice");
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else {
            if (i + 1 == args.size()) throw UsageError(who + ": " + std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like, "--" included, and the increment
            // keeps the loop from reading it again.
            value = args[++i];
        }
        if (found->values)
            found->values->push_back(std::move(value));
        else
            *found->value = std::move(value);
    }
    return operands;
}

}  // namespace cli
