// The rules of the results page, as tables: tri-states, sort directions and orders, extension
// folding, the option map read from the real file-type page and the search pattern, and the
// checked-files map with the summary on the real window. (The search text's conversion is tested
// with the search window.)
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>
#include <QLabel>
#include <QTextEdit>

#include <algorithm>
#include <numeric>
#include <set>

#include "gui/gui_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/results_view.h"

namespace tallow {
namespace {

ResultRecord Record(const char* name, uint64_t size = 0, uint64_t modified = 0, bool folder = false) {
  ResultRecord r;
  r.SetName(name);
  r.size = size;
  r.modified = modified;
  r.isFolder = folder ? 1 : 0;
  return r;
}

TEST(ResultsRulesTest, TriStateOfCheckedRows) {
  struct Case {
    const char* name;
    int64_t checked, rows;
    TriState want;
  } cases[] = {
      {"none of three", 0, 3, TriState::kUnchecked},
      {"two of three", 2, 3, TriState::kHalf},
      {"three of three", 3, 3, TriState::kChecked},
      {"one of one", 1, 1, TriState::kChecked},
      {"empty list", 0, 0, TriState::kUnchecked},
  };
  for (const Case& c : cases) EXPECT_EQ(TriStateOf(c.checked, c.rows), c.want) << c.name;
}

TEST(ResultsRulesTest, SortDirectionsToggleFromEachColumnsFirstDirection) {
  struct Case {
    const char* column;
    int tag, want;
  } cases[] = {
      {"FileName", 0, 1},      {"FileName", 1, -1},     {"FileName", -1, 1},  // A to Z first
      {"Type", 0, 1},          {"Type", 1, -1},
      {"Size", 0, -1},         {"Size", -1, 1},         {"Size", 1, -1},  // largest first
      {"ModifiedTime", 0, -1}, {"CreatedTime", 0, -1},  {"CreatedTime", -1, 1},
      {"Path", 0, 0},          {"Path", 1, 1},  // keeps its tag
  };
  for (const Case& c : cases) EXPECT_EQ(NextSortDirection(c.column, c.tag), c.want) << c.column << " " << c.tag;
}

TEST(ResultsRulesTest, SortOrdersByColumn) {
  std::vector<ResultRecord> rows = {Record("b.JPG", 300, 133'000'000'000'000'000), Record("A.jpg", 20),
                                    Record("folder", 0, 0, true), Record("c.Png", 1000, 132'000'000'000'000'000)};
  auto order = [&](const QString& column) {
    std::vector<int> idx(rows.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return SortsBefore(column, rows[a], rows[b]); });
    return idx;
  };
  EXPECT_EQ(order("FileName"), (std::vector<int>{1, 0, 3, 2}));  // case does not count
  EXPECT_EQ(order("Size"), (std::vector<int>{2, 1, 0, 3}));      // folders before files
  EXPECT_EQ(order("Type"), (std::vector<int>{2, 0, 1, 3}));      // "folder" < "JPG" = "jpg" < "Png"
  // By time, not by text: a file time of 0 ("----") comes first, 2019 before 2022.
  EXPECT_EQ(order("ModifiedTime"), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(order("Path"), (std::vector<int>{0, 1, 2, 3}));
}

TEST(ResultsRulesTest, ExtensionsAndCellTexts) {
  struct Case {
    const char* name;
    const char* normalised;
    const char* type;
  } cases[] = {
      {"IMG_1.JPEG", "jpg", "JPEG"}, {"scan.TIFF", "tif", "TIFF"}, {"a.scr", "pcx", "scr"},
      {"tune.midi", "mid", "midi"},  {"song.m4p", "m4a", "m4p"},   {"clip.rm", "rm", "rm"},
      {"pic.HEIF", "heic", "HEIF"}, {"clip.MPG", "mpeg", "MPG"}, {"README", "", "file"},        {"archive.tar.gz", "gz", "gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeExtension(c.name), c.normalised) << c.name;
    EXPECT_EQ(FileTypeText(Record(c.name)), c.type) << c.name;
  }
  EXPECT_EQ(FileTypeText(Record("DCIM", 0, 0, true)), "folder");
  EXPECT_EQ(FileTimeText(0), "    ----    ");
  EXPECT_EQ(OptionTypeName("JPG/JPEG (.jpg .jpeg)"), "JPG/JPEG");
  EXPECT_EQ(OptionTypeName("No brackets"), "No brackets");
  EXPECT_EQ(OptionIcon("file='FileIcon/jpg.png' dest='20,3,38,21'"), "file='FileIcon/jpg.png'");
}

class ResultsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UsePrivateLanguageFolder();
    main_.Init();
    main_.Show();
    QCoreApplication::processEvents();  // "windowinit" builds the option map
  }
  // Fills the search results and shows them, as the search window's end does.
  void Show(const std::vector<const char*>& names) {
    RecordVector& results = main_.SearchResults();
    results.clear();
    uint32_t n = 0;
    for (const char* name : names) {
      ResultRecord r = Record(name, 1000 + n);
      r.volumeTag = 1001;
      r.recordNumber = ++n;
      results.push_back(r);
    }
    main_.Results().ClearChecked();
    main_.HandleMessage(kWmSearchEnded, 0, 0, &answer_);
  }
  CTreeNodeUI* Child(CTreeNodeUI* base, const char* ext) {
    for (CTreeNodeUI* c : base->GetChildren())
      if (c->GetTag().toString() == ext) return c;
    return nullptr;
  }
  CMainWnd main_;
  qintptr answer_ = 0;
};

TEST_F(ResultsPageTest, OptionMapAndSearchPatternComeFromTheFileTypePage) {
  const ExtensionOptionMap& map = main_.Results().OptionMap();
  // Every option's extension is a key; "rm" is offered twice, once for audio and once for video.
  std::set<QString> extensions;
  int options = 0;
  int keys = 0;
  for (const char* group : {"FileTypePhoto", "FileTypeAudio", "FileTypeVideo"})
    for (QAbstractButton* button : main_.GetControl(group)->findChildren<QAbstractButton*>())
      if (button->property("userdata").isValid()) {
        ++options;
        // An option may name several extensions ("mpeg|mpg"): each is a key of its own.
        for (const QString& ext : button->property("userdata").toString().split('|')) {
          ++keys;
          extensions.insert(ext);
        }
      }
  EXPECT_GE(options, 38 + 19 + 29);
  EXPECT_EQ(map.size(), static_cast<size_t>(keys - 1));
  EXPECT_EQ(map.size(), extensions.size());
  EXPECT_EQ(map.at("mpg").text, map.at("mpeg").text);
  ASSERT_TRUE(map.count("rm"));
  EXPECT_EQ(map.at("rm").group, 2);  // the later, video option wins
  EXPECT_EQ(map.at("rm").text, "RM Video Files (.rm)");
  std::string pattern = main_.Results().SearchPattern();
  EXPECT_EQ(pattern.rfind("*.3g2|*.3gp|*.acd|", 0), 0u) << pattern;
  EXPECT_NE(pattern.back(), '|');
  EXPECT_NE(pattern.find("*.jpg|"), std::string::npos);
  // The second extensions the options name are searched too.
  for (const char* alias : {"*.jpeg|", "*.tiff|", "*.scr|", "*.midi|", "*.m4p|"})
    EXPECT_NE(pattern.find(alias), std::string::npos) << alias;
  EXPECT_EQ(BuildSearchPattern({}).rfind("*.bmp|", 0), 0u);
}

TEST_F(ResultsPageTest, TypeTreeGroupsAndCounts) {
  Show({"a.jpg", "b.JPEG", "c.jpg", "d.cr2", "e.cr2", "song.mp3", "clip.rm", "notes.xyz"});
  EXPECT_EQ(main_.GetCurrentPage(), kPageResults);
  EXPECT_TRUE(main_.TabRecover->isEnabled());
  ASSERT_EQ(main_.NodePhoto->GetChildren().size(), 2u);
  EXPECT_EQ(main_.NodePhoto->GetChildren()[0]->GetText(), "Canon (2)");  // cr2 before jpg
  EXPECT_EQ(main_.NodePhoto->GetChildren()[1]->GetText(), "JPG/JPEG (3)");
  EXPECT_EQ(main_.NodePhoto->GetChildren()[1]->GetFolderImage(), "file='FileIcon/jpg.png'");
  EXPECT_EQ(main_.NodePhoto->GetText(), "Photo (5)");
  EXPECT_EQ(main_.NodeAudio->GetText(), "Audio (1)");
  ASSERT_EQ(main_.NodeVideo->GetChildren().size(), 1u);
  EXPECT_EQ(main_.NodeVideo->GetChildren()[0]->GetText(), "RM Video Files (1)");
  EXPECT_FALSE(main_.NodeVideo->isHidden());
  // The first type is selected and listed.
  EXPECT_EQ(main_.TypeTree->GetSelectedNode(), main_.NodePhoto->GetChildren()[0]);
  EXPECT_EQ(main_.FileList->GetCount(), 2);
  EXPECT_TRUE(main_.FileList->IsVirtual());
  EXPECT_EQ(main_.Txt2->text().contains(">8<"), true) << main_.Txt2->text().toStdString();

  // Nothing found: no base node shows, the list stays empty.
  Show({});
  EXPECT_TRUE(main_.NodePhoto->isHidden());
  EXPECT_TRUE(main_.NodeAudio->isHidden());
  EXPECT_TRUE(main_.NodeVideo->isHidden());
  EXPECT_EQ(main_.FileList->GetCount(), 0);
}

TEST_F(ResultsPageTest, ChecksOnRowsHeaderAndNodes) {
  Show({"a.jpg", "b.jpg", "c.jpg", "d.png"});
  CTreeNodeUI* jpg = Child(main_.NodePhoto, "jpg");
  main_.TypeTree->SelectNode(jpg);
  auto* header = static_cast<QCheckBox*>(main_.ChkAllListSel);
  EXPECT_FALSE(main_.BtnRecover->isEnabled());
  EXPECT_EQ(main_.SelectedFileInfo->text(), "No files selected");

  // 2 of 3 rows: half; the third makes it whole.
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 0, 1);
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 1, 1);
  EXPECT_EQ(header->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(jpg->GetCheckState(), Qt::PartiallyChecked);
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::PartiallyChecked);
  EXPECT_EQ(main_.FileList->GetRowCheck(0), 1);
  EXPECT_EQ(main_.FileList->GetRowCheck(2), 0);
  EXPECT_EQ(main_.SelectedFileInfo->text(), "Selected: 1.95 KB in 2 files");
  EXPECT_TRUE(main_.BtnRecover->isEnabled());
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 2, 1);
  EXPECT_EQ(header->checkState(), Qt::Checked);
  EXPECT_EQ(jpg->GetCheckState(), Qt::Checked);
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::PartiallyChecked);  // png is not checked

