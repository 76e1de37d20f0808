#include "common/http_client.h"

#include "common/endpoint.h"

#include <QFile>
#include <QSslCertificate>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <new>

namespace tovrin {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using K = TransportError::Kind;

// A real answer's head is a few KiB. libcurl holds one header line to 100 KiB and a whole
// head to 300 KiB itself; the head we keep is bounded more tightly still.
constexpr qsizetype k_max_head_bytes = 64 * 1024;

std::string seconds_text(milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

std::string kib_text(qint64 bytes) {
    return std::to_string(bytes / 1024) + " KiB";
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's own defaults, as Debian built it: the system's CA bundle and CA directory.
std::string built_in_path(CURLINFO which) {
    global_init();
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    char* path = nullptr;
    if (easy && curl_easy_getinfo(easy.get(), which, &path) == CURLE_OK && path != nullptr) {
        return path;
    }
    return {};
}

// Printable, single-line and bounded: library texts may quote what a peer sent.
std::string printable(std::string_view text, std::size_t limit = 120) {
    std::string out;
    for (const char c : text.substr(0, limit)) {
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return text.size() > limit ? out + "..." : out;
}

// What OpenSSL said of a failed handshake, without libcurl's framing (which names the host
// and port).
std::string tls_reason(std::string_view error_buffer, CURLcode code) {
    std::string_view why = error_buffer;
    for (const std::string_view prefix : {"SSL certificate problem: ", "SSL: "}) {
        if (why.starts_with(prefix)) {
            why.remove_prefix(prefix.size());
        }
    }
    if (const auto at = why.find(" in connection to "); at != std::string_view::npos) {
        why = why.substr(0, at);
    }
    if (why.empty()) {
        why = curl_easy_strerror(code);
    }
    return printable(why);
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
    const HttpLimits& limits;
    const BodySink& sink;
    HttpResponse response = {};
    bool head_complete = false;  // the final (non-1xx) answer's head is in
    qsizetype head_bytes = 0;
    qint64 body_bytes = 0;
    bool head_too_large = false;
    bool body_too_large = false;
    std::exception_ptr sink_failure = nullptr;

    bool to_sink() const { return sink && response.status >= 200 && response.status < 300; }
};

std::size_t on_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const QByteArrayView line(data, static_cast<qsizetype>(size));
    if (t.head_complete) {
        return size;  // a chunked body's trailer: not ours to keep
    }
    t.head_bytes += static_cast<qsizetype>(size);
    if (t.head_bytes > k_max_head_bytes) {
        t.head_too_large = true;
        return 0;
    }
    if (const auto status = parse_status_line(line)) {
        // A new answer: after an interim 1xx one, the final answer starts afresh.
        t.response.status = status->status;
        t.response.reason = status->reason;
        t.response.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        t.head_complete = t.response.status >= 200;
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && !t.response.headers.isEmpty()) {
        // A folded continuation of the header before.
        t.response.headers.back().second += ' ' + QByteArray(line.trimmed().toByteArray());
    } else if (auto header = parse_header_line(line)) {
        t.response.headers.append(*std::move(header));
    }
    return size;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.body_bytes += static_cast<qint64>(size);
    if (t.body_bytes > t.limits.max_body) {
        t.body_too_large = true;
        return 0;
    }
    if (t.to_sink()) {
        try {
            t.sink(std::string_view(data, size));
        } catch (...) {
            t.sink_failure = std::current_exception();
            return 0;
        }
    } else {
        t.response.body.append(data, static_cast<qsizetype>(size));
    }
    return size;
}

}  // namespace

// ---- trust ------------------------------------------------------------------------------------

HttpTrust::HttpTrust() {
    static const std::string bundle = built_in_path(CURLINFO_CAINFO);
    static const std::string directory = built_in_path(CURLINFO_CAPATH);
    m_bundle_file = bundle;
    m_directory = directory;
}

HttpTrust HttpTrust::system_and(const QString& extra_ca_file) {
    const HttpTrust system;
    return with_system(system.m_bundle_file, system.m_directory, extra_ca_file);
}

HttpTrust HttpTrust::with_system(const std::string& system_bundle, const std::string& system_dir,
                                 const QString& extra_ca_file) {
    HttpTrust trust;
    trust.m_bundle_file = system_bundle;
    trust.m_directory = system_dir;
    if (extra_ca_file.isEmpty()) {
        return trust;
    }
    QFile file(extra_ca_file);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the CA file " + extra_ca_file.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        throw std::runtime_error("the CA file " + extra_ca_file.toStdString() +
                                 " holds no PEM certificate");
    }
    // libcurl takes one bundle, which replaces the system's: the extra CA goes beside the
    // system's directory of hashed certificates, which stays in use and is read only for the
    // issuer a peer needs. Without such a directory, the extra CA is added to the system's
    // bundle rather than named instead of it (the bundle is then parsed whole at each new
    // connection).
    std::string pem;
    if (QFile bundle(QString::fromStdString(system_bundle));
        system_dir.empty() && !system_bundle.empty() && bundle.open(QIODevice::ReadOnly)) {
        pem = bundle.readAll().toStdString();
        pem += '\n';
    }
    for (const QSslCertificate& c : certificates) {
        pem += c.toPem().toStdString();
    }
    trust.m_pem = std::make_shared<const std::string>(std::move(pem));
    return trust;
}

