#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "batch/strip_batch.h"
#include "tiff_builder.h"
#include "window_support.h"

namespace pixelvane::window_test {
namespace {

// One file of a test folder: its bytes and how many of them a strip removes
// (0 when the run leaves it alone).
struct Sample {
    std::string name;
    std::string bytes;
    std::size_t metadata = 0;
};

Sample exif_jpeg(const std::string& name, std::size_t exif_payload, const std::string& comment = "") {
    const std::string metadata = exif_segment(exif_payload) + (comment.empty() ? "" : comment_segment(comment));
    return {name, jpeg_with(metadata), metadata.size()};
}

class Folder {
public:
    explicit Folder(std::vector<Sample> samples) : samples_(std::move(samples)) {
        for (const Sample& s : samples_) write_file(path(s.name), s.bytes);
    }
    std::string path(const std::string& name) const { return std_path(dir_.path()) + "/" + name; }
    QStringList paths() const {
        QStringList out;
        for (const Sample& s : samples_) out << QString::fromStdString(path(s.name));
        return out;
    }
    const std::vector<Sample>& samples() const { return samples_; }
    bool exists(const std::string& name) const { return QFileInfo::exists(QString::fromStdString(path(name))); }

private:
    QTemporaryDir dir_;
    std::vector<Sample> samples_;
};

// The entries a run over the samples writes when it handles the first count
// of them.
std::vector<std::string> run_entries(const std::vector<Sample>& samples, std::size_t count) {
    std::vector<std::string> entries;
    int processed = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Sample& s = samples[i];
        if (s.metadata == 0) {
            entries.push_back(s.name + " -> No EXIF data!");
            continue;
        }
        const auto b = std::int64_t(s.bytes.size());
        const auto a = b - std::int64_t(s.metadata);
        entries.push_back(shrunk_entry(s.name, b, a));
        ++processed;
        before += b;
        after += a;
    }
    entries.push_back("\r\nFiles processed: " + std::to_string(processed));
    if (processed > 0) entries.push_back(total_entry(before, after));
    return entries;
}

std::vector<Sample> five_photos() {
    std::vector<Sample> samples;
    for (int i = 1; i <= 5; ++i) samples.push_back(exif_jpeg("photo" + std::to_string(i) + ".jpg", 100 * i));
    return samples;
}

TEST(window_run, a_click_strips_the_dropped_files_and_logs_each) {
    const Folder folder({exif_jpeg("a.jpg", 300, "made by the window tests"),
                         {"notes.txt", "just some text\n", 0},
                         exif_jpeg("c d.jpeg", 100)});
    TestForm form;
    form.show();
    drop_files(&form, folder.paths());

    click(form.Button1);

    EXPECT_EQ(shown(run_entries(folder.samples(), 3)), form.Memo1->toPlainText());
    EXPECT_FALSE(form.Gauge1->isVisible());
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_FALSE(form.flags.run_active);
    EXPECT_TRUE(form.dropped_files.empty());
    EXPECT_TRUE(form.errors.isEmpty());
    for (const Sample& s : folder.samples()) {
        SCOPED_TRACE(s.name);
        const std::string now = read_file(folder.path(s.name));
        if (s.metadata == 0) {
            EXPECT_EQ(s.bytes, now);
            EXPECT_FALSE(folder.exists(s.name + ".backup-000"));
            continue;
        }
        EXPECT_EQ(s.bytes, read_file(folder.path(s.name + ".backup-000")));
        // SOI and a JFIF APP0 of the same 18 bytes, then the image without
        // the Exif and comment segments.
        ASSERT_EQ(s.bytes.size() - s.metadata, now.size());
        EXPECT_EQ("\xFF\xD8\xFF\xE0", now.substr(0, 4));
        EXPECT_EQ(s.bytes.substr(20 + s.metadata), now.substr(20));
    }
}

TEST(window_run, the_remove_all_box_switches_the_mode_of_the_next_run) {
    QSettings(QStringLiteral("pixelvane"), QStringLiteral("pixelvane")).clear();
    // JFIF, an ICC profile, then Exif: the classic strip cannot reach the Exif.
    const std::string icc = test::segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(64, 'p'));
    const std::string bytes = jpeg_with(icc + exif_segment(300));
    const std::string all_stripped = bytes.substr(0, 20) + icc + test::tiny_jpeg().substr(2);
    const Folder folder({{"a.jpg", bytes, 0}, {"b.jpg", bytes, 0}});
    {
        TestForm form;
        form.show();
        click(form.all_metadata_box);
        drop_files(&form, {QString::fromStdString(folder.path("a.jpg"))});
        std::vector<std::pair<bool, bool>> box_during_run;  // enabled, visible
        each_round(&form, [&] {
            if (!form.flags.run_active) return false;
            box_during_run.emplace_back(form.all_metadata_box->isEnabled(), form.all_metadata_box->isVisible());
            return true;
        });
        click(form.Button1);
        EXPECT_EQ((std::vector<std::pair<bool, bool>>{{false, false}}), box_during_run);
        EXPECT_TRUE(form.all_metadata_box->isEnabled());
        EXPECT_TRUE(form.all_metadata_box->isVisible());
        EXPECT_EQ(all_stripped, read_file(folder.path("a.jpg")));
        EXPECT_TRUE(memo_lines(form)[0].startsWith("a.jpg -> Shrunk ")) << memo_lines(form)[0].toStdString();
    }
    // The next window remembers the box; unticked, the run is a classic one.
    TestForm form;
    form.show();
    ASSERT_TRUE(form.all_metadata_box->isChecked());
    click(form.all_metadata_box);
    drop_files(&form, {QString::fromStdString(folder.path("b.jpg"))});
    click(form.Button1);
    EXPECT_EQ(bytes, read_file(folder.path("b.jpg")));
    EXPECT_EQ(QStringList({"b.jpg -> Size error (not saved).", "   still holds: Exif behind the ICC profile"}),
              memo_lines(form).mid(0, 2));
}

