// Helpers of the window tests: a private copy of the language files, answering modal windows.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tallow::test {

// Copies config.ini and Languages/ from the application directory into a fresh folder and loads the
// process's language table from there, so that tests may switch languages freely.
std::string UsePrivateLanguageFolder();

// Runs fn once the event loop is idle again (inside whatever modal loop is running then).
void Later(std::function<void()> fn, int ms = 0);

// Answers every message box with OK ms milliseconds after it opens (a job that asked it waits
// behind it first), unless it is gone by then; each box's text is noted in *questions.
void ConfirmQuestionsLater(std::vector<QString>* questions, int ms);

// Sends a key press and release to a widget.
void PressKey(QWidget* widget, int key);

// Runs the event loop until done() answers true or ms milliseconds have passed; answers done().
bool SpinUntil(const std::function<bool()>& done, int ms);
// A shown top-level window by its object name (a skinned window is "<skin>Window"), or null.
QWidget* VisibleTopLevel(const QString& objectName);

// Whether a loop device that a test detached now backs another file (tests running in parallel
// attach loop devices too): its row then rightly stays, as for a card swapped in the same slot.
bool LoopTakenByAnotherFile(const std::string& device, const std::string& image);

// The card of the wizard tests (tests/gui/make_wizard_card.sh): a FAT32 image whose deleted photos
// and sound the wizard brings back; the written files stay in `sources`.
struct WizardCard {
  std::string image;
  std::string sources;
  // Makes it inside folder; false when a tool is missing or fails (*why says which).
  bool Make(const std::string& folder, std::string* why);
};
// Checks the recovered tree: every deleted file of the card is in its category folder byte for byte,
// and every file there is one of the files written to the card. "" when so, else what is wrong.
std::string CheckRecoveredCardFiles(const std::string& destination, const std::string& sources);

}  // namespace tallow::test
