// Takes screenshots of the main window's pages, the progress windows, the message boxes, the pop-ups
// and the assist menu, drawn offscreen from the real skin, into the folder given as the argument. The
// pages and progress windows show a real run: the test card (tests/gui/make_wizard_card.sh) is
// attached as a loop device when the program may (else opened as an image file), scanned, searched,
// previewed, recovered and copied into a disk image, and each window is taken while it works.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextEdit>

#include <cstdio>

#include "app/language_table.h"
#include "gui/gui_support.h"
#include "platform/app_folders.h"
#include "toolkit/controls.h"
#include "ui/assist_menu.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"
#include "ui/startup.h"
#include "ui/file_dialogs.h"
#include "ui/recover_process_wnd.h"
#include "support/test_support.h"

#include <QTimer>
#include <memory>

using namespace tallow;

namespace {

QString g_out;

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void Save(QWidget* w, const QString& name) {
  Settle();
  QString path = g_out + "/" + name + ".png";
  if (!w->grab().save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
  else std::printf("%s\n", qPrintable(path));
}

QString Msg(const char* id) { return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id)); }

void SaveImage(const QImage& image, const QString& name);

// Takes each progress window once while it works (its bar past `least`), without running the event
// loop from inside the grab (the window may close under it).
class ProgressGrabber {
 public:
  ProgressGrabber() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  void Want(const QString& skin, const QStringList& names, int least) { wanted_.push_back({skin, names, least}); }

 private:
  struct Wanted {
    QString skin;
    QStringList names;
    int least;
  };
  void Look() {
    for (auto it = wanted_.begin(); it != wanted_.end(); ++it) {
      QWidget* window = test::VisibleTopLevel(it->skin + "Window");
      if (!window) continue;
      auto* bar = window->findChild<QProgressBar*>("progress");
      if (bar && bar->value() < it->least) continue;
      QImage image = window->grab().toImage();
      for (const QString& name : it->names) SaveImage(image, name);
      wanted_.erase(it);
      return;
    }
  }
  QTimer timer_;
  std::vector<Wanted> wanted_;
};

void SaveImage(const QImage& image, const QString& name) {
  QString path = g_out + "/" + name + ".png";
  if (!image.save(path)) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
  else std::printf("%s\n", qPrintable(path));
}

