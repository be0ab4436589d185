// The fuzz targets' one way to report a finding: the run stops with a message libFuzzer keeps
// beside the input that broke the rule.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace pixcomp::fuzz {

inline void Require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "fuzz finding: %s\n", rule);
    std::abort();
}

// A refusal is said in one line.
inline void RequireOneLine(const std::exception& refusal) {
    Require(std::strchr(refusal.what(), '\n') == nullptr, "a refusal is more than one line");
}

}  // namespace pixcomp::fuzz
