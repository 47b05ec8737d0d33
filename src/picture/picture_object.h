// The picture component's object: it decodes a picture file with Qt's image readers and places it
// in a rich-text pane. The component is a shared library beside the executable, loaded at start-up.
#pragma once

#include <QRect>

class QString;
class QTextEdit;

namespace tallow {

class IPictureObject {
 public:
  virtual ~IPictureObject() = default;
  // Places the picture at the pane's cursor (scaled down to fit the pane). True when an object was
  // placed, even one that shows nothing because the file could not be decoded.
  virtual bool InsertInto(QTextEdit* edit, const QString& path) = 0;
  // The shown picture's extent in pixels (left, top, right, bottom); empty when it shows nothing.
  virtual QRect Extent() const = 0;
};

using PictureFactory = IPictureObject* (*)();
inline constexpr const char* kPictureFactorySymbol = "CreatePictureObject";

}  // namespace tallow