// ---- the session --------------------------------------------------------------------------------

struct HttpSession::Impl {
    HttpTrust trust;
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi{nullptr, curl_multi_cleanup};
    std::unique_ptr<CURL, void (*)(CURL*)> easy{nullptr, curl_easy_cleanup};
    char error[CURL_ERROR_SIZE] = {};

    void configure(const HttpRequest& request, const HttpLimits& limits, Transfer& transfer,
                   const Slist& headers, const QByteArray& url);
    TransportError failure(CURLcode code, const Transfer& transfer, const HttpLimits& limits);
};

HttpSession::HttpSession(HttpTrust trust) : m_impl(std::make_unique<Impl>()) {
    global_init();
    m_impl->trust = std::move(trust);
    m_impl->multi.reset(curl_multi_init());
    m_impl->easy.reset(curl_easy_init());
    if (!m_impl->multi || !m_impl->easy) {
        throw std::runtime_error("cannot start the HTTP client");
    }
}

HttpSession::~HttpSession() = default;

void HttpSession::Impl::configure(const HttpRequest& request, const HttpLimits& limits,
                                  Transfer& transfer, const Slist& headers, const QByteArray& url) {
    CURL* e = easy.get();
    // A reset keeps the connection, which belongs to the multi handle's cache.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // A redirect comes back to the caller as an answer: the key and the request never go to
    // another address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/1.1 only: the services speak it, the test fakes speak it, and the bounds held here
    // are then the ones the tests prove; HTTP/2 would bring another framing, with its own
    // buffers and limits, that no test of ours exercises.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A large upload goes out at once instead of waiting on the server's delayed ACK.
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    // The *_proxy variables do not apply: every service is reached directly (as the voice's
    // WebSocket is), and a variable in the environment cannot route the key elsewhere.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // No Accept-Encoding is sent and nothing is inflated: a body is bounded as it came.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    // A body announced as too long is refused before it is read; a chunked one is counted.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's CAs: its directory of hashed certificates where there is one (each issuer
    // read when a peer needs it), else its bundle (parsed whole at each new connection).
    if (!trust.directory().empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, trust.directory().c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_CAINFO,
                         trust.bundle_file().empty() ? nullptr : trust.bundle_file().c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (trust.pem()) {
        curl_blob blob{const_cast<char*>(trust.pem()->data()), trust.pem()->size(),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.constData());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
}

TransportError HttpSession::Impl::failure(CURLcode code, const Transfer& t,
                                          const HttpLimits& limits) {
    const std::string body_too_large = "the response is larger than " + kib_text(limits.max_body);
    if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return {K::too_large, body_too_large};
    }
    const std::string_view said(error);
    // libcurl's own bounds on a head: 100 KiB for one line, which it reports as running out
    // of memory, and 300 KiB for the whole head ("Too large response headers").
    if (t.head_too_large ||
        (!t.head_complete &&
         (code == CURLE_OUT_OF_MEMORY || said.starts_with("Too large response headers")))) {
        return {K::too_large, "the response head is larger than " + kib_text(k_max_head_bytes)};
    }
    long os_error = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_error);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return {K::connect, "host not found"};
        case CURLE_COULDNT_CONNECT:
            if (os_error == ENETUNREACH || os_error == EHOSTUNREACH || os_error == ENETDOWN) {
                return {K::connect, "the network is unavailable"};
            }
            return {K::connect, os_error == ECONNREFUSED ? "connection refused" : "cannot connect"};
        case CURLE_OPERATION_TIMEDOUT:
            return {K::connect, "could not connect within " + seconds_text(limits.connect_timeout)};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return {K::tls, "TLS failure: " + tls_reason(said, code)};
        case CURLE_GOT_NOTHING:
            return {K::other, "the server closed the connection"};
        case CURLE_PARTIAL_FILE:
            return {K::other, "the server closed the connection mid-response"};
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            if (said.find("chunked-encoding") != std::string_view::npos ||
                said.find("hexadecimal") != std::string_view::npos) {
                return {K::other, "the response is malformed (" + printable(said) + ")"};
            }
            if (t.response.status != 0) {
                return {K::other, "the server closed the connection mid-response"};
            }
            return {K::other, "the server closed the connection"};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_BAD_CONTENT_ENCODING:
            return {K::other, "the response is malformed (" + printable(said) + ")"};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {K::refused, "the address's scheme is not allowed"};
        default:
            // libcurl's fixed words for the code: they never quote the URL.
            return {K::other, std::string("network error: ") + curl_easy_strerror(code)};
    }
}

