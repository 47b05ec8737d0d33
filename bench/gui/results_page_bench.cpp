// The results page with 1,000,000 found files of one type: the time from the search's end to the
// page showing its list, to scroll through the list, to sort it by each column, and to check and
// uncheck every file. Runs on the offscreen platform unless a display is named. Prints figures.
// Usage: results_page_bench [records]
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit/controls.h"
#include "ui/main_wnd.h"

using namespace tallow;

namespace {

// Reads the nanoseconds elapsed since the last start or restart; the scroll report calls it twice,
// so its two figures differ slightly.
double Seconds(QElapsedTimer& t) { return t.nsecsElapsed() / 1e9; }

void Settle() {
  // Three passes let events posted while earlier ones were handled run too, so deferred work
  // finishes before the clock is read.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication is built, because Qt picks its platform plugin in that
  // constructor.
  if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // A non-numeric argument makes atoi return 0, which gives an empty result list.
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;

  CMainWnd main;
  main.Init();
  main.Show();
  Settle();  // "windowinit"

  RecordVector& results = main.SearchResults();
  results.reserve(records);
  uint32_t seed = 12345;
  for (int i = 0; i < records; ++i) {
    // A fixed-seed linear congruential step wrapping at 2^32, so every run builds the same
    // records.
    seed = seed * 1103515245u + 12345u;
    ResultRecord r;
    r.volumeTag = 1001;
    r.engineCode = 4;
    r.recordNumber = static_cast<uint32_t>(i + 1);
    r.size = 1000 + seed % 9000000;
    r.modified = 130000000000000000ull + static_cast<uint64_t>(seed) * 100000ull;
    r.created = r.modified - 1000;
    // Every record with i divisible by 3 gets ".JPG" and the others ".jpg"; seed % 1000000 lets
    // names repeat.
    r.SetName("IMG_" + std::to_string(seed % 1000000) + (i % 3 ? ".jpg" : ".JPG"));
    results.push_back(r);
  }
  // The shift by 20 turns bytes into whole MiB, rounding down.
  std::printf("records: %d (%zu MB of search results)\n", records, results.size() * sizeof(ResultRecord) >> 20);

  QElapsedTimer t;
  t.start();
  qintptr answer = 0;
  // The clock starts before the search-ended message, so the figure covers its handling, the
  // forced repaint and the settling.
  main.HandleMessage(kWmSearchEnded, 0, 0, &answer);
  main.GetWidget()->repaint();
  Settle();
  std::printf("results page shown (grouping, tree, list of %d rows): %.3f s\n", main.FileList->GetCount(), Seconds(t));

  QTreeView* view = main.FileList->GetView();
  QScrollBar* bar = view->verticalScrollBar();
  const int steps = 200;
  t.restart();
  for (int i = 0; i <= steps; ++i) {
    // The 64-bit product keeps maximum() * i from overflowing; i runs from 0 to steps inclusive,
    // giving 201 positions from the top to the bottom.
    bar->setValue(static_cast<int>(static_cast<int64_t>(bar->maximum()) * i / steps));
    view->viewport()->repaint();
  }
  std::printf("scroll: %d jumps across the list, each painted: %.3f s (%.2f ms per jump)\n", steps + 1, Seconds(t),
              Seconds(t) * 1000 / (steps + 1));

  // "FileName" appears twice, so the last step clicks an already sorted column.
  const char* columns[] = {"Size", "FileName", "ModifiedTime", "Type", "FileName"};
  for (const char* column : columns) {
    QWidget* item = main.FindControl(column);
    t.restart();
    main.SendNotify(item, kNotifyHeaderClick);
    view->viewport()->repaint();
    std::printf("sort by %-12s: %.3f s\n", column, Seconds(t));
  }

  // Checking goes through the tree's selected node, and its time includes one repaint of the list.
  CTreeNodeUI* node = main.TypeTree->GetSelectedNode();
  t.restart();
  main.TypeTree->SetNodeChecked(node, true);
  view->viewport()->repaint();
  std::printf("check every file (%zu in the checked map): %.3f s\n", main.GetCheckedFiles().size(), Seconds(t));
  t.restart();
  // No repaint follows here or in the uncheck-all step, so those figures are the handling alone.
  main.SendNotify(main.FileList, kNotifyListCheckClick, 5, 0);
  std::printf("uncheck one row: %.6f s\n", Seconds(t));
  t.restart();
  main.TypeTree->SetNodeChecked(node, false);
  std::printf("uncheck every file: %.3f s\n", Seconds(t));
  return 0;
}
