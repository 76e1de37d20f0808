#pragma once

#include "e2e/fake_services/request_log.h"
#include "e2e/fake_services/scenario.h"
#include "support/fake_https_server.h"

namespace tovrin::fake {

// The chat-completions service: POST /openai/v1/chat/completions answered the way the real
// one answers (OpenAI-style JSON), with the scenario's replies in order and its failures by
// request number. Requests the real service would reject (wrong path, no or wrong key,
// malformed body, unsupported fields) get its error answers. Runs on the server's thread.
class ChatService {
public:
    ChatService(ChatScenario scenario, RequestLog& log);

    test::FakeResponse handle(const test::FakeRequest& request);

private:
    ChatScenario m_scenario;
    RequestLog& m_log;
    int m_requests = 0;
    int m_answered = 0;
};

}  // namespace tovrin::fake
