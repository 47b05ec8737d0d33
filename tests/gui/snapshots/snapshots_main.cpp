// Takes screenshots of the main window's pages, the message boxes, the pop-ups and the progress
// windows, drawn offscreen from the real skin, into the folder given as the argument.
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

void FillDiskPage(CMainWnd& main) {
  CDiskListUI* list = main.DiskList;
  list->RemoveAll();
  int g = list->AddGroup({QString("{f 5}{x 5}{i removable_drive.png 1 0}{x 2}%1 %2{/5}").arg(Msg("MSG0202")).arg(2), "", ""});
  int r1 = list->AddChild(g, {"{f 5}{x 2}1:\\ HOLIDAY{/f}", "{f 5}FAT32{/f}", "{f 5}" + QString::fromStdString(FormatSize(31914983424)) + "{/f}"});
  list->SetCellIcon(r1, 0, "file='drive_usb.png' dest='28,0,50,24'");
  int r2 = list->AddChild(g, {"{f 5}{x 2}2:\\ CAMERA{/f}", "{f 5}exFAT{/f}", "{f 5}" + QString::fromStdString(FormatSize(1073741824)) + "{/f}"});
  list->SetCellIcon(r2, 0, "file='drive_usb.png' dest='28,0,50,24'");
  int g2 = list->AddGroup({"{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}", "", ""});
  int r3 = list->AddChild(g2, {"{f 5}card-backup.img{/f}", "", "{f 5}" + QString::fromStdString(FormatSize(2013265920)) + "{/f}"});
  list->SetCellIcon(r3, 0, "file='image_file.png' dest='26,0,50,24'");
  const char* ids[] = {"MSG0203", "MSG0204", "MSG0205", "MSG0206", "MSG0207", "MSG0208"};
  QString values[] = {"1", "HOLIDAY", "FAT32", QString::fromStdString(FormatSize(31914983424)),
                      QString::fromStdString(FormatSize(12884901888)), QString::fromStdString(FormatSize(19030081536))};
  for (int i = 0; i < 6; ++i)
    SetControlText(main.GetControl(QString("Label%1").arg(i + 1)), Msg(ids[i]) + " " + values[i]);
  list->SelectItem(r1);
}

void FillResultsPage(CMainWnd& main) {
  main.TabRecover->setEnabled(true);
  CTreeNodeUI* photo = main.NodePhoto;
  photo->show();
  photo->SetText(Msg("MSG0807") + " (214)");
  CTreeNodeUI* cr2 = photo->AddChild("cr2", "Canon (38)");
  cr2->SetFolderImage("file='FileIcon/canon.png'");
  CTreeNodeUI* jpg = photo->AddChild("jpg", "JPG/JPEG (176)");
  jpg->SetFolderImage("file='FileIcon/jpg.png'");
  main.NodeVideo->show();
  main.NodeVideo->SetText(Msg("MSG0809") + " (3)");
  main.NodeVideo->AddChild("mp4", "MP4 Video (3)")->SetFolderImage("file='FileIcon/mp4.png'");
  main.TypeTree->SetNodeChecked(jpg, true, false);
  main.TypeTree->SelectNode(jpg);
  CListUI* list = main.FileList;
  list->RemoveAll();
  for (int i = 0; i < 24; ++i) {
    QString name = QString("IMG_%1.JPG").arg(4210 + i);
    int row = list->AddRow({"", name, QString::fromStdString(FormatSize(2400000 + i * 73311)),
                            QString("2024-7-%1 14:%2:09").arg(12 + i / 8).arg(10 + i, 2, 10, QChar('0')),
                            QString("2024-7-%1 14:%2:09").arg(12 + i / 8).arg(10 + i, 2, 10, QChar('0')),
                            "    ----    ", "JPG"});
    list->SetRowCheck(row, 1);
    list->SetCellIcon(row, 1, "file='FileIcon/jpg.png' dest='4,3,22,21'");
  }
  main.ChkAllListSel->setChecked(true);
  list->SelectItem(2);
  // A picture in the preview pane, through the picture component.
  QImage picture(640, 420, QImage::Format_RGB32);
  QPainter p(&picture);
  QLinearGradient sky(0, 0, 0, 420);
  sky.setColorAt(0, QColor("#6EC6F0"));
  sky.setColorAt(1, QColor("#FDE9C9"));
  p.fillRect(picture.rect(), sky);
  p.setBrush(QColor("#F9C74F"));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(480, 120), 50, 50);
  p.setBrush(QColor("#2A9D8F"));
  p.drawPolygon(QPolygon({QPoint(0, 420), QPoint(180, 210), QPoint(330, 420)}));
  p.setBrush(QColor("#264653"));
  p.drawPolygon(QPolygon({QPoint(200, 420), QPoint(420, 180), QPoint(640, 420)}));
  p.end();
  QString file = QDir::tempPath() + "/tallowmere_snapshot_picture.png";
  picture.save(file);
  if (auto object = CreatePictureObject()) object->InsertInto(main.PreviewEdit, file);
  QFile::remove(file);
  SetControlText(main.SelectedFileInfo, Msg("MSG0804").replace("%s", "58.72 MB").replace("%d", "24"));
  SetControlText(main.Txt2, MarkupToHtml(Msg("MSG0802").replace("%s", "{f 7}{c #316D1E}217{/c}{/f}")));
}

