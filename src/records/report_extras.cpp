/*
 * Keeps a unit's report extras (references, as-found pass flags and notes, as-found rows and point
 * figures) as rows of texts in four side tables keyed by SN, and reads them back. Small converters
 * flatten each kind into lists of texts. WriteReportExtras replaces the unit's rows in each table
 * through ReplaceRows, and ReadReportExtras reads them through RowsOf in the same table order,
 * stopping at the first refusal. Both helpers build their SQL from the column lists, so a column
 * added to a list is added to an existing table on the next write and reads as empty from older
 * tables. AddReportExtras renders the same texts into a JSON entry.
 */
#include "records/report_extras.h"

#include <QJsonArray>
#include <QStringList>
#include <vector>

namespace cal {

namespace {

using ReportRow = RecordsQueries::ReportRow;
using Texts = QStringList;

// The context handed to Refused on every failure while writing.
constexpr const char* kWhat = "Saving the report's references and results as found";
// The order must match RowTexts and RowFrom, which convert by position.
const Texts kRowColumns = {"Step", "SV", "DV", "OV", "SC", "DC", "OC"};
// The order matches the pass row built in WriteReportExtras and the value(0..3) reads in
// ReadReportExtras.
const Texts kPassColumns = {"VoltagePass", "CurrentPass", "VoltageNote", "CurrentNote"};
// The order matches FigureTexts and FigureFrom.
const Texts kFigureColumns = {"Table", "Step", "U", "TUR", "Zone", "Guard"};

// (17 digits: a double read back is the one written, so a reprint judges with the very U.)
QString NumberText(const std::optional<double>& n) { return n ? QString::number(*n, 'g', 17) : QString(); }
// Empty or non-numeric text gives nullopt, so an empty column reads back as a missing figure;
// "1e-3" gives 0.001.
std::optional<double> NumberFrom(const QString& text) {
  bool ok = false;
  const double n = text.toDouble(&ok);
  return ok ? std::optional(n) : std::nullopt;
}

Texts FigureTexts(const RecordsQueries::PointFigures& f) {
  return {f.table, f.step, NumberText(f.expanded), NumberText(f.tur), NumberText(f.zone), f.guard};
}

RecordsQueries::PointFigures FigureFrom(const Texts& t) {
  // value() gives an empty string past the list's end, so a short row yields empty texts and
  // missing numbers.
  return {t.value(0), t.value(1), NumberFrom(t.value(2)), NumberFrom(t.value(3)), NumberFrom(t.value(4)), t.value(5)};
}

Texts ReferenceColumns() {
  Texts columns;
  // Kept in kColumns order, the order of ReferenceRecord's Texts() and FromTexts.
  for (const char* column : ReferenceRecord::kColumns) columns << QLatin1String(column);
  return columns;
}

Texts RowTexts(const ReportRow& r) {
  return {r.step, r.setting_v, r.display_v, r.output_v, r.setting_c, r.display_c, r.output_c};
}

// The texts are taken by position, so at least seven are needed; RowsOf yields one text per
// requested column.
ReportRow RowFrom(const Texts& t) { return {t[0], t[1], t[2], t[3], t[4], t[5], t[6]}; }

// The unit's rows of a table replaced by `rows` (one text a column, empty stored as NULL);
// the table and its index on SN made first when missing.
bool ReplaceRows(RecordsFile& file, const char* table, const QString& serial, const Texts& columns,
                 const std::vector<Texts>& rows) {
  const QString name = QLatin1String(table);
  // SN always comes first and is bound as ?1, and column i is bound as ?(i+2); with kPassColumns
  // the insert names SN and the four pass columns and binds ?1 to ?5.
  QString definitions = QStringLiteral("\"SN\" TEXT NOT NULL");
  QString names = QStringLiteral("\"SN\"");
  QString values = QStringLiteral("?1");
  for (int i = 0; i < columns.size(); ++i) {
    definitions += QStringLiteral(", \"%1\" TEXT").arg(columns[i]);
    names += QStringLiteral(", \"%1\"").arg(columns[i]);
    values += QStringLiteral(", ?%1").arg(i + 2);
  }
  const QByteArray create = QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2)").arg(name, definitions).toUtf8();
  const QByteArray index = QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1_SN\" ON \"%1\"(\"SN\")").arg(name).toUtf8();
  if (!file.Exec(create.constData()) || !file.Exec(index.constData())) return file.Refused(kWhat);
  // A table made by an older station lacks the columns added since.
  for (const QString& column : columns) {
    // Each column is looked up, so only the missing ones are added.
    if (file.HasColumn(table, column.toUtf8().constData())) continue;
    const QByteArray add = QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" TEXT").arg(name, column).toUtf8();
    if (!file.Exec(add.constData())) return file.Refused(kWhat);
  }
  // The unit's old rows are deleted before the new ones are inserted, which makes this a
  // replacement rather than an append.
  const QByteArray drop_sql = QStringLiteral("DELETE FROM \"%1\" WHERE \"SN\" = ?1").arg(name).toUtf8();
  RecordsFile::Statement drop(file, drop_sql.constData());
  if (!drop.ok()) return file.Refused(kWhat);
  drop.BindText(1, serial);
  if (drop.Next() != RecordsFile::Step::kDone) return file.Refused(kWhat);
  // With no rows the unit's old rows stay deleted, and the table and index still exist.
  if (rows.empty()) return true;
  const QByteArray insert_sql = QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)").arg(name, names, values).toUtf8();
  RecordsFile::Statement insert(file, insert_sql.constData());
  if (!insert.ok()) return file.Refused(kWhat);
  for (const Texts& row : rows) {
    insert.BindText(1, serial);
    // value(i) keeps a row shorter than the column list from being read past its end.
    for (int i = 0; i < columns.size(); ++i) insert.BindText(i + 2, row.value(i));
    if (insert.Next() != RecordsFile::Step::kDone) return file.Refused(kWhat);
    // Reset lets the one prepared insert be bound again for the next row.
    insert.Reset();
  }
  return true;
}

