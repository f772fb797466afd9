/*
 * Drives the main window with synthetic clicks, resizes, drags and close calls, and checks what a
 * user would then see and what the form holds. Tests build a form of their own, act on it through
 * the helpers of window_support.h, then compare the log text, widget geometry, the list of dropped
 * files and the run flags. Stored settings outlive a form, so the test of the remembered box
 * clears them first and builds its forms one after another. The message box tests work from inside
 * the box: a callback must be in place before the call that opens it, because that call returns
 * only once the box is closed.
 */
#include <QFontInfo>
#include <QPalette>
#include <QTemporaryDir>

#include "window/drop_file_target.h"
#include "window_support.h"

namespace pixelvane::window_test {
namespace {

TEST(main_window, opens_at_its_designed_size_which_is_also_the_smallest) {
    TestForm form;
    form.show();
    EXPECT_EQ(QStringLiteral("Pixelvane 1.0"), form.windowTitle());
    EXPECT_EQ(QSize(321, 216), form.size());
    EXPECT_EQ(QSize(321, 216), form.minimumSize());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Tab on the button leads to the log.
    EXPECT_EQ(form.Memo1, form.Button1->nextInFocusChain());
}

TEST(main_window, the_log_takes_the_room_of_a_larger_window) {
    struct Case {
        QSize asked, shown;
    };
    // A size below the smallest is raised to it.
    for (const Case& c : {Case{{321, 216}, {321, 216}}, Case{{800, 600}, {800, 600}}, Case{{200, 100}, {321, 216}}}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.asked.width()).arg(c.asked.height()).toStdString());
        TestForm form;
        form.show();
        // The gauge starts hidden, so it is shown here to have its place checked along with the
        // others.
        form.Gauge1->setVisible(true);
        form.resize(c.asked);
        // Delivers pending layout and resize events, so that the geometry read below is the final
        // one.
        QApplication::sendPostedEvents();
        const int w = c.shown.width(), h = c.shown.height();
        EXPECT_EQ(c.shown, form.size());
        // The log spans the full width and leaves the lowest 39 pixels to the row of controls: 177
        // high in a window of 216, 561 in one of 600.
        EXPECT_EQ(QRect(0, 0, w, h - 39), form.Memo1->geometry());
        // The gauge stays at the left and follows the bottom edge, ending 7 pixels above it (32 -
        // 25).
        EXPECT_EQ(QRect(8, h - 32, 100, 25), form.Gauge1->geometry());
        // The button follows the right edge, ending 6 pixels from it (81 - 75): its left is 240 in
        // a window 321 wide and 719 in one 800 wide.
        EXPECT_EQ(QRect(w - 81, h - 32, 75, 25), form.Button1->geometry());
    }
}

TEST(main_window, the_remove_all_box_starts_unchecked_and_is_remembered) {
    // A choice stored by an earlier test or run would otherwise decide how the first form starts.
    QSettings(QStringLiteral("pixelvane"), QStringLiteral("pixelvane")).clear();
    {
        TestForm form;
        form.show();
        EXPECT_EQ(QStringLiteral("Remove all metadata"), form.all_metadata_box->text());
        // At the bottom left, in the row of the button.
        EXPECT_EQ(QRect(8, 184, form.all_metadata_box->sizeHint().width(), 25), form.all_metadata_box->geometry());
        // The window is at its smallest here, so a label that fits now also fits at larger sizes.
        EXPECT_LT(form.all_metadata_box->geometry().right(), form.Button1->geometry().left());
        EXPECT_FALSE(form.all_metadata_box->isChecked());
        EXPECT_TRUE(form.all_metadata_box->isEnabled());
        click(form.all_metadata_box);
        EXPECT_TRUE(form.all_metadata_box->isChecked());
    }
    {
        TestForm form;
        form.show();
        EXPECT_TRUE(form.all_metadata_box->isChecked());
        // Unchecks the box again, so that the last form shows that this state is remembered too,
        // and later tests find the box off.
        click(form.all_metadata_box);
    }
    // This form is not shown: the remembered state must be in place once it is constructed.
    TestForm form;
    EXPECT_FALSE(form.all_metadata_box->isChecked());
}

TEST(main_window, starts_with_the_button_off_and_the_gauge_hidden) {
    TestForm form;
    form.show();
    EXPECT_EQ(QStringLiteral("Strip EXIF!"), form.Button1->text());
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Gauge1->isVisible());
    EXPECT_EQ(0, form.Gauge1->value());
    EXPECT_TRUE(form.dropped_files.empty());
    EXPECT_FALSE(form.flags.run_active);
    EXPECT_FALSE(form.flags.stop_requested);
    // Dropping files needs both the registration with the target and the widget's own acceptance
    // of drops; FormDestroy takes both back.
    EXPECT_TRUE(form.DropFileTarget1->is_registered(&form));
    EXPECT_TRUE(form.acceptDrops());
}

