/*
 * Holds what a banner shows, converts it to and from the maps that views use, and picks which of
 * several raised banners is on top. A presenter sets a banner, or nothing, under its id; the
 * centre compares signatures, stores an entry with a rising number and emits entriesChanged. The
 * getters for the top banner then each search the entries for the highest number, so none of them
 * holds a cached answer.
 */
#include "design/banner.h"

#include <QHashFunctions>

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace halvo {

namespace {

std::optional<QString> optionalText(const QVariantMap& map, const char* key)
{
    const QString text = map.value(QLatin1String(key)).toString();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QJsonValue json(const std::optional<QString>& value)
{
    // Null keeps an absent text distinct from an empty one, as comparing two signatures does.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

HalvoBanner::Signature HalvoBanner::signature() const
{
    Signature s;
    s.text = text;
    s.kind = kind;
    s.systemImage = systemImage;
    s.isDismissible = isDismissible;
    if (tap) {
        // A tap without a hint becomes an empty string, while no tap leaves the field absent, so
        // the two differ in the signature.
        s.tapHint = tap->hint.value_or(QString());
    }
    if (button) {
        s.buttonTitle = button->title;
        s.isButtonDestructive = button->isDestructive;
    }
    return s;
}

QString HalvoBanner::Signature::key() const
{
    // Fixed positions and JSON quoting keep neighbouring fields from running together. A
    // dismissible hint "Hi" with nothing else gives ["Hi",2,null,true,null,null,false].
    const QJsonArray fields{text,          static_cast<int>(kind), json(systemImage),  isDismissible,
                            json(tapHint), json(buttonTitle),      isButtonDestructive};
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

size_t qHash(const HalvoBanner::Signature& s, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, s.text);
    seed = combine(seed, static_cast<int>(s.kind));
    // Presence is mixed in separately because value_or alone would hash an absent text like an
    // empty one.
    seed = combine(seed, s.systemImage.has_value());
    seed = combine(seed, s.systemImage.value_or(QString()));
    seed = combine(seed, s.isDismissible);
    seed = combine(seed, s.tapHint.has_value());
    seed = combine(seed, s.tapHint.value_or(QString()));
    seed = combine(seed, s.buttonTitle.has_value());
    seed = combine(seed, s.buttonTitle.value_or(QString()));
    seed = combine(seed, s.isButtonDestructive);
    return seed;
}

QString HalvoBanner::defaultIcon(Kind kind)
{
    switch (kind) {
    case Kind::error: return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::announcement: return QStringLiteral("megaphone.fill");
    case Kind::hint: return QStringLiteral("lightbulb.fill");
    }
    return {};
}

QString HalvoBanner::icon() const
{
    return systemImage.value_or(defaultIcon(kind));
}

std::optional<HalvoBanner> HalvoBanner::fromVariant(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    // The text is the one required key, though it may be empty. A value that is not a map converts
    // to an empty one and is refused here too.
    if (!map.contains(QStringLiteral("text")) || map.value(QStringLiteral("text")).isNull()) {
        return std::nullopt;
    }
    HalvoBanner b;
    b.text = map.value(QStringLiteral("text")).toString();
    b.kind = kindOf(map.value(QStringLiteral("kind")).toInt());
    b.systemImage = optionalText(map, "systemImage");
    // A missing key means dismissible, matching the struct's default; the other flags default to
    // false.
    b.isDismissible = map.value(QStringLiteral("isDismissible"), true).toBool();
    if (map.value(QStringLiteral("hasTap")).toBool()) {
        const QVariant hint = map.value(QStringLiteral("tapHint"));
        b.tap = Tap{hint.isValid() && !hint.isNull() ? std::optional<QString>(hint.toString()) : std::nullopt};
    }
    if (map.value(QStringLiteral("hasButton")).toBool()) {
        b.button = TrailingButton{map.value(QStringLiteral("buttonTitle")).toString(),
                                  map.value(QStringLiteral("buttonDestructive")).toBool()};
    }
    return b;
}

QVariantMap HalvoBanner::toVariantMap() const
{
    // The icon is derived, and fromVariant ignores it when such a map comes back.
    return {
        {QStringLiteral("text"), text},
        {QStringLiteral("kind"), int(qmlKind())},
        {QStringLiteral("systemImage"), systemImage.value_or(QString())},
        {QStringLiteral("icon"), icon()},
        {QStringLiteral("isDismissible"), isDismissible},
        {QStringLiteral("hasTap"), tap.has_value()},
        {QStringLiteral("tapHint"), tap ? tap->hint.value_or(QString()) : QString()},
        {QStringLiteral("hasButton"), button.has_value()},
        {QStringLiteral("buttonTitle"), button ? button->title : QString()},
        {QStringLiteral("buttonDestructive"), button && button->isDestructive},
    };
}

double predictedEndTranslation(double translation, double velocity)
{
    // Deceleration of a released drag, as the platform's scroll views slow down (rate 0.998 per ms).
    constexpr double rate = 0.998;
    // The per-millisecond speeds form a geometric series with sum rate / (1 - rate) = 499, and the
    // 1000 converts from seconds. A drag at -10 released at -100 points per second ends at -10 -
    // 49.9 = -59.9, beyond the dismissal threshold of -40.
    return translation + velocity * rate / (1 - rate) / 1000.0;
}

HalvoBannerCenter::HalvoBannerCenter(QObject* parent) : QObject(parent)
{
}

void HalvoBannerCenter::set(const QUuid& id, const std::optional<HalvoBanner>& banner, QObject* handler)
{
    if (!banner) {
        entries_.remove(id);
        emit entriesChanged();
        return;
    }
    const auto it = entries_.constFind(id);
    // Setting the same content again keeps the entry's number, so a repeated update does not lift
    // it over a banner raised later.
    if (it != entries_.constEnd() && it->banner.signature() == banner->signature()) {
        return;
    }
    // The counter only grows, so no two entries tie. If A gets 1, B gets 2 and A then changes, A
    // gets 3 and shows; withdrawing A brings B back.
    ++raisedCount_;
    entries_.insert(id, Entry{id, *banner, raisedCount_, handler});
    emit entriesChanged();
}

std::optional<HalvoBannerCenter::Entry> HalvoBannerCenter::top() const
{
    std::optional<Entry> best;
    for (const Entry& e : entries_) {
        if (!best || e.raised > best->raised) {
            best = e;
        }
    }
    return best;
}

// A map without a text also withdraws the banner, since fromVariant returns nothing for it.
void HalvoBannerCenter::set(const QString& id, const QVariant& banner, QObject* handler)
{
    set(QUuid::fromString(id), HalvoBanner::fromVariant(banner), handler);
}

QVariantMap HalvoBannerCenter::topMap() const
{
    const auto t = top();
    return t ? t->banner.toVariantMap() : QVariantMap{};
}

HalvoBanner HalvoBannerCenter::topBanner() const
{
    const auto t = top();
    return t ? t->banner : HalvoBanner{};
}

QString HalvoBannerCenter::topKey() const
{
    const auto t = top();
    return t ? t->banner.signature().key() : QString();
}

QObject* HalvoBannerCenter::topHandler() const
{
    const auto t = top();
    // The handler is held weakly, so null can also mean that it has been destroyed while its
    // banner is still on top.
    return t ? t->handler.data() : nullptr;
}

} // namespace halvo