// Opens the Keep menu under its button and clicks the choice with this text.
void pick_keep(TestForm& form, const QString& text) {
    form.keep_menu->popup(form.keep_button->mapToGlobal(QPoint(0, form.keep_button->height())));
    QApplication::processEvents();
    for (QAction* action : form.keep_menu->actions()) {
        if (action->text() != text) continue;
        const QPointF local = QRectF(form.keep_menu->actionGeometry(action)).center();
        const QPointF global = form.keep_menu->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.keep_menu, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form.keep_menu, &release);
        QApplication::processEvents();
        return;
    }
    FAIL() << "no choice " << text.toStdString();
}

TEST(window_run, the_keep_menu_switches_the_next_run_and_is_remembered) {
    QSettings(QStringLiteral("pixelvane"), QStringLiteral("pixelvane")).clear();
    // Exif with a date taken, a camera serial number and a GPS directory.
    test::tiff_builder t(false);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    const int gps = t.add_directory();
    t.add_ascii(ifd0, 0x010F, "Canon");
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_pointer(ifd0, 0x8825, gps);
    t.add_ascii(exif, 0x9003, "2024:05:01 10:00:00");
    t.add_ascii(exif, 0xA431, "SN 123456");
    t.add_ascii(gps, 0x0012, "WGS-84 where");  // GPSMapDatum
    const std::string bytes = jpeg_with(test::exif_segment(t.bytes()));
    const Folder folder({{"a.jpg", bytes, 0}, {"b.jpg", bytes, 0}});
    {
        TestForm form;
        form.show();
        // The button sits beside the box, inside the window at its smallest
        // size, and is usable only while the box is ticked.
        EXPECT_EQ(QStringLiteral("Keep"), form.keep_button->text());
        EXPECT_FALSE(form.keep_button->isEnabled());
        EXPECT_LT(form.all_metadata_box->geometry().right(), form.keep_button->geometry().left());
        EXPECT_LT(form.keep_button->geometry().right(), form.Button1->geometry().left());
        click(form.all_metadata_box);
        EXPECT_TRUE(form.keep_button->isEnabled());
        pick_keep(form, QStringLiteral("Date taken"));
        pick_keep(form, QStringLiteral("Location"));
        EXPECT_EQ(unsigned(KeepGroup::date) | unsigned(KeepGroup::location), form.kept_groups());
        drop_files(&form, {QString::fromStdString(folder.path("a.jpg"))});
        click(form.Button1);
        const std::string now = read_file(folder.path("a.jpg"));
        EXPECT_NE(std::string::npos, now.find("2024:05:01 10:00:00"));
        EXPECT_EQ(std::string::npos, now.find("SN 123456"));
        EXPECT_EQ(std::string::npos, now.find("Canon"));
        EXPECT_NE(std::string::npos, now.find("WGS-84 where"));
    }
    // The next window remembers the choices; one taken back leaves the date
    // alone.
    TestForm form;
    form.show();
    EXPECT_EQ(unsigned(KeepGroup::date) | unsigned(KeepGroup::location), form.kept_groups());
    pick_keep(form, QStringLiteral("Location"));
    drop_files(&form, {QString::fromStdString(folder.path("b.jpg"))});
    click(form.Button1);
    const std::string now = read_file(folder.path("b.jpg"));
    EXPECT_NE(std::string::npos, now.find("2024:05:01 10:00:00"));
    EXPECT_EQ(std::string::npos, now.find("WGS-84 where"));
    click(form.all_metadata_box);
}

