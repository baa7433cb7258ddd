#pragma once
// The report-view list control: columns with titles, widths and alignment,
// rows of texts, optional grid lines and full-row selection. In owner-data
// mode it holds no texts at all: it knows only its row count and asks its
// host for each text it shows, for the row to jump to when the user types
// (prefix search) and tells it which rows it is about to show (cache hint).
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct NMLVFINDITEM;

// The type-ahead rule of every owner-data list: the first of `rows` rows from
// `find.iStart` on (row 0 when that is out of range), wrapping round, whose
// text starts with the typed text, compared as characters in any letter case;
// -1 when none does. Only prefix searches (LVFI_PARTIAL) are answered.
int FindRowByPrefix(const NMLVFINDITEM& find, int rows,
                    const std::function<std::string_view(int row)>& textOf);

// One row of an item-mode list in a single allocation: the cell count, each
// cell's end offset and then the cells' bytes (UTF-8 as given). A full list
// of 65,535 rows by 20 columns stays a few tens of megabytes this way, where a
// QString per cell would cost several times more.
class PackedRow {
public:
    PackedRow() = default;
    int cellCount() const;
    // Empty for a cell beyond the last one set.
    std::string_view cell(int column) const;
    void setCell(int column, std::string_view text);
    // A column inserted before `column`: the cells from there move right.
    void insertEmptyCell(int column);

private:
    std::uint32_t endOffset(int column) const;
    std::size_t textStart() const;

    std::string m_data;
};

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    struct Column {
        QString title;
        int alignment = 0; // LVCFMT_*
    };
    int insertColumn(int index, const Column& column);
    int insertRow(int index, std::string_view firstText);
    bool setText(int row, int column, std::string_view text);
    QString text(int row, int column) const;
    // The cell's bytes as they were set (owner data: the host's text as UTF-8).
    std::string textBytes(int row, int column) const;
    void clearRows();
    void setOwnerData(bool ownerData);
    bool ownerData() const { return m_ownerData; }
    void setVirtualRowCount(int count);

    std::function<QString(int row, int column)> textRequest;

private:
    std::vector<Column> m_columns;
    std::vector<PackedRow> m_rows;
    bool m_ownerData = false;
    int m_virtualRows = 0;
};

class ListControl : public QTableView {
    Q_OBJECT
    // Owner-data mode, settable from a template.
    Q_PROPERTY(bool ownerData READ isOwnerData WRITE setOwnerData)
public:
    explicit ListControl(QWidget* parent = nullptr);

    void setExtendedStyle(unsigned styles);
    unsigned extendedStyle() const { return m_styles; }
    int insertColumn(int index, const QString& title, int format, int width);
    // Item texts are UTF-8 bytes; they are decoded only to be shown.
    int insertItem(int row, std::string_view text);
    bool setItemText(int row, int column, std::string_view text);
    std::string itemText(int row, int column) const;
    void deleteAllItems();
    bool isOwnerData() const { return m_model->ownerData(); }
    void setOwnerData(bool ownerData) { m_model->setOwnerData(ownerData); }
    int itemCount() const { return m_model->rowCount(); }
    // Owner-data mode: the row count, the whole list redrawn.
    void setItemCount(int count);
    // Scrolls `row` into view (a partly visible row is enough when `partialOk`).
    bool ensureVisible(int row, bool partialOk);

    // Owner-data requests: a text, a prefix search (start row, text; -1 for
    // no match), and the rows about to be shown.
    std::function<QString(int row, int column)> textRequest;
    std::function<int(int start, const QString& text)> findRequest;
    std::function<void(int from, int to)> cacheHint;

    void keyboardSearch(const QString& search) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ListModel* m_model;
    unsigned m_styles = 0;
    QString m_search;
    QElapsedTimer m_lastKey;
    int m_hintFrom = -1, m_hintTo = -1;
};

} // namespace fw