// The unit's rows of a table in the order they were saved; none when the file refused, no
// rows when the table was never made.
std::optional<std::vector<Texts>> RowsOf(RecordsFile& file, const char* table, const QString& serial,
                                         const Texts& columns) {
  std::vector<Texts> rows;
  // A missing table gives an empty vector and not nullopt, so a file that never kept extras reads
  // as having none.
  if (!file.HasTable(table)) return rows;
  QString names;
  for (const QString& column : columns) {
    // A column an older station's table lacks reads as empty.
    const QString read = file.HasColumn(table, column.toUtf8().constData()) ? u'"' + column + u'"' : QStringLiteral("NULL");
    names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + read;
  }
  const QByteArray sql =
      QStringLiteral("SELECT %1 FROM \"%2\" WHERE \"SN\" = ?1 ORDER BY rowid").arg(names, QLatin1String(table)).toUtf8();
  if (!file.ReadRows("Loading the unit's references and results as found", sql.constData(), {serial},
                     [&](const RecordsFile::Statement& row) {
                       Texts texts;
                       // One text is taken per requested column, in the requested order.
                       for (int i = 0; i < columns.size(); ++i) texts << row.Text(i);
                       rows.push_back(texts);
                     })) {
    return std::nullopt;
  }
  return rows;
}

// Empty text becomes JSON null, in line with the empty texts stored as NULL.
QJsonValue JsonText(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

}  // namespace

QString PassText(std::optional<bool> pass) {
  // nullopt gives "", true gives "-1" and false gives "0".
  return !pass ? QString() : *pass ? QStringLiteral("-1") : QStringLiteral("0");
}

std::optional<bool> PassFromText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // Any nonzero number counts as a pass, so "-1" and "1" both pass, while text that is not a
  // number converts to 0 and fails.
  return text.toDouble() != 0.0;
}

