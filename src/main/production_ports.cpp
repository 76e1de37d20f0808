/*
 * Builds the ports of one conversation from configurations that the constructor derives from the
 * settings. With the status line off, open() hands out the plain chat session, listener and
 * speaker. With it on, chat and speaker are wrapped in decorators that forward their calls and
 * report state changes to a window sink, while the listener gets a callback for the same purpose.
 * The decorators rethrow a failure after reporting it, so the caller still has to handle it. Fast
 * mode adds a streaming speaker beside the ordinary one.
 */
#include "main/production_ports.h"

#include "conversation/chat_failure.h"
#include "voice/sentence_speaker.h"
#include "voice/tts_client.h"

#include <exception>
#include <memory>

namespace tovrin {

namespace {

// The status line hears from the ports where the state changes; the worker never reports.
// Each decorator reports through the conversation's own sink, so a superseded conversation's
// reports are dropped like its other posts.
using StatusSink = std::shared_ptr<UiSink>;

void report(const StatusSink& sink, Status status, std::string detail = {}) {
    sink->set_status(StatusUpdate{status, std::move(detail)});
}

// There is no default case: `failing` breaks out to the last return, which also covers a value
// that matches no enumerator.
Status status_of(ChatFailure::Kind kind) {
    switch (kind) {
        case ChatFailure::Kind::no_key:
        case ChatFailure::Kind::key_rejected:
            return Status::chat_key;
        case ChatFailure::Kind::rate_limited:
            return Status::rate_limited;
        case ChatFailure::Kind::too_long:
            return Status::too_long;
        case ChatFailure::Kind::failing:
            break;
    }
    return Status::chat_failing;
}

// Thinking while the request is out; why it failed, when it fails.
class ReportingChat final : public ChatClient {
public:
    ReportingChat(std::unique_ptr<ChatClient> inner, StatusSink sink)
        : m_inner(std::move(inner)), m_sink(std::move(sink)) {}

    std::string complete(const History& history) override {
        return reporting([&] { return m_inner->complete(history); });
    }

    void stream_reply(const History& history,
                      const std::function<void(std::string_view piece)>& on_piece) override {
        reporting([&] { m_inner->stream_reply(history, on_piece); });
    }

private:
    // Runs the request for both methods above. The deduced return type lets one body serve the
    // string of complete() and the void of stream_reply(), since returning a void expression is
    // legal. When a request is rate limited, the sink hears `thinking`, then `rate_limited` with
    // the retry_after() text, and the caller gets the original exception.
    template <typename Request>
    auto reporting(const Request& request) -> decltype(request()) {
        report(m_sink, Status::thinking);
        try {
            return request();
        } catch (const ChatFailure& failure) {
            report(m_sink, status_of(failure.kind()), failure.retry_after());
            throw;
        } catch (const std::exception&) {
            // Other standard exceptions carry no kind, so they get the general status; an
            // exception of another type passes through unreported.
            report(m_sink, Status::chat_failing);
            throw;
        }
    }

    std::unique_ptr<ChatClient> m_inner;
    StatusSink m_sink;
};

// The music stream as the speaker sees it: "speaking" once the reply's sound starts.
class ReportingPlayer final : public MusicPlayer {
public:
    ReportingPlayer(MusicPlayer& inner, StatusSink sink)
        : m_inner(inner), m_sink(std::move(sink)) {}

    void load(const std::string& path) override { m_inner.load(path); }
    void play_once() override {
        m_inner.play_once();
        // Reported after the inner call returns, so a start that throws is not shown as speaking.
        report(m_sink, Status::speaking);
    }
    bool playing() const override { return m_inner.playing(); }
    void halt() override { m_inner.halt(); }
    void free() override { m_inner.free(); }

private:
    MusicPlayer& m_inner;
    StatusSink m_sink;
};

// The production speaker on the reporting music stream; a failed synthesis or playback says so.
class ReportingSpeaker final : public Speaker {
public:
    // Members are initialised in the order they are declared, so m_player copies `sink` before
    // m_sink moves it away.
    ReportingSpeaker(const SpeakConfig& config, ConversationFlags& flags, const Chosen& chosen,
                     MusicPlayer& player, std::stop_token stop, StatusSink sink)
        : m_player(player, sink),
          m_inner(make_speaker(config, flags, chosen, m_player, std::move(stop))),
          m_sink(std::move(sink)) {}

