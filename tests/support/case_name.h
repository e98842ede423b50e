#pragma once

#include <concepts>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace qualt1::test {

// A table's case shows as its name, in failure messages (PrintTo, found through a using-declaration in the
// test's namespace) and in test names (CaseName, for INSTANTIATE_TEST_SUITE_P).
template <typename Case>
requires requires(const Case& c)
{
    {
        c.name
        } -> std::convertible_to<const char*>;
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

}  // namespace qualt1::test