TEST(main_window, log_is_read_only_lime_on_black_in_a_fixed_pitch_face) {
    TestForm form;
    EXPECT_TRUE(form.Memo1->isReadOnly());
    EXPECT_EQ(QColor(Qt::black), form.Memo1->palette().color(QPalette::Base));
    EXPECT_EQ(QColor(0x00, 0xFF, 0x00), form.Memo1->palette().color(QPalette::Text));
    // QFontInfo describes the font the system really chose, where font() would only repeat what
    // was asked for.
    EXPECT_TRUE(QFontInfo(form.Memo1->font()).fixedPitch());
    EXPECT_EQ(12, form.Memo1->font().pixelSize());
    EXPECT_EQ(Qt::ScrollBarAlwaysOn, form.Memo1->verticalScrollBarPolicy());
}

TEST(main_window, shows_the_welcome_text_line_by_line) {
    TestForm form;
    const QStringList expected = {
        "",
        "Pixelvane 1.0",
        "-----------------------------",
        "",
        "Makes JPEG files smaller by removing any existing EXIF data. No quality loss - It only removes excess "
        "information!",
        "",
        "Drag & drop files here to begin. :-)",
        "",
        "",
        "(c) 2026 The Pixelvane developers",
        "Originals are kept as numbered backups.",
    };
    // The list is compared as a whole, so an empty line too many or too few fails as well.
    EXPECT_EQ(expected, memo_lines(form));
    EXPECT_EQ(29, memo_lines(form)[2].size());
}

// The closing newline leaves an empty last line in the log. Tests compare the whole log with this
// text, so anything left from before the drop makes them fail.
const QString ready_text = QStringLiteral(
    "Ready for processing...\n"
    "Backup files will be saved during processing.\n"
    "\n"
    "Please click \"Strip EXIF!\"\n");

TEST(main_window, a_drop_lists_the_files_and_asks_for_the_click) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A dropped folder stands for the images below it, named relative to it.
    QDir(dir.path()).mkpath(QStringLiteral("a folder/sub"));
    // The text file must be left out because it is found by listing the folder; notes.txt below is
    // dropped by name and stays.
    for (const char* name : {"a folder/sub/d.tif", "a folder/c.jpg", "a folder/x.txt"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Only the files inside the folder were created. The first two paths name nothing on disk and
    // are still listed.
    const QStringList paths = {dir.filePath("b photo.JPG"), dir.filePath("notes.txt"), dir.filePath("a folder")};
    TestForm form;
    form.show();

    const DropResult result = drop_files(&form, paths);

    EXPECT_TRUE(result.enter_accepted);
    EXPECT_TRUE(result.drop_accepted);
    EXPECT_EQ(Qt::CopyAction, result.action);
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    EXPECT_TRUE(form.Button1->isEnabled());
    const std::string folder = std_path(dir.path()) + "/";
    ASSERT_EQ(4u, form.dropped_files.size());
    // Dropped files come in the order of the drop, then the folder's own: c.jpg before sub/d.tif,
    // though d.tif was created first.
    const char* const names[] = {"b photo.JPG", "notes.txt", "c.jpg", "sub/d.tif"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(names[i], form.dropped_files[i].name);
        // The directory ends with a slash, so directory plus name gives the full path. For files
        // of a dropped folder it is that folder, and the subfolder stays in the name: "a folder/"
        // and "sub/d.tif".
        EXPECT_EQ(i < 2 ? folder : folder + "a folder/", form.dropped_files[i].dir);
    }
}

TEST(main_window, a_second_drop_replaces_the_first) {
    TestForm form;
    form.show();
    drop_files(&form, {"/tmp/one.jpg", "/tmp/two.jpg"});
    // A line that must be gone after the second drop, which shows that the log is replaced and not
    // added to.
    form.append_log("something from before");

    const DropResult result = drop_files(&form, {"/srv/pictures/three.jpe"});

    EXPECT_TRUE(result.drop_accepted);
    EXPECT_EQ(ready_text, form.Memo1->toPlainText());
    ASSERT_EQ(1u, form.dropped_files.size());
    EXPECT_EQ("three.jpe", form.dropped_files[0].name);
    EXPECT_EQ("/srv/pictures/", form.dropped_files[0].dir);
}

TEST(main_window, refuses_drags_without_local_files_or_copy) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString text;
        // What the source of the drag offers; a drag that does not offer a copy is refused even
        // with a local file.
        Qt::DropActions actions;
    };
    const Case cases[] = {
        {"plain text", {}, QStringLiteral("/tmp/a.jpg"), Qt::CopyAction},
        {"web address only", {QUrl(QStringLiteral("https://example.org/a.jpg"))}, {}, Qt::CopyAction},
        {"move only", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))}, {}, Qt::MoveAction},
        {"link only", {QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))}, {}, Qt::LinkAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestForm form;
        form.show();
        const QString welcome = form.Memo1->toPlainText();
        QMimeData data;
        // Only what the case names is set, so the text case carries no list of addresses at all.
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        if (!c.text.isEmpty()) data.setText(c.text);

        const DropResult result = drag_and_drop(&form, data, c.actions);

        EXPECT_FALSE(result.enter_accepted);
        EXPECT_EQ(welcome, form.Memo1->toPlainText());
        EXPECT_TRUE(form.dropped_files.empty());
        EXPECT_FALSE(form.Button1->isEnabled());
    }
}

