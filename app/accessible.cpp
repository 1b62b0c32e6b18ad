#include "app/accessible.h"

#include "app/meters.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QSlider>

#include <cmath>

namespace {

// A widget a screen reader hears as a number read to 0.1 in a unit, between two bounds; what it
// shows follows the player, so it cannot be set from outside unless the widget says otherwise.
class ValueAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    ValueAccessible(QWidget* w, QAccessible::Role role, double low, double high, const char* unit)
        : QAccessibleWidget(w, role), low(low), high(high), unit(unit) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(value(), 'f', 1) + unit;
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return value(); }
    void setCurrentValue(const QVariant& v) override { setvalue(v.toDouble()); }
    QVariant maximumValue() const override { return high; }
    QVariant minimumValue() const override { return low; }
    QVariant minimumStepSize() const override { return 0.1; }

  protected:
    virtual double value() const = 0;
    virtual void setvalue(double) {}

  private:
    double low, high;
    const char* unit;
};

// The position slider: a percentage of the file, not 0..1000.
class PositionAccessible : public ValueAccessible {
  public:
    explicit PositionAccessible(QWidget* w)
        : ValueAccessible(w, QAccessible::Slider, 0.0, 100.0, "%") {}

  protected:
    double value() const override {
        auto* s = static_cast<const QSlider*>(widget());
        return s->maximum() > 0 ? 100.0 * s->value() / s->maximum() : 0.0;
    }
    // Set by an assistive tool: the player goes there as it does for a click or a key.
    void setvalue(double percent) override {
        auto* s = static_cast<QSlider*>(widget());
        if (s->isEnabled() && std::isfinite(percent))
            s->setValue(int(std::lround(std::clamp(percent, 0.0, 100.0) * s->maximum() / 100.0)));
    }
};

// A level meter: its channel's name, and the level in dBFS (silence as the bottom of the scale),
// as a bar screen readers read (an indicator reaches the bus with no role they know).
class MeterAccessible : public ValueAccessible {
  public:
    explicit MeterAccessible(QWidget* w)
        : ValueAccessible(w, QAccessible::ProgressBar, meterfloor, 0.0, " dBFS") {}

  protected:
    double value() const override {
        const double level = static_cast<const ChannelMeter*>(widget())->level();
        return level > meterfloor ? std::round(level * 10.0) / 10.0 : meterfloor;
    }
};

// A value field: the name of its label, and the value it shows, as text a screen reader reads
// over the accessibility bus (which carries a label's Value text for no role).
class FieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit FieldAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // A field that says more than its text (a decoder's quality) describes itself.
        if (t == QAccessible::Description && !widget()->accessibleDescription().isEmpty())
            return widget()->accessibleDescription();
        if (t == QAccessible::Value || t == QAccessible::Description) return value();
        return QAccessibleWidget::text(t);
    }
    // Read-only text without a caret or selection.
    QString text(int start, int end) const override { return value().mid(start, end - start); }
    int characterCount() const override { return int(value().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

  private:
    QString value() const { return static_cast<const QLabel*>(widget())->text(); }
};

QAccessibleInterface* accessibleof(const QString& classname, QObject* object) {
    if (object->property("kelvatonmeter").toBool())
        return new MeterAccessible(static_cast<QWidget*>(object));
    if (classname == "QSlider" && object->property("kelvatonposition").toBool())
        return new PositionAccessible(static_cast<QWidget*>(object));
    if (classname == "QLabel" && object->property("kelvatonfield").toBool())
        return new FieldAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installaccessibility() {
    static const bool installed = (QAccessible::installFactory(accessibleof), true);
    (void)installed;
}

void namefields(const QMap<int, QWidget*>& controls, const std::pair<int, int>* pairs, int count) {
    for (int i = 0; i < count; ++i) {
        QString name = static_cast<QLabel*>(controls.value(pairs[i].first))->text().trimmed();
        if (name.endsWith(':')) name.chop(1);
        QWidget* field = controls.value(pairs[i].second);
        field->setProperty("kelvatonfield", true);
        field->setAccessibleName(name);
    }
}
