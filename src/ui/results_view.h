// The results page: the search pattern built from the file-type page, the findings grouped by
// extension into the type tree, the file list of the selected type or category on virtual rows, the
// check boxes of files, types and the list header, Space and the context menu on highlighted rows,
// the checked-files map with its summary, and sorting.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/recovery_engine.h"
#include "engine/result_record.h"

class QAbstractButton;
class QMenu;
class QPoint;
class QWidget;

namespace tallow {

class CMainWnd;
class CListHeaderItemUI;
class CTreeNodeUI;

// ---- The pure rules of the page (no window needed) ----

// One option of the file-type page: its check box, its group (0 photo, 1 audio, 2 video), its text,
// its user data and its icon attribute.
struct ExtensionOption {
  QAbstractButton* button = nullptr;
  int group = 0;
  QString text;
  QString userData;
  QString iconAttr;
};
// Extension text -> the option that names it, ordered by code units. A key named twice is taken by
// the later option ("rm": the video option after the audio one).
using ExtensionOptionMap = std::map<QString, ExtensionOption>;
// Adds the keys of one option's user data ("jpg", or several parts split at '|').
void AddOptionKeys(ExtensionOptionMap& map, const ExtensionOption& option);

// "*.3g2|*.3gp|*.acd|..." in code-unit order, without a trailing '|': every key and the second
// extensions the options name (jpeg, tiff, scr, midi, m4p); the photo, audio and video lists when
// the map is empty.
std::string BuildSearchPattern(const ExtensionOptionMap& map);
// The text after the last '.' lower-cased, with jpeg->jpg, tiff->tif, scr->pcx, midi->mid, m4p->m4a,
// heif->heic, mpg->mpeg.
QString NormalizeExtension(std::string_view name);
// "JPG/JPEG (.jpg .jpeg)" -> "JPG/JPEG": cut before the character that precedes the first '('.
QString OptionTypeName(const QString& optionText);
// "file='FileIcon/jpg.png' dest='20,3,38,21'" -> "file='FileIcon/jpg.png'".
QString OptionIcon(const QString& iconAttr);

// Tri-state of a check box that stands for rows of which `checked` are checked.
enum class TriState { kUnchecked, kHalf, kChecked };
TriState TriStateOf(int64_t checked, int64_t rows);

// Key of the checked-files map: (volume tag << 16 | low 16 bits of the engine code, record number).
using CheckedKey = std::pair<uint32_t, uint32_t>;
CheckedKey CheckedKeyOf(const ResultRecord& record);
using CheckedFilesMap = std::map<CheckedKey, ResultRecord>;

// Sort direction after a click on a header item: FileName and Type start ascending (1), Size and
// the times descending (-1); any other column keeps its tag.
int NextSortDirection(const QString& column, int tag);

// Cell texts of a file row.
QString FileTypeText(const ResultRecord& record);
QString FileTimeText(uint64_t fileTime);

// Whether the rows of column `column` (header item name) sort a before b, ascending.
bool SortsBefore(const QString& column, const ResultRecord& a, const ResultRecord& b);

// ---- The page itself, on the main window's controls ----

class CResultsView {
 public:
  explicit CResultsView(CMainWnd& main);

  // Reads the options of the file-type page (at window initialisation).
  void BuildOptionMap();
  const ExtensionOptionMap& OptionMap() const { return options_; }
  std::string SearchPattern() const { return BuildSearchPattern(options_); }

  RecordVector& SearchResults() { return results_; }
  const CheckedFilesMap& CheckedFiles() const { return checked_; }
  uint64_t CheckedBytes() const { return checkedBytes_; }

  // WM_USER+2: groups the search results, shows the page and fills the tree.
  void ShowResults();
  void FillTypeTree();
  // The photo, audio and video rows' texts in the current language, with their files' count.
  void TitleTypeGroups();
  // "itemselect" of a type node: its files into the list; of a category (a base node): the files of
  // all its types, type after type. The first row is then selected (and previewed), or the preview
  // pane cleared when there is no row.
  void FillFileList(CTreeNodeUI* node);
  CTreeNodeUI* ShownNode() const { return shownNode_; }
  // The record a list row shows, or null.
  const ResultRecord* RecordOfRow(int row) const;

  void OnRowChecked(int row, bool checked);
  // Space on highlighted rows, or the menu's Tick and Untick: the rows' files at once.
  void OnRowsChecked(const std::vector<int>& rows, bool checked);
  // The context menu of the file list (Preview, Recover highlighted files, Tick, Untick), made for
  // the current language; the caller shows and deletes it.
  QMenu* MakeRowMenu(QWidget* parent);
  void ShowRowMenu(const QPoint& globalPosition);
  // Recovers the highlighted files alone, whatever else is ticked; the ticks stay as they were.
  void RecoverHighlightedRows();
  void OnNodeChecked(CTreeNodeUI* node, bool checked);
  void OnHeaderCheck(bool checked);
  void OnHeaderClick(CListHeaderItemUI* item);

  void SetFileChecked(const ResultRecord& record, bool checked);
  void ClearChecked();
  void UpdateSelectionSummary();
  // Txt2 of the results page (again after a language switch).
  void SetResultTexts();

 private:
  const std::vector<uint32_t>* GroupOf(const CTreeNodeUI* node) const;
  // The Path cell of a result: the folder the file system names ("/DCIM/100CANON/", "/" at the top
  // level), as the file listing of the command line gives it; "----" for a carved file, whose
  // folder nobody knows. Asked of the record's engine once and kept.
  QString FolderText(uint32_t index);
  // The type node whose files hold the shown list's source row `source`.
  CTreeNodeUI* TypeNodeOfSource(int source) const;
  // Files of a type node's group that are in the checked-files map.
  int64_t CountChecked(const CTreeNodeUI* typeNode) const;
  // The header box from the shown rows, and the type node from its files' checks (its parents follow).
  void ApplyTriState(CTreeNodeUI* typeNode);
  void SetHeaderCheckQuiet(TriState state);

  CMainWnd& main_;
  ExtensionOptionMap options_;
  RecordVector results_;
  std::map<QString, std::vector<uint32_t>> groups_;  // normalised extension -> result indices
  CheckedFilesMap checked_;
  uint64_t checkedBytes_ = 0;
  CTreeNodeUI* shownNode_ = nullptr;
  const std::vector<uint32_t>* shownGroup_ = nullptr;
  // A category's rows: the result indices of its types one after the other, and where each type's
  // part starts.
  std::vector<uint32_t> categoryRows_;
  std::vector<std::pair<uint32_t, CTreeNodeUI*>> shownParts_;
  std::unordered_map<uint32_t, QString> folders_;  // result index -> its Path cell
  int64_t checkedRows_ = 0;
  bool headerHalf_ = false;
};

}  // namespace tallow
