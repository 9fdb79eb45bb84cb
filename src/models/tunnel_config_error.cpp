/*
 * Builds the validation error and its loggable text. The constructor stores the case with any
 * payload and then caches description(), which passes the payload through sanitize() so that text
 * from a server's configuration cannot bring line breaks or unlimited length into a log.
 */
#include "models/tunnel_config_error.h"

#include <QTextBoundaryFinder>

namespace halvo {

SingBoxConfigValidationError::SingBoxConfigValidationError(Case value, QString payload)
    : ErrorBase(value, hasPayload(value) ? std::move(payload) : QString())
{
    // Built once here because what() hands out a pointer into what_, which must outlive that call.
    what_ = description().toStdString();
}

QString SingBoxConfigValidationError::sanitize(const QString& payload)
{
    constexpr qsizetype limit = 32;
    QString kept;
    bool dropped = false;
    qsizetype keptCount = 0;
    // Walk user-perceived characters: a character made of several code points (CR LF, a letter
    // with a combining mark) is kept only when it is one allowed ASCII code point.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, payload);
    qsizetype start = 0;
    while (start < payload.size()) {
        qsizetype end = finder.toNextBoundary();
        // Taking the rest as one piece when no further boundary is reported keeps the loop moving
        // forward.
        if (end <= start)
            end = payload.size();
        const QStringView grapheme = QStringView(payload).sliced(start, end - start);
        const char16_t c = grapheme.size() == 1 ? grapheme.front().unicode() : 0;
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'
                          || c == u'-' || c == u'.' || c == u'[' || c == u']' || c == u'<' || c == u'>';
        if (allowed) {
            // Counting goes on past the limit so that the check after the loop can tell 32
            // characters from 33: 33 letters give the first 32 plus "[trimmed]".
            if (keptCount < limit)
                kept.append(QChar(c));
            ++keptCount;
        } else {
            dropped = true;
        }
        start = end;
    }
    if (dropped || keptCount > limit)
        kept.append(QStringLiteral("[trimmed]"));
    return kept;
}

QString SingBoxConfigValidationError::description() const
{
    const QString name = QString::fromLatin1(caseName(kind()));
    if (!hasPayload())
        return name;
    return name + QLatin1Char('(') + sanitize(payload()) + QLatin1Char(')');
}

} // namespace halvo
