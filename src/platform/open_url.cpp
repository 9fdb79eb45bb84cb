#include "platform/open_url.h"

#include "shared/halvo_log.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace halvo::OpenURL {

namespace {

// One address as every mail program reads it: letters, digits, "_", "+" and "-" in dot-separated
// words, an "@" and a domain of letters, digits and hyphens between dots. Nothing a program could
// take for a second recipient or a field.
bool isPlainAddress(const QString& address)
{
    static const QRegularExpression plain(QStringLiteral(
        R"(^[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$)"));
    return plain.match(address).hasMatch();
}

// A mailto link opens only with a plain address and the fields a message needs. Mail programs
// read other fields too (some attach a local file named in the link), in spellings of their own:
// the link is split the way any of them might split it ("&" or ";"), and each field's name is
// compared decoded and in any case.
bool isAllowedMailto(const QUrl& url)
{
    if (url.hasFragment() || !url.authority().isEmpty() || !isPlainAddress(url.path(QUrl::FullyDecoded)))
        return false;
    static const QStringList fields{QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("cc"), QStringLiteral("bcc")};
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& field : query.split(QRegularExpression(QStringLiteral("[&;]")), Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals < 0)
            return false;
        const QString name = QUrl::fromPercentEncoding(field.left(equals).toLatin1());
        if (!fields.contains(name, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

} // namespace

bool isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return !url.host().isEmpty();
    return scheme == u"mailto" && isAllowedMailto(url);
}

void open(const QUrl& url, const Opener& opener)
{
    if (!isAllowed(url)) {
        // Only the scheme is logged: the rest of a link may carry personal data.
        if (url.scheme().toLower() == u"mailto") {
            HalvoLog::error(
                HalvoLog::app(),
                QStringLiteral("openURL: refused — a mailto link may carry only a plain address, a subject, a body, cc and bcc"));
            return;
        }
        HalvoLog::error(
            HalvoLog::app(),
            QStringLiteral("openURL: refused — only https and mailto links are opened, not \"%1\"").arg(url.scheme().left(32)));
        return;
    }
    opener(url);
}

void open(const QUrl& url)
{
    open(url, [](const QUrl& u) { return QDesktopServices::openUrl(u); });
}

} // namespace halvo::OpenURL