// What the window shows in one round of event processing during a run.
struct Round {
    bool gauge_visible, button_enabled, drag_taken;
    int gauge_value, gauge_maximum;
    qsizetype log_lines;
    bool operator==(const Round&) const = default;
};

void PrintTo(const Round& r, std::ostream* out) {
    *out << "{gauge " << (r.gauge_visible ? "shown" : "hidden") << " at " << r.gauge_value << " of " << r.gauge_maximum
         << ", button " << (r.button_enabled ? "on" : "off") << ", drag " << (r.drag_taken ? "taken" : "refused")
         << ", " << r.log_lines << " log lines}";
}

TEST(window_run, shows_the_gauge_and_refuses_drops_while_running) {
    const Folder folder({exif_jpeg("a.jpg", 200), exif_jpeg("b.jpg", 300), {"c.txt", "text", 0}});
    const Folder other({exif_jpeg("late.jpg", 100)});
    TestForm form;
    form.jobs = 1;
    form.show();
    drop_files(&form, folder.paths());
    std::vector<Round> rounds;
    each_round(&form, [&] {
        if (!form.flags.run_active) return false;
        const bool taken = drop_files(&form, other.paths()).enter_accepted;
        rounds.push_back({form.Gauge1->isVisible(), form.Button1->isEnabled(), taken, form.Gauge1->value(),
                          form.Gauge1->maximum(), memo_lines(form).size()});
        return true;
    });

    click(form.Button1);

    // One round after each file: the gauge at the files done, in
    // thousandths of a file, one more log line.
    const std::vector<Round> expected = {
        {true, false, false, 1000, 3000, 1},
        {true, false, false, 2000, 3000, 2},
        {true, false, false, 3000, 3000, 3},
    };
    EXPECT_EQ(expected, rounds);
    EXPECT_FALSE(form.Gauge1->isVisible());
    EXPECT_EQ(shown(run_entries(folder.samples(), 3)), form.Memo1->toPlainText());
    EXPECT_EQ(other.samples()[0].bytes, read_file(other.path("late.jpg")));
}

TEST(window_run, a_run_over_one_file_shows_a_percentage) {
    const Folder folder({exif_jpeg("only.jpg", 200)});
    TestForm form;
    form.show();
    drop_files(&form, folder.paths());
    std::vector<QString> shown_texts;
    each_round(&form, [&] {
        if (!form.flags.run_active) return false;
        // A range of zero width would turn the bar into a busy indicator
        // without a percentage.
        shown_texts.push_back(form.Gauge1->text());
        return true;
    });

    click(form.Button1);

    EXPECT_EQ(std::vector<QString>{QStringLiteral("100%")}, shown_texts);
}

