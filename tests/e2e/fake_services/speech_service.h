#pragma once

#include "e2e/fake_services/request_log.h"
#include "e2e/fake_services/scenario.h"
#include "support/fake_https_server.h"

#include <QByteArray>

#include <optional>

namespace tovrin::fake {

// What a FLAC upload's STREAMINFO block says.
struct FlacInfo {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    qint64 samples = 0;
};

// Reads the stream marker and STREAMINFO of a FLAC file; nullopt when `data` does not start
// like one.
std::optional<FlacInfo> read_flac_info(const QByteArray& data);

// The speech-recognition service: POST /speech-api/v2/recognize with a FLAC upload, answered
// line per object the way the real one answers, with the scenario's transcripts in order
// (one per answered upload; afterwards nothing is understood) and its failures by request
// number. An upload the real service would reject (no key, not FLAC, a rate that is not the
// audio's) gets its error answer. Runs on the server's thread.
class SpeechService {
public:
    SpeechService(SpeechScenario scenario, RequestLog& log);

    test::FakeResponse handle(const test::FakeRequest& request);

private:
    SpeechScenario m_scenario;
    RequestLog& m_log;
    int m_requests = 0;
    int m_answered = 0;
};

}  // namespace tovrin::fake
