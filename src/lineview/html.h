#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace cal::lineview {

// Every text from the records, a request or a device goes through Escape before it is put
// into a page: a tester named "<script>…" shows as text.
QString Escape(const QString& text);
// A value for a URL's query (its filters), percent-encoded.
QString QueryValue(const QString& text);

// A verdict as the pages show it: PASS in green, FAIL in red.
QString Verdict(bool pass);

// Who tested a unit: the stage's tester and the one who signed its report, once when the same.
QString Testers(const QString& stages, const QString& report);

// A number with `decimals` after the point; "–" for none.
QString Number(std::optional<double> value, int decimals);
// A share as a percentage ("97.5 %"); "–" without a whole.
QString Percent(qint64 part, qint64 whole);

// A filter form's parts: a labelled field or choice keeping its value, and the form.
QString Field(const char* name, const QString& label, const QString& value, const QString& type = QStringLiteral("text"),
              const QString& extra = {});
QString Select(const char* name, const QString& label, const QStringList& values, const QStringList& texts,
               const QString& chosen);
QString Form(const QString& action, const QString& fields);

// The page's frame: head, navigation (the page `current` marked), the content and foot.
// `refresh_seconds` > 0 reloads the page without script (the Line now page's fallback).
std::string Page(const QString& title, const QString& current, const QString& content, int refresh_seconds = 0);

// A page that says why a request cannot be answered (bad parameters, server down, ...).
std::string ErrorPage(int status, const QString& title, const QString& message);

// The one stylesheet and the one script every page uses (served as files: the pages carry
// no inline script or style, so the content security policy forbids them).
const char* StyleSheet();
const char* Script();

}  // namespace cal::lineview
