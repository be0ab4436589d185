// The check every document suite makes of a refusal: one line naming the document and the
// reason, exit status 2, nothing on standard output, and no file written or left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/ToolRunner.h"

namespace pixcomp::test {

inline ToolRun ExpectRefusedIn(const ToolFolder& folder, const std::vector<std::string>& arguments,
                               const std::string& reason) {
    const std::vector<std::string> before = folder.Files();
    const ToolRun run = folder.Tool(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    const auto lines = Lines(run.err);
    EXPECT_EQ(lines.size(), 1u) << run.err;
    const std::string first = lines.empty() ? "" : lines[0];
    EXPECT_TRUE(first.starts_with("pixcomp: ")) << first;
    EXPECT_NE(first.find(reason), std::string::npos) << first;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.Files(), before) << "a refused document left a file behind";
    return run;
}

}  // namespace pixcomp::test