  // The header box unchecks every file of the shown type, and checks them again.
  header->click();
  EXPECT_EQ(main_.GetCheckedFiles().size(), 0u);
  EXPECT_EQ(jpg->GetCheckState(), Qt::Unchecked);
  EXPECT_EQ(main_.FileList->GetRowCheck(1), 0);
  header->click();
  EXPECT_EQ(main_.GetCheckedFiles().size(), 3u);
  // A click on a half-checked header box clears it.
  main_.SendNotify(main_.FileList, kNotifyListCheckClick, 0, 0);
  ASSERT_EQ(header->checkState(), Qt::PartiallyChecked);
  header->click();
  EXPECT_EQ(header->checkState(), Qt::Unchecked);
  EXPECT_EQ(main_.GetCheckedFiles().size(), 0u);

  // The base node checks every photo of every type, and unchecks them again.
  main_.NodePhoto->GetCheckBox()->click();
  EXPECT_EQ(main_.GetCheckedFiles().size(), 4u);
  EXPECT_EQ(header->checkState(), Qt::Checked);
  EXPECT_EQ(main_.SelectedFileInfo->text(), "Selected: 3.91 KB in 4 files");
  // Checks survive a change of the shown type.
  main_.TypeTree->SelectNode(Child(main_.NodePhoto, "png"));
  EXPECT_EQ(main_.FileList->GetRowCheck(0), 1);
  main_.NodePhoto->GetCheckBox()->click();
  EXPECT_TRUE(main_.GetCheckedFiles().empty());
  EXPECT_FALSE(main_.BtnRecover->isEnabled());
}

