#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "window/main_window.h"
#include "window/reveal_survey.h"

namespace {

constexpr const char* help_text =
    "Usage: pixelvane [OPTION]... [--] [FILE|FOLDER]...\n"
    "Opens the Pixelvane window. Files and folders given are listed as if they\n"
    "were dropped on it; click \"Strip EXIF!\" to strip them.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "      --         end of options: every later argument is a file\n"
    "\n"
    "SIGTERM, SIGHUP and Ctrl-C close the window as its close button does\n"
    "after an OK to stop: a run ends after the current file.\n"
    "\n"
    "The window needs a display; on a terminal, use pixelvane-cli\n"
    "(pixelvane-cli --help).\n";

constexpr const char* no_display_text =
    "pixelvane: no display to open the window on; use pixelvane-cli to strip files from a terminal\n";

// Where the options end: the position of the first "--", else argc.
int options_end(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--") return i;
    return argc;
}

bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Answers the first -h, --help or --version among the options, before any
// display is needed; nullopt when there is none.
std::optional<int> answer_help_or_version(char** argv, int end) {
    for (int i = 1; i < end; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help")
            std::fputs(help_text, stdout);
        else if (arg == "--version")
            std::fputs("pixelvane " PIXELVANE_VERSION "\n", stdout);
        else
            continue;
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

// Whether Qt has a display to go to: a platform named in the environment or
// the arguments (some, like offscreen, need none), or an X or Wayland
// display. A named display that cannot be reached is caught when Qt gives up
// (exit_when_no_platform).
bool display_named(char** argv, int end) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    for (int i = 1; i < end; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display") return true;
    }
    return false;
}

QtMessageHandler qt_message_handler = nullptr;

// Installed while QApplication starts. Qt aborts when no platform plugin can
// start (an X server that is gone, a platform that does not exist); that
// ends the program like having no display at all.
void exit_when_no_platform(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (qt_message_handler) qt_message_handler(type, context, message);
        return;
    }
    std::fputs(no_display_text, stderr);
    std::_Exit(1);
}

// The files and folders named on the command line, absolute, in their
// order: the arguments QApplication left before "--" (Qt takes its own
// options, such as -platform, out of them), then every one after it.
// nullopt after reporting an option that is not one.
std::optional<QStringList> command_line_paths(int qt_argc, char** qt_argv, int argc, char** argv, int end) {
    QStringList paths;
    for (int i = 1; i < qt_argc; ++i) {
        if (is_option(qt_argv[i])) {
            std::fprintf(stderr, "pixelvane: unknown option '%s' (see pixelvane --help)\n", qt_argv[i]);
            return std::nullopt;
        }
        paths << QFileInfo(QFile::decodeName(qt_argv[i])).absoluteFilePath();
    }
    for (int i = end + 1; i < argc; ++i) paths << QFileInfo(QFile::decodeName(argv[i])).absoluteFilePath();
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    const int end = options_end(argc, argv);
    if (const std::optional<int> status = answer_help_or_version(argv, end)) return *status;
    if (!display_named(argv, end)) {
        std::fputs(no_display_text, stderr);
        return 1;
    }

    // QApplication reads only the arguments before "--", so that no file
    // after it is taken for one of Qt's options.
    std::vector<char*> qt_argv(argv, argv + end);
    qt_argv.push_back(nullptr);
    int qt_argc = end;
    qt_message_handler = qInstallMessageHandler(exit_when_no_platform);
    // QApplication takes the locale from the environment (setlocale with
    // ""), so the run's percentages use the user's decimal separator; it is
    // left that way on purpose.
    QApplication app(qt_argc, qt_argv.data());
    qInstallMessageHandler(qt_message_handler);
    QApplication::setApplicationName(QStringLiteral("pixelvane"));
    QApplication::setApplicationVersion(QStringLiteral(PIXELVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("pixelvane"));

    const std::optional<QStringList> paths = command_line_paths(qt_argc, qt_argv.data(), argc, argv, end);
    if (!paths) return 2;

    pixelvane::TForm1 form;
    // SIGTERM, SIGHUP and Ctrl-C close the window like its close button
    // does after an OK to stop.
    pixelvane::CloseOnSignals close_on_signals(form);
    form.show();

    // Files named on the command line, as a file manager's "Open With"
    // passes them, are taken like one drop of those files.
    if (!paths->isEmpty()) form.DropFileTarget1Drop(*paths);

    // For unattended runs (the screenshot script): click the button once
    // the window is up and the files are read for the details panel.
    if (qEnvironmentVariableIsSet("PIXELVANE_AUTORUN") && form.Button1->isEnabled()) {
        const auto click = [&form] { form.Button1->click(); };
        if (form.reveal_survey->busy())
            QObject::connect(form.reveal_survey, &pixelvane::RevealSurvey::done, &form, click,
                             Qt::SingleShotConnection);
        else
            QTimer::singleShot(0, &form, click);
    }

    return app.exec();
}