HttpResponse HttpSession::send(const HttpRequest& request, const HttpLimits& limits,
                               std::stop_token stop, const BodySink& body_sink) {
    const QString scheme = request.url.scheme().toLower();
    if (scheme == QLatin1String("http") && !is_loopback_host(request.url)) {
        throw TransportError(K::refused,
                             "plain http is allowed only to this machine (localhost, 127.x.x.x "
                             "or [::1]); use https");
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        throw TransportError(K::refused, "the address's scheme is not allowed");
    }
    if (stop.stop_requested()) {
        throw TransportError(K::abandoned, "abandoned");
    }

    Slist headers;
    const auto add = [&](const QByteArray& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.constData());
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        static_cast<void>(headers.release());
        headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        add(name + ": " + value);
    }
    // No "Expect: 100-continue" wait before a large upload: the services answer at once.
    add("Expect:");

    Transfer transfer{.limits = limits, .sink = body_sink};
    const QByteArray url = request.url.toEncoded();
    m_impl->error[0] = '\0';
    m_impl->configure(request, limits, transfer, headers, url);

    CURLM* multi = m_impl->multi.get();
    CURL* easy = m_impl->easy.get();
    curl_multi_add_handle(multi, easy);
    // Taken off however the wait ends: mid-transfer, that closes the connection.
    const std::unique_ptr<CURL, std::function<void(CURL*)>> attached(
        easy, [multi](CURL* e) { curl_multi_remove_handle(multi, e); });
    // A superseded conversation wakes the wait at once.
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

    const auto deadline = steady_clock::now() + limits.total_timeout;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) {
            break;
        }
        if (stop.stop_requested()) {
            throw TransportError(K::abandoned, "abandoned");
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0)) {
            throw TransportError(K::timeout,
                                 "timed out after " + seconds_text(limits.total_timeout));
        }
        curl_multi_poll(multi, nullptr, 0,
                        static_cast<int>(std::min<milliseconds::rep>(left.count(), 1000)), nullptr);
    }

    if (transfer.sink_failure) {
        std::rethrow_exception(transfer.sink_failure);
    }
    if (result != CURLE_OK) {
        throw m_impl->failure(result, transfer, limits);
    }
    if (!transfer.head_complete) {
        throw TransportError(K::other, "no HTTP response");
    }
    return std::move(transfer.response);
}

}  // namespace tovrin
