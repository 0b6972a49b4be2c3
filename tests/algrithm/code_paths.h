#pragma once
// The fixture of every test that runs on each code path of an algorithm (algrithm/impl_paths.h):
// a parameterised fixture whose tests run once on each path compiled in, and a loop that runs a
// body once on each path the processor can run. Both force the path and go back to the automatic
// choice afterwards, so the same vectors run through every path.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "algrithm/impl_paths.h"

namespace codepaths {

// The names of every path compiled in (portable first), as test parameters.
template <class Impl>
std::vector<std::string> Names(const ImplPaths<Impl>& paths) {
    std::vector<std::string> names;
    for (const Impl* impl : paths.All()) names.push_back(impl->name);
    return names;
}

// The names of the paths this processor runs, fastest last.
template <class Impl>
std::vector<std::string> UsableNames(ImplPaths<Impl>& paths) {
    std::vector<std::string> names;
    for (const Impl* impl : paths.Usable()) names.push_back(impl->name);
    return names;
}

// A path's name as a test name, which may not hold '-'.
inline std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

// Uses the named path while it lives (ok() is false when the processor cannot run it); the
// automatic choice comes back when it goes.
template <class Impl>
class Forced {
public:
    Forced(ImplPaths<Impl>& paths, const std::string& name) : m_paths(paths), m_ok(paths.Select(name.c_str())) {}
    ~Forced() { m_paths.SelectBest(); }
    Forced(const Forced&) = delete;
    Forced& operator=(const Forced&) = delete;
    bool ok() const { return m_ok; }

private:
    ImplPaths<Impl>& m_paths;
    bool m_ok;
};

// The path a test parameter names: the parameter itself, or the last member of a tuple.
inline const std::string& PathOf(const std::string& param) { return param; }
template <class... T>
const std::string& PathOf(const std::tuple<T...>& param) {
    return std::get<sizeof...(T) - 1>(param);
}

// The tests of a fixture derived from this run once on each path their parameters name (for a
// suite over every path: ::testing::ValuesIn(Names(paths))); a path the processor cannot run is
// skipped.
template <class Impl, ImplPaths<Impl>& (*Paths)(), class Param = std::string>
class OnEachPath : public ::testing::TestWithParam<Param> {
protected:
    const std::string& PathName() const { return PathOf(this->GetParam()); }
    void SetUp() override {
        if (!Paths().Select(PathName().c_str())) GTEST_SKIP() << PathName() << " is not available here";
    }
    void TearDown() override { Paths().SelectBest(); }
};

// Runs body(name) once on each path the processor can run, with that path in use.
template <class Impl, class Body>
void ForEachPath(ImplPaths<Impl>& paths, Body body) {
    for (const std::string& name : UsableNames(paths)) {
        Forced<Impl> forced(paths, name);
        ASSERT_TRUE(forced.ok()) << name;
        SCOPED_TRACE("path " + name);
        body(name);
    }
}

// Every path whose instructions the processor offers passed its self-test and is usable; an
// unknown name is refused.
template <class Impl>
void ExpectEveryOfferedPathUsable(ImplPaths<Impl>& paths) {
    const std::vector<const Impl*> usable = paths.Usable();
    for (const Impl* impl : paths.All()) {
        if (!impl->available()) continue;
        bool listed = false;
        for (const Impl* u : usable) listed = listed || u == impl;
        EXPECT_TRUE(listed) << impl->name;
    }
    EXPECT_FALSE(paths.Select("no-such-path"));
}

}  // namespace codepaths
