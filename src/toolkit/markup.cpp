// The one place where the cell markup and the image attribute strings of the skin are understood.
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <vector>

#include "toolkit/toolkit.h"

namespace tallow {

namespace {

// The skin's font table, by the numbers the markup uses ({f 5}).
QFont SkinFont(int index) {
  QFont font = QApplication::font();
  // Indices outside 0..7 fall back to a regular 13 px font, the same as index 5. The application
  // font supplies the family and any other properties the table does not set.
  switch (index) {
    case 0: font.setPixelSize(12); break;
    case 1: font.setPixelSize(12); font.setBold(true); break;
    case 2: font.setPixelSize(14); break;
    case 3: font.setPixelSize(16); font.setBold(true); break;
    case 4: font.setPixelSize(20); font.setBold(true); break;
    case 5: font.setPixelSize(13); break;
    case 6: font.setPixelSize(13); font.setBold(true); break;
    case 7: font.setPixelSize(14); font.setBold(true); break;
    default: font.setPixelSize(13); break;
  }
  return font;
}

// One piece of parsed markup. It is either styled text, a fixed gap of space pixels, or one frame
// of an image strip. A strip is cut into imageCount frames of equal width, and imageIndex chooses
// the frame.
struct Run {
  enum Kind { kText, kSpace, kImage } kind = kText;
  QString text;  // text, or the image file
  int space = 0;
  int imageCount = 1;
  int imageIndex = 0;
  int font = -1;  // -1: the painter's font
  QColor color;
  bool bold = false;
  bool underline = false;
};

// Scans the markup once and keeps a stack of styles. Each style tag pushes a copy of the top entry
// with one attribute changed, so styles nest. Text gathers until the next known tag and is then
// flushed as one run carrying the top style. Malformed or unknown tags such as "{f}" or "{q 1}"
// stay literal text, and so does a "{" with no "}" after it.
std::vector<Run> ParseMarkup(const QString& markup) {
  std::vector<Run> runs;
  struct Style {
    char tag;
    int font;
    QColor color;
    bool bold;
    bool underline;
  };
  // The bottom entry means the painter's font, no colour and no emphasis. It is never popped,
  // because a closing tag pops only while more than this entry remains; a surplus "{/f}" therefore
  // stays literal text.
  std::vector<Style> stack{{' ', -1, QColor(), false, false}};
  QString text;
  auto flush = [&] {
    if (text.isEmpty()) return;
    Run r;
    r.text = text;
    r.font = stack.back().font;
    r.color = stack.back().color;
    r.bold = stack.back().bold;
    r.underline = stack.back().underline;
    runs.push_back(r);
    text.clear();
  };
  int i = 0;
  while (i < markup.size()) {
    QChar ch = markup[i];
    // "{{" is a literal "{" (EscapeMarkup): names from a disk may hold braces of their own.
    if (ch == '{' && i + 1 < markup.size() && markup[i + 1] == '{') {
      text += ch;
      i += 2;
      continue;
    }
    int close = ch == '{' ? markup.indexOf('}', i + 1) : -1;
    if (close < 0) {
      text += ch;
      ++i;
      continue;
    }
    QString tag = markup.mid(i + 1, close - i - 1);
    QStringList parts = tag.split(' ', Qt::SkipEmptyParts);
    QString head = parts.isEmpty() ? QString() : parts[0];
    bool known = true;
    if (head.startsWith('/') && stack.size() > 1) {
      flush();
      stack.pop_back();  // "{/f}", "{/c}" and the like end the innermost style
    } else if (head == "f" && parts.size() >= 2) {
      flush();
      Style s = stack.back();
      s.tag = 'f';
      s.font = parts[1].toInt();
      stack.push_back(s);
    } else if (head == "c" && parts.size() >= 2) {
      flush();
      Style s = stack.back();
      s.tag = 'c';
      // A nine-character value drops the two digits after "#". For example, "#FF336699" becomes
      // "#336699". Values of any other length go to QColor unchanged.
      s.color = QColor(parts[1].length() == 9 ? "#" + parts[1].mid(3) : parts[1]);
      stack.push_back(s);
    } else if (head == "b" || head == "u") {
      flush();
      Style s = stack.back();
      s.tag = head[0].toLatin1();
      (head == "b" ? s.bold : s.underline) = true;
      stack.push_back(s);
    } else if (head == "x" && parts.size() >= 2) {
      flush();
      Run r;
      r.kind = Run::kSpace;
      r.space = parts[1].toInt();
      runs.push_back(r);
    } else if (head == "i" && parts.size() >= 2) {
      flush();
      Run r;
      r.kind = Run::kImage;
      r.text = parts[1];
      // The count is kept at 1 or more, so the frame width computed in PaintMarkup never divides
      // by zero. A non-numeric count parses as 0 and becomes 1.
      if (parts.size() >= 3) r.imageCount = std::max(1, parts[2].toInt());
      if (parts.size() >= 4) r.imageIndex = parts[3].toInt();
      runs.push_back(r);
    } else {
      known = false;
    }
    // A known tag is skipped up to its "}". For an unknown tag only the "{" is consumed, so the
    // rest of the tag is read again as plain characters.
    if (known) {
      i = close + 1;
    } else {
      text += ch;
      ++i;
    }
  }
  // Flushes any text left after the last tag.
  flush();
  return runs;
}

// A skin font index replaces the base font entirely. Bold and underline can only be added, so a
// bold skin font stays bold.
QFont RunFont(const Run& r, const QFont& base) {
  QFont f = r.font >= 0 ? SkinFont(r.font) : base;
  if (r.bold) f.setBold(true);
  if (r.underline) f.setUnderline(true);
  return f;
}

// Returns an empty string when neither the named file nor, for a .png name, an .svg of the same
// stem exists among the skin resources. Callers treat the empty string as "no image".
QString ResolveSkinPath(const QString& file) {
  QString path = ":/skin/image/" + file;
  if (QFile::exists(path)) return path;
  if (file.endsWith(".png", Qt::CaseInsensitive)) {
    QString svg = ":/skin/image/" + file.left(file.size() - 4) + ".svg";
    if (QFile::exists(svg)) return svg;
  }
  return {};
}

// The third and fourth values are exclusive. For example, "0,0,16,16" gives a 16x16 rect from
// (0,0) to (15,15). Any count other than four gives an empty rect, which callers read as "not
// given".
QRect ParseRect(const QString& text) {
  QStringList v = text.split(',');
  if (v.size() != 4) return {};
  return QRect(QPoint(v[0].trimmed().toInt(), v[1].trimmed().toInt()),
               QPoint(v[2].trimmed().toInt() - 1, v[3].trimmed().toInt() - 1));
}

// Paints the background image before the widget draws itself, the fore image after.
class ImagePainter : public QObject {
 public:
  // Returning false lets the widget paint itself after the background has been drawn. Only the
  // background attribute is painted here; the fore image is a child label.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      QString attr = w->property("_bkimage").toString();
      if (!attr.isEmpty()) {
        QPainter p(w);
        DrawImageAttr(p, w->rect(), ParseImageAttr(attr));
      }
    }
    return false;
  }
};

