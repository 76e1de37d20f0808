// Any head a server may send, line by line as the HTTP client reads it: the status line, the
// header lines and the host a redirect points to never crash, and what they give stays in
// its bounds (a three-digit status; a redirect host of printable ASCII, at most 253 bytes).
#include "common/http_response.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tovrin::HttpResponse response;
    for (const QByteArray& line : input.split('\n')) {
        if (const auto status = tovrin::parse_status_line(line)) {
            if (status->status < 100 || status->status > 999) {
                std::abort();
            }
            response.status = status->status;
        } else if (auto header = tovrin::parse_header_line(line)) {
            if (header->first.isEmpty()) {
                std::abort();
            }
            response.headers.append(*header);
        }
    }
    const QUrl request_url(QStringLiteral("https://api.example/openai/v1/chat/completions?key=k"));
    const std::string host = tovrin::redirect_host(response, request_url);
    if (host.size() > 253) {
        std::abort();
    }
    for (const char c : host) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            std::abort();
        }
    }
    return 0;
}
