#include "window/main_window.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <initializer_list>

#include "batch/file_list.h"
#include "metadata/kept_metadata.h"
#include "window/details_panel.h"
#include "window/drop_file_target.h"
#include "window/reveal_survey.h"

namespace pixelvane {

const char* const welcome_text =
    "\r\n"
    "Pixelvane 1.0\r\n"
    "-----------------------------\r\n"
    "\r\n"
    "Makes JPEG files smaller by removing any existing EXIF data. No quality loss - It only removes excess "
    "information!\r\n"
    "\r\n"
    "Drag & drop files here to begin. :-)\r\n"
    "\r\n"
    "\r\n"
    "(c) 2026 The Pixelvane developers\r\n"
    "Originals are kept as numbered backups.";

namespace {

constexpr int client_width = 321;
constexpr int client_height = 216;

// Where the window keeps its state between program runs.
QSettings window_settings() { return QSettings(QStringLiteral("pixelvane"), QStringLiteral("pixelvane")); }
const QString remove_all_key = QStringLiteral("strip/remove_all_metadata");
const QString keep_key = QStringLiteral("strip/keep_groups");
const QString details_key = QStringLiteral("window/details_open");
const QString size_key = QStringLiteral("window/size");

// The choices of the Keep menu, in its order.
struct KeepChoice {
    const char* text;
    KeepGroup group;
};
constexpr KeepChoice keep_choices[] = {
    {"Date taken", KeepGroup::date},
    {"Camera settings", KeepGroup::camera},
    {"Copyright and artist", KeepGroup::copyright},
    {"Location", KeepGroup::location},
};

// The first of the families that is installed, at the given pixel height;
// the fallback face when none is.
QFont pick_font(std::initializer_list<const char*> families, QFontDatabase::SystemFont fallback, int pixel_size) {
    QFont font = QFontDatabase::systemFont(fallback);
    const QStringList installed = QFontDatabase::families();
    for (const char* family : families) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            font = QFont(QString::fromLatin1(family));
            break;
        }
    }
    font.setPixelSize(pixel_size);
    return font;
}

// The log in the memo, with what the strip removed and kept of each file's
// findings in the file's row of the details panel instead.
class MemoLog : public RunLog {
public:
    explicit MemoLog(TForm1& form) : form_(form) {}
    void clear() override { form_.Memo1->clear(); }
    void append(const std::string& entry) override { form_.append_log(entry); }
    void append_file(const LoggedFile& file) override {
        append(file.entry);
        if (!file.note.empty()) append(file.note);
        if (!file.names_note.empty()) append(file.names_note);
        form_.details_panel->show_strip(file);
    }

private:
    TForm1& form_;
};

class GaugeProgress : public StripProgress {
public:
    explicit GaugeProgress(QProgressBar& gauge) : gauge_(gauge) {}
    void set_range(int minimum, int maximum) override {
        // A bar whose maximum equals its minimum would show a busy
        // animation; a run over one file shows 0% instead.
        gauge_.setRange(minimum, maximum > minimum ? maximum : minimum + 1);
    }
    void set_position(int position) override { gauge_.setValue(position); }
    void set_visible(bool visible) override { gauge_.setVisible(visible); }

private:
    QProgressBar& gauge_;
};

// The list of a drop. A dropped folder stands for the images below it. A
// path that cannot be read stays in the list; the run reports it.
std::vector<FileRec> listed_files(const QStringList& paths) {
    std::vector<std::string> local_paths;
    local_paths.reserve(std::size_t(paths.size()));
    for (const QString& path : paths) local_paths.push_back(QFile::encodeName(path).toStdString());
    std::vector<FileRec> files;
    for (ListedFile& listed : expand_paths(local_paths)) files.push_back(std::move(listed.rec));
    return files;
}

// The file dialog's filters: every name a listing takes, then each format's
// names, then every file.
QStringList file_dialog_filters() {
    QStringList all_names;
    QStringList filters;
    for (const ListedFormat& format : listed_formats()) {
        QStringList names;
        for (const std::string& ext : format.extensions) names << QStringLiteral("*") + QString::fromStdString(ext);
        all_names << names;
        filters << QString::fromStdString(format.name) + QStringLiteral(" (") + names.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    filters.prepend(QStringLiteral("Pictures and movies (") + all_names.join(QLatin1Char(' ')) + QLatin1Char(')'));
    filters << QStringLiteral("All files (*)");
    return filters;
}

}  // namespace