// A single filter object is created on first use and is shared by every control that has a
// background image.
ImagePainter* Painter() {
  static ImagePainter* painter = new ImagePainter;
  return painter;
}

}  // namespace

// Every "{" is doubled so that ParseMarkup reads it back as a literal brace. A "}" needs no
// escaping, because it only has meaning after an unescaped "{".
QString EscapeMarkup(const QString& text) {
  QString out = text;
  return out.replace('{', "{{");
}

// Keeps only the text runs, so spaces, images and style tags disappear and escaped braces come
// back single.
QString MarkupToPlain(const QString& markup) {
  QString out;
  for (const Run& r : ParseMarkup(markup))
    if (r.kind == Run::kText) out += r.text;
  return out;
}

QString MarkupToHtml(const QString& markup) {
  QString html;
  for (const Run& r : ParseMarkup(markup)) {
    if (r.kind == Run::kSpace) {
      // The pixel gap is approximated as one non-breaking space per 3 pixels, with at least one.
      // For example, "{x 10}" gives 3.
      html += QString("&nbsp;").repeated(std::max(1, r.space / 3));
    } else if (r.kind == Run::kImage) {
      QString path = ResolveSkinPath(r.text);
      if (!path.isEmpty()) html += "<img src=\"" + path + "\" style=\"vertical-align: middle\">";
    } else {
      QString style;
      if (r.font >= 0) {
        QFont f = SkinFont(r.font);
        style += QString("font-size:%1px;").arg(f.pixelSize());
        if (f.bold()) style += "font-weight:bold;";
      }
      if (r.bold) style += "font-weight:bold;";
      if (r.underline) style += "text-decoration:underline;";
      if (r.color.isValid()) style += "color:" + r.color.name() + ";";
      QString escaped = r.text.toHtmlEscaped();
      html += style.isEmpty() ? escaped : "<span style=\"" + style + "\">" + escaped + "</span>";
    }
  }
  return html;
}

