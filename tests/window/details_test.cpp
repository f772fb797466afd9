// The Details panel: the list of dropped files with what each reveals, read
// off the window's thread; the findings of the selected file; what a strip
// removed and kept; the panel's state and the window's size kept between
// starts; the Add files dialog; names and keys for every control.
#include <QFileDialog>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "batch/strip_batch.h"
#include "window/details_panel.h"
#include "window/reveal_survey.h"
#include "window_support.h"

namespace pixelvane::window_test {
namespace {

using Column = DetailsPanel::Column;

// The window's settings empty at the start and at the end of a test, so
// that no state of one test reaches the windows of the next.
class FreshSettings {
public:
    FreshSettings() { clear(); }
    ~FreshSettings() { clear(); }
    FreshSettings(const FreshSettings&) = delete;
    FreshSettings& operator=(const FreshSettings&) = delete;

private:
    static void clear() { QSettings(QStringLiteral("pixelvane"), QStringLiteral("pixelvane")).clear(); }
};

// Copies of the test pictures of tests/data (and files written here) in a
// folder of their own.
class Pictures {
public:
    // name: the copy's name; source: a file under tests/data, or empty for
    // bytes.
    void copy(const std::string& name, const std::string& source) {
        write(name, read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/" + source));
    }
    void write(const std::string& name, const std::string& bytes) {
        write_file(path(name), bytes);
        paths_ << QString::fromStdString(path(name));
    }
    std::string path(const std::string& name) const { return std_path(dir_.path()) + "/" + name; }
    const QStringList& paths() const { return paths_; }

private:
    QTemporaryDir dir_;
    QStringList paths_;
};

// Processes events until the survey has reported every file. It reports
// through events, so each wait ends with one; the bound only keeps a broken
// survey from hanging the test program.
void wait_for_survey(TForm1& form) {
    for (int round = 0; form.reveal_survey->busy() && round < 100000; ++round)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(form.reveal_survey->busy()) << "the survey never reported all its files";
}

QStringList column(const TForm1& form, Column c) {
    QStringList cells;
    for (int row = 0; row < form.details_panel->file_list->topLevelItemCount(); ++row)
        cells << form.details_panel->cell(std::size_t(row), c);
    return cells;
}

const QString ready_text = QStringLiteral(
    "Ready for processing...\n"
    "Backup files will be saved during processing.\n"
    "\n"
    "Please click \"Strip EXIF!\"\n");

const QString photo_tags = QStringLiteral("location, date taken, device, device serial, owner name, text");

TEST(details, a_drop_lists_each_file_with_its_format_and_what_it_reveals) {
    const FreshSettings settings;
    Pictures pictures;
    const struct {
        std::string name, source;
        QString format, reveals;
    } cases[] = {
        {"photo.jpg", "jpeg/photo.jpg", "JPEG", photo_tags},
        {"photo.png", "png/photo.png", "PNG", photo_tags},
        {"photo.webp", "webp/photo.webp", "WebP", photo_tags},
        {"clip.mp4", "video/clip.mp4", "QuickTime/MP4", "location, software"},
        {"still.gif", "gif/still_xmp_comment.gif", "GIF", "owner name, text"},
        {"plain.jpg", "", "JPEG", "nothing"},
        {"notes.jpg", "", "", "cannot read"},
    };
    for (const auto& c : cases) {
        if (!c.source.empty())
            pictures.copy(c.name, c.source);
        else
            pictures.write(c.name, c.name == "plain.jpg" ? test::tiny_jpeg() : "shopping list");
    }
    TestForm form;
    form.show();

    // A path that is not there stays in the list with the listing's reason.
    drop_files(&form, QStringList(pictures.paths()) << QString::fromStdString(pictures.path("gone.jpg")));
    wait_for_survey(form);

    ASSERT_EQ(int(std::size(cases)) + 1, form.details_panel->file_list->topLevelItemCount());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(QString::fromStdString(cases[i].name), form.details_panel->cell(i, Column::name_column));
        EXPECT_EQ(cases[i].format, form.details_panel->cell(i, Column::format_column));
        EXPECT_EQ(cases[i].reveals, form.details_panel->cell(i, Column::reveals_column));
        EXPECT_EQ(QString(), form.details_panel->cell(i, Column::after_column));
    }
    EXPECT_EQ(QStringLiteral("cannot read"), form.details_panel->cell(std::size(cases), Column::reveals_column));
    // The log is the classic one; the panel stays closed until asked for.
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    EXPECT_FALSE(form.details_panel->isVisible());
    EXPECT_EQ(QSize(321, 216), form.size());

