#include "platform/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace halvo::Pasteboard {

namespace {

void place(const QString& text, bool concealed)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    if (concealed)
        data->setData(QString::fromLatin1(concealedType), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace

void copy(const QString& text)
{
    place(text, false);
}

void copyUniversal(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->clear(QClipboard::Clipboard);
    place(text, false);
}

void copyConcealed(const QString& text)
{
    place(text, true);
}

} // namespace halvo::Pasteboard
