#include "ui/results_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QSignalBlocker>
#include <QTextEdit>

#include <algorithm>

#include "app/language_table.h"
#include "engine/file_types.h"
#include "toolkit/controls.h"
#include "ui/main_wnd.h"
#include "ui/message_format.h"

namespace tallow {

namespace {

constexpr const char* kNoTime = "    ----    ";
constexpr const char* kHeaderBg = "file='list_header_bg.png' corner='0,1,0,1'";
constexpr const char* kHeaderAsc = "file='list_header_asc.png' corner='0,1,13,1'";
constexpr const char* kHeaderDesc = "file='list_header_desc.png' corner='0,1,13,1'";

QString Msg(CMainWnd& main, const char* id) { return QString::fromStdString(LookupText(main.Messages(), id)); }

QString NameOf(const ResultRecord& record) { return QString::fromUtf8(record.Name().data(), record.Name().size()); }

// Case-insensitive order of two texts; an empty text sorts first.
int CompareNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }

}  // namespace

// ---------------------------------------------------------------- rules

void AddOptionKeys(ExtensionOptionMap& map, const ExtensionOption& option) {
  // An empty part (a stray '|') would put "*." into the pattern and name no type: skipped.
  for (const QString& part : option.userData.split('|', Qt::SkipEmptyParts)) map[part] = option;
}

std::string BuildSearchPattern(const ExtensionOptionMap& map) {
  if (map.empty()) {
    return std::string(kPhotoExtensions) + "|" + std::string(kAudioExtensions) + "|" + std::string(kVideoExtensions);
  }
  std::string pattern;
  for (const auto& [key, option] : map) {
    if (!pattern.empty()) pattern += '|';
    pattern += "*." + key.toStdString();
  }
  return pattern;
}

QString NormalizeExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  QString ext = QString::fromUtf8(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1)).toLower();
  static const std::pair<const char*, const char*> kFolds[] = {
      {"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"}, {"midi", "mid"}, {"m4p", "m4a"}};
  for (const auto& [from, to] : kFolds)
    if (ext == from) return to;
  return ext;
}

QString OptionTypeName(const QString& optionText) {
  qsizetype paren = optionText.indexOf('(');
  if (paren < 0) return optionText;
  return optionText.left(std::max<qsizetype>(0, paren - 1));
}

QString OptionIcon(const QString& iconAttr) {
  qsizetype space = iconAttr.indexOf(' ');
  return space < 0 ? iconAttr : iconAttr.left(space);
}

TriState TriStateOf(int64_t checked, int64_t rows) {
  if (checked <= 0) return TriState::kUnchecked;
  return checked >= rows ? TriState::kChecked : TriState::kHalf;
}

CheckedKey CheckedKeyOf(const ResultRecord& record) {
  return {(static_cast<uint32_t>(record.volumeTag) << 16) | (record.engineCode & 0xFFFFu), record.recordNumber};
}

int NextSortDirection(const QString& column, int tag) {
  if (column == "FileName" || column == "Type") return tag == 1 ? -1 : 1;
  if (column == "Size" || column == "ModifiedTime" || column == "CreatedTime") return tag == -1 ? 1 : -1;
  return tag;
}

QString FileTypeText(const ResultRecord& record) {
  if (record.isFolder) return "folder";
  std::string_view name = record.Name();
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "file";
  return QString::fromUtf8(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1));
}

QString FileTimeText(uint64_t fileTime) {
  return fileTime == 0 ? QString(kNoTime) : QString::fromStdString(FormatFileTime(fileTime));
}

bool SortsBefore(const QString& column, const ResultRecord& a, const ResultRecord& b) {
  if (column == "Size") {
    if ((a.isFolder != 0) != (b.isFolder != 0)) return a.isFolder != 0;
    return static_cast<int64_t>(a.size) < static_cast<int64_t>(b.size);
  }
  // Times sort by their value, not by their text: "2024-10-1" would come before "2024-9-30".
  if (column == "ModifiedTime") return a.modified < b.modified;
  if (column == "CreatedTime") return a.created < b.created;
  if (column == "FileName") return CompareNoCase(NameOf(a), NameOf(b)) < 0;
  if (column == "Type") return CompareNoCase(FileTypeText(a), FileTypeText(b)) < 0;
  return false;  // Path shows the same text on every row
}

