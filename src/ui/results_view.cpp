#include "ui/results_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QTextEdit>

#include <algorithm>
#include <set>

#include "app/language_table.h"
#include "engine/file_types.h"
#include "platform/text_encoding.h"
#include "toolkit/controls.h"
#include "ui/main_wnd.h"
#include "ui/progress_wnd.h"

namespace tallow {

namespace {

constexpr const char* kNoTime = "    ----    ";
constexpr const char* kHeaderBg = "file='list_header_bg.png' corner='0,1,0,1'";
constexpr const char* kHeaderAsc = "file='list_header_asc.png' corner='0,1,13,1'";
constexpr const char* kHeaderDesc = "file='list_header_desc.png' corner='0,1,13,1'";

QString Msg(CMainWnd& main, const char* id) { return QString::fromStdString(LookupText(main.Messages(), id)); }

QString NameOf(const ResultRecord& record) { return QString::fromUtf8(record.Name().data(), record.Name().size()); }

// A text's sort key without regard to case: ASCII lower-cased in place, other text case-folded.
std::string FoldedKey(std::string_view utf8) {
  std::string key(utf8);
  bool ascii = true;
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else c = LowerAscii(c);
  }
  if (ascii) return key;
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toCaseFolded().toStdString();
}

// A folded name's key for the natural order: every run of digits becomes '0', its count of digits
// without leading zeros (one byte) and those digits, so that plain byte order puts 5224.jpg before
// 13890.jpg and img2 before img10. '0' sorts against the other characters where digits did.
std::string NaturalKey(std::string_view folded) {
  std::string key;
  key.reserve(folded.size() + 8);
  for (size_t i = 0; i < folded.size();) {
    if (folded[i] < '0' || folded[i] > '9') {
      key += folded[i++];
      continue;
    }
    size_t end = i;
    while (end < folded.size() && folded[end] >= '0' && folded[end] <= '9') ++end;
    size_t first = i;
    while (first + 1 < end && folded[first] == '0') ++first;  // "000" keeps one digit
    key += '0';
    key += static_cast<char>(std::min<size_t>(end - first, 255));
    key.append(folded.substr(first, end - first));
    i = end;
  }
  return key;
}

// The Type column: "folder", the text after the name's last '.', or "file".
std::string_view TypeTextOf(const ResultRecord& record) {
  if (record.isFolder) return "folder";
  std::string_view name = record.Name();
  return name.find('.') == std::string_view::npos ? std::string_view("file") : ExtensionOf(name);
}

// Folders before files, then the sizes as signed numbers.
std::pair<int, int64_t> SizeKey(const ResultRecord& r) { return {r.isFolder ? 0 : 1, static_cast<int64_t>(r.size)}; }

// Second extensions that the file-type page's options name beside their key ("JPG/JPEG (.jpg .jpeg)").
constexpr std::pair<const char*, const char*> kFolds[] = {
    {"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"}, {"midi", "mid"}, {"m4p", "m4a"}, {"heif", "heic"},
    {"mpg", "mpeg"}};

// The extension of a name, ASCII lower-cased, with the folds above.
std::string ExtensionKey(std::string_view name) {
  std::string ext = GetExtension(name);
  for (const auto& [from, to] : kFolds)
    if (ext == from) return to;
  return ext;
}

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
  // Every key, and the second extension of an option that names one: an option that promises
  // ".jpg .jpeg" finds both (the engines' search tests the extension itself).
  std::set<std::string> extensions;
  for (const auto& [key, option] : map) extensions.insert(key.toStdString());
  for (const auto& [from, to] : kFolds)
    if (map.count(to)) extensions.insert(from);
  std::string pattern;
  for (const std::string& ext : extensions) {
    if (!pattern.empty()) pattern += '|';
    pattern += "*." + ext;
  }
  return pattern;
}

QString NormalizeExtension(std::string_view name) { return QString::fromStdString(ExtensionKey(name)); }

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
  std::string_view text = TypeTextOf(record);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FileTimeText(uint64_t fileTime) {
  return fileTime == 0 ? QString(kNoTime) : QString::fromStdString(FormatFileTime(fileTime));
}

