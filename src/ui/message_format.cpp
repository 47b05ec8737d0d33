/*
 * Fills a printf-style format from a list of strings in one left-to-right scan: each recognized
 * conversion, after an optional length prefix, takes the next string, so no format can read past
 * the list.
 */
#include "ui/message_format.h"

namespace tallow {

QString FormatMessageText(const QString& format, const QStringList& args) {
  QString out;
  out.reserve(format.size() + 32);
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    qsizetype j = i + 1;
    if (format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // Length prefixes: I64, ll, l, h.
    if (format.mid(j, 3) == "I64") j += 3;
    else if (format.mid(j, 2) == "ll") j += 2;
    else if (j < format.size() && (format[j] == 'l' || format[j] == 'h')) j += 1;
    if (j < format.size() && QString("sSdiucC").contains(format[j])) {
      // When the strings have run out, the conversion yields nothing but still advances next.
      if (next < args.size()) out += args[next];
      ++next;
      i = j;
    } else {
      // An unrecognized letter, as in "%5d", keeps only the '%'; the scan goes on from '5' and
      // copies the rest as text.
      out += c;
    }
  }
  return out;
}

}  // namespace tallow
