#pragma once

#include <QtQmlIntegration>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace halvo {

// The banner's kinds as QML names them (capitalised cases); `HalvoBanner::kindOf` and
// `HalvoBanner::qmlKind` convert.
namespace HalvoBannerKindQml {
Q_NAMESPACE
QML_NAMED_ELEMENT(HalvoBannerKind)
enum Value { Error, Announcement, Hint };
Q_ENUM_NS(Value)
} // namespace HalvoBannerKindQml

// The visible content of a banner: everything but its actions.
struct HalvoBanner {
    Q_GADGET
    QML_VALUE_TYPE(bannerContent)
    // What a view draws, absent texts as empty ones.
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(halvo::HalvoBannerKindQml::Value kind READ qmlKind)
    Q_PROPERTY(QString systemImage READ systemImageText)
    Q_PROPERTY(QString icon READ icon)
    Q_PROPERTY(bool isDismissible MEMBER isDismissible)
    Q_PROPERTY(bool hasTap READ hasTap)
    Q_PROPERTY(QString tapHint READ tapHint)
    Q_PROPERTY(bool hasButton READ hasButton)
    Q_PROPERTY(QString buttonTitle READ buttonTitle)
    Q_PROPERTY(bool buttonDestructive READ buttonDestructive)

public:
    enum class Kind { error, announcement, hint };

    struct Tap {
        std::optional<QString> hint;
    };
    struct TrailingButton {
        QString title;
        bool isDestructive = false;
    };

    // The identity of a banner's visible content; actions are not part of it.
    struct Signature {
        QString text;
        Kind kind = Kind::error;
        std::optional<QString> systemImage;
        bool isDismissible = false;
        std::optional<QString> tapHint;
        std::optional<QString> buttonTitle;
        bool isButtonDestructive = false;
        friend bool operator==(const Signature&, const Signature&) = default;
        // A text form of the signature, equal exactly when the signatures are (views key on it).
        QString key() const;
    };

    QString text;
    Kind kind = Kind::error;
    std::optional<QString> systemImage;
    bool isDismissible = true;
    std::optional<Tap> tap;
    std::optional<TrailingButton> button;

    HalvoBannerKindQml::Value qmlKind() const
    {
        return kind == Kind::hint         ? HalvoBannerKindQml::Hint
             : kind == Kind::announcement ? HalvoBannerKindQml::Announcement
                                          : HalvoBannerKindQml::Error;
    }
    static Kind kindOf(int qmlKind)
    {
        return qmlKind == HalvoBannerKindQml::Hint         ? Kind::hint
             : qmlKind == HalvoBannerKindQml::Announcement ? Kind::announcement
                                                           : Kind::error;
    }
    QString systemImageText() const { return systemImage.value_or(QString()); }
    bool hasTap() const { return tap.has_value(); }
    QString tapHint() const { return tap ? tap->hint.value_or(QString()) : QString(); }
    bool hasButton() const { return button.has_value(); }
    QString buttonTitle() const { return button ? button->title : QString(); }
    bool buttonDestructive() const { return button && button->isDestructive; }

    Signature signature() const;
    // The symbol drawn: `systemImage`, else the kind's default.
    QString icon() const;
    static QString defaultIcon(Kind kind);

    // From the map a view passes: text, kind (a `HalvoBannerKind`), systemImage, isDismissible, hasTap, tapHint,
    // hasButton, buttonTitle, buttonDestructive. Absent or empty optional texts count as absent
    // (a present tap keeps an empty hint).
    static std::optional<HalvoBanner> fromVariant(const QVariant& value);
    QVariantMap toVariantMap() const;
};

size_t qHash(const HalvoBanner::Signature& signature, size_t seed = 0);

// The upward swipe that dismisses a banner.
namespace BannerDrag {
inline constexpr double threshold = -40;
inline constexpr double minimumDistance = 8;
// The banner follows upward drags only.
inline double offset(double translationY)
{
    return translationY < 0 ? translationY : 0;
}
// Strictly beyond 40 points up, by the finger or by the predicted end.
inline bool dismisses(double translationY, double predictedEndY)
{
    return translationY < threshold || predictedEndY < threshold;
}
} // namespace BannerDrag

// Where a released drag would come to rest, from its velocity in points per second.
double predictedEndTranslation(double translation, double velocity);

// The banners presented inside one host, keyed by their presenter; the most recently raised one
// shows.
class HalvoBannerCenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int raisedCount READ raisedCount NOTIFY entriesChanged)
    Q_PROPERTY(bool hasTop READ hasTop NOTIFY entriesChanged)
    Q_PROPERTY(halvo::HalvoBanner top READ topBanner NOTIFY entriesChanged)
    Q_PROPERTY(QString topKey READ topKey NOTIFY entriesChanged)
    Q_PROPERTY(QObject* topHandler READ topHandler NOTIFY entriesChanged)

public:
    struct Entry {
        QUuid id;
        HalvoBanner banner;
        int raised = 0;
        QPointer<QObject> handler; // receives the banner's actions
    };

    explicit HalvoBannerCenter(QObject* parent = nullptr);

    void set(const QUuid& id, const std::optional<HalvoBanner>& banner, QObject* handler = nullptr);
    std::optional<Entry> top() const;
    const QHash<QUuid, Entry>& entries() const { return entries_; }
    int raisedCount() const { return raisedCount_; }

    // For views: `banner` null or undefined withdraws.
    Q_INVOKABLE void set(const QString& id, const QVariant& banner, QObject* handler);

    bool hasTop() const { return top().has_value(); }
    QVariantMap topMap() const;
    HalvoBanner topBanner() const;
    QString topKey() const;
    QObject* topHandler() const;

signals:
    void entriesChanged();

private:
    QHash<QUuid, Entry> entries_;
    int raisedCount_ = 0;
};

} // namespace halvo
