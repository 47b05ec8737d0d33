// The file dialogs answer through the hook, and a saved name gets its default extension.
#include <gtest/gtest.h>

#include "ui/file_dialogs.h"

namespace tallow {
namespace {

// The hook stands in for every dialog kind: each call records its request and returns whatever
// answer holds at that moment, so the loop sets answer before each ask.
TEST(FileDialogsTest, TheHookAnswersEveryKind) {
  std::vector<FileDialogRequest> asked;
  QString answer;
  SetFileDialogHook([&](const FileDialogRequest& request) {
    asked.push_back(request);
    return answer;
  });
  struct Case {
    const char* name;
    std::function<QString()> ask;
    QString answer;
    QString result;
    FileDialogKind kind;
  };
  // The save cases show the extension rule: "/x/Disk 1" has none and gains ".img", "/x/a.raw"
  // already has one and is kept, and an empty (cancelled) answer stays empty.
  const Case cases[] = {
      {"open", [] { return GetOpenFileName(nullptr, "Open", "Image Files (*.img)"); }, "/x/card.img", "/x/card.img",
       FileDialogKind::kOpenFile},
      {"save without extension", [] { return GetSaveFileName(nullptr, "Save", "Image Files (*.img)", "Disk 1", "img"); },
       "/x/Disk 1", "/x/Disk 1.img", FileDialogKind::kSaveFile},
      {"save with extension", [] { return GetSaveFileName(nullptr, "Save", "Image Files (*.img)", "a", "img"); },
       "/x/a.raw", "/x/a.raw", FileDialogKind::kSaveFile},
      {"cancelled save", [] { return GetSaveFileName(nullptr, "Save", "Image Files (*.img)", "a", "img"); }, "", "",
       FileDialogKind::kSaveFile},
      {"folder", [] { return BrowseForFolder(nullptr, "Folder", "/home"); }, "/x/out", "/x/out",
       FileDialogKind::kFolder},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    EXPECT_EQ(c.ask(), c.result) << c.name;
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().kind, c.kind) << c.name;
  }
  // These indexes assume one request per case, in case order: 1 is the first save and 4 the folder
  // browse, whose start folder arrives as the proposal.
  EXPECT_EQ(asked[1].proposal, "Disk 1");
  EXPECT_EQ(asked[1].filter, "Image Files (*.img)");
  EXPECT_TRUE(asked[1].confirmOverwrite);
  EXPECT_EQ(asked[4].proposal, "/home");
  // Clearing the hook keeps it from answering dialogs of later tests.
  SetFileDialogHook(nullptr);
}

}  // namespace
}  // namespace tallow
