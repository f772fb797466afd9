#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "app/main_window.h"

int main(int argc, char** argv) {
    // QApplication takes the locale from the environment (setlocale with
    // ""), so the run's percentages use the user's decimal separator; it is
    // left that way on purpose.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pixelvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pixelvane"));

    pixelvane::TForm1 form;
    form.show();

    // Files named on the command line, as a file manager's "Open With"
    // passes them, are taken like one drop of those files.
    QStringList paths;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) paths << QFileInfo(args[i]).absoluteFilePath();
    if (!paths.isEmpty()) form.DropFileTarget1Drop(paths);

    // For unattended runs (the screenshot script): click the button once
    // the window is up.
    if (qEnvironmentVariableIsSet("PIXELVANE_AUTORUN") && form.Button1->isEnabled())
        QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });

    return app.exec();
}
