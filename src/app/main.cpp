#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "app/main_window.h"

#ifndef PIXELVANE_VERSION
#define PIXELVANE_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_text =
    "Usage: pixelvane [FILE|FOLDER...]\n"
    "\n"
    "Opens the Pixelvane window; files and folders given are taken like a drop.\n"
    "For the command line, see pixelvane-cli --help.\n";

// Help and the version are answered before any window is made; "--" ends
// the options.
bool answered_without_window(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return true;
        }
        if (arg == "--version") {
            std::puts("pixelvane " PIXELVANE_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered_without_window(argc, argv)) return 0;
    // QApplication takes the locale from the environment (setlocale with
    // ""), so the run's percentages use the user's decimal separator; it is
    // left that way on purpose.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pixelvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pixelvane"));

    // Files named on the command line, as a file manager's "Open With"
    // passes them, are taken like one drop of those files. What is left of
    // the options once the toolkit has taken its own makes no sense here.
    QStringList paths;
    const QStringList args = QApplication::arguments();
    bool options_ended = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (!options_ended && args[i] == QStringLiteral("--")) {
            options_ended = true;
        } else if (!options_ended && args[i].size() > 1 && args[i].startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "pixelvane: unknown option '%s' (see pixelvane --help)\n",
                         QFile::encodeName(args[i]).constData());
            return 2;
        } else {
            paths << QFileInfo(args[i]).absoluteFilePath();
        }
    }

    pixelvane::TForm1 form;
    form.show();
    if (!paths.isEmpty()) form.DropFileTarget1Drop(paths);

    // For unattended runs (the screenshot script): click the button once
    // the window is up.
    if (qEnvironmentVariableIsSet("PIXELVANE_AUTORUN") && form.Button1->isEnabled())
        QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });

    return app.exec();
}
