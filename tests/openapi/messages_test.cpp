// The data interface's messages of messages.json, read by the intake: each
// case's verdict there is the intake's. The node test document.mjs checks the
// same cases against the documented message schema, so that the document
// admits what the intake reads and refuses what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/api/data_interface/messages.h"

namespace {

TEST(Messages, IntakeVerdictsAreTheFixturesVerdicts) {
    std::ifstream in(OPENAPI_TEST_DIR "/messages.json");
    ASSERT_TRUE(in) << "messages.json";
    std::stringstream text;
    text << in.rdbuf();
    const auto cases = nlohmann::ordered_json::parse(text.str());
    ASSERT_GE(cases.size(), 50u);
    std::size_t accepted = 0;
    for (const auto& c : cases) {
        const std::string body = c.at("body").dump();
        const auto read = tolvane_backend::api::data_interface::read_wrapper(body);
        const bool expected = c.at("intake") == "accepted";
        EXPECT_EQ(bool(read), expected) << c.at("name").get<std::string>() << ": " << body << "\n"
                                         << (read ? "accepted" : read.error().message);
        accepted += expected ? 1 : 0;
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, cases.size());
}

}  // namespace
