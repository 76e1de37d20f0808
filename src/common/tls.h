#pragma once

#include <QSslConfiguration>
#include <QString>

namespace tovrin {

// The TLS configuration every client uses: the system's trusted CAs, plus the CA in
// `extra_ca_file` when one is named (a proxy's or a test's). Peers are always verified.
// Throws std::runtime_error when the named file cannot be read or holds no certificate.
QSslConfiguration tls_configuration(const QString& extra_ca_file);

}  // namespace tovrin