void MessageBoxes() {
  struct Box {
    int kind;
    const char* id;
    const char* file;
  } boxes[] = {{0, "MSG0217", "messagebox_error"},
               {1, "MSG0709", "messagebox_confirm"},
               {2, "MSG0505", "messagebox_information"},
               {3, "MSG0504", "messagebox_warning"},
               {4, "MSG1206", "messagebox_question"}};
  for (const Box& b : boxes) {
    CMessageBox box(b.kind);
    int height = QString(Msg(b.id)).size() > 90 ? 190 : 160;
    box.Create(nullptr, CMessageBox::SkinOf(b.kind), 400, height);
    SetControlText(box.GetControl("title"), Msg(CMessageBox::TitleIdOf(b.kind)));
    SetControlText(box.GetControl("message"), Msg(b.id));
    box.Show();
    Save(box.GetWidget(), b.file);
    box.Close(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screenshots");
  QDir().mkpath(g_out);
  test::UsePrivateLanguageFolder();
  RegisterPictureComponent(GetAppDirectory());
  test::ScopedDataHome home;
  test::TempDir dir;

  // The card, 1 GiB so that its scan and its copy take long enough to be seen working.
  test::WizardCard card;
  std::string why;
  if (!card.Make(dir.Path(), &why)) {
    std::fprintf(stderr, "cannot make the card: %s\n", why.c_str());
    return 1;
  }
  std::string big = dir / "HOLIDAY-card.img";
  test::Run("cp " + card.image + " " + big + " && truncate -s 1G " + big);
  std::unique_ptr<test::LoopDevice> loop;
  if (test::CanUseLoopDevices()) loop = std::make_unique<test::LoopDevice>(big);

  std::string destination = dir / "Recovered";
  QDir().mkpath(QString::fromStdString(destination));
  SetFileDialogHook([&](const FileDialogRequest& request) -> QString {
    switch (request.kind) {
      case FileDialogKind::kOpenFile: return QString::fromStdString(big);
      case FileDialogKind::kFolder: return QString::fromStdString(destination);
      case FileDialogKind::kSaveFile: return QString::fromStdString(dir / "card-backup.img");
    }
    return {};
  });
  // The one question of the run (search the new image now?) is answered no.
  SetMessageBoxHook([](CMessageBox& box) {
    if (auto* no = box.FindControl<QAbstractButton>("cancelbtn")) no->click();
    else box.GetControl<QAbstractButton>("okbtn")->click();
  });
  CRecoverProcessWnd::SetOpenFolderHook([](const QString&) {});

  CMainWnd main;
  main.Init();
  main.Show();
  Settle();
  Save(main.GetWidget(), "main_0_start");
  main.BtnStart->click();
  int row = -1;
  for (int r = 0; r < main.DiskList->GetCount(); ++r)
    if (PartitionEntry* e = main.EntryOfRow(r); e && e->partition && loop && e->partition->rootPath == loop->Device()) row = r;
  if (row < 0) {
    main.BtnLoadImage->click();
    row = main.DiskList->GetCount() - 1;
  }
  main.DiskList->SelectItem(row);
  Save(main.GetWidget(), "main_1_disk");
  Save(main.GetWidget(), "main-disks");
  main.ShowPage(kPageFileType);
  Save(main.GetWidget(), "main_2_filetype");
  main.ShowPage(kPageDisk);

  {
    ProgressGrabber grabber;
    grabber.Want("ScanProcessWnd", {"scanprocesswnd", "scan-progress"}, 30);
    grabber.Want("SearchProcessWnd", {"searchprocesswnd"}, 0);
    grabber.Want("PreviewProcessWnd", {"previewprocesswnd"}, 0);
    main.BtnScan->click();
    test::SpinUntil([&] { return main.GetCurrentPage() == kPageResults && main.TypeTree->GetSelectedNode(); }, 300000);
    Settle();
  }
  // Photos and sounds checked but one photo, the first previewed.
  main.TypeTree->SetNodeChecked(main.NodePhoto, true);
  main.TypeTree->SetNodeChecked(main.NodeAudio, true);
  if (main.FileList->GetCount() > 1) main.SendNotify(main.FileList, kNotifyListCheckClick, 1, 0);
  Save(main.GetWidget(), "main_3_results");
  Save(main.GetWidget(), "results");

  // The recover window once it is done, with its details shown.
  auto recoverAndSave = [&](const QString& name) {
    QTimer finisher;
    bool shown = false;
    QObject::connect(&finisher, &QTimer::timeout, [&] {
      QWidget* window = test::VisibleTopLevel("RecoverProcessWndWindow");
      auto* finish = window ? window->findChild<QAbstractButton*>("FinishBtn") : nullptr;
      if (!finish || !finish->isVisible()) return;
      if (!shown) {
        shown = true;
        window->findChild<QAbstractButton*>("DetailBtn")->click();
        return;
      }
      finisher.stop();
      SaveImage(window->grab().toImage(), name);
      finish->click();
    });
    finisher.start(100);
    main.BtnRecover->click();
  };
  recoverAndSave("recoverprocesswnd");
  {
    // A recovery that could not write every file: a file named "audio" stands where the sounds'
    // folder would be made, so the photos come back and the sound fails; the headline says so.
    const std::string whole = destination;
    destination = dir / "Recovered in part";
    QDir().mkpath(QString::fromStdString(destination));
    test::Run("echo in the way > '" + destination + "/audio'");
    recoverAndSave("recoverprocesswnd_in_part");
    destination = whole;
  }

  {
    // A disk image of the card.
    ProgressGrabber grabber;
    grabber.Want("CreateImageProcessWnd", {"createimageprocesswnd"}, 20);
    if (main.BtnCreateImageMode) main.BtnCreateImageMode->click();
    main.DiskList->SelectItem(row);
    Save(main.GetWidget(), "main_1_disk_image_mode");
    if (main.BtnCreateImage) main.BtnCreateImage->click();
    Settle();
  }
  MessageBoxes();
  {
    CPopUpWnd like("LikeItWnd");
    like.Create(main.GetWidget(), 520, 230);
    like.Show();
    Save(like.GetWidget(), "likeit");
    like.Close(1);
  }
  {
    CMenuWnd menu(&main, main.BtnAssist);
    menu.Init("menu_assist", main.BtnAssist->mapToGlobal(QPoint(0, main.BtnAssist->height())));
    menu.Show();
    Save(menu.GetWidget(), "menu_assist");
    menu.Close(0);
  }
  SetCurrentLanguage(GetLanguageTable(), "German");
  main.ApplyLanguage();
  main.BtnRecoverMode ? main.BtnRecoverMode->click() : main.BtnStart->click();
  main.ShowPage(kPageStart);
  Save(main.GetWidget(), "main_0_start_german");
  main.BtnStart->click();
  main.DiskList->SelectItem(row);
  Save(main.GetWidget(), "main_1_disk_german");
  // The card's copy opened as an image file: its own group row, in German too.
  main.BtnLoadImage->click();
  Settle();
  Save(main.GetWidget(), "main_1_disk_image_german");
  main.ShowPage(kPageResults);
  Save(main.GetWidget(), "main_3_results_german");
  recoverAndSave("recoverprocesswnd_german");
  SetMessageBoxHook(nullptr);
  SetFileDialogHook(nullptr);
  return 0;
}
