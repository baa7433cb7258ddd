#pragma once
// The report-view list control: columns with titles, widths and alignment,
// rows of texts, optional grid lines and full-row selection. In owner-data
// mode it holds no texts at all: it knows only its row count and asks its
// host for each text it shows, for the row to jump to when the user types
// (prefix search) and tells it which rows it is about to show (cache hint).
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTableView>

#include <functional>
#include <vector>

namespace fw {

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
    int insertRow(int index, const QString& firstText);
    bool setText(int row, int column, const QString& text);
    QString text(int row, int column) const;
    void clearRows();
    void setOwnerData(bool ownerData);
    bool ownerData() const { return m_ownerData; }
    void setVirtualRowCount(int count);

    std::function<QString(int row, int column)> textRequest;

private:
    std::vector<Column> m_columns;
    std::vector<std::vector<QString>> m_rows;
    bool m_ownerData = false;
    int m_virtualRows = 0;
};

class ListControl : public QTableView {
    Q_OBJECT
    // Owner-data mode, settable from a template.
    Q_PROPERTY(bool ownerData READ isOwnerData WRITE setOwnerData)
public:
    explicit ListControl(QWidget* parent = nullptr);

    ListModel* listModel() const { return m_model; }
    void setExtendedStyle(unsigned styles);
    unsigned extendedStyle() const { return m_styles; }
    int insertColumn(int index, const QString& title, int format, int width);
    int insertItem(int row, const QString& text);
    bool setItemText(int row, int column, const QString& text);
    QString itemText(int row, int column) const;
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
