// The SiDS form a telemetry server gets for a frame, which frames go at all, and the station's location.
#include "sids_form.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "case_name.h"

namespace qualt1 {
namespace {

// The fields of a URL-encoded form, decoded.
std::map<std::string, std::string> fieldsOf(const std::string& form)
{
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= form.size()) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos) end = form.size();
        const std::string item = form.substr(start, end - start);
        const std::size_t equals = item.find('=');
        std::string value;
        for (std::size_t i = equals + 1; i < item.size(); ++i) {
            if (item[i] == '+') {
                value += ' ';
            } else if (item[i] == '%' && i + 2 < item.size()) {
                value += static_cast<char>(std::stoi(item.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += item[i];
            }
        }
        fields[item.substr(0, equals)] = value;
        start = end + 1;
    }
    return fields;
}

// The frames a line holds, as a station would hand them on, each kept as its form and whether it may go.
struct Heard {
    std::string form;
    bool goes;
};

std::vector<Heard> hear(const std::string& line, std::optional<double> utc, bool fromText = false)
{
    std::vector<Heard> out;
    Station station("DL1ABC");
    const SidsStation sids{"DL1ABC", "99999", 50.1, -10.5};
    station.subscribe([&](const HeardFrame& heard) { out.push_back({sidsForm(heard, sids), forwardable(heard)}); });
    if (fromText) {
        station.read(line + "\n", "pasted text");
    } else {
        station.heard({line, 12.5, 700, 9.0, {}}, utc, "UDP 7355");
    }
    return out;
}

TEST(SidsForm, FieldsAsTheConventionNamesThem)
{
    const std::vector<Heard> frames = hear("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX", 1714864630.25);
    ASSERT_EQ(frames.size(), 1u);
    const std::map<std::string, std::string> fields = fieldsOf(frames[0].form);
    EXPECT_EQ(fields.at("noradID"), "99999");
    EXPECT_EQ(fields.at("source"), "DL1ABC");
    EXPECT_EQ(fields.at("timestamp"), "2024-05-04T23:17:10.250Z");
    // "A45TAUT4...UUXX" in hex: every character received, the closing pair too.
    EXPECT_EQ(fields.at("frame"), "4134355441555434543654414242425454554134413641545555555858");
    EXPECT_EQ(fields.at("locator"), "longLat");
    EXPECT_EQ(fields.at("longitude"), "10.50W");
    EXPECT_EQ(fields.at("latitude"), "50.10N");
    EXPECT_EQ(fields.size(), 7u);
}

struct ForwardCase {
    const char* name;
    std::string line;
    std::optional<double> utc;
    bool fromText;
    bool goes;
};

class ForwardableTest : public testing::TestWithParam<ForwardCase> {};

// Only a frame read exactly, from audio, with its UTC time goes to a server: never a flagged one, never text
// typed or pasted, never a recording's frame without a time of day.
TEST_P(ForwardableTest, OnlyExactFramesWithTheirTime)
{
    const std::vector<Heard> frames = hear(GetParam().line, GetParam().utc, GetParam().fromText);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].goes, GetParam().goes);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ForwardableTest,
    testing::Values(ForwardCase{"Exact", "A45TAUT4T6TABBBTTUA4A6ATUUUXX", 1714864630.0, false, true},
                    ForwardCase{"FieldNotRead", "A45TAUT4T6TAXZBTTUA4A6ATUUUXX", 1714864630.0, false, false},
                    ForwardCase{"ModeNotRead", "A?5TAUT4T6TABBBTTUA4A6ATUUUXX", 1714864630.0, false, false},
                    ForwardCase{"NoTimeOfDay", "A45TAUT4T6TABBBTTUA4A6ATUUUXX", std::nullopt, false, false},
                    ForwardCase{"PastedText", "A45TAUT4T6TABBBTTUA4A6ATUUUXX", std::nullopt, true, false}),
    qualt1::test::CaseName());

// A place is written to two decimals, its side after the rounding: -0.004 is 0.00, north and east.
TEST(SidsForm, PlaceNearTheEquatorAndTheMeridian)
{
    const auto place = [](double latitude, double longitude) {
        const std::map<std::string, std::string> fields =
            fieldsOf(sidsForm("A45TAUT4T6TABBBTTUA4A6ATUUU", 1714864630, {"DL1ABC", "99999", latitude, longitude}));
        return fields.at("latitude") + " " + fields.at("longitude");
    };
    EXPECT_EQ(place(-0.004, -0.004), "0.00N 0.00E");
    EXPECT_EQ(place(-0.006, -0.006), "0.01S 0.01W");
    EXPECT_EQ(place(0.0, 0.0), "0.00N 0.00E");
    EXPECT_EQ(place(-90, -180), "90.00S 180.00W");
}

// A telemetry server's URL: http or https in any case, written in small letters; nothing else.
TEST(SidsForm, ForwardUrlReadOrRefused)
{
    EXPECT_EQ(forwardUrl("HTTP://example.org/api/"), "http://example.org/api/");
    EXPECT_EQ(forwardUrl("Https://Example.org/API/"), "https://Example.org/API/");
    for (const char* bad : {"", "ftp://example.org/", "https://", "example.org/api/", "httpx://a/", "//a/"})
        EXPECT_FALSE(forwardUrl(bad).has_value()) << bad;
}

TEST(SidsForm, LocationReadOrRefused)
{
    EXPECT_EQ(parseLocation("50.1,10.5"), std::pair(50.1, 10.5));
    EXPECT_EQ(parseLocation("-33.92,18.42"), std::pair(-33.92, 18.42));
    for (const char* bad : {"", "50.1", "50.1;10.5", "91,0", "0,181", "north,east", "50.1,10.5,3", "nan,0"})
        EXPECT_FALSE(parseLocation(bad).has_value()) << bad;
}

}  // namespace
}  // namespace qualt1
