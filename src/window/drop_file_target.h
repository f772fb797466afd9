#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

class QMimeData;
class QWidget;

namespace pixelvane {

// Makes widgets drop targets for local files. It watches the registered
// widgets through an event filter, takes copy drops only, reads the dropped
// URLs at the moment of the drop and emits dropped() once per drop with the
// full paths in the order the drag source listed them. URLs that are not
// local files are left out; a drag that carries none is refused.
class DropFileTarget : public QObject {
    Q_OBJECT

public:
    explicit DropFileTarget(QObject* parent = nullptr);
    ~DropFileTarget() override;

    void register_target(QWidget* widget);
    void unregister_target(QWidget* widget);
    void unregister_all();
    bool is_registered(const QWidget* widget) const;

    // Asked when a drag enters and again at the drop; while it answers
    // false every drag is refused. Unset, drags are always welcome.
    std::function<bool()> accepting;

    // The local file paths of a drag's data, in the order of its URL list.
    static QStringList local_paths(const QMimeData* data);

signals:
    void dropped(const QStringList& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool welcomes(const QMimeData* data, Qt::DropActions actions) const;

    std::vector<QPointer<QWidget>> targets_;
};

}  // namespace pixelvane
