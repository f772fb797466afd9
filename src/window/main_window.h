#pragma once

#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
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

class QAction;
class QCloseEvent;
class QResizeEvent;

namespace pixelvane {

class DetailsPanel;
class DropFileTarget;
class RevealSurvey;

// The size the details panel grows a smaller window to.
inline constexpr int details_width = 960;
inline constexpr int details_height = 480;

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

    // "Add files…" (Ctrl+O): a file dialog for the files of a drop, added
    // to those of the list while it holds any. The button shows the action.
    QAction* add_files_action = nullptr;
    QToolButton* add_files_button = nullptr;
    // "Details" (Alt+D): opens and closes details_panel beside the log. Its
    // state is kept in the settings between program runs.
    QAction* details_action = nullptr;
    QToolButton* details_button = nullptr;
    DetailsPanel* details_panel = nullptr;
    // Reads what the listed files reveal, off the window's thread.
    RevealSurvey* reveal_survey = nullptr;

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
    // Asks for files (choose_files) and takes them: like a drop when the
    // list is empty, else added to it.
    void add_files();
    // Opens or closes the details panel. Opening grows a smaller window to
    // details_width by details_height; closing gives it back its size when
    // it still has the one the panel gave it.
    void show_details(bool open);
    // The groups ticked in the Keep menu.
    KeepGroups kept_groups() const;

    // Appends one log entry; its CR LF pairs become line breaks.
    void append_log(const std::string& entry);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Asks whether to stop the run and quit; true for OK.
    virtual bool ask_stop();
    // Reports an error that ended a run.
    virtual void show_error(const QString& text);
    // The files chosen in a file dialog that offers the names a listing
    // takes; none when it is cancelled.
    virtual QStringList choose_files();

private:
    // The controls, made and placed by the constructor in these steps.
    void create_button();
    void create_log();
    void create_drop_target();
    void create_gauge();
    void create_mode_choice();
    void create_file_buttons();
    void lay_out_controls();
    void restore_window_state();
    // The two file buttons show their text beside their icons in a window
    // wide enough for it, their icons alone in a narrower one.
    void fit_file_buttons();
    void save_window_size();

    // The files of the list from first on, as the details panel lists them
    // and the survey reads them.
    void list_files(std::size_t first);

    FileOps& ops_;
    QSplitter* log_and_details_ = nullptr;
    // The size before the panel grew the window, and the size it grew to.
    QSize size_before_details_{};
    QSize size_with_details_{};
    // The narrowest window whose bottom row holds the file buttons' texts.
    int width_for_button_texts_ = 0;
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
