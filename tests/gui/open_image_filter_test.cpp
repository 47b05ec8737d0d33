// The Open Image File dialog of the main window: the names it offers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include "gui/gui_support.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"

namespace tallow {
namespace {

// The patterns of each filter of a dialog's filter text ("Name (*.a *.b);;All (*)").
std::vector<QStringList> FilterPatterns(const QString& filter) {
  std::vector<QStringList> out;
  for (const QString& part : filter.split(";;")) {
    qsizetype open = part.lastIndexOf('('), close = part.lastIndexOf(')');
    out.push_back(open >= 0 && close > open ? part.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts)
                                            : QStringList{});
  }
  return out;
}

bool Matches(const QStringList& patterns, const QString& name) {
  for (const QString& p : patterns)
    if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(name).hasMatch()) return true;
  return false;
}

TEST(OpenImageFilterTest, OffersTheUsualImageNamesAndAllFiles) {
  test::UsePrivateLanguageFolder();
  CMainWnd main;
  main.Init();
  QString filter;
  SetFileDialogHook([&](const FileDialogRequest& request) {
    if (request.kind == FileDialogKind::kOpenFile) filter = request.filter;
    return QString();  // cancelled: nothing is added
  });
  main.LoadImageFile();
  SetFileDialogHook(nullptr);
  std::vector<QStringList> filters = FilterPatterns(filter);
  ASSERT_EQ(filters.size(), 2u) << filter.toStdString();
  for (const char* name : {"card.img", "card.dd", "card.raw", "card.bin", "card.iso", "card.dmg", "card.001",
                           "card.vhd", "CARD.IMG", "SDCARD.DD"})
    EXPECT_TRUE(Matches(filters[0], name)) << name;
  for (const char* name : {"card.img.txt", "notes.txt", "card.002"}) EXPECT_FALSE(Matches(filters[0], name)) << name;
  // The second filter takes any file: an image may have any name.
  EXPECT_TRUE(filter.split(";;")[1].startsWith("All Files"));
  EXPECT_TRUE(Matches(filters[1], "card"));
  EXPECT_TRUE(Matches(filters[1], "card.e01x"));
}

}  // namespace
}  // namespace tallow