TEST_F(ResultsPageTest, ACategoryListsTheFilesOfAllItsTypesAndTheListFollowsTheTree) {
  Show({"a.jpg", "b.jpg", "c.png", "d.cr2", "song.mp3", "clip.rm"});
  CListUI* list = main_.FileList;
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < list->GetCount(); ++i) out << list->GetCellText(i, 1);
    return out;
  };
  struct Case {
    const char* what;
    CTreeNodeUI* node;
    QStringList files;
  } cases[] = {
      {"photo category", main_.NodePhoto, {"d.cr2", "a.jpg", "b.jpg", "c.png"}},  // type after type
      {"audio category", main_.NodeAudio, {"song.mp3"}},
      {"png type", Child(main_.NodePhoto, "png"), {"c.png"}},
      {"video category", main_.NodeVideo, {"clip.rm"}},
      {"jpg type", Child(main_.NodePhoto, "jpg"), {"a.jpg", "b.jpg"}},
      {"photo category again", main_.NodePhoto, {"d.cr2", "a.jpg", "b.jpg", "c.png"}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.node, nullptr) << c.what;
    main_.PreviewEdit->setPlainText("stale preview");
    main_.TypeTree->SelectNode(c.node);
    EXPECT_EQ(names(), c.files) << c.what;
    // The first row is selected and previewed: the previous file's preview is gone.
    EXPECT_EQ(list->GetCurSel(), 0) << c.what;
    EXPECT_FALSE(main_.PreviewEdit->toPlainText().contains("stale")) << c.what;
  }
  // Checks in a category reach the types' boxes, and a type's check shows in the category's rows.
  main_.SendNotify(list, kNotifyListCheckClick, 3, 1);  // c.png, the only png
  EXPECT_EQ(Child(main_.NodePhoto, "png")->GetCheckState(), Qt::Checked);
  EXPECT_EQ(Child(main_.NodePhoto, "jpg")->GetCheckState(), Qt::Unchecked);
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::PartiallyChecked);
  EXPECT_EQ(static_cast<QCheckBox*>(main_.ChkAllListSel)->checkState(), Qt::PartiallyChecked);
  main_.SendNotify(list, kNotifyListCheckClick, 1, 1);  // a.jpg: one jpg of two
  EXPECT_EQ(Child(main_.NodePhoto, "jpg")->GetCheckState(), Qt::PartiallyChecked);
  main_.TypeTree->SetNodeChecked(Child(main_.NodePhoto, "jpg"), true);
  main_.TypeTree->SetNodeChecked(Child(main_.NodePhoto, "cr2"), true);
  EXPECT_EQ(list->GetRowCheck(2), 1);
  EXPECT_EQ(static_cast<QCheckBox*>(main_.ChkAllListSel)->checkState(), Qt::Checked);
  EXPECT_EQ(main_.GetCheckedFiles().size(), 4u);
  // The header box of a category unchecks all its files.
  static_cast<QCheckBox*>(main_.ChkAllListSel)->click();
  EXPECT_TRUE(main_.GetCheckedFiles().empty());
  EXPECT_EQ(main_.NodePhoto->GetCheckState(), Qt::Unchecked);
}

