/*
 * Tests the main window built from its skin, each on a fresh fixture that loads a private copy of
 * the language files, so a language switch in one test does not carry into the next. They check
 * that the controls the window looks up are in the skin, the file type options and their
 * extensions, the start page and minimum size, moving between pages, switching language from the
 * assist menu, and the menu's links and exit. A menu runs its own event loop once its button is
 * clicked, so each test queues its menu actions with test::Later before the click.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QCheckBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include "gui/gui_support.h"
#include "platform/ini_file.h"
#include "toolkit/controls.h"
#include "ui/assist_menu.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"

namespace tallow {
namespace {

// Takes the first shown top-level widget with this object name; hidden ones are skipped, and null
// means none is shown.
QWidget* VisibleTopLevel(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == objectName && w->isVisible()) return w;
  return nullptr;
}

class MainWindowTest : public ::testing::Test {
 protected:
  // The language copy must be loaded before Init so the window takes its texts from it; processing
  // events afterwards lets the posted init step finish before any check.
  void SetUp() override {
    appDir_ = test::UsePrivateLanguageFolder();
    main_.Init();
    main_.Show();
    QCoreApplication::processEvents();  // "windowinit"
  }
  // The copy's folder, ending in a slash, where config.ini is read back after a language switch.
  std::string appDir_;
  CMainWnd main_;
};

TEST_F(MainWindowTest, EveryControlTheWindowLooksUpIsInTheSkin) {
  const char* names[] = {"BtnStart",     "BtnAssist", "BtnScan",  "BtnRecover",       "BtnPrev",     "ToolBar1",
                         "ToolBar2",     "ToolBar3",  "ToolBtn",  "TabScan",          "TabRecover",  "PreviewEdit",
                         "TabPage",      "SelectedFileInfo",      "ToolBar2Logo",     "PartitionListBar",
                         "TypeTree",     "FileList",  "DiskList", "NodePhoto",        "NodeAudio",   "NodeVideo",
                         "Txt1",         "Txt2",      "LblProductName",               "ChkAllListSel",
                         // around the pages and on them
                         "BtnNext",      "SubBar1",   "SubBar2",  "MainTitle",        "minbtn",      "maxbtn",
                         "restorebtn",   "closebtn",  "DiskListHeader",               "LabelDiskInfo",
                         "FileTypePhoto", "FileTypeAudio",        "FileTypeVideo",    "LblPhotoType", "OptPhotoFile",
                         "LblAudioType", "OptAudioFile",          "LblVideoType",     "OptVideoFile", "FileName",
                         "Size",         "ModifiedTime",          "CreatedTime",      "Path",        "Type"};
  for (const char* name : names) EXPECT_NE(main_.FindControl(name), nullptr) << name;
  // The numbered labels Label1 to Label10 must all be present.
  for (int i = 1; i <= 10; ++i) EXPECT_NE(main_.FindControl(QString("Label%1").arg(i)), nullptr) << i;
  // Looked up, but not part of this skin.
  for (const char* name : {"DiskTree", "CheckAll", "TabFileType"}) EXPECT_EQ(main_.FindControl(name), nullptr) << name;
  // GetControl throws SkinError for a name the skin lacks, while FindControl answers null.
  EXPECT_THROW(main_.GetControl("NoSuchControl"), SkinError);

  EXPECT_NE(dynamic_cast<CDiskListUI*>(main_.DiskList), nullptr);
  EXPECT_NE(dynamic_cast<CFileTreeUI*>(main_.TypeTree), nullptr);
  EXPECT_EQ(main_.TypeTree->GetRootNodes().size(), 3u);
  EXPECT_EQ(main_.DiskList->GetColumnCount(), 3);
  EXPECT_EQ(main_.FileList->GetColumnCount(), 7);
  EXPECT_EQ(main_.FileList->GetHeaderItem(1)->objectName(), "FileName");
  // The select-all box lives inside the first header cell of the file list.
  EXPECT_EQ(main_.ChkAllListSel->parentWidget(), main_.FileList->GetHeaderItem(0));
  EXPECT_EQ(main_.TabPage->count(), 4);
  EXPECT_FALSE(main_.TabRecover->isEnabled());
  EXPECT_TRUE(main_.BtnNext->isHidden());
}

TEST_F(MainWindowTest, FileTypeOptionsCarryTheirExtensions) {
  struct Group {
    const char* name;
    int count;
    const char* first;
    const char* last;
  } groups[] = {{"FileTypePhoto", 42, "bmp", "webp"}, {"FileTypeAudio", 19, "mp3", "snd"}, {"FileTypeVideo", 29, "rmvb", "lrv"}};
  for (const Group& g : groups) {
    QWidget* group = main_.GetControl(g.name);
    std::vector<QString> keys;
    // Rows in order; the first row holds the title and the group option.
    for (QObject* row : group->children()) {
      auto* rowWidget = qobject_cast<QWidget*>(row);
      // Non-widget children and the title row, whose name ends in "Row0", hold no extension
      // options.
      if (!rowWidget || rowWidget->objectName().endsWith("Row0")) continue;
      for (QObject* option : rowWidget->children()) {
        auto* box = qobject_cast<QCheckBox*>(option);
        if (!box) continue;
        EXPECT_TRUE(box->isChecked());
        // Every option starts checked, draws its background at the same dest and names an image
        // the skin has.
        EXPECT_TRUE(GetBkImage(box).contains("dest='20,3,38,21'"));
        EXPECT_TRUE(SkinImageExists(ParseImageAttr(GetBkImage(box)).file)) << GetBkImage(box).toStdString();
        keys.push_back(box->property("userdata").toString());
      }
    }
    ASSERT_EQ(static_cast<int>(keys.size()), g.count) << g.name;
    EXPECT_EQ(keys.front(), g.first);
    EXPECT_EQ(keys.back(), g.last);
  }
  auto* jpg = main_.GetControl<QCheckBox>("OptPhoto_jpg");
  EXPECT_EQ(jpg->text(), "JPG/JPEG (.jpg .jpeg)");
  EXPECT_EQ(main_.GetControl<QCheckBox>("OptVideo_rm")->text(), "RM Video Files (.rm)");
  // The MPEG option names both of the format's extensions, so .mpg files are searched for too.
  EXPECT_EQ(main_.GetControl<QCheckBox>("OptVideo_mpeg")->property("userdata").toString(), "mpeg|mpg");
}

TEST_F(MainWindowTest, OpensOnItsStartPageAtItsSize) {
  QWidget* w = main_.GetWidget();
  EXPECT_EQ(w->windowTitle(), "Merrowdale");
  QWidget* root = main_.GetControl("MainWnd");
  EXPECT_GE(root->width(), 1000);
  EXPECT_GE(root->height(), 650);
  // The minimum holds the client area of 1000 by 650 inside the shadow frame.
  EXPECT_GE(w->minimumWidth(), 1000);
  EXPECT_GE(w->minimumHeight(), 650);
  // A fresh window is on its start page, with the disk and recovery toolbars hidden.
  EXPECT_EQ(main_.GetCurrentPage(), kPageStart);
  EXPECT_TRUE(main_.ToolBar3->isHidden());
  EXPECT_TRUE(main_.ToolBar2->isHidden());
  EXPECT_FALSE(main_.SubBar1->isHidden());
  EXPECT_EQ(main_.LblProductName->text(), "Tallowmere Photo Recovery");
  EXPECT_EQ(main_.BtnStart->text(), "Start Recovery");
}

TEST_F(MainWindowTest, StartAndBackMoveBetweenPages) {
  main_.BtnStart->click();
  EXPECT_EQ(main_.GetCurrentPage(), kPageDisk);
  EXPECT_FALSE(main_.ToolBar2->isHidden());
  EXPECT_FALSE(main_.ToolBar3->isHidden());
  EXPECT_TRUE(main_.SubBar1->isHidden());
  EXPECT_FALSE(main_.BtnScan->isHidden());
  EXPECT_TRUE(main_.BtnRecover->isHidden());
  EXPECT_EQ(main_.TabScan->text(), "Choose Media");
  EXPECT_EQ(main_.Txt1->text(), "Select the Media to Scan");
  EXPECT_EQ(GetBkImage(main_.ToolBar2Logo), "file='scan_files.png' dest='15,5,65,55'");
  EXPECT_EQ(GetForeImage(main_.TabScan), "file='btn_scan.png' dest='49,5,81,37'");
  main_.BtnPrev->click();
  EXPECT_EQ(main_.GetCurrentPage(), kPageStart);
}

// Opens the assist menu, picks "Language" and then the language with that identifier.
void ChooseLanguageFromMenu(CMainWnd& main, const QString& id, QString* markedBefore) {
  // The outer Later fires inside the menu loop that BtnAssist starts and clicks "item_language",
  // which opens the submenu in a loop of its own; the inner Later, queued just before that click,
  // runs there, notes the marked item and picks id.
  test::Later([&main, id, markedBefore] {
    QWidget* menuWidget = VisibleTopLevel("menu_assistWindow");
    ASSERT_NE(menuWidget, nullptr);
    CWindowUI* menu = CWindowUI::FromWidget(menuWidget);
    test::Later([id, markedBefore] {
      QWidget* subWidget = VisibleTopLevel("menu_languageWindow");
      ASSERT_NE(subWidget, nullptr);
      CWindowUI* sub = CWindowUI::FromWidget(subWidget);
      // The marked language is the item with a background image; the last such item wins.
      for (QAbstractButton* item : subWidget->findChildren<QAbstractButton*>())
        if (!GetBkImage(item).isEmpty()) *markedBefore = item->objectName();
      sub->GetControl<QAbstractButton>(id)->click();
    });
    menu->GetControl<QAbstractButton>("item_language")->click();
  });
  main.BtnAssist->click();  // runs the menu until a choice is made
  QCoreApplication::processEvents();  // the posted language-changed message
}

TEST_F(MainWindowTest, LanguageSwitchFromTheMenuRewritesConfigAndTexts) {
  main_.BtnStart->click();
  QString marked;
  ChooseLanguageFromMenu(main_, "German", &marked);
  EXPECT_EQ(marked, "English");
  // The choice lands in the copy's config.ini, and texts already on screen, the page's and the
  // tree's, switch at once.
  EXPECT_EQ(ReadIniString(appDir_ + "config.ini", "DefaultLanguage", "Default", ""), "German");
  EXPECT_EQ(main_.BtnStart->text(), "Wiederherstellung starten");
  EXPECT_EQ(main_.LblProductName->text(), "Tallowmere Fotorettung");
  EXPECT_EQ(main_.Txt1->text(), QString::fromUtf8("Datenträger zum Durchsuchen wählen"));  // the page's texts too
  EXPECT_EQ(main_.NodePhoto->GetText(), "Fotos");
  // The other entries of config.ini stay.
  EXPECT_EQ(ReadIniString(appDir_ + "config.ini", "Languages", "German", ""), "Deutsch");

  // Choosing the current language again rewrites and reloads it; the mark has moved.
  ChooseLanguageFromMenu(main_, "German", &marked);
  // The mark moved to German after the first switch.
  EXPECT_EQ(marked, "German");
  EXPECT_EQ(main_.BtnStart->text(), "Wiederherstellung starten");

  ChooseLanguageFromMenu(main_, "English", &marked);
  EXPECT_EQ(main_.BtnStart->text(), "Start Recovery");
}

TEST_F(MainWindowTest, MenuPagesAndExit) {
  std::vector<QString> opened;
  // The opener catches each URL instead of opening a browser, so the four items can be checked in
  // order.
  SetUrlOpener([&](const QString& url) { opened.push_back(url); });
  for (const char* item : {"item_help", "item_faq", "item_about", "item_support"}) {
    test::Later([item] {
      CWindowUI* menu = CWindowUI::FromWidget(VisibleTopLevel("menu_assistWindow"));
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(GetControlText(menu->GetControl("item_help")), "Help");  // from the language file
      menu->GetControl<QAbstractButton>(item)->click();
    });
    main_.BtnAssist->click();
  }
  // Clearing the opener keeps later tests from recording into this test's vector.
  SetUrlOpener(nullptr);
  EXPECT_EQ(opened, (std::vector<QString>{kUserGuideUrl, kGuideUrl, kAboutUrl, kSupportUrl}));

  // Exit ends every loop that runs, down to the application's.
  bool loopEnded = false;
  // Exit must end the application's own loop too, so the menu is opened from a timer inside
  // QCoreApplication::exec; loopEnded shows the menu click returned, and exec returning 0 shows
  // the outer loop quit.
  QTimer::singleShot(0, [&] {
    test::Later([] {
      CWindowUI* menu = CWindowUI::FromWidget(VisibleTopLevel("menu_assistWindow"));
      ASSERT_NE(menu, nullptr);
      menu->GetControl<QAbstractButton>("item_exit")->click();
    });
    main_.BtnAssist->click();
    loopEnded = true;
  });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(loopEnded);
}

}  // namespace
}  // namespace tallow