TForm1::TForm1(FileOps& ops, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint),
      ops_(ops) {
    setWindowTitle(QStringLiteral("Pixelvane 1.0"));
    // The designed size is the first and the smallest; the log takes any
    // room the window is given beyond it.
    setMinimumSize(client_width, client_height);
    resize(client_width, client_height);
    setFont(pick_font({"Tahoma", "DejaVu Sans", "Liberation Sans"}, QFontDatabase::GeneralFont, 11));

    create_button();
    create_log();
    create_drop_target();
    create_gauge();
    create_mode_choice();
    create_file_buttons();
    lay_out_controls();
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, details_panel->file_list);
    setTabOrder(details_panel->file_list, details_panel->findings_view);
    setTabOrder(details_panel->findings_view, all_metadata_box);
    setTabOrder(all_metadata_box, keep_button);
    setTabOrder(keep_button, add_files_button);
    setTabOrder(add_files_button, details_button);
    setTabOrder(details_button, Button1);
    restore_window_state();
    fit_file_buttons();
    FormCreate();
}

void TForm1::create_button() {
    Button1 = new QPushButton(QStringLiteral("Strip EXIF!"), this);
    Button1->setFixedSize(75, 25);
    Button1->setEnabled(false);
    Button1->setAccessibleName(QStringLiteral("Strip EXIF"));
    Button1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm1::create_log() {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setFont(pick_font({"Terminal", "DejaVu Sans Mono", "Liberation Mono"}, QFontDatabase::FixedFont, 12));
    QPalette memo_colours = Memo1->palette();
    memo_colours.setColor(QPalette::Base, Qt::black);
    memo_colours.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    Memo1->setPalette(memo_colours);
    // The log is not a drop site of its own: drags over it go on to the
    // window behind it.
    Memo1->setAcceptDrops(false);
    Memo1->viewport()->setAcceptDrops(false);
    Memo1->setAccessibleName(QStringLiteral("Log"));
}

void TForm1::create_drop_target() {
    DropFileTarget1 = new DropFileTarget(this);
    // A drop while a run is going would hand the window a new list in the
    // middle of the run; such drags are refused.
    DropFileTarget1->accepting = [this] { return !flags.run_active; };
    connect(DropFileTarget1, &DropFileTarget::dropped, this,
            [this](const QStringList& paths) { DropFileTarget1Drop(paths); });
}

void TForm1::create_gauge() {
    Gauge1 = new QProgressBar(this);
    Gauge1->setFixedSize(100, 25);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(true);
    Gauge1->setAlignment(Qt::AlignCenter);
    Gauge1->setVisible(false);
    Gauge1->setAccessibleName(QStringLiteral("Progress"));
}

// "Remove all metadata" and the Keep menu beside it.
void TForm1::create_mode_choice() {
    all_metadata_box = new QCheckBox(QStringLiteral("Remove all metadata"), this);
    all_metadata_box->setFixedHeight(25);
    all_metadata_box->setChecked(window_settings().value(remove_all_key, false).toBool());
    all_metadata_box->setAccessibleName(QStringLiteral("Remove all metadata"));
    connect(all_metadata_box, &QCheckBox::toggled, this, [this](bool checked) { all_metadata_toggled(checked); });

    // "Keep": what a removal of all metadata leaves in place, chosen from a
    // menu of checkable groups; only while the box is ticked.
    keep_button = new QToolButton(this);
    keep_button->setText(QStringLiteral("Keep"));
    keep_button->setFixedHeight(25);
    keep_button->setPopupMode(QToolButton::InstantPopup);
    keep_button->setAccessibleName(QStringLiteral("Keep"));
    keep_menu = new QMenu(keep_button);
    keep_menu->setAccessibleName(QStringLiteral("Groups to keep"));
    const std::optional<KeepGroups> saved =
        parse_keep_groups(window_settings().value(keep_key, QString()).toString().toStdString());
    for (const KeepChoice& choice : keep_choices) {
        QAction* action = keep_menu->addAction(QString::fromUtf8(choice.text));
        action->setCheckable(true);
        action->setChecked(saved && keeps(*saved, choice.group));
        action->setData(unsigned(choice.group));
        connect(action, &QAction::toggled, this, [this] { keep_menu_toggled(); });
    }
    keep_button->setMenu(keep_menu);
    keep_button->setEnabled(all_metadata_box->isChecked());
}

// "Add files…" and "Details", and the survey the listed files are read by.
void TForm1::create_file_buttons() {
    add_files_action =
        new QAction(style()->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("Add files\u2026"), this);
    add_files_action->setShortcut(QKeySequence::Open);
    add_files_action->setToolTip(QStringLiteral("Add files to strip (Ctrl+O)"));
    connect(add_files_action, &QAction::triggered, this, [this] { add_files(); });
    add_files_button = new QToolButton(this);
    add_files_button->setDefaultAction(add_files_action);
    add_files_button->setFixedHeight(25);
    add_files_button->setAccessibleName(QStringLiteral("Add files"));

    details_action =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Details"), this);
    details_action->setCheckable(true);
    details_action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    details_action->setToolTip(QStringLiteral("What each file reveals (Alt+D)"));
    connect(details_action, &QAction::toggled, this, [this](bool open) { show_details(open); });
    details_button = new QToolButton(this);
    details_button->setDefaultAction(details_action);
    details_button->setFixedHeight(25);
    details_button->setAccessibleName(QStringLiteral("Details"));
    details_panel = new DetailsPanel(this);
    details_panel->setVisible(false);

    reveal_survey = new RevealSurvey(this);
    connect(reveal_survey, &RevealSurvey::found, details_panel,
            [this](std::size_t row, const RevealedFile& file) { details_panel->show_found(row, file); });
}

// The log above a row at the bottom, 7 pixels below it and above the
// window's edge: the gauge 8 pixels from the left edge, the button 6 from
// the right, anything else of the row between them. The check box sits
// at the left end of the row, where the gauge shows during a run.
void TForm1::lay_out_controls() {
    auto* bottom_row = new QHBoxLayout;
    bottom_row->setContentsMargins(8, 7, 6, 7);
    bottom_row->setSpacing(0);
    bottom_row->addWidget(Gauge1);
    bottom_row->addWidget(all_metadata_box);
    bottom_row->addSpacing(4);
    bottom_row->addWidget(keep_button);
    bottom_row->addStretch(1);
    bottom_row->addWidget(add_files_button);
    bottom_row->addSpacing(1);
    bottom_row->addWidget(details_button);
    bottom_row->addSpacing(2);
    bottom_row->addWidget(Button1);
    // The details panel, when open, beside the log.
    log_and_details_ = new QSplitter(Qt::Horizontal, this);
    log_and_details_->setChildrenCollapsible(false);
    log_and_details_->addWidget(Memo1);
    log_and_details_->addWidget(details_panel);
    log_and_details_->setStretchFactor(0, 2);
    log_and_details_->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(log_and_details_, 1);
    layout->addLayout(bottom_row);
}

// The size the user gave the window last time, and whether the details
// panel was open; the designed size on the first start.
void TForm1::restore_window_state() {
    const QSettings settings = window_settings();
    const QSize saved = settings.value(size_key).toSize();
    if (saved.isValid()) resize(saved.expandedTo(minimumSize()));
    // Opened as it was left, at the size it was left with.
    const QSignalBlocker quiet(details_action);
    details_action->setChecked(settings.value(details_key, false).toBool());
    if (details_action->isChecked()) {
        details_panel->setVisible(true);
        const int log_width = std::max(client_width, width() / 3);
        log_and_details_->setSizes({log_width, width() - log_width});
    }
}

void TForm1::fit_file_buttons() {
    if (width_for_button_texts_ == 0) {
        // The row's width with the texts shown: the hints of its widgets
        // and its fixed spaces.
        int row = 8 + 4 + 1 + 2 + 6 + all_metadata_box->sizeHint().width() + keep_button->sizeHint().width() +
                  Button1->width();
        for (QToolButton* button : {add_files_button, details_button}) {
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            row += button->sizeHint().width();
        }
        width_for_button_texts_ = row;
    }
    const bool texts = width() >= width_for_button_texts_;
    for (QToolButton* button : {add_files_button, details_button}) {
        button->setToolButtonStyle(texts ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // Narrow, the two icons share the room between the Keep menu and
        // the button, and give some of it up when the gauge shows beside
        // the check box.
        button->setMinimumWidth(texts ? button->sizeHint().width() : 12);
        button->setMaximumWidth(texts ? button->sizeHint().width() : 20);
    }
}

void TForm1::save_window_size() {
    window_settings().setValue(size_key, isMaximized() || isFullScreen() ? normalGeometry().size() : size());
}

TForm1::~TForm1() {
    FormDestroy();
    dropped_files.clear();
}

void TForm1::FormCreate() {
    append_log(welcome_text);
    DropFileTarget1->register_target(this);
}

void TForm1::FormDestroy() { DropFileTarget1->unregister_all(); }

bool TForm1::FormCloseQuery() {
    if (!flags.run_active) return true;
    if (!closing_without_asking_ && !ask_stop()) return false;
    // The run finds the flag when it next pumps, takes no more files, logs
    // the ones in progress, writes its summary and returns; the program ends
    // then.
    flags.stop_requested = true;
    return true;
}

void TForm1::close_without_asking() {
    closing_without_asking_ = true;
    // A question already open is answered by this close.
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    close();
}

void TForm1::DropFileTarget1Drop(const QStringList& paths) {
    // The drop target refuses drags during a run; this keeps a direct call
    // from replacing the list under a run as well.
    if (flags.run_active) return;
    Memo1->clear();
    dropped_files = listed_files(paths);
    reveal_survey->cancel();
    list_files(0);
    append_log("Ready for processing...");
    append_log("Backup files will be saved during processing.");
    append_log("\r\nPlease click \"Strip EXIF!\"\r\n");
    Button1->setEnabled(true);
}

void TForm1::list_files(std::size_t first) {
    const std::vector<FileRec> added(dropped_files.begin() + std::ptrdiff_t(first), dropped_files.end());
    details_panel->list_files(added, first == 0);
    std::vector<std::pair<std::size_t, std::string>> to_read;
    for (std::size_t i = first; i < dropped_files.size(); ++i)
        if (dropped_files[i].error.empty()) to_read.emplace_back(i, dropped_files[i].dir + dropped_files[i].name);
    reveal_survey->add(to_read);
}

void TForm1::add_files() {
    if (flags.run_active) return;
    const QStringList paths = choose_files();
    if (paths.isEmpty()) return;
    if (dropped_files.empty()) {
        DropFileTarget1Drop(paths);
        return;
    }
    // The log already asks for the click; the files join the list.
    const std::size_t first = dropped_files.size();
    for (FileRec& rec : listed_files(paths)) dropped_files.push_back(std::move(rec));
    list_files(first);
}

void TForm1::show_details(bool open) {
    window_settings().setValue(details_key, open);
    const QSize wanted = size().expandedTo(QSize(details_width, details_height));
    if (open && wanted != size() && !isMaximized() && !isFullScreen()) {
        size_before_details_ = size();
        size_with_details_ = wanted;
        resize(wanted);
    }
    details_panel->setVisible(open);
    if (open) {
        // The log keeps the width the window first opens with, the panel
        // takes the rest.
        const int log_width = std::max(client_width, width() / 3);
        log_and_details_->setSizes({log_width, width() - log_width});
        return;
    }
    if (size() == size_with_details_ && size_before_details_.isValid()) resize(size_before_details_);
    size_before_details_ = size_with_details_ = QSize();
}

void TForm1::Button1Click() {
    // A click that was queued before the button went grey must not start a
    // second run inside the first.
    if (flags.run_active) return;
    Button1->setEnabled(false);
    // The mode is taken for the whole run; the gauge takes the box's place.
    all_metadata_box->setEnabled(false);
    all_metadata_box->setVisible(false);
    keep_button->setVisible(false);
    add_files_action->setEnabled(false);
    // The run tells what it removed and kept of each file; files the survey
    // has not read yet are left unread.
    reveal_survey->cancel();
    details_panel->stop_waiting();
    MemoLog log(*this);
    GaugeProgress progress(*Gauge1);
    const std::function<void()> pump = [] { QCoreApplication::processEvents(); };
    StripOptions options;
    options.mode = all_metadata_box->isChecked() ? StripMode::all_metadata : StripMode::classic;
    if (all_metadata_box->isChecked()) options.keep = kept_groups();
    options.jobs = jobs;
    options.reveal = true;
    QString failure;
    try {
        strip_batch(dropped_files, log, progress, pump, flags, options, ops_);
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error.");
    }
    all_metadata_box->setEnabled(true);
    all_metadata_box->setVisible(true);
    keep_button->setVisible(true);
    add_files_action->setEnabled(true);
    if (failure.isNull()) return;
    // The run did not reach its end. The entries written so far stay, the
    // list keeps its files, and the window takes drops and closes again.
    flags.run_active = false;
    Gauge1->setVisible(false);
    show_error(failure);
}

void TForm1::all_metadata_toggled(bool checked) {
    window_settings().setValue(remove_all_key, checked);
    keep_button->setEnabled(checked);
}

KeepGroups TForm1::kept_groups() const {
    KeepGroups groups = 0;
    for (const QAction* action : keep_menu->actions())
        if (action->isChecked()) groups |= action->data().toUInt();
    return groups;
}

void TForm1::keep_menu_toggled() {
    window_settings().setValue(keep_key, QString::fromStdString(keep_group_names(kept_groups())));
}

void TForm1::append_log(const std::string& entry) {
    QString text = QString::fromLocal8Bit(entry);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo1->appendPlainText(text);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    fit_file_buttons();
    QWidget::resizeEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    save_window_size();
    event->accept();
}

bool TForm1::ask_stop() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Stop processing and quit?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void TForm1::show_error(const QString& text) { QMessageBox::critical(this, windowTitle(), text); }

QStringList TForm1::choose_files() {
    QFileDialog dialog(this, QStringLiteral("Add files"));
    dialog.setAccessibleName(QStringLiteral("Add files"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(file_dialog_filters());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

CloseOnSignals::CloseOnSignals(TForm1& form) {
    const int wake_fd = signals_.wake_fd();
    if (wake_fd < 0) return;
    auto* notifier = new QSocketNotifier(wake_fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [wake_fd, &form] {
        char bytes[16];
        while (::read(wake_fd, bytes, sizeof bytes) > 0) {
        }
        form.close_without_asking();
    });
}

CloseOnSignals::~CloseOnSignals() = default;

}  // namespace pixelvane
