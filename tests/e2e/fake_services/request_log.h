#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <mutex>

namespace tovrin::fake {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The record of every request the fake services received: one JSON object per line, written
// and flushed as it happens so that a test may read the file while the services run. Any
// thread may write. Without a path nothing is kept.
class RequestLog {
public:
    // Truncates the file. Throws std::runtime_error when it cannot be opened.
    explicit RequestLog(const QString& path);

    void write(const QJsonObject& entry);

private:
    std::mutex m_mutex;
    QFile m_file;
};

// Headers as an object keyed by lower-case name; repeated headers are joined with ", ".
// The value of Authorization is reduced to its scheme and length: a real key must never
// land in a file.
QJsonObject headers_json(const HeaderList& headers);

// The query as an object; a `key` parameter is reduced to its length.
QJsonObject query_json(const QUrlQuery& query);

// The target (path and query) with the value of a `key` parameter reduced to its length.
QString redacted_target(const QByteArray& target);

// The first header of that name (case-insensitive), and how many there are.
QByteArray header_value(const HeaderList& headers, const QByteArray& name);
int header_count(const HeaderList& headers, const QByteArray& name);

}  // namespace tovrin::fake
