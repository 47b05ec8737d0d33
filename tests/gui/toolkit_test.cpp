/*
 * Exercises the widget toolkit on its own: cell markup rendered as plain text, HTML and painted
 * pixels, image attribute strings and skin images, windows built from named layouts, per-control
 * one-shot timers, the modal loop, posted and sent messages, and the disk and file lists. Recorder
 * subclasses CWindowUI and logs each notification it receives before passing it on. Each test
 * drives a control and then reads that log by notification type through Of. Timer and message
 * tests pump the Qt event loop themselves, because the notifications under test arrive only while
 * events are processed.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTreeView>

#include "gui/gui_support.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace tallow {
namespace {

// A window that records its notifications.
class Recorder : public CWindowUI {
 public:
  // One logged notification: its type, the sender's name and both parameters as the message
  // carried them.
  struct Entry {
    QString type, sender;
    qintptr wParam;
    QVariant lParam;
  };
  // Records the message first and then hands it to CWindowUI, so the window's own handling still
  // runs.
  void Notify(TNotifyUI& msg) override {
    log.push_back({msg.sType, msg.SenderName(), msg.wParam, msg.lParam});
    CWindowUI::Notify(msg);
  }
  // Returns copies of the logged entries of one type in arrival order; the vector is empty when
  // nothing matched.
  std::vector<Entry> Of(const QString& type) const {
    std::vector<Entry> out;
    for (const Entry& e : log)
      if (e.type == type) out.push_back(e);
    return out;
  }
  // Kept in the order received and never cleared, so counts taken from it grow over a test.
  std::vector<Entry> log;
};

// Each case gives markup, the plain text expected from it and a fragment its HTML must contain:
// layout tags vanish, an alpha-prefixed colour is reduced to six lowercase digits, unknown or
// unclosed tags stay as text, and HTML special characters are escaped.
TEST(MarkupTest, CellMarkupIsTranslated) {
  struct Case {
    const char* markup;
    const char* plain;
    const char* htmlPart;
  } cases[] = {
      {"{f 5}{x 2}C:\\ Holiday{/f}", "C:\\ Holiday", "font-size:13px"},
      {"{f 5}{x 5}{i removable_drive.png 1 0}{x 2}Removable Disk 2{/5}", "Removable Disk 2",
       "<img src=\":/skin/image/removable_drive.svg\""},
      {"{f 7}{c #316D1E}42{/c}{/f}", "42", "color:#316d1e"},
      {"{c #FF316D1E}alpha given{/c}", "alpha given", "color:#316d1e"},
      {"a < b & {unknown} stays", "a < b & {unknown} stays", "a &lt; b &amp; {unknown} stays"},
      {"{b}bold{/b} plain", "bold plain", "font-weight:bold"},
      {"unclosed {f 5", "unclosed {f 5", "unclosed {f 5"},
      // A name from a disk, escaped: its braces are text, not tags.
      {"{f 5}{{b}IMG {{i x.png}.jpg{/f}", "{b}IMG {i x.png}.jpg", "{b}IMG {i x.png}.jpg"},
  };
  // EscapeMarkup doubles each opening brace, for example "{b}" becomes "{{b}"; closing braces are
  // left alone.
  EXPECT_EQ(EscapeMarkup("{b}IMG {i x.png}.jpg"), "{{b}IMG {{i x.png}.jpg");
  for (const Case& c : cases) {
    EXPECT_EQ(MarkupToPlain(c.markup), c.plain) << c.markup;
    EXPECT_TRUE(MarkupToHtml(c.markup).contains(c.htmlPart)) << c.markup << " -> " << MarkupToHtml(c.markup).toStdString();
  }
  // Painting markup that does not fit cuts it; it never draws outside its rectangle.
  QImage image(60, 20, QImage::Format_ARGB32);
  // A white background makes any drawn pixel show up against it.
  image.fill(Qt::white);
  QPainter p(&image);
  // The rectangle spans x 10 to 49, so columns 5 and 55 lie just outside it on either side;
  // checking every row of both shows the long text was clipped.
  PaintMarkup(p, QRect(10, 0, 40, 20), "{f 5}a rather long text that cannot fit{/f}", Qt::black);
  p.end();
  for (int y = 0; y < 20; ++y) {
    EXPECT_EQ(image.pixel(5, y), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(55, y), qRgb(255, 255, 255));
  }
}

TEST(ImageAttrTest, AttributesAndSkinImages) {
  // Rectangles are read as left, top, right, bottom: dest '0,4,16,20' becomes QRect(0, 4, 16, 16).
  ImageAttr a = ParseImageAttr("file='point.png' source='0,0,16,16' dest='0,4,16,20'");
  EXPECT_EQ(a.file, "point.png");
  EXPECT_EQ(a.source, QRect(0, 0, 16, 16));
  EXPECT_EQ(a.dest, QRect(0, 4, 16, 16));
  // A corner value is read as margins, and a dest that is not given stays empty.
  ImageAttr b = ParseImageAttr("file='banner_bg.png' corner='0,0,0,70'");
  EXPECT_EQ(b.corner, QMargins(0, 0, 0, 70));
  EXPECT_TRUE(b.dest.isEmpty());
  // A string with no attributes is taken whole as the file name.
  EXPECT_EQ(ParseImageAttr("MessageBox/error.png").file, "MessageBox/error.png");

  // Every image the windows name is in the skin.
  for (const char* name : {"banner_bg.png", "banner_bg1.png", "banner_bg2.png", "scan_files.png", "advance_scan.png",
                           "recover_file.png", "btn_scan.png", "btn_create_image.png", "removable_drive.png",
                           "physical_drive.png", "drive_usb.png", "drive.png", "image_files.png", "image_file.png",
                           "checkbox.png", "list_header_bg.png", "list_header_asc.png", "list_header_desc.png",
                           "MessageBox/error.png", "MessageBox/confirmation.png", "MessageBox/information.png",
                           "MessageBox/warning.png", "MessageBox/question.png", "menu_assist.png", "right_arrow.png",
                           "point.png", "FileIcon/jpg.png", "FileIcon/canon.png", "FileIcon/photo_default.png",
                           "FileIcon/audio_default.png", "FileIcon/video_default.png"})
    EXPECT_TRUE(SkinImageExists(name)) << name;
  // The sprite is 144 by 18; the source 126 to 144 cuts out its last 18 by 18 cell.
  EXPECT_EQ(SkinImage("menu_assist.png").size(), QSize(144, 18));
  EXPECT_EQ(ImageAttrPixmap(ParseImageAttr("file='menu_assist.png' source='126,0,144,18'")).size(), QSize(18, 18));
  // A requested size scales the image to that size.
  EXPECT_EQ(SkinImage("MessageBox/error.png", QSize(96, 96)).size(), QSize(96, 96));
  // A missing image yields a null pixmap, not an exception.
  EXPECT_TRUE(SkinImage("no_such_image.png").isNull());

  // The check box sprite: the unchecked and checked cells differ.
  QImage unchecked = ImageAttrPixmap(ParseImageAttr("file='checkbox.png' source='0,22,12,34'")).toImage();
  QImage checked = ImageAttrPixmap(ParseImageAttr("file='checkbox.png' source='48,22,60,34'")).toImage();
  EXPECT_EQ(unchecked.size(), QSize(12, 12));
  EXPECT_NE(unchecked, checked);
}

TEST(WindowTest, MissingLayoutFailsLoudly) {
  Recorder w;
  EXPECT_THROW(w.Create(nullptr, "NoSuchLayout", 100, 100), SkinError);
}

TEST(WindowTest, OneShotControlTimers) {
  Recorder w;
  w.Create(nullptr, "ScanDisk", 600, 400);
  QWidget* bar = w.GetControl("PartitionListBar");
  // Arming a timer that is armed already does not restart it.
  w.SetTimer(bar, 1, 100000);
  // The armed timer is a QTimer child of the control; value(0) gives null if there is none, which
  // the assertion catches.
  QTimer* slow = bar->findChildren<QTimer*>().value(0);
  ASSERT_NE(slow, nullptr);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 60) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  w.SetTimer(bar, 1, 100000);
  // Remaining time at or below 99950 ms shows the second SetTimer left the running timer alone.
  EXPECT_LE(slow->remainingTime(), 100000 - 50);

  w.SetTimer(bar, 0, 5);
  while (w.Of(kNotifyTimer).empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  auto timers = w.Of(kNotifyTimer);
  // Exactly one notification, because the 100 s timer cannot have fired yet.
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].sender, "PartitionListBar");
  EXPECT_EQ(timers[0].wParam, 0);
  EXPECT_FALSE(w.IsTimerArmed(bar, 0));  // one shot
  EXPECT_TRUE(w.IsTimerArmed(bar, 1));
  w.KillTimers(bar);
  EXPECT_FALSE(w.IsTimerArmed(bar, 1));
  w.SetTimer(bar, 0, 5);  // a fired timer can be armed again
  while (w.Of(kNotifyTimer).size() < 2) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(w.Of(kNotifyTimer).size(), 2u);
}

TEST(WindowTest, ModalLoopReturnsTheCloseCode) {
  Recorder w;
  w.Create(nullptr, "SearchProcessWnd", 450, 220);
  // A 450 by 220 client area yields a 458 by 228 widget, 8 pixels wider and taller for the shadow
  // frame.
  EXPECT_EQ(w.GetWidget()->size(), QSize(458, 228));  // the client area plus the shadow frame
  // ShowModal blocks in its own loop, so the click and Close(3) are queued to run once that loop
  // is running; Close(3) ends it with 3.
  test::Later([&] {
    w.GetControl<QAbstractButton>("cancelbtn")->click();
    w.Close(3);
  });
  EXPECT_EQ(w.ShowModal(), 3);
  EXPECT_EQ(w.Of(kNotifyClick).at(0).sender, "cancelbtn");
  EXPECT_EQ(w.Of(kNotifyWindowInit).size(), 1u);
}

TEST(WindowTest, PostedMessagesArriveInHandleMessage) {
  struct Target : Recorder {
    // Claims every message, records its id and wParam, and sets the result to 1.
    bool HandleMessage(int message, qintptr wParam, qintptr, qintptr* result) override {
      got.push_back({message, static_cast<int>(wParam)});
      *result = 1;
      return true;
    }
    std::vector<std::pair<int, int>> got;
  } w;
  w.Create(nullptr, "SearchProcessWnd", 450, 220);
  w.PostMessage(kWmUser + 1, 7);
  w.PostMessage(kWmUser + 2);
  // PostMessage only queues; nothing reaches HandleMessage until events are processed.
  EXPECT_TRUE(w.got.empty());
  QCoreApplication::processEvents();
  // Delivered in posting order; kWmUser + 1 arrives as 1025, and an omitted wParam arrives as 0.
  EXPECT_EQ(w.got, (std::vector<std::pair<int, int>>{{1025, 7}, {1026, 0}}));
  // SendMessage delivers at once and returns the result the handler wrote.
  EXPECT_EQ(w.SendMessage(kWmUser + 6), 1);
}

TEST(ListTest, DiskListGroupsAndChildren) {
  Recorder w;
  w.Create(nullptr, "ScanDisk", 700, 400);
  auto* list = w.GetControl<CDiskListUI>("DiskList");
  EXPECT_EQ(w.FindControl("DiskListHeader"), list->GetHeader());
  int g1 = list->AddGroup({"Disk 1", "", ""}, 100);
  list->AddChild(g1, {"p1", "FAT32", "1.00 GB"}, 1);
  int g2 = list->AddGroup({"Disk 2"}, 200);
  list->AddChild(g2, {"q1"}, 3);
  // Inserted after p1, the last row of group 1, so it takes row 2 and Disk 2 moves down to row 3.
  list->AddChild(g1, {"p2"}, 2);  // after the last row of its group, before disk 2
  std::vector<QString> order;
  for (int i = 0; i < list->GetCount(); ++i) order.push_back(list->GetCellText(i, 0));
  EXPECT_EQ(order, (std::vector<QString>{"Disk 1", "p1", "p2", "Disk 2", "q1"}));
  EXPECT_EQ(list->GetChildRows(0), (std::vector<int>{1, 2}));
  EXPECT_EQ(list->GetParentRow(4), 3);
  EXPECT_TRUE(list->IsGroup(3));

  // Collapsing hides only that group's children; q1 under Disk 2 stays visible.
  list->SetExpanded(0, false);
  EXPECT_TRUE(list->IsRowHidden(1));
  EXPECT_TRUE(list->IsRowHidden(2));
  EXPECT_FALSE(list->IsRowHidden(4));
  // p3 goes after p2 at row 3, pushing Disk 2 to row 4.
  list->AddChild(0, {"p3"}, 4);  // a row added under a collapsed group stays hidden
  EXPECT_TRUE(list->IsRowHidden(3));
  list->SetExpanded(0, true);
  EXPECT_FALSE(list->IsRowHidden(3));

  // Selection reports the selected row in wParam.
  list->SelectItem(4);
  ASSERT_FALSE(w.Of(kNotifyItemSelect).empty());
  EXPECT_EQ(w.Of(kNotifyItemSelect).back().wParam, 4);
  EXPECT_EQ(list->GetCurSel(), 4);
  // Removes the group row with its three children, leaving Disk 2 at row 0 and q1, tagged 3, at
  // row 1.
  list->RemoveGroup(0);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetParentRow(1), 0);  // the second group moved up with its child
  EXPECT_EQ(list->GetRowTag(1), 3u);
}

TEST(ListTest, CheckClicksSortingAndVirtualRows) {
  Recorder w;
  w.Create(nullptr, "RecoverFile", 900, 500);
  w.Show();
  auto* list = w.GetControl<CListUI>("FileList");
  for (int i = 0; i < 3; ++i) {
    int row = list->AddRow({"", QString("file%1.jpg").arg(i), QString::number(10 - i)}, i);
    // Gives each row a check box, starting with state 0.
    list->SetRowCheck(row, 0);
  }
  QCoreApplication::processEvents();
  QTreeView* view = list->GetView();
  QRect cell = view->visualRect(view->model()->index(1, 0));
  // A press 8 pixels into row 1's first cell lands on its check box.
  QPoint at(cell.left() + 8, cell.center().y());
  QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view->viewport(), &press);
  auto checks = w.Of(kNotifyListCheckClick);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].wParam, 1);
  EXPECT_EQ(list->GetRowCheck(1), 1);

  list->SelectItem(0);
  // Ascending by size (10, 9, 8) puts file2 first, keeps checked file1 at row 1 and moves the
  // selected file0 to row 2.
  list->SortRows([&](int a, int b) { return list->GetCellText(a, 2).toInt() < list->GetCellText(b, 2).toInt(); });
  EXPECT_EQ(list->GetCellText(0, 1), "file2.jpg");
  EXPECT_EQ(list->GetRowCheck(1), 1);  // checks travel with their rows
  EXPECT_EQ(list->GetCurSel(), 2);     // and so does the selection

  // The header item treats a release as a click only while "_clicked" is set; the click reports
  // the column's name, "Size".
  list->GetHeaderItem(2)->setProperty("_clicked", true);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(list->GetHeaderItem(2), &release);
  ASSERT_EQ(w.Of(kNotifyHeaderClick).size(), 1u);
  EXPECT_EQ(w.Of(kNotifyHeaderClick)[0].sender, "Size");

  // A million rows cost a row record each, not a string per cell.
  list->SetVirtualRows(1000000, [](int row, int column) { return QString("r%1c%2").arg(row).arg(column); });
  EXPECT_EQ(list->GetCount(), 1000000);
  EXPECT_EQ(list->GetCellText(999999, 1), "r999999c1");
  list->SelectItem(999999);
  EXPECT_EQ(list->GetCurSel(), 999999);
}

}  // namespace
}  // namespace tallow
