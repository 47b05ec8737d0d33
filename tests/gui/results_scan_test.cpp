// The results page on a real scan: the wizard's test card (a FAT32 image made by mkfs.fat and
// mtools, with a camera folder and deleted files) opened and scanned through the real windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTextEdit>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/elevation.h"
#include "gui/gui_support.h"
#include "platform/app_folders.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "ui/file_dialogs.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"
#include "ui/results_view.h"
#include "ui/startup.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

using test::SpinUntil;
using test::VisibleTopLevel;

constexpr int64_t kCardFileTime = 1720000000;  // SOURCE_DATE_EPOCH of make_wizard_card.sh

CTreeNodeUI* TypeNode(CTreeNodeUI* base, const QString& ext) {
  for (CTreeNodeUI* child : base->GetChildren())
    if (child->GetTag().toString() == ext) return child;
  return nullptr;
}

class ResultsScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!card_.Make(dir_.Path(), &why)) GTEST_SKIP() << why;
    test::UsePrivateLanguageFolder();
    ASSERT_TRUE(RegisterPictureComponent(GetAppDirectory()));
    SetFileDialogHook([this](const FileDialogRequest& request) -> QString {
      if (request.kind == FileDialogKind::kOpenFile) return QString::fromStdString(card_.image);
      if (request.kind == FileDialogKind::kFolder) return QString::fromStdString(destination_);
      return {};
    });
    SetMessageBoxHook([this](CMessageBox& box) {
      boxes_.push_back(box.GetText());
      box.GetControl<QAbstractButton>("okbtn")->click();
    });
    main_.Init();
    main_.Show();
    QCoreApplication::processEvents();
    main_.BtnStart->click();
    main_.BtnLoadImage->click();
    main_.BtnScan->click();
    ASSERT_TRUE(SpinUntil([&] { return main_.GetCurrentPage() == kPageResults && main_.TypeTree->GetSelectedNode(); },
                          120000));
  }
  void TearDown() override {
    SetFileDialogHook(nullptr);
    SetMessageBoxHook(nullptr);
  }
  // Recovers the checked files into a new folder, pressing Finish when the job is done.
  void Recover() {
    destination_ = dir_ / "recovered";
    fs::create_directories(destination_);
    bool finished = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* window = VisibleTopLevel("RecoverProcessWndWindow");
      auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
      if (finish && finish->isVisible() && !finished) {
        finished = true;
        finish->click();
      }
    });
    closer.start(50);
    main_.BtnRecover->click();
    ASSERT_TRUE(finished);
  }

  test::TempDir dir_;
  test::ScopedDataHome home_;
  test::WizardCard card_;
  std::string destination_;
  std::vector<QString> boxes_;
  CMainWnd main_;
};

TEST_F(ResultsScanTest, CategoriesListTheirTypesFilesAndThePreviewFollows) {
  CListUI* list = main_.FileList;
  int photos = 0;
  for (CTreeNodeUI* type : main_.NodePhoto->GetChildren()) {
    main_.TypeTree->SelectNode(type);
    photos += list->GetCount();
  }
  ASSERT_GE(photos, 3);  // the two deleted photos and the picture
  main_.TypeTree->SelectNode(main_.NodePhoto);
  EXPECT_EQ(list->GetCount(), photos);
  EXPECT_EQ(main_.NodePhoto->GetText(), QString("Photo (%1)").arg(photos));
  main_.TypeTree->SelectNode(main_.NodeAudio);
  ASSERT_GE(list->GetCount(), 1);
  EXPECT_TRUE(list->GetCellText(0, 1).endsWith(".wav", Qt::CaseInsensitive)) << list->GetCellText(0, 1).toStdString();

  // The picture type after the photos: its first file is selected and shown, the photo is gone.
  main_.TypeTree->SelectNode(TypeNode(main_.NodePhoto, "jpg"));
  ASSERT_TRUE(SpinUntil([&] { return main_.PreviewEdit->toPlainText().contains(QChar::ObjectReplacementCharacter); },
                        20000));
  main_.PreviewEdit->append("the photo's preview");
  main_.TypeTree->SelectNode(TypeNode(main_.NodePhoto, "png"));
  EXPECT_EQ(list->GetCurSel(), 0);
  EXPECT_TRUE(list->GetCellText(0, 1).endsWith(".png", Qt::CaseInsensitive));
  EXPECT_TRUE(SpinUntil([&] { return main_.PreviewEdit->toPlainText().contains(QChar::ObjectReplacementCharacter); },
                        20000));
  EXPECT_FALSE(main_.PreviewEdit->toPlainText().contains("the photo's preview"));
}

TEST_F(ResultsScanTest, PathColumnShowsTheFolderTheFileSystemNames) {
  CListUI* list = main_.FileList;
  std::map<QString, QString> folderOf;  // file name -> Path cell, for files found in a folder
  for (CTreeNodeUI* category : {main_.NodePhoto, main_.NodeAudio, main_.NodeVideo}) {
    if (category->GetChildren().empty()) continue;
    main_.TypeTree->SelectNode(category);
    for (int row = 0; row < list->GetCount(); ++row) {
      const ResultRecord* record = main_.Results().RecordOfRow(row);
      ASSERT_NE(record, nullptr);
      QString path = list->GetCellText(row, 5);
      if (record->engineCode == kEngineCarving) {
        EXPECT_EQ(path, "    ----    ") << record->Name();  // nobody knows a carved file's folder
      } else {
        EXPECT_TRUE(path.startsWith('/')) << record->Name() << ": " << path.toStdString();
        folderOf[list->GetCellText(row, 1).mid(1).toUpper()] = path;  // the first letter of a deleted name is lost
      }
    }
  }
  // The camera folder's deleted photos and the top level's picture and sound, as mtools put them.
  struct Case {
    const char* name;
    const char* folder;
  } cases[] = {{"MG_0002.JPG", "/DCIM/100CAMERA/"}, {"MG_0003.JPG", "/DCIM/100CAMERA/"},
               {"UNSET.PNG", "/"}, {"IRDS.WAV", "/"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(folderOf.count(c.name)) << c.name;
    // FAT keeps short names in one case; the engine gives them as the card's directory shows them.
    EXPECT_EQ(folderOf[c.name].toUpper(), c.folder) << c.name << ": " << folderOf[c.name].toStdString();
  }
}

TEST_F(ResultsScanTest, RecoveredFilesKeepTheTimesTheCardGaveThem) {
  main_.TypeTree->SetNodeChecked(main_.NodePhoto, true);
  Recover();
  // Each deleted photo comes back with the time it had on the card, to the FAT's 2 seconds.
  std::map<std::string, std::vector<uint8_t>> sources;
  for (const char* name : {"IMG_0002.JPG", "IMG_0003.JPG", "SUNSET.PNG"})
    sources[name] = test::ReadFileBytes(card_.sources + "/" + name);
  std::map<std::string, int> withCardTime;
  for (const auto& entry : fs::recursive_directory_iterator(destination_)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    std::vector<uint8_t> bytes = test::ReadFileBytes(entry.path().string());
    for (const auto& [name, content] : sources)
      if (content == bytes && std::llabs(st.st_mtim.tv_sec - kCardFileTime) <= 2) ++withCardTime[name];
  }
  for (const auto& [name, content] : sources) EXPECT_GE(withCardTime[name], 1) << name << " lost its time";
}

}  // namespace
}  // namespace tallow
