#pragma once
// Tests that run on each code path of an algorithm: the functions of its path table (AllImpls,
// AvailableImpls, Select, SelectBest) name the paths and force one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codepaths {

// The names of every path compiled in, as test parameters.
template <class Impl>
std::vector<std::string> Names(const std::vector<const Impl*>& all) {
    std::vector<std::string> names;
    for (const Impl* impl : all) names.push_back(impl->name);
    return names;
}

// A path's name as a test name, which may not hold '-'.
inline std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

// The tests of a fixture derived from this run once on each path compiled in; a path the processor
// cannot run is skipped.
template <bool (*Select)(const char*), void (*SelectBest)()>
class Forced : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!Select(GetParam().c_str())) GTEST_SKIP() << GetParam() << " is not available here";
    }
    void TearDown() override { SelectBest(); }
};

// Every path whose instructions the processor offers passed its self-test and is usable.
template <class Impl>
void ExpectEveryOfferedPathUsable(const std::vector<const Impl*>& all, const std::vector<const Impl*>& usable) {
    for (const Impl* impl : all) {
        if (!impl->available()) continue;
        bool listed = false;
        for (const Impl* u : usable) listed = listed || u == impl;
        EXPECT_TRUE(listed) << impl->name;
    }
}

}  // namespace codepaths
