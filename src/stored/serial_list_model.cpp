/*
 * Loads stored serial numbers for a list view in pages of kPage. Fill resets the model to the
 * first page, and the view's fetchMore appends the following ones; NextPage always asks from the
 * last loaded number, so each request continues where the list ends. more_ stays true only while
 * the latest page came back full.
 */
#include "stored/serial_list_model.h"

namespace cal {

std::optional<QStringList> SerialListModel::NextPage() {
  // An empty list asks from the start; otherwise the last loaded number is where the next page
  // begins.
  std::optional<QStringList> page =
      source_->StoredSerials({contains_, serials_.isEmpty() ? QString() : serials_.last(), kPage});
  if (!page) error_ = QStringLiteral("The stored units cannot be listed: %1").arg(source_->error());
  return page;
}

bool SerialListModel::Fill(const QString& contains) {
  beginResetModel();
  contains_ = contains;
  serials_.clear();
  more_ = false;
  const std::optional<QStringList> page = NextPage();
  if (page) {
    serials_ = *page;
    // A full page of 100 allows more to follow, a shorter one ends fetching; a total that is an
    // exact multiple costs one extra request that comes back empty.
    more_ = page->size() == kPage;
  }
  endResetModel();
  return page.has_value();
}

void SerialListModel::Clear() {
  beginResetModel();
  serials_.clear();
  contains_.clear();
  more_ = false;
  endResetModel();
}

int SerialListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(serials_.size());
}

QVariant SerialListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= serials_.size() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return serials_[index.row()];
}

bool SerialListModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && more_ && !fetching_; }

void SerialListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // While the request waits, canFetchMore answers false, so the view cannot start a second fetch
  // for the same rows.
  fetching_ = true;
  const std::optional<QStringList> page = NextPage();
  fetching_ = false;
  if (!page) {
    // A failed page stops further fetching; the rows already loaded stay.
    more_ = false;
    if (on_error_) on_error_(error_);
    return;
  }
  more_ = page->size() == kPage;
  if (page->isEmpty()) return;
  const int first = static_cast<int>(serials_.size());
  beginInsertRows({}, first, first + static_cast<int>(page->size()) - 1);
  serials_ += *page;
  endInsertRows();
}

}  // namespace cal
