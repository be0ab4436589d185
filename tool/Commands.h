// The subcommands of `pixcomp`: each parses its own arguments (after the subcommand's name),
// returns the exit status and throws ToolError or UsageError for a failure.
#pragma once

#include "Arguments.h"

namespace pixcomp::tool {

struct Command {
    const char* name;
    const char* summary;
    const char* help;
    int (*run)(Arguments& arguments);
};

extern const Command kMergeCommand;
extern const Command kFlipCommand;
extern const Command kOpacityCommand;
extern const Command kEmptyCommand;
extern const Command kDemoCommand;
extern const Command kModesCommand;

}  // namespace pixcomp::tool