TEST_F(ResultsPageTest, HeaderClicksSortTheShownFiles) {
  Show({"b.jpg", "C.jpg", "a.jpg"});  // sizes 1000, 1001, 1002
  CListUI* list = main_.FileList;
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < list->GetCount(); ++i) out << list->GetCellText(i, 1);
    return out;
  };
  list->SelectItem(1);  // "C.jpg"
  main_.SendNotify(list->GetHeaderItem(2), kNotifyHeaderClick);  // Size
  EXPECT_EQ(names(), (QStringList{"a.jpg", "C.jpg", "b.jpg"}));   // largest first
  EXPECT_EQ(GetBkImage(list->GetHeaderItem(2)), "file='list_header_desc.png' corner='0,1,13,1'");
  EXPECT_EQ(list->GetCurSel(), 1);  // the selection stays on its file
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);  // FileName
  EXPECT_EQ(names(), (QStringList{"a.jpg", "b.jpg", "C.jpg"}));
  EXPECT_EQ(GetBkImage(list->GetHeaderItem(2)), "file='list_header_bg.png' corner='0,1,0,1'");
  EXPECT_EQ(GetBkImage(list->GetHeaderItem(1)), "file='list_header_asc.png' corner='0,1,13,1'");
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  EXPECT_EQ(names(), (QStringList{"C.jpg", "b.jpg", "a.jpg"}));
  // Checks follow their files through a sort.
  main_.SendNotify(list, kNotifyListCheckClick, 0, 1);  // C.jpg
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  EXPECT_EQ(list->GetRowCheck(2), 1);
  EXPECT_EQ(list->GetRowCheck(0), 0);
}

