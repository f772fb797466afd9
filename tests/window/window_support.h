#pragma once

// What the window tests share: a QApplication on the offscreen platform,
// tiny JPEG files built in memory, real drag-and-drop and mouse events, and
// a way to run code inside the event processing of a running strip.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "window/main_window.h"

// Test messages show Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace pixelvane::window_test {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // The window's settings live in a folder of this test program's own.
        settings_dir_ = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_->path());
    }
    void TearDown() override {
        app_.reset();
        settings_dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> settings_dir_;
    int argc_ = 1;
    char name_[16] = "window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qt_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// The window with its one question answered by the test, and the error
// report kept instead of shown.
class TestForm : public TForm1 {
public:
    using TForm1::TForm1;
    bool stop_answer = false;
    int questions = 0;
    QStringList errors;

protected:
    bool ask_stop() override {
        ++questions;
        return stop_answer;
    }
    void show_error(const QString& text) override { errors << text; }
};

// The real TForm1 question, reachable from a test.
class DialogForm : public TForm1 {
public:
    bool ask() { return ask_stop(); }
    void report(const QString& text) { show_error(text); }
};

// --- Bytes and files --------------------------------------------------------

// An APP1 Exif segment: "Exif" 00 00, a little-endian TIFF header, one
// directory with the Orientation tag (SHORT 1), then zero padding up to
// payload_size bytes.
inline std::string exif_segment(std::size_t payload_size) {
    std::string payload("Exif\0\0", 6);
    payload += std::string("II\x2A\0\x08\0\0\0", 8);
    payload += std::string("\x01\0", 2);                               // one entry
    payload += std::string("\x12\x01\x03\0\x01\0\0\0\x01\0\0\0", 12);  // 0x0112 SHORT 1 = 1
    payload += std::string("\0\0\0\0", 4);                             // no next directory
    if (payload.size() < payload_size) payload.resize(payload_size, '\0');
    return test::segment(0xE1, payload);
}

inline std::string comment_segment(const std::string& text) { return test::segment(0xFE, text); }

// A JPEG whose metadata segments follow its JFIF APP0: SOI (2) + APP0 (18)
// + metadata + the rest of the image.
inline std::string jpeg_with(const std::string& metadata) {
    // JFIF APP0: "JFIF" 00, version 1.01, no density unit, density 1 x 1, no
    // thumbnail.
    const std::string jfif = test::segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    return test::jpeg_with({jfif, metadata});
}

using test::read_file;
using test::write_file;

inline std::string std_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// --- Events -------------------------------------------------------------------

struct DropResult {
    bool enter_accepted = false;
    bool drop_accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags the data onto the widget's centre and drops it there, as the window
// system delivers a drag: enter, move, then drop only when the enter was
// taken.
inline DropResult drag_and_drop(QWidget* target, const QMimeData& data,
                                Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    DropResult result;
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    result.enter_accepted = enter.isAccepted();
    if (!result.enter_accepted) return result;
    QDragMoveEvent move(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    result.drop_accepted = drop.isAccepted();
    result.action = drop.dropAction();
    return result;
}

inline DropResult drop_files(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    return drag_and_drop(target, data);
}

// A left click in the middle of the widget: press and release.
inline void click(QWidget* widget) {
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Runs step in every round of event processing from the next one on, for as
// long as it returns true. The rounds stop with the context object.
inline void each_round(QObject* context, std::function<bool()> step) {
    QMetaObject::invokeMethod(
        context,
        [context, step] {
            if (step()) each_round(context, step);
        },
        Qt::QueuedConnection);
}

inline QStringList memo_lines(const TForm1& form) { return form.Memo1->toPlainText().split(QLatin1Char('\n')); }

// The log text of entries as the memo shows them.
inline QString shown(const std::vector<std::string>& entries) {
    QString text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QString::fromStdString(entries[i]);
    }
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace pixelvane::window_test