void MessageBoxes() {
  struct Box {
    int kind;
    const char* id;
    const char* file;
  } boxes[] = {{0, "MSG0217", "messagebox_error"},
               {1, "MSG0805", "messagebox_confirm"},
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

void ProgressWindows() {
  struct Win {
    const char* skin;
    const char* section;
    int w, h;
  } wins[] = {{"ScanProcessWnd", "ScanWnd", 450, 250},
              {"SearchProcessWnd", "SearchProcessWnd", 450, 220},
              {"PreviewProcessWnd", "PreviewProcessWnd", 450, 250},
              {"RecoverProcessWnd", "RecoverProcessWnd", 500, 250},
              {"CreateImageProcessWnd", "CreateImageWnd", 450, 250}};
  for (const Win& w : wins) {
    CPopUpWnd win(w.skin);
    win.Create(nullptr, w.w, w.h);
    win.ApplySection(w.section);
    auto set = [&](const char* name, const QString& text) {
      if (QWidget* c = win.FindControl(name)) SetControlText(c, text);
    };
    set("stage", QString(Msg("MSG0701")).replace("%c", "D"));
    set("percent", Msg("MSG0704") + " 42%");
    set("time", Msg("MSG0708") + " " + QString::fromStdString(FormatDuration(754)));
    set("sectors", Msg("MSG0706") + " 26,214,400 / 62,333,952");
    set("totalfile", Msg("MSG0707") + " 1372");
    if (QString(w.skin) == "SearchProcessWnd") set("stage", QString(Msg("MSG1201")).replace("%c", "D"));
    if (QString(w.skin) == "PreviewProcessWnd") {
      set("FileName", "IMG_4211.JPG");
      set("stage", Msg("MSG0902") + " IMG_4211.JPG");
    }
    if (QString(w.skin) == "CreateImageProcessWnd") {
      set("stage", Msg("MSG0302") + " /home/anna/card-backup.img");
      set("percent", Msg("MSG0301") + " 42%");
      set("time", Msg("MSG0305") + " " + QString::fromStdString(FormatDuration(754)));
      set("sectors", Msg("MSG0303") + " 26214400 / 62333952");
    }
    if (QString(w.skin) == "RecoverProcessWnd") {
      set("current", "/media/anna/backup/photo/IMG_4211.JPG");
      set("percent", Msg("MSG1101") + " 42%");
      QString done = Msg("MSG1102");
      for (const char* n : {"12", "24", "11", "1"}) done.replace(done.indexOf("%d"), 2, n);
      set("recovered", done);
    }
    if (auto* bar = win.FindControl<QProgressBar>("progress")) bar->setValue(42);
    win.Show();
    Save(win.GetWidget(), QString(w.skin).toLower());
    win.Close(1);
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

  CMainWnd main;
  main.Init();
  main.Show();
  Settle();
  Save(main.GetWidget(), "main_0_start");
  FillDiskPage(main);
  main.BtnStart->click();
  FillDiskPage(main);
  Save(main.GetWidget(), "main_1_disk");
  main.ShowPage(kPageFileType);
  Save(main.GetWidget(), "main_2_filetype");
  main.TabRecover->setEnabled(true);
  main.TabRecover->setChecked(true);
  FillResultsPage(main);
  main.BtnRecover->setEnabled(true);
  Save(main.GetWidget(), "main_3_results");

  MessageBoxes();
  {
    CPopUpWnd like("LikeItWnd");
    like.Create(main.GetWidget(), 520, 230);
    like.Show();
    Save(like.GetWidget(), "likeit");
    like.Close(1);
  }
  ProgressWindows();
  {
    CMenuWnd menu(&main, main.BtnAssist);
    menu.Init("menu_assist", main.BtnAssist->mapToGlobal(QPoint(0, main.BtnAssist->height())));
    menu.Show();
    Save(menu.GetWidget(), "menu_assist");
    menu.Close(0);
  }
  SetCurrentLanguage(GetLanguageTable(), "German");
  main.ApplyLanguage();
  main.ShowPage(kPageStart);
  Save(main.GetWidget(), "main_0_start_german");
  main.BtnStart->click();
  FillDiskPage(main);
  Save(main.GetWidget(), "main_1_disk_german");
  return 0;
}
