#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTreeWidget>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <vector>

#include "batch/strip_batch.h"
#include "metadata/reveal/revealed_file.h"

namespace pixelvane {

// The panel the window's Details button opens: the files of the list, one
// row each with its name, its format and the short tags of what it reveals
// ("location, device serial, owner name"), and after a run what the strip
// removed and kept of it; below them, the findings of the selected file in
// plain phrases. The window fills it; it reads no file itself.
class DetailsPanel : public QWidget {
    Q_OBJECT

public:
    enum Column { name_column, format_column, reveals_column, after_column };

    explicit DetailsPanel(QWidget* parent = nullptr);

    QTreeWidget* file_list = nullptr;
    QPlainTextEdit* findings_view = nullptr;

    // Lists the files after the rows already there (none with replace): a
    // file the listing could not take says why, the others wait for their
    // findings.
    void list_files(const std::vector<FileRec>& files, bool replace);
    // What the file of the row reveals, as read.
    void show_found(std::size_t row, const RevealedFile& file);
    // Rows still waiting for their findings are no longer read.
    void stop_waiting();
    // What a run did to the file of the row file.index.
    void show_strip(const LoggedFile& file);

    // The text of a cell, for a look from outside.
    QString cell(std::size_t row, Column column) const;

private:
    struct Row {
        QString name;
        QString listing_error;
        std::optional<RevealedFile> revealed{};
        bool waiting = true;
        std::optional<LoggedFile> stripped{};
    };

    void show_row(std::size_t row);
    void show_selected_findings();
    QString findings_text(const Row& row) const;

    std::vector<Row> rows_;
};

}  // namespace pixelvane
