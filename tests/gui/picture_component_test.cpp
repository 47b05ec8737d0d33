#include <gtest/gtest.h>

#include <QImage>
#include <QTextDocument>
#include <QTextEdit>

#include <fstream>

#include "platform/app_folders.h"
#include "support/test_support.h"
#include "ui/startup.h"

namespace tallow {
namespace {

TEST(PictureComponentTest, PlacesPicturesAndReportsWhatItShows) {
  ASSERT_TRUE(RegisterPictureComponent(GetAppDirectory()));
  test::TempDir dir;
  QImage image(800, 400, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(dir / "wide.png")));
  std::ofstream(dir / "broken.jpg") << "\xFF\xD8\xFF\xE0 not really a picture";

  QTextEdit edit;
  edit.resize(300, 400);
  auto picture = CreatePictureObject();
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(picture->InsertInto(&edit, QString::fromStdString(dir / "wide.png")));
  QRect extent = picture->Extent();
  EXPECT_GT(extent.width(), 2);
  EXPECT_LE(extent.width(), 300);  // scaled down to the pane, keeping its shape
  EXPECT_NEAR(double(extent.width()) / extent.height(), 2.0, 0.05);
  EXPECT_TRUE(edit.toHtml().contains("<img"));

  // A file that cannot be decoded gives an object that shows nothing.
  auto broken = CreatePictureObject();
  EXPECT_TRUE(broken->InsertInto(&edit, QString::fromStdString(dir / "broken.jpg")));
  EXPECT_LE(broken->Extent().width(), 2);
  EXPECT_LE(broken->Extent().height(), 2);

  EXPECT_FALSE(RegisterPictureComponent(dir.Path() + "/"));  // no component there
}

}  // namespace
}  // namespace tallow