// One local file is enough for the drop to be accepted; the others are passed over without
// disturbing the order.
TEST(main_window, leaves_out_addresses_that_are_not_local_files) {
    TestForm form;
    form.show();
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.org/web.jpg")), QUrl::fromLocalFile("/tmp/local.jpg"),
                  QUrl(QStringLiteral("ftp://example.org/ftp.jpg")), QUrl::fromLocalFile("/tmp/second.jpg")});

    const DropResult result = drag_and_drop(&form, data);

    EXPECT_TRUE(result.drop_accepted);
    ASSERT_EQ(2u, form.dropped_files.size());
    EXPECT_EQ("local.jpg", form.dropped_files[0].name);
    EXPECT_EQ("second.jpg", form.dropped_files[1].name);
}

TEST(main_window, a_drag_over_the_log_is_taken_by_the_window) {
    TestForm form;
    form.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.jpg")});
    QDragEnterEvent enter(form.Memo1->viewport()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);

    // The viewport is the widget under the pointer when a drag is over the log. QApplication
    // offers a drag that a widget does not take to its parents, which is how it reaches the
    // window.
    QApplication::sendEvent(form.Memo1->viewport(), &enter);

    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(Qt::CopyAction, enter.dropAction());
}

TEST(main_window, a_click_on_the_greyed_button_does_nothing) {
    TestForm form;
    form.show();
    const QString welcome = form.Memo1->toPlainText();
    click(form.Button1);
    EXPECT_EQ(welcome, form.Memo1->toPlainText());
    EXPECT_FALSE(form.Gauge1->isVisible());
}

TEST(main_window, closes_at_once_when_no_run_is_active) {
    struct Case {
        const char* name;
        bool dropped;
    };
    for (const Case& c : {Case{"fresh", false}, Case{"after a drop", true}}) {
        SCOPED_TRACE(c.name);
        TestForm form;
        form.show();
        if (c.dropped) drop_files(&form, {"/tmp/a.jpg"});
        // close() returns true only if the window accepted the close event.
        EXPECT_TRUE(form.close());
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(0, form.questions);
        EXPECT_FALSE(form.flags.stop_requested);
    }
}

TEST(main_window, form_destroy_unregisters_the_drop_target) {
    TestForm form;
    form.show();
    // Called by hand while the form still exists, so that its effect can be looked at.
    form.FormDestroy();
    EXPECT_FALSE(form.DropFileTarget1->is_registered(&form));
    EXPECT_FALSE(form.acceptDrops());
    EXPECT_FALSE(drop_files(&form, {"/tmp/a.jpg"}).drop_accepted);
    EXPECT_TRUE(form.dropped_files.empty());
}

// Answers the question box that the window opens next, from inside the
// box's own event loop, and records what it showed.
struct SeenBox {
    QString title;
    QString text;
    // The default differs from the icons the tests expect, so a box that never opened cannot pass
    // for one that was seen.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Call this before the code that opens the box. The callback returns true to be tried again in a
// later round, as long as no message box is the active modal widget, and false once it has
// answered. The record is held by reference and must outlive the box; the answer is copied.
void answer_next_box(QObject* context, SeenBox& seen, const std::function<void(QMessageBox&)>& answer) {
    each_round(context, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return true;
        // Recorded before the answer is given, since the answer closes the box.
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        answer(*box);
        return false;
    });
}

TEST(main_window, asks_to_stop_with_ok_and_cancel) {
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool stop;
    };
    // Closing the box without a button must count as Cancel: only OK may stop a run.
    const Case cases[] = {
        {"OK", [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, true},
        {"Cancel", [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }, false},
        {"dismissed", [](QMessageBox& box) { box.reject(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogForm form;
        form.show();
        SeenBox seen;
        answer_next_box(&form, seen, c.answer);

        // Blocks in the box's event loop until the callback answers, so the record is filled when
        // this returns.
        EXPECT_EQ(c.stop, form.ask());

        EXPECT_EQ(QStringLiteral("Confirm"), seen.title);
        EXPECT_EQ(QStringLiteral("Stop processing and quit?"), seen.text);
        EXPECT_EQ(QMessageBox::Question, seen.icon);
        EXPECT_EQ(QMessageBox::Ok | QMessageBox::Cancel, seen.buttons);
    }
}

TEST(main_window, reports_an_error_in_a_critical_box) {
    DialogForm form;
    form.show();
    SeenBox seen;
    // Without an answer set up beforehand, report() would wait for a user.
    answer_next_box(&form, seen, [](QMessageBox& box) { box.accept(); });

    form.report(QStringLiteral("Disk on fire."));

    EXPECT_EQ(QStringLiteral("Disk on fire."), seen.text);
    EXPECT_EQ(QMessageBox::Critical, seen.icon);
}

}  // namespace
}  // namespace pixelvane::window_test