    // A second drop replaces the rows.
    drop_files(&form, {QString::fromStdString(pictures.path("plain.jpg"))});
    wait_for_survey(form);
    EXPECT_EQ(QStringList{"plain.jpg"}, column(form, Column::name_column));
    EXPECT_EQ(QStringList{"nothing"}, column(form, Column::reveals_column));
}

// Holds every file's reading until it is opened; opened when it goes, so
// that a failed test does not leave the survey's thread waiting.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(details, the_files_are_read_off_the_window_thread_while_it_takes_events) {
    const FreshSettings settings;
    Pictures pictures;
    for (int i = 0; i < 20; ++i) pictures.copy("photo" + std::to_string(i) + ".jpg", "jpeg/photo.jpg");
    TestForm form;
    form.show();
    Gate gate;
    std::mutex mutex;
    std::vector<std::thread::id> readers;
    form.reveal_survey->reader = [&](const std::string& path) {
        gate.pass();
        {
            const std::lock_guard lock(mutex);
            readers.push_back(std::this_thread::get_id());
        }
        return reveal_one(path);
    };

    drop_files(&form, pictures.paths());

    // The drop has returned with every row waiting and none read, and the
    // window goes on taking events: a click opens the panel.
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    EXPECT_EQ(QStringList(20, QStringLiteral("reading\u2026")), column(form, Column::reveals_column));
    click(form.details_button);
    QApplication::processEvents();
    EXPECT_TRUE(form.details_panel->isVisible());
    EXPECT_TRUE(form.reveal_survey->busy());

    gate.open();
    wait_for_survey(form);
    EXPECT_EQ(QStringList(20, photo_tags), column(form, Column::reveals_column));
    ASSERT_EQ(20u, readers.size());
    for (const std::thread::id reader : readers) EXPECT_NE(std::this_thread::get_id(), reader);
}

TEST(details, the_selected_row_shows_its_findings_in_plain_phrases) {
    const FreshSettings settings;
    Pictures pictures;
    pictures.copy("photo.jpg", "jpeg/photo.jpg");
    pictures.write("plain.jpg", test::tiny_jpeg());
    pictures.write("notes.jpg", "shopping list");
    TestForm form;
    form.show();
    click(form.details_button);
    drop_files(&form, pictures.paths());
    wait_for_survey(form);
    QTreeWidget* list = form.details_panel->file_list;

    // The first row is selected; the arrow keys move through the rest.
    EXPECT_EQ(list->topLevelItem(0), list->currentItem());
    const QStringList first = form.details_panel->findings_view->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ((QStringList{
                  "photo.jpg (JPEG)",
                  "Location: 48.85837 N, 2.29448 E, 35 m above sea level; city \"Paris\" (Exif GPS, IPTC)",
                  "Taken: 2024-05-01 18:03:11 (Exif)",
                  "Device: Pixelvane Test Camera PV-1; body serial number \"PV123456\" (Exif)",
                  "People: author \"Jane Doe\"; copyright \"CC0 test file\" (Exif Artist, Exif Copyright, XMP "
                  "dc:creator)",
                  "Text: comment \"a comment\"; description \"Test picture\" (JPEG comment, XMP dc:description)",
              }),
              first);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->topLevelItem(1), list->currentItem());
    EXPECT_EQ(QStringLiteral("plain.jpg (JPEG)\nNothing that identifies a person, place or device."),
              form.details_panel->findings_view->toPlainText());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(form.details_panel->findings_view->toPlainText().startsWith("notes.jpg\nCannot read: "))
        << form.details_panel->findings_view->toPlainText().toStdString();
}

