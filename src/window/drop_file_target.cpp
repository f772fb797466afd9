/*
 * Handles the drag-enter, drag-move and drop events of registered widgets in an event filter, so
 * the widgets themselves do not get them. Each such event is first put to welcomes, and only an
 * accepted drop goes on to emit dropped(). The widgets are held through QPointer, which turns null
 * when a widget is destroyed, so the list does not keep them alive or dangle.
 */
#include "window/drop_file_target.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <algorithm>

namespace pixelvane {

DropFileTarget::DropFileTarget(QObject* parent) : QObject(parent) {}

DropFileTarget::~DropFileTarget() { unregister_all(); }

void DropFileTarget::register_target(QWidget* widget) {
    // Registering twice changes nothing, so each widget has one entry and a single unregistering
    // is enough.
    if (widget == nullptr || is_registered(widget)) return;
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
    targets_.emplace_back(widget);
}

void DropFileTarget::unregister_target(QWidget* widget) {
    const auto it = std::find(targets_.begin(), targets_.end(), widget);
    if (it == targets_.end()) return;
    widget->removeEventFilter(this);
    widget->setAcceptDrops(false);
    targets_.erase(it);
}

void DropFileTarget::unregister_all() {
    for (const QPointer<QWidget>& widget : targets_) {
        // A widget that is already gone took its filter with it.
        if (widget.isNull()) continue;
        widget->removeEventFilter(this);
        widget->setAcceptDrops(false);
    }
    targets_.clear();
}

bool DropFileTarget::is_registered(const QWidget* widget) const {
    // An entry whose widget is gone compares equal to null, so without the first test a null
    // pointer could count as registered.
    return widget != nullptr && std::find(targets_.begin(), targets_.end(), widget) != targets_.end();
}

QStringList DropFileTarget::local_paths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

bool DropFileTarget::welcomes(const QMimeData* data, Qt::DropActions actions) const {
    // A source that offers only a move is refused, since the drop is always answered as a copy.
    if (!actions.testFlag(Qt::CopyAction)) return false;
    // Calling an empty std::function would throw, so an unset callback is tested for first.
    if (accepting && !accepting()) return false;
    // Only the URL list is looked at here; the paths themselves are read
    // when the files are dropped.
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // One local file is enough: a drag with a file and a web address is welcome, and local_paths
    // then leaves the address out.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool DropFileTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    if (!is_registered(qobject_cast<QWidget*>(watched))) return QObject::eventFilter(watched, event);

    // The enter and move events derive from QDropEvent, so one cast serves all three types.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!welcomes(drop->mimeData(), drop->possibleActions())) {
        drop->ignore();
        // True ends the handling here; otherwise the widget could still accept what was just
        // refused.
        return true;
    }
    // Set before accepting, because the source may have proposed another action, such as a move.
    drop->setDropAction(Qt::CopyAction);
    if (type != QEvent::Drop) {
        drop->accept();
        return true;
    }
    const QStringList paths = local_paths(drop->mimeData());
    drop->accept();
    // The slots get a list of their own, taken from the drag's data before the drop was answered.
    emit dropped(paths);
    return true;
}

}  // namespace pixelvane
