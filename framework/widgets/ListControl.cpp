#include "ListControl.h"

#include "WinTypes.h"

#include <QApplication>
#include <QHeaderView>

#include <cstring>

namespace fw {

int FindRowByPrefix(const NMLVFINDITEM& find, int rows,
                    const std::function<std::string_view(int row)>& textOf) {
    if (!(find.lvfi.flags & LVFI_PARTIAL) || !find.lvfi.psz || !*find.lvfi.psz || rows <= 0)
        return -1;
    // Characters, not bytes: a multibyte character is one unit, and its case
    // folds as well as an ASCII letter's.
    const QString wanted = QString::fromUtf8(find.lvfi.psz);
    const int start = find.iStart >= 0 && find.iStart < rows ? find.iStart : 0;
    for (int n = 0; n < rows; ++n) {
        const int row = (start + n) % rows;
        const std::string_view text = textOf(row);
        if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                .startsWith(wanted, Qt::CaseInsensitive))
            return row;
    }
    return -1;
}

// ---- packed row ----
// Layout of m_data: uint32 cell count, one uint32 end offset per cell
// (relative to the first text byte), then the texts back to back.

namespace {
constexpr std::size_t kOffsetSize = sizeof(std::uint32_t);
}

int PackedRow::cellCount() const {
    if (m_data.empty())
        return 0;
    std::uint32_t count;
    std::memcpy(&count, m_data.data(), kOffsetSize);
    return static_cast<int>(count);
}

std::size_t PackedRow::textStart() const {
    return kOffsetSize * (1 + static_cast<std::size_t>(cellCount()));
}

std::uint32_t PackedRow::endOffset(int column) const {
    std::uint32_t offset;
    std::memcpy(&offset, m_data.data() + kOffsetSize * (1 + static_cast<std::size_t>(column)), kOffsetSize);
    return offset;
}

std::string_view PackedRow::cell(int column) const {
    if (column < 0 || column >= cellCount())
        return {};
    const std::uint32_t begin = column == 0 ? 0 : endOffset(column - 1);
    return std::string_view(m_data).substr(textStart() + begin, endOffset(column) - begin);
}

void PackedRow::setCell(int column, std::string_view text) {
    if (column < 0)
        return;
    // Rebuilt in a string of the exact size: appending in place would leave
    // most rows with room to spare, tens of megabytes over a full list.
    const int old = cellCount();
    const int count = std::max(old, column + 1);
    const std::uint32_t total = old == 0 ? 0 : endOffset(old - 1);
    const std::string_view texts =
        old == 0 ? std::string_view() : std::string_view(m_data).substr(textStart());
    const std::uint32_t begin = column < old ? (column == 0 ? 0 : endOffset(column - 1)) : total;
    const std::uint32_t end = column < old ? endOffset(column) : total;
    const auto replaced = static_cast<std::uint32_t>(end - begin);
    std::string next;
    next.reserve(kOffsetSize * (1 + static_cast<std::size_t>(count)) + texts.size() - replaced + text.size());
    const auto append = [&next](std::uint32_t value) {
        next.append(reinterpret_cast<const char*>(&value), kOffsetSize);
    };
    append(static_cast<std::uint32_t>(count));
    for (int c = 0; c < count; ++c) {
        const std::uint32_t offset = c < old ? endOffset(c) : total; // cells added are empty
        append(c < column ? offset : static_cast<std::uint32_t>(offset - replaced + text.size()));
    }
    next.append(texts.substr(0, begin));
    next.append(text);
    next.append(texts.substr(end));
    m_data.swap(next);
}

void PackedRow::insertEmptyCell(int column) {
    const int count = cellCount();
    if (column < 0 || column >= count)
        return; // nothing set from there on: the cells are empty already
    const std::uint32_t begin = column == 0 ? 0 : endOffset(column - 1);
    std::string next;
    next.reserve(m_data.size() + kOffsetSize);
    const auto cells = static_cast<std::uint32_t>(count + 1);
    next.append(reinterpret_cast<const char*>(&cells), kOffsetSize);
    const std::size_t split = kOffsetSize * (1 + static_cast<std::size_t>(column));
    next.append(m_data, kOffsetSize, split - kOffsetSize);
    next.append(reinterpret_cast<const char*>(&begin), kOffsetSize);
    next.append(m_data, split);
    m_data.swap(next);
}

// ---- model ----

int ListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return m_ownerData ? m_virtualRows : static_cast<int>(m_rows.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const int format = m_columns[static_cast<std::size_t>(index.column())].alignment;
        const Qt::Alignment horizontal = format == LVCFMT_RIGHT    ? Qt::AlignRight
                                         : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[static_cast<std::size_t>(section)].title;
    return {};
}

int ListModel::insertColumn(int index, const Column& column) {
    index = std::clamp(index, 0, columnCount());
    beginInsertColumns({}, index, index);
    m_columns.insert(m_columns.begin() + index, column);
    for (auto& row : m_rows)
        row.insertEmptyCell(index);
    endInsertColumns();
    return index;
}