// Lays the runs out left to right on a single line and stops once x reaches the right edge. Each
// text run is elided to the width that is left. The painter's font and pen are restored
// afterwards.
void PaintMarkup(QPainter& painter, const QRect& rect, const QString& markup, const QColor& color) {
  painter.save();
  int x = rect.left();
  const int right = rect.right() + 1;
  QFont base = painter.font();
  for (const Run& r : ParseMarkup(markup)) {
    if (x >= right) break;
    if (r.kind == Run::kSpace) {
      x += r.space;
    } else if (r.kind == Run::kImage) {
      QPixmap sprite = SkinImage(r.text);
      if (sprite.isNull()) continue;
      int w = sprite.width() / r.imageCount;
      QRect src(w * std::clamp(r.imageIndex, 0, r.imageCount - 1), 0, w, sprite.height());
      // A frame taller than the rect shrinks while keeping its aspect ratio. For example, a 32x16
      // strip with 2 frames gives w=16; in a 12 px tall rect, h=12 and dw=16*12/16=12. The frame
      // is then centred vertically.
      int h = std::min(sprite.height(), rect.height());
      int dw = h == sprite.height() ? w : w * h / std::max(1, sprite.height());
      QRect dst(x, rect.top() + (rect.height() - h) / 2, dw, h);
      painter.drawPixmap(dst, sprite, src);
      x += dw;
    } else {
      QFont f = RunFont(r, base);
      painter.setFont(f);
      // The run's own colour takes precedence over the colour passed in.
      painter.setPen(r.color.isValid() ? r.color : color);
      QFontMetrics fm(f);
      QString text = fm.elidedText(r.text, Qt::ElideRight, right - x);
      painter.drawText(QRect(x, rect.top(), right - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                       text);
      x += fm.horizontalAdvance(text);
    }
  }
  painter.restore();
}

// Reads key='value' pairs and ignores unknown keys. For example, "file='a.png' source='0,0,16,16'"
// sets a file and a source rect. A "corner" value is kept only when it has exactly four numbers.
// Text with no pair at all is taken as a file name.
ImageAttr ParseImageAttr(const QString& text) {
  ImageAttr attr;
  static const QRegularExpression re(R"((\w+)\s*=\s*'([^']*)')");
  auto it = re.globalMatch(text);
  bool any = false;
  while (it.hasNext()) {
    auto m = it.next();
    any = true;
    QString key = m.captured(1), value = m.captured(2);
    if (key == "file") attr.file = value;
    else if (key == "source") attr.source = ParseRect(value);
    else if (key == "dest") attr.dest = ParseRect(value);
    else if (key == "corner") {
      QStringList v = value.split(',');
      if (v.size() == 4) attr.corner = QMargins(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
    }
  }
  if (!any) attr.file = text.trimmed();  // a bare file name
  return attr;
}

bool SkinImageExists(const QString& file) { return !ResolveSkinPath(file).isEmpty(); }

QPixmap SkinImage(const QString& file, const QSize& size) {
  // Entries are keyed by file name and requested size, so each size of an SVG is rendered only
  // once. Files that fail to resolve are cached as null pixmaps.
  static QHash<QString, QPixmap> cache;
  QString key = file + QString("@%1x%2").arg(size.width()).arg(size.height());
  auto it = cache.find(key);
  if (it != cache.end()) return *it;
  QString path = ResolveSkinPath(file);
  QPixmap pixmap;
  if (path.endsWith(".svg")) {
    QSvgRenderer renderer(path);
    // An SVG is rendered at the requested size when one is given, and otherwise at its default
    // size. A bitmap always loads at its natural size, and the size only distinguishes its cache
    // key.
    QSize s = size.isValid() && !size.isEmpty() ? size : renderer.defaultSize();
    QImage image(s, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    renderer.render(&p);
    p.end();
    pixmap = QPixmap::fromImage(image);
  } else if (!path.isEmpty()) {
    pixmap.load(path);
  }
  cache.insert(key, pixmap);
  return pixmap;
}

QPixmap ImageAttrPixmap(const ImageAttr& attr) {
  QPixmap full = SkinImage(attr.file);
  // Without a source rect the whole image is returned; otherwise only the source part is copied.
  if (full.isNull() || attr.source.isEmpty()) return full;
  return full.copy(attr.source);
}

void DrawImageAttr(QPainter& painter, const QRect& target, const ImageAttr& attr) {
  if (attr.Empty()) return;
  // A dest rect is placed relative to the target's top-left and takes precedence over corner
  // slicing.
  if (!attr.dest.isEmpty()) {
    QRect dst = attr.dest.translated(target.topLeft());
    QPixmap full = SkinImage(attr.file);
    // A whole SVG image placed at dest is drawn at that size, sharp.
    if (attr.source.isEmpty() && ResolveSkinPath(attr.file).endsWith(".svg"))
      painter.drawPixmap(dst.topLeft(), SkinImage(attr.file, dst.size()));
    else if (!full.isNull())
      painter.drawPixmap(dst, full, attr.source.isEmpty() ? full.rect() : attr.source);
    return;
  }
  QPixmap full = SkinImage(attr.file);
  if (full.isNull()) return;
  QRect src = attr.source.isEmpty() ? full.rect() : attr.source;
  const QMargins& c = attr.corner;
  // Without corner margins, the source part is stretched over the whole target.
  if (c.isNull()) {
    painter.drawPixmap(target, full, src);
    return;
  }
  // Nine parts: the corners keep their size, the edges and the middle stretch.
  int sx[4] = {src.left(), src.left() + c.left(), src.right() + 1 - c.right(), src.right() + 1};
  int sy[4] = {src.top(), src.top() + c.top(), src.bottom() + 1 - c.bottom(), src.bottom() + 1};
  int dx[4] = {target.left(), target.left() + c.left(), target.right() + 1 - c.right(), target.right() + 1};
  int dy[4] = {target.top(), target.top() + c.top(), target.bottom() + 1 - c.bottom(), target.bottom() + 1};
  // For example, a 30 px wide source with left and right corners of 4, drawn into a 100 px target,
  // gives sx={0,4,26,30} and dx={0,4,96,100}; the middle 22 px column stretches to 92 px.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
      QRect d(QPoint(dx[col], dy[row]), QPoint(dx[col + 1] - 1, dy[row + 1] - 1));
      // Zero-size pieces are skipped, such as a side with a corner margin of 0.
      if (s.width() > 0 && s.height() > 0 && d.width() > 0 && d.height() > 0) painter.drawPixmap(d, full, s);
    }
}

void SetBkImage(QWidget* control, const QString& attr) {
  if (!control) return;
  // The paint filter reads this property at every paint, so changing the attribute needs only the
  // update below.
  control->setProperty("_bkimage", attr);
  // Removing the filter before installing it keeps it installed once, however often the image is
  // set.
  control->removeEventFilter(Painter());
  control->installEventFilter(Painter());
  control->update();
}

QString GetBkImage(const QWidget* control) { return control ? control->property("_bkimage").toString() : QString(); }

void SetForeImage(QWidget* control, const QString& attr) {
  if (!control) return;
  control->setProperty("_foreimage", attr);
  // The overlay label is created on the first call and reused afterwards. It ignores the mouse, so
  // clicks reach the control beneath it.
  auto* overlay = control->findChild<QLabel*>("_fore", Qt::FindDirectChildrenOnly);
  if (!overlay) {
    overlay = new QLabel(control);
    overlay->setObjectName("_fore");
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setStyleSheet("background: transparent; border: none;");
  }
  ImageAttr a = ParseImageAttr(attr);
  // Without a dest rect the overlay covers the control's rect as it is at the time of this call.
  QRect dest = a.dest.isEmpty() ? control->rect() : a.dest;
  QPixmap pix = a.source.isEmpty() ? SkinImage(a.file, dest.size()) : ImageAttrPixmap(a);
  // The pixmap is scaled into the dest size keeping its aspect ratio, so it may not fill the whole
  // rect.
  overlay->setPixmap(pix.isNull() ? QPixmap() : pix.scaled(dest.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  overlay->setGeometry(dest);
  overlay->show();
  overlay->raise();
}

QString GetForeImage(const QWidget* control) {
  return control ? control->property("_foreimage").toString() : QString();
}

void SetTextColor(QWidget* control, const QString& color) {
  if (!control) return;
  QString c = color.length() == 9 ? "#" + color.mid(3) : color;  // #AARRGGBB: the skin's alpha is always opaque
  // Replaces the control's whole style sheet with this single colour rule.
  control->setStyleSheet(QString("color: %1;").arg(c));
}

}  // namespace tallow