bool WriteReportExtras(RecordsFile& file, const QString& serial, const RecordsQueries::ReportExtras& extras) {
  std::vector<Texts> references;
  if (extras.references) {
    // Only one references row is kept per unit.
    const auto texts = extras.references->Texts();
    references.push_back(Texts(texts.begin(), texts.end()));
  }
  std::vector<Texts> passes;
  std::vector<Texts> rows;
  if (extras.as_found) {
    // One AsFound row per unit, laid out in kPassColumns order.
    passes.push_back({PassText(extras.as_found->voltage_pass), PassText(extras.as_found->current_pass),
                      extras.as_found->notes[0], extras.as_found->notes[1]});
    for (const ReportRow& row : extras.as_found->rows) rows.push_back(RowTexts(row));
  }
  std::vector<Texts> figures;
  for (const RecordsQueries::PointFigures& f : extras.figures) figures.push_back(FigureTexts(f));
  // The && stops at the first table that fails, and the tables after it are not touched.
  return ReplaceRows(file, "UnitReferences", serial, ReferenceColumns(), references) &&
         ReplaceRows(file, "AsFound", serial, kPassColumns, passes) &&
         ReplaceRows(file, "AsFoundRows", serial, kRowColumns, rows) &&
         ReplaceRows(file, "UnitPoints", serial, kFigureColumns, figures);
}

std::optional<RecordsQueries::ReportExtras> ReadReportExtras(RecordsFile& file, const QString& serial) {
  const std::optional<std::vector<Texts>> references = RowsOf(file, "UnitReferences", serial, ReferenceColumns());
  // Each read runs only when the one before it succeeded, so a nullopt passes down to figures and
  // the single check below covers all four reads.
  const std::optional<std::vector<Texts>> passes =
      references ? RowsOf(file, "AsFound", serial, kPassColumns) : std::nullopt;
  const std::optional<std::vector<Texts>> rows = passes ? RowsOf(file, "AsFoundRows", serial, kRowColumns) : std::nullopt;
  const std::optional<std::vector<Texts>> figures =
      rows ? RowsOf(file, "UnitPoints", serial, kFigureColumns) : std::nullopt;
  if (!figures) return std::nullopt;
  RecordsQueries::ReportExtras extras;
  // Only the first references row is used.
  if (!references->empty()) {
    std::array<QString, ReferenceRecord::kCount> texts;
    for (int i = 0; i < ReferenceRecord::kCount; ++i) texts[i] = references->front().value(i);
    extras.references = ReferenceRecord::FromTexts(texts);
  }
  // AsFoundRows are taken only when the unit has an AsFound row; without one they are ignored.
  if (!passes->empty()) {
    extras.as_found.emplace();
    extras.as_found->voltage_pass = PassFromText(passes->front().value(0));
    extras.as_found->current_pass = PassFromText(passes->front().value(1));
    extras.as_found->notes = {passes->front().value(2), passes->front().value(3)};
    for (const Texts& row : *rows) extras.as_found->rows.push_back(RowFrom(row));
  }
  for (const Texts& f : *figures) extras.figures.push_back(FigureFrom(f));
  return extras;
}

void AddReportExtras(QJsonObject& entry, const RecordsQueries::ReportExtras& extras) {
  if (extras.references) {
    QJsonObject kept;
    const auto texts = extras.references->Texts();
    // Each reference is keyed by its column name, and an empty text is written as null.
    for (int i = 0; i < ReferenceRecord::kCount; ++i) kept.insert(QLatin1String(ReferenceRecord::kColumns[i]), JsonText(texts[i]));
    entry.insert(QStringLiteral("references"), kept);
  }
  if (extras.as_found) {
    QJsonArray rows;
    for (const ReportRow& row : extras.as_found->rows) {
      QJsonArray cells;
      for (const QString& cell : RowTexts(row)) cells.append(JsonText(cell));
      rows.append(cells);
    }
    entry.insert(QStringLiteral("as_found"),
                 QJsonObject{{QStringLiteral("VoltagePass"), JsonText(PassText(extras.as_found->voltage_pass))},
                             {QStringLiteral("CurrentPass"), JsonText(PassText(extras.as_found->current_pass))},
                             {QStringLiteral("VoltageNote"), JsonText(extras.as_found->notes[0])},
                             {QStringLiteral("CurrentNote"), JsonText(extras.as_found->notes[1])},
                             {QStringLiteral("rows"), rows}});
  }
  // The "figures" key is written only when there are figures.
  if (!extras.figures.empty()) {
    QJsonArray figures;
    for (const RecordsQueries::PointFigures& f : extras.figures) {
      QJsonArray cells;
      for (const QString& cell : FigureTexts(f)) cells.append(JsonText(cell));
      figures.append(cells);
    }
    entry.insert(QStringLiteral("figures"), figures);
  }
}

}  // namespace cal
