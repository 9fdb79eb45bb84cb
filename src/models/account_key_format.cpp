/*
 * Cleans and groups typed account keys, and formats account identifiers for display and screen
 * readers. Text is first split into user-perceived characters, so a letter with its marks is kept
 * or dropped as a whole. Keys then pass through the Crockford alphabet, while identifiers only
 * need letters or numbers.
 */
#include "models/account_key_format.h"

#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace halvo::AccountKeyFormat {

namespace {

const QSet<QChar>& alphabet()
{
    static const QSet<QChar> set = [] {
        QSet<QChar> s;
        for (const QChar c : QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ"))
            s.insert(c);
        return s;
    }();
    return set;
}

// The user-perceived characters of a text, in order.
QList<QStringView> characters(const QString& text)
{
    QList<QStringView> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // toNextBoundary() gives -1 when there is no further boundary; taking the rest of the text
        // then keeps the loop from running forever.
        if (end <= start)
            end = text.size();
        // The views point into text and own nothing, so callers keep the string in a named
        // variable while they use the list.
        result.append(QStringView(text).sliced(start, end - start));
        start = end;
    }
    return result;
}

bool isLetterOrNumber(QStringView character)
{
    // Reads a whole code point, so a surrogate pair is judged as one letter. Marks after the first
    // code point are ignored, and an empty view gives 0, which is neither letter nor number.
    const char32_t first = character.toUcs4().value(0);
    return QChar::isLetterOrNumber(first);
}

} // namespace

// For example "oil-u9" becomes "OIL-U9", then "011V9": the dash is dropped and the look-alikes are
// replaced.
QString crockfordNormalize(const QString& text)
{
    const QString upper = text.toUpper().normalized(QString::NormalizationForm_C);
    QString result;
    result.reserve(upper.size());
    for (const QStringView character : characters(upper)) {
        if (character.size() != 1)
            continue; // a letter with a mark, or any other cluster, is outside the alphabet
        QChar c = character.front();
        if (c == u'I' || c == u'\u0130' || c == u'L')
            c = u'1';
        else if (c == u'O')
            c = u'0';
        else if (c == u'U')
            c = u'V';
        if (alphabet().contains(c))
            result.append(c);
    }
    return result;
}

QString groupInFours(const QString& text)
{
    const QList<QStringView> chars = characters(text);
    QString result;
    result.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        // The dash goes before characters 4, 8 and 12, so none leads or trails. Pass ungrouped
        // text: dashes count as characters, and "ABCD-EFGH" would become "ABCD--EFG-H".
        if (i > 0 && i % 4 == 0)
            result.append(u'-');
        result.append(chars[i]);
    }
    return result;
}

QString normalizeAndGroup(const QString& text)
{
    // Every normalised character is a single code unit, so left() cuts whole characters.
    return groupInFours(crockfordNormalize(text).left(16));
}

QString formatPrefixedCode(const QString& text)
{
    QList<QString> kept;
    const QString upper = text.toUpper();
    for (const QStringView character : characters(upper)) {
        if (isLetterOrNumber(character))
            kept.append(character.toString());
    }
    // "hv 1234 5678 9abc" keeps 14 characters and gives "HV-1234-5678-9ABC". Look-alikes are not
    // replaced here, so an O stays an O.
    if (kept.size() == 14 && kept[0] == u"H" && kept[1] == u"V")
        return QStringLiteral("HV-") + groupInFours(kept.mid(2).join(QString()));
    return text;
}

QString codeAlphanumerics(const QString& text)
{
    QStringList kept;
    for (const QStringView character : characters(text)) {
        if (isLetterOrNumber(character))
            kept.append(character.toString());
    }
    return kept.join(u' ');
}

} // namespace halvo::AccountKeyFormat
