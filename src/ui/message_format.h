// Filling the printf-style formats of the language files ("%s %d%%", "%s %I64u / %I64u") without
// printf: the files are user-editable, so a format with more, fewer or other conversions than the
// caller brings must never read past its arguments.
#pragma once

#include <QString>
#include <QStringList>

namespace tallow {

// Each conversion (%s, %S, %d, %i, %u, %c, %C, %I64u, %I64d, %lld, %llu) takes the next argument, as
// text; a conversion without an argument left becomes empty; "%%" is a '%'; anything else stays.
QString FormatMessageText(const QString& format, const QStringList& args);

}  // namespace tallow
