#include "ListControl.h"

#include "WinTypes.h"

#include <QApplication>
#include <QHeaderView>

namespace fw {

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
        if (static_cast<int>(row.size()) > index)
            row.insert(row.begin() + index, QString());
    endInsertColumns();
    return index;
}

int ListModel::insertRow(int index, const QString& firstText) {
    if (m_ownerData)
        return -1;
    index = std::clamp(index, 0, static_cast<int>(m_rows.size()));
    beginInsertRows({}, index, index);
    m_rows.insert(m_rows.begin() + index, std::vector<QString>{firstText});
    endInsertRows();
    return index;
}

bool ListModel::setText(int row, int column, const QString& text) {
    if (m_ownerData || row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 ||
        column >= columnCount())
        return false;
    auto& cells = m_rows[static_cast<std::size_t>(row)];
    if (static_cast<int>(cells.size()) <= column)
        cells.resize(static_cast<std::size_t>(column) + 1);
    cells[static_cast<std::size_t>(column)] = text;
    emit dataChanged(index(row, column), index(row, column));
    return true;
}

QString ListModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (m_ownerData)
        return textRequest ? textRequest(row, column) : QString();
    const auto& cells = m_rows[static_cast<std::size_t>(row)];
    return column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column)] : QString();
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

int ListControl::insertItem(int row, const QString& text) {
    return m_model->insertRow(row, text);
}

bool ListControl::setItemText(int row, int column, const QString& text) {
    return m_model->setText(row, column, text);
}

QString ListControl::itemText(int row, int column) const {
    return m_model->text(row, column);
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
