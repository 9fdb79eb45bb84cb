#pragma once

#include <QtQmlIntegration>

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>

namespace halvo {

// One line of text, centred, whose letters show a gradient that repeats every half of its length
// and slides with `sweep` (0 to 1): the idle shimmer of the slide-to-confirm label. The font keeps
// its letter spacing, so tracked text is shaped and spaced as any other text.
class ShimmerText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary WRITE setPrimary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary WRITE setTertiary NOTIFY changed)
    Q_PROPERTY(double sweep READ sweep WRITE setSweep NOTIFY changed)
    Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY changed)

public:
    explicit ShimmerText(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text) { set(text_, text); }
    QFont font() const { return font_; }
    void setFont(const QFont& font) { set(font_, font); }
    QColor primary() const { return primary_; }
    void setPrimary(const QColor& color) { set(primary_, color); }
    QColor tertiary() const { return tertiary_; }
    void setTertiary(const QColor& color) { set(tertiary_, color); }
    double sweep() const { return sweep_; }
    void setSweep(double sweep) { set(sweep_, sweep); }
    bool rightToLeft() const { return rightToLeft_; }
    void setRightToLeft(bool rtl) { set(rightToLeft_, rtl); }

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    template<typename T>
    void set(T& field, const T& value)
    {
        if (!(field == value)) {
            field = value;
            emit changed();
            update();
        }
    }

    QString text_;
    QFont font_;
    QColor primary_;
    QColor tertiary_;
    double sweep_ = 0;
    bool rightToLeft_ = false;
};

} // namespace halvo
