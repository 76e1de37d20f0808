#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace tovrin {

// An HTTP answer, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray reason;  // the status line's reason phrase
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

}  // namespace tovrin
