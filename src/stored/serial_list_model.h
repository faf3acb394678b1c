#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <functional>

#include "records/records_queries.h"

namespace cal {

// Stored serial numbers as a list shows them: asked of the records a page at a time (the
// first page when the list is filled, the next ones as the operator scrolls), so the window
// never holds a ten-year history of them.
class SerialListModel final : public QAbstractListModel {
 public:
  static constexpr int kPage = 100;

  explicit SerialListModel(RecordsQueries& source) : source_(&source) {}
  void set_source(RecordsQueries& source) { source_ = &source; }
  // Told why a further page could not be read (the list then stops there).
  void set_on_error(std::function<void(const QString&)> on_error) { on_error_ = std::move(on_error); }

  // The first page of the numbers containing `contains`; false when the records refused
  // (error() says why, the list is empty).
  bool Fill(const QString& contains);
  void Clear();
  const QStringList& loaded() const { return serials_; }
  const QString& error() const { return error_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  // The page after what is loaded; nothing when the records refused.
  std::optional<QStringList> NextPage();

  RecordsQueries* source_;
  std::function<void(const QString&)> on_error_;
  QString contains_;
  QStringList serials_;
  bool more_ = false;
  bool fetching_ = false;  // a page is being asked for (a server's answer is waited for)
  QString error_;
};

}  // namespace cal