// ---------------------------------------------------------------- the page

CResultsView::CResultsView(CMainWnd& main) : main_(main) {}

void CResultsView::BuildOptionMap() {
  options_.clear();
  const char* groups[] = {"FileTypePhoto", "FileTypeAudio", "FileTypeVideo"};
  for (int g = 0; g < 3; ++g) {
    // Rows 1.. of the group, in order; row 0 holds the title and the group option.
    for (int row = 1;; ++row) {
      QWidget* rowWidget = main_.FindControl(QString("%1Row%2").arg(groups[g]).arg(row));
      if (!rowWidget || !rowWidget->layout()) break;
      QLayout* layout = rowWidget->layout();
      for (int i = 0; i < layout->count(); ++i) {
        auto* button = dynamic_cast<QAbstractButton*>(layout->itemAt(i)->widget());
        if (!button) continue;
        ExtensionOption option;
        option.button = button;
        option.group = g;
        option.text = button->text();
        option.userData = button->property("userdata").toString();
        option.iconAttr = button->property("bkimage").toString();
        AddOptionKeys(options_, option);
      }
    }
  }
}

void CResultsView::ShowResults() {
  main_.FileList->RemoveAll();
  shownNode_ = nullptr;
  shownGroup_ = nullptr;
  checkedRows_ = 0;
  main_.PreviewEdit->clear();
  groups_.clear();
  for (uint32_t i = 0; i < results_.size(); ++i) groups_[NormalizeExtension(results_[i].Name())].push_back(i);
  main_.TabRecover->setEnabled(true);
  if (main_.TabRecover->isChecked()) main_.ShowPage(kPageResults);
  else main_.TabRecover->setChecked(true);  // "selectchanged" shows the page
  SetResultTexts();
  FillTypeTree();
}

void CResultsView::SetResultTexts() {
  QString count = QString("{f 7}{c #316D1E}%1{/c}{/f}").arg(results_.size());
  SetControlText(main_.Txt2, MarkupToHtml(FormatMessageText(Msg(main_, "MSG0802"), {count})));
  UpdateSelectionSummary();
}

void CResultsView::FillTypeTree() {
  CTreeNodeUI* bases[] = {main_.NodePhoto, main_.NodeAudio, main_.NodeVideo};
  const char* baseTexts[] = {"MSG0807", "MSG0808", "MSG0809"};
  int64_t sums[3] = {0, 0, 0};
  for (int b = 0; b < 3; ++b) {
    bases[b]->RemoveAllChildren();
    bases[b]->hide();
    // The checked-files map was emptied with the scan, so no type starts checked.
    bases[b]->SetCheckStateQuiet(Qt::Unchecked);
    bases[b]->SetText(Msg(main_, baseTexts[b]));
  }
  for (const auto& [ext, files] : groups_) {
    if (files.empty()) continue;
    auto option = options_.find(ext);
    if (option == options_.end()) continue;  // a type the file-type page does not offer
    int b = std::clamp(option->second.group, 0, 2);
    bases[b]->show();
    QString text = QString("%1 (%2)").arg(OptionTypeName(option->second.text)).arg(files.size());
    CTreeNodeUI* node = bases[b]->AddChild("Type_" + ext, text);
    node->SetFolderImage(OptionIcon(option->second.iconAttr));
    node->SetUserData(option->second.userData);
    node->SetTag(ext);
    sums[b] += static_cast<int64_t>(files.size());
  }
  CTreeNodeUI* first = nullptr;
  for (int b = 0; b < 3; ++b) {
    if (bases[b]->isHidden()) continue;
    bases[b]->SetText(QString("%1 (%2)").arg(bases[b]->GetText()).arg(sums[b]));
    bases[b]->SetExpanded(true);
    if (!first && !bases[b]->GetChildren().empty()) first = bases[b]->GetChildren().front();
  }
  main_.TypeTree->Relayout();
  if (!first) return;
  main_.TypeTree->SelectNode(first);  // "itemselect" fills the list
  if (main_.FileList->GetCount() > 0) main_.FileList->SelectItem(0);  // "itemselect" previews it
}

