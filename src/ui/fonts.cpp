#include "ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

#include <vector>

namespace tovrin {

namespace {

struct Candidate {
    QString family;
    bool bold;  // the narrow stand-ins for Impact need bold to carry its weight
};

struct FaceRow {
    Face face;
    std::vector<Candidate> candidates;  // in order of preference
    QString last_resort;                // after the emoji family, never before it
};

// Segoe UI and Verdana get different faces, and so do Garamond and Georgia, so that each
// font button in the settings shows a face of its own.
const std::vector<FaceRow>& face_table() {
    static const std::vector<FaceRow> rows = {
        {Face::impact,
         {{"Impact", false},
          {"Liberation Sans Narrow", true},
          {"Roboto Condensed", true},
          {"DejaVu Sans Condensed", true}},
         "DejaVu Sans Condensed"},
        {Face::garamond, {{"Garamond", false}, {"EB Garamond", false}}, "DejaVu Serif"},
        {Face::arial, {{"Arial", false}, {"Liberation Sans", false}}, "DejaVu Sans"},
        {Face::segoe_ui, {{"Segoe UI", false}, {"Open Sans", false}}, "DejaVu Sans"},
        {Face::consolas, {{"Consolas", false}, {"Inconsolata", false}}, "DejaVu Sans Mono"},
        {Face::georgia, {{"Georgia", false}, {"Liberation Serif", false}}, "DejaVu Serif"},
        {Face::verdana, {{"Verdana", false}, {"DejaVu Sans", false}}, "DejaVu Sans"},
    };
    return rows;
}

// Only families that are really installed count: fontconfig answers a missing name with a
// substitute, which is how "Impact" turns into dingbats.
bool installed(const QString& family) {
    static const QStringList families = QFontDatabase::families();
    return families.contains(family, Qt::CaseInsensitive);
}

}  // namespace

bool named_family_installed(Face face) {
    for (const FaceRow& row : face_table()) {
        if (row.face == face) {
            return installed(row.candidates.front().family);
        }
    }
    return false;
}

QFont font_for(Face face, int points) {
    QFont font;
    font.setPointSize(points);
    for (const FaceRow& row : face_table()) {
        if (row.face != face) {
            continue;
        }
        QStringList families;
        bool bold = false;
        for (const Candidate& c : row.candidates) {
            if (installed(c.family)) {
                families << c.family;
                bold = c.bold;
                break;
            }
        }
        families << QStringLiteral("Noto Color Emoji") << row.last_resort;
        font.setFamilies(families);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        break;
    }
    return font;
}

}  // namespace tovrin
