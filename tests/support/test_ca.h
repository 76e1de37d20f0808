#pragma once

#include "common/http_client.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace tovrin::test {

// The certificates the test_ca fixture made (TOVRIN_TEST_CA_DIR).
QString test_ca_dir();
QString test_ca_file();  // ca.pem, the CA clients are told to trust

// A server configuration with the localhost certificate signed by the test CA, or by the
// CA nobody trusts.
QSslConfiguration server_tls(bool trusted = true);

// What a client configured with TOVRINAI_CA_FILE=test_ca_file() would use: Qt's (the voice's
// WebSocket) and the HTTP clients'.
QSslConfiguration client_tls();
HttpTrust client_trust();

}  // namespace tovrin::test