// The log a run without the reveal notes writes over the files.
class TextLog : public RunLog {
public:
    QString text;
    void clear() override { text.clear(); }
    void append(const std::string& entry) override {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += QString::fromLocal8Bit(entry).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
};
class NoProgress : public StripProgress {
public:
    void set_range(int, int) override {}
    void set_position(int) override {}
    void set_visible(bool) override {}
};

TEST(details, a_strip_tells_each_row_what_it_removed_and_kept_and_leaves_the_log_as_it_was) {
    const struct {
        const char* name;
        bool remove_all;
        QStringList after;
    } cases[] = {
        {"classic",
         false,
         {"removed: location, date taken, device, device serial; kept: owner name, text", "removed: location, software",
          "plain.jpg -> No EXIF data!"}},
        {"all metadata",
         true,
         {"removed: location, date taken, device, device serial, owner name, text", "removed: location, software",
          "plain.jpg -> No EXIF data!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FreshSettings settings;
        // The window's files, and the same files for a run without it.
        Pictures pictures, same;
        for (Pictures* p : {&pictures, &same}) {
            p->copy("photo.jpg", "jpeg/photo.jpg");
            p->copy("clip.mp4", "video/clip.mp4");
            p->write("plain.jpg", test::tiny_jpeg());
        }
        TestForm form;
        form.show();
        if (c.remove_all) click(form.all_metadata_box);
        click(form.details_button);
        drop_files(&form, pictures.paths());
        wait_for_survey(form);

        click(form.Button1);

        EXPECT_EQ(c.after, column(form, Column::after_column));
        // The rows keep what the files revealed before.
        EXPECT_EQ((QStringList{photo_tags, "location, software", "nothing"}), column(form, Column::reveals_column));
        EXPECT_TRUE(form.details_panel->findings_view->toPlainText().endsWith("After the strip:\n" +
                                                                              memo_lines(form)[0] + "\n" + c.after[0]))
            << form.details_panel->findings_view->toPlainText().toStdString();
        // The log holds what a run without the notes writes, word for word.
        std::vector<FileRec> files;
        for (const QString& path : same.paths()) files.push_back(file_rec_of(std_path(path)));
        TextLog log;
        NoProgress progress;
        RunFlags flags;
        StripOptions options;
        options.mode = c.remove_all ? StripMode::all_metadata : StripMode::classic;
        strip_batch(files, log, progress, {}, flags, options);
        EXPECT_EQ(log.text, form.Memo1->toPlainText());
        EXPECT_FALSE(form.Memo1->toPlainText().contains(QStringLiteral("removed:")));
    }
}

TEST(details, the_panel_state_and_the_window_size_are_kept_between_starts) {
    const FreshSettings settings;
    {
        // The first start: the log alone, at the designed size.
        TestForm form;
        form.show();
        EXPECT_FALSE(form.details_button->isChecked());
        EXPECT_FALSE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(321, 216), form.size());
        // Opening the panel grows the window; closing it at once gives the
        // window its size back.
        click(form.details_button);
        EXPECT_TRUE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(details_width, details_height), form.size());
        QApplication::sendPostedEvents();
        EXPECT_NEAR(321, form.Memo1->width(), 2);
        click(form.details_button);
        EXPECT_FALSE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(321, 216), form.size());
        click(form.details_button);
        form.resize(1000, 620);
        form.close();
    }
    {
        TestForm form;
        form.show();
        EXPECT_TRUE(form.details_button->isChecked());
        EXPECT_TRUE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(1000, 620), form.size());
        // A size the user gave stays when the panel closes.
        click(form.details_button);
        EXPECT_FALSE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(1000, 620), form.size());
        QApplication::sendPostedEvents();
        EXPECT_EQ(form.width(), form.Memo1->width());
        form.close();
    }
    {
        TestForm form;
        form.show();
        EXPECT_FALSE(form.details_panel->isVisible());
        EXPECT_EQ(QSize(1000, 620), form.size());
        // A window closed without a close event (the program ending with
        // it) leaves the saved size alone.
        form.resize(500, 400);
    }
    TestForm form;
    EXPECT_EQ(QSize(1000, 620), form.size());
}

// Activates the window, as the shortcuts of its buttons need.
void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    for (int round = 0; QApplication::activeWindow() != &window && round < 100000; ++round)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(&window, QApplication::activeWindow());
}

