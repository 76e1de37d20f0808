// Any secret and any text: redaction ends, leaves no run of ten characters of a long secret
// and no short secret outside the marks, and never grows a text beyond one mark per byte.
// The first byte gives the secret's length, the bytes after it the secret, the rest the text.
#include "common/redact.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t length = std::min<std::size_t>(data[0] % 64, size - 1);
    const std::string secret(reinterpret_cast<const char*>(data + 1), length);
    const std::string text(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);

    const std::string shown = tovrin::Secrets({secret}).redact(text);
    if (shown.size() > text.size() * tovrin::k_redaction_mark.size() + 1) {
        std::abort();
    }
    if (secret.size() >= tovrin::k_secret_run) {
        for (std::size_t i = 0; i + tovrin::k_secret_run <= secret.size(); ++i) {
            if (shown.find(secret.substr(i, tovrin::k_secret_run)) != std::string::npos) {
                std::abort();
            }
        }
    } else if (!secret.empty() && tovrin::k_redaction_mark.find(secret) == std::string::npos) {
        // A short secret that is no part of the mark is nowhere left whole, unless the marks
        // themselves and what is around them spell it.
        std::string between;
        for (std::size_t at = 0; at < shown.size();) {
            if (shown.compare(at, tovrin::k_redaction_mark.size(), tovrin::k_redaction_mark) == 0) {
                between += '\n';
                at += tovrin::k_redaction_mark.size();
            } else {
                between += shown[at++];
            }
        }
        if (secret.find('\n') == std::string::npos && between.find(secret) != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
