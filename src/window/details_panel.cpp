/*
 * Keeps one record per file beside a list widget, with record i always belonging to top-level item
 * i. The update methods change a record and then have show_row rebuild its cells from it, so
 * findings and strip results may arrive in either order. The text pane is worked out from the
 * current item's record, again when the selection moves and when the current row is redrawn.
 */
#include "window/details_panel.h"

#include <QFile>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>
#include <string>
#include <string_view>

namespace pixelvane {

namespace {

constexpr const char* reading_text = "reading\u2026";
constexpr const char* not_read_text = "not read";
constexpr const char* cannot_read_text = "cannot read";
constexpr const char* nothing_text = "nothing";

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The short tags of what a file reveals, as their phrases, in tag order.
QString tags_text(const std::vector<std::string>& tags) {
    if (tags.empty()) return QString::fromUtf8(nothing_text);
    QStringList phrases;
    for (const std::string& tag : tags) phrases << from_utf8(tag_phrase(tag));
    return phrases.join(QStringLiteral(", "));
}

// What a run did to a file: the removed and kept tags, or its entry when
// there is nothing to say of its findings (nothing revealed, or an error).
QString after_text(const LoggedFile& file) {
    if (file.reveal_note.empty()) return QString::fromLocal8Bit(file.entry);
    // Texts of the run are decoded with the locale's encoding, while tags and findings are decoded
    // as UTF-8; mixing the two up would garble names and words outside ASCII.
    return QString::fromLocal8Bit(file.reveal_note).trimmed();
}

}  // namespace

DetailsPanel::DetailsPanel(QWidget* parent) : QWidget(parent) {
    file_list = new QTreeWidget(this);
    file_list->setAccessibleName(QStringLiteral("Files and what they reveal"));
    file_list->setColumnCount(4);
    file_list->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Format"), QStringLiteral("Reveals"), QStringLiteral("After strip")});
    file_list->setRootIsDecorated(false);
    // Lets the view measure one row instead of each, which holds only while every row has the same
    // height.
    file_list->setUniformRowHeights(true);
    file_list->setAllColumnsShowFocus(true);
    file_list->setSelectionMode(QAbstractItemView::SingleSelection);
    file_list->header()->setStretchLastSection(true);
    file_list->setColumnWidth(name_column, 120);
    file_list->setColumnWidth(format_column, 90);
    file_list->setColumnWidth(reveals_column, 210);
    // Drags over the list go on to the window, like those over the log.
    file_list->setAcceptDrops(false);
    // Drag events over an item view reach its viewport, so turning drops off on the outer widget
    // alone is not enough.
    file_list->viewport()->setAcceptDrops(false);
    connect(file_list, &QTreeWidget::currentItemChanged, this, [this] { show_selected_findings(); });

    findings_view = new QPlainTextEdit(this);
    findings_view->setAccessibleName(QStringLiteral("Findings of the selected file"));
    findings_view->setReadOnly(true);
    // Without this, Tab would be taken by the text pane instead of moving a keyboard user on.
    findings_view->setTabChangesFocus(true);
    findings_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    findings_view->setAcceptDrops(false);
    findings_view->viewport()->setAcceptDrops(false);

    auto* split = new QSplitter(Qt::Vertical, this);
    // Keeps either pane from being dragged down to nothing.
    split->setChildrenCollapsible(false);
    split->addWidget(file_list);
    split->addWidget(findings_view);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    setAccessibleName(QStringLiteral("Details"));
}

void DetailsPanel::list_files(const std::vector<FileRec>& files, bool replace) {
    if (replace) {
        // Items go before their records, so that no item is left whose position has no record
        // behind it.
        file_list->clear();
        rows_.clear();
    }
    // Taken after the clearing above, so a replaced list counts as new, while files added to a
    // filled list leave the user's selection alone.
    const bool first_rows = rows_.empty();
    for (const FileRec& rec : files) {
        Row row{.name = QFile::decodeName(QByteArray::fromStdString(rec.name)),
                .listing_error = QString::fromLocal8Bit(rec.error)};
        // A file that could not be listed will get no findings, so it does not wait for any.
        row.waiting = rec.error.empty();
        rows_.push_back(std::move(row));
        // The constructor appends the item to the list, which then owns it. It lands at the index
        // of the record just pushed, which show_row depends on.
        new QTreeWidgetItem(file_list);
        show_row(rows_.size() - 1);
    }
    // A keyboard user finds the first file selected.
    if (first_rows && file_list->topLevelItemCount() > 0) file_list->setCurrentItem(file_list->topLevelItem(0));
    // Covers a replacement by no files at all, where no item becomes current and the old findings
    // would otherwise stay in the pane.
    show_selected_findings();
}

void DetailsPanel::show_found(std::size_t row, const RevealedFile& file) {
    // A result for a row the list does not have is ignored, as in show_strip.
    if (row >= rows_.size()) return;
    rows_[row].revealed = file;
    rows_[row].waiting = false;
    show_row(row);
}

void DetailsPanel::stop_waiting() {
    // Rows that already have findings keep them on screen, because show_row looks at the findings
    // before this flag; only the others change from "reading" to "not read".
    for (Row& row : rows_) row.waiting = false;
    for (std::size_t row = 0; row < rows_.size(); ++row) show_row(row);
}

void DetailsPanel::show_strip(const LoggedFile& file) {
    if (file.index >= rows_.size()) return;
    // Only this part of the record changes, so the findings stay visible beside what the run did.
    rows_[file.index].stripped = file;
    show_row(file.index);
}

QString DetailsPanel::cell(std::size_t row, Column column) const {
    const QTreeWidgetItem* item = file_list->topLevelItem(int(row));
    // topLevelItem gives null for a position outside the list, which makes the text empty.
    return item ? item->text(column) : QString();
}

// The number must be that of an existing record and item; callers check it first. A listing error
// goes before findings, and findings go before the waiting state.
void DetailsPanel::show_row(std::size_t number) {
    const Row& row = rows_[number];
    QTreeWidgetItem* item = file_list->topLevelItem(int(number));
    item->setText(name_column, row.name);
    QString format, reveals;
    if (!row.listing_error.isEmpty()) {
        reveals = QString::fromUtf8(cannot_read_text);
    } else if (row.revealed) {
        // Filled in even when reading failed, so the row shows whatever format was recorded along
        // with the error.
        format = from_utf8(row.revealed->found.format);
        reveals =
            row.revealed->error.empty() ? tags_text(row.revealed->found.tags) : QString::fromUtf8(cannot_read_text);
    } else {
        reveals = QString::fromUtf8(row.waiting ? reading_text : not_read_text);
    }
    item->setText(format_column, format);
    item->setText(reveals_column, reveals);
    item->setText(after_column, row.stripped ? after_text(*row.stripped) : QString());
    item->setToolTip(reveals_column, reveals);
    item->setToolTip(after_column, item->text(after_column));
    // Other rows can change during a long read without touching the pane.
    if (item == file_list->currentItem()) show_selected_findings();
}

void DetailsPanel::show_selected_findings() {
    // Gives -1 when nothing is selected, which empties the pane.
    const int number = file_list->indexOfTopLevelItem(file_list->currentItem());
    const QString text = number < 0 ? QString() : findings_text(rows_[std::size_t(number)]);
    // Setting the text moves the cursor and scroll position back to the start, so an unchanged
    // text is left alone to keep the reader's place.
    if (findings_view->toPlainText() != text) findings_view->setPlainText(text);
}

// The selected file's name, its findings one line each ("Location: 48.85837
// N, 2.29448 E (Exif GPS)"), then what a run did to it.
QString DetailsPanel::findings_text(const Row& row) const {
    QStringList lines{row.name};
    if (!row.listing_error.isEmpty()) {
        lines << QStringLiteral("Cannot read: ") + row.listing_error;
    } else if (!row.revealed) {
        lines << (row.waiting ? QStringLiteral("Reading\u2026") : QStringLiteral("Not read."));
    } else if (!row.revealed->error.empty()) {
        lines << QStringLiteral("Cannot read: ") + QString::fromLocal8Bit(row.revealed->error);
    } else {
        lines[0] += QStringLiteral(" (") + from_utf8(row.revealed->found.format) + QLatin1Char(')');
        if (row.revealed->found.findings.empty()) lines << from_utf8(nothing_revealed_text);
        for (const Finding& finding : row.revealed->found.findings) lines << from_utf8(finding_line(finding));
    }
    if (row.stripped) {
        // The empty string becomes a blank line in the joined text. The entry is shown here even
        // when there is a note, unlike in the list's cell, which has room for one of them.
        lines << QString() << QStringLiteral("After the strip:") << QString::fromLocal8Bit(row.stripped->entry);
        if (!row.stripped->reveal_note.empty()) lines << QString::fromLocal8Bit(row.stripped->reveal_note).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace pixelvane
