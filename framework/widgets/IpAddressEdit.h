#pragma once
// The IP address control: four octet fields of 0 to 255 separated by dots.
// Typing moves on to the next field after three digits or a dot; a value above
// 255 is replaced by 255. An empty field counts as 0 in the address.
#include <QFrame>

#include <array>
#include <cstdint>

class QLineEdit;

namespace fw {

class IpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // Host byte order: the first field in the most significant byte.
    std::uint32_t address() const;
    void setAddress(std::uint32_t address);
    // Number of fields that are not empty.
    int filledFields() const;
    // Field `index` (0..3): its value, or -1 when empty.
    int fieldValue(int index) const;
    QLineEdit* field(int index) const { return m_fields.at(static_cast<std::size_t>(index)); }
    // "a.b.c.d" with empty fields left empty.
    QString text() const;
    void setText(const QString& text);

signals:
    // A field changed other than by setAddress or setText: typed,
    // pasted, or set through accessibility (value -1 when it became empty).
    void fieldChanged(int field, int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Marks the program's own changes, which are not reported.
    struct ProgramChange {
        explicit ProgramChange(bool& flag) : m_flag(flag), m_previous(flag) { flag = true; }
        ~ProgramChange() { m_flag = m_previous; }
        ProgramChange(const ProgramChange&) = delete;
        ProgramChange& operator=(const ProgramChange&) = delete;
        bool& m_flag;
        bool m_previous;
    };
    void onChanged(int index);
    void advanceIfFull(int index);
    void nameFields();

    std::array<QLineEdit*, 4> m_fields{};
    bool m_programChange = false;
};

} // namespace fw
