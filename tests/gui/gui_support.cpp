/*
 * Helpers that let window tests drive modal windows, a private language setup and real card
 * images. Timing rests on Later, which posts a callback through a single-shot timer on the
 * application object, so it fires inside whatever event loop runs then, a modal window's included;
 * ConfirmQuestionsLater builds on it, and SpinUntil polls with a deadline. The language helper
 * loads the process-wide language table from a fresh copy so tests can rewrite config.ini. The
 * card helpers run shell tools and compare recovered files with the written ones byte for byte.
 */
#include "gui/gui_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/language_table.h"
#include "platform/app_folders.h"
#include "support/test_support.h"
#include "ui/popup_wnd.h"

namespace tallow::test {

// The process id plus a static counter gives each call its own folder, so repeated calls and
// parallel test processes never share files; copies overwrite rather than fail.
std::string UsePrivateLanguageFolder() {
  namespace fs = std::filesystem;
  static int counter = 0;
  fs::path dir = fs::temp_directory_path() /
                 ("tallowmere_gui_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
  fs::create_directories(dir / "Languages");
  fs::copy_file(GetAppDirectory() + "config.ini", dir / "config.ini", fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(GetAppDirectory() + "Languages"))
    fs::copy_file(entry.path(), dir / "Languages" / entry.path().filename(), fs::copy_options::overwrite_existing);
  // After this, language lookups and the config.ini that a language switch rewrites are those of
  // the copy.
  GetLanguageTable().LoadFrom(dir.string() + "/");
  return dir.string() + "/";
}

void Later(std::function<void()> fn, int ms) { QTimer::singleShot(ms, QCoreApplication::instance(), fn); }

void ConfirmQuestionsLater(std::vector<QString>* questions, int ms) {
  SetMessageBoxHook([questions, ms](CMessageBox& box) {
    questions->push_back(box.GetText());
    // The QPointer turns null once the box's widget is destroyed, so a box closed within ms is not
    // clicked; box is reached by reference only after that check.
    QPointer<QWidget> widget(box.GetWidget());
    Later([widget, &box] {
      if (widget) box.GetControl<QAbstractButton>("okbtn")->click();
    }, ms);
  });
}

void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// processEvents is held to 20 ms per turn, so done() is checked at least that often and the
// deadline is overrun by little; if done() is already true no events run.
bool SpinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QWidget* VisibleTopLevel(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == objectName && w->isVisible()) return w;
  return nullptr;
}

bool LoopTakenByAnotherFile(const std::string& device, const std::string& image) {
  // The sysfs name is the part after the last slash: "/dev/loop3" reads
  // "/sys/block/loop3/loop/backing_file". A missing or empty file means nothing is attached, so
  // not taken; otherwise weakly_canonical lets relative or linked paths compare equal.
  std::ifstream backing("/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/backing_file");
  std::string file;
  if (!std::getline(backing, file) || file.empty()) return false;
  return std::filesystem::weakly_canonical(file) != std::filesystem::weakly_canonical(image);
}

bool WizardCard::Make(const std::string& folder, std::string* why) {
  // Each tool is checked first, so a missing one is named in *why instead of showing up as a
  // script failure.
  for (const char* tool : {"mkfs.fat", "mcopy", "convert", "sox", "ffmpeg"}) {
    if (!HaveTool(tool)) {
      *why = std::string("needs ") + tool;
      return false;
    }
  }
  image = folder + "/card.img";
  sources = folder + "/written";
  if (Run(std::string(TALLOWMERE_SOURCE_DIR) + "/tests/gui/make_wizard_card.sh " + image + " " + sources) != 0) {
    *why = "make_wizard_card.sh failed";
    return false;
  }
  return true;
}

std::string CheckRecoveredCardFiles(const std::string& destination, const std::string& sources) {
  namespace fs = std::filesystem;
  const std::map<std::string, std::string> deleted = {
      {"IMG_0002.JPG", "photo"}, {"IMG_0003.JPG", "photo"}, {"SUNSET.PNG", "photo"}, {"BIRDS.WAV", "audio"}};
  std::map<std::string, std::vector<uint8_t>> written;
  for (const auto& entry : fs::directory_iterator(sources))
    written[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  std::set<std::string> found;
  std::string problems;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> back = ReadFileBytes(entry.path().string());
    bool known = false;
    for (const auto& [name, content] : written) {
      // A recovered file is known when its bytes equal any written file; it counts as found only
      // for a deleted file, lying in the folder named after that file's category.
      if (content != back) continue;
      known = true;
      auto it = deleted.find(name);
      if (it != deleted.end() && entry.path().parent_path().filename() == it->second) found.insert(name);
    }
    if (!known) problems += entry.path().string() + " is no file that was written to the card; ";
  }
  // Each deleted file not found adds a problem; an empty string means every check passed.
  for (const auto& [name, folder] : deleted)
    if (!found.count(name)) problems += name + " is not back in " + folder + "; ";
  return problems;
}

}  // namespace tallow::test
