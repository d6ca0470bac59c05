/*
 * Converts a '|'-separated list of description and pattern pairs into Qt name filters of the form
 * "Description (glob glob)".
 */
#include "platform/gui/FileFilter.h"

namespace vorlan {

QStringList FileFilter::toNameFilters(const std::string& filter) {
    QStringList result;
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    // Walks the pairs only while both halves exist. "Video (*.avi;*.mp4)|*.avi;*.mp4|All
    // Files(*.*)|*.*||" splits into six parts, so i takes 0, 2 and 4.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].trimmed();
        // The empty pair from the trailing "||" ends the list. Anything after it is ignored.
        if (description.isEmpty() && patterns.isEmpty()) break;
        // The description's own pattern list is shown again from the patterns, in Qt's spelling.
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        // open > 0 keeps a description that starts with '(' whole. "All Files(*.*)" is cut at
        // index 9 to "All Files".
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        QStringList globs;
        for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString glob = pattern.trimmed();
            globs << (glob == QLatin1String("*.*") ? QStringLiteral("*") : glob);
        }
        // A pair whose pattern half holds no globs adds no filter.
        if (globs.isEmpty()) continue;
        result << description + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

}  // namespace vorlan