bool SortsBefore(const QString& column, const ResultRecord& a, const ResultRecord& b) {
  if (column == "Size") return SizeKey(a) < SizeKey(b);
  // Times sort by their value, not by their text: "2024-10-1" would come before "2024-9-30".
  if (column == "ModifiedTime") return a.modified < b.modified;
  if (column == "CreatedTime") return a.created < b.created;
  if (column == "FileName") return NaturalKey(FoldedKey(a.Name())) < NaturalKey(FoldedKey(b.Name()));
  if (column == "Type") return FoldedKey(TypeTextOf(a)) < FoldedKey(TypeTextOf(b));
  return false;  // Path does not sort (its header keeps its tag)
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
  shownParts_.clear();
  categoryRows_.clear();
  folders_.clear();
  checkedRows_ = 0;
  main_.PreviewEdit->clear();
  groups_.clear();
  // Grouped by the extension's bytes first; the few distinct extensions become texts afterwards.
  std::map<std::string, std::vector<uint32_t>> byExtension;
  std::string last;
  std::vector<uint32_t>* lastGroup = nullptr;
  for (uint32_t i = 0; i < results_.size(); ++i) {
    std::string ext = ExtensionKey(results_[i].Name());
    if (!lastGroup || ext != last) {
      lastGroup = &byExtension[ext];
      last = ext;
    }
    lastGroup->push_back(i);
  }
  for (auto& [ext, files] : byExtension) groups_[QString::fromStdString(ext)] = std::move(files);
  main_.TabRecover->setEnabled(true);
  if (main_.TabRecover->isChecked()) main_.ShowPage(kPageResults);
  else main_.TabRecover->setChecked(true);  // "selectchanged" shows the page
  SetResultTexts();
  FillTypeTree();
}

void CResultsView::SetResultTexts() {
  QString count = QString("{f 7}{c #316D1E}%1{/c}{/f}").arg(results_.size());
  // One file has a text of its own (MSG0810): "1 files were found" reads wrong in both languages.
  const char* format = results_.size() == 1 ? "MSG0810" : "MSG0802";
  SetControlText(main_.Txt2, MarkupToHtml(FillArguments(Msg(main_, format), {count})));
  UpdateSelectionSummary();
}

namespace {
const char* const kGroupTextIds[] = {"MSG0807", "MSG0808", "MSG0809"};
}  // namespace

void CResultsView::TitleTypeGroups() {
  CTreeNodeUI* bases[] = {main_.NodePhoto, main_.NodeAudio, main_.NodeVideo};
  int64_t sums[3] = {0, 0, 0};
  for (const auto& [ext, files] : groups_) {
    auto option = options_.find(ext);
    if (files.empty() || option == options_.end()) continue;
    sums[std::clamp(option->second.group, 0, 2)] += static_cast<int64_t>(files.size());
  }
  for (int b = 0; b < 3; ++b) {
    const QString text = Msg(main_, kGroupTextIds[b]);
    bases[b]->SetText(sums[b] ? QString("%1 (%2)").arg(text).arg(sums[b]) : text);
  }
}

