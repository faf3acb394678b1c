#pragma once

#include <QProcess>
#include <QString>

namespace cal {

// The virtual bench a training station runs on: the simulated supply and meter program
// (kvr-bench) on two pseudo-terminals, started for the station's folder and ended with it.
class TrainingBench {
 public:
  TrainingBench() = default;
  ~TrainingBench();
  TrainingBench(const TrainingBench&) = delete;
  TrainingBench& operator=(const TrainingBench&) = delete;

  // Starts the bench program and waits (a few seconds at most) until it has written its two
  // devices as COM1 and COM2 into the folder's Calibration.ini. False, with `error` saying
  // why, when it cannot.
  bool Start(const QString& program, const QString& folder, QString* error);
  // A command as a hand on a real bench would act: "open", "short", "unit".
  void Command(const QString& command);

 private:
  QProcess process_;
  QString control_;  // the bench's command pipe
};

// The folder a training station keeps its own Calibration.ini, records and reports in: the
// one given, else the user's own (never the line's shared folder).
QString TrainingFolder(const QString& given, const QString& user_data_folder);

// The bench program: beside the station's program in a build, else where the package puts it.
QString FindTrainingBench(const QString& program_folder, const QString& installed_bench);

}  // namespace cal