const std::vector<uint32_t>* CResultsView::GroupOf(const CTreeNodeUI* node) const {
  if (!node || !node->GetTag().isValid()) return nullptr;
  auto it = groups_.find(node->GetTag().toString());
  return it == groups_.end() ? nullptr : &it->second;
}

const ResultRecord* CResultsView::RecordOfRow(int row) const {
  int source = main_.FileList->GetRowSource(row);
  if (!shownGroup_ || source < 0 || source >= static_cast<int>(shownGroup_->size())) return nullptr;
  return &results_[(*shownGroup_)[source]];
}

void CResultsView::FillFileList(CTreeNodeUI* node) {
  const std::vector<uint32_t>* group = GroupOf(node);
  if (!group) return;  // a base node
  shownNode_ = node;
  shownGroup_ = group;
  SetHeaderCheckQuiet(node->GetCheckState() == Qt::Checked ? TriState::kChecked : TriState::kUnchecked);
  checkedRows_ = 0;
  for (uint32_t index : *group)
    if (checked_.count(CheckedKeyOf(results_[index]))) ++checkedRows_;
  // The column sort marks belong to the previous list.
  for (int c = 0; c < main_.FileList->GetColumnCount(); ++c) {
    if (CListHeaderItemUI* item = main_.FileList->GetHeaderItem(c)) {
      item->SetTag(0);
      SetBkImage(item, kHeaderBg);
    }
  }
  QString icon = node->GetFolderImage();
  CListUI::VirtualRows rows;
  rows.cell = [this, group](int source, int column) -> QString {
    const ResultRecord& r = results_[(*group)[source]];
    switch (column) {
      case 1: return NameOf(r);
      case 2: return r.isFolder ? QString() : QString::fromStdString(FormatSize(static_cast<int64_t>(r.size)));
      case 3: return FileTimeText(r.modified);
      case 4: return FileTimeText(r.created);
      case 5: return kNoTime;
      case 6: return FileTypeText(r);
      default: return {};
    }
  };
  rows.icon = [icon](int, int column) { return column == 1 ? icon + " dest='4,3,22,21'" : QString(); };
  rows.check = [this, group](int source) { return checked_.count(CheckedKeyOf(results_[(*group)[source]])) ? 1 : 0; };
  main_.FileList->SetVirtualRows(static_cast<int>(group->size()), std::move(rows));
}

void CResultsView::SetFileChecked(const ResultRecord& record, bool checked) {
  CheckedKey key = CheckedKeyOf(record);
  if (checked) {
    if (checked_.emplace(key, record).second) checkedBytes_ += record.size;
  } else {
    auto it = checked_.find(key);
    if (it != checked_.end()) {
      checkedBytes_ -= it->second.size;
      checked_.erase(it);
    }
  }
}

void CResultsView::ClearChecked() {
  checked_.clear();
  checkedBytes_ = 0;
  checkedRows_ = 0;
  UpdateSelectionSummary();
}

void CResultsView::OnRowChecked(int row, bool checked) {
  const ResultRecord* record = RecordOfRow(row);
  if (!record) return;
  bool was = checked_.count(CheckedKeyOf(*record)) != 0;
  SetFileChecked(*record, checked);
  if (was != checked) checkedRows_ += checked ? 1 : -1;
  UpdateSelectionSummary();
  ApplyTriState(TriStateOf(checkedRows_, main_.FileList->GetCount()));
}

void CResultsView::ApplyTriState(TriState state) {
  SetHeaderCheckQuiet(state);
  if (!shownNode_) return;
  shownNode_->SetCheckStateQuiet(state == TriState::kChecked ? Qt::Checked
                                 : state == TriState::kHalf  ? Qt::PartiallyChecked
                                                             : Qt::Unchecked);
  main_.TypeTree->RecomputeParents(shownNode_);
}

