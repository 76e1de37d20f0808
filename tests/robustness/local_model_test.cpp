// A local model server (llama.cpp's, Ollama's): the chat service on this machine over plain
// http, another model, and no key, so the program sends no Authorization at all.
#include "robustness/rig.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::Attempt;

TEST(LocalModel, AConversationOverPlainHttpWithNoKey) {
    QJsonObject scenario = test::base_scenario();
    scenario.insert("chat", QJsonObject{{"replies", QJsonArray{test::k_reply}},
                                        {"model", "qwen2.5:0.5b"},
                                        {"key_required", false},
                                        {"plain_http", true}});
    test::FakeServices services(scenario);
    Settings settings = test::settings_for(services);
    settings.groq_api_key.clear();
    settings.chat_model = "qwen2.5:0.5b";
    ASSERT_EQ(settings.chat_url.scheme(), "http");

    test::ProgramRig rig(
        settings, [](int attempt) { return attempt == 1 ? Attempt::phrase : Attempt::hold; });
    rig.click("btn");
    ASSERT_TRUE(rig.microphone().wait_holding(2, 20s));

    EXPECT_EQ(rig.pass_lines(),
              (std::vector<std::string>{std::string("YOU: ") + test::k_phrase,
                                        std::string("Kalvex: ") + test::k_reply}));
    const auto asked = services.log("chat");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["answer"].toString(), "200");
    EXPECT_EQ(asked[0]["body"]["model"].toString(), "qwen2.5:0.5b");
    EXPECT_FALSE(asked[0]["headers"].toObject().contains("authorization"));
    EXPECT_EQ(asked[0]["headers"]["content-type"].toString(), "application/json");
}

}  // namespace
}  // namespace tovrin