    void speak(const std::string& reply) override {
        try {
            m_inner->speak(reply);
        } catch (...) {
            report(m_sink, Status::voice_failing);
            throw;
        }
    }

private:
    // Members are destroyed in reverse order, so this player also outlives the speaker built on
    // it.
    ReportingPlayer m_player;  // before the speaker that plays on it
    std::unique_ptr<Speaker> m_inner;
    StatusSink m_sink;
};

// Fast mode's speaker: a failed synthesis or playback says so.
class ReportingStreamingSpeaker final : public StreamingSpeaker {
public:
    ReportingStreamingSpeaker(std::unique_ptr<StreamingSpeaker> inner, StatusSink sink)
        : m_inner(std::move(inner)), m_sink(std::move(sink)) {}

    void begin() override { m_inner->begin(); }
    void add(std::string_view piece) override { m_inner->add(piece); }
    // Only this call reports a failure; begin() and add() just forward.
    void finish() override {
        try {
            m_inner->finish();
        } catch (...) {
            report(m_sink, Status::voice_failing);
            throw;
        }
    }

private:
    std::unique_ptr<StreamingSpeaker> m_inner;
    StatusSink m_sink;
};

}  // namespace

// Deps holds references, so the objects behind them must outlive this one.
ProductionPorts::ProductionPorts(const Settings& settings, const HttpTrust& trust, Deps deps,
                                 MicrophoneOpener open_microphone, double pause_scale,
                                 SynthesiserMaker make_synthesiser)
    : m_listen(listen_config(settings, trust)),
      m_speak{tts_config(settings), k_speech_file, pause_scale, std::move(make_synthesiser)},
      m_deps(deps),
      m_fast(settings.fast),
      m_status(settings.status) {
    m_listen.fast = m_fast;
    // Without a given opener, the value from listen_config() stays.
    if (open_microphone) {
        m_listen.open_microphone = std::move(open_microphone);
    }
}

ConversationPorts ProductionPorts::open(std::stop_token stop) {
    ConversationPorts ports;
    if (!m_status) {
        ports = ConversationPorts{
            m_deps.chat.open_session(stop),
            make_listener(m_listen, m_deps.flags, m_deps.console, stop),
            make_speaker(m_speak, m_deps.flags, m_deps.chosen, m_deps.player, stop),
            m_deps.window.sink_for(stop),
        };
    } else {
        // The chat decorator, the speaker's two reporters and the listener's callback each hold a
        // share of this sink, so it lives until the last of them goes. The conversation's own
        // sink, made below, is a separate object.
        const StatusSink sink = m_deps.window.sink_for(stop);
        ports = ConversationPorts{
            std::make_unique<ReportingChat>(m_deps.chat.open_session(stop), sink),
            make_listener(m_listen, m_deps.flags, m_deps.console, stop,
                          [sink](Status status) { report(sink, status); }),
            std::make_unique<ReportingSpeaker>(m_speak, m_deps.flags, m_deps.chosen, m_deps.player,
                                               stop, sink),
            m_deps.window.sink_for(stop),
        };
    }
    // The ordinary speaker stays in place; without fast mode the streaming field keeps its
    // default.
    if (m_fast) {
        // The sentence speaker reports thinking and speaking itself: it knows the first sound.
        ports.streaming_speaker = make_sentence_speaker(
            m_speak, m_deps.flags, m_deps.chosen, m_deps.pcm, m_deps.window.sink_for(stop), stop);
        if (m_status) {
            ports.streaming_speaker = std::make_unique<ReportingStreamingSpeaker>(
                std::move(ports.streaming_speaker), m_deps.window.sink_for(stop));
        }
    }
    return ports;
}

}  // namespace tovrin
