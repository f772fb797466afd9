#pragma once

#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "batch/file_ops.h"
#include "batch/stop_signals.h"
#include "batch/strip_batch.h"

class QCloseEvent;

namespace pixelvane {

class DropFileTarget;

// The log entry shown when the window opens. Its lines are joined by CR LF,
// with none after the last.
extern const char* const welcome_text;

// The program's one window: drop files on it, click the button, read the
// log. The run itself is strip_batch; the window only feeds it the dropped
// files, shows its entries and progress, and asks whether to stop when it
// is closed during a run.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(FileOps& ops = real_file_ops(), QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    DropFileTarget* DropFileTarget1 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    // "Remove all metadata": the next run strips in the all-metadata mode.
    // Its state is kept in the settings between program runs.
    QCheckBox* all_metadata_box = nullptr;
    // "Keep": a menu of the groups a removal of all metadata keeps (date
    // taken, camera settings, copyright and artist, location), enabled while
    // all_metadata_box is ticked and kept in the settings like it.
    QToolButton* keep_button = nullptr;
    QMenu* keep_menu = nullptr;

    // The files of the last drop, in drop order; a run empties it.
    std::vector<FileRec> dropped_files;
    // run_active and stop_requested, shared with the run.
    RunFlags flags;
    // Files a run strips at a time.
    unsigned jobs = online_cpu_count();

    void FormCreate();
    void FormDestroy();
    // True when the window may close now.
    bool FormCloseQuery();
    // Closes the window as a close request answered with OK does, without
    // asking: a run stops after the current file.
    void close_without_asking();
    void DropFileTarget1Drop(const QStringList& paths);
    void Button1Click();
    void all_metadata_toggled(bool checked);
    void keep_menu_toggled();
    // The groups ticked in the Keep menu.
    KeepGroups kept_groups() const;

    // Appends one log entry; its CR LF pairs become line breaks.
    void append_log(const std::string& entry);

protected:
    void closeEvent(QCloseEvent* event) override;

    // Asks whether to stop the run and quit; true for OK.
    virtual bool ask_stop();
    // Reports an error that ended a run.
    virtual void show_error(const QString& text);

private:
    // The controls, made and placed by the constructor in these steps.
    void create_button();
    void create_log();
    void create_drop_target();
    void create_gauge();
    void create_mode_choice();
    void lay_out_controls();

    FileOps& ops_;
    bool closing_without_asking_ = false;
};

// While it lives, SIGTERM, SIGHUP and SIGINT close the form as an accepted
// close request does, so a run ends after the current file and the program
// unwinds normally, its temporary folder removed. The stop signals' handler
// only writes to their wake-up pipe, which the form hears in its event
// processing (a run's pump included). One instance at a time.
class CloseOnSignals : public QObject {
    Q_OBJECT

public:
    explicit CloseOnSignals(TForm1& form);
    ~CloseOnSignals() override;
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    StopSignals signals_;
};

}  // namespace pixelvane