int ListModel::insertRow(int index, std::string_view firstText) {
    if (m_ownerData)
        return -1;
    index = std::clamp(index, 0, static_cast<int>(m_rows.size()));
    beginInsertRows({}, index, index);
    PackedRow row;
    row.setCell(0, firstText);
    m_rows.insert(m_rows.begin() + index, std::move(row));
    endInsertRows();
    return index;
}

bool ListModel::setText(int row, int column, std::string_view text) {
    if (m_ownerData || row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 ||
        column >= columnCount())
        return false;
    m_rows[static_cast<std::size_t>(row)].setCell(column, text);
    emit dataChanged(index(row, column), index(row, column));
    return true;
}

QString ListModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (m_ownerData)
        return textRequest ? textRequest(row, column) : QString();
    const std::string_view cell = m_rows[static_cast<std::size_t>(row)].cell(column);
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

std::string ListModel::textBytes(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (m_ownerData)
        return text(row, column).toStdString();
    return std::string(m_rows[static_cast<std::size_t>(row)].cell(column));
}

void ListModel::clearRows() {
    beginResetModel();
    m_rows.clear();
    m_virtualRows = 0;
    endResetModel();
}

void ListModel::setOwnerData(bool ownerData) {
    beginResetModel();
    m_ownerData = ownerData;
    m_rows.clear();
    m_virtualRows = 0;
    endResetModel();
}

void ListModel::setVirtualRowCount(int count) {
    // Rows are added or removed at the end and everything else is redrawn, so
    // the view keeps its scroll position and current row (no reset).
    count = std::max(0, count);
    const int old = m_virtualRows;
    if (count > old) {
        beginInsertRows({}, old, count - 1);
        m_virtualRows = count;
        endInsertRows();
    } else if (count < old) {
        beginRemoveRows({}, count, old - 1);
        m_virtualRows = count;
        endRemoveRows();
    }
    if (m_virtualRows > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(m_virtualRows - 1, columnCount() - 1), {Qt::DisplayRole});
}

// ---- view ----

ListControl::ListControl(QWidget* parent) : QTableView(parent), m_model(new ListModel(this)) {
    setModel(m_model);
    m_model->textRequest = [this](int row, int column) {
        return textRequest ? textRequest(row, column) : QString();
    };
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // The view would otherwise size rows and columns by asking for every text.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_lastKey.invalidate();
}

void ListControl::setExtendedStyle(unsigned styles) {
    m_styles = styles;
    setShowGrid((styles & LVS_EX_GRIDLINES) != 0);
    setSelectionBehavior((styles & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                         : QAbstractItemView::SelectItems);
}

int ListControl::insertColumn(int index, const QString& title, int format, int width) {
    const int at = m_model->insertColumn(index, {title, format});
    setColumnWidth(at, width);
    return at;
}

int ListControl::insertItem(int row, std::string_view text) {
    return m_model->insertRow(row, text);
}

bool ListControl::setItemText(int row, int column, std::string_view text) {
    return m_model->setText(row, column, text);
}

std::string ListControl::itemText(int row, int column) const {
    return m_model->textBytes(row, column);
}

void ListControl::deleteAllItems() {
    m_model->clearRows();
    m_hintFrom = m_hintTo = -1;
}

void ListControl::setItemCount(int count) {
    // Without owner data the texts are held here and the count follows them.
    if (!m_model->ownerData())
        return;
    m_model->setVirtualRowCount(count);
    m_hintFrom = m_hintTo = -1;
    viewport()->update();
}

bool ListControl::ensureVisible(int row, bool partialOk) {
    if (row < 0 || row >= itemCount() || m_model->columnCount() == 0)
        return false;
    const QModelIndex index = m_model->index(row, 0);
    const QRect rect = visualRect(index);
    const QRect area = viewport()->rect();
    const bool visible = partialOk ? rect.intersects(area) : area.contains(rect);
    if (!visible || rect.isEmpty())
        scrollTo(index, QAbstractItemView::EnsureVisible);
    return true;
}

void ListControl::keyboardSearch(const QString& search) {
    if (!m_model->ownerData()) {
        QTableView::keyboardSearch(search);
        return;
    }
    const int rows = itemCount();
    if (search.isEmpty() || rows == 0)
        return;
    // Keys typed in quick succession extend the text and search from the
    // current row; a fresh key starts a new search after it.
    const bool extending = m_lastKey.isValid() && m_lastKey.elapsed() < QApplication::keyboardInputInterval();
    m_lastKey.start();
    m_search = extending ? m_search + search : search;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int start = extending ? current : current + 1;
    if (start < 0 || start >= rows)
        start = 0;
    const int found = findRequest ? findRequest(start, m_search) : -1;
    if (found < 0 || found >= rows)
        return;
    const QModelIndex index = m_model->index(found, 0);
    setCurrentIndex(index);
    scrollTo(index);
}

void ListControl::paintEvent(QPaintEvent* event) {
    if (m_model->ownerData() && cacheHint && itemCount() > 0) {
        const int from = std::max(0, rowAt(0));
        int to = rowAt(viewport()->height() - 1);
        if (to < 0)
            to = itemCount() - 1;
        if (from != m_hintFrom || to != m_hintTo) {
            m_hintFrom = from;
            m_hintTo = to;
            cacheHint(from, to);
        }
    }
    QTableView::paintEvent(event);
}

} // namespace fw