TEST(window_run, closing_during_a_run_asks_and_stops_after_the_files_in_progress_on_ok) {
    struct Case {
        const char* name;
        bool answer;
        unsigned jobs;
        // With workers, the files taken before the stop finish as well.
        std::size_t least_handled, most_handled;
        bool still_open;
    };
    for (const Case& c :
         {Case{"OK, one job", true, 1, 3, 3, false}, Case{"Cancel, one job", false, 1, 5, 5, true},
          Case{"OK, three jobs", true, 3, 3, 5, false}, Case{"Cancel, three jobs", false, 3, 5, 5, true}}) {
        SCOPED_TRACE(c.name);
        const Folder folder(five_photos());
        TestForm form;
        form.jobs = c.jobs;
        form.stop_answer = c.answer;
        form.show();
        drop_files(&form, folder.paths());
        bool closed = false;
        each_round(&form, [&] {
            // The third file is done: its entry is the third line.
            if (!closed && memo_lines(form).size() >= 3) {
                closed = true;
                form.close();
            }
            return form.flags.run_active;
        });

        click(form.Button1);

        EXPECT_EQ(1, form.questions);
        EXPECT_EQ(c.answer, form.flags.stop_requested);
        EXPECT_EQ(c.still_open, form.isVisible());
        EXPECT_FALSE(form.flags.run_active);
        std::size_t handled = 0;
        while (handled < 5 && folder.exists(folder.samples()[handled].name + ".backup-000")) ++handled;
        EXPECT_LE(c.least_handled, handled);
        EXPECT_GE(c.most_handled, handled);
        EXPECT_EQ(shown(run_entries(folder.samples(), handled)), form.Memo1->toPlainText());
        for (std::size_t i = handled; i < 5; ++i) {
            const Sample& s = folder.samples()[i];
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.bytes, read_file(folder.path(s.name)));
        }
    }
}

TEST(window_run, ok_to_stop_ends_the_program_when_the_run_returns) {
    const Folder folder(five_photos());
    TestForm form;
    form.jobs = 1;
    form.stop_answer = true;
    form.show();
    drop_files(&form, folder.paths());
    QMetaObject::invokeMethod(
        &form, [&] { click(form.Button1); }, Qt::QueuedConnection);
    bool closed = false;
    each_round(&form, [&] {
        if (form.flags.run_active && !closed) {
            closed = true;
            form.close();
        }
        return !closed;
    });

    // Returns once the click handler has returned and the window is closed.
    EXPECT_EQ(0, QApplication::exec());

    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(shown(run_entries(folder.samples(), 1)), form.Memo1->toPlainText());
}

TEST(window_run, a_large_file_moves_the_gauge_and_a_close_during_its_copy_stops_after_it) {
    // Bytes after the end of the image are copied as image data: a few MiB
    // of them make a copy of several steps.
    Sample large = exif_jpeg("large.jpg", 300);
    large.bytes += std::string(6 << 20, 'x');
    const Folder folder({exif_jpeg("a.jpg", 100), large, exif_jpeg("b.jpg", 200)});
    TestForm form;
    form.jobs = 1;  // the run's own thread copies, and pumps inside the copy
    form.stop_answer = true;
    form.show();
    drop_files(&form, folder.paths());
    std::vector<int> values;
    each_round(&form, [&] {
        if (!form.flags.run_active) return false;
        values.push_back(form.Gauge1->value());
        // Asked inside the copy of the large file.
        if (values.back() > 1000 && values.back() < 2000 && form.questions == 0) form.close();
        // A slow round: the copy's next step finds the pump interval over.
        std::this_thread::sleep_for(pump_interval + std::chrono::milliseconds(10));
        return true;
    });

    click(form.Button1);

    EXPECT_EQ(1, form.questions) << ::testing::PrintToString(values);
    // The padding sits after the end of the image, which the classic strip
    // keeps and says so.
    std::vector<std::string> entries = run_entries(folder.samples(), 2);
    entries.insert(entries.begin() + 2, "   still holds: data after the image");
    EXPECT_EQ(shown(entries), form.Memo1->toPlainText());
    EXPECT_TRUE(folder.samples()[2].bytes == read_file(folder.path("b.jpg")));
}

