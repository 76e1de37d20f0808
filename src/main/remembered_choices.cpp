/*
 * Keeps the reply choices in a small key-value text file, read by load() and replaced as a whole
 * by save(). Both turn the failures they check for into logged warnings, so the window carries on
 * with defaults or with choices that are not kept.
 */
#include "main/remembered_choices.h"

#include "common/key_value_text.h"
#include "common/user_dirs.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <stdexcept>

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lc_settings, "tovrin.settings")

// Three short lines; anything much larger is not ours.
constexpr qint64 k_max_size = 4096;

}  // namespace

RememberedChoices::RememberedChoices(QString dir) : m_dir(std::move(dir)) {}

QString RememberedChoices::path() const {
    return m_dir + QStringLiteral("/choices.conf");
}

std::optional<ReplyChoices> RememberedChoices::load() const {
    const QFileInfo info(path());
    // A missing file is the normal first run, so it gives no warning.
    if (!info.exists()) {
        return std::nullopt;
    }
    QFile file(path());
    // Only a regular file is opened: anything else in its place could block the window.
    if (!info.isFile() || info.size() > k_max_size || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lc_settings).noquote()
            << "cannot read the remembered choices" << path() << "; starting with the defaults";
        return std::nullopt;
    }
    // The limit is applied again because the file may have grown since its size was taken. A file
    // of exactly 4096 bytes is still read.
    const QByteArray bytes = file.read(k_max_size);
    const KeyValueText text = parse_key_value_text(std::string_view(bytes.data(), bytes.size()));
    std::vector<std::string> problems;
    // A parse problem does not discard the file: the lines that were parsed still go to
    // choices_from(), and the warning reads path, line number, then reason.
    if (text.problem) {
        problems.push_back(std::to_string(text.problem->number) + ": " + text.problem->what +
                           ", ignored from there on");
    }
    const ReplyChoices choices = choices_from(text.lines, problems);
    for (const std::string& problem : problems) {
        qCWarning(lc_settings).noquote() << path() + u':' + QString::fromStdString(problem);
    }
    return choices;
}

void RememberedChoices::save(const ReplyChoices& choices) const {
    try {
        make_private_dir(m_dir);
    } catch (const std::runtime_error& e) {
        qCWarning(lc_settings).noquote() << "cannot remember the choices:" << e.what();
        return;
    }
    QSaveFile file(path());
    const std::string text = to_text(choices);
    // The order matters: commit() is reached only once the whole text is written. After an earlier
    // failure QSaveFile drops its temporary file and the previous choices stay as they were.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        qCWarning(lc_settings).noquote()
            << "cannot remember the choices in" << path() << ":" << file.errorString();
    }
}

}  // namespace tovrin