TEST_F(ResultsPageTest, NamesSortWholeAndEqualNamesKeepTheirPlaces) {
  // Long names that differ only after their 16th byte; equal names in two cases; prefixes.
  Show({"holiday_2024_img_0002.jpg", "ab.jpg", "holiday_2024_img_0001.jpg", "AB.jpg", "holiday_2024_img_.jpg",
        "abc.jpg"});
  CListUI* list = main_.FileList;
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < list->GetCount(); ++i) out << list->GetCellText(i, 1);
    return out;
  };
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  EXPECT_EQ(names(), (QStringList{"ab.jpg", "AB.jpg", "abc.jpg", "holiday_2024_img_.jpg", "holiday_2024_img_0001.jpg",
                                  "holiday_2024_img_0002.jpg"}));
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  EXPECT_EQ(names(), (QStringList{"holiday_2024_img_0002.jpg", "holiday_2024_img_0001.jpg", "holiday_2024_img_.jpg",
                                  "abc.jpg", "ab.jpg", "AB.jpg"}));
}

TEST_F(ResultsPageTest, NamesSortByTheNumbersInThem) {
  // Carved files are named by their sector: 13890 comes after 5224, not before it.
  Show({"13890.jpg", "5224.jpg", "img10.jpg", "IMG2.jpg", "img_0007.jpg", "img_7.jpg", "img_.jpg", "100.jpg",
        "99.jpg", "000.jpg"});
  CListUI* list = main_.FileList;
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < list->GetCount(); ++i) out << list->GetCellText(i, 1);
    return out;
  };
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  const QStringList ascending{"000.jpg",  "99.jpg",   "100.jpg",      "5224.jpg",  "13890.jpg",
                              "IMG2.jpg", "img10.jpg", "img_.jpg", "img_0007.jpg", "img_7.jpg"};
  EXPECT_EQ(names(), ascending);
  main_.SendNotify(list->GetHeaderItem(1), kNotifyHeaderClick);
  QStringList descending{"img_0007.jpg", "img_7.jpg"};  // equal numbers keep their shown order
  for (int i = static_cast<int>(ascending.size()) - 3; i >= 0; --i) descending << ascending[i];
  EXPECT_EQ(names(), descending);
  // The rule the header uses is the one the pure comparison states.
  EXPECT_TRUE(SortsBefore("FileName", Record("5224.jpg"), Record("13890.jpg")));
  EXPECT_FALSE(SortsBefore("FileName", Record("13890.jpg"), Record("5224.jpg")));
}