// A folder for TMPDIR while it lives, so a test sees the run's private
// folder.
class TempFolder {
public:
    TempFolder() : saved_(qgetenv("TMPDIR")), had_(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    }
    ~TempFolder() {
        if (had_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    bool empty() const { return QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
    bool had_;
};

TEST(window_run, a_termination_signal_closes_like_ok_to_stop) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const Folder folder(five_photos());
        const TempFolder tmp;
        TestForm form;
        form.jobs = 1;  // stops after the file in progress
        const CloseOnSignals close_on_signals(form);
        form.show();
        drop_files(&form, folder.paths());
        bool raised = false;
        each_round(&form, [&] {
            if (!raised) {
                raised = true;
                std::raise(signal);
            }
            return form.flags.run_active;
        });

        click(form.Button1);

        // The signal is heard in the next round of events at the latest.
        EXPECT_EQ(0, form.questions);
        EXPECT_TRUE(form.flags.stop_requested);
        EXPECT_FALSE(form.isVisible());
        const QStringList lines = memo_lines(form);
        const auto handled =
            std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("photo"); });
        EXPECT_GE(handled, 1);
        EXPECT_LE(handled, 2);
        EXPECT_TRUE(tmp.empty());
    }
}

TEST(window_run, a_termination_signal_without_a_run_closes_the_window) {
    TestForm form;
    const CloseOnSignals close_on_signals(form);
    form.show();
    std::raise(SIGTERM);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(0, form.questions);
}

// Refuses to link or move anything to a backup name.
class NoBackupOps : public FileOps {
public:
    int link_file(const FileAt& from, const FileAt& to) override {
        if (to.path.find(".backup-") != std::string::npos) return EACCES;
        return FileOps::link_file(from, to);
    }
    int rename_no_replace(const FileAt& from, const FileAt& to) override {
        if (to.path.find(".backup-") != std::string::npos) return EACCES;
        return FileOps::rename_no_replace(from, to);
    }
};

TEST(window_run, a_file_that_cannot_be_replaced_gets_an_error_entry) {
    const Folder folder({exif_jpeg("a.jpg", 300), exif_jpeg("b.jpg", 200)});
    NoBackupOps ops;
    TestForm form(ops);
    form.show();
    drop_files(&form, folder.paths());

    click(form.Button1);

    // Each file keeps its Exif, which the log says after the entry.
    const QStringList lines = memo_lines(form);
    ASSERT_EQ(6, lines.size());
    EXPECT_TRUE(lines[0].startsWith("a.jpg -> Error: ")) << lines[0].toStdString();
    EXPECT_EQ(QStringLiteral("   still holds: Exif"), lines[1]);
    EXPECT_TRUE(lines[2].startsWith("b.jpg -> Error: ")) << lines[2].toStdString();
    EXPECT_EQ(QStringList({"   still holds: Exif", "", "Files processed: 0"}), lines.mid(3));
    EXPECT_TRUE(form.errors.isEmpty());
    for (const Sample& s : folder.samples()) EXPECT_EQ(s.bytes, read_file(folder.path(s.name)));
}

// Throws something that no part of the run turns into a log entry.
class ThrowingOps : public FileOps {
public:
    struct Failure {};
    int link_file(const FileAt&, const FileAt&) override { throw Failure{}; }
    int rename_no_replace(const FileAt&, const FileAt&) override { throw Failure{}; }
};

TEST(window_run, an_error_that_ends_the_run_is_reported_and_the_window_stays_usable) {
    const Folder folder({{"notes.txt", "text", 0}, exif_jpeg("a.jpg", 300), exif_jpeg("b.jpg", 200)});
    ThrowingOps ops;
    TestForm form(ops);
    form.show();
    drop_files(&form, folder.paths());

    click(form.Button1);

    EXPECT_EQ(QStringList({"Unknown error."}), form.errors);
    EXPECT_EQ(QStringLiteral("notes.txt -> No EXIF data!"), form.Memo1->toPlainText());
    EXPECT_FALSE(form.flags.run_active);
    EXPECT_FALSE(form.Gauge1->isVisible());
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_EQ(3u, form.dropped_files.size());
    EXPECT_TRUE(form.close());
    form.show();
    EXPECT_TRUE(drop_files(&form, folder.paths()).drop_accepted);
    EXPECT_TRUE(form.Button1->isEnabled());
}

}  // namespace
}  // namespace pixelvane::window_test
