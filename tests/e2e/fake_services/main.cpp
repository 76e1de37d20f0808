// fake_services: the chat, speech-recognition and speech-synthesis services on 127.0.0.1,
// over TLS with the test CA's server certificate (the chat service over plain http when the
// scenario says so), playing a scenario, for end-to-end runs of the real program.
//
//   fake_services --scenario FILE [--log FILE] [--ready FILE] [--cert PEM --key PEM]
//                 [--exit-on-stdin-eof]
//
// Once listening it prints {"chat":N,"speech":N,"tts":N} (the three ports) as one line on
// stdout and, with --ready, writes the same to that file (complete when it appears). It ends
// with exit code 0 on SIGTERM or SIGINT, or, with --exit-on-stdin-eof, when stdin closes; with
// exit code 2 and one line on stderr when it cannot start.

#include "e2e/fake_services/chat_service.h"
#include "e2e/fake_services/request_log.h"
#include "e2e/fake_services/scenario.h"
#include "e2e/fake_services/speech_service.h"
#include "e2e/fake_services/tts_service.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tovrin;

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &byte, 1);
}

QByteArray read_file(const QString& path, const char* what) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("cannot read the ") + what + ' ' + path.toStdString() +
                                 ": " + f.errorString().toStdString());
    }
    return f.readAll();
}

QSslConfiguration server_tls(const QString& cert, const QString& key) {
    if (cert.isEmpty() && key.isEmpty()) {
        return test::server_tls();  // the test CA's localhost certificate
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(read_file(cert, "certificate")));
    QSslKey private_key(read_file(key, "key"), QSsl::Ec);
    if (private_key.isNull()) {
        private_key = QSslKey(read_file(key, "key"), QSsl::Rsa);
    }
    config.setPrivateKey(private_key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// Quits the event loop on SIGTERM/SIGINT: the handler only writes to a pipe that the loop
// watches.
void quit_on_signals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) {
        throw std::runtime_error("cannot make the signal pipe");
    }
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void quit_on_stdin_eof(QCoreApplication& app) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            app.quit();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("Fake chat, speech-recognition and speech-synthesis services."));
    args.addHelpOption();
    const QCommandLineOption scenario_option("scenario", "The scenario (JSON).", "file");
    const QCommandLineOption log_option("log", "Where to record every request (JSON lines).",
                                        "file");
    const QCommandLineOption ready_option("ready", "Where to write the ports once listening.",
                                          "file");
    const QCommandLineOption cert_option(
        "cert", "Server certificate (default: $TOVRIN_TEST_CA_DIR/server.pem).", "pem");
    const QCommandLineOption key_option(
        "key", "Server key (default: $TOVRIN_TEST_CA_DIR/server.key).", "pem");
    const QCommandLineOption stdin_option("exit-on-stdin-eof", "End when stdin closes.");
    args.addOptions(
        {scenario_option, log_option, ready_option, cert_option, key_option, stdin_option});
    args.process(app);

    try {
        if (!args.isSet(scenario_option)) {
            throw std::runtime_error("--scenario is required");
        }
        fake::Scenario scenario =
            fake::Scenario::from_json(read_file(args.value(scenario_option), "scenario"));
        const QSslConfiguration tls = server_tls(args.value(cert_option), args.value(key_option));
        fake::RequestLog log(args.value(log_option));

        quit_on_signals(app);
        if (args.isSet(stdin_option)) {
            quit_on_stdin_eof(app);
        }

        fake::SpeechService speech(std::move(scenario.speech), log);
        const bool plain_chat = scenario.chat.plain_http;
        fake::ChatService chat(std::move(scenario.chat), log);
        const auto chat_handler = [&chat](const auto& r) { return chat.handle(r); };
        const auto chat_server = plain_chat
                                     ? std::make_unique<test::FakeHttpsServer>(
                                           chat_handler, test::FakeHttpsServer::Plain{})
                                     : std::make_unique<test::FakeHttpsServer>(chat_handler, tls);
        test::FakeHttpsServer speech_server([&speech](const auto& r) { return speech.handle(r); },
                                            tls);
        fake::TtsService tts(std::move(scenario.tts), log, tls);
        if (chat_server->port() == 0 || speech_server.port() == 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }

        const QByteArray ports = QJsonDocument(QJsonObject{{"chat", chat_server->port()},
                                                           {"speech", speech_server.port()},
                                                           {"tts", tts.port()}})
                                     .toJson(QJsonDocument::Compact);
        if (args.isSet(ready_option)) {
            QSaveFile ready(args.value(ready_option));  // appears complete or not at all
            if (!ready.open(QIODevice::WriteOnly) || ready.write(ports + '\n') < 0 ||
                !ready.commit()) {
                throw std::runtime_error("cannot write the ready file " +
                                         args.value(ready_option).toStdString());
            }
        }
        std::fputs((ports + '\n').constData(), stdout);
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_services: %s\n", e.what());
        return 2;
    }
}