void CResultsView::FillTypeTree() {
  CTreeNodeUI* bases[] = {main_.NodePhoto, main_.NodeAudio, main_.NodeVideo};
  for (int b = 0; b < 3; ++b) {
    bases[b]->RemoveAllChildren();
    bases[b]->hide();
    // The checked-files map was emptied with the scan, so no type starts checked.
    bases[b]->SetCheckStateQuiet(Qt::Unchecked);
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
  }
  TitleTypeGroups();
  CTreeNodeUI* first = nullptr;
  for (int b = 0; b < 3; ++b) {
    if (bases[b]->isHidden()) continue;
    bases[b]->SetExpanded(true);
    if (!first && !bases[b]->GetChildren().empty()) first = bases[b]->GetChildren().front();
  }
  main_.TypeTree->Relayout();
  if (!first) return;
  main_.TypeTree->SelectNode(first);  // "itemselect" fills the list and previews its first file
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

QString CResultsView::FolderText(uint32_t index) {
  auto known = folders_.find(index);
  if (known != folders_.end()) return known->second;
  const ResultRecord& record = results_[index];
  QString text = kNoTime;
  IFileRecoveryParse* engine = record.engineCode == kEngineCarving ? nullptr : main_.FindEngineForRecord(record);
  std::string folder;
  if (engine && engine->GetFullPath(record, folder) == kSuccess)
    text = "/" + QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
  folders_.emplace(index, text);
  return text;
}

CTreeNodeUI* CResultsView::TypeNodeOfSource(int source) const {
  if (source < 0 || shownParts_.empty()) return nullptr;
  auto it = std::upper_bound(shownParts_.begin(), shownParts_.end(), static_cast<uint32_t>(source),
                             [](uint32_t s, const auto& part) { return s < part.first; });
  return it == shownParts_.begin() ? nullptr : std::prev(it)->second;
}

int64_t CResultsView::CountChecked(const CTreeNodeUI* typeNode) const {
  const std::vector<uint32_t>* group = GroupOf(typeNode);
  if (!group || checked_.empty()) return 0;
  int64_t count = 0;
  for (uint32_t index : *group)
    if (checked_.count(CheckedKeyOf(results_[index]))) ++count;
  return count;
}

void CResultsView::FillFileList(CTreeNodeUI* node) {
  const std::vector<uint32_t>* group = GroupOf(node);
  std::vector<std::pair<uint32_t, CTreeNodeUI*>> parts;
  if (group) {
    parts.emplace_back(0, node);
  } else {
    // A category: the files of every type below it.
    if (!node || node->GetChildren().empty()) return;
    categoryRows_.clear();
    for (CTreeNodeUI* child : node->GetChildren()) {
      const std::vector<uint32_t>* files = GroupOf(child);
      if (!files || files->empty()) continue;
      parts.emplace_back(static_cast<uint32_t>(categoryRows_.size()), child);
      categoryRows_.insert(categoryRows_.end(), files->begin(), files->end());
    }
    group = &categoryRows_;
  }
  shownNode_ = node;
  shownGroup_ = group;
  shownParts_ = std::move(parts);
  checkedRows_ = 0;
  if (!checked_.empty())
    for (uint32_t index : *group)
      if (checked_.count(CheckedKeyOf(results_[index]))) ++checkedRows_;
  SetHeaderCheckQuiet(TriStateOf(checkedRows_, static_cast<int64_t>(group->size())));
  // The column sort marks belong to the previous list.
  for (int c = 0; c < main_.FileList->GetColumnCount(); ++c) {
    if (CListHeaderItemUI* item = main_.FileList->GetHeaderItem(c)) {
      item->SetTag(0);
      SetBkImage(item, kHeaderBg);
    }
  }
  CListUI::VirtualRows rows;
  rows.cell = [this, group](int source, int column) -> QString {
    const ResultRecord& r = results_[(*group)[source]];
    switch (column) {
      case 1: return EscapeMarkup(NameOf(r));
      case 2: return r.isFolder ? QString() : QString::fromStdString(FormatSize(static_cast<int64_t>(r.size)));
      case 3: return FileTimeText(r.modified);
      case 4: return FileTimeText(r.created);
      case 5: return EscapeMarkup(FolderText((*group)[source]));
      case 6: return FileTypeText(r);
      default: return {};
    }
  };
  // Each row carries the icon of its own type (a category lists several).
  rows.icon = [this](int source, int column) {
    if (column != 1) return QString();
    CTreeNodeUI* type = TypeNodeOfSource(source);
    return type ? type->GetFolderImage() + " dest='4,3,22,21'" : QString();
  };
  rows.check = [this, group](int source) { return checked_.count(CheckedKeyOf(results_[(*group)[source]])) ? 1 : 0; };
  main_.FileList->SetVirtualRows(static_cast<int>(group->size()), std::move(rows));
  // The preview follows the list: its first file, or nothing.
  if (main_.FileList->GetCount() > 0) main_.FileList->SelectItem(0);  // "itemselect" previews it
  else main_.PreviewEdit->clear();
}

void CResultsView::SetFileChecked(const ResultRecord& record, bool checked) {
  CheckedKey key = CheckedKeyOf(record);
  if (checked) {
    // Files of one type mostly come in key order: then the new key goes at the end without a search.
    if (!checked_.empty() && checked_.rbegin()->first < key) {
      checked_.emplace_hint(checked_.end(), key, record);
      checkedBytes_ += record.size;
    } else if (checked_.emplace(key, record).second) {
      checkedBytes_ += record.size;
    }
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
  ApplyTriState(TypeNodeOfSource(main_.FileList->GetRowSource(row)));
}

void CResultsView::OnRowsChecked(const std::vector<int>& rows, bool checked) {
  std::set<CTreeNodeUI*> types;
  for (int row : rows) {
    const ResultRecord* record = RecordOfRow(row);
    if (!record) continue;
    bool was = checked_.count(CheckedKeyOf(*record)) != 0;
    SetFileChecked(*record, checked);
    if (was != checked) checkedRows_ += checked ? 1 : -1;
    types.insert(TypeNodeOfSource(main_.FileList->GetRowSource(row)));
  }
  main_.FileList->RefreshRows();
  UpdateSelectionSummary();
  SetHeaderCheckQuiet(TriStateOf(checkedRows_, main_.FileList->GetCount()));
  for (CTreeNodeUI* type : types) ApplyTriState(type);
}

QMenu* CResultsView::MakeRowMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("FileListMenu");
  std::vector<int> rows = main_.FileList->GetSelectedRows();
  int current = main_.FileList->GetCurSel();
  QAction* preview = menu->addAction(Msg(main_, "MSG0812"), [this, current] {
    if (current >= 0) main_.FileList->SelectItem(current);  // "itemselect" previews it again
  });
  preview->setEnabled(current >= 0);
  menu->addSeparator();
  QAction* recover = menu->addAction(Msg(main_, "MSG0813"), [this] { RecoverHighlightedRows(); });
  QAction* tick = menu->addAction(Msg(main_, "MSG0814"), [this, rows] { OnRowsChecked(rows, true); });
  QAction* untick = menu->addAction(Msg(main_, "MSG0815"), [this, rows] { OnRowsChecked(rows, false); });
  for (QAction* action : {recover, tick, untick}) action->setEnabled(!rows.empty());
  return menu;
}

void CResultsView::ShowRowMenu(const QPoint& globalPosition) {
  if (!shownGroup_ || main_.FileList->GetCount() == 0) return;
  QMenu* menu = MakeRowMenu(main_.GetWidget());
  menu->exec(globalPosition);
  menu->deleteLater();
}

void CResultsView::RecoverHighlightedRows() {
  CheckedFilesMap highlighted;
  uint64_t bytes = 0;
  for (int row : main_.FileList->GetSelectedRows())
    if (const ResultRecord* record = RecordOfRow(row))
      if (highlighted.emplace(CheckedKeyOf(*record), *record).second) bytes += record->size;
  if (highlighted.empty()) return;
  // The recovery takes the ticked files: for its run they are the highlighted ones.
  std::swap(checked_, highlighted);
  std::swap(checkedBytes_, bytes);
  main_.StartRecovery();
  std::swap(checked_, highlighted);
  std::swap(checkedBytes_, bytes);
  main_.FileList->RefreshRows();
  UpdateSelectionSummary();
}

void CResultsView::ApplyTriState(CTreeNodeUI* typeNode) {
  SetHeaderCheckQuiet(TriStateOf(checkedRows_, main_.FileList->GetCount()));
  if (!typeNode) return;
  // The type's own files decide its box; in a type's list they are the shown rows.
  const std::vector<uint32_t>* group = GroupOf(typeNode);
  int64_t checked = typeNode == shownNode_ ? checkedRows_ : CountChecked(typeNode);
  TriState state = TriStateOf(checked, group ? static_cast<int64_t>(group->size()) : 0);
  typeNode->SetCheckStateQuiet(state == TriState::kChecked ? Qt::Checked
                               : state == TriState::kHalf  ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
  main_.TypeTree->RecomputeParents(typeNode);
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
  // A key per row, computed once, then one sort of (key, place) pairs: the place keeps rows with
  // equal keys in their shown order, in either direction.
  const std::vector<int>& shown = main_.FileList->GetRowOrder();
  // Keys are made walking the records in memory order (a group lists its records in ascending
  // order); the rows then pick them up in their shown order.
  auto finish = [&](const auto& rows) {
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) order[i] = shown[rows[i].place];
    main_.FileList->SetRowOrder(std::move(order));
  };
  auto sortBy = [&](auto keyOf) {
    using Key = decltype(keyOf(results_[0]));
    std::vector<Key> bySource(group.size());
    for (size_t source = 0; source < group.size(); ++source) bySource[source] = keyOf(results_[group[source]]);
    struct Row {
      Key key;
      int place;
    };
    std::vector<Row> rows(shown.size());
    for (size_t place = 0; place < shown.size(); ++place) rows[place] = {bySource[shown[place]], static_cast<int>(place)};
    std::sort(rows.begin(), rows.end(), [direction](const Row& a, const Row& b) {
      if (a.key < b.key) return direction == 1;
      if (b.key < a.key) return direction != 1;
      return a.place < b.place;
    });
    finish(rows);
  };
  // Texts sort by the first 16 bytes of their keys (folded; natural for names) packed into two
  // numbers; only rows that agree on those compare their whole keys.
  auto sortByText = [&](auto textOf) {
    std::vector<std::string> keys(group.size());
    std::vector<std::pair<uint64_t, uint64_t>> heads(group.size());
    for (size_t source = 0; source < group.size(); ++source) {
      keys[source] = textOf(results_[group[source]]);
      uint64_t head[2] = {0, 0};
      for (size_t i = 0; i < 16 && i < keys[source].size(); ++i)
        head[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(keys[source][i])) << (56 - 8 * (i % 8));
      heads[source] = {head[0], head[1]};
    }
    struct Row {
      uint64_t head0, head1;
      int place;
      uint32_t length;
    };
    std::vector<Row> rows(shown.size());
    for (size_t place = 0; place < shown.size(); ++place) {
      int source = shown[place];
      rows[place] = {heads[source].first, heads[source].second, static_cast<int>(place),
                     static_cast<uint32_t>(keys[source].size())};
    }
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      // Equal heads of keys that fit them: the shorter key is the smaller one.
      bool whole = a.length <= 16 && b.length <= 16;
      int c = a.head0 != b.head0   ? (a.head0 < b.head0 ? -1 : 1)
              : a.head1 != b.head1 ? (a.head1 < b.head1 ? -1 : 1)
              : whole              ? (a.length < b.length ? -1 : a.length > b.length ? 1 : 0)
                                   : keys[shown[a.place]].compare(keys[shown[b.place]]);
      if (c != 0) return (c < 0) == (direction == 1);
      return a.place < b.place;
    });
    finish(rows);
  };
  if (column == "FileName") sortByText([](const ResultRecord& r) { return NaturalKey(FoldedKey(r.Name())); });
  else if (column == "Type") sortByText([](const ResultRecord& r) { return FoldedKey(TypeTextOf(r)); });
  else if (column == "Size") sortBy([](const ResultRecord& r) { return SizeKey(r); });
  else if (column == "ModifiedTime") sortBy([](const ResultRecord& r) { return r.modified; });
  else if (column == "CreatedTime") sortBy([](const ResultRecord& r) { return r.created; });
}

void CResultsView::UpdateSelectionSummary() {
  if (!checked_.empty()) {
    main_.BtnRecover->setEnabled(true);
    SetControlText(main_.SelectedFileInfo,
                   FillArguments(Msg(main_, checked_.size() == 1 ? "MSG0811" : "MSG0804"),
                                     {QString::fromStdString(FormatSize(static_cast<int64_t>(checkedBytes_))),
                                      QString::number(checked_.size())}));
  } else {
    main_.BtnRecover->setEnabled(false);
    SetControlText(main_.SelectedFileInfo, Msg(main_, "MSG0803"));
  }
}

}  // namespace tallow
