#pragma once
// The window of a /SILENT run: the running page alone (the task, the step in progress and its
// progress), no buttons and no questions. It runs the job on a worker thread and closes itself when
// the job ends; closing it meanwhile is refused, as the wizard defers its own close while a job runs.
#include <QWidget>
#include <functional>

#include "unattended/Unattended.h"

class QLabel;
class QProgressBar;
class QMovie;

class TfrmExecSilenciosa : public QWidget {
    Q_OBJECT
public:
    explicit TfrmExecSilenciosa(QWidget* parent = nullptr);

    // Shows the window, runs `job` off the GUI thread with an observer that shows its progress
    // here, and returns the job's result once it ended (the event loop turns meanwhile).
    int run(const std::function<int(const bvd::UnattendedObserver&)>& job);

    QLabel* lbTarefa = nullptr;     // what runs
    QLabel* lbEtapa = nullptr;      // the step in progress
    QProgressBar* pbProgresso = nullptr;
    QLabel* imgGif = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void post(std::function<void()> fn);
    bool running_ = false;
    QMovie* gif_ = nullptr;
};
