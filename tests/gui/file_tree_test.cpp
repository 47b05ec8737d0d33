/*
 * Tests the check-box tree of the file type window built from the "RecoverFile" skin, with three
 * photo kinds added under NodePhoto. A fixture window records each notification type in order and,
 * for check changes, the parent's state at the moment of the notice. The tests cover how a check
 * spreads down to every child and up to the parent as checked, half checked or unchecked, how user
 * clicks notify while the programmatic call may stay silent, and folder buttons, selection, adding
 * and removing children.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QToolButton>

#include "gui/gui_support.h"
#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace tallow {
namespace {

// Notes each notification; for a check change it keeps the node's name and its parent's state at
// that moment (Unchecked for a node without a parent), which shows whether the tree was updated
// before the window heard of it.
class TreeWindow : public CWindowUI {
 public:
  void Notify(TNotifyUI& msg) override {
    types.push_back(msg.sType);
    if (msg.sType == kNotifyCheckBoxSelectChanged) {
      // When the window hears of a change, the whole tree already shows its new states.
      auto* node = msg.lParam.value<CTreeNodeUI*>();
      statesAtNotify.push_back({node->objectName(), node->GetParentNode() ? node->GetParentNode()->GetCheckState()
                                                                          : Qt::Unchecked});
    }
  }
  std::vector<QString> types;
  std::vector<std::pair<QString, Qt::CheckState>> statesAtNotify;
};

// SetUp creates the window first because the tree and both group nodes are looked up inside it;
// the three added children give NodePhoto a known set for the check rules.
class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.Create(nullptr, "RecoverFile", 900, 500);
    tree_ = window_.GetControl<CFileTreeUI>("TypeTree");
    photo_ = window_.GetControl<CTreeNodeUI>("NodePhoto");
    audio_ = window_.GetControl<CTreeNodeUI>("NodeAudio");
    jpg_ = photo_->AddChild("jpg", "JPG/JPEG (3)");
    cr2_ = photo_->AddChild("cr2", "Canon (2)");
    png_ = photo_->AddChild("png", "PNG (1)");
  }
  TreeWindow window_;
  CFileTreeUI* tree_ = nullptr;
  CTreeNodeUI *photo_ = nullptr, *audio_ = nullptr, *jpg_ = nullptr, *cr2_ = nullptr, *png_ = nullptr;
};

TEST_F(FileTreeTest, ChecksPassDownAndUp) {
  EXPECT_EQ(photo_->GetChildren().size(), 3u);
  EXPECT_EQ(jpg_->GetDepth(), 1);
  EXPECT_EQ(jpg_->GetTree(), tree_);
  struct Step {
    const char* name;
    CTreeNodeUI* node;
    bool check;
    // Expected states after each step; steps run in order on what the previous one left. Photo is
    // Checked only when all three children are, PartiallyChecked when some are, and setting photo
    // itself sets every child alike.
    Qt::CheckState photo, jpg, cr2, png;
  } steps[] = {
      {"one child checked: parent half", jpg_, true, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked,
       Qt::Unchecked},
      {"two children", cr2_, true, Qt::PartiallyChecked, Qt::Checked, Qt::Checked, Qt::Unchecked},
      {"all children: parent checked", png_, true, Qt::Checked, Qt::Checked, Qt::Checked, Qt::Checked},
      {"one unchecked again", cr2_, false, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked,
       Qt::Checked},
      {"parent unchecked: all below", photo_, false, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked,
       Qt::Unchecked},
      {"parent checked: all below", photo_, true, Qt::Checked, Qt::Checked, Qt::Checked, Qt::Checked},
  };
  for (const Step& s : steps) {
    tree_->SetNodeChecked(s.node, s.check);
    EXPECT_EQ(photo_->GetCheckState(), s.photo) << s.name;
    EXPECT_EQ(jpg_->GetCheckState(), s.jpg) << s.name;
    EXPECT_EQ(cr2_->GetCheckState(), s.cr2) << s.name;
    EXPECT_EQ(png_->GetCheckState(), s.png) << s.name;
  }
  // Checks on photo's children never reach the separate audio group.
  EXPECT_EQ(audio_->GetCheckState(), Qt::Unchecked);  // other groups untouched
}

TEST_F(FileTreeTest, UserClicksClearHalfStateAndNotifyAfterTheUpdate) {
  // A user click goes through the check box, so unlike SetNodeChecked it raises a notice.
  jpg_->GetCheckBox()->click();
  EXPECT_TRUE(photo_->IsHalfChecked());
  ASSERT_EQ(window_.statesAtNotify.size(), 1u);
  EXPECT_EQ(window_.statesAtNotify[0], (std::pair<QString, Qt::CheckState>{"jpg", Qt::PartiallyChecked}));
  // A click on a half-checked box turns it on, and everything below with it; the next click off.
  photo_->GetCheckBox()->click();
  EXPECT_EQ(photo_->GetCheckState(), Qt::Checked);
  EXPECT_EQ(jpg_->GetCheckState(), Qt::Checked);
  EXPECT_EQ(png_->GetCheckState(), Qt::Checked);
  photo_->GetCheckBox()->click();
  EXPECT_EQ(photo_->GetCheckState(), Qt::Unchecked);
  EXPECT_EQ(jpg_->GetCheckState(), Qt::Unchecked);
  photo_->GetCheckBox()->click();
  EXPECT_EQ(photo_->GetCheckState(), Qt::Checked);
  EXPECT_EQ(png_->GetCheckState(), Qt::Checked);
  // Four user clicks, four notices: one from jpg and three from photo.
  int notified = 0;
  for (const QString& t : window_.types) notified += t == kNotifyCheckBoxSelectChanged;
  EXPECT_EQ(notified, 4);
  // The programmatic form can stay silent.
  tree_->SetNodeChecked(cr2_, false, false);
  // The count staying at four shows the silent call sent nothing; unchecking cr2 while jpg and png
  // stay checked makes photo half checked again.
  EXPECT_EQ(window_.statesAtNotify.size(), 4u);
  EXPECT_TRUE(photo_->IsHalfChecked());
}

TEST_F(FileTreeTest, FolderButtonsSelectionAndChildren) {
  // A folder button click toggles expansion and notifies kNotifyItemExpand; SetExpanded(true)
  // reopens it.
  photo_->GetFolderButton()->click();  // collapse
  EXPECT_FALSE(photo_->IsExpanded());
  EXPECT_EQ(window_.types.back(), kNotifyItemExpand);
  photo_->SetExpanded(true);
  EXPECT_TRUE(photo_->IsExpanded());

  tree_->SelectNode(cr2_);
  EXPECT_EQ(tree_->GetSelectedNode(), cr2_);
  EXPECT_EQ(window_.types.back(), kNotifyItemSelect);
  EXPECT_TRUE(cr2_->IsSelected());
  // Selection is single: choosing jpg clears cr2.
  tree_->SelectNode(jpg_);
  EXPECT_FALSE(cr2_->IsSelected());

  // A new child under a checked parent is checked, so the parent stays checked.
  tree_->SetNodeChecked(photo_, true, false);
  // The silent check of photo just before makes the new child start Checked.
  CTreeNodeUI* gif = photo_->AddChild("gif", "GIF (1)");
  EXPECT_EQ(gif->GetCheckState(), Qt::Checked);
  EXPECT_EQ(photo_->GetCheckState(), Qt::Checked);
  gif->SetFolderImage("file='FileIcon/gif.png'");
  EXPECT_FALSE(gif->GetFolderButton()->icon().isNull());

  // Removing the children also clears the tree's selection and takes their names out of the
  // window's lookup.
  photo_->RemoveAllChildren();
  EXPECT_TRUE(photo_->GetChildren().empty());
  EXPECT_EQ(tree_->GetSelectedNode(), nullptr);  // the selected node went with them
  EXPECT_EQ(window_.FindControl("jpg"), nullptr);
}

}  // namespace
}  // namespace tallow