TEST_F(ResultsPageTest, OneFileIsSingularInBothLanguages) {
  struct Case {
    const char* language;
    std::vector<const char*> found;
    int checked;
    const char* foundText;
    const char* selected;
  } cases[] = {
      {"English", {"a.jpg"}, 1, " file was found.", "Selected: 1000 Bytes in 1 file"},
      {"English", {"a.jpg", "b.jpg"}, 2, " files were found.", "Selected: 1.95 KB in 2 files"},
      {"German", {"a.jpg"}, 1, " Datei gefunden.", "Ausgewählt: 1000 Bytes in 1 Datei"},
      {"German", {"a.jpg", "b.jpg"}, 2, " Dateien gefunden.", "Ausgewählt: 1.95 KB in 2 Dateien"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), c.language));
    main_.ApplyLanguage();
    Show(c.found);
    for (int row = 0; row < c.checked; ++row) main_.SendNotify(main_.FileList, kNotifyListCheckClick, row, 1);
    EXPECT_TRUE(main_.Txt2->text().contains(QString(">%1<").arg(c.found.size()))) << main_.Txt2->text().toStdString();
    EXPECT_TRUE(main_.Txt2->text().contains(c.foundText)) << c.language << " " << main_.Txt2->text().toStdString();
    EXPECT_EQ(main_.SelectedFileInfo->text(), QString::fromUtf8(c.selected)) << c.language;
  }
  ASSERT_TRUE(SetCurrentLanguage(GetLanguageTable(), "English"));
  main_.ApplyLanguage();
}

