#include "picture/picture_object.h"

#include <QImage>
#include <QImageReader>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

namespace tallow {
namespace {

class PictureObject : public IPictureObject {
 public:
  bool InsertInto(QTextEdit* edit, const QString& path) override {
    if (!edit) return false;
    QImageReader reader(path);
    reader.setAutoTransform(true);  // camera pictures carry their orientation
    QImage image = reader.read();
    if (image.isNull()) {
      // A file that cannot be decoded inserts nothing, clears the extent and still returns true,
      // as the interface describes.
      extent_ = {};
      return true;
    }
    // The room is the contents rectangle less 24 px each way, and scaling happens only when both
    // sides of the room exceed 16 px. For example, an 800x600 pane gives a room of 776x576, and a
    // 1600x1200 picture becomes 768x576.
    QSize room = edit->contentsRect().size() - QSize(24, 24);
    if (room.width() > 16 && room.height() > 16 && (image.width() > room.width() || image.height() > room.height()))
      image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The counter is shared by every object and pane, so each inserted picture gets a distinct
    // resource name and never replaces an earlier one.
    static int counter = 0;
    QUrl name(QString("picture://%1").arg(++counter));
    edit->document()->addResource(QTextDocument::ImageResource, name, image);
    QTextCursor cursor = edit->textCursor();
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignCenter);
    cursor.mergeBlockFormat(centred);
    QTextImageFormat format;
    format.setName(name.toString());
    // The size is set to the scaled image, so the pane shows it at exactly the extent recorded
    // below.
    format.setWidth(image.width());
    format.setHeight(image.height());
    cursor.insertImage(format);
    extent_ = QRect(0, 0, image.width(), image.height());
    return true;
  }
  QRect Extent() const override { return extent_; }

 private:
  QRect extent_;
};

}  // namespace
}  // namespace tallow

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() { return 0; }

// The object is allocated with new, so the caller must delete it.
extern "C" __attribute__((visibility("default"))) tallow::IPictureObject* CreatePictureObject() {
  return new tallow::PictureObject;
}
