/*
 * Appends each entry it is given to the log file as one compact JSON line, and turns headers,
 * queries and targets into forms fit for that log. The constructor leaves m_file closed for an
 * empty path, and write() takes a closed file as the sign to drop the entry. The mutex covers only
 * the file; the helper functions work on their arguments alone and share no state.
 */
#include "e2e/fake_services/request_log.h"

#include <QJsonDocument>
#include <QUrl>

#include <stdexcept>

namespace tovrin::fake {

namespace {

QString length_only(const QString& value) {
    return QStringLiteral("<%1 chars>").arg(value.size());
}

}  // namespace

RequestLog::RequestLog(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the request log " + path.toStdString() + ": " +
                                 m_file.errorString().toStdString());
    }
}

void RequestLog::write(const QJsonObject& entry) {
    std::lock_guard lock(m_mutex);
    if (!m_file.isOpen()) {
        return;
    }
    m_file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    // Pushes QFile's buffer out while the lock is still held, so a reader need not wait for later
    // entries.
    m_file.flush();
}

QJsonObject headers_json(const HeaderList& headers) {
    QJsonObject out;
    for (const auto& [raw_name, raw_value] : headers) {
        const QString name = QString::fromLatin1(raw_name).toLower();
        QString value = QString::fromLatin1(raw_value);
        // "Bearer abc123" becomes "Bearer <6 chars>"; a value without a space is replaced whole.
        // This has to come before the join below, so that each repeated header is reduced on its
        // own.
        if (name == QLatin1String("authorization")) {
            const auto space = value.indexOf(' ');
            value = space < 0 ? length_only(value)
                              : value.left(space + 1) + length_only(value.mid(space + 1));
        }
        if (out.contains(name)) {
            value = out.value(name).toString() + QStringLiteral(", ") + value;
        }
        out.insert(name, value);
    }
    return out;
}

QJsonObject query_json(const QUrlQuery& query) {
    QJsonObject out;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        out.insert(name, name == QLatin1String("key") ? length_only(value) : value);
    }
    return out;
}

QString redacted_target(const QByteArray& target) {
    const auto mark = target.indexOf('?');
    if (mark < 0) {
        return QString::fromLatin1(target);
    }
    // Works on the raw bytes so that order and percent-encoding stay as sent:
    // "/p?key=abcd&lang=en" becomes "/p?key=<4 chars>&lang=en".
    QList<QByteArray> items = target.mid(mark + 1).split('&');
    for (QByteArray& item : items) {
        if (item.startsWith("key=")) {
            item = "key=" + length_only(QString::fromLatin1(item.mid(4))).toLatin1();
        }
    }
    return QString::fromLatin1(target.left(mark + 1) + items.join('&'));
}

QByteArray header_value(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

int header_count(const HeaderList& headers, const QByteArray& name) {
    int n = 0;
    for (const auto& [k, v] : headers) {
        n += k.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    return n;
}

}  // namespace tovrin::fake
