#pragma once

#include "ui/reply_choices.h"

#include <QString>

#include <optional>

namespace tovrin {

// The settings screen's choices kept between runs (the remember setting), in a state file of
// their own: <dir>/choices.conf. GUI thread.
class RememberedChoices {
public:
    explicit RememberedChoices(QString dir);

    // The choices saved by an earlier run; std::nullopt when there are none. A saved value
    // that cannot be used is left out with a warning (log category tovrin.settings); a file
    // that cannot be read gives a warning and std::nullopt.
    std::optional<ReplyChoices> load() const;

    // Writes `choices` to a temporary file beside the state file and renames it over it, so a
    // crash never leaves half a file; makes the folder (0700) first. A failure is a warning,
    // never a stop.
    void save(const ReplyChoices& choices) const;

    QString path() const;

private:
    QString m_dir;
};

}  // namespace tovrin
