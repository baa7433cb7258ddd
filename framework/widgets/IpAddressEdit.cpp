#include "IpAddressEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace fw {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setValidator(digits);
        edit->setMaxLength(3);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFrame(false);
        edit->installEventFilter(this);
        // Any change but the program's own is the user's: typed, pasted, or set
        // by a screen reader or automation tool through the field's text.
        connect(edit, &QLineEdit::textChanged, this, [this, i] {
            if (!m_programChange)
                onChanged(i);
        });
        connect(edit, &QLineEdit::textEdited, this, [this, i] { advanceIfFull(i); });
        m_fields[static_cast<std::size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i < 3) {
            auto* dot = new QLabel(".", this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
    }
    setFocusProxy(m_fields[0]);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    nameFields();
}

std::uint32_t IpAddressEdit::address() const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint32_t>(std::max(0, fieldValue(i)));
    return value;
}

void IpAddressEdit::setAddress(std::uint32_t address) {
    const ProgramChange change(m_programChange);
    for (int i = 0; i < 4; ++i)
        m_fields[static_cast<std::size_t>(i)]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}

int IpAddressEdit::filledFields() const {
    int count = 0;
    for (auto* f : m_fields)
        count += f->text().isEmpty() ? 0 : 1;
    return count;
}

int IpAddressEdit::fieldValue(int index) const {
    if (index < 0 || index > 3)
        return -1;
    const QString text = m_fields[static_cast<std::size_t>(index)]->text();
    if (text.isEmpty())
        return -1;
    return std::min(255, text.toInt());
}

QString IpAddressEdit::text() const {
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << (fieldValue(i) < 0 ? QString() : QString::number(fieldValue(i)));
    return parts.join('.');
}

void IpAddressEdit::setText(const QString& text) {
    const ProgramChange change(m_programChange);
    const QStringList parts = text.split('.');
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = i < parts.size() ? parts[i].trimmed().toInt(&ok) : -1;
        m_fields[static_cast<std::size_t>(i)]->setText(
            ok && value >= 0 ? QString::number(std::min(255, value)) : QString());
    }
}

void IpAddressEdit::onChanged(int index) {
    QLineEdit* edit = m_fields[static_cast<std::size_t>(index)];
    // Typing is held to digits by the validator; text set otherwise is not.
    QString digits = edit->text();
    digits.remove(QRegularExpression("[^0-9]"));
    if (!digits.isEmpty() && digits.toInt() > 255)
        digits = "255";
    if (digits != edit->text()) {
        const ProgramChange change(m_programChange);
        edit->setText(digits);
    }
    emit fieldChanged(index, fieldValue(index));
}

void IpAddressEdit::advanceIfFull(int index) {
    QLineEdit* edit = m_fields[static_cast<std::size_t>(index)];
    // Three digits fill a field: on to the next.
    if (edit->text().size() == 3 && index < 3 && edit->cursorPosition() == 3) {
        QLineEdit* next = m_fields[static_cast<std::size_t>(index + 1)];
        next->setFocus(Qt::TabFocusReason);
        next->selectAll();
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    int index = -1;
    for (int i = 0; i < 4; ++i)
        if (m_fields[static_cast<std::size_t>(i)] == watched)
            index = i;
    if (index < 0)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* edit = m_fields[static_cast<std::size_t>(index)];
    const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
    const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
    QLineEdit* previous = index > 0 ? m_fields[static_cast<std::size_t>(index - 1)] : nullptr;
    QLineEdit* next = index < 3 ? m_fields[static_cast<std::size_t>(index + 1)] : nullptr;
    if ((key->text() == "." || key->key() == Qt::Key_Space) && next) {
        if (!edit->text().isEmpty()) {
            next->setFocus(Qt::TabFocusReason);
            next->selectAll();
        }
        return true;
    }
    if (key->key() == Qt::Key_Right && atEnd && next) {
        next->setFocus(Qt::TabFocusReason);
        next->setCursorPosition(0);
        return true;
    }
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Backspace) && atStart && previous) {
        previous->setFocus(Qt::TabFocusReason);
        previous->setCursorPosition(previous->text().size());
        if (key->key() == Qt::Key_Backspace)
            previous->backspace(); // reported as a change of that field
        return true;
    }
    return false;
}

void IpAddressEdit::showEvent(QShowEvent* event) {
    nameFields();
    QFrame::showEvent(event);
}

void IpAddressEdit::nameFields() {
    // Screen readers announce each octet with the control's own name.
    const QString base = accessibleName().isEmpty() ? tr("IP address") : accessibleName();
    for (int i = 0; i < 4; ++i)
        m_fields[static_cast<std::size_t>(i)]->setAccessibleName(base + QString(" %1/4").arg(i + 1));
}

} // namespace fw
