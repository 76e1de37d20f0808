#pragma once

#include "e2e/fake_services/scenario.h"
#include "support/fake_https_server.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tovrin::fake {

// The reason phrase a server sends with `status` ("Too Many Requests"), or "Unknown".
QByteArray reason_phrase(int status);

// A complete answer with the usual reason phrase.
test::FakeResponse http_answer(int status, const QByteArray& content_type, QByteArray body);

// The answer to a request the scenario makes fail. `usual_error` gives the service's own
// error answer for a status (body and headers), used when the scenario names no body;
// `normal` gives the answer the request would have had, cut short by close_mid_body when the
// scenario names no status. huge_body answers 200 with `content_type` and `failure.size` bytes.
test::FakeResponse failure_answer(const Failure& failure, const QByteArray& content_type,
                                  const std::function<test::FakeResponse(int status)>& usual_error,
                                  const std::function<test::FakeResponse()>& normal);

// One short word for the log: "200", "stall", "close_mid_body 429", ...
QString describe(const test::FakeResponse& response);

// The current time as an HTTP date (RFC 1123), `offset_s` seconds ahead.
QByteArray http_date(qint64 offset_s = 0);

}  // namespace tovrin::fake
