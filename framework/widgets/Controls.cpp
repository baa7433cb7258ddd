#include "Controls.h"

#include "IpAddressEdit.h"
#include "ListControl.h"
#include "TabControl.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QRadioButton>

namespace fw {
namespace {

// The control behind a wrapper, when it is one of that kind.
QComboBox* ComboOf(const CWnd& wnd) {
    return qobject_cast<QComboBox*>(wnd.GetWidget());
}
IpAddressEdit* IpOf(const CWnd& wnd) {
    return qobject_cast<IpAddressEdit*>(wnd.GetWidget());
}
TabControl* TabsOf(const CWnd& wnd) {
    return qobject_cast<TabControl*>(wnd.GetWidget());
}
ListControl* ListOf(const CWnd& wnd) {
    return qobject_cast<ListControl*>(wnd.GetWidget());
}

// Qt's own interface for these buttons toggles them without a click, so the
// dialog would never hear of the change: here both actions click.
class CheckButtonAccessible : public QAccessibleWidget {
public:
    explicit CheckButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, qobject_cast<QRadioButton*>(button) ? QAccessible::RadioButton
                                                                        : QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            QString name = button()->text();
            // The mnemonic marker is not part of what is read out.
            return name.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                .remove(QLatin1Char('&'))
                .replace(QLatin1Char('\x01'), QLatin1Char('&'));
        }
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == toggleAction() || action == pressAction()) {
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* CheckButtonFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QCheckBox") && className != QLatin1String("QRadioButton"))
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    return button ? new CheckButtonAccessible(button) : nullptr;
}

} // namespace

void InstallControlAccessibility() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&CheckButtonFactory);
}

int CButton::GetCheck() const {
    auto* button = qobject_cast<QAbstractButton*>(GetWidget());
    return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
    if (auto* button = qobject_cast<QAbstractButton*>(GetWidget()))
        button->setChecked(check == BST_CHECKED);
}

int CComboBox::AddString(const std::string& text) {
    QComboBox* combo = ComboOf(*this);
    if (!combo)
        return CB_ERR;
    combo->addItem(ToQString(text));
    return combo->count() - 1;
}

int CComboBox::GetCount() const {
    return ComboOf(*this) ? ComboOf(*this)->count() : CB_ERR;
}

int CComboBox::GetCurSel() const {
    return ComboOf(*this) ? ComboOf(*this)->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int index) {
    QComboBox* combo = ComboOf(*this);
    if (!combo)
        return CB_ERR;
    if (index < 0 || index >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
}

std::string CComboBox::GetLBText(int index) const {
    QComboBox* combo = ComboOf(*this);
    return combo && index >= 0 && index < combo->count() ? FromQString(combo->itemText(index))
                                                         : std::string();
}

void CProgressCtrl::SetRange(int lower, int upper) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetWidget()))
        bar->setRange(lower, upper);
}

int CProgressCtrl::SetPos(int position) {
    auto* bar = qobject_cast<QProgressBar*>(GetWidget());
    if (!bar)
        return 0;
    const int previous = bar->value() < bar->minimum() ? bar->minimum() : bar->value();
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    return previous;
}

int CIPAddressCtrl::GetAddress(DWORD& address) const {
    IpAddressEdit* ip = IpOf(*this);
    address = ip ? ip->address() : 0;
    return ip ? ip->filledFields() : 0;
}

void CIPAddressCtrl::SetAddress(DWORD address) {
    if (IpAddressEdit* ip = IpOf(*this))
        ip->setAddress(address);
}

int CTabCtrl::InsertItem(int index, const std::string& text) {
    return TabsOf(*this) ? TabsOf(*this)->insertTab(index, ToQString(text)) : -1;
}

int CTabCtrl::GetCurSel() const {
    return TabsOf(*this) ? TabsOf(*this)->currentIndex() : -1;
}

int CTabCtrl::SetCurSel(int index) {
    TabControl* tabs = TabsOf(*this);
    if (!tabs || index < 0 || index >= tabs->count())
        return -1;
    const int previous = tabs->currentIndex();
    tabs->setCurrentIndex(index);
    return previous;
}

int CTabCtrl::GetItemCount() const {
    return TabsOf(*this) ? TabsOf(*this)->count() : 0;
}

DWORD CListCtrl::SetExtendedStyle(DWORD styles) {
    ListControl* list = ListOf(*this);
    if (!list)
        return 0;
    const DWORD previous = list->extendedStyle();
    list->setExtendedStyle(styles);
    return previous;
}

int CListCtrl::InsertColumn(int column, const std::string& heading, int format, int width) {
    ListControl* list = ListOf(*this);
    if (!list)
        return -1;
    return list->insertColumn(column, ToQString(heading), format, width < 0 ? 100 : width);
}

int CListCtrl::InsertItem(int item, const std::string& text) {
    return ListOf(*this) ? ListOf(*this)->insertItem(item, text) : -1;
}

BOOL CListCtrl::SetItemText(int item, int subItem, const std::string& text) {
    return ListOf(*this) && ListOf(*this)->setItemText(item, subItem, text) ? TRUE : FALSE;
}

std::string CListCtrl::GetItemText(int item, int subItem) const {
    return ListOf(*this) ? ListOf(*this)->itemText(item, subItem) : std::string();
}

BOOL CListCtrl::DeleteAllItems() {
    ListControl* list = ListOf(*this);
    if (!list)
        return FALSE;
    if (list->isOwnerData())
        list->setItemCount(0);
    else
        list->deleteAllItems();
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    return ListOf(*this) ? ListOf(*this)->itemCount() : 0;
}

void CListCtrl::SetItemCount(int count) {
    if (ListControl* list = ListOf(*this))
        list->setItemCount(count);
}

BOOL CListCtrl::EnsureVisible(int item, BOOL partialOk) {
    return ListOf(*this) && ListOf(*this)->ensureVisible(item, partialOk != FALSE) ? TRUE : FALSE;
}

BOOL CListCtrl::IsOwnerData() const {
    return ListOf(*this) && ListOf(*this)->isOwnerData() ? TRUE : FALSE;
}

void CListCtrl::SetOwnerData(BOOL ownerData) {
    if (ListControl* list = ListOf(*this))
        list->setOwnerData(ownerData != FALSE);
}

} // namespace fw
