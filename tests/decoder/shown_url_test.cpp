// A URL as messages and the names of files show it: no password, no query value, no fragment.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "quoted_name.h"

namespace qualt1 {
namespace {

struct ShownCase {
    const char* name;
    std::string url;
    std::string shown;
};

class ShownUrlTest : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownUrlTest, SecretsLeftOut)
{
    EXPECT_EQ(shownUrl(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ShownUrlTest,
    testing::Values(
        ShownCase{"Plain", "https://db.satnogs.org/api/telemetry/", "https://db.satnogs.org/api/telemetry/"},
        ShownCase{"Password", "https://alice:hunter2@example.org:8443/api/", "https://alice@example.org:8443/api/"},
        ShownCase{"UserOnly", "http://alice@example.org/", "http://alice@example.org/"},
        ShownCase{"AtInThePassword", "https://alice:p@ss@example.org/", "https://alice@example.org/"},
        ShownCase{"Token", "https://example.org/api/?token=s3cret", "https://example.org/api/?token=***"},
        ShownCase{"SeveralParameters", "https://example.org/?a=1&key=s3cret;b", "https://example.org/?a=***&key=***&b"},
        ShownCase{"QueryWithoutPath", "http://example.org?token=s3cret", "http://example.org?token=***"},
        ShownCase{"Fragment", "https://example.org/api/#s3cret", "https://example.org/api/"},
        ShownCase{"AtInThePath", "https://example.org/users/@alice", "https://example.org/users/@alice"},
        ShownCase{"SlashInThePassword", "https://u:pa/ss@example.org/api/", "https://u@example.org/api/"},
        ShownCase{"QuestionMarkInThePassword", "https://u:pa?ss@example.org/", "https://u@example.org/"},
        ShownCase{"HashInThePassword", "https://u:pa#ss@example.org/?t=1", "https://u@example.org/?t=***"},
        ShownCase{"NoScheme", "not a url", "not a url"}),
    qualt1::test::CaseName());

}  // namespace
}  // namespace qualt1