void CResultsView::SetHeaderCheckQuiet(TriState state) {
  auto* box = dynamic_cast<QCheckBox*>(main_.ChkAllListSel);
  QSignalBlocker block(main_.ChkAllListSel);
  headerHalf_ = state == TriState::kHalf;
  main_.ChkAllListSel->setProperty("_wasHalf", headerHalf_);
  if (box) {
    box->setTristate(headerHalf_);
    box->setCheckState(state == TriState::kChecked ? Qt::Checked : headerHalf_ ? Qt::PartiallyChecked : Qt::Unchecked);
  } else {
    main_.ChkAllListSel->setChecked(state != TriState::kUnchecked);
  }
}

void CResultsView::OnNodeChecked(CTreeNodeUI* node, bool checked) {
  if (!node) return;
  if (const std::vector<uint32_t>* group = GroupOf(node)) {
    for (uint32_t index : *group) SetFileChecked(results_[index], checked);
  } else {
    for (CTreeNodeUI* child : node->GetChildren())
      if (const std::vector<uint32_t>* g = GroupOf(child))
        for (uint32_t index : *g) SetFileChecked(results_[index], checked);
  }
  checkedRows_ = 0;
  if (shownGroup_)
    for (uint32_t index : *shownGroup_)
      if (checked_.count(CheckedKeyOf(results_[index]))) ++checkedRows_;
  main_.FileList->RefreshRows();
  SetHeaderCheckQuiet(TriStateOf(checkedRows_, main_.FileList->GetCount()));
  UpdateSelectionSummary();
}

void CResultsView::OnHeaderCheck(bool checked) {
  if (!shownNode_) {
    SetHeaderCheckQuiet(TriState::kUnchecked);
    return;
  }
  // A click on a half-checked box turns it off.
  if (headerHalf_) checked = false;
  main_.TypeTree->SetNodeChecked(shownNode_, checked);  // notifies "checkboxselectchanged"
}

void CResultsView::OnHeaderClick(CListHeaderItemUI* item) {
  if (!item || !shownGroup_) return;
  QString column = item->objectName();
  QWidget* header = item->parentWidget();
  if (!header || header != main_.FileList->GetHeader()) return;  // the disk list's header does not sort
  if (column == "CheckAll" || column == "HeaderCheck") return;
  for (int c = 0; c < main_.FileList->GetColumnCount(); ++c)
    if (CListHeaderItemUI* other = main_.FileList->GetHeaderItem(c)) SetBkImage(other, kHeaderBg);
  int direction = NextSortDirection(column, item->GetTag());
  item->SetTag(direction);
  SetBkImage(item, direction == 1 ? kHeaderAsc : kHeaderDesc);
  const std::vector<uint32_t>& group = *shownGroup_;
  // Keys are computed once per row, not once per comparison.
  if (column == "FileName" || column == "Type") {
    std::vector<QString> keys(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
      const ResultRecord& r = results_[group[i]];
      keys[i] = (column == "FileName" ? NameOf(r) : FileTypeText(r)).toCaseFolded();
    }
    if (direction == 1) main_.FileList->SortRows([&](int a, int b) { return keys[a] < keys[b]; });
    else main_.FileList->SortRows([&](int a, int b) { return keys[b] < keys[a]; });
  } else {
    auto less = [&](int a, int b) { return SortsBefore(column, results_[group[a]], results_[group[b]]); };
    if (direction == 1) main_.FileList->SortRows(less);
    else main_.FileList->SortRows([&](int a, int b) { return less(b, a); });
  }
}

void CResultsView::UpdateSelectionSummary() {
  if (!checked_.empty()) {
    main_.BtnRecover->setEnabled(true);
    SetControlText(main_.SelectedFileInfo,
                   FormatMessageText(Msg(main_, "MSG0804"),
                                     {QString::fromStdString(FormatSize(static_cast<int64_t>(checkedBytes_))),
                                      QString::number(checked_.size())}));
  } else {
    main_.BtnRecover->setEnabled(false);
    SetControlText(main_.SelectedFileInfo, Msg(main_, "MSG0803"));
  }
}

}  // namespace tallow
