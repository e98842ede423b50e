// The stable hash names folders and locks that programs of every version must agree on: the values are those the
// 64-bit FNV-1a step gives from the starting value 1469598103934665603, worked out apart from this code.
#include "stable_hash.h"

#include <gtest/gtest.h>

#include "case_name.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace qualt1 {
namespace {

using qualt1::test::PrintTo;

struct HashCase {
    const char* name;
    std::string text;
    std::uint64_t hash;
};

class StableHashTest : public testing::TestWithParam<HashCase> {};

TEST_P(StableHashTest, NamesAsEveryVersionDoes)
{
    EXPECT_EQ(stableHash(GetParam().text), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(Texts, StableHashTest,
                         testing::Values(HashCase{"Empty", "", 0x14650fb0739d0383ULL},
                                         HashCase{"OneLetter", "a", 0x44bd8ad473cd9906ULL},
                                         HashCase{"Word", "foobar", 0x88fad7c0a8ff07f2ULL},
                                         HashCase{"BytesAboveAscii", "\xff", 0x44bd24d473ccebb4ULL}),
                         qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