TEST(details, ctrl_o_opens_a_file_dialog_for_the_listed_formats_and_takes_its_files) {
    const FreshSettings settings;
    Pictures pictures;
    pictures.copy("photo.jpg", "jpeg/photo.jpg");
    pictures.copy("clip.mp4", "video/clip.mp4");
    // The form whose file dialog is the real one.
    TForm1 form;
    ASSERT_NO_FATAL_FAILURE(activate(form));
    QStringList filters;
    QString title;
    int dialogs = 0;
    // The dialog runs its own event loop: the test chooses the files there.
    each_round(&form, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return true;
        ++dialogs;
        filters = dialog->nameFilters();
        title = dialog->windowTitle();
        EXPECT_EQ(QFileDialog::ExistingFiles, dialog->fileMode());
        dialog->setDirectory(QFileInfo(pictures.paths()[0]).path());
        dialog->selectFile(QStringLiteral("\"photo.jpg\" \"clip.mp4\""));
        QMetaObject::invokeMethod(dialog, "accept");
        return false;
    });

    QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);

    ASSERT_EQ(1, dialogs);
    EXPECT_EQ(QStringLiteral("Add files"), title);
    ASSERT_GE(filters.size(), 3);
    // Every name a folder listing takes, then each format's, then all files.
    for (const char* ext : {"*.jpg", "*.jpeg", "*.png", "*.webp", "*.jxl", "*.heic", "*.avif", "*.tif", "*.gif",
                            "*.mov", "*.mp4", "*.nef"})
        EXPECT_TRUE(filters[0].split(QRegularExpression("[ ()]")).contains(QString::fromLatin1(ext)))
            << ext << " in " << filters[0].toStdString();
    EXPECT_TRUE(filters.contains(QStringLiteral("PNG (*.png *.apng)"))) << filters.join(" | ").toStdString();
    EXPECT_EQ(QStringLiteral("All files (*)"), filters.back());
    // The chosen files are taken as a drop of them is.
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    EXPECT_EQ((QStringList{"photo.jpg", "clip.mp4"}), column(form, Column::name_column));
    EXPECT_TRUE(form.Button1->isEnabled());
    wait_for_survey(form);
}

// The form with the files its dialog answers set by the test.
class ChoosingForm : public TestForm {
public:
    QStringList chosen;
    int dialogs = 0;

protected:
    QStringList choose_files() override {
        ++dialogs;
        return chosen;
    }
};

TEST(details, added_files_join_the_list_and_a_cancelled_dialog_changes_nothing) {
    const FreshSettings settings;
    Pictures pictures;
    pictures.copy("photo.jpg", "jpeg/photo.jpg");
    pictures.copy("clip.mp4", "video/clip.mp4");
    pictures.write("plain.jpg", test::tiny_jpeg());
    ChoosingForm form;
    form.show();
    drop_files(&form, {pictures.paths()[0]});

    form.chosen = {pictures.paths()[1], pictures.paths()[2]};
    click(form.add_files_button);
    form.chosen.clear();
    click(form.add_files_button);
    wait_for_survey(form);

    EXPECT_EQ(2, form.dialogs);
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    EXPECT_EQ((QStringList{"photo.jpg", "clip.mp4", "plain.jpg"}), column(form, Column::name_column));
    EXPECT_EQ((QStringList{photo_tags, "location, software", "nothing"}), column(form, Column::reveals_column));
    ASSERT_EQ(3u, form.dropped_files.size());
    EXPECT_EQ("plain.jpg", form.dropped_files[2].name);
    // The run strips them all, each row told what of it went.
    click(form.Button1);
    EXPECT_EQ((QStringList{"removed: location, date taken, device, device serial; kept: owner name, text",
                           "removed: location, software", "plain.jpg -> No EXIF data!"}),
              column(form, Column::after_column));
    EXPECT_TRUE(form.add_files_button->isEnabled());
}

TEST(details, every_control_has_an_accessible_name_a_place_in_the_tab_order_and_keys) {
    const FreshSettings settings;
    TestForm form;
    ASSERT_NO_FATAL_FAILURE(activate(form));
    click(form.all_metadata_box);  // the Keep menu takes focus only while usable

    // Every control, found by its kind so that a new one is not missed.
    std::vector<QWidget*> controls;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QTreeWidget*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QProgressBar*>(w))
            controls.push_back(w);
    }
    EXPECT_EQ(9u, controls.size());
    for (QWidget* w : controls) EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    EXPECT_FALSE(form.keep_menu->accessibleName().isEmpty());

    // Tab goes from the button through the log and the panel to the row's
    // controls and back to the button.
    click(form.details_button);
    const std::vector<QWidget*> order = {
        form.Button1,          form.Memo1,       form.details_panel->file_list, form.details_panel->findings_view,
        form.all_metadata_box, form.keep_button, form.add_files_button,         form.details_button};
    form.Button1->setEnabled(true);
    form.Button1->setFocus();
    for (std::size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(order[i % order.size()], QApplication::focusWidget())
            << "after " << order[i - 1]->accessibleName().toStdString();
    }

    // The keys: Alt+D opens and closes the panel, Ctrl+O asks for files.
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_O), form.add_files_action->shortcut());
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    EXPECT_FALSE(form.details_panel->isVisible());
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    EXPECT_TRUE(form.details_panel->isVisible());
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Return), form.Button1->shortcut());
}

}  // namespace
}  // namespace pixelvane::window_test