TEST_F(ResultsPageTest, ColumnsResizeByDraggingTheirHeadersRightEdge) {
  Show({"a.jpg", "b.jpg"});
  CListUI* list = main_.FileList;
  auto mouse = [](QWidget* item, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QPointF local(x, 10);
    QMouseEvent event(type, local, item->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(item, &event);
  };
  struct Case {
    int column;
    int grabX;  // from the right edge
    int dragBy;
    int wantDelta;
  } cases[] = {
      {5, -2, 90, 90},    // Path wider
      {1, -1, -60, -60},  // Name narrower
      {2, -1, -500, 24 - 76},  // Size no narrower than the least width
      {3, -40, 50, 0},    // a press inside the item is no drag
      {0, -2, 50, 0},     // the check column keeps its width
  };
  for (const Case& c : cases) {
    CListHeaderItemUI* item = list->GetHeaderItem(c.column);
    int before = item->width();
    QString bk = GetBkImage(item);
    mouse(item, QEvent::MouseButtonPress, before + c.grabX, Qt::LeftButton);
    mouse(item, QEvent::MouseMove, before + c.grabX + c.dragBy, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(item->width(), before + c.wantDelta) << c.column;
    EXPECT_EQ(list->GetView()->columnWidth(c.column), item->width()) << c.column;  // the rows follow
    mouse(item, QEvent::MouseButtonRelease, before + c.grabX + c.dragBy, Qt::NoButton);
    // A drag does not sort; a plain click does.
    if (c.wantDelta != 0) {
      EXPECT_EQ(GetBkImage(item), bk) << c.column;
    }
  }
}

TEST_F(ResultsPageTest, SpaceAndTheRowMenuTickTheHighlightedRows) {
  Show({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.png"});
  CListUI* list = main_.FileList;
  QTreeView* view = list->GetView();
  auto highlight = [&](std::vector<int> rows) {
    view->selectionModel()->clearSelection();
    for (int row : rows)
      view->selectionModel()->select(view->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  auto checks = [&] {
    std::vector<int> out;
    for (int row = 0; row < list->GetCount(); ++row) out.push_back(list->GetRowCheck(row));
    return out;
  };
  auto* header = static_cast<QCheckBox*>(main_.ChkAllListSel);
  CTreeNodeUI* jpg = Child(main_.NodePhoto, "jpg");

  // Space ticks the highlighted rows; when all of them are ticked it unticks them.
  highlight({0, 2});
  test::PressKey(view, Qt::Key_Space);
  EXPECT_EQ(checks(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(main_.SelectedFileInfo->text(), "Selected: 1.96 KB in 2 files");
  EXPECT_EQ(header->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(jpg->GetCheckState(), Qt::PartiallyChecked);
  highlight({0, 1, 2, 3});  // two ticked, two not: all ticked
  test::PressKey(view, Qt::Key_Space);
  EXPECT_EQ(checks(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(header->checkState(), Qt::Checked);
  EXPECT_EQ(jpg->GetCheckState(), Qt::Checked);
  highlight({1, 3});
  test::PressKey(view, Qt::Key_Space);
  EXPECT_EQ(checks(), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(main_.GetCheckedFiles().size(), 2u);

  // The menu: Untick and Tick act on the highlighted rows, Preview shows the current row again.
  highlight({0, 1});
  auto action = [&](QMenu* menu, const char* id) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == QString::fromStdString(LookupText(main_.Messages(), id))) return a;
    return nullptr;
  };
  std::unique_ptr<QMenu> menu(main_.Results().MakeRowMenu(main_.GetWidget()));
  ASSERT_TRUE(action(menu.get(), "MSG0812") && action(menu.get(), "MSG0813") && action(menu.get(), "MSG0814") &&
              action(menu.get(), "MSG0815"));
  action(menu.get(), "MSG0815")->trigger();
  EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1, 0}));
  action(menu.get(), "MSG0814")->trigger();
  EXPECT_EQ(checks(), (std::vector<int>{1, 1, 1, 0}));
  list->SelectItem(2);
  main_.PreviewEdit->setPlainText("stale");
  menu.reset(main_.Results().MakeRowMenu(main_.GetWidget()));
  action(menu.get(), "MSG0812")->trigger();
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_FALSE(main_.PreviewEdit->toPlainText().contains("stale"));

  // Recover highlighted files: the recovery is offered those files alone; the ticks stay.
  size_t offered = 0;
  SetFileDialogHook([&](const FileDialogRequest&) {
    offered = main_.GetCheckedFiles().size();
    return QString();  // the folder dialog cancelled
  });
  highlight({3});
  menu.reset(main_.Results().MakeRowMenu(main_.GetWidget()));
  action(menu.get(), "MSG0813")->trigger();
  SetFileDialogHook(nullptr);
  EXPECT_EQ(offered, 1u);
  EXPECT_EQ(main_.GetCheckedFiles().size(), 3u);
  EXPECT_EQ(checks(), (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(ResultsPageTest, DeviceTimersAreOneShotAndEndTogether) {
  QWidget* bar = main_.PartitionListBar;
  main_.HandleMessage(kWmDeviceChange, kDbtDeviceArrival, 0, &answer_);
  EXPECT_EQ(answer_, 1);
  EXPECT_TRUE(main_.IsTimerArmed(bar, kArrivalTimer));
  EXPECT_FALSE(main_.IsTimerArmed(bar, kRemovalTimer));
  main_.HandleMessage(kWmDeviceChange, kDbtDeviceRemoveComplete, 0, &answer_);
  EXPECT_TRUE(main_.IsTimerArmed(bar, kRemovalTimer));
  // Either firing refreshes once and ends both.
  main_.SendNotify(bar, kNotifyTimer, kArrivalTimer);
  EXPECT_FALSE(main_.IsTimerArmed(bar, kArrivalTimer));
  EXPECT_FALSE(main_.IsTimerArmed(bar, kRemovalTimer));
}

}  // namespace
}  // namespace tallow
